// The encoder's stages one by one: fetch, DCT mode, transforms, class, quantiser, search, codes,
// packing, and the non-video bytes of whole frames.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "codecs/dv/encoder/dvenc.h"
#include "codecs/dv/encoder/encoder.h"

namespace dvc::enc {
namespace {

class Stages : public ::testing::Test {
protected:
    static void SetUpTestSuite() { AttachEncoder(); }
};

std::string Bits(const uint8_t* d, int from, int count) {
    std::string s;
    for (int i = from; i < from + count; ++i) s += char('0' + ((d[i >> 3] >> (7 - (i & 7))) & 1));
    return s;
}

// ---- Non-video DIF bytes of whole frames.

std::vector<uint8_t> EncodeOne(uint8_t type, int32_t format, int32_t layout, uint32_t quality, int32_t* rc,
                               uint8_t fill = 0xAB) {
    DVC_Params p{};
    p.type = type;
    EXPECT_EQ(DVC_Encode(DVC_CMD_OPEN, 0, &p), 0);
    if (format) {
        p.value = uint16_t(format);
        EXPECT_EQ(DVC_Encode(DVC_CMD_SET, DVC_PROP_FORMAT, &p), 0);
    }
    if (layout) {
        p.value = uint16_t(layout);
        EXPECT_EQ(DVC_Encode(DVC_CMD_SET, DVC_PROP_LAYOUT, &p), 0);
    }
    EXPECT_EQ(DVC_Encode(DVC_CMD_GET, DVC_PROP_OUTPUT_BYTES, &p), 0);
    std::vector<uint8_t> out(p.result, fill);
    std::vector<uint8_t> pic(720 * 576 * 4, 128);
    p.quality = quality;
    p.input = pic.data();
    p.output = out.data();
    *rc = DVC_Encode(DVC_CMD_PROCESS, 0, &p);
    DVC_Encode(DVC_CMD_CLOSE, 0, &p);
    return out;
}

std::vector<uint8_t> Hex(std::initializer_list<int> v) { return std::vector<uint8_t>(v.begin(), v.end()); }
std::vector<uint8_t> At(const std::vector<uint8_t>& d, size_t off, size_t n) {
    return std::vector<uint8_t>(d.begin() + off, d.begin() + off + n);
}

TEST_F(Stages, NonVideoBytes) {
    int32_t rc;
    {
        auto f = EncodeOne(0, 6, 0, 63, &rc);
        EXPECT_EQ(rc, 1);
        ASSERT_EQ(f.size(), 120000u);
        EXPECT_EQ(At(f, 0, 8), Hex({0x1F, 0x07, 0x00, 0x3F, 0xF8, 0xF8, 0xF8, 0xF8}));
        EXPECT_EQ(At(f, 8, 72), std::vector<uint8_t>(72, 0xFF));
        EXPECT_EQ(At(f, 12000 + 240, 13), Hex({0x5F, 0x17, 0x00, 0x60, 0xFF, 0xFF, 0xC0, 0xFF, 0x61, 0x3F, 0xC8, 0xFC, 0xFF}));
        // Subcode without sync-block IDs; audio block 0 filled, audio block 1 body untouched.
        EXPECT_EQ(At(f, 80, 3), Hex({0x3F, 0x07, 0x00}));
        EXPECT_EQ(At(f, 83, 77), std::vector<uint8_t>(77, 0xFF));
        EXPECT_EQ(At(f, 480, 80), [] { auto v = std::vector<uint8_t>(80, 0xFF); v[0] = 0x7F; v[1] = 0x07; v[2] = 0; return v; }());
        const size_t audio1 = 480 + 80 + 1200;
        EXPECT_EQ(At(f, audio1, 3), Hex({0x7F, 0x07, 0x01}));
        EXPECT_EQ(At(f, audio1 + 3, 77), std::vector<uint8_t>(77, 0xAB));
        // Video block IDs of sequence 3, DIF block numbers 0..134 in recording order.
        for (int v = 0; v < 135; ++v) {
            const size_t off = 3 * 12000 + 80 * (7 + v + v / 15);
            ASSERT_EQ(At(f, off, 3), Hex({0x9F, 0x37, v})) << v;
        }
        // The unset quality encodes as 63.
        auto u = EncodeOne(0, 6, 0, DVC_QUALITY_UNSET, &rc);
        EXPECT_EQ(u, f);
    }
    {
        auto f = EncodeOne(1, 0, 0, 63, &rc);
        EXPECT_EQ(rc, 1);
        ASSERT_EQ(f.size(), 144000u);
        EXPECT_EQ(At(f, 0, 8), Hex({0x1F, 0x07, 0x00, 0xFF, 0xF8, 0xF8, 0xF8, 0xF8}));
        EXPECT_EQ(At(f, 400 + 48, 10), Hex({0x60, 0xFF, 0xFF, 0xE0, 0xFF, 0x61, 0x3F, 0xC8, 0xFC, 0xFF}));
        EXPECT_EQ(At(f, 240 + 3, 10), std::vector<uint8_t>(10, 0xFF));
    }
    {
        auto f = EncodeOne(7, 0, 0, 63, &rc);
        EXPECT_EQ(rc, 1);
        ASSERT_EQ(f.size(), 288000u);
        EXPECT_EQ(At(f, 144000, 8), Hex({0x1F, 0x0F, 0x00, 0xFF, 0xF9, 0xF9, 0xF9, 0xF9}));
        EXPECT_EQ(f[400 + 48 + 3], 0xE4);
        for (int s = 0; s < 12; ++s)
            for (int b = 1; b <= 2; ++b)
                for (int sb = 0; sb < 6; ++sb) {
                    const uint8_t want = s <= 5 ? (sb ? 0x7F : 0x1F) : (sb ? 0xFF : 0x9F);
                    ASSERT_EQ(f[12000 * s + 80 * b + 3 + 8 * sb], want) << s << " " << sb;
                }
        // DVCPRO50 filler blocks in areas 1 and 3 of a flat picture's macroblocks (no overflow).
        const size_t v0 = 80 * 7;
        EXPECT_EQ(At(f, v0 + 18, 14), Hex({0xFF, 0xF6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
        EXPECT_EQ(At(f, v0 + 46, 14), Hex({0xFF, 0xF6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    }
    {
        auto f = EncodeOne(5, 7, 3, 63, &rc);
        EXPECT_EQ(rc, DVC_E_COMMAND);
        EXPECT_EQ(f, std::vector<uint8_t>(120000, 0xAB));
    }
}

// ---- DCT mode, transforms, class.

TEST_F(Stages, FieldDifferenceChoosesTheTransform) {
    struct Case {
        int a, b;
        int32_t d, mode;
    } cases[] = {{0, 6, 192, 0}, {0, 7, 224, 1}, {0, 0, 0, 0}};
    for (const auto& c : cases) {
        int16_t blk[64];
        for (int i = 0; i < 64; ++i) blk[i] = int16_t((i / 8) % 2 ? c.b : c.a);
        EXPECT_EQ(FieldDifference(blk), c.d);
        EXPECT_EQ(ScalarKernels().fieldMotion(blk), c.mode);
    }
    int16_t blk[64] = {};
    for (int y = 0; y < 8; ++y) blk[8 + y] = 25;  // 8 x 25 = 200 exactly
    EXPECT_EQ(FieldDifference(blk), 200);
    EXPECT_EQ(ScalarKernels().fieldMotion(blk), 0);
}

TEST_F(Stages, FlatBlockGivesDc512AndClassByKind) {
    for (int mode = 0; mode < 2; ++mode) {
        for (int kind : {0, 4, 5}) {
            int16_t blk[64], scan[64];
            for (auto& v : blk) v = 128;
            if (mode) ScalarKernels().fdct248(blk);
            else ScalarKernels().fdct88(blk);
            const int32_t cls = mode ? ScalarKernels().scanAndClass248(blk, scan, kind) : ScalarKernels().scanAndClass88(blk, scan, kind);
            EXPECT_EQ(scan[0], 512);
            for (int p = 1; p < 64; ++p) EXPECT_EQ(scan[p], 0);
            EXPECT_EQ(cls, kind == 0 ? 0 : kind == 4 ? 1 : 2);
        }
    }
}

TEST_F(Stages, ClassBoundaries) {
    struct Case {
        int m, kind, cls;
    } cases[] = {{11, 0, 0}, {12, 0, 1}, {24, 0, 1}, {25, 0, 2}, {35, 0, 2}, {36, 0, 3}, {0, 4, 1},
                 {12, 4, 2}, {25, 4, 3}, {11, 5, 2}, {12, 5, 3}, {200, 3, 3}};
    for (const auto& c : cases) {
        int16_t coef[64] = {};
        coef[0] = 900;  // the DC never counts
        coef[8 * 3 + 5] = int16_t(-c.m);
        int16_t scan[64];
        EXPECT_EQ(ScalarKernels().scanAndClass88(coef, scan, c.kind), c.cls) << c.m << " " << c.kind;
    }
    int16_t coef[64] = {}, scan[64];
    coef[63] = -32768;
    EXPECT_EQ(ScalarKernels().scanAndClass248(coef, scan, 0), 3);
}

// The weighted transforms from their definitions in double precision.
double W(int k) {
    const double pi = 3.14159265358979323846;
    auto cs = [&](int m) { return std::cos(m * pi / 16); };
    const double w[8] = {1, cs(4) / (4 * cs(7) * cs(2)), cs(4) / (2 * cs(6)), 1 / (2 * cs(5)), 7.0 / 8,
                         cs(4) / cs(3), cs(4) / cs(2), cs(4) / cs(1)};
    return w[k];
}
double Cf(int k) { return k ? 1.0 : std::sqrt(0.5); }

TEST_F(Stages, TransformsMatchTheirDefinitionsWithinOne) {
    const double pi = 3.14159265358979323846;
    std::mt19937 rng(7);
    for (int trial = 0; trial < 200; ++trial) {
        int16_t x[64];
        for (auto& v : x) v = int16_t(trial < 2 ? trial * 255 : rng() % 256);
        for (int mode = 0; mode < 2; ++mode) {
            int16_t b[64];
            std::memcpy(b, x, sizeof b);
            if (mode) ScalarKernels().fdct248(b);
            else ScalarKernels().fdct88(b);
            for (int u = 0; u < 8; ++u)
                for (int v = 0; v < 8; ++v) {
                    double s = 0;
                    if (!mode) {
                        for (int z = 0; z < 8; ++z)
                            for (int y = 0; y < 8; ++y)
                                s += x[8 * z + y] * std::cos((2 * y + 1) * v * pi / 16) * std::cos((2 * z + 1) * u * pi / 16);
                        s *= W(u) * W(v) / 2 * Cf(u) * Cf(v) / 4;
                    } else {
                        const int uu = u % 4;
                        for (int k = 0; k < 4; ++k)
                            for (int y = 0; y < 8; ++y) {
                                const double t = u < 4 ? x[16 * k + y] + x[16 * k + 8 + y] : x[16 * k + y] - x[16 * k + 8 + y];
                                s += t * std::cos((2 * y + 1) * v * pi / 16) * std::cos((2 * k + 1) * uu * pi / 8);
                            }
                        s *= W(2 * uu) * W(v) / 2 * Cf(uu) * Cf(v) / 4;
                    }
                    ASSERT_LE(std::abs(b[8 * u + v] - std::lround(s)), 1) << mode << " " << u << v;
                }
        }
    }
}

// ---- Quantiser and search.

TEST_F(Stages, QuantiserSteps) {
    struct Case {
        int pos, x, cls, qno, want;
    } cases[] = {
        {1, 7, 0, 15, 7}, {1, 7, 3, 15, 3}, {1, -7, 0, 15, -7}, {0, 0, 0, 9, 0}, {0, 1, 0, 9, 1}, {0, 2, 2, 1, 1},
        {0, 1020, 3, 1, 510}, {30, 9, 2, 1, 0} /* idx 1, area 2: step 16 */, {30, 40, 2, 1, 2}, {50, 8, 2, 9, 2} /* idx 9, area 3: step 4, offset 1 */,
    };
    for (const auto& c : cases) {
        int16_t scan[64] = {}, out[64];
        scan[c.pos] = int16_t(c.x);
        QuantiseScalar(scan, out, c.cls, c.qno, 63);
        EXPECT_EQ(out[c.pos], c.want) << c.pos << " " << c.x << " " << c.cls << " " << c.qno;
    }
    // Quality limits the quantised extent.
    struct Extent {
        int quality, n;
    } ext[] = {{0, 16}, {15, 16}, {16, 20}, {19, 20}, {20, 24}, {59, 60}, {60, 64}, {63, 64}};
    for (const auto& e : ext) EXPECT_EQ(QuantisedExtent(e.quality), e.n) << e.quality;
}

SegmentWork FlatWork(int bpm) {
    SegmentWork w{};
    w.blocksPerMb = bpm;
    w.quality = 63;
    w.startQno = 9;
    w.kernels = &ScalarKernels();
    for (int b = 0; b < 30; ++b) w.scan[b][0] = 512;
    return w;
}

TEST_F(Stages, SearchTraces) {
    for (int bpm : {6, 4}) {
        SegmentWork w = FlatWork(bpm);
        int32_t trials[16], counts[16];
        const int n = SearchSegmentQuantiser(&w, trials, counts);
        ASSERT_EQ(n, 4);
        EXPECT_EQ(std::vector<int32_t>(trials, trials + 4), (std::vector<int32_t>{9, 12, 14, 15}));
        EXPECT_EQ(counts[0], bpm == 6 ? 120 : 80);
        EXPECT_EQ(w.mbQno[4], 15);
        EXPECT_EQ(w.startQno, 15);
    }
    // Far too long at its start value 2: finishes at once with QNO 1.
    {
        SegmentWork w = FlatWork(6);
        w.startQno = 2;
        std::mt19937 rng(3);
        for (int b = 0; b < 30; ++b)
            for (int p = 1; p < 64; ++p) w.scan[b][p] = int16_t(int(rng() % 200) - 100);
        for (int b = 0; b < 30; ++b) w.classNo[b] = 3;
        int32_t trials[16], counts[16];
        EXPECT_EQ(SearchSegmentQuantiser(&w, trials, counts), 1);
        EXPECT_GT(counts[0], kBudget6);
        EXPECT_EQ(w.mbQno[0], 1);
    }
    // Fits at 9 within 220 bits of the budget but short of the margin: the next trial is 10.
    {
        SegmentWork w = FlatWork(6);
        // Class 2 blocks at QNO 9 (step 2 in areas 0, 1): values of 2 quantise to 1 (3 bits each).
        // 30 blocks x (4 + 3k) bits: k = 27 gives 2550, between 2460 and 2580.
        for (int b = 0; b < 30; ++b) {
            w.classNo[b] = 2;
            for (int p = 1; p <= 27 && p <= 20; ++p) w.scan[b][p] = 2;
            for (int p = 21; p <= 27; ++p) w.scan[b][p] = 4;  // area 2 at idx 9: step 4
        }
        int32_t trials[16], counts[16];
        const int n = SearchSegmentQuantiser(&w, trials, counts);
        ASSERT_GE(n, 2);
        EXPECT_EQ(trials[0], 9);
        EXPECT_GE(counts[0], kBudget6 - 220);
        EXPECT_LT(counts[0], kBudget6 - 100);
        EXPECT_EQ(trials[1], 10);
    }
}

// The search as the rate control describes it, written here from that description: trials, the QNO
// chosen, and blocks left at that QNO with the classes of the class rule, for random segments of both
// macroblock kinds (budget 2680 bits for six blocks, 2672 for four) and many qualities.
TEST_F(Stages, SearchFollowsTheRateControl) {
    std::mt19937 rng(11);
    for (int trial = 0; trial < 300; ++trial) {
        const int bpm = trial % 2 ? 4 : 6, nb = 5 * bpm;
        SegmentWork w = FlatWork(bpm);
        w.quality = trial % 3 ? 63 : int32_t(rng() % 64);
        w.startQno = 1 + int32_t(rng() % 15);
        const int range = 8 + int(rng() % 120);
        for (int b = 0; b < nb; ++b) {
            w.classNo[b] = int32_t(rng() % 4);
            for (int p = 1; p < 64; ++p) w.scan[b][p] = int16_t(rng() % 3 ? 0 : int(rng() % (2 * range + 1)) - range);
            w.scan[b][0] = int16_t(rng() % 1021);
        }
        const SegmentWork before = w;
        // The model.
        const int32_t B = bpm == 6 ? 2680 : 2672, M = 4 * (88 - w.quality);
        auto total = [&](int q) {
            int32_t t = 0;
            int16_t out[64];
            for (int b = 0; b < nb; ++b) t += QuantiseAndCountScalar(before.scan[b], out, before.classNo[b], q, w.quality);
            return t;
        };
        std::vector<int32_t> want;
        int q = before.startQno, hi = 16, best = 1;
        for (;;) {
            const int32_t T = total(q);
            want.push_back(q);
            if (T <= B) {
                best = q;
                if (T >= B - M || hi == q + 1) break;
                q = T >= B - 220 ? q + 1 : T >= B - 350 ? (hi > q + 2 ? q + 2 : q + 1) : (q + hi) / 2;
            } else {
                if (q == 1 || q == best + 1) break;
                hi = q;
                q = T < B + 220 ? q - 1 : T < B + 350 ? (best < q - 2 ? q - 2 : q - 1) : (q + best) / 2;
            }
        }
        int32_t trials[32];
        const int n = SearchSegmentQuantiser(&w, trials);
        ASSERT_EQ(std::vector<int32_t>(trials, trials + n), want) << "segment " << trial;
        for (int i = 0; i < 5; ++i) ASSERT_EQ(w.mbQno[i], best) << "segment " << trial;
        ASSERT_EQ(w.startQno, best);
        for (int b = 0; b < nb; ++b) {
            ASSERT_EQ(w.classNo[b], before.classNo[b]) << "segment " << trial << " block " << b;
            int16_t q2[64];
            QuantiseScalar(before.scan[b], q2, before.classNo[b], best, w.quality);
            ASSERT_EQ(std::memcmp(w.blocks[b], q2, sizeof q2), 0) << "segment " << trial << " block " << b;
        }
    }
}

TEST_F(Stages, BlockBitStrings) {
    uint8_t bits[272];
    struct Case {
        const char* name;
        std::vector<std::pair<int, int>> coefs;  // position, value
        int dc, mode, cls, quality;
        std::string want;
    } cases[] = {
        {"dc only", {}, 0, 1, 2, 63, "100000000" "1" "10" "0110"},
        {"quality 0", {{1, 5}, {2, -3}}, 300, 0, 1, 0, "000101100" "0" "01" "0110"},
        {"one at 1", {{1, 1}}, 256, 0, 0, 63, "000000000" "0" "00" "000" "0110"},
        {"-30 at 20", {{20, -30}}, 256, 0, 3, 63, "000000000" "0" "11" "1111110" "010010" "1111111" "00011110" "1" "0110"},
        {"12 after 2 zeros", {{3, 12}}, 256, 0, 0, 63, "000000000" "0" "00" "11111001111" "11101010" "0" "0110"},
        {"5 after 2 zeros", {{3, -5}}, 256, 0, 0, 63, "000000000" "0" "00" "111101001" "1" "0110"},
        {"beyond quality", {{1, 1}, {10, 1}}, 256, 0, 0, 5, "000000000" "0" "00" "000" "0110"},
    };
    for (const auto& c : cases) {
        int16_t q[64] = {};
        q[0] = int16_t(c.dc);
        for (auto [p, v] : c.coefs) q[p] = int16_t(v);
        const int n = BlockBitString(q, c.mode, c.cls, c.quality, bits);
        EXPECT_EQ(Bits(bits, 0, n), c.want) << c.name;
    }
    // Every run/amplitude pair the coder can meet has a code whose length the estimate uses.
    for (int run = 0; run < 63; ++run)
        for (int a = 1; a < 256; ++a) ASSERT_GT(CodeLength(run, a), 0) << run << " " << a;
}

}  // namespace
}  // namespace dvc::enc
