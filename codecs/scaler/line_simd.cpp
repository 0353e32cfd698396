// SIMD line routines (levels 3..5). Every tap product is reduced to 16 bits before summing
// (pmulhw: (w * (s << 7)) >> 16 == (w * s) >> 9 exactly, and (w * acc) >> 16), and horizontal
// sums wrap in 16 bits. The integer-SSE formulation is carried in SSE2 registers, which every
// x86-64 processor has; its bytes are those of the formulation, whatever the register width.
// Outputs whose loads would pass the end of a caller's line are computed by the scalar form of
// the same arithmetic, so nothing outside a line is read.
#include <emmintrin.h>

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "codecs/scaler/line_pairs.h"
#include "codecs/scaler/line_routines.h"

namespace iscl {
namespace {

// ---- vertical primitives (exact: same bytes as the plain form) ----

void AccumulateSamplesSimd(const uint8_t* src, int16_t* acc, int32_t weight, int32_t n) {
    const __m128i w = _mm_set1_epi16(static_cast<int16_t>(weight));
    const __m128i zero = _mm_setzero_si128();
    int32_t i = 0;
    for (; i + 16 <= n; i += 16) {
        __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
        __m128i lo = _mm_mulhi_epi16(_mm_slli_epi16(_mm_unpacklo_epi8(s, zero), 7), w);
        __m128i hi = _mm_mulhi_epi16(_mm_slli_epi16(_mm_unpackhi_epi8(s, zero), 7), w);
        __m128i* a = reinterpret_cast<__m128i*>(acc + i);
        _mm_storeu_si128(a, _mm_adds_epi16(_mm_loadu_si128(a), lo));
        _mm_storeu_si128(a + 1, _mm_adds_epi16(_mm_loadu_si128(a + 1), hi));
    }
    AccumulateSamplesPlain(src + i, acc + i, weight, n - i);
}

void StoreWordsSimd(const int16_t* acc, uint8_t* dst, int32_t n) {
    int32_t i = 0;
    for (; i + 16 <= n; i += 16) {
        __m128i lo = _mm_srai_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(acc + i)), 5);
        __m128i hi = _mm_srai_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(acc + i + 8)), 5);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), _mm_packus_epi16(lo, hi));
    }
    StoreWordsPlain(acc + i, dst + i, n - i);
}

void AccumulateSamples422Simd(const uint8_t* src, int16_t* acc, int32_t weight, int32_t n) {
    AccumulateSamplesSimd(src, acc, weight, 2 * n);
}
void AccumulateWords422(const int16_t* src, int16_t* acc, int32_t weight, int32_t n) {
    AccumulateWordsPlain(src, acc, weight, 2 * n);
}
void StoreWords422Simd(const int16_t* acc, uint8_t* dst, int32_t n) { StoreWordsSimd(acc, dst, 2 * n); }

// The sums stay in registers across the lines; each step saturates as AccumulateSamples does.
template <int T, bool Fresh>
void AccumulateRowsOf(const uint8_t* const* src, const int16_t* w, int32_t taps, int16_t* acc, int32_t n) {
    if constexpr (T > 0) taps = T;
    // Fixed counts unroll fully, so line pointers and weights stay in registers.
    const uint8_t* s[kRowsPerPass];
    __m128i wv[kRowsPerPass];
#pragma GCC unroll 8
    for (int32_t t = 0; t < taps; ++t) {
        s[t] = src[t];
        wv[t] = _mm_set1_epi16(w[t]);
    }
    const __m128i zero = _mm_setzero_si128();
    int32_t i = 0;
    for (; i + 16 <= n; i += 16) {
        __m128i* a = reinterpret_cast<__m128i*>(acc + i);
        __m128i lo = Fresh ? zero : _mm_loadu_si128(a);
        __m128i hi = Fresh ? zero : _mm_loadu_si128(a + 1);
#pragma GCC unroll 8
        for (int32_t t = 0; t < taps; ++t) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s[t] + i));
            lo = _mm_adds_epi16(lo, _mm_mulhi_epi16(_mm_slli_epi16(_mm_unpacklo_epi8(v, zero), 7), wv[t]));
            hi = _mm_adds_epi16(hi, _mm_mulhi_epi16(_mm_slli_epi16(_mm_unpackhi_epi8(v, zero), 7), wv[t]));
        }
        _mm_storeu_si128(a, lo);
        _mm_storeu_si128(a + 1, hi);
    }
    if (i < n) {
        const uint8_t* rest[kRowsPerPass];
        for (int32_t t = 0; t < taps; ++t) rest[t] = src[t] + i;
        AccumulateRowsPlain(rest, w, taps, acc + i, n - i, Fresh);
    }
}

template <bool Fresh>
void AccumulateRowsFresh(const uint8_t* const* src, const int16_t* w, int32_t taps, int16_t* acc, int32_t n) {
    switch (taps) {
        case 1: return AccumulateRowsOf<1, Fresh>(src, w, taps, acc, n);
        case 2: return AccumulateRowsOf<2, Fresh>(src, w, taps, acc, n);
        case 3: return AccumulateRowsOf<3, Fresh>(src, w, taps, acc, n);
        case 4: return AccumulateRowsOf<4, Fresh>(src, w, taps, acc, n);
        case 5: return AccumulateRowsOf<5, Fresh>(src, w, taps, acc, n);
        case 6: return AccumulateRowsOf<6, Fresh>(src, w, taps, acc, n);
        case 7: return AccumulateRowsOf<7, Fresh>(src, w, taps, acc, n);
        default: return AccumulateRowsOf<0, Fresh>(src, w, taps, acc, n);
    }
}

void AccumulateRowsSimd(const uint8_t* const* src, const int16_t* w, int32_t taps, int16_t* acc, int32_t n,
                        bool fresh) {
    if (fresh) AccumulateRowsFresh<true>(src, w, taps, acc, n);
    else AccumulateRowsFresh<false>(src, w, taps, acc, n);
}

// AccumulateWords has no caller in the drivers; it keeps the exact plain form.
const LinePrimitives kPrimitivesSimd = {AccumulateSamplesSimd, AccumulateWordsPlain, StoreWordsSimd,
                                        AccumulateRowsSimd};
const LinePrimitives kPrimitives422Simd = {AccumulateSamples422Simd, AccumulateWords422, StoreWords422Simd,
                                           AccumulateRowsSimd};

// ---- scalar form of the SIMD arithmetic, for line ends ----

inline int16_t Product8(int32_t w, uint8_t s) { return static_cast<int16_t>((w * s) >> 9); }
inline int16_t Product16(int32_t w, int16_t a) { return static_cast<int16_t>((w * a) >> 16); }
inline int16_t Add16(int16_t a, int16_t b) { return static_cast<int16_t>(static_cast<uint16_t>(a + b)); }
inline uint8_t Finish8(int16_t sum) { return ClampByte(sum >> 5); }
inline uint8_t Finish16(int16_t sum) { return ClampByte(sum >> 3); }

// ---- lane tables: output samples 8 at a time, one unaligned load per term ----

// Term counts with straight-line code; a table pads its groups to the next one.
constexpr int32_t kUniformSizes[] = {1, 2, 3, 4, 5, 6, 7, 8, 10, 12, 14, 16, 20, 24};

// The source sample and weight of every tap product of output sample q (the SIMD form's definition
// of each layout), appended to out.
void SampleProducts(const TapList& list, LineSetKind kind, int32_t q, std::vector<std::pair<int32_t, int16_t>>& out) {
    auto addRow = [&](int32_t row, auto&& sampleOf) {
        TapRowRef r = list.row(row);
        const int16_t* w = r.weights();
        for (int32_t t = 0; t < r.tapCount(); ++t)
            if (w[t] != 0) out.emplace_back(sampleOf(r.firstIndex() + t), w[t]);  // a zero product adds nothing
    };
    if (kind == LineSetKind::Yuyv || kind == LineSetKind::Uyvy) {
        const Order422& o = kind == LineSetKind::Yuyv ? kYuyv : kUyvy;
        const int32_t pair = q >> 2, lane = q & 3;
        const int32_t r0 = 2 * pair, r1 = 2 * pair + 1 < list.count ? 2 * pair + 1 : 2 * pair;
        auto luma = [&](int32_t p) { return 4 * (p >> 1) + ((p & 1) ? o.y1 : o.y0); };
        if (lane == o.y0) addRow(r0, luma);
        else if (lane == o.y1) addRow(r1, luma);
        else addRow(r0, [&](int32_t p) { return 4 * (p >> 1) + lane; });
        return;
    }
    const int32_t c = kind == LineSetKind::Planar ? 1 : kind == LineSetKind::Packed24 ? 3 : 4;
    addRow(q / c, [&](int32_t p) { return p * c + q % c; });
}

// Short groups run faster as straight-line code of a fixed term count: when it pays, every group
// gets as many terms as the longest one (rounded up to a count of kUniformSizes), the extra terms with
// zero weights at an offset the group reads already (or at 0, within the line when the group is
// marked inside).
void PadLaneGroups(LaneTable& t) {
    const int32_t groups = t.groups();
    int32_t most = 0;
    for (int32_t g = 0; g < groups; ++g) most = std::max(most, t.groupStart[g + 1] - t.groupStart[g]);
    const int64_t terms = static_cast<int64_t>(t.offsets.size());
    // Rough instruction counts: a looped term 6 and group 20; a straight term 4 and group 10.
    if (most == 0 || most > kUniformSizes[std::size(kUniformSizes) - 1]) return;
    most = *std::lower_bound(std::begin(kUniformSizes), std::end(kUniformSizes), most);
    if ((4 * most - 10) * int64_t{groups} >= 6 * terms) return;
    std::vector<int32_t> offsets;
    std::vector<LaneTable::Weights> weights;
    offsets.reserve(static_cast<size_t>(most) * groups);
    weights.reserve(static_cast<size_t>(most) * groups);
    for (int32_t g = 0; g < groups; ++g) {
        const int32_t first = t.groupStart[g], n = t.groupStart[g + 1] - first;
        const int32_t pad = n ? t.offsets[first] : 0;
        if (!n && (t.flags[g] & LaneTable::kPaired ? 4 : 8) > t.sourceSamples) t.flags[g] &= ~LaneTable::kInside;
        for (int32_t k = 0; k < most; ++k) {
            offsets.push_back(k < n ? t.offsets[first + k] : pad);
            weights.push_back(k < n ? t.weights[first + k] : LaneTable::Weights{});
        }
        t.groupStart[g] = g * most;
    }
    t.groupStart[groups] = groups * most;
    t.offsets = std::move(offsets);
    t.weights = std::move(weights);
    t.uniform = most;
}

}  // namespace

void BuildLaneTable(TapList& list, LineSetKind kind) {
    LaneTable& t = list.lanes;
    t.clear();
    if (list.identity || list.singleTap || list.count <= 0 || !list.rows) return;
    const bool is422 = kind == LineSetKind::Yuyv || kind == LineSetKind::Uyvy;
    const int32_t c = kind == LineSetKind::Planar ? 1 : kind == LineSetKind::Packed24 ? 3 : 4;
    t.outSamples = is422 ? 4 * ((list.count + 1) / 2) : list.count * c;
    // A 4:2:2 line holds whole pairs, an odd width's last pair its lone pixel's.
    t.sourceSamples = is422 ? 4 * ((list.srcCount + 1) / 2) : list.srcCount * c;
    const int32_t groups = (t.outSamples + 7) / 8;
    t.groupStart.reserve(static_cast<size_t>(groups) + 1);
    t.flags.reserve(static_cast<size_t>(groups));
    std::vector<std::pair<int32_t, int16_t>> products;
    struct Product {
        int32_t sample, lane;
        int16_t w;
    };
    std::vector<Product> group;
    // Terms of one group when lane i reads sample o + (i >> shift): products of one offset need
    // as many terms as the lane with most of them. Appended to the table when emit is set.
    auto terms = [&](int32_t shift, bool emit, bool* inside) {
        auto offset = [&](const Product& p) { return p.sample - (p.lane >> shift); };
        std::stable_sort(group.begin(), group.end(),
                         [&](const Product& a, const Product& b) { return offset(a) < offset(b); });
        int32_t total = 0;
        for (size_t a = 0; a < group.size();) {
            const int32_t o = offset(group[a]);
            size_t b = a;
            int32_t perLane[8] = {};
            int32_t n = 0;
            for (; b < group.size() && offset(group[b]) == o; ++b) n = std::max(n, ++perLane[group[b].lane]);
            total += n;
            if (emit) {
                const size_t base = t.offsets.size();
                t.offsets.insert(t.offsets.end(), static_cast<size_t>(n), o);
                t.weights.insert(t.weights.end(), static_cast<size_t>(n), LaneTable::Weights{});
                std::fill(std::begin(perLane), std::end(perLane), 0);
                for (size_t k = a; k < b; ++k)
                    t.weights[base + static_cast<size_t>(perLane[group[k].lane]++)].w[group[k].lane] = group[k].w;
                *inside = *inside && o >= 0 && o + (8 >> shift) <= t.sourceSamples;
            }
            a = b;
        }
        return total;
    };
    for (int32_t g = 0; g < groups; ++g) {
        group.clear();
        for (int32_t i = 0; i < 8 && 8 * g + i < t.outSamples; ++i) {
            products.clear();
            SampleProducts(list, kind, 8 * g + i, products);
            for (auto [smp, w] : products) group.push_back({smp, i, w});
        }
        // A paired term costs one instruction more than a plain one (the lane doubling); only
        // planar lanes all hold the same channel.
        const bool paired = kind == LineSetKind::Planar && 4 * terms(1, false, nullptr) < 3 * terms(0, false, nullptr);
        t.groupStart.push_back(static_cast<int32_t>(t.offsets.size()));
        bool inside = true;
        terms(paired ? 1 : 0, true, &inside);
        t.flags.push_back(static_cast<uint8_t>((inside ? LaneTable::kInside : 0) | (paired ? LaneTable::kPaired : 0)));
    }
    t.groupStart.push_back(static_cast<int32_t>(t.offsets.size()));
    t.layout = static_cast<int32_t>(kind);
    const auto paired = std::count_if(t.flags.begin(), t.flags.end(), [](uint8_t f) { return f & LaneTable::kPaired; });
    t.pairing = paired == 0 ? 1 : paired == groups ? 2 : 0;
    PadLaneGroups(t);
}

namespace {

bool HasLanes(const TapList& list, LineSetKind kind) { return list.lanes.layout == static_cast<int32_t>(kind); }

// outBytes output samples from the lane table. From a caller's line, a group whose loads would
// leave the line takes the scalar form of its terms (nonzero weights only touch samples inside);
// the accumulator has slack on both sides, where zero weights meet whatever lies there.
// Terms k .. end - 1 of a group; N > 0 is a fixed count (end ignored).
template <bool FromLine, bool Paired, int N = 0>
inline __m128i LaneSum(const void* base, const int32_t* off, const __m128i* w, int32_t k, int32_t end) {
    const __m128i zero = _mm_setzero_si128();
    __m128i sum = zero;
    if constexpr (N > 0) end = k + N;
#pragma GCC unroll 24
    for (; k < end; ++k) {
        __m128i v;
        if constexpr (FromLine) {
            const uint8_t* s = static_cast<const uint8_t*>(base) + off[k];
            if constexpr (Paired) {
                int32_t four;
                std::memcpy(&four, s, 4);
                v = _mm_cvtsi32_si128(four);
            } else {
                v = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(s));
            }
            v = _mm_slli_epi16(_mm_unpacklo_epi8(v, zero), 7);
        } else {
            const int16_t* s = static_cast<const int16_t*>(base) + off[k];
            v = Paired ? _mm_loadl_epi64(reinterpret_cast<const __m128i*>(s))
                       : _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
        }
        if constexpr (Paired) v = _mm_unpacklo_epi16(v, v);
        sum = _mm_add_epi16(sum, _mm_mulhi_epi16(v, _mm_load_si128(w + k)));
    }
    return sum;
}

// outBytes output samples from the lane table. From a caller's line, a group whose loads would
// leave the line takes the scalar form of its terms (nonzero weights only touch samples inside);
// the accumulator has slack on both sides, where zero weights meet whatever lies there.
// One group: 8 output bytes (or the last `bytes`) from its terms k .. end - 1.
template <bool FromLine, int N, int Pairing>
inline void LaneGroup(const void* base, uint8_t* dst, const LaneTable& t, int32_t g, int32_t k, int32_t end,
                      int32_t bytes) {
    const int32_t* off = t.offsets.data();
    const __m128i* w = reinterpret_cast<const __m128i*>(t.weights.data());
    const uint8_t f = (FromLine || Pairing == 0) ? t.flags[static_cast<size_t>(g)] : 0;
    if (FromLine && !(f & LaneTable::kInside)) {
        const uint8_t* s = static_cast<const uint8_t*>(base);
        const int32_t shift = (f & LaneTable::kPaired) ? 1 : 0;
        for (int32_t i = 0; i < bytes; ++i) {
            int16_t sum = 0;
            for (int32_t j = k; j < end; ++j) {
                const int16_t wj = t.weights[static_cast<size_t>(j)].w[i];
                if (wj) sum = Add16(sum, Product8(wj, s[off[j] + (i >> shift)]));
            }
            dst[i] = Finish8(sum);
        }
        return;
    }
    const bool paired = Pairing == 2 || (Pairing == 0 && (f & LaneTable::kPaired));
    const __m128i sum = paired ? LaneSum<FromLine, true, N>(base, off, w, k, end)
                               : LaneSum<FromLine, false, N>(base, off, w, k, end);
    const __m128i out = _mm_packus_epi16(_mm_srai_epi16(sum, FromLine ? 5 : 3), sum);
    if (bytes == 8) {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(dst), out);
    } else {
        alignas(16) uint8_t tmp[16];
        _mm_store_si128(reinterpret_cast<__m128i*>(tmp), out);
        std::memcpy(dst, tmp, static_cast<size_t>(bytes));
    }
}

// outBytes output samples from the lane table. From a caller's line, a group whose loads would
// leave the line takes the scalar form of its terms (nonzero weights only touch samples inside);
// the accumulator has slack on both sides, where zero weights meet whatever lies there.
template <bool FromLine, int N, int Pairing>
void ResampleLanesOf(const void* base, uint8_t* dst, const LaneTable& t, int32_t outBytes) {
    const int32_t* start = t.groupStart.data();
    const int32_t full = outBytes / 8;
    for (int32_t g = 0; g < full; ++g) {
        const int32_t k = N ? g * N : start[g];
        LaneGroup<FromLine, N, Pairing>(base, dst + 8 * g, t, g, k, N ? k + N : start[g + 1], 8);
    }
    if (outBytes % 8) {
        const int32_t k = start[full];
        LaneGroup<FromLine, N, Pairing>(base, dst + 8 * full, t, full, k, start[full + 1], outBytes % 8);
    }
}

template <bool FromLine, int N>
void ResampleLanesPairing(const void* base, uint8_t* dst, const LaneTable& t, int32_t outBytes) {
    switch (t.pairing) {
        case 1: return ResampleLanesOf<FromLine, N, 1>(base, dst, t, outBytes);
        case 2: return ResampleLanesOf<FromLine, N, 2>(base, dst, t, outBytes);
        default: return ResampleLanesOf<FromLine, N, 0>(base, dst, t, outBytes);
    }
}

template <bool FromLine>
void ResampleLanes(const void* base, uint8_t* dst, const TapList& list, int32_t outBytes) {
    const LaneTable& t = list.lanes;
    switch (t.uniform) {
        case 1: return ResampleLanesPairing<FromLine, 1>(base, dst, t, outBytes);
        case 2: return ResampleLanesPairing<FromLine, 2>(base, dst, t, outBytes);
        case 3: return ResampleLanesPairing<FromLine, 3>(base, dst, t, outBytes);
        case 4: return ResampleLanesPairing<FromLine, 4>(base, dst, t, outBytes);
        case 5: return ResampleLanesPairing<FromLine, 5>(base, dst, t, outBytes);
        case 6: return ResampleLanesPairing<FromLine, 6>(base, dst, t, outBytes);
        case 7: return ResampleLanesPairing<FromLine, 7>(base, dst, t, outBytes);
        case 8: return ResampleLanesPairing<FromLine, 8>(base, dst, t, outBytes);
        case 10: return ResampleLanesPairing<FromLine, 10>(base, dst, t, outBytes);
        case 12: return ResampleLanesPairing<FromLine, 12>(base, dst, t, outBytes);
        case 14: return ResampleLanesPairing<FromLine, 14>(base, dst, t, outBytes);
        case 16: return ResampleLanesPairing<FromLine, 16>(base, dst, t, outBytes);
        case 20: return ResampleLanesPairing<FromLine, 20>(base, dst, t, outBytes);
        case 24: return ResampleLanesPairing<FromLine, 24>(base, dst, t, outBytes);
        default: return ResampleLanesPairing<FromLine, 0>(base, dst, t, outBytes);
    }
}


template <int C>
inline void OutputFromLine(const uint8_t* src, uint8_t* dst, TapRowRef r) {
    const uint8_t* s = src + static_cast<ptrdiff_t>(r.firstIndex()) * C;
    const int16_t* w = r.weights();
    for (int c = 0; c < C; ++c) {
        int16_t sum = 0;
        for (int32_t t = 0; t < r.tapCount(); ++t) sum = Add16(sum, Product8(w[t], s[t * C + c]));
        dst[c] = Finish8(sum);
    }
}

// Masks of the first n int16 lanes, n = 0..8.
alignas(16) const int16_t kLaneMasks[9][8] = {
    {0, 0, 0, 0, 0, 0, 0, 0},         {-1, 0, 0, 0, 0, 0, 0, 0},        {-1, -1, 0, 0, 0, 0, 0, 0},
    {-1, -1, -1, 0, 0, 0, 0, 0},      {-1, -1, -1, -1, 0, 0, 0, 0},     {-1, -1, -1, -1, -1, 0, 0, 0},
    {-1, -1, -1, -1, -1, -1, 0, 0},   {-1, -1, -1, -1, -1, -1, -1, 0},  {-1, -1, -1, -1, -1, -1, -1, -1},
};

inline __m128i LaneMask(int32_t n) {
    return _mm_load_si128(reinterpret_cast<const __m128i*>(kLaneMasks[n < 0 ? 0 : n > 8 ? 8 : n]));
}

// Sum of 16-bit tap products of one planar output, still as 8 lanes (the lanes are added later).
// Weight loads may pass the row: the work buffer has slack after the last row; weights past tapCount
// are zero up to maxTaps and the mask clears the lanes beyond.
template <bool FromLine, bool OneGroup>
inline __m128i PlanarProducts(const void* base, TapRowRef r, __m128i firstMask) {
    const int32_t taps = r.tapCount();
    const int16_t* w = r.weights();
    __m128i sum = _mm_setzero_si128();
    // OneGroup: the list's rows hold at most 8 taps, so one group serves and the loop goes.
    for (int32_t c = 0; OneGroup ? c == 0 : c < taps; c += 8) {
        // Weights past tapCount are zero up to maxTaps; past maxTaps the mask clears them.
        __m128i wv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(w + c));
        wv = _mm_and_si128(wv, OneGroup ? firstMask : LaneMask(taps - c));
        __m128i v;
        if constexpr (FromLine) {
            const uint8_t* s = static_cast<const uint8_t*>(base) + r.firstIndex() + c;
            v = _mm_slli_epi16(_mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(s)),
                                                 _mm_setzero_si128()), 7);
        } else {
            v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(static_cast<const int16_t*>(base) + r.firstIndex() + c));
        }
        sum = _mm_add_epi16(sum, _mm_mulhi_epi16(v, wv));
    }
    return sum;
}

// Adds the 8 lanes of each of four vectors: four 32-bit totals, whose low 16 bits are the
// wrapped 16-bit sums.
inline __m128i HorizontalSum4(__m128i a, __m128i b, __m128i c, __m128i d) {
    const __m128i ones = _mm_set1_epi16(1);
    a = _mm_madd_epi16(a, ones);
    b = _mm_madd_epi16(b, ones);
    c = _mm_madd_epi16(c, ones);
    d = _mm_madd_epi16(d, ones);
    __m128i ab = _mm_add_epi32(_mm_unpacklo_epi32(a, b), _mm_unpackhi_epi32(a, b));
    __m128i cd = _mm_add_epi32(_mm_unpacklo_epi32(c, d), _mm_unpackhi_epi32(c, d));
    __m128i sum = _mm_add_epi32(_mm_unpacklo_epi64(ab, cd), _mm_unpackhi_epi64(ab, cd));
    return _mm_srai_epi32(_mm_slli_epi32(sum, 16), 16);  // wrap to 16 bits, sign-extended
}

// Four samples from sample `first` on as 16-bit lanes, pre-scaled for pmulhw. From a caller's line
// only `lineBytes` bytes are read (the rest of the lanes are zero); the accumulator has slack.
template <bool FromLine>
inline __m128i Load4(const void* base, int32_t first, size_t lineBytes = 4) {
    if constexpr (FromLine) {
        int32_t v = 0;
        std::memcpy(&v, static_cast<const uint8_t*>(base) + first, lineBytes);
        return _mm_slli_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(v), _mm_setzero_si128()), 7);
    } else {
        return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(static_cast<const int16_t*>(base) + first));
    }
}

// The sum's first `bytes` samples scaled back to 8 bits and stored.
template <bool FromLine>
inline void StoreSum(uint8_t* dst, __m128i sum, size_t bytes) {
    sum = _mm_srai_epi16(sum, FromLine ? 5 : 3);
    const int32_t out = _mm_cvtsi128_si32(_mm_packus_epi16(sum, sum));
    std::memcpy(dst, &out, bytes);
}

// Four 32-bit sums scaled back to 8 bits and stored.
template <bool FromLine>
inline void StoreFourSums(uint8_t* dst, __m128i s) {
    s = _mm_srai_epi32(s, FromLine ? 5 : 3);
    s = _mm_packus_epi16(_mm_packs_epi32(s, s), s);
    const int32_t v = _mm_cvtsi128_si32(s);
    std::memcpy(dst, &v, 4);
}

// Planar outputs `first` .. count - 1 one at a time in the scalar rule (the ends of lines).
template <bool FromLine>
void PlanarOutputsFrom(const void* base, uint8_t* dst, const TapList& list, int32_t first) {
    for (int32_t i = first; i < list.count; ++i) {
        TapRowRef r = list.row(i);
        if constexpr (FromLine) {
            OutputFromLine<1>(static_cast<const uint8_t*>(base), dst + i, r);
        } else {
            const int16_t* a = static_cast<const int16_t*>(base) + r.firstIndex();
            int16_t sum = 0;
            for (int32_t t = 0; t < r.tapCount(); ++t) sum = Add16(sum, Product16(r.weights()[t], a[t]));
            dst[i] = Finish16(sum);
        }
    }
}

// Short rows (at most 4 taps, as when enlarging with the smaller kernels): two outputs per register.

// Weights past tapCount are zero up to maxTaps, so one mask (maxTaps lanes in each half) serves
// every row of the list.
template <bool FromLine>
inline __m128i ShortPair(const void* base, TapRowRef a, TapRowRef b, __m128i mask) {
    const __m128i v = _mm_unpacklo_epi64(Load4<FromLine>(base, a.firstIndex()), Load4<FromLine>(base, b.firstIndex()));
    const __m128i w = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(a.weights())),
                                         _mm_loadl_epi64(reinterpret_cast<const __m128i*>(b.weights())));
    return _mm_madd_epi16(_mm_mulhi_epi16(v, _mm_and_si128(w, mask)), _mm_set1_epi16(1));
}

template <bool FromLine>
void ResamplePlanarShortSimd(const void* base, uint8_t* dst, const TapList& list) {
    const int32_t count = list.count;
    const __m128i mask = _mm_unpacklo_epi64(LaneMask(list.maxTaps), LaneMask(list.maxTaps));
    int32_t i = 0;
    for (; i + 4 <= count; i += 4) {
        TapRowRef r0 = list.row(i), r1 = list.row(i + 1), r2 = list.row(i + 2), r3 = list.row(i + 3);
        // Four samples are read per row: near the line's end the scalar form takes over.
        if (FromLine && std::max({r0.firstIndex(), r1.firstIndex(), r2.firstIndex(), r3.firstIndex()}) + 4 > list.srcCount)
            break;
        const __m128 q01 = _mm_castsi128_ps(ShortPair<FromLine>(base, r0, r1, mask));
        const __m128 q23 = _mm_castsi128_ps(ShortPair<FromLine>(base, r2, r3, mask));
        __m128i s = _mm_add_epi32(_mm_castps_si128(_mm_shuffle_ps(q01, q23, _MM_SHUFFLE(2, 0, 2, 0))),
                                  _mm_castps_si128(_mm_shuffle_ps(q01, q23, _MM_SHUFFLE(3, 1, 3, 1))));
        s = _mm_srai_epi32(_mm_slli_epi32(s, 16), 16);  // wrap to 16 bits
        StoreFourSums<FromLine>(dst + i, s);
    }
    PlanarOutputsFrom<FromLine>(base, dst, list, i);
}

template <bool FromLine, bool OneGroup>
void ResamplePlanarSimd(const void* base, uint8_t* dst, const TapList& list) {
    const int32_t count = list.count;
    const __m128i mask = LaneMask(list.maxTaps);
    int32_t i = 0;
    for (; i + 4 <= count; i += 4) {
        TapRowRef r0 = list.row(i), r1 = list.row(i + 1), r2 = list.row(i + 2), r3 = list.row(i + 3);
        if constexpr (FromLine) {
            // Groups of 8 samples are read per row: a row whose last group would pass the line's
            // end sends these four outputs to the scalar form.
            auto fits = [&](const TapRowRef& r) { return r.firstIndex() + ((r.tapCount() + 7) & ~7) <= list.srcCount; };
            if (!(fits(r0) && fits(r1) && fits(r2) && fits(r3))) {
                for (int32_t j = i; j < i + 4; ++j) OutputFromLine<1>(static_cast<const uint8_t*>(base), dst + j, list.row(j));
                continue;
            }
        }
        __m128i s = HorizontalSum4(PlanarProducts<FromLine, OneGroup>(base, r0, mask), PlanarProducts<FromLine, OneGroup>(base, r1, mask),
                                   PlanarProducts<FromLine, OneGroup>(base, r2, mask), PlanarProducts<FromLine, OneGroup>(base, r3, mask));
        StoreFourSums<FromLine>(dst + i, s);
    }
    PlanarOutputsFrom<FromLine>(base, dst, list, i);
}

template <int C>
void CopyPicks(const uint8_t* src, uint8_t* dst, const TapList& list) {
    for (int32_t i = 0; i < list.count; ++i)
        std::memcpy(dst + i * C, src + static_cast<ptrdiff_t>(list.row(i).firstIndex()) * C, C);
}

void ResampleLinePlanarSimd(const uint8_t* src, uint8_t* dst, const TapList& list) {
    if (list.identity) return (void)std::memcpy(dst, src, static_cast<size_t>(list.count));
    if (list.singleTap) return CopyPicks<1>(src, dst, list);
    if (HasLanes(list, LineSetKind::Planar)) return ResampleLanes<true>(src, dst, list, list.count);
    if (list.maxTaps <= 4) return ResamplePlanarShortSimd<true>(src, dst, list);
    if (list.maxTaps <= 8) return ResamplePlanarSimd<true, true>(src, dst, list);
    ResamplePlanarSimd<true, false>(src, dst, list);
}

void ResampleAccumulatorPlanarSimd(const int16_t* acc, uint8_t* dst, const TapList& list) {
    if (list.identity) return StoreWordsSimd(acc, dst, list.count);
    if (HasLanes(list, LineSetKind::Planar)) return ResampleLanes<false>(acc, dst, list, list.count);
    if (list.maxTaps <= 4) return ResamplePlanarShortSimd<false>(acc, dst, list);
    if (list.maxTaps <= 8) return ResamplePlanarSimd<false, true>(acc, dst, list);
    ResamplePlanarSimd<false, false>(acc, dst, list);
}

// ---- 4-byte pixels: two taps per register, four channels each ----

inline __m128i PairWeights(const int16_t* w) {
    int32_t two;
    std::memcpy(&two, w, 4);
    __m128i x = _mm_cvtsi32_si128(two);
    x = _mm_unpacklo_epi16(x, x);
    return _mm_unpacklo_epi32(x, x);  // w0 x4, w1 x4
}

template <bool FromLine>
void ResamplePacked32Simd(const void* base, uint8_t* dst, const TapList& list) {
    for (int32_t i = 0; i < list.count; ++i) {
        TapRowRef r = list.row(i);
        const int32_t taps = r.tapCount();
        const int16_t* w = r.weights();
        __m128i sum = _mm_setzero_si128();
        int32_t t = 0;
        for (; t + 2 <= taps; t += 2) {
            __m128i v;
            if constexpr (FromLine) {
                const uint8_t* s = static_cast<const uint8_t*>(base) + 4 * (r.firstIndex() + t);
                v = _mm_slli_epi16(_mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(s)),
                                                     _mm_setzero_si128()), 7);
            } else {
                v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(static_cast<const int16_t*>(base) +
                                                                      4 * (r.firstIndex() + t)));
            }
            sum = _mm_add_epi16(sum, _mm_mulhi_epi16(v, PairWeights(w + t)));
        }
        if (t < taps)
            sum = _mm_add_epi16(sum, _mm_mulhi_epi16(Load4<FromLine>(base, 4 * (r.firstIndex() + t)),
                                                     _mm_set1_epi16(w[t])));
        StoreSum<FromLine>(dst + 4 * i, _mm_add_epi16(sum, _mm_srli_si128(sum, 8)), 4);
    }
}

void ResampleLine32Simd(const uint8_t* src, uint8_t* dst, const TapList& list) {
    if (list.identity) return (void)std::memcpy(dst, src, static_cast<size_t>(list.count) * 4);
    if (list.singleTap) return CopyPicks<4>(src, dst, list);
    if (HasLanes(list, LineSetKind::Packed32)) return ResampleLanes<true>(src, dst, list, 4 * list.count);
    ResamplePacked32Simd<true>(src, dst, list);
}

void ResampleAccumulator32Simd(const int16_t* acc, uint8_t* dst, const TapList& list) {
    if (list.identity) return StoreWordsSimd(acc, dst, list.count * 4);
    if (HasLanes(list, LineSetKind::Packed32)) return ResampleLanes<false>(acc, dst, list, 4 * list.count);
    ResamplePacked32Simd<false>(acc, dst, list);
}

// ---- 3-byte pixels: one tap per step; a 4-byte load reads one byte past the pixel, so the last
// source pixel of a line is loaded byte by byte ----

template <bool FromLine>
void ResamplePacked24Simd(const void* base, uint8_t* dst, const TapList& list) {
    const int32_t lastPixel = list.srcCount - 1;
    for (int32_t i = 0; i < list.count; ++i) {
        TapRowRef r = list.row(i);
        const int16_t* w = r.weights();
        __m128i sum = _mm_setzero_si128();
        for (int32_t t = 0; t < r.tapCount(); ++t) {
            const int32_t p = r.firstIndex() + t;
            // The accumulator line of 3-byte pixels carries 16 bytes of slack.
            const __m128i v = Load4<FromLine>(base, 3 * p, p < lastPixel ? 4 : 3);
            sum = _mm_add_epi16(sum, _mm_mulhi_epi16(v, _mm_set1_epi16(w[t])));
        }
        StoreSum<FromLine>(dst + 3 * i, sum, 3);
    }
}

void ResampleLine24Simd(const uint8_t* src, uint8_t* dst, const TapList& list) {
    if (list.identity) return (void)std::memcpy(dst, src, static_cast<size_t>(list.count) * 3);
    if (list.singleTap) return CopyPicks<3>(src, dst, list);
    if (HasLanes(list, LineSetKind::Packed24)) return ResampleLanes<true>(src, dst, list, 3 * list.count);
    ResamplePacked24Simd<true>(src, dst, list);
}

void ResampleAccumulator24Simd(const int16_t* acc, uint8_t* dst, const TapList& list) {
    if (list.identity) return StoreWordsSimd(acc, dst, list.count * 3);
    if (HasLanes(list, LineSetKind::Packed24)) return ResampleLanes<false>(acc, dst, list, 3 * list.count);
    ResamplePacked24Simd<false>(acc, dst, list);
}

// ---- packed 4:2:2: one pixel pair per output; Y0, U, V from row 2k, Y1 from row 2k + 1 ----


// One row over the pairs its taps touch. A register holds a source pair twice, the upper copy with
// its two luma lanes swapped, so lane Y0 of the lower half sees the pair's first pixel and lane Y0 of
// the upper half its second; the weights of the two pixels go to the two halves, masked to the lanes
// the row feeds (Y0, U, V for row 2k; Y0 alone for row 2k + 1). Every product is reduced to 16 bits
// on its own, as the form requires.
template <const Order422& O, bool FromLine>
inline __m128i PairRowSum(const void* base, TapRowRef r, __m128i laneMask) {
    constexpr int swap = O.y0 == 0 ? _MM_SHUFFLE(3, 0, 1, 2) : _MM_SHUFFLE(1, 2, 3, 0);
    const int16_t* w = r.weights();
    int32_t p = r.firstIndex();
    const int32_t end = p + r.tapCount();
    __m128i sum = _mm_setzero_si128();
    auto step = [&](int32_t pixel, int16_t wa, int16_t wb) {
        __m128i v = Load4<FromLine>(base, 4 * (pixel >> 1));  // the pixel's pair
        v = _mm_shufflehi_epi16(_mm_unpacklo_epi64(v, v), swap);
        const uint32_t two = static_cast<uint16_t>(wa) | (static_cast<uint32_t>(static_cast<uint16_t>(wb)) << 16);
        __m128i wv = _mm_cvtsi32_si128(static_cast<int32_t>(two));
        wv = _mm_unpacklo_epi16(wv, wv);
        wv = _mm_and_si128(_mm_unpacklo_epi32(wv, wv), laneMask);  // wa x4, wb x4
        sum = _mm_add_epi16(sum, _mm_mulhi_epi16(v, wv));
    };
    if (p & 1) {  // a row that starts on the second pixel of a pair
        step(p, 0, w[0]);
        ++p, ++w;
    }
    for (; p + 2 <= end; p += 2, w += 2) step(p, w[0], w[1]);
    if (p < end) step(p, w[0], 0);
    return _mm_add_epi16(sum, _mm_srli_si128(sum, 8));
}

template <const Order422& O, bool FromLine>
void ResamplePairsSimd(const void* base, uint8_t* dst, const TapList& list) {
    const __m128i row0Lanes = _mm_set_epi16(O.v == 3 || O.u == 3 || O.y0 == 3 ? -1 : 0, O.v == 2 || O.u == 2 || O.y0 == 2 ? -1 : 0,
                                            O.v == 1 || O.u == 1 || O.y0 == 1 ? -1 : 0, O.v == 0 || O.u == 0 || O.y0 == 0 ? -1 : 0,
                                            O.v == 3 || O.u == 3 || O.y0 == 3 ? -1 : 0, O.v == 2 || O.u == 2 || O.y0 == 2 ? -1 : 0,
                                            O.v == 1 || O.u == 1 || O.y0 == 1 ? -1 : 0, O.v == 0 || O.u == 0 || O.y0 == 0 ? -1 : 0);
    const __m128i row1Lanes = _mm_set_epi16(O.y0 == 3 ? -1 : 0, O.y0 == 2 ? -1 : 0, O.y0 == 1 ? -1 : 0, O.y0 == 0 ? -1 : 0,
                                            O.y0 == 3 ? -1 : 0, O.y0 == 2 ? -1 : 0, O.y0 == 1 ? -1 : 0, O.y0 == 0 ? -1 : 0);
    const __m128i y1Lane = _mm_set_epi16(0, 0, 0, 0, O.y1 == 3 ? -1 : 0, O.y1 == 2 ? -1 : 0, O.y1 == 1 ? -1 : 0,
                                         O.y1 == 0 ? -1 : 0);
    // Moves lane Y0 of the second row's sum into lane Y1.
    constexpr int toY1 = O.y0 == 0 ? _MM_SHUFFLE(3, 0, 1, 0) : _MM_SHUFFLE(1, 2, 1, 0);
    const int32_t pairs = (list.count + 1) / 2;
    for (int32_t k = 0; k < pairs; ++k) {
        TapRowRef r0 = list.row(2 * k);
        TapRowRef r1 = list.row(2 * k + 1 < list.count ? 2 * k + 1 : 2 * k);
        const __m128i s0 = PairRowSum<O, FromLine>(base, r0, row0Lanes);
        // A macro in some compilers' headers: an argument with a comma in it must be named first.
        const __m128i sum1 = PairRowSum<O, FromLine>(base, r1, row1Lanes);
        const __m128i s1 = _mm_shufflelo_epi16(sum1, toY1);
        __m128i s = _mm_or_si128(_mm_andnot_si128(y1Lane, s0), _mm_and_si128(y1Lane, s1));
        StoreSum<FromLine>(dst + 4 * k, s, 4);
    }
}

template <const Order422& O>
void ResampleLine422Simd(const uint8_t* src, uint8_t* dst, const TapList& list) {
    if (list.identity) return (void)std::memcpy(dst, src, static_cast<size_t>(PairBytes(list.count)));
    if (list.singleTap) return CopyPairPicks<O>(src, dst, list);
    if (HasLanes(list, O.y0 == 0 ? LineSetKind::Yuyv : LineSetKind::Uyvy))
        return ResampleLanes<true>(src, dst, list, PairBytes(list.count));
    ResamplePairsSimd<O, true>(src, dst, list);
}

template <const Order422& O>
void ResampleAccumulator422Simd(const int16_t* acc, uint8_t* dst, const TapList& list) {
    if (list.identity) return StoreWordsSimd(acc, dst, PairBytes(list.count));
    if (HasLanes(list, O.y0 == 0 ? LineSetKind::Yuyv : LineSetKind::Uyvy))
        return ResampleLanes<false>(acc, dst, list, PairBytes(list.count));
    ResamplePairsSimd<O, false>(acc, dst, list);
}


int32_t LineBytesPlanar(int32_t w) { return 2 * w; }
int32_t LineBytes422(int32_t w) { return 4 * w; }
int32_t LineBytes24(int32_t w) { return 6 * w + 16; }
int32_t LineBytes32(int32_t w) { return 8 * w; }

LineRoutineSet MakeSimd(LineSetKind kind, bool sse2) {
    BlendRoutines b = SimdBlendRoutines(kind);
    switch (kind) {
        case LineSetKind::Planar:
            return {sse2 ? "planar/sse2" : "planar/isse", kind, 1, 1, &kPrimitivesSimd, LineBytesPlanar,
                    ResampleLinePlanarSimd, ResampleAccumulatorPlanarSimd, b.BlendOutput, b.BlendUpdate};
        case LineSetKind::Yuyv:
            return {sse2 ? "yuyv/sse2" : "yuyv/isse", kind, 2, 1, &kPrimitives422Simd, LineBytes422,
                    ResampleLine422Simd<kYuyv>, ResampleAccumulator422Simd<kYuyv>, b.BlendOutput, b.BlendUpdate};
        case LineSetKind::Uyvy:
            return {sse2 ? "uyvy/sse2" : "uyvy/isse", kind, 2, 1, &kPrimitives422Simd, LineBytes422,
                    ResampleLine422Simd<kUyvy>, ResampleAccumulator422Simd<kUyvy>, b.BlendOutput, b.BlendUpdate};
        case LineSetKind::Packed24:
            return {sse2 ? "packed24/sse2" : "packed24/isse", kind, 3, 3, &kPrimitivesSimd, LineBytes24,
                    ResampleLine24Simd, ResampleAccumulator24Simd, b.BlendOutput, b.BlendUpdate};
        case LineSetKind::Packed32:
        default:
            return {sse2 ? "packed32/sse2" : "packed32/isse", kind, 4, 4, &kPrimitivesSimd, LineBytes32,
                    ResampleLine32Simd, ResampleAccumulator32Simd, b.BlendOutput, b.BlendUpdate};
    }
}

}  // namespace

const LineRoutineSet* SimdLineRoutines(LineSetKind kind) {
    static const LineRoutineSet sets[] = {MakeSimd(LineSetKind::Planar, false), MakeSimd(LineSetKind::Yuyv, false),
                                          MakeSimd(LineSetKind::Uyvy, false), MakeSimd(LineSetKind::Packed24, false),
                                          MakeSimd(LineSetKind::Packed32, false)};
    return &sets[static_cast<int>(kind)];
}

// Level 5: a singleton of its own; its 4:2:2 vertical primitives are the SSE2 ones, which the
// lower SIMD level here shares (same bytes).
const LineRoutineSet* SimdSse2LineRoutines(LineSetKind kind) {
    static const LineRoutineSet sets[] = {MakeSimd(LineSetKind::Planar, true), MakeSimd(LineSetKind::Yuyv, true),
                                          MakeSimd(LineSetKind::Uyvy, true), MakeSimd(LineSetKind::Packed24, true),
                                          MakeSimd(LineSetKind::Packed32, true)};
    return &sets[static_cast<int>(kind)];
}

}  // namespace iscl
