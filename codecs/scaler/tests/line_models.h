// Models of the line routines' arithmetic written from their definitions, and fixtures for their tests:
// the plain form (levels 0..2) and the SIMD form (16-bit products, wrapping sums; levels 3..5).
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <utility>
#include <vector>

#include "codecs/scaler/line_routines.h"

namespace iscl::test {

// The parity test loops over this array, so a kind left out of it gets no check there.
constexpr LineSetKind kKinds[] = {LineSetKind::Planar, LineSetKind::Yuyv, LineSetKind::Uyvy, LineSetKind::Packed24,
                                  LineSetKind::Packed32};
inline const char* KindName(LineSetKind k) {
    // Indexed by the enumerator's numeric value, as is the table in BytesPerPixel, so both depend
    // on the declaration order of LineSetKind.
    static const char* names[] = {"planar", "yuyv", "uyvy", "packed24", "packed32"};
    return names[static_cast<int>(k)];
}
inline int BytesPerPixel(LineSetKind k) {
    static const int bpp[] = {1, 2, 2, 3, 4};
    return bpp[static_cast<int>(k)];
}
inline bool Is422(LineSetKind k) { return k == LineSetKind::Yuyv || k == LineSetKind::Uyvy; }

// ---------------- models ----------------

inline int Clamp(int v) { return v < 0 ? 0 : v > 255 ? 255 : v; }
// Keeps the low 16 bits instead of saturating: 40000 becomes -25536.
inline int16_t Wrap16(int v) { return static_cast<int16_t>(static_cast<uint16_t>(v & 0xFFFF)); }

// Taps of one output sample: w[j] weighs source index first + j, and w.size() is the tap count.
struct Row {
    int first;
    std::vector<int> w;
};

// One output sample from a list of (weight, value) taps, in the chosen arithmetic.
// fromLine: 8-bit samples (plain >> 14; SIMD sum of (w*s)>>9 then >> 5); else accumulator samples
// (plain >> 19; SIMD sum of (w*a)>>16 then >> 3).
inline int Output(const std::vector<std::pair<int, int>>& taps, bool simd, bool fromLine) {
    // The products are summed at full precision and shifted once. Weight 16384 returns a sample of
    // 200 as 200, and so does its accumulator value 6400 with the shift of 19.
    if (!simd) {
        int64_t sum = 0;
        for (auto [w, v] : taps) sum += int64_t{w} * v;
        return Clamp(static_cast<int32_t>(sum) >> (fromLine ? 14 : 19));
    }
    // Each product is shifted before it is added, so every tap loses its own low bits, and the sum
    // wraps after each step. Three taps of weight 32767 on sample 255 add 16319 each; 48957 wraps
    // to -16579 and the output is 0, where the plain form gives 255.
    int16_t sum = 0;
    for (auto [w, v] : taps) sum = Wrap16(sum + ((w * v) >> (fromLine ? 9 : 16)));
    return Clamp(sum >> (fromLine ? 5 : 3));
}

// Sample c of pixel p as seen by a horizontal pass: for 4:2:2, channel 0 is the pixel's luma and
// channels 1, 2 the U and V of its pair (offsets in the set's byte order).
template <typename T>
int Sample(const T* line, LineSetKind k, int p, int c) {
    if (!Is422(k)) return line[p * BytesPerPixel(k) + c];
    const bool yuyv = k == LineSetKind::Yuyv;
    // Both pixels of a pair share one 4-byte group and hence its chroma. In Yuyv order pixel 5 has
    // its group at 8, its luma at 10 and its U at 9.
    const T* pair = line + 4 * (p / 2);
    if (c == 0) return pair[yuyv ? (p % 2 ? 2 : 0) : (p % 2 ? 3 : 1)];
    return pair[yuyv ? (c == 1 ? 1 : 3) : (c == 1 ? 0 : 2)];
}

template <typename T>
std::vector<uint8_t> ModelResample(const T* line, LineSetKind k, const std::vector<Row>& rows, int srcCount,
                                   bool identity, bool singleTap, bool simd) {
    // The element type chooses the scale: bytes are source samples, wider elements are accumulator
    // samples holding 32 times the value.
    const bool fromLine = sizeof(T) == 1;
    const int count = static_cast<int>(rows.size());
    std::vector<uint8_t> out(static_cast<size_t>(count) * BytesPerPixel(k));
    // Rows and weights are ignored here, so the line must hold at least as many samples as there
    // are rows.
    if (identity) {
        for (size_t i = 0; i < out.size(); ++i) out[i] = fromLine ? uint8_t(line[i]) : uint8_t(Clamp(line[i] >> 5));
        return out;
    }
    (void)srcCount;
    auto taps = [&](const Row& r, int c) {
        std::vector<std::pair<int, int>> t;
        for (size_t j = 0; j < r.w.size(); ++j) t.push_back({r.w[j], Sample(line, k, r.first + int(j), c)});
        return t;
    };
    if (!Is422(k)) {
        const int C = BytesPerPixel(k);
        // Single-tap lists copy the picked byte whatever its weight, since singleTap is set from
        // tap counts alone. Accumulator lines still go through the weights.
        for (int i = 0; i < count; ++i)
            for (int c = 0; c < C; ++c)
                out[i * C + c] = (singleTap && fromLine) ? uint8_t(line[rows[i].first * C + c])
                                                         : uint8_t(Output(taps(rows[i], c), simd, fromLine));
        return out;
    }
    const bool yuyv = k == LineSetKind::Yuyv;
    const int oy0 = yuyv ? 0 : 1, ou = yuyv ? 1 : 0, oy1 = yuyv ? 2 : 3, ov = yuyv ? 3 : 2;
    // Each step writes one pair from two rows. Both chroma samples come from the even row; the odd
    // row supplies only the second luma.
    for (int p = 0; 2 * p < count; ++p) {
        const Row& r0 = rows[2 * p];
        // With an odd count the last pair has no second row, so the first one stands in to keep
        // the index in range.
        const Row& r1 = rows[2 * p + 1 < count ? 2 * p + 1 : 2 * p];
        uint8_t o[4];
        if (singleTap && fromLine) {
            o[oy0] = uint8_t(Sample(line, k, r0.first, 0));
            o[ou] = uint8_t(Sample(line, k, r0.first, 1));
            o[ov] = uint8_t(Sample(line, k, r0.first, 2));
            o[oy1] = uint8_t(Sample(line, k, r1.first, 0));
        } else {
            o[oy0] = uint8_t(Output(taps(r0, 0), simd, fromLine));
            o[ou] = uint8_t(Output(taps(r0, 1), simd, fromLine));
            o[ov] = uint8_t(Output(taps(r0, 2), simd, fromLine));
            o[oy1] = uint8_t(Output(taps(r1, 0), simd, fromLine));
        }
        // Cuts the last pair at the end of the output: with count 3 there are 6 bytes, and pair 1
        // writes only its first two.
        for (int b = 0; b < 4 && 4 * p + b < 2 * count; ++b) out[4 * p + b] = o[b];
    }
    return out;
}

// ---------------- fixtures ----------------

// A tap list over exactly sized row storage, from explicit rows.
struct ListFixture {
    // list.rows points into storage, so storage must not be resized while the list is in use.
    TapList list;
    std::vector<uint8_t> storage;
    std::vector<Row> rows;

    ListFixture(const std::vector<Row>& r, int srcCount, int maxTaps) : rows(r) {
        // maxTaps and count come first because StorageBytes() and row() compute from them. Three
        // taps give a stride of 14 bytes, and four such rows take 96 bytes of storage.
        list.maxTaps = maxTaps;
        list.count = static_cast<int32_t>(r.size());
        list.srcCount = srcCount;
        storage.assign(static_cast<size_t>(list.StorageBytes()), 0xCD);
        list.rows = storage.data();
        bool single = true;
        for (size_t i = 0; i < r.size(); ++i) {
            TapRowRef row = list.row(static_cast<int32_t>(i));
            // A row may have at most maxTaps weights; more would run into the header of the next
            // row.
            row.setTapCount(static_cast<int32_t>(r[i].w.size()));
            row.setFirstIndex(r[i].first);
            for (size_t t = 0; t < r[i].w.size(); ++t) row.weights()[t] = static_cast<int16_t>(r[i].w[t]);
            for (int t = static_cast<int>(r[i].w.size()); t < maxTaps; ++t) row.weights()[t] = 0;  // as lists keep them
            single = single && r[i].w.size() == 1;
        }
        list.singleTap = single;
        // Only the counts are compared, not the first indices, so a single-tap list of equal
        // length is treated as a copy wherever its rows point.
        list.identity = single && list.count == srcCount;
    }
};

// Random rows: non-decreasing first indices, every tap inside the source. Weight styles: kernel-like
// (summing to about 16384), or extreme values that drive 16-bit sums around their range.
inline std::vector<Row> RandomRows(std::mt19937& rng, int srcCount, int count, int maxTaps, int style) {
    std::vector<Row> rows(count);
    int first = 0;
    for (int i = 0; i < count; ++i) {
        int taps = 1 + int(rng() % maxTaps);
        taps = std::min(taps, srcCount);
        // The cap keeps the last tap inside the source, so a long row after a short one may start
        // further left: with 10 source samples, first 9 followed by a 4-tap row gives 6.
        first = std::min(first + int(rng() % 3), srcCount - taps);
        if (first < 0) first = 0;
        rows[i].first = first;
        int rest = 16384;
        for (int t = 0; t < taps; ++t) {
            int w;
            // The last tap takes what is left of 16384: after a first weight of 9000, the second
            // of two is 7384. In long rows the remainder can leave the int16 range; the clamp
            // below then cuts it and the sum misses 16384.
            if (style == 0) w = t + 1 == taps ? rest : int(rng() % 12000) - 2000;
            else w = int(rng() % 2) ? 32767 - int(rng() % 50) : -32768 + int(rng() % 50);
            rest -= w;
            rows[i].w.push_back(std::clamp(w, -32768, 32767));
        }
    }
    return rows;
}

// Source lines: random, all-zero, all-255, alternating extremes.
inline void FillPattern(std::mt19937& rng, uint8_t* p, size_t n, int pattern) {
    for (size_t i = 0; i < n; ++i)
        p[i] = pattern == 0 ? uint8_t(rng()) : pattern == 1 ? 0 : pattern == 2 ? 255 : (i % 2 ? 255 : 0);
}

constexpr uint8_t kCanary = 0x5B;

// ---------------- blends ----------------

enum Cls { kStill, kModerate, kMotion };

struct BlendParams {
    int start, lower, upper;  // SIMD form
};

// Plain-form model over units; returns the output line and the updated accumulator.
struct BlendModel {
    LineSetKind k;
    bool simd;

    // A unit is the group of bytes that gets one motion decision: four planar samples, one 4:2:2
    // pair or one pixel.
    int unitBytes() const { return k == LineSetKind::Packed24 ? 3 : 4; }
    // The fourth byte of a Packed32 pixel does not count towards the difference; Run handles it as
    // an extra byte.
    int judged() const { return k == LineSetKind::Packed24 || k == LineSetKind::Packed32 ? 3 : 4; }
    bool pixelSet() const { return k == LineSetKind::Packed24 || k == LineSetKind::Packed32; }
    int samples(int w) const { return w * BytesPerPixel(k); }
    // Units judged, per form.
    int units(int w) const {
        // Up to three samples at the line end belong to no unit: width 10 gives 2 units and leaves
        // samples 8 and 9.
        if (k == LineSetKind::Planar) return w / 4;
        // For an odd width the plain form rounds up, so its last unit reaches two bytes past
        // samples(w) and the buffers must have room for them.
        if (Is422(k)) return simd ? w / 2 : (w + 1) / 2;
        if (k == LineSetKind::Packed24 && simd) return w > 0 ? w - 1 : 0;
        return w;
    }
    BlendParams simdParams(bool output) const {
        if (pixelSet()) return {25, 16, 36};
        if (k == LineSetKind::Planar) return output ? BlendParams{15, 8, 25} : BlendParams{15, 8, 23};
        if (!output) return {15, 8, 23};
        return k == LineSetKind::Yuyv ? BlendParams{15, 8, 25} : BlendParams{15, 8, 23};
    }

    void Run(std::vector<int16_t>& acc, const std::vector<uint8_t>& src, std::vector<uint8_t>& dst, int w,
             bool output) const {
        const int ub = unitBytes(), jb = judged(), n = units(w);
        int a;
        // Plain thresholds are on the accumulator's scale, 32 times that of the SIMD ones: 800
        // here corresponds to 25 there.
        int startP = pixelSet() ? 800 : 500, dMot = pixelSet() ? 25 : 30, dMod = pixelSet() ? 12 : 15;
        int floorA = pixelSet() ? 500 : 256, ceilA = pixelSet() ? 1200 : 800;
        BlendParams sp = simdParams(output);
        a = simd ? sp.start : startP;
        auto i8 = [&](int i) { return Clamp(acc[i] >> 5); };
        // Samples beyond the judged units.
        if (output)
            for (int i = n * ub; i < samples(w); ++i) dst[i] = uint8_t(i8(i));
        // The threshold a carries over from unit to unit, so units must run left to right; each
        // Run starts it afresh.
        for (int u = 0; u < n; ++u) {
            const int o = u * ub;
            int m = 0;
            // For accumulator 3300 and source 100 the SIMD form counts 103 - 100 = 3, the plain
            // form 3300 - 3200 = 100.
            for (int b = 0; b < jb; ++b) m += simd ? std::abs(i8(o + b) - src[o + b]) : std::abs(acc[o + b] - 32 * src[o + b]);
            Cls c;
            // The forms differ on ties: m equal to a is moderate in SIMD but still in plain, and m
            // equal to 2a is motion in SIMD but moderate in plain.
            if (simd) c = m < a ? kStill : m < 2 * a ? kModerate : kMotion;
            else c = m > 2 * a ? kMotion : m > a ? kModerate : kStill;
            for (int b = 0; b < ub; ++b) {
                const int i = o + b;
                const bool extra = b >= jb;
                if (output) {
                    // Still units take the source, motion units the interpolated value, moderate
                    // ones a mean. Accumulator 3300 with source 100 gives 102 in SIMD, which
                    // rounds up, and 101 in plain.
                    int v;
                    if (extra) v = i8(i);
                    else if (simd) v = c == kStill ? src[i] : c == kModerate ? (src[i] + i8(i) + 1) >> 1 : i8(i);
                    else v = c == kStill ? src[i] : c == kModerate ? Clamp((acc[i] + 32 * src[i]) >> 6) : Clamp(acc[i] >> 5);
                    dst[i] = uint8_t(v);
                } else if (!simd) {
                    if (extra) continue;
                    // Motion units leave the accumulator unchanged. The division truncates: 3
                    // averaged with source 0 gives 1 here but 2 in the SIMD form.
                    if (c == kStill) acc[i] = int16_t(32 * src[i]);
                    else if (c == kModerate) acc[i] = int16_t((acc[i] + 32 * src[i]) / 2);
                } else {
                    // An extra byte is blended with its own 8-bit value, so a still unit only
                    // drops its fraction: 3300 becomes 3296.
                    const int s = extra ? i8(i) : src[i];
                    if (c == kStill) acc[i] = int16_t(32 * s);
                    else if (c == kModerate) {
                        // The sets round at different stages, and the results must match exactly.
                        // Accumulator 3300 with source 100 gives 3264 for Packed24, 3248 for
                        // Packed32 and 3250 for the others.
                        if (k == LineSetKind::Packed24) acc[i] = int16_t(32 * ((i8(i) + s + 1) >> 1));
                        else if (k == LineSetKind::Packed32) acc[i] = int16_t((32 * i8(i) + 32 * s + 1) >> 1);
                        else acc[i] = int16_t((acc[i] + 32 * s + 1) >> 1);
                    }
                }
            }
            if (!simd) {
                // Differences above the threshold lower it and smaller ones raise it, so each
                // branch needs only one bound. From 500, a still unit with m = 80 gives 560 and a
                // motion unit with m = 1400 gives 470.
                if (c == kMotion) a = std::max(floorA, a + (a - m) / dMot);
                else if (c == kModerate) a = std::max(floorA, a + (a - m) / dMod);
                else a = std::min(ceilA, a + (a - m) / 7);
            } else {
                // The shift rounds down, so a still unit raises a by at least 1, while a moderate
                // excess below 16 changes nothing.
                const int e = m - a;
                a -= c == kStill ? e >> 3 : c == kModerate ? e >> 4 : e >> 5;
                // In the update, a motion unit may take a below the lower bound, which applies
                // there only once a is negative: a = 8 with m = 40 gives 7, while the output form
                // stays at 8.
                if (output || c != kMotion) a = std::clamp(a, sp.lower, sp.upper);
                else a = a < 0 ? sp.lower : std::min(a, sp.upper);
            }
        }
    }
};

// Lines whose interpolation drifts from the real line in stretches: still, moderate, strong motion,
// and some negative and saturated accumulator values.
inline void MakeBlendLine(std::mt19937& rng, int samples, std::vector<int16_t>& acc, std::vector<uint8_t>& src) {
    acc.resize(samples);
    src.resize(samples);
    int amp = 0;
    for (int i = 0; i < samples; ++i) {
        // Twelve is a multiple of both unit sizes, 3 and 4 bytes, so a unit never straddles two
        // amplitudes.
        if (i % 12 == 0) {
            static const int amps[] = {0, 2, 20, 100, 600, 3000};
            amp = amps[rng() % 6];
        }
        src[i] = uint8_t(rng());
        // Values reach 8160 + 3000 = 11160; those of 8192 and up exceed 255 after the shift by 5
        // and exercise the upper clamp.
        int v = 32 * src[i] + (amp ? int(rng() % (2 * amp + 1)) - amp : 0);
        if (rng() % 50 == 0) v = -int(rng() % 400);
        acc[i] = int16_t(std::clamp(v, -32768, 32767));
    }
}


}  // namespace iscl::test
