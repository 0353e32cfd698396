// SSE2 fetches: planar, packed and 32-bit pictures widened to 16-bit samples, chroma averaged or
// run through the 4:1:1 decimation filter in 16-bit lanes, and the DCT mode test summed with psadbw
// over each block's line pairs. Same results as the scalar routines.
#include <emmintrin.h>

#include "codecs/dv/encoder/encoder.h"
#include "codecs/dv/encoder/fetch_taps.h"

namespace dvc::enc {

namespace {

inline __m128i Load8(const uint8_t* p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)); }
inline void Store(int16_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
inline int32_t Mode(int32_t d) { return d > 200 ? 1 : 0; }

}  // namespace

void FetchLumaPlanarSse2(const uint8_t* src, ptrdiff_t s, int16_t* left, int16_t* right, int32_t* modes) {
    const __m128i zero = _mm_setzero_si128();
    __m128i sad = zero;
    for (int z = 0; z < 8; z += 2, src += 2 * s) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + s));
        sad = _mm_add_epi64(sad, _mm_sad_epu8(a, b));  // low half: left block, high half: right block
        Store(left + 8 * z, _mm_unpacklo_epi8(a, zero));
        Store(right + 8 * z, _mm_unpackhi_epi8(a, zero));
        Store(left + 8 * z + 8, _mm_unpacklo_epi8(b, zero));
        Store(right + 8 * z + 8, _mm_unpackhi_epi8(b, zero));
    }
    modes[0] = Mode(_mm_cvtsi128_si32(sad));
    modes[1] = Mode(_mm_cvtsi128_si32(_mm_srli_si128(sad, 8)));
}

int32_t FetchChromaPlanarSse2(const uint8_t* src, ptrdiff_t cs, int16_t* out) {
    const __m128i zero = _mm_setzero_si128();
    __m128i sad = zero;
    for (int z = 0; z < 8; z += 2, src += 2 * cs) {
        const __m128i a = Load8(src), b = Load8(src + cs);
        sad = _mm_add_epi64(sad, _mm_sad_epu8(a, b));
        Store(out + 8 * z, _mm_unpacklo_epi8(a, zero));
        Store(out + 8 * z + 8, _mm_unpacklo_epi8(b, zero));
    }
    return Mode(_mm_cvtsi128_si32(sad));
}

// Fetched samples are 0..255, so each line pair packs to bytes without loss.
int32_t HasFieldMotionSse2(const int16_t* b) {
    __m128i sad = _mm_setzero_si128();
    for (int k = 0; k < 4; ++k) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + 16 * k));
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + 16 * k + 8));
        const __m128i bytes = _mm_packus_epi16(a, c);  // line 2k in the low half, 2k + 1 in the high
        sad = _mm_add_epi64(sad, _mm_sad_epu8(bytes, _mm_srli_si128(bytes, 8)));
    }
    return Mode(_mm_cvtsi128_si32(sad));
}

}  // namespace dvc::enc

namespace dvc::enc {

namespace {

// One line of 16 pixels (32 packed or 64 32-bit bytes): luma of pixels 0-7 and 8-15 as words,
// and the pairs' chroma as words U0 V0 U1 V1 ... in two registers (32-bit pictures: each pair's
// two pixels averaged).
struct PackedLine {
    __m128i y0, y1, c0, c1;
};

inline __m128i Load16(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

// Y U V A dwords into U V word pairs.
inline __m128i UvWords(__m128i yuva) {
    return _mm_or_si128(_mm_and_si128(_mm_srli_epi32(yuva, 8), _mm_set1_epi32(0xFF)),
                        _mm_and_si128(yuva, _mm_set1_epi32(0x00FF0000)));
}

// Four pixel pairs (two registers) into their U V words: each pair's two pixels averaged.
inline __m128i PairChroma32(__m128i a, __m128i b) {
    const __m128i sa = _mm_shuffle_epi32(a, _MM_SHUFFLE(3, 1, 2, 0));  // p0 p2 p1 p3
    const __m128i sb = _mm_shuffle_epi32(b, _MM_SHUFFLE(3, 1, 2, 0));
    const __m128i pair = _mm_avg_epu8(_mm_unpacklo_epi64(sa, sb), _mm_unpackhi_epi64(sa, sb));
    return UvWords(pair);
}

inline PackedLine ReadLine(PixelKind kind, const uint8_t* p) {
    PackedLine l;
    if (kind == kPixYuva) {  // Y U V A per pixel
        const __m128i a0 = Load16(p), a1 = Load16(p + 16), a2 = Load16(p + 32), a3 = Load16(p + 48);
        const __m128i byte0 = _mm_set1_epi32(0xFF);
        l.y0 = _mm_packs_epi32(_mm_and_si128(a0, byte0), _mm_and_si128(a1, byte0));
        l.y1 = _mm_packs_epi32(_mm_and_si128(a2, byte0), _mm_and_si128(a3, byte0));
        l.c0 = PairChroma32(a0, a1);
        l.c1 = PairChroma32(a2, a3);
        return l;
    }
    const __m128i a = Load16(p), b = Load16(p + 16);
    const __m128i low = _mm_set1_epi16(0x00FF);
    if (kind == kPixYuyv) {  // Y U Y V: luma in the even bytes
        l.y0 = _mm_and_si128(a, low);
        l.y1 = _mm_and_si128(b, low);
        l.c0 = _mm_srli_epi16(a, 8);
        l.c1 = _mm_srli_epi16(b, 8);
    } else {  // U Y V Y: luma in the odd bytes
        l.y0 = _mm_srli_epi16(a, 8);
        l.y1 = _mm_srli_epi16(b, 8);
        l.c0 = _mm_and_si128(a, low);
        l.c1 = _mm_and_si128(b, low);
    }
    return l;
}

// U0 V0 .. U7 V7 (words in two registers) into eight U and eight V words.
inline void SplitChroma(__m128i c0, __m128i c1, int16_t* u, int16_t* v) {
    const __m128i low = _mm_set1_epi32(0xFFFF);
    Store(u, _mm_packs_epi32(_mm_and_si128(c0, low), _mm_and_si128(c1, low)));
    Store(v, _mm_packs_epi32(_mm_srli_epi32(c0, 16), _mm_srli_epi32(c1, 16)));
}

}  // namespace

void Fetch420Sse2(PixelKind kind, const uint8_t* src, ptrdiff_t s, int16_t (*blocks)[64]) {
    PackedLine l[16];
    for (int z = 0; z < 16; ++z) {
        l[z] = ReadLine(kind, src + z * s);
        const int b = z < 8 ? 0 : 2;
        Store(blocks[b] + 8 * (z & 7), l[z].y0);
        Store(blocks[b + 1] + 8 * (z & 7), l[z].y1);
    }
    // Chroma line 2k + f: lines 4k + f and 4k + f + 2 of the same field averaged.
    for (int k = 0; k < 4; ++k)
        for (int f = 0; f < 2; ++f) {
            const PackedLine& a = l[4 * k + f];
            const PackedLine& b = l[4 * k + f + 2];
            SplitChroma(_mm_avg_epu16(a.c0, b.c0), _mm_avg_epu16(a.c1, b.c1), blocks[5] + 8 * (2 * k + f),
                        blocks[4] + 8 * (2 * k + f));
        }
}

void Fetch422Sse2(PixelKind kind, const uint8_t* src, ptrdiff_t s, int16_t (*blocks)[64]) {
    for (int z = 0; z < 8; ++z) {
        const PackedLine l = ReadLine(kind, src + z * s);
        Store(blocks[0] + 8 * z, l.y0);
        Store(blocks[1] + 8 * z, l.y1);
        SplitChroma(l.c0, l.c1, blocks[3] + 8 * z, blocks[2] + 8 * z);
    }
}

}  // namespace dvc::enc

namespace dvc::enc {

namespace {

// Words 0, 2, 4, 6 (even) or 1, 3, 5, 7 (odd) of a register as dwords.
inline __m128i EvenWords(__m128i w) { return _mm_and_si128(w, _mm_set1_epi32(0xFFFF)); }
inline __m128i OddWords(__m128i w) { return _mm_srli_epi32(w, 16); }
// U (low) or V (high) words of eight pairs held as U V dwords in two registers.
inline __m128i LowWords(__m128i c0, __m128i c1) { return _mm_packs_epi32(EvenWords(c0), EvenWords(c1)); }
inline __m128i HighWords(__m128i c0, __m128i c1) { return _mm_packs_epi32(OddWords(c0), OddWords(c1)); }

// Averaged 4:1:1 samples of one 16-pixel group (four samples, as U V dwords).
inline __m128i GroupAverage(PixelKind kind, const uint8_t* g) {
    if (kind == kPixYuva) {
        // Load j holds the four pixels of sample j; transposed, each register holds one pixel
        // position of all four samples.
        const __m128i l0 = Load16(g), l1 = Load16(g + 16), l2 = Load16(g + 32), l3 = Load16(g + 48);
        const __m128i t0 = _mm_unpacklo_epi32(l0, l1), t1 = _mm_unpacklo_epi32(l2, l3);
        const __m128i t2 = _mm_unpackhi_epi32(l0, l1), t3 = _mm_unpackhi_epi32(l2, l3);
        const __m128i p0 = _mm_unpacklo_epi64(t0, t1), p1 = _mm_unpackhi_epi64(t0, t1);
        const __m128i p2 = _mm_unpacklo_epi64(t2, t3), p3 = _mm_unpackhi_epi64(t2, t3);
        const __m128i r = _mm_avg_epu8(_mm_avg_epu8(_mm_avg_epu8(p1, p2), p0), p3);
        return UvWords(r);
    }
    // Packed: the two pairs of each sample averaged.
    const PackedLine l = ReadLine(kind, g);
    const __m128i u = LowWords(l.c0, l.c1), v = HighWords(l.c0, l.c1);
    const __m128i au = _mm_avg_epu16(EvenWords(u), OddWords(u));
    const __m128i av = _mm_avg_epu16(EvenWords(v), OddWords(v));
    return _mm_or_si128(au, _mm_slli_epi32(av, 16));
}

// Filter weights per output lane: lane j = 4h + X is sample X of group h, centred on pair 2j of
// the line. Every tap sits at an odd distance from the centre or on it, so the filter is a sum
// over the even pairs (distance 0) and eight windows of the odd pairs (distance 2k - 7).
struct LaneWeights {
    alignas(16) int16_t e[8];
    alignas(16) int16_t o[8][8];
};

constexpr LaneWeights MakeWeights(const taps::TapSet* low, const taps::TapSet* high) {
    LaneWeights w{};
    for (int j = 0; j < 8; ++j) {
        const taps::TapSet& set = (j < 4 ? low : high)[j & 3];
        for (int t = 0; t < set.count; ++t) {
            const int d = set.taps[t].offset - 2 * (j & 3);
            if (d == 0) w.e[j] = set.taps[t].weight;
            else if (d % 2 != 0 && d >= -7 && d <= 7) w.o[(d + 7) / 2][j] = set.taps[t].weight;
            else throw "tap outside the vector form";  // rejected at compile time
        }
    }
    return w;
}

constexpr LaneWeights kInteriorWeights = MakeWeights(taps::kPlainSets, taps::kPlainSets);
constexpr LaneWeights kLeftWeights = MakeWeights(taps::kLeftSets, taps::kPlainSets);
constexpr LaneWeights kRightWeights = MakeWeights(taps::kRightSets, taps::kRightSets);

inline __m128i W(const int16_t* w) { return _mm_load_si128(reinterpret_cast<const __m128i*>(w)); }

// Odd pairs o[j + K] for lanes j, from o[0..7] in `lo` and o[8..15] in `hi`.
template <int K>
inline __m128i Window(__m128i lo, __m128i hi) {
    if constexpr (K == 0) return lo;
    else return _mm_or_si128(_mm_srli_si128(lo, 2 * K), _mm_slli_si128(hi, 16 - 2 * K));
}

// The filter of one channel: `even` = pairs 0, 2, .. 14, `lo`/`hi` = pairs -7, -5, .. 23. The sums
// stay within 16 bits (at most 48 x 255 in magnitude); shifted as signed and clamped to 0..255.
inline __m128i FilterLanes(__m128i even, __m128i lo, __m128i hi, const LaneWeights& w) {
    __m128i sum = _mm_mullo_epi16(even, W(w.e));
    sum = _mm_add_epi16(sum, _mm_mullo_epi16(Window<0>(lo, hi), W(w.o[0])));
    sum = _mm_add_epi16(sum, _mm_mullo_epi16(Window<1>(lo, hi), W(w.o[1])));
    sum = _mm_add_epi16(sum, _mm_mullo_epi16(Window<2>(lo, hi), W(w.o[2])));
    sum = _mm_add_epi16(sum, _mm_mullo_epi16(Window<3>(lo, hi), W(w.o[3])));
    sum = _mm_add_epi16(sum, _mm_mullo_epi16(Window<4>(lo, hi), W(w.o[4])));
    sum = _mm_add_epi16(sum, _mm_mullo_epi16(Window<5>(lo, hi), W(w.o[5])));
    sum = _mm_add_epi16(sum, _mm_mullo_epi16(Window<6>(lo, hi), W(w.o[6])));
    sum = _mm_add_epi16(sum, _mm_mullo_epi16(Window<7>(lo, hi), W(w.o[7])));
    sum = _mm_srai_epi16(sum, 5);
    return _mm_min_epi16(_mm_max_epi16(sum, _mm_setzero_si128()), _mm_set1_epi16(255));
}

// Inside the picture every lane has the same taps, mirrored about the centre: the mirrored windows
// are added first (sums up to 510), which gives the same totals with four fewer multiplies.
constexpr bool Mirrored(const LaneWeights& w) {
    for (int j = 0; j < 8; ++j)
        for (int k = 0; k < 4; ++k)
            if (w.o[k][j] != w.o[7 - k][j] || w.o[k][j] != w.o[k][0] || w.e[j] != w.e[0]) return false;
    return true;
}
static_assert(Mirrored(kInteriorWeights));

inline __m128i FilterLanesMirrored(__m128i even, __m128i lo, __m128i hi) {
    const LaneWeights& w = kInteriorWeights;
    __m128i sum = _mm_mullo_epi16(even, W(w.e));
    sum = _mm_add_epi16(sum, _mm_mullo_epi16(_mm_add_epi16(Window<0>(lo, hi), Window<7>(lo, hi)), W(w.o[0])));
    sum = _mm_add_epi16(sum, _mm_mullo_epi16(_mm_add_epi16(Window<1>(lo, hi), Window<6>(lo, hi)), W(w.o[1])));
    sum = _mm_add_epi16(sum, _mm_mullo_epi16(_mm_add_epi16(Window<2>(lo, hi), Window<5>(lo, hi)), W(w.o[2])));
    sum = _mm_add_epi16(sum, _mm_mullo_epi16(_mm_add_epi16(Window<3>(lo, hi), Window<4>(lo, hi)), W(w.o[3])));
    sum = _mm_srai_epi16(sum, 5);
    return _mm_min_epi16(_mm_max_epi16(sum, _mm_setzero_si128()), _mm_set1_epi16(255));
}

// Filtered V and U samples of one line (right edge: lanes 0-3 only). Eight-pair chunks are
// loaded at pairs -7, 0, 8 and 14, so exactly the pairs the filter reads are touched: -7..21
// inside the picture, 0..21 at its left edge, -7..7 at its right edge.
struct Filtered {
    __m128i v, u;
};
template <PixelKind K>
inline Filtered FilterLine(const uint8_t* line, int edge, const LaneWeights& w) {
    constexpr int pairBytes = K == kPixYuva ? 8 : 4;
    const __m128i zero = _mm_setzero_si128();
    __m128i u[4] = {zero, zero, zero, zero}, v[4] = {zero, zero, zero, zero};
    auto chunk = [&](int i, int pair) {
        const PackedLine l = ReadLine(K, line + pair * pairBytes);
        u[i] = LowWords(l.c0, l.c1);
        v[i] = HighWords(l.c0, l.c1);
    };
    if (edge != kEdgeLeft) chunk(0, -7);
    chunk(1, 0);
    if (edge != kEdgeRight) {
        chunk(2, 8);
        chunk(3, 14);
    }
    // even: pairs 0, 2, .. 14; lo: pairs -7, -5, .. 7; hi: pairs 9, 11, .. 21 (and an unused lane).
    Filtered f;
    const __m128i ue = _mm_packs_epi32(EvenWords(u[1]), EvenWords(u[2]));
    const __m128i ulo = _mm_packs_epi32(EvenWords(u[0]), OddWords(u[1]));
    const __m128i uhi = _mm_packs_epi32(OddWords(u[2]), _mm_srli_si128(OddWords(u[3]), 4));
    const __m128i ve = _mm_packs_epi32(EvenWords(v[1]), EvenWords(v[2]));
    const __m128i vlo = _mm_packs_epi32(EvenWords(v[0]), OddWords(v[1]));
    const __m128i vhi = _mm_packs_epi32(OddWords(v[2]), _mm_srli_si128(OddWords(v[3]), 4));
    if (&w == &kInteriorWeights) {
        f.u = FilterLanesMirrored(ue, ulo, uhi);
        f.v = FilterLanesMirrored(ve, vlo, vhi);
    } else {
        f.u = FilterLanes(ue, ulo, uhi, w);
        f.v = FilterLanes(ve, vlo, vhi, w);
    }
    return f;
}

template <PixelKind K>
void Fetch411Impl(bool filtered, const uint8_t* src, ptrdiff_t s, int edge, int16_t (*blocks)[64]) {
    constexpr int groupStep = K == kPixYuva ? 64 : 32;  // bytes of 16 pixels
    for (int z = 0; z < 8; ++z) {
        // The two 16-pixel groups of this block line: side by side, or (right edge) one above the other.
        const uint8_t* g0 = src + z * s;
        const uint8_t* g1 = edge == kEdgeRight ? src + (z + 8) * s : g0 + groupStep;
        const PackedLine l0 = ReadLine(K, g0), l1 = ReadLine(K, g1);
        Store(blocks[0] + 8 * z, l0.y0);
        Store(blocks[1] + 8 * z, l0.y1);
        Store(blocks[2] + 8 * z, l1.y0);
        Store(blocks[3] + 8 * z, l1.y1);
        __m128i v, u;
        if (!filtered) {
            const __m128i a0 = GroupAverage(K, g0), a1 = GroupAverage(K, g1);
            u = _mm_packs_epi32(EvenWords(a0), EvenWords(a1));
            v = _mm_packs_epi32(OddWords(a0), OddWords(a1));
        } else if (edge == kEdgeRight) {
            // Each group on its own line.
            const Filtered f0 = FilterLine<K>(g0, edge, kRightWeights);
            const Filtered f1 = FilterLine<K>(g1, edge, kRightWeights);
            v = _mm_unpacklo_epi64(f0.v, f1.v);
            u = _mm_unpacklo_epi64(f0.u, f1.u);
        } else {
            const Filtered f = FilterLine<K>(g0, edge, edge == kEdgeLeft ? kLeftWeights : kInteriorWeights);
            v = f.v;
            u = f.u;
        }
        Store(blocks[4] + 8 * z, v);
        Store(blocks[5] + 8 * z, u);
    }
}

}  // namespace

void Fetch411Sse2(PixelKind kind, bool filtered, const uint8_t* src, ptrdiff_t s, int edge, int16_t (*blocks)[64]) {
    if (kind == kPixYuyv) Fetch411Impl<kPixYuyv>(filtered, src, s, edge, blocks);
    else if (kind == kPixUyvy) Fetch411Impl<kPixUyvy>(filtered, src, s, edge, blocks);
    else Fetch411Impl<kPixYuva>(filtered, src, s, edge, blocks);
}

}  // namespace dvc::enc
