// Plain line routines (levels 0..2): exact products summed in 32 bits.
#include <cstring>

#include "codecs/scaler/line_pairs.h"
#include "codecs/scaler/line_routines.h"

namespace iscl {

void AccumulateSamplesPlain(const uint8_t* src, int16_t* acc, int32_t weight, int32_t n) {
    for (int32_t i = 0; i < n; ++i) acc[i] = Saturate16(acc[i] + ((weight * src[i]) >> 9));
}

void AccumulateWordsPlain(const int16_t* src, int16_t* acc, int32_t weight, int32_t n) {
    for (int32_t i = 0; i < n; ++i) acc[i] = Saturate16(acc[i] + ((weight * src[i]) >> 14));
}

void StoreWordsPlain(const int16_t* acc, uint8_t* dst, int32_t n) {
    for (int32_t i = 0; i < n; ++i) dst[i] = ClampByte(acc[i] >> 5);
}

void AccumulateRowsPlain(const uint8_t* const* src, const int16_t* w, int32_t taps, int16_t* acc, int32_t n,
                         bool fresh) {
    for (int32_t i = 0; i < n; ++i) {
        int16_t a = fresh ? 0 : acc[i];
        for (int32_t t = 0; t < taps; ++t) a = Saturate16(a + ((w[t] * src[t][i]) >> 9));
        acc[i] = a;
    }
}

namespace {

// The 4:2:2 primitives count pixels: two samples each.
void AccumulateSamples422Plain(const uint8_t* src, int16_t* acc, int32_t weight, int32_t n) {
    AccumulateSamplesPlain(src, acc, weight, 2 * n);
}
void AccumulateWords422Plain(const int16_t* src, int16_t* acc, int32_t weight, int32_t n) {
    AccumulateWordsPlain(src, acc, weight, 2 * n);
}
void StoreWords422Plain(const int16_t* acc, uint8_t* dst, int32_t n) { StoreWordsPlain(acc, dst, 2 * n); }

const LinePrimitives kPrimitivesPlain = {AccumulateSamplesPlain, AccumulateWordsPlain, StoreWordsPlain,
                                         AccumulateRowsPlain};
const LinePrimitives kPrimitives422Plain = {AccumulateSamples422Plain, AccumulateWords422Plain,
                                            StoreWords422Plain, AccumulateRowsPlain};

// Sums over 32 bits with wrap-around, as 32-bit integer code does (no overflow trap).
inline int32_t Wrap32(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v)); }

// Sets with C interleaved samples per pixel (planar C = 1, 3- and 4-byte pixels).
template <int C>
void ResampleLinePlain(const uint8_t* src, uint8_t* dst, const TapList& list) {
    if (list.identity) {
        std::memcpy(dst, src, static_cast<size_t>(list.count) * C);
        return;
    }
    for (int32_t i = 0; i < list.count; ++i) {
        TapRowRef r = list.row(i);
        const uint8_t* s = src + static_cast<ptrdiff_t>(r.firstIndex()) * C;
        if (list.singleTap) {
            std::memcpy(dst + i * C, s, C);
            continue;
        }
        const int16_t* w = r.weights();
        const int32_t taps = r.tapCount();
        for (int c = 0; c < C; ++c) {
            int64_t sum = 0;
            for (int32_t t = 0; t < taps; ++t) sum += int32_t{w[t]} * s[t * C + c];
            dst[i * C + c] = ClampByte(Wrap32(sum) >> 14);
        }
    }
}

template <int C>
void ResampleAccumulatorPlain(const int16_t* acc, uint8_t* dst, const TapList& list) {
    if (list.identity) {
        StoreWordsPlain(acc, dst, list.count * C);
        return;
    }
    for (int32_t i = 0; i < list.count; ++i) {
        TapRowRef r = list.row(i);
        const int16_t* a = acc + static_cast<ptrdiff_t>(r.firstIndex()) * C;
        const int16_t* w = r.weights();
        const int32_t taps = r.tapCount();
        for (int c = 0; c < C; ++c) {
            int64_t sum = 0;
            for (int32_t t = 0; t < taps; ++t) sum += int32_t{w[t]} * a[t * C + c];
            dst[i * C + c] = ClampByte(Wrap32(sum) >> 19);
        }
    }
}

// Luma from a row over the luma bytes; U and V from the same row over the pairs of its pixels.
template <const Order422& O, typename T, int Shift>
void ResamplePairs(const T* line, uint8_t* dst, const TapList& list) {
    const int32_t pairs = (list.count + 1) / 2;
    for (int32_t k = 0; k < pairs; ++k) {
        TapRowRef r0 = list.row(2 * k);
        TapRowRef r1 = list.row(2 * k + 1 < list.count ? 2 * k + 1 : 2 * k);  // repeat the last row
        int64_t y0 = 0, u = 0, v = 0, y1 = 0;
        for (int32_t t = 0; t < r0.tapCount(); ++t) {
            const int32_t p = r0.firstIndex() + t, w = r0.weights()[t];
            const T* pair = line + 4 * (p >> 1);
            y0 += w * Luma<O>(line, p);
            u += w * pair[O.u];
            v += w * pair[O.v];
        }
        for (int32_t t = 0; t < r1.tapCount(); ++t) y1 += r1.weights()[t] * Luma<O>(line, r1.firstIndex() + t);
        uint8_t out[4];
        out[O.y0] = ClampByte(Wrap32(y0) >> Shift);
        out[O.u] = ClampByte(Wrap32(u) >> Shift);
        out[O.y1] = ClampByte(Wrap32(y1) >> Shift);
        out[O.v] = ClampByte(Wrap32(v) >> Shift);
        PutPair(dst, k, out);
    }
}

template <const Order422& O>
void ResampleLine422Plain(const uint8_t* src, uint8_t* dst, const TapList& list) {
    if (list.identity) {
        std::memcpy(dst, src, static_cast<size_t>(PairBytes(list.count)));
        return;
    }
    if (list.singleTap) return CopyPairPicks<O>(src, dst, list);
    ResamplePairs<O, uint8_t, 14>(src, dst, list);
}

template <const Order422& O>
void ResampleAccumulator422Plain(const int16_t* acc, uint8_t* dst, const TapList& list) {
    if (list.identity) {
        StoreWordsPlain(acc, dst, PairBytes(list.count));
        return;
    }
    ResamplePairs<O, int16_t, 19>(acc, dst, list);
}

int32_t LineBytesPlanar(int32_t w) { return 2 * w; }
int32_t LineBytes422(int32_t w) { return 4 * w; }
int32_t LineBytes24(int32_t w) { return 6 * w + 16; }
int32_t LineBytes32(int32_t w) { return 8 * w; }

LineRoutineSet MakePlain(LineSetKind kind) {
    BlendRoutines b = PlainBlendRoutines(kind);
    switch (kind) {
        case LineSetKind::Planar:
            return {"planar/plain", kind, 1, 1, &kPrimitivesPlain, LineBytesPlanar, ResampleLinePlain<1>,
                    ResampleAccumulatorPlain<1>, b.BlendOutput, b.BlendUpdate};
        case LineSetKind::Yuyv:
            return {"yuyv/plain", kind, 2, 1, &kPrimitives422Plain, LineBytes422, ResampleLine422Plain<kYuyv>,
                    ResampleAccumulator422Plain<kYuyv>, b.BlendOutput, b.BlendUpdate};
        case LineSetKind::Uyvy:
            return {"uyvy/plain", kind, 2, 1, &kPrimitives422Plain, LineBytes422, ResampleLine422Plain<kUyvy>,
                    ResampleAccumulator422Plain<kUyvy>, b.BlendOutput, b.BlendUpdate};
        case LineSetKind::Packed24:
            return {"packed24/plain", kind, 3, 3, &kPrimitivesPlain, LineBytes24, ResampleLinePlain<3>,
                    ResampleAccumulatorPlain<3>, b.BlendOutput, b.BlendUpdate};
        case LineSetKind::Packed32:
        default:
            return {"packed32/plain", kind, 4, 4, &kPrimitivesPlain, LineBytes32, ResampleLinePlain<4>,
                    ResampleAccumulatorPlain<4>, b.BlendOutput, b.BlendUpdate};
    }
}

}  // namespace

const LineRoutineSet* PlainLineRoutines(LineSetKind kind) {
    // Built on first use; building twice would give the same tables.
    static const LineRoutineSet sets[] = {MakePlain(LineSetKind::Planar), MakePlain(LineSetKind::Yuyv),
                                          MakePlain(LineSetKind::Uyvy), MakePlain(LineSetKind::Packed24),
                                          MakePlain(LineSetKind::Packed32)};
    return &sets[static_cast<int>(kind)];
}

}  // namespace iscl
