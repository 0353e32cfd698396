// The wipes' portable kernels. Weights depend only on the map level, so each call builds its rule's
// 256 weights once and the rows cost a table look-up and a blend per byte.
#include <cmath>
#include <cstring>
#include <type_traits>

#include "imaging/composite/pitch_step.h"
#include "imaging/composite/wipe_kernels.h"

namespace Oru {

namespace {

inline uint8_t ByteOf(uint32_t w, int i) { return uint8_t(w >> (8 * i)); }

// x clamped to [lo, hi], NaN -> 0; for converting doubles to integers without undefined behaviour.
double Bounded(double x, double lo, double hi) {
    if (!(x == x)) return 0.0;
    return x < lo ? lo : x > hi ? hi : x;
}

uint32_t MixWord(uint32_t a, uint32_t b, uint32_t w) {
    uint32_t out = 0;
    for (int i = 0; i < 4; ++i) out |= wipe::Mix(ByteOf(a, i), ByteOf(b, i), w) << (8 * i);
    return out;
}
// A 4:2:2 word: Cb, Y0, Cr by the even pixel's weight, Y1 by the odd one's.
uint32_t MixPair(uint32_t a, uint32_t b, uint32_t we, uint32_t wo) {
    uint32_t out = 0;
    for (int i = 0; i < 3; ++i) out |= wipe::Mix(ByteOf(a, i), ByteOf(b, i), we) << (8 * i);
    return out | wipe::Mix(ByteOf(a, 3), ByteOf(b, 3), wo) << 24;
}
// Cb, Y0 and Cr of a last pair whose second pixel lies outside the region; its Y1 is kept.
void MixLastPair(const uint32_t* a, const uint32_t* b, uint32_t* dst, uint32_t w) {
    uint8_t pa[4], pb[4], pd[4];
    std::memcpy(pa, a, 4), std::memcpy(pb, b, 4), std::memcpy(pd, dst, 4);
    for (int i = 0; i < 3; ++i) pd[i] = uint8_t(wipe::Mix(pa[i], pb[i], w));
    std::memcpy(dst, pd, 4);
}

int32_t Rows4444(MIVO_WIPE_ARGS, const uint8_t* w) {
    (void)t, (void)k;
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) StoreWord(dst + x, MixWord(LoadWord(a + x), LoadWord(b + x), w[map[x]]));
        a = Step(a, pitchA), b = Step(b, pitchB), map += pitchMap, dst = Step(dst, pitchDst);
    }
    return 0;
}

int32_t Rows422(MIVO_WIPE_ARGS, const uint8_t* w) {
    (void)t, (void)k;
    const uint32_t pairs = width / 2;
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t i = 0; i < pairs; ++i)
            StoreWord(dst + i, MixPair(LoadWord(a + i), LoadWord(b + i), w[map[2 * i]], w[map[2 * i + 1]]));
        if (width & 1) MixLastPair(a + pairs, b + pairs, dst + pairs, w[map[2 * pairs]]);
        a = Step(a, pitchA), b = Step(b, pitchB), map += pitchMap, dst = Step(dst, pitchDst);
    }
    return 0;
}

// A missing source alpha plane counts as opaque; both missing make the region opaque.
int32_t AlphaRows(MIVO_WIPE_ALPHA_ARGS, const uint8_t* w) {
    (void)t, (void)k;
    if (!alphaDst) return 0;
    for (uint32_t y = 0; y < height; ++y) {
        if (!alphaA && !alphaB) {
            std::memset(alphaDst, 255, width);
        } else {
            for (uint32_t x = 0; x < width; ++x)
                alphaDst[x] = uint8_t(wipe::Mix(alphaA ? alphaA[x] : 255, alphaB ? alphaB[x] : 255, w[map[x]]));
        }
        if (alphaA) alphaA += pitchA;
        if (alphaB) alphaB += pitchB;
        map += pitchMap, alphaDst += pitchDst;
    }
    return 0;
}

}  // namespace

namespace wipe {

void FloatWeights(double t, double k, uint8_t w[256]) {
    for (int g = 0; g < 256; ++g) {
        double d = g - t * 255.0;
        if (d < 0) d = 0;
        d = d * (k * 255.0);
        if (d > 255) d = 255;
        if (!(d >= 0)) d = 0;  // NaN, or a negative ramp
        w[g] = uint8_t(d + 0.5);
    }
}

void FixedWeights(double t, double k, uint8_t w[256]) {
    // 64-bit products: the range below keeps them exact for every finite t and k.
    const int64_t T = int64_t(Bounded(t * 65280.0, -16777216.0, 16777216.0));
    const int64_t K = int64_t(Bounded(k * 65280.0, 0.0, 16777216.0));
    for (int g = 0; g < 256; ++g) {
        int64_t e = 256 * g - T;
        if (e < 0) e = 0;
        const int64_t v = (e * K + 32768) >> 16;
        w[g] = uint8_t(v > 255 ? 255 : v);
    }
}

MmxRule MmxRuleOf(double t, double k) {
    // The threshold and the ramp saturate in their 16-bit lanes rather than wrap.
    return {int16_t(Bounded(t * 32640.0, -32768.0, 32767.0)), int16_t(Bounded(k * 32640.0, -32768.0, 32767.0))};
}

// The rule's threshold and ramp must fit their 16-bit lanes, and below a threshold of 0 its clamp of
// e to 255 levels above the threshold must not cut a weight short, which it does once the ramp is
// under 1/255 (K under 128): a softness above 254 at low positions took weights up to 192 levels
// below the float rule's. NaN fails the tests. Within these the rule lies at most 3 levels from the
// float rule: truncating T costs up to K / 16384 levels, truncating K up to e / 16384, and the
// truncated product up to one more against a rounded one.
bool MmxRuleHolds(double t, double k) {
    if (!(t * 32640.0 >= -32768.0) || !(k * 32640.0 <= 32767.0)) return false;
    return t >= 0 || MmxRuleOf(t, k).K >= 128;
}

uint8_t MmxRuleWeight(const MmxRule& r, uint8_t g) {
    int32_t e = 128 * g - r.T;
    e = e < -32768 ? -32768 : e > 32767 ? 32767 : e;
    e = e < 0 ? 0 : e > 32640 ? 32640 : e;
    const int32_t w = (e * r.K) >> 14;
    return uint8_t(w < 0 ? 0 : w > 255 ? 255 : w);
}

CscRule CscRuleOf(double t, double k) {
    return {uint32_t(Bounded(t, 0.0, 1.0) * 65280.0), uint32_t(Bounded(k, 0.0, 1.0) * 32767.0) >> 8};
}

SimdParameterBlock CscParameterBlock() {
    SimdParameterBlock block;
    std::memset(&block, 0, sizeof block);
    BuildSimdParameterBlock(&block.matrix[0][0], &block.offsets[0][0], FormatCode::Uyvy, FormatCode::Rgb32);
    for (int j = 0; j < 4; ++j)
        for (int i = 0; i < 4; ++i) {
            const double x = block.matrix[j][i] * 8192.0;
            block.matrixFixed[j][i] = int16_t(Bounded(x < 0 ? x - 0.5 : x + 0.5, -32768.0, 32767.0));
        }
    for (int i = 0; i < 4; ++i) {
        block.offsetsFixed[i] = int16_t(Bounded(block.offsets[0][i] * 128.0, -32768.0, 32767.0));
        block.offsetsFixed[4 + i] = int16_t(Bounded(block.offsets[1][i] * 16.0, -32768.0, 32767.0));
    }
    return block;
}

}  // namespace wipe

int32_t GradientWipeRowsFloat(MIVO_WIPE_ARGS) {
    uint8_t w[256];
    wipe::FloatWeights(t, k, w);
    return Rows4444(a, b, map, dst, width, height, pitchA, pitchB, pitchMap, pitchDst, t, k, w);
}

int32_t GradientWipeRows422Float(MIVO_WIPE_ARGS) {
    uint8_t w[256];
    wipe::FloatWeights(t, k, w);
    return Rows422(a, b, map, dst, width, height, pitchA, pitchB, pitchMap, pitchDst, t, k, w);
}

int32_t GradientWipeRows422Int(MIVO_WIPE_ARGS) {
    uint8_t w[256];
    wipe::FixedWeights(t, k, w);
    return Rows422(a, b, map, dst, width, height, pitchA, pitchB, pitchMap, pitchDst, t, k, w);
}

int32_t GradientWipeAlphaRowsFloat(MIVO_WIPE_ALPHA_ARGS) {
    uint8_t w[256];
    wipe::FloatWeights(t, k, w);
    return AlphaRows(alphaA, alphaB, map, alphaDst, width, height, pitchA, pitchB, pitchMap, pitchDst, t, k, w);
}

int32_t GradientWipeAlphaRowsInt(MIVO_WIPE_ALPHA_ARGS) {
    uint8_t w[256];
    wipe::FixedWeights(t, k, w);
    return AlphaRows(alphaA, alphaB, map, alphaDst, width, height, pitchA, pitchB, pitchMap, pitchDst, t, k, w);
}

int32_t GradientWipeRowsMmxRuleC(MIVO_WIPE_ARGS, bool) {
    const wipe::MmxRule r = wipe::MmxRuleOf(t, k);
    uint8_t w[256];
    for (int g = 0; g < 256; ++g) w[g] = wipe::MmxRuleWeight(r, uint8_t(g));
    return Rows4444(a, b, map, dst, width, height, pitchA, pitchB, pitchMap, pitchDst, t, k, w);
}

// ---- The border wipe ----

namespace {

// The band of one call: its edges on the 0..255 ramp and the factors of the fast weights.
struct Band {
    double t, r, e1, e2, fastIn, fastOut;
};

Band BandOf(double t, double d1, double d2, double d3) {
    constexpr double c = 1.0 / 255.0;
    // Widths beyond the threshold's own range (and infinities) would make the band's edges NaN.
    d1 = Bounded(d1, -1.0, 32768.0), d2 = Bounded(d2, 0.0, 32768.0), d3 = Bounded(d3, -1.0, 32768.0);
    const double d1p = d1 > 0 ? d1 : c, d3p = d3 > 0 ? d3 : c;
    const double D = d3p + (d1p + d2);
    Band band;
    band.t = t;
    band.r = 255.0 * (1.0 / D);
    band.e1 = (d1p * (1.0 / D)) * 255.0;
    band.e2 = ((d1p + d2) * (1.0 / D)) * 255.0;
    band.fastIn = 255.0 / band.e1;
    band.fastOut = 255.0 / (255.0 - band.e2);
    return band;
}

// Where a pixel lies: 0 A, 1 the first soft edge, 2 the solid band, 3 the second soft edge, 4 B;
// with the border's weight in the edges.
struct Place {
    int part;
    uint32_t w;
};

inline uint32_t Clamp255(double x) { return x >= 255.0 ? 255 : x > 0 ? uint32_t(x) : 0; }

template <bool Fast>
Place PlaceOf(const Band& band, double u) {
    if (!(u > 0)) return {0, 0};
    if (u >= 255.0) return {4, 0};
    if (u <= band.e1) return {1, Clamp255(Fast ? u * band.fastIn + 0.5 : (u * 255.0) / band.e1 + 0.5)};
    if (u < band.e2) return {2, 0};
    return {3, Clamp255(Fast ? (255.0 - u) * band.fastOut + 0.5 : ((255.0 - u) / (255.0 - band.e2)) * 255.0 + 0.5)};
}

inline uint32_t Edge(uint32_t x, uint32_t c, uint32_t w) { return ((256 - w) * x + w * c + 128) >> 8; }

inline uint32_t Component(const Place& p, uint32_t xa, uint32_t xb, uint32_t c) {
    switch (p.part) {
        case 0:
            return xa;
        case 1:
            return Edge(xa, c, p.w);
        case 2:
            return c;
        case 3:
            return Edge(xb, c, p.w);
        default:
            return xb;
    }
}

inline double U8(const Band& band, uint8_t g) { return (g - 255.0 * band.t) * band.r; }
inline double U16(const Band& band, uint16_t m) {
    constexpr double cf = double(1.0f / 255.0f);
    return ((m - 65535.0 * band.t) * cf) * band.r;
}
inline uint16_t Map16At(const uint8_t* map, uint32_t x) { return uint16_t(map[2 * x] | map[2 * x + 1] << 8); }

template <bool Fast>
int32_t BorderRows4444(MIVO_BORDER_ARGS) {
    const Band band = BandOf(t, d1, d2, d3);
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            const Place p = PlaceOf<Fast>(band, U8(band, map[x]));
            const uint32_t wa = LoadWord(a + x), wb = LoadWord(b + x);
            uint32_t out = 0;
            for (int i = 0; i < 4; ++i) out |= Component(p, ByteOf(wa, i), ByteOf(wb, i), ByteOf(border, i)) << (8 * i);
            StoreWord(dst + x, out);
        }
        a = Step(a, pitchA), b = Step(b, pitchB), map += pitchMap, dst = Step(dst, pitchDst);
    }
    return 0;
}

// Kind: 0 float, 1 fast, 2 fast with the ramp position in single precision, 3 fast on a 16-bit map.
template <int Kind>
int32_t BorderRows422(MIVO_BORDER_ARGS) {
    const Band band = BandOf(t, d1, d2, d3);
    auto place = [&](const uint8_t* row, uint32_t x) {
        if constexpr (Kind == 0) return PlaceOf<false>(band, U8(band, row[x]));
        if constexpr (Kind == 1) return PlaceOf<true>(band, U8(band, row[x]));
        if constexpr (Kind == 2) return PlaceOf<true>(band, double(float(U8(band, row[x]))));
        return PlaceOf<true>(band, U16(band, Map16At(row, x)));
    };
    const uint32_t pairs = width / 2;
    const uint8_t cb = ByteOf(border, 0), cy = ByteOf(border, 1), cr = ByteOf(border, 2);
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t i = 0; i < pairs + (width & 1); ++i) {
            const Place pe = place(map, 2 * i);
            uint8_t wa[4], wb[4], wd[4];
            std::memcpy(wa, a + i, 4), std::memcpy(wb, b + i, 4), std::memcpy(wd, dst + i, 4);
            wd[0] = uint8_t(Component(pe, wa[0], wb[0], cb));
            wd[1] = uint8_t(Component(pe, wa[1], wb[1], cy));
            wd[2] = uint8_t(Component(pe, wa[2], wb[2], cr));
            if (i < pairs) wd[3] = uint8_t(Component(place(map, 2 * i + 1), wa[3], wb[3], cy));
            std::memcpy(dst + i, wd, 4);
        }
        a = Step(a, pitchA), b = Step(b, pitchB), map += pitchMap, dst = Step(dst, pitchDst);
    }
    return 0;
}

}  // namespace

int32_t BorderWipeRowsFloat(MIVO_BORDER_ARGS) {
    return BorderRows4444<false>(a, b, map, dst, width, height, pitchA, pitchB, pitchMap, pitchDst, border, t, d1, d2,
                                 d3);
}
int32_t BorderWipeRowsFast(MIVO_BORDER_ARGS) {
    return BorderRows4444<true>(a, b, map, dst, width, height, pitchA, pitchB, pitchMap, pitchDst, border, t, d1, d2,
                                d3);
}
int32_t BorderWipeRows422Float(MIVO_BORDER_ARGS) {
    return BorderRows422<0>(a, b, map, dst, width, height, pitchA, pitchB, pitchMap, pitchDst, border, t, d1, d2, d3);
}
int32_t BorderWipeRows422Fast(MIVO_BORDER_ARGS) {
    return BorderRows422<1>(a, b, map, dst, width, height, pitchA, pitchB, pitchMap, pitchDst, border, t, d1, d2, d3);
}
int32_t BorderWipeRows422Sse2(MIVO_BORDER_ARGS) {
    return BorderRows422<2>(a, b, map, dst, width, height, pitchA, pitchB, pitchMap, pitchDst, border, t, d1, d2, d3);
}
int32_t BorderWipeRows422Map16(MIVO_BORDER_ARGS) {
    return BorderRows422<3>(a, b, map, dst, width, height, pitchA, pitchB, pitchMap, pitchDst, border, t, d1, d2, d3);
}

int32_t BorderWipeAlphaRows(const uint8_t* alphaA, const uint8_t* alphaB, const uint8_t* map, uint8_t* alphaDst,
                            uint32_t width, uint32_t height, int32_t pitchA, int32_t pitchB, int32_t pitchMap,
                            int32_t pitchDst, uint8_t borderAlpha, double t, double d1, double d2, double d3,
                            bool map16) {
    if (!alphaDst) return 0;
    const Band band = BandOf(t, d1, d2, d3);
    for (uint32_t y = 0; y < height; ++y) {
        if (!alphaA && !alphaB) {
            std::memset(alphaDst, 255, width);
        } else {
            for (uint32_t x = 0; x < width; ++x) {
                const Place p = PlaceOf<true>(band, map16 ? U16(band, Map16At(map, x)) : U8(band, map[x]));
                alphaDst[x] = uint8_t(Component(p, alphaA ? alphaA[x] : 255, alphaB ? alphaB[x] : 255, borderAlpha));
            }
        }
        if (alphaA) alphaA += pitchA;
        if (alphaB) alphaB += pitchB;
        map += pitchMap, alphaDst += pitchDst;
    }
    return 0;
}

uint32_t ComputeBorderColorYCbCr(uint32_t colour) {
    const double x = ByteOf(colour, 0), y = ByteOf(colour, 1), z = ByteOf(colour, 2);
    auto byte = [](double v) { return uint32_t(Bounded(double(int32_t(v)), 0.0, 255.0)); };
    const uint32_t cb = byte((0.439 * x - (0.148 * z + 0.291 * y)) + 128.5);
    const uint32_t luma = byte(((0.098 * x + 0.257 * z) + 0.504 * y) + 16.5);
    const uint32_t cr = byte(((0.439 * z - 0.368 * y) - 0.071 * x) + 128.5);
    return cb | luma << 8 | cr << 16 | (colour & 0xFF000000u);
}

// ---- The colour-converting wipe ----

namespace {

inline int32_t Sat16(int32_t v) { return v < -32768 ? -32768 : v > 32767 ? 32767 : v; }

// One pixel's Cb, Y, Cr converted to B, G, R in the fixed-point arithmetic of the block's words.
void Convert(const SimdParameterBlock& block, uint8_t cb, uint8_t luma, uint8_t cr, uint32_t out[3]) {
    const int32_t x[4] = {Sat16(128 * cb + block.offsetsFixed[0]), Sat16(128 * luma + block.offsetsFixed[1]),
                          Sat16(128 * cr + block.offsetsFixed[2]), block.offsetsFixed[3]};
    for (int j = 0; j < 3; ++j) {
        // Pairs of products summed as the multiply-add instruction does, in wrapping 32-bit sums.
        uint32_t sum = 0;
        for (int i = 0; i < 4; ++i) sum += uint32_t(int32_t(block.matrixFixed[j][i]) * x[i]);
        const int32_t s = Sat16(int32_t(sum) >> 16);
        const int32_t v = Sat16(s + block.offsetsFixed[4 + j]) >> 4;
        out[j] = uint32_t(v < 0 ? 0 : v > 255 ? 255 : v);
    }
}

inline uint32_t CscMix(uint32_t a, uint32_t b, uint32_t w) {
    const uint32_t v = (255 - w) * a + w * b;
    return (v + (v >> 8) + (v >> 15) + 128) >> 8;
}

}  // namespace

int32_t CscGradientWipeRowsC(MIVO_CSC_ARGS) {
    const wipe::CscRule rule = wipe::CscRuleOf(t, k);
    uint8_t w[256];
    for (int g = 0; g < 256; ++g) w[g] = wipe::CscWeight(rule, uint8_t(g));
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            uint8_t pa[4], pb[4];
            std::memcpy(pa, a + x / 2, 4), std::memcpy(pb, b + x / 2, 4);
            const int l = x & 1 ? 3 : 1;
            uint32_t ca[3], cbv[3];
            Convert(block, pa[0], pa[l], pa[2], ca);
            Convert(block, pb[0], pb[l], pb[2], cbv);
            const uint32_t wx = w[map[x]];
            StoreWord(dst + x, CscMix(ca[0], cbv[0], wx) | CscMix(ca[1], cbv[1], wx) << 8 |
                                   CscMix(ca[2], cbv[2], wx) << 16 | uint32_t(alpha) << 24);
        }
        a = Step(a, pitchA), b = Step(b, pitchB), map += pitchMap, dst = Step(dst, pitchDst);
    }
    return 0;
}

}  // namespace Oru
