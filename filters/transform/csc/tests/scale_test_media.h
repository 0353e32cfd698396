// Test pictures of the scaler and deinterlacer tests: ffmpeg-made 720 x 576 frames in four formats, their
// video types, and descriptions laid out by hand for driving the scaling library directly.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "filters/transform/csc/tests/csc_test_rig.h"
#include "testing/media.h"

namespace csctest {

struct Format {
    const char* name;
    const GUID* subtype;
    uint32_t compression;
    uint16_t bits;
    const char* ffmpeg;
    int32_t format, layout;
};
inline const Format kYuy2{"YUY2", &MEDIASUBTYPE_YUY2, kFourccYUY2, 16, "yuyv422", 7, 1};
inline const Format kUyvy{"UYVY", &MEDIASUBTYPE_UYVY, kFourccUYVY, 16, "uyvy422", 7, -1};
inline const Format kP420{"P420", &MEDIASUBTYPE_P420, kFourccP420, 12, "yuv420p", 5, 3};
inline const Format kRgb32{"RGB32", &MEDIASUBTYPE_RGB32, kFourccRGB, 32, "bgra", 11, 1};

// One 720 x 576 frame of ffmpeg's test picture, made once per build tree.
inline std::vector<uint8_t> Frame720(const char* pixFmt) {
    const std::string path = mivo::testing::ScratchPath(std::string("pal_") + pixFmt + ".raw");
    mivo::testing::MakeMedia(path, "-f lavfi -i testsrc2=size=720x576:rate=25 -frames:v 1 -f rawvideo -pix_fmt " +
                                       std::string(pixFmt));
    return mivo::testing::ReadFileBytes(path);
}

// A picture's description as a client lays it out by hand: planes one after another, each stored
// bottom-up (last line first, negative strides) when `bottomUp`.
inline PictureDesc Laid(const Format& f, int32_t w, int32_t h, uint8_t* buffer, bool bottomUp, int32_t fieldOrder) {
    const int32_t stride = f.layout == 3 ? w : w * f.bits / 8;
    PictureDesc d{w, h, stride, buffer, nullptr, nullptr, f.format, f.layout, fieldOrder};
    const int32_t cStride = stride / 2, cLines = f.format == 5 ? h / 2 : h;
    if (f.layout == 3) {
        d.plane1 = buffer + stride * h;
        d.plane2 = d.plane1 + cStride * cLines;
    }
    if (bottomUp) {
        d.plane0 += (h - 1) * stride;
        d.stride = -stride;
        if (f.layout == 3) {
            d.plane1 += (cLines - 1) * cStride;
            d.plane2 += (cLines - 1) * cStride;
        }
    }
    return d;
}

inline size_t Bytes(const Format& f, int32_t w, int32_t h) { return size_t(w) * h * f.bits / 8; }

// A type for a picture stored as a record `h` lines high is: top-down, or bottom-up when h is negative (an RGB
// type says so by the opposite sign, as a DIB does).
inline CMediaType TypeOf(const Format& f, int32_t w, int32_t h, DWORD interlace = 0, REFERENCE_TIME frameTime = 400000) {
    CMediaType mt = VideoType(*f.subtype, w, f.compression == kFourccRGB ? -h : h, f.bits, f.compression);
    auto* v = reinterpret_cast<VIDEOINFOHEADER2*>(mt.pbFormat);
    v->dwInterlaceFlags = interlace;
    v->AvgTimePerFrame = frameTime;
    return mt;
}

}  // namespace csctest
