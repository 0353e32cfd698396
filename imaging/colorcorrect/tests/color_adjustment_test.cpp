// Colour adjustment: setters, statuses, both adjustment paths against an independent numpy model on
// every format they serve (at whatever processor level the run allows, so the capped re-runs take
// the lower kernels), the hand-worked values of both rules, the classification the integer path
// uses, and every vector row against its scalar form.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "imaging/colorconv/color_space_converter.h"
#include "imaging/colorcorrect/color_adjust_rows.h"
#include "imaging/colorcorrect/color_adjustment.h"
#include "imaging/tests/colorconv_images.h"
#include "imaging/tests/colorconv_parity.h"
#include "testing/media.h"
#include "testing/parity.h"

namespace Oru {
// Values fixes the order in which the tests see the five settings: 0 brightness, 1 contrast, 2
// saturation, 3 hue, 4 Y gamma. Case::index in SettersHoldTheirRanges and the literal vectors
// compared with it rely on that order, and so does Setting, whose fields are declared in the same
// sequence.
struct ColorAdjustmentTestAccess {
    static std::vector<double> Values(const ColorAdjustment& a) {
        return {a.brightness_, a.contrast_, a.saturation_, a.hue_, a.yGamma_};
    }
};
}  // namespace Oru

namespace {

using namespace Oru;
using F = FormatCode;

const std::string kModel = std::string(MIVO_SOURCE_DIR) + "/imaging/colorcorrect/tests/adjust_model.py";

struct Format {
    const char* name;
    F code;
    uint32_t bytes;  // per pixel; 2 for the 4:2:2 groups
};
const Format kRgb32{"rgb32", F::Rgb32, 4}, kRgb24{"rgb24", F::Rgb24, 3}, kUyva{"uyva", F::Uyva, 4},
    kYuva{"yuva", F::Yuva, 4}, kUyvy{"uyvy", F::Uyvy, 2};

// Bytes of picture in a line, without the pitch's padding. A 4:2:2 group holds two pixels in 4
// bytes, so an odd width rounds up to a whole group: width 7 gives 4 * 4 = 16 bytes, where rgb24
// at width 13 gives 39.
uint32_t RowBytes(const Format& f, uint32_t w) { return f.code == F::Uyvy ? 4 * ((w + 1) / 2) : f.bytes * w; }

// Fills the whole buffer, padding included, from a generator seeded by the caller. The same
// format, size and seed give the same bytes again, which the whole-call parity test needs when it
// rebuilds its destination for each level.
std::unique_ptr<Image> Filled(const Format& f, uint32_t w, uint32_t h, uint32_t seed) {
    auto im = colortest::MakeImage(f.code, w, h);
    std::mt19937 rng(seed);
    uint8_t* p = im->GetMemoryPointer(0);
    for (uint32_t i = 0; i < im->GetMemorySize(0); ++i) p[i] = uint8_t(rng());
    return im;
}

// Packs the lines of channel 0 tight, dropping what the pitch adds after rowBytes. The model's
// input files are written in this layout and its output files are compared with it, so the two
// sides must keep using the same rowBytes.
std::vector<uint8_t> Rows(const Image& im, uint32_t rowBytes, uint32_t h) {
    std::vector<uint8_t> v;
    const uint8_t* p = im.GetMemoryPointer(0);
    for (uint32_t y = 0; y < h; ++y) v.insert(v.end(), p + size_t(y) * im.GetPitch(0), p + size_t(y) * im.GetPitch(0) + rowBytes);
    return v;
}

// Hands the model all jobs in one run, one job a line, so the interpreter starts once however many
// pictures there are. The numpy probe is a static and runs once per process. The job file has one
// fixed name, so a second call overwrites the first one's list.
void RunModel(const std::string& jobs) {
    static const bool haveOracle = mivo::testing::Run("/usr/bin/python3 -c 'import numpy'").exitCode == 0;
    ASSERT_TRUE(haveOracle) << "/usr/bin/python3 with numpy is an oracle of this test";
    const std::string path = mivo::testing::ScratchPath("adjust_jobs.txt");
    mivo::testing::WriteFileBytes(path, std::vector<uint8_t>(jobs.begin(), jobs.end()));
    const auto r = mivo::testing::Run("/usr/bin/python3 " + kModel + " " + path);
    ASSERT_EQ(r.exitCode, 0) << r.output;
}

// Hue is in degrees; the tests that call the kernels' own functions turn it into radians
// themselves. Initialisers are positional, so a new field or another order changes the meaning of
// every table below.
struct Setting {
    double brightness, contrast, saturation, hue, yGamma;
};

// Goes through the setters, so the object holds values already brought into range: a contrast of
// 200 arrives as 127.99609375. Code that feeds a Setting straight to a kernel or to
// MakeColorAdjustConstants gets no such clamping.
ColorAdjustment Make(const Setting& s) {
    ColorAdjustment a;
    a.SetBrightness(s.brightness);
    a.SetContrast(s.contrast);
    a.SetSaturation(s.saturation);
    a.SetHue(s.hue);
    a.SetYgamma(s.yGamma);
    return a;
}

TEST(ColorAdjustment, SettersHoldTheirRanges) {
    struct Case {
        void (ColorAdjustment::*set)(double);
        double value;
        size_t index;  // brightness, contrast, saturation, hue, Y gamma
        double stored;
    };
    // The upper bound of contrast and saturation is 128 - 1/256 = 127.99609375, which a double
    // holds exactly, so the stored values can be compared with EXPECT_EQ. Each bounded setter is
    // tried past a bound, and some also on it or inside the range; Y gamma has a lower bound of 0,
    // and 7 passes unchanged.
    const Case cases[] = {
        {&ColorAdjustment::SetContrast, 200, 1, 127.99609375},   {&ColorAdjustment::SetContrast, -3, 1, 0},
        {&ColorAdjustment::SetContrast, 127.99609375, 1, 127.99609375},
        {&ColorAdjustment::SetSaturation, 200, 2, 127.99609375}, {&ColorAdjustment::SetSaturation, 0.25, 2, 0.25},
        {&ColorAdjustment::SetBrightness, 1.5, 0, 1},            {&ColorAdjustment::SetBrightness, -7, 0, -1},
        {&ColorAdjustment::SetBrightness, -1, 0, -1},            {&ColorAdjustment::SetHue, 270, 3, 180},
        {&ColorAdjustment::SetHue, -200, 3, -180},               {&ColorAdjustment::SetHue, 33.5, 3, 33.5},
        {&ColorAdjustment::SetYgamma, -0.5, 4, 0},               {&ColorAdjustment::SetYgamma, 7, 4, 7},
    };
    for (const Case& c : cases) {
        ColorAdjustment a;
        (a.*c.set)(c.value);
        EXPECT_EQ(ColorAdjustmentTestAccess::Values(a)[c.index], c.stored) << "value " << c.value;
    }
    // These three setters must leave the five values at their defaults of 0, 1, 1, 0, 1. The
    // assignment to b further down then checks that a copied object carries all five settings.
    ColorAdjustment a;
    a.SetContrastCenter(50);
    a.SetHueOffset(3, 4);
    a.SetMMXonlyStyle(true);
    EXPECT_EQ(ColorAdjustmentTestAccess::Values(a), (std::vector<double>{0, 1, 1, 0, 1}));
    ColorAdjustment b;
    b = Make({0.25, 2, 3, 4, 5});
    EXPECT_EQ(ColorAdjustmentTestAccess::Values(b), (std::vector<double>{0.25, 2, 3, 4, 5}));
}

// A NaN setting takes its lower bound, and both paths draw the picture of that bound (the kernels
// convert the settings to integers, where a NaN has no value).
TEST(ColorAdjustment, NaNSettingsTakeTheirLowerBounds) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(ColorAdjustmentTestAccess::Values(Make({nan, nan, nan, nan, nan})),
              (std::vector<double>{-1, 0, 0, -180, 0}));
    // one[i] puts the NaN in the i-th setting and keeps the rest neutral; bound[i] has that
    // setting's lower bound in the same place. The two tables must stay in step, because the loop
    // pairs them by index.
    const Setting one[] = {{nan, 1, 1, 0, 1}, {0, nan, 1, 0, 1}, {0, 1, nan, 0, 1}, {0, 1, 1, nan, 1}, {0, 1, 1, 0, nan}};
    const Setting bound[] = {{-1, 1, 1, 0, 1}, {0, 0, 1, 0, 1}, {0, 1, 0, 0, 1}, {0, 1, 1, -180, 1}, {0, 1, 1, 0, 0}};
    for (size_t i = 0; i < std::size(one); ++i)
        for (const Format& f : {kRgb32, kRgb24, kUyva, kUyvy})
            for (int32_t style : {0, 2}) {
                if (style == 2 && f.code == F::Uyvy) continue;  // the fixed rule has no 4:2:2 kernel
                SCOPED_TRACE(std::string(f.name) + ", setting " + std::to_string(i) + ", style " + std::to_string(style));
                // Width 13 is one group of 8 and five pixels more, so a NaN that reached either
                // the group code or the per-pixel finish would show. One source feeds both
                // destinations, which leaves the setting as the only difference.
                auto src = Filled(f, 13, 2, 7), a = colortest::MakeImage(f.code, 13, 2), b = colortest::MakeImage(f.code, 13, 2);
                ImageView sv(src.get()), av(a.get()), bv(b.get());
                ASSERT_EQ(Make(one[i]).Do(sv, av, ProcessingStyleEnum(style)), 0);
                ASSERT_EQ(Make(bound[i]).Do(sv, bv, ProcessingStyleEnum(style)), 0);
                EXPECT_EQ(Rows(*a, RowBytes(f, 13), 2), Rows(*b, RowBytes(f, 13), 2));
            }
}

TEST(ColorAdjustment, StatusesLeaveTheDestinationAlone) {
    auto planar = colortest::MakeImage(F::Yuv422p, 8, 2);
    auto rgb32 = colortest::MakeImage(F::Rgb32, 8, 2), rgb24 = colortest::MakeImage(F::Rgb24, 8, 2);
    auto uyva = colortest::MakeImage(F::Uyva, 8, 2), yuva = colortest::MakeImage(F::Yuva, 8, 2);
    auto uyvy = colortest::MakeImage(F::Uyvy, 8, 2), yuy2 = colortest::MakeImage(F::Yuy2, 8, 2);
    auto studio = colortest::MakeImage(F::Rgb32Studio, 8, 2);
    Image empty(static_cast<uint8_t*>(nullptr), 32, colortest::Describe(F::Rgb32, 8, 2), 1, 1);  // no memory
    // Gives every channel a known fill, 0x3C plus its number, so that the before and after copies
    // below compare defined bytes.
    for (Image* im : {planar.get(), rgb32.get(), rgb24.get(), uyva.get(), yuva.get(), uyvy.get(), yuy2.get(), studio.get()})
        for (uint32_t c = 0; c < im->GetNumberOfChannels(); ++c)
            if (uint8_t* p = im->GetMemoryPointer(c)) std::memset(p, 0x3C + int(c), im->GetMemorySize(c));
    struct Case {
        Image* src;
        Image* dst;
        int32_t style;
        int32_t result;
    };
    // The table also pins the order of the checks. A planar source gives 2 and a missing buffer
    // gives 1 even with the unknown style 7, so both come before the style. A mismatch such as
    // rgb32 to rgb24 gives 2 under style 0 but 4 under style 2. Styles 1 and 3 are known but
    // refused with 4, while 4 and -1 give 100.
    const Case cases[] = {
        {planar.get(), rgb32.get(), 7, 2},  // planar before the style
        {rgb32.get(), planar.get(), 0, 2},
        {rgb32.get(), &empty, 7, 1},         // no memory, whatever the style
        {nullptr, rgb32.get(), 0, 1},
        {rgb32.get(), rgb32.get(), 1, 4},    {rgb32.get(), rgb32.get(), 3, 4},
        {rgb32.get(), rgb32.get(), 4, 100},  {rgb32.get(), rgb32.get(), -1, 100},
        {rgb32.get(), rgb24.get(), 0, 2},    {uyva.get(), uyvy.get(), 0, 2},
        {uyva.get(), yuva.get(), 0, 2},      // byte roles differ
        {yuy2.get(), yuy2.get(), 0, 2},      // Y0, Cb, Y1, Cr has no kernel
        {rgb32.get(), rgb24.get(), 2, 4},    {uyva.get(), yuva.get(), 2, 4},
        {rgb32.get(), uyva.get(), 2, 4},     {uyvy.get(), uyvy.get(), 2, 4},
        {studio.get(), studio.get(), 2, 4},
    };
    ColorAdjustment a = Make({0.3, 1.5, 0.5, 20, 2});
    for (const Case& c : cases) {
        // A null source leaves the view without any image set, which is the state that must give
        // status 1. The destination is always set; only its memory may be missing, and then there
        // are no bytes to compare.
        ImageView s, d;
        if (c.src) s.Set(c.src);
        d.Set(c.dst);
        uint8_t* p = c.dst->GetMemoryPointer(0);
        const std::vector<uint8_t> before = p ? std::vector<uint8_t>(p, p + c.dst->GetMemorySize(0)) : std::vector<uint8_t>{};
        EXPECT_EQ(a.Do(s, d, ProcessingStyleEnum(c.style)), c.result) << "style " << c.style;
        if (p) { EXPECT_EQ(std::vector<uint8_t>(p, p + c.dst->GetMemorySize(0)), before); }
    }
    // An empty region is done and writes nothing.
    auto wide = Filled(kUyva, 8, 2, 1);
    const auto before = Rows(*wide, 32, 2);
    ImageView s(wide.get()), d(wide.get());
    s.SetRegionOfInterest(Rectangle(0, 0, 0, 2), WholeFrame);
    for (int32_t style : {0, 2}) EXPECT_EQ(a.Do(s, d, ProcessingStyleEnum(style)), 0);
    EXPECT_EQ(Rows(*wide, 32, 2), before);
}

// Both paths of Do on every format they serve, against the model: style 0 takes the double
// rule; style 2 the fixed-point rule on every processor (below integer SSE in its scalar rows).
TEST(ColorAdjustment, BothPathsAgainstModel) {
    // The fifth setting is deliberately past the setters' range in contrast and saturation, and
    // its Y gamma is 0. The last has no round values, so an error in a coefficient or a rounding
    // has less chance of cancelling out.
    const Setting settings[] = {
        {0, 1, 1, 0, 1},        {0.5, 2, 0.5, 45, 2},    {-0.5, 2, 2, 30, 0.5},
        {0.1, 0.7, 0, -90, 1},  {1, 200, 200, 180, 0},   {-1, 0, 1.3, -170, 1},
        {0.03, 1.1, 1.2, 21, 1.7},
    };
    const Format formats[] = {kRgb32, kRgb24, kUyva, kYuva, kUyvy};
    struct Size {
        uint32_t w, h;
    };
    // 29: three groups of 8 and five more; 13 and 5 as the fixed rule's edge cases; 7 odd for 4:2:2.
    const Size sizes[] = {{29, 3}, {13, 2}, {5, 2}, {7, 1}};
    // Keeps the source picture alive from the first loop, which writes the model's input, to the
    // second, which runs Do on the same pixels. f points into the formats array of this test, so
    // the loop that fills the jobs must take its Format by reference.
    struct Job {
        std::unique_ptr<Image> src;
        std::string in, flp, fixed;
        const Format* f;
        Setting s;
        Size size;
    };
    std::vector<Job> jobs;
    std::string lines;
    for (const Setting& s : settings)
        for (const Format& f : formats)
            for (const Size& z : sizes) {
                // The seed grows with the job's number, so pictures differ from job to job, and
                // the number in the file names keeps the jobs' files apart.
                Job j{Filled(f, z.w, z.h, uint32_t(jobs.size() + 3)), "", "", "", &f, s, z};
                const std::string base = mivo::testing::ScratchPath("adjust_" + std::to_string(jobs.size()));
                j.in = base + ".in";
                j.flp = base + ".float";
                j.fixed = base + ".fixed";
                mivo::testing::WriteFileBytes(j.in, Rows(*j.src, RowBytes(f, z.w), z.h));
                // Seventeen significant digits bring a double back unchanged, so the model
                // computes with exactly the values the class holds. The model is not given the
                // setters' clamping, hence the replacement here: 200 is written as 127.99609375.
                char values[160];
                std::snprintf(values, sizeof values, " %d %d %.17g %.17g %.17g %.17g %.17g\n", z.w, z.h, s.brightness,
                              s.contrast > 128 ? 127.99609375 : s.contrast, s.saturation > 128 ? 127.99609375 : s.saturation,
                              s.hue, s.yGamma);
                lines += j.in + " " + j.flp + " " + f.name + " float" + values;
                // The fixed rule has no 4:2:2 kernel, so no fixed job is written for uyvy and its
                // j.fixed file is never made. The second loop must skip style 2 for that format in
                // the same way.
                if (f.code != F::Uyvy) lines += j.in + " " + j.fixed + " " + f.name + " fixed" + values;
                jobs.push_back(std::move(j));
            }
    RunModel(lines);
    for (Job& j : jobs) {
        const Format& f = *j.f;
        SCOPED_TRACE(std::string(f.name) + " " + std::to_string(j.size.w) + "x" + std::to_string(j.size.h) +
                     " brightness " + std::to_string(j.s.brightness) + " contrast " + std::to_string(j.s.contrast) +
                     " saturation " + std::to_string(j.s.saturation) + " hue " + std::to_string(j.s.hue));
        ColorAdjustment a = Make(j.s);
        for (int32_t style : {0, 2}) {
            if (style == 2 && f.code == F::Uyvy) continue;
            // A larger destination: only the common region changes.
            auto dst = colortest::MakeImage(f.code, j.size.w + 3, j.size.h + 1);
            std::memset(dst->GetMemoryPointer(0), 0x77, dst->GetMemorySize(0));
            ImageView sv(j.src.get()), dv(dst.get());
            ASSERT_EQ(a.Do(sv, dv, ProcessingStyleEnum(style)), 0) << "style " << style;
            const auto want = mivo::testing::ReadFileBytes(style == 2 ? j.fixed : j.flp);
            const uint32_t rowBytes = RowBytes(f, j.size.w);
            ASSERT_EQ(Rows(*dst, rowBytes, j.size.h), want) << "style " << style;
            const uint8_t* p = dst->GetMemoryPointer(0);
            for (uint32_t y = 0; y <= j.size.h; ++y) {
                const uint32_t from = y < j.size.h ? rowBytes : 0;
                for (uint32_t x = from; x < RowBytes(f, j.size.w + 3); ++x)
                    ASSERT_EQ(p[size_t(y) * dst->GetPitch(0) + x], 0x77) << "outside the region at " << x << ", " << y;
            }
        }
        // In place gives the same bytes (style 0; the fixed rule in place is in the row parity).
        auto same = Filled(f, j.size.w, j.size.h, 99);
        // Overwrites all of the random fill, padding too. The sizes agree because both images have
        // the same format, width and height. A copy is used so that j.src stays as it was.
        std::memcpy(same->GetMemoryPointer(0), j.src->GetMemoryPointer(0), j.src->GetMemorySize(0));
        ImageView v(same.get());
        ASSERT_EQ(a.Do(v, v, FloatingPointScalar), 0);
        EXPECT_EQ(Rows(*same, RowBytes(f, j.size.w), j.size.h), mivo::testing::ReadFileBytes(j.flp)) << "in place";
    }
}

// One pixel repeated over a line of 8 (the fixed rule's group) or 5 (its per-pixel finish).
std::vector<uint8_t> OnePixel(const Format& f, std::vector<uint8_t> pixel, const Setting& s, int32_t style,
                              uint32_t w = 8) {
    // The pixel is repeated over the line, the kernel works in place, and the last pixel is
    // returned. At width 8 that pixel lies inside the group of 8, at width 13 among the five left
    // over. For uyvy the four bytes given are one group of two pixels.
    auto im = colortest::MakeImage(f.code, w, 1);
    uint8_t* p = im->GetMemoryPointer(0);
    for (uint32_t x = 0; x < RowBytes(f, w); ++x) p[x] = pixel[x % pixel.size()];
    ImageView v(im.get());
    ColorAdjustment a = Make(s);
    const double angle = s.hue * (3.14159265 / 180);
    // Style 0 goes through Do; the fixed rule is called directly, with brightness scaled to 255
    // and the hue as cosine and sine. Y gamma is not passed on there, so style 2 cases keep it at
    // 1. The last branch takes any other format for rgb32, so style 2 cases must use kUyva or
    // kRgb32.
    if (style == 0) {
        EXPECT_EQ(a.Do(v, v, FloatingPointScalar), 0);
    } else if (f.code == F::Uyva) {
        AdjustUyvaMmx(p, p, w, 1, 0, 0, s.contrast, s.brightness * 255, std::cos(angle), std::sin(angle), s.saturation);
    } else {
        // The RGB kernel needs two conversions, RGB to Cb, Y, Cr before the adjustment and back
        // after it. The uyva kernel gets neither, as its pixels are already in that form.
        const SimdParameterBlock fw = BuildColorAdjustRecord(F::Rgb32, F::Uyvy), bk = BuildColorAdjustRecord(F::Uyvy, F::Rgb32);
        AdjustRgb32Mmx(p, p, w, 1, 0, 0, fw, bk, s.contrast, s.brightness * 255, std::cos(angle), std::sin(angle),
                       s.saturation);
    }
    return std::vector<uint8_t>(p + RowBytes(f, w) - pixel.size(), p + RowBytes(f, w));
}

TEST(ColorAdjustment, HandWorkedValues) {
    using V = std::vector<uint8_t>;
    const Setting neutral{0, 1, 1, 0, 1};
    struct Case {
        const Format* f;
        V in;
        Setting s;
        int32_t style;  // 0 the double rule, 2 the fixed rule
        V out;
    };
    // Luma contrast turns about 16: 100 at contrast 2 gives 84 * 2 + 16 = 184. For luma 250 at
    // contrast 2 and brightness -0.5 the rules part: 484 is cut to 255 before the brightness in
    // the double rule, giving 128, while the fixed rule cuts after it and stays at 255. In the
    // double rule the turned chroma offset drops its fraction: 100 * sin 30 falls just short of
    // 50, so 128 - 49 = 79. Y gamma 2 maps 128 to 255 * (128/255)^2, about 64.
    const Case cases[] = {
        {&kRgb32, {255, 255, 255, 9}, neutral, 0, {254, 254, 254, 9}},
        {&kRgb32, {128, 128, 128, 0}, neutral, 0, {126, 126, 126, 0}},
        {&kRgb32, {255, 0, 0, 0}, neutral, 2, {251, 0, 0, 0}},
        {&kUyva, {128, 235, 128, 1}, {0, 2, 1, 0, 1}, 0, {128, 255, 128, 1}},
        {&kUyva, {128, 10, 128, 1}, {0, 2, 1, 0, 1}, 0, {128, 4, 128, 1}},
        {&kUyva, {128, 100, 128, 1}, {0, 2, 1, 0, 1}, 2, {128, 184, 128, 1}},
        {&kUyva, {128, 250, 128, 1}, {-0.5, 2, 1, 0, 1}, 0, {128, 128, 128, 1}},
        {&kUyva, {128, 250, 128, 1}, {-0.5, 2, 1, 0, 1}, 2, {128, 255, 128, 1}},
        {&kUyva, {128, 10, 128, 1}, {0.5, 1, 1, 0, 1}, 2, {128, 137, 128, 1}},
        {&kUyva, {138, 16, 128, 0}, {0, 1, 1, 45, 1}, 0, {135, 16, 121, 0}},
        {&kUyva, {138, 16, 128, 0}, {0, 1, 1, 45, 1}, 2, {135, 16, 120, 0}},
        {&kUyva, {228, 16, 128, 0}, {0, 1, 1, 30, 1}, 0, {214, 16, 79, 0}},
        {&kUyva, {228, 16, 128, 0}, {0, 1, 1, 30, 1}, 2, {213, 16, 78, 0}},
        {&kUyva, {138, 16, 128, 0}, {0, 1, 1, 90, 1}, 2, {128, 16, 118, 0}},
        {&kUyva, {138, 16, 128, 0}, {0, 1, 1, 180, 1}, 0, {118, 16, 128, 0}},
        {&kUyva, {200, 16, 50, 0}, {0, 1, 2, 0, 1}, 0, {255, 16, 0, 0}},
        {&kUyva, {200, 16, 50, 0}, {0, 1, 2, 0, 1}, 2, {255, 16, 0, 0}},
        {&kUyva, {130, 16, 126, 0}, {0, 1, 0.5, 0, 1}, 2, {129, 16, 127, 0}},
        {&kRgb32, {255, 0, 0, 7}, {0, 1, 0, 0, 1}, 2, {27, 27, 27, 7}},
        {&kUyvy, {128, 16, 128, 128}, {0, 1, 1, 0, 2}, 0, {128, 1, 128, 64}},
        {&kUyvy, {128, 235, 128, 255}, {0, 1, 1, 0, 2}, 0, {128, 217, 128, 255}},
        {&kUyvy, {128, 3, 128, 200}, {0, 1, 1, 0, 0}, 0, {128, 255, 128, 255}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.f->name) + " style " + std::to_string(c.style) + " hue " + std::to_string(c.s.hue));
        EXPECT_EQ(OnePixel(*c.f, c.in, c.s, c.style), c.out);
        // At width 13 the returned pixel comes from the per-pixel finish, so this demands that the
        // finish gives the same bytes as the group of 8.
        if (c.style == 2 && c.f->code == F::Uyva) { EXPECT_EQ(OnePixel(*c.f, c.in, c.s, c.style, 13), c.out) << "width 13"; }
    }
    // The forward record: the Y row in 1/8192 and the output offsets x 16; the back record's input
    // offsets x 128.
    const SimdParameterBlock fw = BuildColorAdjustRecord(F::Rgb32, F::Uyvy), bk = BuildColorAdjustRecord(F::Uyvy, F::Rgb32);
    // The weights apply to bytes in memory order, blue, green, red. They sum to 7036/8192, about
    // 0.859, so white gives 255 * 0.859 + 16 = 235. The output offsets are 128 * 16 = 2048 for
    // chroma and 16 * 16 = 256 for luma; the back record's input offsets are -128 * 128 and -16 *
    // 128.
    EXPECT_EQ(std::vector<int16_t>(fw.matrixFixed[1], fw.matrixFixed[1] + 4), (std::vector<int16_t>{802, 4130, 2104, 0}));
    EXPECT_EQ(std::vector<int16_t>(fw.offsetsFixed + 4, fw.offsetsFixed + 8), (std::vector<int16_t>{2048, 256, 2048, 0}));
    EXPECT_EQ(std::vector<int16_t>(bk.offsetsFixed, bk.offsetsFixed + 4), (std::vector<int16_t>{-16384, -2048, -16384, 0}));
    // The eight-lane tables must agree with the four-value ones: lane 5 holds the value of column
    // 1, and lane 6 below holds that of offset 2, each four places further on.
    EXPECT_EQ(fw.C[1][5], 4130);
    EXPECT_EQ(bk.D[0][6], -16384);
}

TEST(ColorAdjustment, ClassificationOfTheIntegerPath) {
    struct Case {
        F made;
        int32_t colour;        // -1: as made
        int32_t scan;          // -1: as made
        AggregateBitsPerChannelEnum bits;
        F want;
    };
    // For uyvy, colour 3 selects the mono code, 2 is unsupported and 1 keeps the plain code. Scan
    // styles 1 and 2 both make Yuv420p interlaced while 0 does not, and 16 bits a channel turns
    // Rgb32 into Unsupported.
    const Case cases[] = {
        {F::Uyvy, 3, -1, Bits8, F::UyvyMono},      {F::Uyvy, 2, -1, Bits8, F::Unsupported},
        {F::Uyvy, 1, -1, Bits8, F::Uyvy},          {F::Yuv420p, -1, 0, Bits8, F::Yuv420p},
        {F::Yuv420p, -1, 1, Bits8, F::Yuv420pInterlaced}, {F::Yuv420p, -1, 2, Bits8, F::Yuv420pInterlaced},
        {F::Rgb32, -1, -1, Bits16, F::Unsupported}, {F::Rgb32, -1, -1, Bits8, F::Rgb32},
        {F::Yuva, -1, -1, Bits8, F::Yuva},         {F::Rgb24, -1, -1, Bits8, F::Rgb24},
    };
    for (const Case& c : cases) {
        // Scan style and bit depth are set by building the descriptor anew with its other fields
        // carried over. The second rebuild takes d.scanStyle, so a case may ask for both. Colour
        // is set on the finished image instead.
        ImageDescriptor d = colortest::Describe(c.made, 8, 4);
        if (c.scan >= 0) d = ImageDescriptor(8, 4, d.colorSpace, d.channelSampling, d.componentOrder, d.pixelPacking,
                                             ScanStyleEnum(c.scan), FieldPackingDefault, TopDown, 1.0f, d.pixelShaping);
        if (c.bits != Bits8)
            d = ImageDescriptor(8, 4, d.colorSpace, d.channelSampling, d.componentOrder, d.pixelPacking, d.scanStyle,
                                FieldPackingDefault, TopDown, c.bits, 1.0f, d.pixelShaping);
        Image image(d, 64, 16);
        if (c.colour >= 0) image.SetColor(ColorEnum(c.colour));
        EXPECT_EQ(ClassifyImageFormat(&image), c.want) << "made as " << int(c.made);
    }
}

// Every level's rows (the vector form over whole groups, the scalar form over the rest) against
// the scalar rows, separate and in place, for settings from neutral to the ends of the ranges.
// Style 2's fixed-point rule keeps results of its own beside style 0's double precision: up to 22
// levels under hue and saturation changes of in-gamut colours, up to 27 on out-of-gamut YCbCr. Both
// bounds are pinned, and that the two do differ, so that neither side is brought to the other
// without a decision. Most bytes differ by a level or none: the mean difference and the share of
// bytes more than 3 levels apart are bounded too (measured 0.61 and 5.4 % on RGBA, 0.87 and 7.6 %
// on RGB, 0.32 and 2.0 % on YCbCr), so a rule that moves every byte by some levels stays out.
TEST(ColorAdjustment, FixedRuleStaysWithinItsBoundsOfTheDoublePath) {
    // Every setting changes hue, saturation or both. Width 61 below is seven groups of 8 and five
    // pixels, so the figures cover the groups and the finish.
    const Setting settings[] = {{0, 1, 1.7, 35, 1}, {0, 1, 0.4, -120, 1}, {0.1, 1.2, 2.5, 170, 1},
                                {-0.2, 0.9, 1, 90, 1}, {0, 1, 3.9, -45, 1}};
    struct Side {
        const Format* f;
        int bound;     // the largest difference
        double mean;   // the mean difference
        double share;  // of the bytes more than 3 levels apart
    };
    // RGB pixels are in gamut by construction; random Cb, Y, Cr bytes mostly are not.
    const Side sides[] = {{&kRgb32, 22, 0.8, 0.07}, {&kRgb24, 22, 1.1, 0.1}, {&kUyva, 27, 0.4, 0.025},
                          {&kYuva, 27, 0.4, 0.025}};
    for (const Side& side : sides) {
        int worst = 0;
        double total = 0;
        size_t bytes = 0, apart = 0;
        for (const Setting& s : settings) {
            auto src = Filled(*side.f, 61, 33, 5);
            auto d0 = colortest::MakeImage(side.f->code, 61, 33), d2 = colortest::MakeImage(side.f->code, 61, 33);
            ImageView sv(src.get()), v0(d0.get()), v2(d2.get());
            ColorAdjustment a = Make(s);
            ASSERT_EQ(a.Do(sv, v0, FloatingPointScalar), 0);
            ASSERT_EQ(a.Do(sv, v2, IntegerSimd), 0);
            const auto r0 = Rows(*d0, RowBytes(*side.f, 61), 33), r2 = Rows(*d2, RowBytes(*side.f, 61), 33);
            // All bytes count, the fourth byte of the 4-byte formats too. The adjustment leaves
            // that byte alone, so it adds zeros that lower the mean and the share; rgb24 has no
            // such byte, and its limits are set higher.
            for (size_t i = 0; i < r0.size(); ++i) {
                const int d = std::abs(int(r0[i]) - int(r2[i]));
                worst = std::max(worst, d);
                total += d;
                apart += d > 3;
            }
            bytes += r0.size();
        }
        const double mean = total / double(bytes), share = double(apart) / double(bytes);
        // Printed on passing runs as well, so a drift towards the limits can be seen before it
        // fails the test.
        std::printf("[ bounds ] colour adjustment %s: worst %d, mean %.3f, %.1f %% over 3 levels apart\n",
                    side.f->name, worst, mean, 100 * share);
        EXPECT_LE(worst, side.bound) << side.f->name;
        EXPECT_LE(mean, side.mean) << side.f->name;
        EXPECT_LE(share, side.share) << side.f->name;
        // The lower side of the pin: if the two rules ever gave identical bytes for a format, this
        // would fail too.
        EXPECT_GT(worst, 0) << side.f->name;
    }
}

TEST(ColorAdjustParity, EveryLevel) {
    namespace parity = mivo::parity;
    const SimdParameterBlock fw = BuildColorAdjustRecord(F::Rgb32, F::Uyvy), bk = BuildColorAdjustRecord(F::Uyvy, F::Rgb32);
    std::vector<ColorAdjustConstants> sets;
    // These go to MakeColorAdjustConstants without the setters, so the upper bound is written out
    // as 127.99609375. The set runs from neutral to the ends of brightness, contrast and
    // saturation, with hues on both sides of zero.
    for (const Setting& s : {Setting{0, 1, 1, 0, 1}, Setting{0.5, 2, 0.5, 45, 1}, Setting{-1, 127.99609375, 127.99609375, 180, 1},
                             Setting{1, 0, 0, -135, 1}, Setting{-0.3, 0.8, 3, 100, 1}}) {
        const double angle = s.hue * (3.14159265 / 180);
        sets.push_back(MakeColorAdjustConstants(s.contrast, s.brightness * 255, std::cos(angle), std::sin(angle),
                                                s.saturation, &fw, &bk));
    }
    using Routines = ColorAdjustRoutines;
    // Builds the check for one row function, chosen by a pointer to member so that one body serves
    // all four formats. slot and bytes are captured by value because they are parameters of this
    // call, gone by the time the returned lambda runs; scalar, level and sets outlive it.
    auto rows = [&](const Routines& scalar, const Routines& level, ColorAdjustRow Routines::*slot, int bytes) {
        return [&, slot, bytes](auto, auto, parity::Rng& rng) {
            for (const ColorAdjustConstants& k : sets)
                for (const parity::Shape& s : parity::Shapes(8, false))
                    for (bool inPlace : {false, true}) {
                        parity::Area src(bytes * s.width, s.height, s.src);
                        src.Fill(s.pattern, rng);
                        parity::Area a(bytes * s.width, s.height, s.dst, parity::kReferenceFill);
                        parity::Area c(bytes * s.width, s.height, s.dst, parity::kCandidateFill);
                        for (int y = 0; y < s.height; ++y) {
                            const uint8_t* from[2] = {src.Row(y), src.Row(y)};
                            if (inPlace) {
                                // For the in-place run each side gets its own copy of the line and
                                // reads from its own output. Sharing one buffer would feed the
                                // second run the first one's result.
                                std::memcpy(a.Row(y), src.Row(y), size_t(bytes * s.width));
                                std::memcpy(c.Row(y), src.Row(y), size_t(bytes * s.width));
                                from[0] = a.Row(y);
                                from[1] = c.Row(y);
                            }
                            // The reference uses the scalar row for the groups and for the rest.
                            // The candidate uses the level's row with that level's step and the
                            // scalar row for what is left, which is how a line is put together at
                            // that level.
                            RunColorAdjustRow(scalar.*slot, scalar.*slot, scalar.step, bytes, from[0], a.Row(y), s.width, k);
                            RunColorAdjustRow(level.*slot, scalar.*slot, level.step, bytes, from[1], c.Row(y), s.width, k);
                        }
                        ASSERT_TRUE(parity::SameOutput(a, c)) << s << (inPlace ? " in place" : "") << " C " << k.C
                                                              << " B " << k.B << " S " << k.S << " Kc " << k.Kc;
                    }
        };
    };
    const int checked = parity::CheckLevels<Routines>(
        "colorAdjust", SelectColorAdjustRoutines, [&](const Routines& scalar, const Routines& level, parity::Level& check) {
            check.Slot("uyva", scalar.uyva, level.uyva, rows(scalar, level, &Routines::uyva, 4));
            check.Slot("yuva", scalar.yuva, level.yuva, rows(scalar, level, &Routines::yuva, 4));
            check.Slot("rgb32", scalar.rgb32, level.rgb32, rows(scalar, level, &Routines::rgb32, 4));
            check.Slot("rgb24", scalar.rgb24, level.rgb24, rows(scalar, level, &Routines::rgb24, 3));
        });
    // Pins how many levels were compared, so a level that drops out of the run is noticed. It is
    // asked only from Sse2 up, since a lesser processor cannot run them all.
    if (win32::GetCpuInfo().level >= win32::CpuLevel::Sse2) { EXPECT_EQ(checked, 5); }
}

// Every style (refused ones too) as a whole call at every level against the scalar level, on fixed
// settings and random ones drawn from the seed (values past the setters' ranges among them): style
// 2's fixed-point rule everywhere (its scalar rows below integer SSE), the 32-bit RGB lines'
// double-precision finish after the same groups of 8, so the same bytes on every processor.
TEST(ColorAdjustParity, EveryStyleAtEveryLevelGivesTheScalarLevelsBytes) {
    std::vector<Setting> settings = {{0, 1, 1, 0, 1}, {0.5, 2, 0.5, 45, 1}, {-0.3, 0.8, 3, 100, 1}, {0.1, 1.2, 2.5, 170, 1}};
    std::mt19937 rng(mivo::parity::Seed());
    std::uniform_real_distribution<double> u(0.0, 1.0);
    // Brightness runs from -1.2 to 1.2, hue from -400 to 400, and the other three from -0.2 to
    // 4.2, so some draws fall outside the setters' bounds and test the clamping. Elements of a
    // braced list are evaluated left to right, so a seed always deals its numbers to the same
    // settings.
    for (int i = 0; i < 4; ++i)
        settings.push_back({u(rng) * 2.4 - 1.2, u(rng) * 4.4 - 0.2, u(rng) * 4.4 - 0.2, u(rng) * 800 - 400,
                            u(rng) * 4.4 - 0.2});
    for (const Format* f : {&kRgb32, &kRgb24, &kUyva, &kYuva})
        for (const Setting& s : settings)
            for (const int32_t style : {-1, 0, 1, 2, 3, 4, 5, 6})
                for (const uint32_t w : {1u, 7u, 8u, 13u, 29u}) {
                    auto src = Filled(*f, w, 3, w * 5 + 1);
                    mivo::parity::SameAtEveryLevel(
                        std::string("ColorAdjustment ") + f->name + " width " + std::to_string(w) + " hue " +
                            std::to_string(s.hue) + " at style " + std::to_string(style),
                        [&](mivo::parity::CpuLevel level) {
                            // A named object, so it lasts until the lambda returns and the level
                            // holds for the whole Do call.
                            colortest::CapabilitiesAt at{ColorAdjustment::CPUinstructionSet, level};
                            // The destination is refilled with the same bytes for each level.
                            // Without that, a refused style, which writes nothing, would leave
                            // different bytes behind and look like a mismatch.
                            auto dst = Filled(*f, w, 3, 77);
                            ImageView sv(src.get()), dv(dst.get());
                            ColorAdjustment a = Make(s);
                            // The result is the status byte, then the destination before the call,
                            // then the destination after it. The copy has to be taken before Do
                            // runs. With the status in front, levels that write the same picture
                            // but answer differently still count as different; the statuses seen
                            // here, up to 100, fit in a byte.
                            std::vector<uint8_t> out = Rows(*dst, RowBytes(*f, w), 3);
                            out.insert(out.begin(), uint8_t(a.Do(sv, dv, ProcessingStyleEnum(style))));
                            const std::vector<uint8_t> after = Rows(*dst, RowBytes(*f, w), 3);
                            out.insert(out.end(), after.begin(), after.end());
                            return out;
                        });
                }
}

}  // namespace
