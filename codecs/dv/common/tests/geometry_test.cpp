/*
 * Checks the macroblock position tables against the picture they must cover, then type detection,
 * the HD step table and frame preparation. The table tests call BuildPositionTable directly and
 * need neither cache nor context. The later ones fill a DVC_Params and its DVC_Context with type,
 * size, format and layout, and let ComputeStride or PrepareFrame derive the stride, plane pointers
 * and macroblock addresses. Stale flags in the context tell PrepareFrame what to redo. Tests that
 * call PrepareFrame do so between AttachDvCommon and DetachDvCommon, because the positions are
 * shared by the process.
 */
#include "codecs/dv/common/context.h"
#include "codecs/dv/common/detect.h"
#include "codecs/dv/common/frame.h"
#include "codecs/dv/common/geometry.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace dvc {
namespace {

struct GeometryCase {
    int index;
    int width, height;
    bool fourOneOne;
};

// The sizes are those of the stored picture, so the HD widths are 1280, 1440 and 960. Index 3 is
// left out because it has no position rule.
constexpr GeometryCase kGeometries[] = {
    {GEO_420_625, 720, 576, false}, {GEO_411_525, 720, 480, true}, {GEO_411_625, 720, 576, true},
    {GEO_422_625, 720, 576, false}, {GEO_422_525, 720, 480, false}, {GEO_HD1080_60, 1280, 1080, false}, {GEO_HD1080_50, 1440, 1080, false},
    {GEO_HD720, 960, 720, false},
};

// Luma rectangle (pixels) of a macroblock from its packed 16-bit entry.
struct Rect {
    int x, y, w, h;
};

// Valid only for KIND_PACKED16 entries, where a pixel takes two bytes and lumaCol / 2 is the pixel
// column.
Rect MacroblockRect(const GeometryCase& g, const PositionEntry& e) {
    Rect r{e.lumaCol / 2, e.lumaRow, 0, 0};
    if (g.fourOneOne) {
        // In 4:1:1 a macroblock is 32 pixels wide, and 22 of them reach column 704. The remaining
        // 16 pixels are covered by macroblocks of 16 x 16, which hold the same 256 pixels.
        r.w = r.x == 704 ? 16 : 32;
        r.h = r.x == 704 ? 16 : 8;
    } else if (g.index == GEO_420_625) {
        r.w = 16;
        r.h = 16;
    } else if (g.index == GEO_422_625 || g.index == GEO_422_525) {
        r.w = 16;
        r.h = 8;
    } else {
        // DVCPRO HD: 16 x 16, the half-height bottom row of 1080 lines 32 x 8.
        r.w = e.lumaRow == 1072 ? 32 : 16;
        // 1080 lines are 67 rows of 16 plus 8 lines, so the last row starts at 1072. A 720-line
        // picture has no such row and always takes the 16 x 16 branch.
        r.h = e.lumaRow == 1072 ? 8 : 16;
    }
    return r;
}

// Every picture pixel is covered by exactly one macroblock (each picture of the 720-line frames).
TEST(DvGeometry, PositionsTileThePicture) {
    for (const auto& g : kGeometries) {
        SCOPED_TRACE(g.index);
        const int count = MacroblockCount(g.index);
        std::vector<PositionEntry> table(count);
        ASSERT_TRUE(BuildPositionTable(g.index, KIND_PACKED16, false, table.data()));
        const int pictures = g.index == GEO_HD720 ? 2 : 1;
        for (int p = 0; p < pictures; ++p) {
            std::vector<int> hits(size_t(g.width) * g.height, 0);
            // Storage order puts all of the first 720-line picture before the second, so each half
            // of the table must tile a picture by itself.
            for (int m = p * count / pictures; m < (p + 1) * count / pictures; ++m) {
                Rect r = MacroblockRect(g, table[m]);
                // These bounds must be ASSERTs: the loop below indexes hits with the rectangle and
                // would write outside the vector if one failed.
                ASSERT_GE(r.x, 0);
                ASSERT_GE(r.y, 0);
                ASSERT_LE(r.x + r.w, g.width) << "macroblock " << m;
                ASSERT_LE(r.y + r.h, g.height) << "macroblock " << m;
                for (int y = r.y; y < r.y + r.h; ++y)
                    for (int x = r.x; x < r.x + r.w; ++x) ++hits[size_t(y) * g.width + x];
            }
            // A count of 0 is a gap and a count of 2 an overlap, so equality with 1 rules out
            // both.
            for (size_t i = 0; i < hits.size(); ++i) ASSERT_EQ(hits[i], 1) << "pixel " << i % g.width << "," << i / g.width;
        }
    }
}

// Kinds only change the units of the same positions; the one-line shift keeps every macroblock
// inside the picture (the bottom row moves up instead of down).
TEST(DvGeometry, KindsAgreeAndShiftStaysInside) {
    struct Unit {
        StoreKind kind;
        int bytesPerPixel;
    };
    constexpr Unit kUnits[] = {{KIND_PACKED16, 2}, {KIND_RGB24, 3}, {KIND_PIXEL32, 4}, {KIND_PLANAR422, 1}};
    for (const auto& g : kGeometries) {
        SCOPED_TRACE(g.index);
        const int count = MacroblockCount(g.index);
        std::vector<PositionEntry> base(count), other(count), shifted(count);
        BuildPositionTable(g.index, KIND_PACKED16, false, base.data());
        for (const auto& u : kUnits) {
            BuildPositionTable(g.index, u.kind, false, other.data());
            for (int m = 0; m < count; ++m) {
                ASSERT_EQ(other[m].lumaRow, base[m].lumaRow);
                // Multiplying crosswise avoids a division. A macroblock at pixel 16 has lumaCol 32
                // in packed 16-bit and 48 in RGB24, and 48 * 2 equals 32 * 3.
                ASSERT_EQ(other[m].lumaCol * 2, base[m].lumaCol * u.bytesPerPixel);
            }
        }
        BuildPositionTable(g.index, KIND_PACKED16, true, shifted.data());
        for (int m = 0; m < count; ++m) {
            Rect r = MacroblockRect(g, base[m]);
            int dy = shifted[m].lumaRow - base[m].lumaRow;
            // Only the 720-line geometry may leave a row unshifted. Elsewhere a macroblock that
            // ends on the last line has to go up: in 576 lines, one at row 560 moved down would
            // end at 577.
            ASSERT_TRUE(dy == 1 || dy == -1 || (dy == 0 && g.index == GEO_HD720)) << m;
            ASSERT_GE(r.y + dy, 0);
            ASSERT_LE(r.y + dy + r.h, g.height) << "macroblock " << m;
        }
    }
}

TEST(DvGeometry, PlanarChromaFollowsLuma) {
    // 4:2:0: chroma at half the luma position in both directions; 4:1:1: same rows, quarter columns.
    std::vector<PositionEntry> t(1620);
    BuildPositionTable(GEO_420_625, KIND_PLANAR, false, t.data());
    for (const auto& e : t) {
        ASSERT_EQ(e.chromaRow * 2, e.lumaRow);
        ASSERT_EQ(e.chromaCol * 2, e.lumaCol);
    }
    BuildPositionTable(GEO_411_525, KIND_PLANAR, false, t.data());
    for (int m = 0; m < 1350; ++m) {
        ASSERT_EQ(t[m].chromaRow, t[m].lumaRow);
        ASSERT_EQ(t[m].chromaCol * 4, t[m].lumaCol);
    }
}

TEST(DvGeometry, StorageOrderLandmarks) {
    // Segment 0 of sequence 0 in 525/60 4:1:1: superblock rows 2, 6, 8, 0, 4 of columns 2, 1, 3, 0, 4.
    std::vector<PositionEntry> t(1350);
    BuildPositionTable(GEO_411_525, KIND_PACKED16, false, t.data());
    // Rows are in lines, with 6 macroblock rows of 8 lines to a superblock. Columns are in bytes,
    // 64 for 32 pixels of two bytes. Superblock columns 1 and 3 start three macroblock rows down,
    // so the second entry is (6 * 6 + 3) * 8 = 312 and 4 * 64 = 256.
    const int expect[5][2] = {{2 * 6 * 8, 9 * 64}, {(6 * 6 + 3) * 8, 4 * 64}, {(8 * 6 + 3) * 8, 13 * 64}, {0, 0}, {4 * 6 * 8, 18 * 64}};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(t[i].lumaRow, expect[i][0]) << i;
        EXPECT_EQ(t[i].lumaCol, expect[i][1]) << i;
    }
}

TEST(DvGeometry, DetectsTypeFromHeader) {
    struct Case {
        const char* name;
        uint32_t firstWord;     // header word of channel 0
        uint8_t byte4;          // APT in bit 0
        uint32_t secondWord;    // header word at the single-channel size (0: none)
        uint32_t thirdWord;     // header word at twice that (0: none)
        uint8_t byte451;
        uint32_t bytes;
        uint8_t type;
        uint32_t size;
    };
    // Bit 31 of the first word separates 625 from 525 lines, and byte 4 separates the consumer
    // types from DVCPRO. The 1080/60 and 720 rows differ only in byte451. The last row changes bit
    // 30 as well as the low four bits and must still give type 1.
    const Case cases[] = {
        {"625 consumer", 0xBF000710u, 0x00, 0, 0, 0, 144000, 1, 144000},
        {"525 consumer", 0x3F000710u, 0x00, 0, 0, 0, 120000, 0, 120000},
        {"too short", 0xBF000710u, 0x00, 0, 0, 0, 119999, 2, 119999},
        {"625 needs 144000", 0xBF000710u, 0x00, 0, 0, 0, 130000, 2, 130000},
        {"garbage", 0x12345678u, 0x00, 0, 0, 0, 144000, 2, 144000},
        {"DVCPRO25 525", 0x3F000710u, 0x01, 0, 0, 0, 120000, 5, 120000},
        {"DVCPRO25 625", 0xBF000710u, 0x01, 0, 0, 0, 144000, 6, 144000},
        {"DVCPRO50 625", 0xBF000710u, 0x01, 0xBF000F10u, 0, 0, 288000, 7, 288000},
        {"consumer 625 + no channel", 0xBF000710u, 0x00, 0, 0, 0, 288000, 1, 144000},
        {"DVCPRO50 525", 0x3F000710u, 0x01, 0x3F000F10u, 0, 0, 240000, 8, 240000},
        {"HD 1080/60", 0x3F000710u, 0x01, 0x3F000F10u, 0x3F000310u, 0, 480000, 10, 480000},
        {"HD 720", 0x3F000710u, 0x01, 0x3F000F10u, 0x3F000310u, 0x38, 480000, 11, 480000},
        {"HD 1080/50", 0xBF000710u, 0x01, 0xBF000F10u, 0xBF000310u, 0, 576000, 9, 576000},
        {"low bits ignored", 0xBF00071Fu | 0x40000000u, 0x00, 0, 0, 0, 144000, 1, 144000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Zero filling makes an unset channel header read as 0, which is how a row says that the
        // channel is absent.
        std::vector<uint8_t> frame(c.bytes + 8, 0);
        std::memcpy(frame.data(), &c.firstWord, 4);
        frame[4] = c.byte4;
        // One channel is 12 DIF sequences of 12000 bytes for 625 lines and 10 for 525, so this is
        // where the next channel's header begins.
        const uint32_t single = (c.firstWord & 0x80000000u) ? 144000 : 120000;
        if (c.secondWord && frame.size() >= single + 4) std::memcpy(frame.data() + single, &c.secondWord, 4);
        if (c.thirdWord && frame.size() >= 2 * single + 4) std::memcpy(frame.data() + 2 * single, &c.thirdWord, 4);
        frame[451] = c.byte451;
        // The size goes in as the bytes available and comes back as the size of the frame found:
        // 288000 bytes holding one consumer 625 frame return 144000. When no type is found it
        // comes back unchanged.
        uint32_t bytes = c.bytes;
        EXPECT_EQ(DetectDvFormat(frame.data(), &bytes), c.type);
        EXPECT_EQ(bytes, c.size);
    }
    uint32_t bytes = 144000;
    EXPECT_EQ(DetectDvFormat(nullptr, &bytes), DVC_TYPE_DETECT);
}

TEST(DvGeometry, HdStepTable) {
    EnsureHdStepTable();
    const int16_t* t = HdStepTable();
    // A set is 4096 words, a quantiser row 4 * 64 and a class 64, so group(3, 15, 0) starts at 3 *
    // 4096 + 60 * 64 = word 16128.
    auto group = [t](int set, int q, int cls) { return t + set * kHdStepSetWords + (q * 4 + cls) * 64; };
    // Set 0, quantiser row 1 (1, 2, 4, 8), class 3: W0 x 8 per band.
    const int16_t* g = group(0, 1, 3);
    EXPECT_EQ(g[0], 16);
    EXPECT_EQ(g[1], 16);
    EXPECT_EQ(g[5], 16);
    EXPECT_EQ(g[6], 16);
    EXPECT_EQ(g[21], 32);
    EXPECT_EQ(g[36], 32);
    EXPECT_EQ(g[54], 64);
    // Set 3, row 15 (52, 104, 104, 104), class 0: (16, 3, 4, 8, 16, 16, 32, 32) x 52.
    g = group(3, 15, 0);
    // The class picks the factor from the row, here 52, and the weight multiplies it: 3 * 52 =
    // 156, 32 * 52 = 1664. Word 0 stays at 16 whatever the factor, which the loop at the end
    // checks for every group.
    const int expect[8] = {16, 156, 208, 416, 832, 832, 1664, 1664};
    // The first scan position of each weight band, so one probe per band is enough to see its
    // weight.
    const int firstPos[8] = {0, 1, 6, 21, 36, 43, 49, 54};
    for (int b = 0; b < 8; ++b) EXPECT_EQ(g[firstPos[b]], expect[b]) << b;
    for (int s = 0; s < 4; ++s)
        for (int q = 0; q < 16; ++q)
            for (int c = 0; c < 4; ++c) ASSERT_EQ(group(s, q, c)[0], 16);
}

// The stride rule and the plane pointers of frame preparation.
TEST(DvGeometry, StrideRule) {
    struct Case {
        uint8_t type;
        int32_t format, layout, divisor, requested;
        int32_t stride;
    };
    // The stride is width times bytes per pixel, divided by the divisor: 720 * 2 / 4 = 360. A
    // requested stride counts only by its size and only when large enough, so 1000 is raised to
    // 1440 and -2000 becomes 2000.
    const Case cases[] = {
        {1, 5, 3, 1, 0, 720},     {0, 6, 3, 2, 0, 360},      {7, 7, -1, 1, 0, 1440},
        {7, 7, 1, 4, 0, 360},     {7, 7, 3, 1, 0, 720},      {1, 8, 1, 1, 0, 2160},
        {1, 11, -1, 2, 0, 1440},  {1, 17, 1, 1, 0, 2880},    {7, 7, 1, 1, 1000, 1440},
        {7, 7, 1, 1, 2000, 2000}, {7, 7, 1, 1, -2000, 2000}, {10, 7, 3, 1, 0, 1280},
    };
    for (const auto& c : cases) {
        DVC_Params p{};
        p.type = c.type;
        TypeDimensions(c.type, &p.width, &p.height);
        DVC_Context* ctx = AllocateContext();
        ASSERT_NE(ctx, nullptr);
        p.context = ctx;
        ctx->format = c.format;
        ctx->layout = c.layout;
        ctx->divisor = c.divisor;
        ctx->requestedStride = c.requested;
        // An EXPECT lets the case run on to FreeContext when it fails.
        EXPECT_EQ(ComputeStride(&p), 0);
        EXPECT_EQ(ctx->stride, c.stride) << int(c.type) << " " << c.format << " " << c.layout;
        FreeContext(ctx);
    }
    DVC_Params p{};
    EXPECT_EQ(ComputeStride(&p), DVC_E_NULL);
    EXPECT_EQ(ComputeStride(nullptr), DVC_E_NULL);
}

TEST(DvGeometry, PrepareFramePlanesAndAddresses) {
    AttachDvCommon();
    DVC_Params p{};
    p.type = 1;
    TypeDimensions(1, &p.width, &p.height);
    DVC_Context* ctx = AllocateContext();
    ctx->flags |= DVC_FLAG_DV_IS_INPUT;
    p.context = ctx;
    // A 4:2:0 picture: 720 x 576 luma bytes and two chroma planes of a quarter of that, which puts
    // plane2 at 5/4 of the luma size.
    std::vector<uint8_t> dv(144000), pic(720 * 576 * 3 / 2);
    p.input = dv.data();
    p.output = pic.data();
    ASSERT_EQ(PrepareFrame(&p), 0);
    EXPECT_EQ(ctx->plane0, pic.data());
    EXPECT_EQ(ctx->plane1, pic.data() + 720 * 576);
    EXPECT_EQ(ctx->plane2, pic.data() + 720 * 576 * 5 / 4);
    EXPECT_EQ(ctx->dvCursor, dv.data());
    EXPECT_EQ(ctx->quality, 0);
    // Macroblock 3 of segment 0 is the top-left one.
    EXPECT_EQ(ctx->mbAddresses[3].luma, pic.data());
    EXPECT_EQ(ctx->mbAddresses[3].plane1, ctx->plane1);
    EXPECT_EQ(ctx->flags & (DVC_FLAG_ADDRESSES_STALE | DVC_FLAG_OFFSETS_STALE), 0u);

    // Bottom-up: each plane starts at its last line, offsets use the negated strides.
    ctx->flags |= DVC_FLAG_BOTTOM_UP | DVC_FLAG_OFFSETS_STALE;
    // The sign of the strides is part of the stored offsets, so switching direction needs the
    // offsets flag raised along with the bottom-up flag.
    ASSERT_EQ(PrepareFrame(&p), 0);
    EXPECT_EQ(ctx->plane0, pic.data() + 720 * 575);
    // A chroma plane is 103680 bytes with lines of 360, so its last line starts 360 bytes before
    // its end.
    EXPECT_EQ(ctx->plane1, pic.data() + 720 * 576 + 720 * 576 / 4 - 360);
    EXPECT_EQ(ctx->plane2, pic.data() + 720 * 576 + 720 * 576 / 2 - 360);
    EXPECT_EQ(ctx->mbAddresses[3].luma, ctx->plane0);
    // Macroblock 0 of segment 0: superblock row 2 (macroblock row 6), column 18.
    EXPECT_EQ(ctx->mbAddresses[0].luma, ctx->plane0 - 16 * 6 * 720 + 18 * 16);
    // Chroma has half the luma distances: 48 lines of 360 bytes up, because the picture is
    // bottom-up, and 144 bytes to the right.
    EXPECT_EQ(ctx->mbAddresses[0].plane2, ctx->plane2 - 8 * 6 * 360 + 18 * 8);

    // A format and layout without a store kind fails with -34 and leaves the flags set.
    ctx->format = 8;
    ctx->layout = 3;
    ctx->flags |= DVC_FLAG_OFFSETS_STALE;
    EXPECT_EQ(PrepareFrame(&p), DVC_E_NOCONTEXT);
    EXPECT_NE(ctx->flags & DVC_FLAG_OFFSETS_STALE, 0u);

    p.quality = DVC_QUALITY_UNSET;
    // Format 5 goes with the layout 3 still set above, so a store kind exists again and the stale
    // offsets can be rebuilt.
    ctx->format = 5;
    EXPECT_EQ(PrepareFrame(&p), 0);
    EXPECT_EQ(ctx->quality, 63);
    FreeContext(ctx);
    EXPECT_EQ(PrepareFrame(nullptr), DVC_E_NULL);
    DetachDvCommon();
}

// Two streams with different line-shift settings on one slot each rebuild it and get their own.
TEST(DvGeometry, SharedSlotFollowsLineShift) {
    AttachDvCommon();
    std::vector<uint8_t> dv(144000), pic(720 * 576 * 2);
    DVC_Params a{}, b{};
    for (DVC_Params* p : {&a, &b}) {
        p->type = 1;
        TypeDimensions(1, &p->width, &p->height);
        DVC_Context* ctx = AllocateContext();
        ctx->flags |= DVC_FLAG_DV_IS_INPUT;
        ctx->format = 7;
        ctx->layout = 1;
        p->context = ctx;
        p->input = dv.data();
        p->output = pic.data();
    }
    // Both contexts have the same geometry and store kind and so use one cache slot. Only this
    // flag tells them apart.
    static_cast<DVC_Context*>(b.context)->flags |= DVC_FLAG_LINE_SHIFT;
    // The second round matters because a then follows b and must get unshifted positions back from
    // a slot last built with the shift.
    for (int round = 0; round < 2; ++round) {
        auto* ca = static_cast<DVC_Context*>(a.context);
        auto* cb = static_cast<DVC_Context*>(b.context);
        ca->flags |= DVC_FLAG_OFFSETS_STALE;
        cb->flags |= DVC_FLAG_OFFSETS_STALE;
        ASSERT_EQ(PrepareFrame(&a), 0);
        ASSERT_EQ(PrepareFrame(&b), 0);
        EXPECT_EQ(ca->mbAddresses[3].luma, pic.data());
        // One line down in a 720-pixel picture at two bytes per pixel is 1440 bytes.
        EXPECT_EQ(cb->mbAddresses[3].luma, pic.data() + 1440);
    }
    FreeContext(static_cast<DVC_Context*>(a.context));
    FreeContext(static_cast<DVC_Context*>(b.context));
    DetachDvCommon();
}

}  // namespace
}  // namespace dvc
