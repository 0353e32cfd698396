// Every kernel level against the scalar path through the parity harness: the transforms, scans,
// quantiser and fetches on random and extreme inputs, and whole frames byte for byte with the
// processor capped by MIVO_CPU at each level that chooses other kernels.
#include "testing/parity.h"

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

namespace parity = mivo::parity;
using parity::CpuLevel;

const Kernels* Select(CpuLevel level) { return &SelectKernels(level); }

// One check per kernel slot; each gets the slot's scalar routine and the level's.

void CheckDct(void (*ref)(int16_t*), void (*fn)(int16_t*), parity::Rng& rng) {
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
        ref(a);
        fn(b);
        ASSERT_EQ(0, std::memcmp(a, b, sizeof a)) << "trial " << trial;
    }
}

// Scan order and class: coefficients of every magnitude, -32768 included, and each block kind.
using ScanFn = int32_t (*)(const int16_t* coef, int16_t* scan, int kind);
void CheckScan(ScanFn ref, ScanFn fn, parity::Rng& rng) {
    int classes[4] = {};
    for (int trial = 0; trial < 4000; ++trial) {
        int16_t c[64];
        const int range = trial % 4 == 0 ? 20 : trial % 4 == 1 ? 60 : trial % 4 == 2 ? 1000 : 65536;
        for (auto& v : c) v = int16_t(int(rng() % range) - (range == 65536 ? 32768 : range / 2));
        if (trial % 7 == 0) c[rng() % 64] = -32768;
        const int kind = trial % 6;
        int16_t a[64], b[64];
        std::memset(a, 0x55, sizeof a);
        std::memset(b, 0x5A, sizeof b);
        const int32_t ca = ref(c, a, kind), cb = fn(c, b, kind);
        ASSERT_EQ(ca, cb) << trial;
        ASSERT_EQ(0, std::memcmp(a, b, sizeof a)) << trial;
        ++classes[ca];
    }
    for (int n : classes) EXPECT_GT(n, 0);
}

// Quantiser inputs: coefficients of several ranges in scan order, with a class, QNO and quality.
struct QuantCase {
    int16_t scan[64];
    int32_t cls, qno, quality, mode;
};
QuantCase RandomQuantCase(parity::Rng& rng, int trial) {
    QuantCase q;
    const int range = trial % 4 == 0 ? 1021 : trial % 4 == 1 ? 60 : trial % 4 == 2 ? 8 : 65536;
    for (auto& v : q.scan) v = int16_t(int(rng() % range) - (range == 65536 ? 32768 : range / 2));
    q.scan[0] = int16_t(rng() % 1021);
    q.cls = int32_t(rng() % 4);
    q.qno = 1 + int32_t(rng() % 15);
    q.quality = int32_t(rng() % 64);
    q.mode = trial & 1;
    return q;
}

using QuantCountFn = int32_t (*)(const int16_t*, int16_t*, int32_t, int32_t, int32_t);
void CheckQuantiseAndCount(QuantCountFn ref, QuantCountFn fn, parity::Rng& rng) {
    for (int trial = 0; trial < 2000; ++trial) {
        const QuantCase q = RandomQuantCase(rng, trial);
        int16_t a[64], b[64];
        std::memset(a, 0x55, sizeof a);
        std::memset(b, 0x5A, sizeof b);
        ASSERT_EQ(ref(q.scan, a, q.cls, q.qno, q.quality), fn(q.scan, b, q.cls, q.qno, q.quality)) << trial;
        ASSERT_EQ(0, std::memcmp(a, b, sizeof a)) << trial;
    }
}

using QuantFn = uint64_t (*)(const int16_t*, int16_t*, int32_t, int32_t, int32_t);
void CheckQuantise(QuantFn ref, QuantFn fn, parity::Rng& rng) {
    for (int trial = 0; trial < 2000; ++trial) {
        const QuantCase q = RandomQuantCase(rng, trial);
        int16_t a[64], b[64];
        std::memset(a, 0x55, sizeof a);
        std::memset(b, 0x5A, sizeof b);
        const uint64_t mask = ref(q.scan, a, q.cls, q.qno, q.quality);
        ASSERT_EQ(mask, fn(q.scan, b, q.cls, q.qno, q.quality)) << trial;
        ASSERT_EQ(0, std::memcmp(a, b, sizeof a)) << trial;
        // The mask names exactly the nonzero positions after the DC.
        uint64_t want = 0;
        for (int p = 1; p < 64; ++p) want |= uint64_t(a[p] != 0) << p;
        ASSERT_EQ(mask, want) << trial;
    }
}

// The count alone, and whether an amplitude reached the clamp: also the count of QuantiseAndCount.
using CountFn = int32_t (*)(const int16_t*, int32_t, int32_t, int32_t, bool*);
void CheckCountBits(CountFn ref, CountFn fn, parity::Rng& rng) {
    int clamped = 0;
    for (int trial = 0; trial < 2000; ++trial) {
        const QuantCase q = RandomQuantCase(rng, trial);
        int16_t out[64];
        const int32_t bits = QuantiseAndCountScalar(q.scan, out, q.cls, q.qno, q.quality);
        bool top = false;
        for (int p = 1; p < 64; ++p) top |= out[p] == 255 || out[p] == -255;
        bool ca = !top, cb = !top;
        ASSERT_EQ(ref(q.scan, q.cls, q.qno, q.quality, &ca), bits) << trial;
        ASSERT_EQ(fn(q.scan, q.cls, q.qno, q.quality, &cb), bits) << trial;
        ASSERT_EQ(ca, top) << trial;
        ASSERT_EQ(cb, top) << trial;
        clamped += top;
    }
    EXPECT_GT(clamped, 0);
}

// Planar pictures for the fetches: random, line pairs near the mode threshold (D = 192..232), extremes;
// read from exactly sized buffers (a read beyond them shows under the address sanitizer).
std::vector<uint8_t> FetchPicture(parity::Rng& rng, int trial, int width) {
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
    return pic;
}

using LumaFn = void (*)(const uint8_t*, ptrdiff_t, int16_t*, int16_t*, int32_t*);
void CheckFetchLuma(LumaFn ref, LumaFn fn, parity::Rng& rng) {
    int modes1 = 0;
    for (int trial = 0; trial < 400; ++trial) {
        const int width = 16 + int(rng() % 8);
        const auto pic = FetchPicture(rng, trial, width);
        for (bool bottomUp : {false, true}) {
            const ptrdiff_t stride = bottomUp ? -width : width;
            const uint8_t* top = bottomUp ? pic.data() + size_t(7) * width : pic.data();
            const int off = int(rng() % (width - 15));
            int16_t l1[64], r1[64], l2[64], r2[64];
            int32_t m1[2], m2[2];
            ref(top + off, stride, l1, r1, m1);
            fn(top + off, stride, l2, r2, m2);
            ASSERT_EQ(0, std::memcmp(l1, l2, sizeof l1)) << trial;
            ASSERT_EQ(0, std::memcmp(r1, r2, sizeof r1)) << trial;
            ASSERT_EQ(m1[0], m2[0]) << trial;
            ASSERT_EQ(m1[1], m2[1]) << trial;
            modes1 += m1[0];
        }
    }
    EXPECT_GT(modes1, 0);
    EXPECT_LT(modes1, 800);
}

using ChromaFn = int32_t (*)(const uint8_t*, ptrdiff_t, int16_t*);
void CheckFetchChroma(ChromaFn ref, ChromaFn fn, parity::Rng& rng) {
    for (int trial = 0; trial < 400; ++trial) {
        const int width = 16 + int(rng() % 8);
        const auto pic = FetchPicture(rng, trial, width);
        for (bool bottomUp : {false, true}) {
            const ptrdiff_t stride = bottomUp ? -width : width;
            const uint8_t* top = bottomUp ? pic.data() + size_t(7) * width : pic.data();
            const int coff = int(rng() % (width - 7));
            int16_t c1[64], c2[64];
            ASSERT_EQ(ref(top + coff, stride, c1), fn(top + coff, stride, c2)) << trial;
            ASSERT_EQ(0, std::memcmp(c1, c2, sizeof c1)) << trial;
        }
    }
}

// The DCT mode test on fetched chroma blocks: both forms agree, and agree with D > 200.
using MotionFn = int32_t (*)(const int16_t*);
void CheckFieldMotion(MotionFn ref, MotionFn fn, parity::Rng& rng) {
    for (int trial = 0; trial < 400; ++trial) {
        const auto pic = FetchPicture(rng, trial, 8);
        int16_t c[64];
        FetchChromaPlanarScalar(pic.data(), 8, c);
        ASSERT_EQ(ref(c), fn(c)) << trial;
        ASSERT_EQ(FieldDifference(c) > 200, fn(c) == 1) << trial;
    }
}

// Packed 4:2:0 and 4:2:2 fetches of both byte orders (and the 32-bit form) on random and
// field-alternating pictures, top-down and bottom-up, from exactly sized buffers.
using PackedFn = void (*)(PixelKind, const uint8_t*, ptrdiff_t, int16_t (*)[64]);
void CheckPackedFetch(PackedFn ref, PackedFn fn, parity::Rng& rng, int lines) {
    for (int trial = 0; trial < 300; ++trial) {
        const PixelKind kind = PixelKind(trial % 3);
        const int lineBytes = 16 * (kind == kPixYuva ? 4 : 2);
        std::vector<uint8_t> pic(size_t(lineBytes) * lines);
        for (size_t i = 0; i < pic.size(); ++i)
            pic[i] = trial % 2 ? uint8_t(rng()) : uint8_t((i / lineBytes) % 2 ? 255 - i % 7 : i % 5);
        for (bool bottomUp : {false, true}) {
            const ptrdiff_t stride = bottomUp ? -lineBytes : lineBytes;
            const uint8_t* top = bottomUp ? pic.data() + size_t(lines - 1) * lineBytes : pic.data();
            int16_t a[6][64], b[6][64];
            std::memset(a, 0x55, sizeof a);
            std::memset(b, 0x5A, sizeof b);
            ref(kind, top, stride, a);
            fn(kind, top, stride, b);
            // 4:2:2 macroblocks have four blocks: the two after them stay as each side left them.
            const int blocks = lines == 16 ? 6 : 4;
            ASSERT_EQ(0, std::memcmp(a, b, sizeof a[0] * size_t(blocks))) << trial << " " << bottomUp;
            for (int k = blocks; k < 6; ++k)
                for (int i = 0; i < 64; ++i) {
                    ASSERT_EQ(a[k][i], 0x5555) << "block " << k << " written";
                    ASSERT_EQ(b[k][i], 0x5A5A) << "block " << k << " written";
                }
        }
    }
}

// 4:1:1 fetches of every pixel kind, plain and filtered, for each edge class, top-down and
// bottom-up. The picture holds exactly the pixels the filter may read around the macroblock (14
// pixels to the left and 44 from its start, 32 x 16 at the right edge), so a read beyond them
// shows under the address sanitizer. Extreme pictures drive the filter sums to their clamps.
using Fetch411Fn = void (*)(PixelKind, bool, const uint8_t*, ptrdiff_t, int, int16_t (*)[64]);
void CheckFetch411(Fetch411Fn ref, Fetch411Fn fn, parity::Rng& rng) {
    struct Geometry {
        int edge, offset, width, lines;  // offset: pixels left of the macroblock
    } geometries[] = {{kEdgeInterior, 14, 58, 8}, {kEdgeLeft, 0, 44, 8}, {kEdgeRight, 14, 30, 16}};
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
                std::memset(b, 0x5A, sizeof b);
                ref(kind, filtered, mb, stride, g.edge, a);
                fn(kind, filtered, mb, stride, g.edge, b);
                ASSERT_EQ(0, std::memcmp(a, b, sizeof a))
                    << trial << " kind " << kind << " edge " << g.edge << " filtered " << filtered << " " << bottomUp;
                for (int c = 4; c < 6; ++c)
                    for (int i = 0; i < 64; ++i) clamped += filtered && (a[c][i] == 0 || a[c][i] == 255);
            }
    }
    EXPECT_GT(clamped, 0);
}

TEST(DvEncodeLevels, KernelsMatchScalar) {
    const int checked = parity::CheckLevels<const Kernels*>(
        "dv encoder", Select, [](const Kernels* s, const Kernels* k, parity::Level& level) {
            level.Slot("fdct88", s->fdct88, k->fdct88, CheckDct);
            level.Slot("fdct248", s->fdct248, k->fdct248, CheckDct);
            level.Slot("scanAndClass88", s->scanAndClass88, k->scanAndClass88, CheckScan);
            level.Slot("scanAndClass248", s->scanAndClass248, k->scanAndClass248, CheckScan);
            level.Slot("quantiseAndCount", s->quantiseAndCount, k->quantiseAndCount, CheckQuantiseAndCount);
            level.Slot("quantise", s->quantise, k->quantise, CheckQuantise);
            level.Slot("countBits", s->countBits, k->countBits, CheckCountBits);
            level.Slot("fetchLuma", s->fetchLuma, k->fetchLuma, CheckFetchLuma);
            level.Slot("fetchChroma", s->fetchChroma, k->fetchChroma, CheckFetchChroma);
            level.Slot("fieldMotion", s->fieldMotion, k->fieldMotion, CheckFieldMotion);
            level.Slot("fetch420", s->fetch420, k->fetch420, [](PackedFn ref, PackedFn fn, parity::Rng& rng) {
                CheckPackedFetch(ref, fn, rng, 16);
            });
            level.Slot("fetch422", s->fetch422, k->fetch422, [](PackedFn ref, PackedFn fn, parity::Rng& rng) {
                CheckPackedFetch(ref, fn, rng, 8);
            });
            level.Slot("fetch411", s->fetch411, k->fetch411, CheckFetch411);
        });
    if (win32::GetCpuInfo().level > CpuLevel::Scalar) {
        EXPECT_EQ(checked, 13);
    }
}

// Quantiser tables: pairs sharing a table key quantise alike (the search caches counts by key), and keys
// are small and equal only for equal tables.
TEST(DvEncodeLevels, QuantiserTableKeys) {
    parity::Rng rng(5);
    int sameTable = 0;
    for (int trial = 0; trial < 2000; ++trial) {
        const QuantCase q = RandomQuantCase(rng, trial);
        const int32_t cls2 = int32_t(rng() % 4), qno2 = 1 + int32_t(rng() % 15);
        if (QuantTableKey(q.cls, q.qno) != QuantTableKey(cls2, qno2)) continue;
        ++sameTable;
        int16_t a[64], b[64];
        QuantiseScalar(q.scan, a, q.cls, q.qno, q.quality);
        QuantiseScalar(q.scan, b, cls2, qno2, q.quality);
        ASSERT_EQ(0, std::memcmp(a, b, sizeof a)) << "trial " << trial;
    }
    EXPECT_GT(sameTable, 0);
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

std::vector<uint8_t> EncodeAt(CpuLevel level, uint8_t type, const std::vector<uint8_t>& pic,
                              const test::EncodeSettings& s) {
    setenv("MIVO_CPU", win32::CpuLevelName(level), 1);
    win32::ResetCpuInfoForTesting();
    std::vector<uint8_t> dv;
    EXPECT_EQ(test::Encode(type, pic, pic.size(), 1, s, &dv), 1);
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
    // The levels that choose other kernels than the level below.
    std::vector<CpuLevel> levels;
    for (CpuLevel l : parity::LevelsToCheck())
        if (&SelectKernels(l) != &SelectKernels(CpuLevel(int(l) - 1))) levels.push_back(l);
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
        const auto scalar = EncodeAt(CpuLevel::Scalar, c.type, pic, s);
        for (CpuLevel l : levels) {
            const auto other = EncodeAt(l, c.type, pic, s);
            EXPECT_TRUE(other == scalar) << win32::CpuLevelName(l);
        }
    }
    if (old) setenv("MIVO_CPU", saved.c_str(), 1);
    else unsetenv("MIVO_CPU");
    win32::ResetCpuInfoForTesting();
}

}  // namespace
}  // namespace dvc::enc
