// Pictures of odd sizes as ffmpeg writes them, through the colour space converter, the deinterlacer and the
// scaler: planar 4:2:0 with chroma planes of ceil(w / 2) x ceil(h / 2) (av_image_get_buffer_size's layout).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "filters/transform/csc/csc_filter.h"
#include "filters/transform/csc/deinterlacer_filter.h"
#include "filters/transform/csc/scaler_filter.h"
#include "filters/transform/shared/tests/file_graph.h"
#include "filters/transform/shared/video_filter_settings.h"
#include "platform/dshow/uuids.h"
#include "testing/media.h"

using namespace oxelcsc;
using mivo::testing::Psnr;

namespace {

struct Size {
    int32_t w, h;
};
// Odd and even widths and heights, and pictures of a few pixels or lines.
const Size kSizes[] = {{351, 287}, {352, 287}, {351, 288}, {352, 288}, {2, 3}, {17, 5}, {720, 5}};
constexpr int kFrames = 2;

std::string Name(const Size& s) { return std::to_string(s.w) + "x" + std::to_string(s.h); }

// ffmpeg's planes of a 4:2:0 frame: w x h luma, then two chroma planes of ceil(w / 2) x ceil(h / 2).
struct Planes420 {
    int32_t w, h, cw, ch;
    explicit Planes420(const Size& s) : w(s.w), h(s.h), cw((s.w + 1) / 2), ch((s.h + 1) / 2) {}
    size_t Luma() const { return size_t(w) * h; }
    size_t Chroma() const { return size_t(cw) * ch; }
    size_t Frame() const { return Luma() + 2 * Chroma(); }
};

// PSNR of each plane of every frame (Y, Cb, Cr), `got` with its chroma planes in the order given; planes narrower
// than `minWidth` are not compared.
void ExpectPlanes(const std::vector<uint8_t>& got, const std::vector<uint8_t>& want, const Planes420& p, bool crFirst,
                  double floor, const std::string& what, int32_t minWidth = 0) {
    ASSERT_EQ(got.size(), want.size()) << what;
    const char* names[] = {"Y", "Cb", "Cr"};
    double lowest = 99;
    for (size_t f = 0; f + p.Frame() <= want.size(); f += p.Frame()) {
        const size_t at[] = {0, p.Luma(), p.Luma() + p.Chroma()};
        const size_t gotAt[] = {0, crFirst ? at[2] : at[1], crFirst ? at[1] : at[2]};
        for (int k = 0; k < 3; ++k) {
            if ((k ? p.cw : p.w) < minWidth) continue;
            const size_t n = k ? p.Chroma() : p.Luma();
            const double psnr = Psnr(got.data() + f + gotAt[k], want.data() + f + at[k], n);
            EXPECT_GE(psnr, floor) << what << ", frame " << f / p.Frame() << ", plane " << names[k];
            lowest = std::min(lowest, psnr);
        }
    }
    std::printf("[ oracle ] %s: every plane %.1f dB or more\n", what.c_str(), lowest);
}

// The test picture of a size: ffmpeg's test source of at least 352 x 288, softened (`smooth`: a still picture that
// the deinterlacer leaves as it is) or not, cut from its top left corner exactly (odd sizes kept). `then` continues
// the filter chain.
std::string PictureChain(const Size& s, bool smooth, const std::string& then = "") {
    return "-f lavfi -i testsrc2=size=" + std::to_string(std::max(s.w + s.w % 2, 352)) + "x" +
           std::to_string(std::max(s.h + s.h % 2, 288)) + ":rate=25 -vf " + (smooth ? "gblur=sigma=4," : "") +
           "crop=" + std::to_string(s.w) + ":" + std::to_string(s.h) + ":0:0:exact=1" + then + " -frames:v " +
           std::to_string(kFrames);
}

std::string FileName(const Size& s, bool smooth, const char* what) {
    return mivo::testing::ScratchPath("odd_" + Name(s) + (smooth ? "_smooth" : "") + what);
}

// Its frames as raw yuv420p, as ffmpeg lays them out.
std::string RawPicture(const Size& s, bool smooth = false) {
    const std::string path = FileName(s, smooth, ".yuv");
    mivo::testing::MakeMedia(path, PictureChain(s, smooth) + " -pix_fmt yuv420p -f rawvideo");
    return path;
}

// An AVI of those frames as ffmpeg writes it: "YV12" (planes Y, Cr, Cb) or "P420" (Y, Cb, Cr: ffmpeg's I420 file
// with its FOURCC renamed, since ffmpeg writes no such tag itself).
std::string Avi(const Size& s, bool yv12, bool smooth = false) {
    const std::string path = FileName(s, smooth, yv12 ? "_yv12.avi" : "_p420.avi");
    mivo::testing::MakeMedia(path, yv12 ? PictureChain(s, smooth, ",format=yuv420p,shuffleplanes=0:2:1") +
                                              " -c:v rawvideo -pix_fmt yuv420p -vtag YV12 -f avi"
                                        : PictureChain(s, smooth) + " -c:v rawvideo -pix_fmt yuv420p -vtag I420 -f avi");
    if (!yv12) {
        std::vector<uint8_t> bytes = mivo::testing::ReadFileBytes(path);
        const std::string from = "I420";
        for (auto at = std::search(bytes.begin(), bytes.end(), from.begin(), from.end()); at != bytes.end();
             at = std::search(at + 4, bytes.end(), from.begin(), from.end()))
            *at = 'P';
        mivo::testing::WriteFileBytes(path, bytes);
    }
    return path;
}

// The filters registered (a test of this program unregisters their library, and FileGraph registers it once).
void RegisterFilters() { pagerig::Regsvr("oxelCSC.so", false); }

IVideoFilterSettings* Settings(IBaseFilter* f) {
    IVideoFilterSettings* s = nullptr;
    f->QueryInterface(IID_IVideoFilterSettings, reinterpret_cast<void**>(&s));
    return s;
}

// The filter's offered type with `subtype`, connected to the sink; the graph run to its end.
struct Output {
    std::vector<uint8_t> bytes;
    int samples = 0;
    int64_t sampleSize = -1;  // of the output type
};
Output RunFile(filegraph::FileGraph& g, const GUID& subtype) {
    Output r;
    CMediaType out;
    for (int i = 0; i < 24 && !out.IsValid(); ++i) {
        const CMediaType offered = g.Offered(i);
        if (offered.IsValid() && *offered.Subtype() == subtype) out = offered;
    }
    EXPECT_TRUE(out.IsValid()) << "no such output offered";
    if (!out.IsValid()) return r;
    r.sampleSize = out.GetSampleSize();
    EXPECT_EQ(g.ConnectOutput(out), S_OK);
    EXPECT_EQ(g.Run(), EC_COMPLETE);
    r.bytes = g.sink->bytes;
    r.samples = g.sink->samples;
    return r;
}

// Through each filter, from the YV12 and the P420 file of every size: planes as ffmpeg wrote them (the converter
// into P420 converts 4:2:0 into itself; the deinterlacer leaves a picture without motion as it is;
// the scaler at the same size copies), samples of ffmpeg's size, and the output type saying so. The converter's
// YUY2 is ffmpeg's conversion with chroma lines repeated, in whole pixel pairs (a lone last pixel in a pair of its
// own: its luma twice, its Cb and Cr).
TEST(OddSizeFiles, Planar420ThroughEveryFilterInFfmpegsLayout) {
    ASSERT_TRUE(mivo::testing::RequireTools({"ffmpeg"}));
    RegisterFilters();
    for (const Size& s : kSizes) {
        const Planes420 p(s);
        const std::vector<uint8_t> want = mivo::testing::ReadFileBytes(RawPicture(s));
        ASSERT_EQ(want.size(), kFrames * p.Frame()) << Name(s);
        for (bool yv12 : {true, false}) {
            const std::string path = Avi(s, yv12);
            const std::string in = Name(s) + (yv12 ? " YV12" : " P420");
            // The converter into 4:2:0 (which it offers as P420).
            {
                filegraph::FileGraph g("oxelCSC.so");
                ASSERT_EQ(g.Open(path, CLSID_ColorSpaceConverter), S_OK) << in;
                const Output r = RunFile(g, MEDIASUBTYPE_P420);
                EXPECT_EQ(r.samples, kFrames) << in;
                EXPECT_EQ(r.sampleSize, int64_t(p.Frame())) << in;
                ExpectPlanes(r.bytes, want, p, false, 45.0, in + " -> converter P420");
            }
            // The converter into YUY2: ffmpeg's planes with each chroma line serving two lines, a lone last pixel
            // in a pair of its own. (ffmpeg's own packed 4:2:2 leaves the last pair of some odd widths unwritten.)
            {
                filegraph::FileGraph g("oxelCSC.so");
                ASSERT_EQ(g.Open(path, CLSID_ColorSpaceConverter), S_OK) << in;
                const Output r = RunFile(g, MEDIASUBTYPE_YUY2);
                const size_t line = 4 * size_t((s.w + 1) / 2);
                EXPECT_EQ(r.sampleSize, int64_t(line * s.h)) << in;
                std::vector<uint8_t> yuy2;
                for (size_t f = 0; f < want.size(); f += p.Frame()) {
                    const uint8_t* y = want.data() + f;
                    const uint8_t* cb = y + p.Luma();
                    const uint8_t* cr = cb + p.Chroma();
                    for (int32_t row = 0; row < s.h; ++row)
                        for (int32_t x = 0; x < int32_t(line / 2); ++x) {
                            const size_t c = size_t(row / 2) * p.cw + size_t(x / 2);
                            yuy2.push_back(y[size_t(row) * s.w + std::min(x, s.w - 1)]);
                            yuy2.push_back(x % 2 ? cr[c] : cb[c]);
                        }
                }
                ASSERT_EQ(r.bytes.size(), yuy2.size()) << in;
                EXPECT_GE(Psnr(r.bytes.data(), yuy2.data(), yuy2.size()), 45.0) << in << " -> converter YUY2";
                if (s.w % 2) {  // the lone pixels' pairs on their own
                    std::vector<uint8_t> a, b;
                    for (size_t k = line - 4; k < r.bytes.size(); k += line)
                        for (size_t i = k; i < k + 4; ++i) a.push_back(r.bytes[i]), b.push_back(yuy2[i]);
                    EXPECT_GE(Psnr(a.data(), b.data(), a.size()), 45.0) << in << " -> converter YUY2, last column";
                }
            }
            // The deinterlacer, in place, on the softened picture.
            {
                filegraph::FileGraph g("oxelCSC.so");
                ASSERT_EQ(g.Open(Avi(s, yv12, true), CLSID_VideoDeinterlacer), S_OK) << in;
                const Output r = RunFile(g, yv12 ? MEDIASUBTYPE_YV12 : MEDIASUBTYPE_P420);
                EXPECT_EQ(r.samples, kFrames) << in;
                EXPECT_EQ(r.bytes.size(), kFrames * p.Frame()) << in;
                // A plane narrower than the blend's unit of four samples takes the interpolated lines throughout.
                ExpectPlanes(r.bytes, mivo::testing::ReadFileBytes(RawPicture(s, true)), p, yv12, 45.0,
                             in + " -> deinterlacer", 4);
            }
            // The scaler at the file's size.
            {
                filegraph::FileGraph g("oxelCSC.so");
                ASSERT_EQ(g.Open(path, CLSID_ImageScaler), S_OK) << in;
                const Output r = RunFile(g, yv12 ? MEDIASUBTYPE_YV12 : MEDIASUBTYPE_P420);
                EXPECT_EQ(r.samples, kFrames) << in;
                EXPECT_EQ(r.sampleSize, int64_t(p.Frame())) << in;
                ExpectPlanes(r.bytes, want, p, yv12, 45.0, in + " -> scaler");
            }
        }
    }
}

// The scaler into odd sizes from 352 x 288: samples of ffmpeg's layout (351 x 287: 151,425 bytes), and planes
// within reach of ffmpeg's bilinear scale of the same frames (whose sample positions differ from ours by at most
// a pixel's fraction at these ratios).
TEST(OddSizeFiles, ScalerIntoOddSizesWritesFfmpegsLayout) {
    ASSERT_TRUE(mivo::testing::RequireTools({"ffmpeg"}));
    RegisterFilters();
    const Size from{352, 288};
    for (bool yv12 : {true, false}) {
        const std::string path = Avi(from, yv12);
        for (const Size& to : {Size{351, 287}, Size{352, 287}, Size{351, 288}}) {
            const Planes420 p(to);
            const std::string what = std::string(yv12 ? "YV12 " : "P420 ") + Name(to);
            filegraph::FileGraph g("oxelCSC.so");
            ASSERT_EQ(g.Open(path, CLSID_ImageScaler), S_OK);
            IVideoFilterSettings* settings = Settings(g.filter);
            ASSERT_NE(settings, nullptr);
            ASSERT_EQ(settings->SetValue(2, 0), S_OK);
            ASSERT_EQ(settings->SetValue(1, 20), S_OK);  // a triangle both ways, as ffmpeg's bilinear
            ASSERT_EQ(settings->SetValue(105, to.w), S_OK);
            ASSERT_EQ(settings->SetValue(106, to.h), S_OK);
            settings->Release();
            const Output r = RunFile(g, yv12 ? MEDIASUBTYPE_YV12 : MEDIASUBTYPE_P420);
            EXPECT_EQ(r.samples, kFrames) << what;
            EXPECT_EQ(r.sampleSize, int64_t(p.Frame())) << what;
            const std::string scaled = mivo::testing::ScratchPath("odd_scaled_" + Name(to) + ".yuv");
            mivo::testing::MakeMedia(scaled, PictureChain(from, false, ",scale=" + std::to_string(to.w) + ":" +
                                                                    std::to_string(to.h) + ":flags=bilinear") +
                                                 " -pix_fmt yuv420p -f rawvideo");
            ExpectPlanes(r.bytes, mivo::testing::ReadFileBytes(scaled), p, yv12, 45.0, what);
        }
    }
}

}  // namespace
