// Line routines at every processor level against models of their arithmetic written here from the
// definitions: the plain form for levels 0..2, the SIMD form (16-bit products, wrapping sums) for
// levels 3..5. Lines are exactly sized heap blocks, so the sanitizer catches any read or write past
// a line; destinations carry a canary tail.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "codecs/scaler/line_routines.h"

namespace iscl {
namespace {

constexpr LineSetKind kKinds[] = {LineSetKind::Planar, LineSetKind::Yuyv, LineSetKind::Uyvy, LineSetKind::Packed24,
                                  LineSetKind::Packed32};
const char* KindName(LineSetKind k) {
    static const char* names[] = {"planar", "yuyv", "uyvy", "packed24", "packed32"};
    return names[static_cast<int>(k)];
}
int BytesPerPixel(LineSetKind k) {
    static const int bpp[] = {1, 2, 2, 3, 4};
    return bpp[static_cast<int>(k)];
}
bool Is422(LineSetKind k) { return k == LineSetKind::Yuyv || k == LineSetKind::Uyvy; }

// ---------------- models ----------------

int Clamp(int v) { return v < 0 ? 0 : v > 255 ? 255 : v; }
int16_t Wrap16(int v) { return static_cast<int16_t>(static_cast<uint16_t>(v & 0xFFFF)); }

struct Row {
    int first;
    std::vector<int> w;
};

// One output sample from a list of (weight, value) taps, in the chosen arithmetic.
// fromLine: 8-bit samples (plain >> 14; SIMD sum of (w*s)>>9 then >> 5); else accumulator samples
// (plain >> 19; SIMD sum of (w*a)>>16 then >> 3).
int Output(const std::vector<std::pair<int, int>>& taps, bool simd, bool fromLine) {
    if (!simd) {
        int64_t sum = 0;
        for (auto [w, v] : taps) sum += int64_t{w} * v;
        return Clamp(static_cast<int32_t>(sum) >> (fromLine ? 14 : 19));
    }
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
    const T* pair = line + 4 * (p / 2);
    if (c == 0) return pair[yuyv ? (p % 2 ? 2 : 0) : (p % 2 ? 3 : 1)];
    return pair[yuyv ? (c == 1 ? 1 : 3) : (c == 1 ? 0 : 2)];
}

template <typename T>
std::vector<uint8_t> ModelResample(const T* line, LineSetKind k, const std::vector<Row>& rows, int srcCount,
                                   bool identity, bool singleTap, bool simd) {
    const bool fromLine = sizeof(T) == 1;
    const int count = static_cast<int>(rows.size());
    std::vector<uint8_t> out(static_cast<size_t>(count) * BytesPerPixel(k));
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
        for (int i = 0; i < count; ++i)
            for (int c = 0; c < C; ++c)
                out[i * C + c] = (singleTap && fromLine) ? uint8_t(line[rows[i].first * C + c])
                                                         : uint8_t(Output(taps(rows[i], c), simd, fromLine));
        return out;
    }
    const bool yuyv = k == LineSetKind::Yuyv;
    const int oy0 = yuyv ? 0 : 1, ou = yuyv ? 1 : 0, oy1 = yuyv ? 2 : 3, ov = yuyv ? 3 : 2;
    for (int p = 0; 2 * p < count; ++p) {
        const Row& r0 = rows[2 * p];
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
        for (int b = 0; b < 4 && 4 * p + b < 2 * count; ++b) out[4 * p + b] = o[b];
    }
    return out;
}

// ---------------- fixtures ----------------

// A tap list over exactly sized row storage, from explicit rows.
struct ListFixture {
    TapList list;
    std::vector<uint8_t> storage;
    std::vector<Row> rows;

    ListFixture(const std::vector<Row>& r, int srcCount, int maxTaps) : rows(r) {
        list.maxTaps = maxTaps;
        list.count = static_cast<int32_t>(r.size());
        list.srcCount = srcCount;
        storage.assign(static_cast<size_t>(list.StorageBytes()), 0xCD);
        list.rows = storage.data();
        bool single = true;
        for (size_t i = 0; i < r.size(); ++i) {
            TapRowRef row = list.row(static_cast<int32_t>(i));
            row.setTapCount(static_cast<int32_t>(r[i].w.size()));
            row.setFirstIndex(r[i].first);
            for (size_t t = 0; t < r[i].w.size(); ++t) row.weights()[t] = static_cast<int16_t>(r[i].w[t]);
            for (int t = static_cast<int>(r[i].w.size()); t < maxTaps; ++t) row.weights()[t] = 0;  // as lists keep them
            single = single && r[i].w.size() == 1;
        }
        list.singleTap = single;
        list.identity = single && list.count == srcCount;
    }
};

// Random rows: non-decreasing first indices, every tap inside the source. Weight styles: kernel-like
// (summing to about 16384), or extreme values that drive 16-bit sums around their range.
std::vector<Row> RandomRows(std::mt19937& rng, int srcCount, int count, int maxTaps, int style) {
    std::vector<Row> rows(count);
    int first = 0;
    for (int i = 0; i < count; ++i) {
        int taps = 1 + int(rng() % maxTaps);
        taps = std::min(taps, srcCount);
        first = std::min(first + int(rng() % 3), srcCount - taps);
        if (first < 0) first = 0;
        rows[i].first = first;
        int rest = 16384;
        for (int t = 0; t < taps; ++t) {
            int w;
            if (style == 0) w = t + 1 == taps ? rest : int(rng() % 12000) - 2000;
            else w = int(rng() % 2) ? 32767 - int(rng() % 50) : -32768 + int(rng() % 50);
            rest -= w;
            rows[i].w.push_back(std::clamp(w, -32768, 32767));
        }
    }
    return rows;
}

// Source lines: random, all-zero, all-255, alternating extremes.
void FillPattern(std::mt19937& rng, uint8_t* p, size_t n, int pattern) {
    for (size_t i = 0; i < n; ++i)
        p[i] = pattern == 0 ? uint8_t(rng()) : pattern == 1 ? 0 : pattern == 2 ? 255 : (i % 2 ? 255 : 0);
}

constexpr uint8_t kCanary = 0x5B;

// ---------------- tests ----------------

TEST(LineRoutines, LevelsOutsideTheRangeHaveNoSet) {
    for (LineSetKind k : kKinds) {
        EXPECT_EQ(SelectLineRoutineSet(k, -1), nullptr);
        EXPECT_EQ(SelectLineRoutineSet(k, 6), nullptr);
        for (int level = 0; level <= 5; ++level) ASSERT_NE(SelectLineRoutineSet(k, level), nullptr);
    }
}

TEST(LineRoutines, AccumulatorLineBytes) {
    const struct {
        LineSetKind k;
        int32_t bytes720;
    } cases[] = {{LineSetKind::Planar, 1440},
                 {LineSetKind::Packed24, 4336},
                 {LineSetKind::Packed32, 5760},
                 {LineSetKind::Yuyv, 2880},
                 {LineSetKind::Uyvy, 2880}};
    for (const auto& c : cases)
        for (int level = 0; level <= 5; ++level)
            EXPECT_EQ(SelectLineRoutineSet(c.k, level)->LineBytes(720), c.bytes720) << KindName(c.k);
}

TEST(LineRoutines, PrimitivesAreExactAtEveryLevel) {
    std::mt19937 rng(17);
    for (LineSetKind k : kKinds) {
        const int per = Is422(k) ? 2 : 1;  // samples per primitive count
        for (int level = 0; level <= 5; ++level) {
            const LineRoutineSet* set = SelectLineRoutineSet(k, level);
            for (int n = 0; n <= 64; ++n) {
                const int samples = n * per;
                std::vector<uint8_t> src(samples);
                FillPattern(rng, src.data(), src.size(), n % 4);
                std::vector<int16_t> acc(samples), want(samples);
                for (int i = 0; i < samples; ++i) acc[i] = want[i] = int16_t(int(rng() % 65536) - 32768);
                const int32_t weight = int32_t(rng() % 65536) - 32768;
                set->primitives->AccumulateSamples(src.data(), acc.data(), weight, n);
                for (int i = 0; i < samples; ++i)
                    want[i] = int16_t(std::clamp(want[i] + ((weight * src[i]) >> 9), -32768, 32767));
                ASSERT_EQ(acc, want) << set->name << " n " << n;

                std::vector<int16_t> other(samples);
                for (auto& v : other) v = int16_t(int(rng() % 65536) - 32768);
                set->primitives->AccumulateWords(other.data(), acc.data(), weight, n);
                for (int i = 0; i < samples; ++i)
                    want[i] = int16_t(std::clamp(want[i] + ((weight * other[i]) >> 14), -32768, 32767));
                ASSERT_EQ(acc, want) << set->name << " n " << n;

                std::vector<uint8_t> out(samples + 4, kCanary);
                set->primitives->StoreWords(acc.data(), out.data(), n);
                for (int i = 0; i < samples; ++i) ASSERT_EQ(out[i], Clamp(acc[i] >> 5)) << set->name << " n " << n;
                for (int i = samples; i < samples + 4; ++i) ASSERT_EQ(out[i], kCanary) << set->name;

                // Several lines at once, exactly sized (the sanitizer sees any overrun), fresh or
                // continuing, equal to clearing and accumulating line by line; saturating weights too.
                for (int taps = 1; taps <= kRowsPerPass; ++taps) {
                    const bool fresh = (n + taps) % 2;
                    std::vector<std::vector<uint8_t>> lines(taps, std::vector<uint8_t>(samples));
                    std::vector<const uint8_t*> ptrs;
                    std::vector<int16_t> ws;
                    for (auto& l : lines) {
                        FillPattern(rng, l.data(), l.size(), int(rng() % 4));
                        ptrs.push_back(l.data());
                        ws.push_back(int16_t(rng() % 3 ? int(rng() % 24000) - 4000 : int(rng() % 65536) - 32768));
                    }
                    std::vector<int16_t> rows(samples), model(samples);
                    for (int i = 0; i < samples; ++i) rows[i] = model[i] = int16_t(int(rng() % 65536) - 32768);
                    if (fresh) std::fill(model.begin(), model.end(), int16_t(0));
                    for (int t = 0; t < taps; ++t) AccumulateSamplesPlain(ptrs[t], model.data(), ws[t], samples);
                    set->primitives->AccumulateRows(ptrs.data(), ws.data(), taps, rows.data(), samples, fresh);
                    ASSERT_EQ(rows, model) << set->name << " n " << n << " taps " << taps;
                }
            }
        }
    }
}

TEST(LineRoutines, StoreWordsClampsAndTruncates) {
    const int16_t acc[] = {8160, 8191, 32767, -1, -32768, 31, 32, 4000};
    const uint8_t want[] = {255, 255, 255, 0, 0, 0, 1, 125};
    for (int level = 0; level <= 5; ++level) {
        uint8_t out[8];
        SelectLineRoutineSet(LineSetKind::Planar, level)->StoreAccumulator(acc, out, 8);
        EXPECT_EQ(0, std::memcmp(out, want, 8)) << level;
    }
}

TEST(LineRoutines, TwoEqualTapsAverageWithTruncation) {
    ListFixture l({{10, {8192, 8192}}}, 12, 2);
    std::vector<uint8_t> src(12);
    for (int i = 0; i < 12; ++i) src[i] = uint8_t(i);
    for (int level = 0; level <= 5; ++level) {
        uint8_t out = 0;
        SelectLineRoutineSet(LineSetKind::Planar, level)->ResampleLine(src.data(), &out, l.list);
        EXPECT_EQ(out, 10) << level;  // (8192 * 21) >> 14
    }
}

TEST(LineRoutines, Packed422IdentityCopiesChromaToo) {
    std::mt19937 rng(3);
    std::vector<Row> rows;
    for (int i = 0; i < 10; ++i) rows.push_back({i, {16384}});
    ListFixture l(rows, 10, 1);
    ASSERT_TRUE(l.list.identity);
    std::vector<uint8_t> src(20), dst(20);
    FillPattern(rng, src.data(), src.size(), 0);
    for (LineSetKind k : {LineSetKind::Yuyv, LineSetKind::Uyvy})
        for (int level = 0; level <= 5; ++level) {
            SelectLineRoutineSet(k, level)->ResampleLine(src.data(), dst.data(), l.list);
            EXPECT_EQ(dst, src) << KindName(k) << " " << level;
        }
}

// Horizontal passes: every set, every level, source and output widths 1..64 (even for 4:2:2, whose
// lines are whole pairs), random and extreme weights and samples, against the model of the level.
TEST(LineRoutines, HorizontalPassesMatchTheirArithmetic) {
    std::mt19937 rng(20261214);
    // Both lane-group forms, the line-end fallback and padded (fixed-count) tables ran.
    int pairedGroups = 0, outsideGroups = 0, uniformLists = 0, longUniformLists = 0;
    int pairing[3] = {};  // lists with mixed, no and only paired groups
    for (LineSetKind k : kKinds) {
        const int bpp = BytesPerPixel(k);
        const int step = Is422(k) ? 2 : 1;
        for (int srcCount = step; srcCount <= 64; srcCount += step) {
            for (int trial = 0; trial < 6; ++trial) {
                const int count = step * (1 + int(rng() % (64 / step)));
                const int maxTaps = 1 + int(rng() % 17);
                const int style = trial % 3 == 2 ? 1 : 0;
                std::vector<Row> rows = trial == 0 ? std::vector<Row>() : RandomRows(rng, srcCount, count, maxTaps, style);
                if (trial == 0)  // a sample-picking list
                    for (int i = 0; i < count; ++i) rows.push_back({int(int64_t{i} * srcCount / count), {16384}});
                ListFixture l(rows, srcCount, std::max(maxTaps, 1));
                std::vector<uint8_t> src(static_cast<size_t>(srcCount) * bpp);
                FillPattern(rng, src.data(), src.size(), trial % 4);
                // The accumulator line with the scaler's slack of 16 samples on both sides (lane
                // tables read there with zero weights), filled with values that must not matter.
                std::vector<int16_t> accBuf(static_cast<size_t>(SelectLineRoutineSet(k, 0)->LineBytes(srcCount)) / 2 + 32);
                for (int16_t& a : accBuf) a = int16_t(rng());
                int16_t* acc = accBuf.data() + 16;
                for (size_t i = 0; i + 32 < accBuf.size(); ++i)
                    acc[i] = style ? int16_t(rng() % 2 ? 8160 : -300) : int16_t(int(rng() % 9000) - 400);
                // Row by row at every level, then the SIMD levels again through the lane table.
                for (int pass = 0; pass < 2; ++pass) {
                    if (pass == 1) {
                        BuildLaneTable(l.list, k);
                        ASSERT_EQ(l.list.lanes.empty(), l.list.singleTap) << KindName(k);
                        uniformLists += l.list.lanes.uniform != 0;
                        longUniformLists += l.list.lanes.uniform > 8;
                        if (!l.list.lanes.empty()) ++pairing[l.list.lanes.pairing];
                        for (uint8_t f : l.list.lanes.flags) {
                            pairedGroups += (f & LaneTable::kPaired) != 0;
                            outsideGroups += (f & LaneTable::kInside) == 0;
                        }
                    }
                    for (int level = pass ? 3 : 0; level <= 5; ++level) {
                        const LineRoutineSet* set = SelectLineRoutineSet(k, level);
                        const bool simd = level >= 3;
                        const char* how = pass ? " (lanes)" : "";
                        std::vector<uint8_t> dst(static_cast<size_t>(count) * bpp + 8, kCanary);
                        set->ResampleLine(src.data(), dst.data(), l.list);
                        auto want = ModelResample(src.data(), k, rows, srcCount, l.list.identity, l.list.singleTap, simd);
                        ASSERT_EQ(std::vector<uint8_t>(dst.begin(), dst.begin() + want.size()), want)
                            << set->name << how << " ResampleLine src " << srcCount << " count " << count << " trial "
                            << trial;
                        for (size_t i = want.size(); i < dst.size(); ++i) ASSERT_EQ(dst[i], kCanary) << set->name;

                        std::fill(dst.begin(), dst.end(), kCanary);
                        set->ResampleAccumulator(acc, dst.data(), l.list);
                        want = ModelResample(static_cast<const int16_t*>(acc), k, rows, srcCount, l.list.identity, false, simd);
                        ASSERT_EQ(std::vector<uint8_t>(dst.begin(), dst.begin() + want.size()), want)
                            << set->name << how << " ResampleAccumulator src " << srcCount << " count " << count
                            << " trial " << trial;
                        for (size_t i = want.size(); i < dst.size(); ++i) ASSERT_EQ(dst[i], kCanary) << set->name;
                    }
                }
            }
        }
    }
    EXPECT_GT(pairedGroups, 100);
    EXPECT_GT(outsideGroups, 100);
    EXPECT_GT(uniformLists, 100);
    EXPECT_GT(longUniformLists, 20);
    for (int p : pairing) EXPECT_GT(p, 5);
}

// ---------------- blends ----------------

enum Cls { kStill, kModerate, kMotion };

struct BlendParams {
    int start, lower, upper;  // SIMD form
};

// Plain-form model over units; returns the output line and the updated accumulator.
struct BlendModel {
    LineSetKind k;
    bool simd;

    int unitBytes() const { return k == LineSetKind::Packed24 ? 3 : 4; }
    int judged() const { return k == LineSetKind::Packed24 || k == LineSetKind::Packed32 ? 3 : 4; }
    bool pixelSet() const { return k == LineSetKind::Packed24 || k == LineSetKind::Packed32; }
    int samples(int w) const { return w * BytesPerPixel(k); }
    // Units judged, per form.
    int units(int w) const {
        if (k == LineSetKind::Planar) return w / 4;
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
        int startP = pixelSet() ? 800 : 500, dMot = pixelSet() ? 25 : 30, dMod = pixelSet() ? 12 : 15;
        int floorA = pixelSet() ? 500 : 256, ceilA = pixelSet() ? 1200 : 800;
        BlendParams sp = simdParams(output);
        a = simd ? sp.start : startP;
        auto i8 = [&](int i) { return Clamp(acc[i] >> 5); };
        // Samples beyond the judged units.
        if (output)
            for (int i = n * ub; i < samples(w); ++i) dst[i] = uint8_t(i8(i));
        for (int u = 0; u < n; ++u) {
            const int o = u * ub;
            int m = 0;
            for (int b = 0; b < jb; ++b) m += simd ? std::abs(i8(o + b) - src[o + b]) : std::abs(acc[o + b] - 32 * src[o + b]);
            Cls c;
            if (simd) c = m < a ? kStill : m < 2 * a ? kModerate : kMotion;
            else c = m > 2 * a ? kMotion : m > a ? kModerate : kStill;
            for (int b = 0; b < ub; ++b) {
                const int i = o + b;
                const bool extra = b >= jb;
                if (output) {
                    int v;
                    if (extra) v = i8(i);
                    else if (simd) v = c == kStill ? src[i] : c == kModerate ? (src[i] + i8(i) + 1) >> 1 : i8(i);
                    else v = c == kStill ? src[i] : c == kModerate ? Clamp((acc[i] + 32 * src[i]) >> 6) : Clamp(acc[i] >> 5);
                    dst[i] = uint8_t(v);
                } else if (!simd) {
                    if (extra) continue;
                    if (c == kStill) acc[i] = int16_t(32 * src[i]);
                    else if (c == kModerate) acc[i] = int16_t((acc[i] + 32 * src[i]) / 2);
                } else {
                    const int s = extra ? i8(i) : src[i];
                    if (c == kStill) acc[i] = int16_t(32 * s);
                    else if (c == kModerate) {
                        if (k == LineSetKind::Packed24) acc[i] = int16_t(32 * ((i8(i) + s + 1) >> 1));
                        else if (k == LineSetKind::Packed32) acc[i] = int16_t((32 * i8(i) + 32 * s + 1) >> 1);
                        else acc[i] = int16_t((acc[i] + 32 * s + 1) >> 1);
                    }
                }
            }
            if (!simd) {
                if (c == kMotion) a = std::max(floorA, a + (a - m) / dMot);
                else if (c == kModerate) a = std::max(floorA, a + (a - m) / dMod);
                else a = std::min(ceilA, a + (a - m) / 7);
            } else {
                const int e = m - a;
                a -= c == kStill ? e >> 3 : c == kModerate ? e >> 4 : e >> 5;
                if (output || c != kMotion) a = std::clamp(a, sp.lower, sp.upper);
                else a = a < 0 ? sp.lower : std::min(a, sp.upper);
            }
        }
    }
};

// Lines whose interpolation drifts from the real line in stretches: still, moderate, strong motion,
// and some negative and saturated accumulator values.
void MakeBlendLine(std::mt19937& rng, int samples, std::vector<int16_t>& acc, std::vector<uint8_t>& src) {
    acc.resize(samples);
    src.resize(samples);
    int amp = 0;
    for (int i = 0; i < samples; ++i) {
        if (i % 12 == 0) {
            static const int amps[] = {0, 2, 20, 100, 600, 3000};
            amp = amps[rng() % 6];
        }
        src[i] = uint8_t(rng());
        int v = 32 * src[i] + (amp ? int(rng() % (2 * amp + 1)) - amp : 0);
        if (rng() % 50 == 0) v = -int(rng() % 400);
        acc[i] = int16_t(std::clamp(v, -32768, 32767));
    }
}

TEST(Blend, BothFormsMatchTheirModelsAtEveryLevel) {
    std::mt19937 rng(99);
    for (LineSetKind k : kKinds) {
        const int step = Is422(k) ? 2 : 1;
        for (int w = step; w <= 64; w += step) {
            for (int trial = 0; trial < 4; ++trial) {
                std::vector<int16_t> acc0;
                std::vector<uint8_t> src;
                MakeBlendLine(rng, w * BytesPerPixel(k), acc0, src);
                for (int level = 0; level <= 5; ++level) {
                    const LineRoutineSet* set = SelectLineRoutineSet(k, level);
                    BlendModel model{k, level >= 3};
                    // Output into a separate line, then in place.
                    std::vector<int16_t> accCopy = acc0;
                    std::vector<uint8_t> want(src.size()), got(src.size() + 4, kCanary);
                    model.Run(accCopy, src, want, w, true);
                    set->BlendOutput(acc0.data(), src.data(), got.data(), w);
                    ASSERT_EQ(std::vector<uint8_t>(got.begin(), got.begin() + src.size()), want)
                        << set->name << " BlendOutput w " << w << " trial " << trial;
                    for (size_t i = src.size(); i < got.size(); ++i) ASSERT_EQ(got[i], kCanary);
                    std::vector<uint8_t> inPlace = src;
                    set->BlendOutput(acc0.data(), inPlace.data(), inPlace.data(), w);
                    ASSERT_EQ(inPlace, want) << set->name << " in place, w " << w;

                    std::vector<int16_t> accWant = acc0, accGot = acc0;
                    std::vector<uint8_t> unused(src.size());
                    model.Run(accWant, src, unused, w, false);
                    set->BlendUpdate(accGot.data(), src.data(), w);
                    ASSERT_EQ(accGot, accWant) << set->name << " BlendUpdate w " << w << " trial " << trial;
                }
            }
        }
    }
}

// The worked cases: a unit's class shows in its first output sample (src 100, interpolation above).
struct UnitCase {
    const char* what;
    LineSetKind k;
    bool simd;
    std::vector<int> diffs;        // per unit: m (plain) or d (SIMD), put on the unit's first sample
    std::vector<Cls> expected;     // per unit
};

TEST(Blend, ThresholdFollowsTheWorkedCases) {
    const UnitCase cases[] = {
        // a climbs from 500 by a/7 per still unit to 800: then 1500 <= 2a is only moderate.
        {"plain planar, still then 1500", LineSetKind::Planar, false, {0, 0, 0, 0, 0, 0, 0, 0, 1500}, {kStill, kStill, kStill, kStill, kStill, kStill, kStill, kStill, kModerate}},
        // 1500 at a = 500 is motion and a becomes 467: 934 is then moderate, 935 motion.
        {"plain planar, motion to 467 (934)", LineSetKind::Planar, false, {1500, 934}, {kMotion, kModerate}},
        {"plain planar, motion to 467 (935)", LineSetKind::Planar, false, {1500, 935}, {kMotion, kMotion}},
        // 1000 at a = 800 is moderate for 3-byte pixels and a becomes 784.
        {"plain 24, moderate to 784 (1568)", LineSetKind::Packed24, false, {1000, 1568, 0}, {kModerate, kModerate, kStill}},
        {"plain 24, moderate to 784 (1569)", LineSetKind::Packed24, false, {1000, 1569, 0}, {kModerate, kMotion, kStill}},
        // SIMD planar: d = 20 at a = 15 is moderate and a stays 15, so 30 is then motion, 29 moderate.
        {"simd planar, 20 then 30", LineSetKind::Planar, true, {20, 30}, {kModerate, kMotion}},
        {"simd planar, 20 then 29", LineSetKind::Planar, true, {20, 29}, {kModerate, kModerate}},
        // SIMD: still units raise a by -e >> 3 up to the bound (25 for planar output).
        {"simd planar, still then 49", LineSetKind::Planar, true, {0, 0, 0, 0, 0, 0, 0, 0, 49}, {kStill, kStill, kStill, kStill, kStill, kStill, kStill, kStill, kModerate}},
        {"simd planar, still then 50", LineSetKind::Planar, true, {0, 0, 0, 0, 0, 0, 0, 0, 50}, {kStill, kStill, kStill, kStill, kStill, kStill, kStill, kStill, kMotion}},
    };
    for (const auto& c : cases) {
        const int ub = c.k == LineSetKind::Packed24 ? 3 : 4;
        const int units = static_cast<int>(c.diffs.size());
        const int w = c.k == LineSetKind::Planar ? 4 * units : units;
        std::vector<uint8_t> src(units * ub, 100);
        std::vector<int16_t> acc(units * ub, 3200);
        for (int u = 0; u < units; ++u) acc[u * ub] = int16_t(c.simd ? 32 * (100 + c.diffs[u]) : 3200 + c.diffs[u]);
        for (int level : c.simd ? std::vector<int>{3, 4, 5} : std::vector<int>{0, 1, 2}) {
            std::vector<uint8_t> dst(src.size());
            SelectLineRoutineSet(c.k, level)->BlendOutput(acc.data(), src.data(), dst.data(), w);
            for (int u = 0; u < units; ++u) {
                const int a0 = acc[u * ub], i8 = Clamp(a0 >> 5);
                const int moderate = c.simd ? (100 + i8 + 1) >> 1 : Clamp((a0 + 3200) >> 6);
                const int want = c.expected[u] == kStill ? 100 : c.expected[u] == kModerate ? moderate : i8;
                EXPECT_EQ(dst[u * ub], want) << c.what << " unit " << u << " level " << level;
            }
        }
    }
}

TEST(Blend, PlanarTailTakesTheInterpolation) {
    // Six samples: one judged group, samples 4 and 5 take the interpolated value at every level.
    std::vector<uint8_t> src = {10, 10, 10, 10, 10, 10};
    std::vector<int16_t> acc = {320, 320, 320, 320, 32 * 77, 32 * 78};
    for (int level = 0; level <= 5; ++level) {
        std::vector<uint8_t> dst(6, 0);
        SelectLineRoutineSet(LineSetKind::Planar, level)->BlendOutput(acc.data(), src.data(), dst.data(), 6);
        EXPECT_EQ(dst, (std::vector<uint8_t>{10, 10, 10, 10, 77, 78})) << level;
    }
}

}  // namespace
}  // namespace iscl
