// The handle and the five calls; geometry rules; field handling and deinterlacing; validation of
// records; every processor level through whole pictures.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "codecs/scaler/image_scaler.h"
#include "codecs/scaler/iscl.h"
#include "codecs/scaler/tests/picture.h"
#include "outside/oxelutil/oxelutil.h"
#include "platform/win32/cpu.h"
#include "testing/media.h"

namespace iscl {
namespace {

using test::Picture;

PictureDesc Desc(int32_t w, int32_t h, int32_t format, int32_t layout, int32_t fieldOrder = 0) {
    return {w, h, 0, nullptr, nullptr, nullptr, format, layout, fieldOrder};
}

CImageScaler* Obj(ISclHandle h) { return static_cast<CImageScaler*>(h); }

// Runs a body with MIVO_CPU capped, restoring the uncapped level afterwards.
struct CpuCap {
    explicit CpuCap(const char* cap) {
        setenv("MIVO_CPU", cap, 1);
        win32::ResetCpuInfoForTesting();
    }
    ~CpuCap() {
        unsetenv("MIVO_CPU");
        win32::ResetCpuInfoForTesting();
    }
};

TEST(PictureDesc, ChromaGeometry) {
    const struct {
        PictureDesc d;
        PictureChromaGeometry g;
    } cases[] = {
        {{720, 576, 720, nullptr, nullptr, nullptr, 5, 3, 0}, {360, 288, 360}},
        {{720, 576, -720, nullptr, nullptr, nullptr, 5, 3, 0}, {360, 288, -360}},
        {{720, 480, 720, nullptr, nullptr, nullptr, 6, 3, 0}, {180, 480, 180}},
        {{720, 480, 720, nullptr, nullptr, nullptr, 7, 3, 0}, {360, 480, 360}},
        {{64, 48, 256, nullptr, nullptr, nullptr, 17, 3, 0}, {64, 48, 256}},
        {{720, 576, 2880, nullptr, nullptr, nullptr, 11, 1, 0}, {8, 8, 2880}},
        // Odd sizes round up, as ffmpeg lays such pictures out: the last column and line have chroma of their own.
        {{721, 575, 721, nullptr, nullptr, nullptr, 5, 3, 0}, {361, 288, 361}},
        {{351, 287, -351, nullptr, nullptr, nullptr, 5, 3, 0}, {176, 144, -176}},
        {{351, 287, 352, nullptr, nullptr, nullptr, 5, 3, 0}, {176, 144, 176}},
        {{2, 3, 2, nullptr, nullptr, nullptr, 5, 3, 0}, {1, 2, 1}},
        {{351, 287, 351, nullptr, nullptr, nullptr, 6, 3, 0}, {88, 287, 88}},
        {{351, 287, 351, nullptr, nullptr, nullptr, 7, 3, 0}, {176, 287, 176}},
    };
    for (const auto& c : cases) {
        PictureChromaGeometry g = PictureChromaOf(c.d);
        EXPECT_EQ(g.width, c.g.width) << c.d.format << " " << c.d.width;
        EXPECT_EQ(g.height, c.g.height) << c.d.format << " " << c.d.width;
        EXPECT_EQ(g.stride, c.g.stride) << c.d.format << " " << c.d.width;
    }
    // The bytes of a picture laid plane after plane, as ffmpeg counts them (av_image_get_buffer_size, align 1).
    const struct {
        int32_t w, h, format, layout;
        int64_t chromaOffset, total;
    } sizes[] = {{352, 288, 5, 3, 101376, 152064}, {351, 287, 5, 3, 100737, 151425}, {2, 3, 5, 3, 6, 10},
                 {17, 5, 5, 3, 85, 139},          {720, 5, 5, 3, 3600, 5760},       {351, 287, 6, 3, 100737, 151249},
                 {351, 287, 7, 3, 100737, 201761}, {351, 287, 7, 1, 201474, 201474}, {351, 287, 4, 3, 100737, 201761}};
    for (const auto& z : sizes) {
        const PictureBlocks b = PictureBlocksOf({z.w, z.h, z.format == 7 && z.layout == 1 ? 2 * z.w : z.w, nullptr,
                                                 nullptr, nullptr, z.format, z.layout, 0});
        EXPECT_EQ(b.luma, z.chromaOffset) << z.w << "x" << z.h << " " << z.format;
        EXPECT_EQ(b.total, z.total) << z.w << "x" << z.h << " " << z.format;
    }
    uint8_t buf[40];
    PictureDesc up{4, -10, 4, buf, nullptr, nullptr, 18, 1, 0};
    PictureDesc down = PictureTopDown(up);
    EXPECT_EQ(down.height, 10);
    EXPECT_EQ(down.stride, -4);
    EXPECT_EQ(down.plane0, buf + 36);
}

TEST(PictureDesc, GeometryComparison) {
    const PictureDesc a = Desc(720, 576, 7, 1, 3);
    EXPECT_TRUE(SameGeometry(a, Desc(720, 576, 7, 1, 1)));
    EXPECT_FALSE(SameGeometry(Desc(720, 576, 7, 1, 0), Desc(720, 576, 7, 1, 1)));
    EXPECT_FALSE(SameGeometry(a, Desc(720, 576, 7, -1, 3)));
    EXPECT_FALSE(SameGeometry(a, Desc(720, 574, 7, 1, 3)));
    PictureDesc moved = a;
    moved.plane0 = reinterpret_cast<uint8_t*>(&moved);
    moved.stride = 1440;
    EXPECT_TRUE(SameGeometry(a, moved));
}

TEST(Scaler, CheckAcceptsEqualScalableFormats) {
    ISclHandle h = ISclCreate();
    ASSERT_NE(h, nullptr);
    const struct {
        int32_t sf, sl, df, dl;
        int32_t result;
    } cases[] = {
        {7, 1, 7, 1, 0},   {7, -1, 7, -1, 0}, {7, 3, 7, 3, 0},   {4, -1, 4, -1, 0}, {5, 3, 5, 3, 0},
        {6, 3, 6, 3, 0},   {8, 1, 8, 1, 0},   {11, 1, 11, 1, 0}, {17, 1, 17, 1, 0}, {18, 1, 18, 1, 0},
        {7, 1, 5, 3, E_INVALIDARG},           {7, 1, 7, -1, E_INVALIDARG},         {12, 1, 12, 1, E_INVALIDARG},
        {9, 1, 9, 1, E_INVALIDARG},           {10, 1, 10, 1, E_INVALIDARG},        {0, 1, 0, 1, E_INVALIDARG},
    };
    for (const auto& c : cases) {
        PictureDesc s = Desc(720, 576, c.sf, c.sl), d = Desc(360, 288, c.df, c.dl);
        int32_t cost = -5;
        EXPECT_EQ(ISclCheck(h, &s, &d, 0, &cost), c.result) << c.sf << "/" << c.sl << " -> " << c.df << "/" << c.dl;
        EXPECT_EQ(cost, c.result == 0 ? 8000 : -5);
        EXPECT_EQ(ISclCheck(h, &s, &d, 0, nullptr), c.result);
    }
    PictureDesc s = Desc(720, 576, 7, 1);
    EXPECT_EQ(ISclCheck(h, nullptr, &s, 0, nullptr), E_INVALIDARG);
    EXPECT_EQ(ISclClose(h), 1);
}

// ISclCheck answers what the pictures then meet: a pair it accepts is initialised and scaled, a pair it refuses
// (a plane of nothing: one pixel of packed 4:2:2, an interlaced source of one line or of one chroma line) would be
// refused by ISclInit or ISclDo, picture after picture. Every plane kind at small sizes, either orientation.
TEST(Scaler, CheckAcceptsExactlyWhatInitAndDoScale) {
    const struct {
        int32_t format, layout;
    } kinds[] = {{7, 1}, {7, -1}, {4, 1}, {5, 3}, {6, 3}, {7, 3}, {8, 1}, {11, 1}, {17, 1}, {18, 1}};
    int refused = 0;
    for (const auto& k : kinds)
        for (const int32_t sw : {1, 2, 5, 8})
            for (const int32_t sh : {1, 2, 3, 4})
                for (const int32_t dw : {1, 2, 4})
                    for (const int32_t dh : {1, -2, 3})
                        for (const int32_t fields : {0, 1}) {
                            Picture src(sw, sh, k.format, k.layout, fields), dst(dw, std::abs(dh), k.format, k.layout,
                                                                                   0, 0, dh < 0);
                            ISclHandle h = ISclCreate();
                            const bool checked = ISclCheck(h, &src.d, &dst.d, 0, nullptr) == 0;
                            const bool scaled = ISclInit(h, &src.d, &dst.d, 5000, 0) == 0 && ISclDo(h, &src.d, &dst.d) == 0;
                            EXPECT_EQ(checked, scaled) << k.format << "/" << k.layout << " " << sw << "x" << sh
                                                       << (fields ? " interlaced" : "") << " -> " << dw << "x" << dh;
                            refused += !checked;
                            ISclClose(h);
                        }
    EXPECT_GT(refused, 0);
}

TEST(Scaler, BadHandlesAreRefusedWithoutTouchingAnything) {
    // A block that is not a live handle: its first word is not the magic.
    alignas(16) uint8_t fake[sizeof(CImageScaler)];
    std::memset(fake, 0x3C, sizeof fake);
    const std::vector<uint8_t> before(fake, fake + sizeof fake);
    Picture p(16, 16, 7, 1), q(8, 8, 7, 1);
    const std::vector<uint8_t> dstBefore = q.Samples(0);
    int32_t cost = 7;
    for (ISclHandle h : {static_cast<ISclHandle>(nullptr), static_cast<ISclHandle>(fake)}) {
        EXPECT_EQ(ISclCheck(h, &p.d, &q.d, 0, &cost), -1);
        EXPECT_EQ(ISclInit(h, &p.d, &q.d, 5000, 0), -1);
        EXPECT_EQ(ISclDo(h, &p.d, &q.d), -1);
        EXPECT_EQ(ISclClose(h), -1);
    }
    EXPECT_EQ(cost, 7);
    EXPECT_EQ(std::vector<uint8_t>(fake, fake + sizeof fake), before);
    EXPECT_EQ(q.Samples(0), dstBefore);
}

TEST(Scaler, FreshHandleHoldsTheDefaults) {
    ISclHandle h = ISclCreate();
    CImageScaler* s = Obj(h);
    EXPECT_EQ(s->magic, 0x92857364u);
    const PictureDesc want = Desc(720, 576, 7, 1, 1);
    for (const PictureDesc* d : {&s->source, &s->destination}) {
        EXPECT_TRUE(SameGeometry(*d, want));
        EXPECT_EQ(d->fieldOrder, 1);
        EXPECT_EQ(d->stride, 0);
        EXPECT_EQ(d->plane0, nullptr);
        EXPECT_EQ(d->plane1, nullptr);
        EXPECT_EQ(d->plane2, nullptr);
    }
    EXPECT_EQ(s->quality, 20000);
    EXPECT_TRUE(s->needsInit);
    EXPECT_EQ(s->mode, 0);
    // Never initialised: scaling has no tables to work with and says so.
    Picture a(720, 576, 7, 1, 1), b(360, 288, 7, 1, 1);
    const auto before = b.Samples(0);
    EXPECT_EQ(ISclDo(h, &a.d, &b.d), E_INVALIDARG);
    EXPECT_EQ(b.Samples(0), before);
    ISclClose(h);
}

TEST(Scaler, InitRebuildsOnlyWhatChanged) {
    ISclHandle h = ISclCreate();
    CImageScaler* s = Obj(h);
    PictureDesc src = Desc(720, 576, 7, 1), dst = Desc(360, 288, 7, 1);
    ASSERT_EQ(ISclInit(h, &src, &dst, 1000, 0), 0);
    const int32_t builds = s->rebuilds;
    const ResampleKernel* k = s->hLuma.kernel.get();
    EXPECT_EQ(s->kernelQuality, 500);
    // Identical arguments, and quality -1 (keep): nothing rebuilt.
    EXPECT_EQ(ISclInit(h, &src, &dst, 1000, 0), 0);
    EXPECT_EQ(ISclInit(h, nullptr, nullptr, -1, 0), 0);
    EXPECT_EQ(s->rebuilds, builds);
    EXPECT_EQ(s->hLuma.kernel.get(), k);
    EXPECT_EQ(s->quality, 1000);
    // A new quality rechooses kernels and rebuilds the lists.
    EXPECT_EQ(ISclInit(h, &src, &dst, 1100, 0), 0);
    EXPECT_EQ(s->kernelQuality, 550);
    EXPECT_NE(s->hLuma.kernel.get(), k);
    EXPECT_EQ(s->rebuilds, builds + 1);
    // A new size alone keeps the kernels.
    k = s->hLuma.kernel.get();
    PictureDesc dst2 = Desc(400, 300, 7, 1);
    EXPECT_EQ(ISclInit(h, &src, &dst2, -1, 0), 0);
    EXPECT_EQ(s->hLuma.kernel.get(), k);
    EXPECT_EQ(s->rebuilds, builds + 2);
    // Refused pairs store nothing.
    PictureDesc bad = Desc(360, 288, 5, 3);
    EXPECT_EQ(ISclInit(h, &src, &bad, 5000, 0), E_INVALIDARG);
    EXPECT_EQ(s->destination.width, 400);
    ISclClose(h);
}

TEST(Scaler, ModeFollowsInterlacingAndSize) {
    const struct {
        PictureDesc src, dst;
        int32_t mode;
    } cases[] = {
        {Desc(720, 576, 7, 1, 1), Desc(720, 576, 7, 1, 0), 1},
        {Desc(720, 576, 7, 1, 3), Desc(720, 576, 7, 1, 0), 1},
        {Desc(720, 576, 7, 1, 1), Desc(720, 288, 7, 1, 0), 0},
        {Desc(720, 576, 7, 1, 1), Desc(720, 576, 7, 1, 2), 0},
        {Desc(720, 576, 7, 1, 0), Desc(720, 576, 7, 1, 0), 0},
        {Desc(720, 576, 7, 1, 1), Desc(704, 576, 7, 1, 0), 0},
    };
    for (const auto& c : cases) {
        ISclHandle h = ISclCreate();
        EXPECT_EQ(ISclInit(h, &c.src, &c.dst, 5000, 0), 0);
        EXPECT_EQ(Obj(h)->mode, c.mode) << c.src.fieldOrder << " " << c.dst.height << " " << c.dst.fieldOrder;
        ISclClose(h);
    }
}

TEST(Scaler, InvalidRecordsGiveClearErrors) {
    ISclHandle h = ISclCreate();
    const struct {
        const char* what;
        PictureDesc src, dst;
    } inits[] = {
        {"zero width", Desc(0, 16, 18, 1), Desc(8, 8, 18, 1)},
        {"negative height", Desc(16, -16, 18, 1), Desc(8, 8, 18, 1)},
        {"zero destination height", Desc(16, 16, 18, 1), Desc(8, 0, 18, 1)},
        {"huge", Desc(1 << 20, 16, 18, 1), Desc(8, 8, 18, 1)},
        {"format 7 layout 2", Desc(16, 16, 7, 2), Desc(8, 8, 7, 2)},
        {"format 12", Desc(16, 16, 12, 1), Desc(8, 8, 12, 1)},
        {"one-line interlaced source", Desc(16, 1, 18, 1, 1), Desc(8, 8, 18, 1)},
        {"4:2:2 one pixel wide", Desc(1, 16, 7, 1), Desc(8, 8, 7, 1)},
    };
    for (const auto& c : inits) EXPECT_EQ(ISclInit(h, &c.src, &c.dst, 5000, 0), E_INVALIDARG) << c.what;
    EXPECT_EQ(ISclDo(h, nullptr, nullptr), E_INVALIDARG);

    Picture src(32, 16, 5, 3), dst(16, 8, 5, 3);
    ASSERT_EQ(ISclInit(h, &src.d, &dst.d, 5000, 0), 0);
    const auto before = dst.Samples(0);
    struct DoCase {
        const char* what;
        void (*spoil)(PictureDesc&);
    };
    const DoCase dos[] = {
        {"null plane0", [](PictureDesc& d) { d.plane0 = nullptr; }},
        {"null plane1", [](PictureDesc& d) { d.plane1 = nullptr; }},
        {"null plane2", [](PictureDesc& d) { d.plane2 = nullptr; }},
        {"stride shorter than a line", [](PictureDesc& d) { d.stride = 8; }},
        {"zero stride", [](PictureDesc& d) { d.stride = 0; }},
    };
    for (const auto& c : dos) {
        PictureDesc d = dst.d;
        c.spoil(d);
        EXPECT_EQ(ISclDo(h, &src.d, &d), E_INVALIDARG) << c.what;
        PictureDesc s = src.d;
        c.spoil(s);
        EXPECT_EQ(ISclDo(h, &s, &dst.d), E_INVALIDARG) << c.what;
    }
    EXPECT_EQ(dst.Samples(0), before);
    // A failure after the records were stored leaves the handle stale; the next good call rebuilds.
    PictureDesc bad7s = Desc(32, 16, 7, 2), bad7d = Desc(16, 8, 7, 2);
    EXPECT_EQ(ISclInit(h, &bad7s, &bad7d, 5000, 0), E_INVALIDARG);
    EXPECT_EQ(ISclDo(h, &bad7s, &bad7d), E_INVALIDARG);
    EXPECT_EQ(ISclDo(h, &src.d, &dst.d), 0);
    ISclClose(h);
}

// Scales with a handle at the given quality; returns the result of ISclDo.
int32_t Scale(const Picture& src, Picture& dst, int32_t quality, int32_t lowPass = 0) {
    ISclHandle h = ISclCreate();
    int32_t r = ISclInit(h, &src.d, &dst.d, quality, lowPass);
    if (r == 0) r = ISclDo(h, &src.d, &dst.d);
    ISclClose(h);
    return r;
}

struct FormatCase {
    int32_t format, layout;
};
const FormatCase kFormats[] = {{4, 1}, {4, -1}, {5, 3}, {6, 3}, {7, 1}, {7, -1}, {7, 3},
                               {8, 1}, {11, 1}, {17, 1}, {17, 3}, {18, 1}, {5, 2}};

TEST(Scaler, EqualSizesCopyEveryPlane) {
    for (const auto& f : kFormats) {
        for (bool bottomUp : {false, true}) {
            Picture src(48, 20, f.format, f.layout, 0, 5, bottomUp), dst(48, 20, f.format, f.layout, 0, 3, !bottomUp);
            src.Random(1);
            ASSERT_EQ(Scale(src, dst, 0), 0) << f.format << "/" << f.layout;
            for (int p = 0; p < src.count; ++p)
                EXPECT_EQ(dst.Samples(p), src.Samples(p)) << f.format << "/" << f.layout << " plane " << p;
            // Padding between lines is not written.
            if (dst.d.stride > 0) {
                for (int32_t y = 0; y + 1 < dst.planes[0].height; ++y)
                    for (int x = dst.planes[0].lineBytes; x < dst.planes[0].lineBytes + 3; ++x)
                        ASSERT_EQ(dst.planes[0].Line(y)[x], 0x77);
            }
        }
    }
}

TEST(Scaler, Format4IsYuyvWhateverItsLayout) {
    Picture src4(40, 10, 4, -1), src7(40, 10, 7, 1), src7u(40, 10, 7, -1);
    for (Picture* p : {&src4, &src7, &src7u}) p->Fill([](int, int x, int y) { return uint8_t(x * 5 + y * 17); });
    Picture d4(26, 7, 4, -1), d7(26, 7, 7, 1), d7u(26, 7, 7, -1);
    ASSERT_EQ(Scale(src4, d4, 9000), 0);
    ASSERT_EQ(Scale(src7, d7, 9000), 0);
    ASSERT_EQ(Scale(src7u, d7u, 9000), 0);
    EXPECT_EQ(d4.Samples(0), d7.Samples(0));
    EXPECT_NE(d4.Samples(0), d7u.Samples(0));
}

TEST(Scaler, FieldOrderConversionMovesThePictureByOneLine) {
    // Odd heights too: the first field has the extra line.
    for (const int32_t h : {12, 11, 5}) {
        Picture src(40, h, 18, 1, 0);
        src.Fill([](int, int x, int y) { return uint8_t(16 * y + x % 7); });
        const struct {
            int32_t sf, df;
            int shift;  // dst line y = src line y - shift
        } cases[] = {{3, 2, 1}, {2, 3, -1}, {1, 3, 0}, {3, 1, 0}, {2, 2, 0}, {3, 3, 0}};
        for (const auto& c : cases) {
            Picture s = src;
            s.d.fieldOrder = c.sf;
            Picture dst(40, h, 18, 1, c.df);
            dst.Fill([](int, int, int) { return uint8_t(0xEE); });
            ASSERT_EQ(Scale(s, dst, 0), 0);
            for (int y = 0; y < h; ++y) {
                // The free top line repeats line 1 (source 0), the free bottom line the line above it (the last).
                const int from = std::clamp(y - c.shift, 0, h - 1);
                EXPECT_EQ(dst.LineCopy(0, y), src.LineCopy(0, from))
                    << h << " lines " << c.sf << "->" << c.df << " line " << y;
            }
        }
    }
}

TEST(Scaler, ShiftedFieldsStayInsideTheSourceWhenScaling) {
    // Field order 2 into 3 with a vertical reduction: the second pass reads the source field that
    // starts at line 2, one line shorter; taps must not reach below the picture.
    for (const auto& f : kFormats) {
        Picture src(30, 22, f.format, f.layout, 2), dst(20, 14, f.format, f.layout, 3);
        src.Random(5);
        EXPECT_EQ(Scale(src, dst, 9000), 0) << f.format;
        Picture src3(30, 22, f.format, f.layout, 3), dst2(20, 16, f.format, f.layout, 2);
        src3.Random(6);
        EXPECT_EQ(Scale(src3, dst2, 9000), 0) << f.format;
    }
}

TEST(Scaler, InterlacedIntoHalfHeightUsesTheFirstFieldOnly) {
    Picture src(64, 20, 18, 1, 1), dst(64, 10, 18, 1, 0);
    src.Fill([](int, int x, int y) { return uint8_t(y % 2 ? 255 : x + 4 * y); });
    ASSERT_EQ(Scale(src, dst, 9000), 0);
    for (int y = 0; y < 10; ++y) EXPECT_EQ(dst.LineCopy(0, y), src.LineCopy(0, 2 * y)) << y;
}

TEST(Scaler, ProgressiveIntoInterlacedScalesFrames) {
    for (const auto& f : kFormats) {
        Picture src(50, 30, f.format, f.layout, 0), a(36, 22, f.format, f.layout, 2), b(36, 22, f.format, f.layout, 0);
        src.Random(8);
        ASSERT_EQ(Scale(src, a, 6000), 0);
        ASSERT_EQ(Scale(src, b, 6000), 0);
        for (int p = 0; p < src.count; ++p) EXPECT_EQ(a.Samples(p), b.Samples(p)) << f.format << "/" << f.layout;
    }
}

TEST(Scaler, DoKeepsItsTablesWhileTheGeometryHolds) {
    ISclHandle h = ISclCreate();
    CImageScaler* s = Obj(h);
    Picture src(64, 32, 7, 1), dst(40, 20, 7, 1), other(64, 32, 7, 1), wide(48, 20, 7, 1);
    src.Random(2);
    other.Random(3);
    ASSERT_EQ(ISclInit(h, &src.d, &dst.d, 8000, 0), 0);
    const int32_t builds = s->rebuilds;
    const uint8_t* work = s->work;
    ASSERT_EQ(ISclDo(h, &src.d, &dst.d), 0);
    ASSERT_EQ(ISclDo(h, &other.d, &dst.d), 0);  // only plane0 differs
    EXPECT_EQ(s->rebuilds, builds);
    EXPECT_EQ(s->work, work);
    // A new destination width: re-initialised by Do with the same kernels, then scaled.
    const ResampleKernel* k = s->hLuma.kernel.get();
    ASSERT_EQ(ISclDo(h, &src.d, &wide.d), 0);
    EXPECT_EQ(s->rebuilds, builds + 1);
    EXPECT_EQ(s->hLuma.kernel.get(), k);
    EXPECT_EQ(s->destination.width, 48);
    Picture fresh(48, 20, 7, 1);
    ASSERT_EQ(Scale(src, fresh, 8000), 0);
    EXPECT_EQ(wide.Samples(0), fresh.Samples(0));
    // Back to a smaller geometry: the buffer is reused.
    work = s->work;
    ASSERT_EQ(ISclDo(h, &src.d, &dst.d), 0);
    EXPECT_EQ(s->work, work);
    ISclClose(h);
}

TEST(Scaler, InPlaceDeinterlacingNeverWritesTheFirstField) {
    for (const auto& f : kFormats) {
        for (int32_t lp : {0, 1}) {
            Picture pic(40, 16, f.format, f.layout, 1);
            pic.Random(11);
            const Picture before = pic;
            PictureDesc out = pic.d;
            out.fieldOrder = 0;
            ISclHandle h = ISclCreate();
            ASSERT_EQ(ISclInit(h, &pic.d, &out, 9000, lp), 0);
            EXPECT_EQ(Obj(h)->mode, 1);
            ASSERT_EQ(ISclDo(h, &pic.d, &out), 0);
            ISclClose(h);
            bool changed = false;
            for (int p = 0; p < pic.count; ++p)
                for (int y = 0; y < pic.planes[p].height; ++y) {
                    if (y % 2 == 0) EXPECT_EQ(pic.LineCopy(p, y), before.LineCopy(p, y)) << f.format << " line " << y;
                    else changed |= pic.LineCopy(p, y) != before.LineCopy(p, y);
                }
            EXPECT_TRUE(changed) << f.format << "/" << f.layout;
        }
    }
}

TEST(Scaler, DeinterlacingTakesTheInterpolationWhereTheFieldsDisagree) {
    // First field flat 50, second field flat 200: every second-field unit is motion at every level,
    // so the output is flat 50 on both routes (blend at high quality, field interpolation below 7500).
    const char* caps[] = {"scalar", "mmx", "isse", "sse", "sse2"};
    for (const char* cap : caps) {
        CpuCap c(cap);
        for (const auto& f : kFormats) {
            for (int32_t q : {9000, 5000}) {
                Picture src(24, 12, f.format, f.layout, 1), dst(24, 12, f.format, f.layout, 0);
                src.Fill([](int, int, int y) { return uint8_t(y % 2 ? 200 : 50); });
                ASSERT_EQ(Scale(src, dst, q), 0);
                // (The interpolated flat field may come out one below 50: weights sum to a little
                // under one.)
                for (int p = 0; p < dst.count; ++p)
                    for (uint8_t v : dst.Samples(p)) ASSERT_NEAR(v, 50, 1) << cap << " " << f.format << " q " << q;
                // A still picture (both fields alike) passes through the blend; only samples that
                // always take the interpolation (line tails, the fourth byte) may be one below.
                Picture still(24, 12, f.format, f.layout, 1), out(24, 12, f.format, f.layout, 0);
                still.Fill([](int p, int x, int) { return uint8_t(40 + 3 * x + 20 * p); });
                ASSERT_EQ(Scale(still, out, 9000), 0);
                for (int p = 0; p < still.count; ++p) {
                    auto a = out.Samples(p), b = still.Samples(p);
                    EXPECT_LE(mivo::testing::MaxAbsDiff(a.data(), b.data(), a.size()), 1) << cap << " " << f.format;
                }
            }
        }
    }
}

// At an odd height the first field has the extra line, and every second-field line lies halfway between two
// first-field lines: a picture that changes evenly from line to line comes through deinterlacing as it was, away
// from the top and bottom lines (whose kernels reach past the picture), on every route (field interpolation, the
// blend into another picture and in place, the low-pass blend), at both arithmetic forms, in every plane of that
// height (4:1:1 chroma). (Tables built for half the height rounded down put the lines up to a line too high.)
TEST(Scaler, DeinterlacingAnOddHeightPlacesEveryLine) {
    for (const char* cap : {"scalar", "sse2"}) {
        CpuCap c(cap);
        for (const auto& f : {FormatCase{18, 1}, FormatCase{6, 3}}) {
            for (const int32_t h : {11, 23, 47}) {
                const struct {
                    int32_t q, lp;
                    bool inPlace;
                } routes[] = {{5000, 0, false}, {9000, 0, false}, {9000, 0, true}, {9000, 1, false}};
                for (const auto& r : routes) {
                    Picture src(24, h, f.format, f.layout, 1), out(24, h, f.format, f.layout, 0);
                    src.Fill([](int p, int x, int y) { return uint8_t(30 + 4 * y + 10 * p + x % 3); });
                    const Picture before = src;
                    PictureDesc d = r.inPlace ? src.d : out.d;
                    d.fieldOrder = 0;
                    ISclHandle handle = ISclCreate();
                    ASSERT_EQ(ISclInit(handle, &src.d, &d, r.q, r.lp), 0);
                    ASSERT_EQ(ISclDo(handle, &src.d, &d), 0);
                    ISclClose(handle);
                    const Picture& got = r.inPlace ? src : out;
                    for (int p = 0; p < got.count; ++p)
                        for (int32_t y = 2; y < got.planes[p].height - 2; ++y) {
                            const auto a = got.LineCopy(p, y), b = before.LineCopy(p, y);
                            EXPECT_LE(mivo::testing::MaxAbsDiff(a.data(), b.data(), a.size()), 1)
                                << cap << " " << f.format << " height " << h << " q " << r.q << " lp " << r.lp
                                << (r.inPlace ? " in place" : "") << " plane " << p << " line " << y;
                        }
                }
            }
        }
    }
}

// The third plane is scaled for every layout but the two-plane ones: with the same samples in both
// chroma planes, both come out alike; with layout 2 or -2 the third plane is left as it was.
TEST(Scaler, ThirdPlaneFollowsTheLayout) {
    for (int32_t layout : {0, 3, 2, -2}) {
        SCOPED_TRACE(layout);
        const int sw = 64, sh = 48, dw = 100, dh = 30;
        std::vector<uint8_t> sy(sw * sh), sc(sw * sh / 4), dy(dw * dh), d1(dw * dh / 4, 0x11), d2(dw * dh / 4, 0x22);
        for (size_t i = 0; i < sy.size(); ++i) sy[i] = uint8_t(i * 7);
        for (size_t i = 0; i < sc.size(); ++i) sc[i] = uint8_t(40 + (i * 13) % 170);
        PictureDesc src{sw, sh, sw, sy.data(), sc.data(), sc.data(), PictureFormatYuv420, layout, 0};
        PictureDesc dst{dw, dh, dw, dy.data(), d1.data(), d2.data(), PictureFormatYuv420, layout, 0};
        ISclHandle h = ISclCreate();
        ASSERT_EQ(ISclInit(h, &src, &dst, 6000, 0), 0);
        ASSERT_EQ(ISclDo(h, &src, &dst), 0);
        ISclClose(h);
        EXPECT_NE(d1, std::vector<uint8_t>(d1.size(), 0x11)) << "second plane not scaled";
        if (layout == 2 || layout == -2) EXPECT_EQ(d2, std::vector<uint8_t>(d2.size(), 0x22)) << "third plane written";
        else EXPECT_EQ(d2, d1) << "third plane not scaled like the second";
    }
}

TEST(Scaler, OddSizesAndEdgesAtEveryLevel) {
    // Each level that chooses its own line routines scales odd sizes up and down for every format
    // inside exactly sized planes (mmx chooses the scalar level's routines, sse those of isse): the
    // SIMD levels agree byte for byte, and the two forms stay within their rounding difference.
    const char* caps[] = {"scalar", "isse", "sse2"};
    const int32_t expectLevel[] = {0, 3, 5};
    const struct {
        int32_t sw, sh, dw, dh, fs, fd;
    } shapes[] = {{37, 23, 61, 19, 0, 0}, {61, 19, 7, 5, 0, 0}, {1, 1, 3, 3, 0, 0}, {9, 30, 9, 30, 1, 0},
                  {33, 18, 17, 10, 3, 3}, {16, 7, 16, 7, 1, 0}, {720, 8, 1920, 13, 0, 0}};
    for (const auto& f : kFormats) {
        for (const auto& sh : shapes) {
            for (int32_t q : {800, 3000, 6000, 9000}) {
                for (int32_t lp : {0, 1}) {
                    std::vector<std::vector<uint8_t>> outs;
                    for (int i = 0; i < 3; ++i) {
                        CpuCap cap(caps[i]);
                        Picture src(sh.sw, sh.sh, f.format, f.layout, sh.fs, 1, i % 2);
                        Picture dst(sh.dw, sh.dh, f.format, f.layout, sh.fd, 2, i % 3 == 1);
                        src.Random(uint32_t(sh.sw * 7 + sh.dh));
                        ISclHandle h = ISclCreate();
                        int32_t r = ISclInit(h, &src.d, &dst.d, q, lp);
                        bool tooNarrow = false;
                        for (const Picture* pic : {&src, &dst}) {
                            const bool packed422 = f.format == 4 || (f.format == 7 && f.layout != 3);
                            const int fieldDiv = sh.fs ? 2 : 1;
                            if (packed422 && pic->d.width < 2) tooNarrow = true;
                            if (pic == &src && pic->d.height / fieldDiv < 1) tooNarrow = true;
                            if (test::HasChroma(f.format, f.layout)) {
                                PictureChromaGeometry g = PictureChromaOf(pic->d);
                                if (g.width < 1 || g.height / (pic == &src ? fieldDiv : 1) < 1) tooNarrow = true;
                            }
                        }
                        if (tooNarrow) {
                            EXPECT_EQ(r, E_INVALIDARG);
                            ISclClose(h);
                            goto next_shape;
                        }
                        ASSERT_EQ(r, 0) << f.format << "/" << f.layout << " " << sh.sw << "x" << sh.sh;
                        EXPECT_EQ(oxelGetCPULevel(), expectLevel[i]);
                        ASSERT_EQ(ISclDo(h, &src.d, &dst.d), 0);
                        ISclClose(h);
                        std::vector<uint8_t> all;
                        for (int p = 0; p < dst.count; ++p) {
                            auto s = dst.Samples(p);
                            all.insert(all.end(), s.begin(), s.end());
                        }
                        outs.push_back(all);
                    }
                    {
                        const std::string where = std::to_string(f.format) + "/" + std::to_string(f.layout) + " " +
                                                  std::to_string(sh.sw) + "x" + std::to_string(sh.sh) + "->" +
                                                  std::to_string(sh.dw) + "x" + std::to_string(sh.dh) + " q " +
                                                  std::to_string(q) + " lp " + std::to_string(lp);
                        EXPECT_EQ(outs[1], outs[2]) << where;
                        int maxDiff = 0;
                        for (size_t i = 0; i < outs[0].size(); ++i) maxDiff = std::max(maxDiff, std::abs(outs[0][i] - outs[2][i]));
                        // Deinterlacing's two blend forms judge differently; scaling differs only in rounding.
                        if (!(sh.fs && !sh.fd && sh.sw == sh.dw && sh.sh == sh.dh)) {
                            EXPECT_LE(maxDiff, 4) << where;
                        }
                    }
                }
            }
        next_shape:;
        }
    }
}

// Packed 4:2:2 of an odd width ends every line with a lone pixel in a pair of its own, on either side of
// a scale, a copy or a deinterlace, inside exactly sized planes: every destination byte is written
// (two fills give one picture), the SIMD levels agree byte for byte and stay within the two forms'
// rounding of the scalar level.
TEST(Scaler, PackedOddWidthsWriteTheLonePixelAtEveryLevel) {
    const char* caps[] = {"scalar", "isse", "sse2"};
    const struct {
        int32_t sw, sh, dw, dh, fs, fd;
    } shapes[] = {{352, 6, 351, 5, 0, 0}, {352, 6, 17, 5, 0, 0}, {37, 5, 61, 9, 0, 0}, {61, 9, 37, 5, 0, 0},
                  {35, 8, 35, 7, 0, 0},   {35, 7, 35, 7, 0, 0},  {3, 4, 5, 3, 0, 0},   {17, 30, 17, 30, 1, 0},
                  {33, 18, 17, 10, 3, 3}};
    for (const FormatCase f : {FormatCase{4, 1}, FormatCase{7, 1}, FormatCase{7, -1}})
        for (const auto& sh : shapes)
            for (int32_t q : {800, 3000, 9000})
                for (int32_t lp : {0, 1}) {
                    const std::string where = std::to_string(f.format) + "/" + std::to_string(f.layout) + " " +
                                              std::to_string(sh.sw) + "x" + std::to_string(sh.sh) + "->" +
                                              std::to_string(sh.dw) + "x" + std::to_string(sh.dh) + " q " +
                                              std::to_string(q) + " lp " + std::to_string(lp);
                    std::vector<std::vector<uint8_t>> outs;
                    for (const char* c : caps) {
                        CpuCap cap(c);
                        Picture src(sh.sw, sh.sh, f.format, f.layout, sh.fs);
                        src.Random(uint32_t(sh.sw * 5 + sh.dw));
                        std::vector<uint8_t> first;
                        for (const uint8_t fill : {uint8_t{0x00}, uint8_t{0xFF}}) {
                            Picture dst(sh.dw, sh.dh, f.format, f.layout, sh.fd);
                            dst.Fill([&](int, int, int) { return fill; });
                            ASSERT_EQ(Scale(src, dst, q, lp), 0) << where;
                            if (fill == 0) first = dst.Samples(0);
                            else EXPECT_EQ(dst.Samples(0), first) << where << " at " << c << ": bytes left unwritten";
                        }
                        outs.push_back(first);
                    }
                    EXPECT_EQ(outs[1], outs[2]) << where;
                    // Deinterlacing's two blend forms judge differently; scaling differs only in rounding.
                    if (!sh.fs || sh.fd) {
                        EXPECT_LE(mivo::testing::MaxAbsDiff(outs[0].data(), outs[2].data(), outs[0].size()), 4) << where;
                    }
                }
}

// 352 x 288 into 351 x 287 packed 4:2:2 against ffmpeg's bilinear scale of the same picture (its
// sample positions lie within a hundredth of a pixel of ours at this ratio), at every level: luma, Cb
// and Cr each, and the lone pixels' luma, Cb and Cr on their own. Lines of this width hold the lone
// pixel in a whole pair (704 bytes) on both sides.
TEST(Scaler, OddWidthPackedOutputAgainstFfmpeg) {
    ASSERT_TRUE(mivo::testing::RequireTools({"ffmpeg"}));
    const int32_t sw = 352, sh = 288, dw = 351, dh = 287, refLine = 4 * ((dw + 1) / 2);
    const std::string source = mivo::testing::ScratchPath("iscl_odd_source.yuyv");
    const std::string scaled = mivo::testing::ScratchPath("iscl_odd_351x287.yuyv");
    mivo::testing::MakeMedia(source, "-f lavfi -i testsrc2=size=352x288:rate=25 -vf gblur=sigma=3,hflip -frames:v 1 "
                                     "-pix_fmt yuyv422 -f rawvideo");
    mivo::testing::MakeMedia(scaled, "-f rawvideo -pix_fmt yuyv422 -s 352x288 -i " + source +
                                         " -vf scale=351:287:flags=bilinear -pix_fmt yuyv422 -f rawvideo");
    const std::vector<uint8_t> in = mivo::testing::ReadFileBytes(source), want = mivo::testing::ReadFileBytes(scaled);
    ASSERT_EQ(in.size(), size_t(2 * sw * sh));
    ASSERT_EQ(want.size(), size_t(refLine) * dh);
    for (const char* c : {"scalar", "isse", "sse2"}) {
        CpuCap cap(c);
        Picture src(sw, sh, 4, 1), dst(dw, dh, 4, 1);
        src.Fill([&](int, int x, int y) { return in[size_t(y) * 2 * sw + x]; });
        ASSERT_EQ(Scale(src, dst, 3000), 0);  // a triangle both ways, as ffmpeg's bilinear
        // Samples by kind: 0 luma, 1 Cb, 2 Cr, 3 the lone pixels' luma, Cb and Cr (not the pair's second luma,
        // which stands for no pixel).
        std::vector<uint8_t> got[4], ref[4];
        for (int32_t y = 0; y < dh; ++y)
            for (int32_t i = 0; i < refLine; ++i) {
                if (i == 2 * dw) continue;
                const int kind = i % 2 == 0 ? 0 : i % 4 == 1 ? 1 : 2;
                got[kind].push_back(dst.planes[0].Line(y)[i]);
                ref[kind].push_back(want[size_t(y) * refLine + i]);
                if (i >= 2 * dw - 2) {
                    got[3].push_back(dst.planes[0].Line(y)[i]);
                    ref[3].push_back(want[size_t(y) * refLine + i]);
                }
            }
        const char* names[] = {"luma", "Cb", "Cr", "lone pixels"};
        for (int k = 0; k < 4; ++k) {
            const double psnr = mivo::testing::Psnr(got[k].data(), ref[k].data(), got[k].size());
            std::printf("[ ffmpeg ] %s at %s: %.1f dB\n", names[k], c, psnr);
            EXPECT_GE(psnr, 40.0) << names[k] << " at " << c;
        }
    }
}

}  // namespace
}  // namespace iscl
