// The size sweep's view of uncompressed pictures: the formats the video filters trade, their rows laid out as
// ffmpeg lays them (libavutil's planes at alignment 1; packed 4:2:2 in whole pixel pairs, 4 x ceil(w / 2) bytes a
// row) and RGB as a DIB (rows of whole 32-bit words, top-down under a negative height), made and read by
// libswscale from one smooth 4:4:4 picture, and compared plane by plane with a report of the worst place.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/dshow/mtype.h"

namespace sweep {

using Bytes = std::vector<uint8_t>;

enum class Kind {
    Packed422,  // Y0 U Y1 V or U Y0 V Y1 pairs
    Planar,     // Y, then two chroma planes
    Rgb,        // B G R (A) pixels or 15/16-bit words
    Packed444,  // 3 or 4 bytes a pixel, Y U V (A)
};

struct Format {
    const char* name;
    const GUID* subtype;
    uint32_t compression;
    uint16_t bits;
    Kind kind;
    int avFormat;        // ffmpeg's pixel format of the same samples (for Packed422 and Packed444: its planar form)
    int chromaX = 1;     // pixels a chroma sample covers across (planar and packed 4:2:2)
    int chromaY = 1;     // and down
    bool crFirst = false;  // YV12: the Cr plane comes first
    bool uFirst = false;   // UYVY
    int alpha = -1;      // byte of a pixel that holds alpha (-1: none)
};

// Every format a filter here takes or gives.
const std::vector<Format>& Formats();
const Format& FormatNamed(const std::string& name);

// The geometry of one picture of a format in a sample.
struct Plane {
    int64_t offset;  // from the sample's start to the plane's first row in memory
    int32_t rowBytes;  // bytes of a row, padding included
    int32_t width, height;  // samples a row and rows
    int32_t sampleBytes;  // bytes of a sample within the row (0: a packed row is read through Unpack)
};
std::vector<Plane> PlanesOf(const Format& f, int32_t w, int32_t h);
int64_t FrameBytes(const Format& f, int32_t w, int32_t h);

// A media type of the format (VIDEOINFOHEADER2, or VIDEOINFOHEADER when !info2): biWidth w, rectangles of the
// picture, top-down (RGB with a negative height), biSizeImage and the sample size FrameBytes.
CMediaType TypeOf(const Format& f, int32_t w, int32_t h, bool info2 = true, REFERENCE_TIME frameTime = 400000);

// One smooth picture, the same at every size: its pixel (x, y) depends on x and y alone (and the seed), so a
// smaller picture is the top left corner of a larger one. Samples of the format in its media type's layout, made
// by libswscale (BT.601, studio-range YCbCr, full-range RGB) from the 4:4:4 picture; alpha 255.
Bytes Picture(const Format& f, int32_t w, int32_t h, uint32_t seed);
// Ramps across and down a picture of fromW x fromH (by default w x h), as the scaling library makes them at w x h:
// pixel (x, y) sampled at (x x fromW / w, y x fromH / h) of the source, what any symmetric kernel gives a ramp
// there (edges held).
Bytes RampPicture(const Format& f, int32_t w, int32_t h, int32_t fromW = 0, int32_t fromH = 0);
// Another picture, given as the planes of an ffmpeg planar YUV format (its chroma samples repeated over the pixels
// they cover), in the format's layout the same way.
Bytes FromFrame(const Format& f, const uint8_t* const planes[3], const int strides[3], int avFormat, int32_t w,
                int32_t h);

// The samples of each plane as ffmpeg's planar form of the format holds them: Y, Cb, Cr (each of its own size),
// or B, G, R (and A) at full size. Packed 4:2:2 rows give ceil(w / 2) chroma pairs; the second luma of an odd
// width's last pair is left out.
std::vector<Bytes> Unpack(const Format& f, const Bytes& frame, int32_t w, int32_t h);

// How far a picture lies from the expected one: per plane the PSNR, the largest difference and where it is.
struct Verdict {
    bool ok = true;
    double worstPsnr = 99;
    int worstDiff = 0;
    std::string where;  // plane, row and column of the worst difference
};
// `floorDb` for every plane, and for its last row and last column on their own (when they hold 16 samples or more);
// `maxDiff` anywhere.
Verdict Compare(const Format& f, const Bytes& got, const Bytes& want, int32_t w, int32_t h, double floorDb,
                int maxDiff);

}  // namespace sweep
