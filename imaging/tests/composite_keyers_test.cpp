// The table keyers: the trapezoid table's defining cases, the kernels' rounding and row ends, the
// refused formats, and both keyers end to end against numpy + cv2.LUT.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "imaging/composite/keyers.h"
#include "imaging/tests/composite_images.h"
#include "testing/media.h"

namespace {

using namespace Oru;
using namespace composetest;
using mivo::testing::ReadFileBytes;
using mivo::testing::ScratchPath;
using mivo::testing::WriteFileBytes;

// NaN and infinity stand for arguments that no range check written as a plain comparison can be
// assumed to catch. The case table feeds them to Set to pin down both the clamped value and the
// code returned.
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// Each case: Set's arguments, its result, and the table as a plateau [from, to] of one value with
// every other entry another value.
struct TableCase {
    // These follow the order of Set's arguments, so a case reads like the call it makes.
    double centre, halfWidth, softness, level, offset;
    bool invert;
    int32_t result;
    // Both ends of the plateau are inclusive, and from equal to to means a single entry.
    int from, to, inside, outside;
};

// Set clamps a bad argument, reports it by a negative code and still builds a table, so the cases
// check the return value and the 256 entries together.
TEST(KeyTable, TrapezoidCasesAndClampCodes) {
    // With centre 0.5 and half width 0.1 the edges are int(0.4 * 255 + 0.5) = 102 and int(0.6 *
    // 255 + 0.5) = 153. Softness 0 makes the step the whole level, so the neighbours drop straight
    // to 0. Inversion comes before the offset: offset 0.5 adds 128, which lifts the outside to 128
    // while the plateau saturates at 255. When two arguments are out of range the code of the
    // later one is returned, as with NaN for both softness and level, which gives -4.
    const TableCase cases[] = {
        {0.5, 0.1, 0, 1, 0, false, 0, 102, 153, 255, 0},
        {0.5, 0.1, 0, 1, 0, true, 0, 102, 153, 0, 255},
        {0.5, 0.1, 0, 1, -1, false, 0, 102, 153, 0, 0},
        {0.5, 0.1, 0, 1, 0.5, false, 0, 102, 153, 255, 128},
        {0.5, 0.1, 1.5, -0.2, 0, false, -4, 0, 255, 0, 0},
        {0.5, 0.1, 0, 1, 2, false, -5, 0, 255, 255, 255},
        {0.5, 0.1, 0, 1, -kInf, true, -5, 0, 255, 0, 0},
        // NaN takes the lower bound and reports its code: centre 0 gives the plateau 0..26.
        {kNaN, 0.1, 0, 1, 0, false, -1, 0, 26, 255, 0},
        {0.5, kNaN, 0, 1, 0, false, -2, 128, 128, 255, 0},
        {0.5, 0.1, kNaN, kNaN, 0, false, -4, 0, 255, 0, 0},
        {-3, kInf, 0, 1, 0, false, -2, 0, 255, 255, 255},
        {2, 0, 0, 1, 0, false, -1, 255, 255, 255, 0},
    };
    for (const auto& c : cases) {
        // Both keyers must build the same table from the same arguments, so each case runs once on
        // either class.
        for (int keyer = 0; keyer < 2; ++keyer) {
            LumaKeyer luma;
            LinearKeyer linear;
            const int32_t r = keyer ? linear.Set(c.centre, c.halfWidth, c.softness, c.level, c.offset, c.invert)
                                    : luma.Set(c.centre, c.halfWidth, c.softness, c.level, c.offset, c.invert);
            EXPECT_EQ(r, c.result) << "centre " << c.centre << " halfWidth " << c.halfWidth;
            for (int i = 0; i < 256; ++i) {
                const int got = keyer ? linear.GetLUT(uint8_t(i)) : luma.GetLUT(uint8_t(i));
                // The assertion is fatal, so a wrong table stops at its first bad entry instead of
                // reporting up to 256 of them.
                ASSERT_EQ(got, i >= c.from && i <= c.to ? c.inside : c.outside)
                    << "entry " << i << " centre " << c.centre << " halfWidth " << c.halfWidth << " offset "
                    << c.offset;
            }
        }
    }
    // Softness 1: the edges fall by L / 256 per entry from the plateau's 255.
    LumaKeyer k;
    // Half width 0 at centre 0.5 leaves a plateau of the one entry 128, with a slope on either
    // side of it.
    ASSERT_EQ(k.Set(0.5, 0, 1, 1, 0, false), 0);
    EXPECT_EQ(k.GetLUT(128), 255);
    EXPECT_EQ(k.GetLUT(129), int(255 - 255.0 / 256 + 0.5));
    // Entry 255 lies 127 steps from the plateau: 255 - 126.504 + 0.5 = 128.996, which truncates to
    // 128.
    EXPECT_EQ(k.GetLUT(255), int(255 - 127 * 255.0 / 256 + 0.5));
    // Entry 0 lies 128 steps away: 255 - 127.5 + 0.5 is exactly 128, so a slightly larger step
    // would already give 127.
    EXPECT_EQ(k.GetLUT(0), int(255 - 128 * 255.0 / 256 + 0.5));
}

TEST(KeyTable, NewObjectsSettersAndAssignment) {
    LumaKeyer a;
    LinearKeyer l;
    KeyerRGB rgb, rgb2;
    for (int i = 0; i < 256; ++i) {
        // A keyer whose Set was not called holds the identity table. The oracle test below relies
        // on this for its table 0.
        ASSERT_EQ(a.GetLUT(uint8_t(i)), i);
        ASSERT_EQ(l.GetLUT(uint8_t(i)), i);
    }
    EXPECT_FALSE(a.mmxOnly);
    EXPECT_FALSE(l.mmxOnly);
    EXPECT_FALSE(rgb.mmxOnly);
    a.SetLUT(7, 200);
    a.SetMMXonlyStyle(true);
    LumaKeyer b;
    // This gives b a table that is 0 at entries 7 and 200, both outside its plateau 102..153, so
    // the checks after the assignment can pass only if a's table replaced it.
    b.Set(0.5, 0.1, 0, 1, 0, false);
    EXPECT_EQ(&(b = a), &b);
    EXPECT_EQ(b.GetLUT(7), 200);
    EXPECT_EQ(b.GetLUT(200), 200);
    EXPECT_TRUE(b.mmxOnly);
    // For KeyerRGB the flag is the state checked here; it must travel with assignment as it does
    // for the luma keyer.
    rgb.SetMMXonlyStyle(true);
    rgb2 = rgb;
    EXPECT_TRUE(rgb2.mmxOnly);
}

// The multiply's rounding is to nearest over every product; rows end with the last pixel written
// (an odd width keys Y0 of the last pair) and nothing past the region.
TEST(KeyKernels, MultiplyRoundingAndRowEnds) {
    uint8_t table[256];
    // A table of one value e makes the looked-up key independent of the luma byte, so the 65536
    // products e * d can be tested directly. The divisor 255 is odd, so no product falls exactly
    // halfway between two integers and the nearest one is unambiguous.
    for (int e = 0; e < 256; ++e) {
        for (int i = 0; i < 256; ++i) table[i] = uint8_t(e);
        for (int d = 0; d < 256; ++d) {
            const uint8_t src[4] = {0, 9, 0, 9};
            uint8_t dst[2] = {uint8_t(d), uint8_t(d)};
            keying::LumaKeyMultiply(src, dst, 2, 1, 4, 2, table);
            const int want = int(std::floor(e * d / 255.0 + 0.5));
            ASSERT_EQ(dst[0], want) << e << " x " << d;
            ASSERT_EQ(dst[1], want) << e << " x " << d;
        }
    }
    // The loop above left the table full of 255. With only entry 128 changed, a lookup by the
    // chroma byte 0 would multiply by 255 and leave d as it was, while the luma byte 128 gives 100
    // * 128 / 255 = 50.2, hence 50.
    table[128] = 128;
    for (auto [d, want] : {std::pair{255, 128}, std::pair{100, 50}}) {
        const uint8_t src[4] = {0, 128, 0, 128};
        uint8_t dst[2] = {uint8_t(d), uint8_t(d)};
        keying::LumaKeyMultiply(src, dst, 2, 1, 4, 2, table);
        EXPECT_EQ(dst[0], want);
    }
    // Widths 1..9 over two rows, the second above the first (negative pitches): Y of pixel i is
    // 10 + i, the table adds 100.
    for (int i = 0; i < 256; ++i) table[i] = uint8_t(i + 100);
    for (uint32_t width = 1; width <= 9; ++width) {
        // A four-byte word holds two pixels, so an odd width still needs a whole word for its last
        // pixel: width 5 takes 3 words.
        const uint32_t words = (width + 1) / 2;
        // Chroma bytes stay 0 and would look up as 100, below the 110 or more that luma gives, so
        // a kernel reading the wrong byte shows up.
        std::vector<uint8_t> src(2 * 4 * words);
        for (uint32_t y = 0; y < 2; ++y)
            for (uint32_t i = 0; i < 2 * words; ++i) src[y * 4 * words + 2 * i + 1] = uint8_t(10 * y + 10 + i);
        for (int kind = 0; kind < 3; ++kind) {
            // Rows are 12 bytes apart and at most 9 are keyed, so at least three bytes of 0xAA
            // after each row reveal a write past its end. For the multiply, 0xAA is also the key
            // already in place.
            std::vector<uint8_t> dst(2 * 12, 0xAA);
            const uint8_t* s = &src[4 * words];
            uint8_t* d = &dst[12];
            if (kind == 0) keying::LumaKeyPlane(s, d, width, 2, -int32_t(4 * words), -12, table);
            if (kind == 1) keying::LumaKeyMultiply(s, d, width, 2, -int32_t(4 * words), -12, table);
            // LookUpBytes takes consecutive bytes rather than every second one, so its input here
            // includes the zero chroma bytes.
            if (kind == 2) keying::LookUpBytes(&src[4 * words], d, width, 2, -int32_t(4 * words), -12, table);
            for (uint32_t y = 0; y < 2; ++y)
                for (uint32_t x = 0; x < 12; ++x) {
                    const uint32_t row = y;  // both buffers are walked from their second row up
                    int want = 0xAA;
                    if (x < width) {
                        const int in = kind == 2 ? src[row * 4 * words + x]
                                                 : src[row * 4 * words + 2 * x + 1];
                        const int key = in + 100;
                        // For the first pixel of row 0 the looked-up key is 110, and the multiply
                        // gives 110 * 170 / 255 = 73.3, hence 73.
                        want = kind == 1 ? int(std::floor(key * 0xAA / 255.0 + 0.5)) : key;
                    }
                    ASSERT_EQ(dst[12 * y + x], want) << "kind " << kind << " width " << width << " row " << y
                                                     << " byte " << x;
                }
        }
    }
}

TEST(KeyerDo, RefusedFormatsWriteNothing) {
    struct Case {
        Kind src, dst;
        bool luma, linear;  // accepted by each keyer
    };
    // The linear keyer needs a source with an alpha plane, so plain Uyvy suits only the luma
    // keyer. A destination other than Gray8 is refused by both.
    const Case cases[] = {
        {Kind::Uyvy, Kind::Gray8, true, false},  {Kind::UyvyAlpha, Kind::Gray8, true, true},
        {Kind::Uyva, Kind::Gray8, false, false}, {Kind::Rgba, Kind::Gray8, false, false},
        {Kind::Uyvy, Kind::Rgba, false, false},  {Kind::UyvyAlpha, Kind::Uyvy, false, false},
        {Kind::Gray8, Kind::Gray8, false, false},
    };
    for (const auto& c : cases) {
        auto s = Make(c.src, 6, 3), d = Make(c.dst, 6, 3);
        Randomize(*s, 1);
        Randomize(*d, 2);
        ImageView sv(s.get()), dv(d.get());
        // The snapshot is taken after the destination is filled with noise, so that a refused call
        // that clears or partly writes the planes is noticed.
        const auto before = Planes(*d);
        LumaKeyer luma;
        LinearKeyer linear;
        luma.Set(0.5, 0.2, 0.1, 1, 0, false);
        linear.Set(0.5, 0.2, 0.1, 1, 0, false);
        const int32_t rl = luma.Do(sv, dv, FixedPointScalar);
        EXPECT_EQ(rl, c.luma ? 0 : 4) << int(c.src) << " -> " << int(c.dst);
        const auto afterLuma = Planes(*d);
        if (!c.luma) { EXPECT_EQ(afterLuma, before); }
        // An accepted luma key has overwritten the destination. The same seed brings back the
        // contents held in before, which the linear check compares against.
        Randomize(*d, 2);
        EXPECT_EQ(linear.Do(sv, dv, FixedPointScalar), c.linear ? 0 : 4) << int(c.src) << " -> " << int(c.dst);
        if (!c.linear) { EXPECT_EQ(Planes(*d), before); }
    }
    // A view with no image attached must be refused with the same code 4 as a wrong format.
    ImageView empty;
    auto g = Make(Kind::Gray8, 4, 4);
    ImageView gv(g.get());
    LumaKeyer luma;
    EXPECT_EQ(luma.Do(empty, gv, FixedPointScalar), 4);
}

// Both keyers over odd-width views in both line orders against the table built by numpy and applied
// by cv2.LUT; the multiply against numpy's nearest integer of the product / 255.
TEST(KeyerOracles, KeyersAgainstNumpyTablesAndCvLut) {
    ASSERT_EQ(mivo::testing::Run("/usr/bin/python3 -c 'import numpy, cv2'").exitCode, 0)
        << "/usr/bin/python3 with numpy and OpenCV (python3-numpy, python3-opencv) is an oracle of this test";
    constexpr uint32_t kW = 61, kH = 7, kWords = (kW + 1) / 2;
    struct Params {
        double c, h, s, l, o;
        bool inv;
    };
    // The sets reach different parts of the table. Centre 0.9 with half width 0.3 cuts the upper
    // edge at 1.0, leaving no upper slope, and 0.5 with 0.5 covers the whole table. Offset -0.2
    // rounds away from zero to -51.
    const Params params[] = {{0.5, 0.1, 0, 1, 0, false},      {0.3, 0.2, 1, 0.8, 0, false},
                             {0.6, 0.05, 0.3, 0.9, -0.2, true}, {0.5, 0.5, 0.5, 0.5, 0.1, false},
                             {0.9, 0.3, 0.02, 1, 0.3, true},    {0.1, 0, 0.7, 0.6, -0.05, false}};
    const size_t np = std::size(params);
    // Inputs: packed 4:2:2 rows, alpha rows and key rows, each in view-row order.
    auto uyvy = Make(Kind::UyvyAlpha, kW, kH);
    Randomize(*uyvy, 11);
    auto keyIn = Make(Kind::Gray8, kW, kH);
    Randomize(*keyIn, 12);
    ImageView uv(uyvy.get()), kv(keyIn.get());
    std::vector<uint8_t> packed, alpha, key;
    for (uint32_t y = 0; y < kH; ++y) {
        // Rows are copied through the view one at a time, so the files hold no row padding and
        // follow view order whatever the memory layout. The packed row is 124 bytes for 61 pixels,
        // and the script drops the 62nd luma.
        packed.insert(packed.end(), At(uv, 0, y), At(uv, 0, y) + 4 * kWords);
        alpha.insert(alpha.end(), At(uv, 3, y), At(uv, 3, y) + kW);
        key.insert(key.end(), At(kv, 0, y), At(kv, 0, y) + kW);
    }
    WriteFileBytes(ScratchPath("key_packed.raw"), packed);
    WriteFileBytes(ScratchPath("key_alpha.raw"), alpha);
    WriteFileBytes(ScratchPath("key_key.raw"), key);
    std::ostringstream py;
    // Seventeen significant digits carry a double through text unchanged, so Python computes from
    // the same parameters as Set.
    py.precision(17);
    // The script rebuilds the table independently. L already contains the 0.5 for rounding: the
    // plateau truncates it, while the slopes start from the untruncated L and subtract the step
    // repeatedly. At level 0.8 and softness 1, L is 204.5, the plateau is 204 and the next entry
    // is int(203.70 + 0.5) = 204.
    py << "import sys\nimport numpy as np\nimport cv2\nd = sys.argv[1]\n"
       << "H, W, N = " << kH << ", " << kW << ", " << kWords << "\n"
       << "packed = np.fromfile(d + '/key_packed.raw', np.uint8).reshape(H, 4 * N)\n"
       << "alpha = np.fromfile(d + '/key_alpha.raw', np.uint8).reshape(H, W)\n"
       << "key = np.fromfile(d + '/key_key.raw', np.uint8).reshape(H, W).astype(np.int64)\n"
       << "luma = np.ascontiguousarray(packed[:, 1::2][:, :W])\n"
       << "def table(c, h, s, l, o, inv):\n"
       << "    t = np.zeros(256, np.int64)\n"
       << "    lo, hi = max(c - h, 0.0), min(c + h, 1.0)\n"
       << "    li, hj = min(int(lo * 255 + 0.5), 255), min(int(hi * 255 + 0.5), 255)\n"
       << "    L = min(max(l * 255 + 0.5, 0.0), 255.0)\n"
       << "    t[li:hj + 1] = int(L)\n"
       << "    step = L / (s * 255 + 1)\n"
       << "    v = L - step\n"
       << "    for i in range(li - 1, -1, -1):\n        t[i] = int(min(max(v, 0.0), 255.0) + 0.5); v -= step\n"
       << "    v = L - step\n"
       << "    for i in range(hj + 1, 256):\n        t[i] = int(min(max(v, 0.0), 255.0) + 0.5); v -= step\n"
       << "    if inv: t = 255 - t\n"
       << "    off = int(o * 255 + 0.5) if o >= 0 else -int(-o * 255 + 0.5)\n"
       << "    return np.clip(t + off, 0, 255).astype(np.uint8)\n"
       << "tables = [np.arange(256, dtype=np.uint8)]\n";
    for (const auto& p : params)
        py << "tables.append(table(" << p.c << ", " << p.h << ", " << p.s << ", " << p.l << ", " << p.o << ", "
           << (p.inv ? "True" : "False") << "))\n";
    // The table number n in the file names counts from the identity table, so parameter set i
    // belongs to n = i + 1. The product is taken in 64-bit integers because it would wrap in
    // uint8.
    py << "for n, t in enumerate(tables):\n"
       << "    cv2.LUT(alpha, t).tofile(d + '/peer_linear%d.raw' % n)\n"
       << "    k = cv2.LUT(luma, t)\n"
       << "    k.tofile(d + '/peer_luma%d.raw' % n)\n"
       << "    np.floor(k.astype(np.int64) * key / 255.0 + 0.5).astype(np.uint8).tofile(d + '/peer_mul%d.raw' % n)\n";
    const std::string script = ScratchPath("keyers.py");
    // The temporary stream is closed at the end of this statement, so the script is complete on
    // disk before Python starts.
    std::ofstream(script) << py.str();
    const auto r = mivo::testing::Run("/usr/bin/python3 " + script + " " + mivo::testing::ScratchDir());
    ASSERT_EQ(r.exitCode, 0) << r.output;

    auto rows = [&](ImageView& v) {
        std::vector<uint8_t> out;
        for (uint32_t y = 0; y < kH; ++y) out.insert(out.end(), At(v, 0, y), At(v, 0, y) + kW);
        return out;
    };
    auto plain = Make(Kind::Uyvy, kW, kH);  // the same packed rows without alpha
    ImageView pv(plain.get());
    // The luma keyer writes the plain key for a source without alpha and multiplies into the
    // destination for one with alpha. The same pixels in both forms let one luma table test both
    // paths.
    for (uint32_t y = 0; y < kH; ++y) std::memcpy(At(pv, 0, y), At(uv, 0, y), 4 * kWords);
    for (size_t n = 0; n <= np; ++n) {
        LumaKeyer luma;
        LinearKeyer linear;
        if (n > 0) {
            const Params& p = params[n - 1];
            ASSERT_EQ(luma.Set(p.c, p.h, p.s, p.l, p.o, p.inv), 0);
            ASSERT_EQ(linear.Set(p.c, p.h, p.s, p.l, p.o, p.inv), 0);
        }
        const auto peerLinear = ReadFileBytes(ScratchPath("peer_linear" + std::to_string(n) + ".raw"));
        const auto peerLuma = ReadFileBytes(ScratchPath("peer_luma" + std::to_string(n) + ".raw"));
        const auto peerMul = ReadFileBytes(ScratchPath("peer_mul" + std::to_string(n) + ".raw"));
        // The sources keep their line order and only the destination's changes, so a keyer that
        // ignores the sign of the pitch would return the rows flipped.
        for (OriginEnum origin : {TopDown, BottomUp}) {
            auto d = Make(Kind::Gray8, kW, kH, origin);
            ImageView dv(d.get());
            ASSERT_EQ(linear.Do(uv, dv, FixedPointScalar), 0);
            EXPECT_EQ(rows(dv), peerLinear) << "table " << n << " origin " << origin;
            ASSERT_EQ(luma.Do(pv, dv, FixedPointScalar), 0);
            EXPECT_EQ(rows(dv), peerLuma) << "table " << n << " origin " << origin;
            // The multiply reads its second factor from the destination, which still holds the
            // previous key, so the key rows must be loaded again before the call.
            for (uint32_t y = 0; y < kH; ++y) std::memcpy(At(dv, 0, y), &key[size_t(y) * kW], kW);
            ASSERT_EQ(luma.Do(uv, dv, FixedPointScalar), 0);
            EXPECT_EQ(rows(dv), peerMul) << "table " << n << " origin " << origin;
        }
    }
}

}  // namespace
