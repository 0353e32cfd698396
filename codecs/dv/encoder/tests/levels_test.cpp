// Every kernel level against the scalar path: the transforms on random and extreme blocks, and
// whole frames byte for byte with the processor capped by MIVO_CPU.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "codecs/dv/encoder/encoder.h"
#include "codecs/dv/encoder/tests/enc_test_util.h"
#include "platform/win32/cpu.h"

namespace dvc::enc {
namespace {

struct Level {
    const char* name;
    const Kernels& (*kernels)();
};
const Level kLevels[] = {{"sse2", Sse2Kernels}};

TEST(DvEncodeLevels, TransformsMatchScalar) {
    std::mt19937 rng(11);
    for (const auto& level : kLevels) {
        SCOPED_TRACE(level.name);
        const Kernels& k = level.kernels();
        const Kernels& s = ScalarKernels();
        for (int trial = 0; trial < 3000; ++trial) {
            int16_t x[64];
            for (int i = 0; i < 64; ++i) {
                switch (trial % 5) {
                case 0: x[i] = int16_t(rng() % 256); break;
                case 1: x[i] = int16_t(((i / 8) % 2) ? 255 : 0); break;  // field motion, largest differences
                case 2: x[i] = int16_t(((i + i / 8) % 2) ? 255 : 0); break;  // checkerboard
                case 3: x[i] = int16_t(trial % 256); break;
                default: x[i] = int16_t(rng() % 2 ? 255 : 0); break;
                }
            }
            int16_t a[64], b[64];
            std::memcpy(a, x, sizeof a);
            std::memcpy(b, x, sizeof b);
            s.fdct88(a);
            k.fdct88(b);
            ASSERT_EQ(0, std::memcmp(a, b, sizeof a)) << "8-8, trial " << trial;
            std::memcpy(a, x, sizeof a);
            std::memcpy(b, x, sizeof b);
            s.fdct248(a);
            k.fdct248(b);
            ASSERT_EQ(0, std::memcmp(a, b, sizeof a)) << "2-4-8, trial " << trial;
        }
    }
}

// Scan order and class: coefficients of every magnitude, -32768 included, and each block kind.
TEST(DvEncodeLevels, ScanAndClassMatchScalar) {
    std::mt19937 rng(12);
    const Kernels& s = ScalarKernels();
    for (const auto& level : kLevels) {
        SCOPED_TRACE(level.name);
        const Kernels& k = level.kernels();
        int classes[4] = {};
        for (int trial = 0; trial < 2000; ++trial) {
            int16_t c[64];
            const int range = trial % 4 == 0 ? 20 : trial % 4 == 1 ? 60 : trial % 4 == 2 ? 1000 : 65536;
            for (auto& v : c) v = int16_t(int(rng() % range) - (range == 65536 ? 32768 : range / 2));
            if (trial % 7 == 0) c[rng() % 64] = -32768;
            const int kind = trial % 6;
            for (int mode = 0; mode < 2; ++mode) {
                int16_t a[64], b[64];
                std::memset(b, 0x55, sizeof b);
                const int32_t ca = mode ? s.scanAndClass248(c, a, kind) : s.scanAndClass88(c, a, kind);
                const int32_t cb = mode ? k.scanAndClass248(c, b, kind) : k.scanAndClass88(c, b, kind);
                ASSERT_EQ(ca, cb) << trial << " mode " << mode;
                ASSERT_EQ(0, std::memcmp(a, b, sizeof a)) << trial << " mode " << mode;
                ++classes[ca];
            }
        }
        for (int n : classes) EXPECT_GT(n, 0);
    }
}

TEST(DvEncodeLevels, QuantiserMatchesScalar) {
    std::mt19937 rng(5);
    for (const auto& level : kLevels) {
        SCOPED_TRACE(level.name);
        const Kernels& k = level.kernels();
        const Kernels& s = ScalarKernels();
        int clamped = 0, sameTable = 0;
        for (int trial = 0; trial < 2000; ++trial) {
            int16_t scan[64];
            const int range = trial % 4 == 0 ? 1021 : trial % 4 == 1 ? 60 : trial % 4 == 2 ? 8 : 65536;
            for (auto& v : scan) v = int16_t(int(rng() % range) - (range == 65536 ? 32768 : range / 2));
            scan[0] = int16_t(rng() % 1021);
            const int32_t cls = int32_t(rng() % 4), qno = 1 + int32_t(rng() % 15), quality = int32_t(rng() % 64);
            int16_t a[64], b[64];
            std::memset(a, 0x55, sizeof a);
            std::memset(b, 0x55, sizeof b);
            const int32_t bits = s.quantiseAndCount(scan, a, cls, qno, quality);
            ASSERT_EQ(bits, k.quantiseAndCount(scan, b, cls, qno, quality)) << "trial " << trial;
            ASSERT_EQ(0, std::memcmp(a, b, sizeof a)) << "trial " << trial;
            // The mask names exactly the nonzero positions after the DC.
            uint64_t want = 0;
            for (int p = 1; p < 64; ++p) want |= uint64_t(a[p] != 0) << p;
            std::memset(b, 0x55, sizeof b);
            ASSERT_EQ(k.quantise(scan, b, cls, qno, quality), want) << "trial " << trial;
            ASSERT_EQ(0, std::memcmp(a, b, sizeof a)) << "trial " << trial;
            ASSERT_EQ(s.quantise(scan, b, cls, qno, quality), want) << "trial " << trial;
            // The count alone, and whether an amplitude reached the clamp.
            bool top = false;
            for (int p = 1; p < 64; ++p) top |= a[p] == 255 || a[p] == -255;
            bool cs = !top, ck = !top;
            ASSERT_EQ(s.countBits(scan, cls, qno, quality, &cs), bits) << "trial " << trial;
            ASSERT_EQ(k.countBits(scan, cls, qno, quality, &ck), bits) << "trial " << trial;
            ASSERT_EQ(cs, top) << "trial " << trial;
            ASSERT_EQ(ck, top) << "trial " << trial;
            clamped += top;
            // The quantisation error, and the same clamp.
            const int32_t mode = trial & 1;
            ASSERT_EQ(s.quantError(scan, cls, qno, quality, mode, &cs), k.quantError(scan, cls, qno, quality, mode, &ck))
                << "trial " << trial;
            ASSERT_EQ(cs, top) << "trial " << trial;
            ASSERT_EQ(ck, top) << "trial " << trial;
            // Pairs sharing a table key quantise alike (the search caches counts by key).
            const int32_t cls2 = int32_t(rng() % 4), qno2 = 1 + int32_t(rng() % 15);
            if (QuantTableKey(cls, qno) == QuantTableKey(cls2, qno2)) {
                ++sameTable;
                s.quantise(scan, b, cls2, qno2, quality);
                ASSERT_EQ(0, std::memcmp(a, b, sizeof a)) << "trial " << trial;
            }
        }
        EXPECT_GT(clamped, 0);
        EXPECT_GT(sameTable, 0);
    }
    // Keys are small and equal only for equal tables.
    for (int32_t c1 = 0; c1 < 4; ++c1)
        for (int32_t q1 = 0; q1 < 16; ++q1) {
            ASSERT_LT(QuantTableKey(c1, q1), 32);
            for (int32_t c2 = 0; c2 < 4; ++c2)
                for (int32_t q2 = 0; q2 < 16; ++q2) {
                    const QuantVectors &t1 = QuantTables(c1, q1), &t2 = QuantTables(c2, q2);
                    const bool same = !std::memcmp(t1.off, t2.off, sizeof t1.off) && !std::memcmp(t1.mulhi, t2.mulhi, sizeof t1.mulhi);
                    ASSERT_EQ(QuantTableKey(c1, q1) == QuantTableKey(c2, q2), same) << c1 << q1 << " " << c2 << q2;
                }
        }
}

// Planar fetches and the DCT mode test: random pictures, line pairs near the mode threshold
// (D = 192..232), top-down and bottom-up, read from exactly sized buffers.
TEST(DvEncodeLevels, FetchesMatchScalar) {
    std::mt19937 rng(9);
    const Kernels& s = ScalarKernels();
    for (const auto& level : kLevels) {
        SCOPED_TRACE(level.name);
        const Kernels& k = level.kernels();
        int modes1 = 0;
        for (int trial = 0; trial < 400; ++trial) {
            const int width = 16 + int(rng() % 8);
            std::vector<uint8_t> pic(size_t(width) * 8);
            const int kind = trial % 4;
            for (int z = 0; z < 8; ++z)
                for (int x = 0; x < width; ++x) {
                    uint8_t v;
                    if (kind == 0) v = uint8_t(rng());
                    else if (kind == 1) v = uint8_t(z % 2 ? 6 + trial % 2 : 0);  // D = 192 or 224
                    else if (kind == 2) v = uint8_t(z % 2 ? (x < 2 + trial % 3 ? 7 + trial % 2 : 6) : 0);  // D near 200
                    else v = uint8_t(rng() % 2 ? 255 : 0);
                    pic[size_t(z) * width + x] = v;
                }
            for (bool bottomUp : {false, true}) {
                const ptrdiff_t stride = bottomUp ? -width : width;
                const uint8_t* top = bottomUp ? pic.data() + size_t(7) * width : pic.data();
                const int off = int(rng() % (width - 15));
                int16_t l1[64], r1[64], l2[64], r2[64];
                int32_t m1[2], m2[2];
                s.fetchLuma(top + off, stride, l1, r1, m1);
                k.fetchLuma(top + off, stride, l2, r2, m2);
                ASSERT_EQ(0, std::memcmp(l1, l2, sizeof l1)) << trial;
                ASSERT_EQ(0, std::memcmp(r1, r2, sizeof r1)) << trial;
                ASSERT_EQ(m1[0], m2[0]) << trial;
                ASSERT_EQ(m1[1], m2[1]) << trial;
                modes1 += m1[0];
                const int coff = int(rng() % (width - 7));
                int16_t c1[64], c2[64];
                ASSERT_EQ(s.fetchChroma(top + coff, stride, c1), k.fetchChroma(top + coff, stride, c2)) << trial;
                ASSERT_EQ(0, std::memcmp(c1, c2, sizeof c1)) << trial;
                ASSERT_EQ(s.fieldMotion(c1), k.fieldMotion(c1)) << trial;
                ASSERT_EQ(FieldDifference(c1) > 200, k.fieldMotion(c1) == 1) << trial;
            }
        }
        EXPECT_GT(modes1, 0);
        EXPECT_LT(modes1, 800);
    }
}

// Packed 4:2:0 and 4:2:2 fetches of both byte orders (and the 32-bit form) on random and
// field-alternating pictures, top-down and bottom-up, from exactly sized buffers.
TEST(DvEncodeLevels, PackedFetchesMatchScalar) {
    std::mt19937 rng(13);
    const Kernels& s = ScalarKernels();
    for (const auto& level : kLevels) {
        SCOPED_TRACE(level.name);
        const Kernels& k = level.kernels();
        for (int trial = 0; trial < 300; ++trial) {
            const PixelKind kind = PixelKind(trial % 3);
            const int lineBytes = 16 * (kind == kPixYuva ? 4 : 2);
            std::vector<uint8_t> pic(size_t(lineBytes) * 16);
            for (size_t i = 0; i < pic.size(); ++i)
                pic[i] = trial % 2 ? uint8_t(rng()) : uint8_t((i / lineBytes) % 2 ? 255 - i % 7 : i % 5);
            for (bool bottomUp : {false, true}) {
                const ptrdiff_t stride = bottomUp ? -lineBytes : lineBytes;
                for (int lines : {16, 8}) {
                    const uint8_t* top = bottomUp ? pic.data() + size_t(lines - 1) * lineBytes : pic.data();
                    int16_t a[6][64], b[6][64];
                    std::memset(a, 0x55, sizeof a);
                    std::memset(b, 0x55, sizeof b);
                    if (lines == 16) {
                        s.fetch420(kind, top, stride, a);
                        k.fetch420(kind, top, stride, b);
                    } else {
                        s.fetch422(kind, top, stride, a);
                        k.fetch422(kind, top, stride, b);
                    }
                    ASSERT_EQ(0, std::memcmp(a, b, sizeof a)) << trial << " " << lines << " " << bottomUp;
                }
            }
        }
    }
}

// 4:1:1 fetches of every pixel kind, plain and filtered, for each edge class, top-down and
// bottom-up. The picture holds exactly the pixels the filter may read around the macroblock (14
// pixels to the left and 44 from its start, 32 x 16 at the right edge), so a read beyond them
// shows under the address sanitizer. Extreme pictures drive the filter sums to their clamps.
TEST(DvEncodeLevels, Fetch411MatchesScalar) {
    std::mt19937 rng(17);
    const Kernels& s = ScalarKernels();
    struct Geometry {
        int edge, offset, width, lines;  // offset: pixels left of the macroblock
    } geometries[] = {{kEdgeInterior, 14, 58, 8}, {kEdgeLeft, 0, 44, 8}, {kEdgeRight, 14, 30, 16}};
    for (const auto& level : kLevels) {
        SCOPED_TRACE(level.name);
        const Kernels& k = level.kernels();
        int clamped = 0;
        for (int trial = 0; trial < 600; ++trial) {
            const PixelKind kind = PixelKind(trial % 3);
            const Geometry& g = geometries[(trial / 3) % 3];
            const int pixelBytes = kind == kPixYuva ? 4 : 2;
            const int lineBytes = g.width * pixelBytes;
            std::vector<uint8_t> pic(size_t(lineBytes) * g.lines);
            const int content = (trial / 9) % 3;
            for (size_t i = 0; i < pic.size(); ++i) {
                if (content == 0) pic[i] = uint8_t(rng());
                else if (content == 1) pic[i] = rng() % 2 ? 255 : 0;  // sharp edges: sums below 0 and above 255
                else pic[i] = uint8_t((i / lineBytes) % 2 ? 200 + i % 13 : 30 + i % 11);
            }
            for (bool filtered : {false, true})
                for (bool bottomUp : {false, true}) {
                    const ptrdiff_t stride = bottomUp ? -lineBytes : lineBytes;
                    const uint8_t* top = bottomUp ? pic.data() + size_t(g.lines - 1) * lineBytes : pic.data();
                    const uint8_t* mb = top + g.offset * pixelBytes;
                    int16_t a[6][64], b[6][64];
                    std::memset(a, 0x55, sizeof a);
                    std::memset(b, 0x55, sizeof b);
                    s.fetch411(kind, filtered, mb, stride, g.edge, a);
                    k.fetch411(kind, filtered, mb, stride, g.edge, b);
                    ASSERT_EQ(0, std::memcmp(a, b, sizeof a))
                        << trial << " kind " << kind << " edge " << g.edge << " filtered " << filtered << " " << bottomUp;
                    for (int c = 4; c < 6; ++c)
                        for (int i = 0; i < 64; ++i) clamped += filtered && (a[c][i] == 0 || a[c][i] == 255);
                }
        }
        EXPECT_GT(clamped, 0);
    }
}

std::vector<uint8_t> EncodeAt(const char* cpu, uint8_t type, int height, const std::vector<uint8_t>& pic,
                              const test::EncodeSettings& s) {
    setenv("MIVO_CPU", cpu, 1);
    win32::ResetCpuInfoForTesting();
    SelectKernels();
    std::vector<uint8_t> dv;
    EXPECT_EQ(test::Encode(type, pic, pic.size(), 1, s, &dv), 1);
    (void)height;
    return dv;
}

TEST(DvEncodeLevels, WholeFramesMatchScalar) {
    struct Case {
        uint8_t type;
        int height;
        const char* pixFmt;
        int32_t format, layout;
        uint32_t quality;
    } cases[] = {
        {0, 480, "yuv411p", 0, 0, 63},   {1, 576, "uyvy422", 7, -1, 63}, {7, 576, "yuv422p", 0, 0, 63},
        {0, 480, "yuyv422", 7, 1, 63},   {5, 480, "uyvy422", 7, -1, 40}, {6, 576, "yuv444p", 17, 1, 63},
        {6, 576, "yuv444p", 17, 1, 40},  {1, 576, "yuv444p", 17, -1, 63}, {7, 576, "yuv444p", 17, 1, 63},
        {1, 576, "yuv420p", 0, 0, 63},
    };
    const char* old = std::getenv("MIVO_CPU");
    const std::string saved = old ? old : "";
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.type) + " " + c.pixFmt + " q" + std::to_string(c.quality));
        const std::string lavfi = "testsrc2=size=720x" + std::to_string(c.height) +
                                  ":rate=25,tinterlace=mode=interleave_top,noise=alls=8:allf=t+u";
        auto pic = test::SourceFrames("levels" + std::to_string(c.height), lavfi, 720, c.height, c.pixFmt, 1);
        if (c.format == 17) {
            // Y, U, V, alpha per pixel.
            const size_t n = size_t(720) * c.height;
            std::vector<uint8_t> yuva(4 * n);
            for (size_t i = 0; i < n; ++i) {
                yuva[4 * i] = pic[i];
                yuva[4 * i + 1] = pic[n + i];
                yuva[4 * i + 2] = pic[2 * n + i];
                yuva[4 * i + 3] = uint8_t(i);
            }
            pic = std::move(yuva);
        }
        test::EncodeSettings s;
        s.quality = c.quality;
        s.format = c.format;
        s.layout = c.layout;
        const auto scalar = EncodeAt("scalar", c.type, c.height, pic, s);
        for (const char* cpu : {"mmx", "isse", "sse", "sse2"}) {
            const auto other = EncodeAt(cpu, c.type, c.height, pic, s);
            EXPECT_TRUE(other == scalar) << cpu;
        }
    }
    if (old) setenv("MIVO_CPU", saved.c_str(), 1);
    else unsetenv("MIVO_CPU");
    win32::ResetCpuInfoForTesting();
    SelectKernels();
}

}  // namespace
}  // namespace dvc::enc
