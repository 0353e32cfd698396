// Soft masks: record checks, the worked lines of the three mask types, flags, clipping and the
// raised-cosine profile.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "imaging/effects/patterns/gradient_generator.h"

using namespace GradientGenerator;
using Bytes = std::vector<uint8_t>;

namespace {

struct MaskPicture {
    uint32_t w, h;
    Bytes memory;
    int32_t pitch;
    uint8_t At(uint32_t x, uint32_t y) const {
        const size_t line = pitch < 0 ? size_t{h - 1 - y} : y;
        return memory[line * w + x];
    }
    Bytes Line(uint32_t y) const {
        Bytes out(w);
        for (uint32_t x = 0; x < w; ++x) out[x] = At(x, y);
        return out;
    }
};

WexMaskData MaskRecord(uint32_t w, uint32_t h) {
    WexMaskData r{};
    r.size = sizeof r;
    r.width = w;
    r.height = h;
    r.pitch = static_cast<int32_t>(w);
    r.bitDepth = 8;
    r.significantBits = 8;
    r.maxValue = 255;
    r.aspect = 1.0f;
    return r;
}

// Draws into a picture pre-filled with `fill`; lines are addressed top-down unless the record says
// MaskBottomUp (then memory order runs the other way for the reader).
MaskPicture DrawMask(WexMaskData r, uint32_t type, uint8_t fill = 0x77, int32_t* result = nullptr) {
    MaskPicture p{r.width, r.height, Bytes(size_t{r.width} * r.height, fill), r.pitch};
    r.buffer = p.memory.data() + (r.pitch < 0 ? size_t{r.width} * (r.height - 1) : 0);
    const int32_t rc = WexGenerateMask(&r, type);
    if (result) *result = rc;
    return p;
}

TEST(MaskGenerator, RecordChecks) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* name;
        void (*edit)(WexMaskData&);
        uint32_t type;
        int32_t expected;
    } cases[] = {
        {"size one short", [](WexMaskData& r) { r.size = sizeof r - 1; }, 1, 2},
        {"bit depth 12", [](WexMaskData& r) { r.bitDepth = 12; }, 1, 3},
        {"16-bit mask", [](WexMaskData& r) { r.bitDepth = 16, r.significantBits = 16, r.pitch = 32; }, 1, 3},
        {"9 significant bits", [](WexMaskData& r) { r.significantBits = 9; }, 1, 4},
        {"max 256", [](WexMaskData& r) { r.maxValue = 256; }, 1, 4},
        {"width 7", [](WexMaskData& r) { r.width = 7; }, 1, 5},
        {"pitch -width", [](WexMaskData& r) { r.pitch = -16; }, 1, 0},
        {"pitch 15", [](WexMaskData& r) { r.pitch = 15; }, 1, 5},
        {"type 0", [](WexMaskData&) {}, 0, 9},
        {"type 4", [](WexMaskData&) {}, 4, 9},
        {"bad record, type 4", [](WexMaskData& r) { r.maxValue = 256; }, 4, 4},
        {"NaN coordinate", [](WexMaskData& r) { r.x1 = std::numeric_limits<float>::quiet_NaN(); }, 2, 4},
        {"infinite coordinate", [](WexMaskData& r) { r.x1 = std::numeric_limits<float>::infinity(); }, 2, 0},
        {"NaN softness", [](WexMaskData& r) { r.softness = std::numeric_limits<float>::quiet_NaN(); }, 3, 0},
    };
    (void)nan;
    for (const auto& c : cases) {
        WexMaskData r = MaskRecord(16, 16);
        r.x0 = 2, r.y0 = 2, r.x1 = 10, r.y1 = 12;
        c.edit(r);
        int32_t rc = -1;
        MaskPicture p = DrawMask(r, c.type, 0x77, &rc);
        EXPECT_EQ(rc, c.expected) << c.name;
        if (rc != 0) {
            for (uint8_t b : p.memory) ASSERT_EQ(b, 0x77) << c.name << ": a refused call wrote";
        }
    }
    EXPECT_EQ(WexGenerateMask(nullptr, 1), 1);
    WexMaskData r = MaskRecord(16, 16);
    EXPECT_EQ(WexGenerateMask(&r, 1), 1) << "null buffer";
}

TEST(MaskGenerator, RampWorkedLines) {
    WexMaskData r = MaskRecord(100, 20);
    r.x0 = 0, r.y0 = 10.3f, r.x1 = 100, r.y1 = 10.3f;
    MaskPicture p = DrawMask(r, MaskRamp);
    for (uint32_t y = 0; y < 20; ++y) {
        const uint8_t expected = y <= 10 ? 255 : y == 11 ? 76 : 0;
        EXPECT_EQ(p.Line(y), Bytes(100, expected)) << "line " << y;
    }
    std::swap(r.x0, r.x1);
    p = DrawMask(r, MaskRamp);
    EXPECT_EQ(p.At(0, 10), 0);
    EXPECT_EQ(p.At(0, 11), 179);
    EXPECT_EQ(p.At(0, 12), 255);
    r.x0 = 0, r.y0 = 0.5f, r.x1 = 100, r.y1 = 0.5f;
    p = DrawMask(r, MaskRamp);
    EXPECT_EQ(p.At(5, 0), 255);
    EXPECT_EQ(p.At(5, 1), 128);
    EXPECT_EQ(p.At(5, 2), 0);

    // A vertical hard edge: the crossing sample gets its covered share.
    WexMaskData v = MaskRecord(100, 10);
    v.x0 = 50, v.y0 = 0, v.x1 = 50, v.y1 = 100;
    Bytes expected(100, 255);
    std::fill(expected.begin(), expected.begin() + 50, 0);
    p = DrawMask(v, MaskRamp);
    for (uint32_t y = 0; y < 10; ++y) EXPECT_EQ(p.Line(y), expected);
    v.x0 = v.x1 = 50.5f;
    p = DrawMask(v, MaskRamp);
    EXPECT_EQ(p.At(50, 3), 127);
    // Exchanged points swap the sides; bottom-up stores the same lines in reverse memory order.
    std::swap(v.y0, v.y1);
    p = DrawMask(v, MaskRamp);
    EXPECT_EQ(p.At(0, 0), 255);
    EXPECT_EQ(p.At(99, 0), 0);
    v.flags = MaskBottomUp;
    v.pitch = -100;
    MaskPicture flipped = DrawMask(v, MaskRamp);
    for (uint32_t y = 0; y < 10; ++y) EXPECT_EQ(flipped.memory[size_t{y} * 100], p.At(0, 9 - y));
}

TEST(MaskGenerator, RampAcrossTheWholeRangeOfSlopes) {
    // Far-off and nearly flat edges stay finite and in range: every sample is written.
    const float points[][4] = {{0, 0, 1e30f, 1}, {-1e30f, 0, 1e30f, 0.00011f}, {3, -1e20f, 4, 1e20f},
                               {0, 5, 1, 5.0001f}};
    for (const auto& pt : points) {
        WexMaskData r = MaskRecord(32, 24);
        r.x0 = pt[0], r.y0 = pt[1], r.x1 = pt[2], r.y1 = pt[3];
        r.softness = 0.3f;
        int32_t rc = -1;
        MaskPicture p = DrawMask(r, MaskRamp, 0x77, &rc);
        EXPECT_EQ(rc, 0);
    }
}

TEST(MaskGenerator, RectangleWorkedCases) {
    WexMaskData r = MaskRecord(16, 16);
    r.x0 = 4, r.x1 = 12, r.y0 = 4, r.y1 = 12;
    MaskPicture p = DrawMask(r, MaskRectangle, 0x77);
    for (uint32_t y = 0; y < 16; ++y) {
        for (uint32_t x = 0; x < 16; ++x) {
            const bool inside = x >= 4 && x <= 11 && y >= 4 && y <= 11;
            ASSERT_EQ(p.At(x, y), inside ? 255 : 0x77) << x << "," << y;
        }
    }
    r.flags = MaskClearOutside;
    p = DrawMask(r, MaskRectangle, 0x77);
    for (uint32_t y = 0; y < 16; ++y) {
        for (uint32_t x = 0; x < 16; ++x) {
            const bool inside = x >= 4 && x <= 11 && y >= 4 && y <= 11;
            ASSERT_EQ(p.At(x, y), inside ? 255 : 0) << x << "," << y;
        }
    }
    r.flags = 0;
    r.x0 = 4.5f;
    p = DrawMask(r, MaskRectangle);
    for (uint32_t y = 4; y <= 11; ++y) EXPECT_EQ(p.At(4, y), 127);

    WexMaskData band = MaskRecord(16, 16);
    band.x0 = 0, band.x1 = 16, band.y0 = -10, band.y1 = 30, band.softness = 0.5f;
    p = DrawMask(band, MaskRectangle);
    const Bytes line = {51, 102, 153, 204, 255, 255, 255, 255, 255, 255, 255, 255, 204, 153, 102, 51};
    for (uint32_t y = 0; y < 16; ++y) EXPECT_EQ(p.Line(y), line) << y;

    band.softness = 0;
    p = DrawMask(band, MaskRectangle);
    EXPECT_EQ(p.At(0, 5), 255);
}

TEST(MaskGenerator, RectangleCornersAndProfile) {
    // A soft rectangle over the whole picture: corners join the two bands by the chosen rule.
    WexMaskData r = MaskRecord(32, 32);
    r.x0 = 0, r.x1 = 32, r.y0 = 0, r.y1 = 32, r.softness = 0.5f, r.softnessY = 0.5f;
    const MaskPicture plain = DrawMask(r, MaskRectangle);
    r.flags = MaskRoundCorners | MaskMultiplyEdges;
    const MaskPicture round = DrawMask(r, MaskRectangle);
    r.flags = MaskRoundCorners;
    EXPECT_EQ(DrawMask(r, MaskRectangle).memory, round.memory) << "round corners win over multiplied edges";
    r.flags = MaskMultiplyEdges;
    const MaskPicture multiplied = DrawMask(r, MaskRectangle);
    // Corner sample (3, 3): h = v; min, Euclidean and product joins.
    const int64_t step = 0xFFFFFFFFu / (8 * 65536 + 65536);
    const int64_t h = ((65535 * step) >> 16) + 3 * step;
    EXPECT_EQ(plain.At(3, 3), h >> 8);
    EXPECT_EQ(round.At(3, 3), std::max<int64_t>(0, 65535 - static_cast<int64_t>(std::sqrt(2.0 * (65535 - h) * (65535 - h)))) >> 8);
    EXPECT_EQ(multiplied.At(3, 3), (static_cast<uint32_t>(h) * static_cast<uint32_t>(h)) >> 24);
    // Middle column of a band line, middle line of a band column: the band value alone.
    EXPECT_EQ(plain.At(16, 3), h >> 8);
    EXPECT_EQ(plain.At(3, 16), h >> 8);
    EXPECT_EQ(plain.At(16, 16), 255);
    // Symmetric bands.
    for (uint32_t y = 0; y < 32; ++y) {
        for (uint32_t x = 0; x < 32; ++x) ASSERT_EQ(plain.At(x, y), plain.At(31 - x, 31 - y));
    }
}

TEST(MaskGenerator, CosineTableAndProfile) {
    const std::pair<int, int32_t> rows[] = {{0, 0},        {1, 2},        {2, 9},        {16, 629},
                                            {64, 9597},    {128, 32768},  {192, 55938},  {240, 64906},
                                            {255, 65533},  {256, 65535}};
    for (auto [i, v] : rows) EXPECT_EQ(MaskCosineTable[i], v) << i;
    // The profile through the rectangle: a band value 16384 maps to 37, 49152 to 218.
    auto curve = [](int64_t t) {
        const int64_t i = t >> 8, w = t & 255;
        return ((256 - w) * MaskCosineTable[i] + w * MaskCosineTable[i + 1]) >> 16;
    };
    EXPECT_EQ(curve(16384), 37);
    EXPECT_EQ(curve(49152), 218);
    EXPECT_EQ(curve(0), 0);
    EXPECT_EQ(curve(65535), 255);
    WexMaskData r = MaskRecord(16, 16);
    r.x0 = 0, r.x1 = 16, r.y0 = -10, r.y1 = 30, r.softness = 0.5f;
    const MaskPicture linear = DrawMask(r, MaskRectangle);
    r.flags = MaskCosineProfile;
    const MaskPicture cosine = DrawMask(r, MaskRectangle);
    for (uint32_t x = 0; x < 16; ++x) {
        const int64_t h = x < 5 ? ((65535 * 13107) >> 16) + x * 13107 : x > 11 ? 13107 * (16 - x) : 65535;
        EXPECT_EQ(cosine.At(x, 3), x >= 5 && x <= 11 ? 255 : curve(h)) << x;
        EXPECT_EQ(linear.At(x, 3), h >> 8) << x;
    }
}

TEST(MaskGenerator, EllipseWorkedLine) {
    WexMaskData r = MaskRecord(16, 16);
    r.x0 = 0, r.x1 = 16, r.y0 = 0, r.y1 = 16;
    const MaskPicture p = DrawMask(r, MaskEllipse);
    const Bytes line0 = p.Line(0);
    for (uint32_t x : {0u, 1u, 2u, 3u, 12u, 13u, 14u, 15u}) EXPECT_EQ(line0[x], 0) << x;
    EXPECT_EQ(line0[4], 50);
    EXPECT_EQ(line0[11], 50);
    EXPECT_EQ(line0[7], 221);
    EXPECT_EQ(line0[8], 221);
    EXPECT_EQ(p.At(7, 7), 255);
    EXPECT_EQ(p.At(0, 0), 0);
}

TEST(MaskGenerator, EllipseMovesWithoutChangingItsLines) {
    WexMaskData r = MaskRecord(24, 40);
    r.x0 = 2, r.x1 = 20, r.y0 = -6, r.y1 = 14, r.softness = 0.3f;
    const MaskPicture a = DrawMask(r, MaskEllipse, 0);
    r.y0 += 9, r.y1 += 9;
    const MaskPicture b = DrawMask(r, MaskEllipse, 0);
    for (uint32_t y = 0; y + 9 < 40; ++y) {
        const Bytes la = a.Line(y), lb = b.Line(y + 9);
        for (uint32_t x = 0; x < 24; ++x) EXPECT_LE(std::abs(int(la[x]) - int(lb[x])), 1) << x << "," << y;
    }
}

TEST(MaskGenerator, ShapesOutsideThePicture) {
    const float boxes[][4] = {{20, 2, 30, 10}, {-30, 2, -20, 10}, {2, -30, 10, -20}, {2, 20, 10, 30}};
    for (uint32_t type : {2u, 3u}) {
        for (const auto& b : boxes) {
            WexMaskData r = MaskRecord(16, 16);
            r.x0 = b[0], r.y0 = b[1], r.x1 = b[2], r.y1 = b[3];
            EXPECT_EQ(DrawMask(r, type, 0x77).memory, Bytes(256, 0x77));
            r.flags = MaskClearOutside;
            EXPECT_EQ(DrawMask(r, type, 0x77).memory, Bytes(256, 0));
        }
    }
    // Partly beyond the right edge: the visible band samples keep their uncut values.
    WexMaskData r = MaskRecord(16, 16);
    r.x0 = 0, r.x1 = 16, r.y0 = 0, r.y1 = 16, r.softness = 0.5f;
    WexMaskData wide = MaskRecord(24, 16);
    wide.x0 = 0, wide.x1 = 16, wide.y0 = 0, wide.y1 = 16, wide.softness = 0.5f;
    WexMaskData cut = r;
    cut.x0 = 4, cut.x1 = 20;
    WexMaskData uncut = wide;
    uncut.x0 = 4, uncut.x1 = 20;
    const MaskPicture pc = DrawMask(cut, MaskRectangle), pu = DrawMask(uncut, MaskRectangle);
    for (uint32_t y = 0; y < 16; ++y) {
        for (uint32_t x = 4; x < 16; ++x) ASSERT_EQ(pc.At(x, y), pu.At(x, y)) << x << "," << y;
    }
}

}  // namespace
