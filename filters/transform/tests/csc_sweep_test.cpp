// Pictures of every size through the colour space converter (every input format into every output it offers), the
// image scaler and the deinterlacer (every format, at the picture's own size): rows as ffmpeg lays them, each output
// against libswscale's picture of the same source, every byte of every row written, and sample sizes equal to the
// output type's and to ffmpeg's.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>

#include "filters/transform/csc/csc_filter.h"
#include "filters/transform/csc/deinterlacer_filter.h"
#include "filters/transform/csc/scaler_filter.h"
#include "filters/transform/tests/picture_oracle.h"
#include "filters/transform/tests/sweep_rig.h"
#include "filters/transform/tests/sweep_table.h"
#include "filters/transform/tests/sweep_cases.h"
#include "platform/com/objbase.h"

namespace {

using namespace sweep;

template <class Filter>
CBaseFilter* Make() {
    HRESULT hr = S_OK;
    auto* f = static_cast<Filter*>(Filter::CreateInstance(nullptr, &hr));
    if (f) f->NonDelegatingAddRef();
    return f;
}

// A scaler that makes pictures of that size.
CBaseFilter* MakeScaler(const Size& to) {
    CBaseFilter* f = Make<oxelcsc::CImageScalerFilter>();
    auto* scaler = static_cast<oxelcsc::CImageScalerFilter*>(f);
    if (scaler) scaler->SetValue(105, to.w), scaler->SetValue(106, to.h);
    return f;
}

// Another size for a picture of the grid: spread over the grid, so that a picture is made larger or smaller across
// and down by many ratios; half the size for the large ones. At least 4 either way: a reduction to a line or two
// weighs the lines the kernels hold at the first edge, and the ramps say nothing there.
Size ScaledSize(const Size& s) {
    if (s.w > 67 || s.h > 67) return {std::max(4, s.w / 2), std::max(4, s.h / 2)};
    return {4 + (s.w * 37 + 11) % 64, 4 + (s.h * 53 + 7) % 64};
}

// The formats the three filters take.
const char* const kInputs[] = {"UYVY", "YUY2", "RGB24", "RGB32", "ARGB32", "P420", "YV12", "P411", "P422", "YUVA"};

TEST(SizeSweep, ConverterScalerAndDeinterlacerAtEverySize) {
    CoInitialize(nullptr);
    Table table("converter, scaler and deinterlacer: pictures of every size");
    for (const Size& s : Sizes(0.5)) {
        for (const char* name : kInputs) {
            const Format& in = FormatNamed(name);
            const Bytes picture = Picture(in, s.w, s.h, Seed());
            const CMediaType inputType = TypeOf(in, s.w, s.h);
            for (const Format& out : Formats()) {
                // Within a few levels where both sides convert (the converter repeats chroma samples, libswscale
                // interpolates them; 15- and 16-bit RGB keep 5 or 6 bits); layouts that part show as tens of levels.
                const Case c{"converter", &in, &out, s, /*inPlace=*/false, 30.0, 24};
                RunCase(table, c, Make<oxelcsc::CColorSpaceConverterFilter>, {&picture});
            }
            const Case copy{"scaler", &in, &in, s, false, 40.0, 8};
            RunCase(table, copy, Make<oxelcsc::CImageScalerFilter>, {&picture});
            // And into another size of the grid, larger or smaller in either direction: ramps across and down, which
            // any symmetric kernel keeps, against the ramps of the new size. Near the edges of a strong reduction the
            // kernels mean lines held at the edge, and subsampled chroma lies where its own plane's list puts it: the
            // bounds leave room for that, not for a line read from the wrong place (tens of levels, 10 dB).
            const Size to = ScaledSize(s);
            const Bytes ramps = RampPicture(in, s.w, s.h), scaled = RampPicture(in, to.w, to.h, s.w, s.h);
            const Case scale{"scaler to another size", &in, &in, to, false, 22.0, 48};
            RunCase(table, scale, [&] { return MakeScaler(to); }, {&ramps, &inputType}, &scaled);
            // A still picture, in place: the deinterlacer's lines made from their neighbours lie near the picture's (the
            // last line of the second field, with one neighbour, a line's step away).
            const Case deinterlace{"deinterlacer", &in, &in, s, true, 26.0, 16};
            RunCase(table, deinterlace, Make<oxelcsc::CDeinterlacerFilter>, {&picture});
        }
    }
    CoUninitialize();
}

}  // namespace
