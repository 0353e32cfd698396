// PictureDesc: how the video components describe one picture in memory (size, line stride, plane
// addresses, pixel format, sample layout, interlacing), and the one account of how such pictures lie in
// a buffer: line bytes, plane sizes and places. Shared by the DV codec libraries, the image scaling
// library, the MPEG video engine, the transform filters and the colour-conversion stand-in, so it lies
// below all of them.
#pragma once

#include <cstddef>
#include <cstdint>

// Pixel-format codes (the `format` word). Bits per pixel are counted over all planes.
enum PictureFormat : int32_t {
    PictureFormatYuv422Alt = 4,  // 16-bit 4:2:2 under a second code; the scaler treats it as packed Y U Y V
    PictureFormatYuv420 = 5,     // planar: luma, then two chroma planes of half width and half height
    PictureFormatYuv411 = 6,     // planar: luma, then two chroma planes of quarter width, full height
    PictureFormatYuv422 = 7,     // packed (layout 1 or -1) or planar (layout 3, chroma half width)
    PictureFormatRgb24 = 8,      // 3 bytes per pixel
    PictureFormatRgb555 = 9,
    PictureFormatRgb565 = 10,
    PictureFormatRgb32 = 11,     // 4 bytes per pixel
    PictureFormatYuv24 = 12,     // packed YUV, 3 bytes per pixel, sample order by the layout
    PictureFormatYuva = 17,      // packed YUV with alpha, 4 bytes per pixel
    PictureFormatGray8 = 18,     // one 8-bit sample per pixel
};

// Sample-layout codes (the `layout` word).
enum PictureLayout : int32_t {
    PictureLayoutPacked = 1,          // one plane; 4:2:2 pairs are Y0 U Y1 V
    PictureLayoutPackedUFirst = -1,   // one plane; 4:2:2 pairs are U Y0 V Y1, 3/4-byte YUV U first
    PictureLayoutPlanar = 3,          // luma at plane0, chroma at plane1 and plane2
    PictureLayoutTwoPlane = 2,        // luma at plane0 and one further plane at plane1
    PictureLayoutTwoPlaneAlt = -2,
};

// `fieldOrder` values. 2 and 3 are the two field orders; converting 3 into 2 moves the picture
// down by one line (the second stored line becomes the first displayed one).
enum PictureFieldOrder : int32_t {
    PictureProgressive = 0,
    PictureInterlaced = 1,        // interlaced, order not stated: fields are paired as they lie
    PictureTopFieldFirst = 2,
    PictureBottomFieldFirst = 3,
};

// The record keeps its field order; with 64-bit pointers the planes take natural alignment.
struct PictureDesc {
    int32_t width;       // pixels
    int32_t height;      // lines; negative: stored bottom-up
    int32_t stride;      // bytes from one line of the first plane to the next; may be negative; 0: unknown
    uint8_t* plane0;     // first line of the first (or only) plane
    uint8_t* plane1;     // second plane of a planar layout, or null
    uint8_t* plane2;     // third plane, or null (the DV decoder may carry an alpha value here)
    int32_t format;      // PictureFormat
    int32_t layout;      // PictureLayout
    int32_t fieldOrder;  // PictureFieldOrder; non-zero: interlaced
};
static_assert(offsetof(PictureDesc, width) == 0);
static_assert(offsetof(PictureDesc, stride) == 8);
static_assert(offsetof(PictureDesc, plane0) == 16);
static_assert(offsetof(PictureDesc, plane2) == 32);
static_assert(offsetof(PictureDesc, format) == 40);
static_assert(offsetof(PictureDesc, fieldOrder) == 48);
static_assert(sizeof(PictureDesc) == 56);

// Geometry shared by the second and third planes of a planar picture. An odd luma width or height rounds
// up, as other tools lay such pictures out (a 351 x 287 4:2:0 picture has 176 x 144 chroma planes): the
// last column or line has chroma of its own. The stride is divided the same way in magnitude and keeps its
// sign, so a chroma line is as long as the chroma width wherever the luma line is as long as the luma width.
// Heights keep their sign likewise. Formats without chroma planes get an 8x8 placeholder that no one reads.
struct PictureChromaGeometry {
    int32_t width;
    int32_t height;
    int32_t stride;
};

// v / n rounded away from zero (n a power of two): the size of the chroma samples that cover v samples.
constexpr int32_t PictureChromaSpan(int32_t v, int32_t n) {
    return v < 0 ? -static_cast<int32_t>((-static_cast<int64_t>(v) + n - 1) / n)
                 : static_cast<int32_t>((static_cast<int64_t>(v) + n - 1) / n);
}

constexpr PictureChromaGeometry PictureChromaOf(const PictureDesc& d) {
    switch (d.format) {
        case PictureFormatYuv420:
            return {PictureChromaSpan(d.width, 2), PictureChromaSpan(d.height, 2), PictureChromaSpan(d.stride, 2)};
        case PictureFormatYuv411: return {PictureChromaSpan(d.width, 4), d.height, PictureChromaSpan(d.stride, 4)};
        case PictureFormatYuv422: return {PictureChromaSpan(d.width, 2), d.height, PictureChromaSpan(d.stride, 2)};
        case PictureFormatYuva: return {d.width, d.height, d.stride};
        default: return {8, 8, d.stride};
    }
}

// Whether a format and layout pack 4:2:2 samples in pixel pairs (Y0 U Y1 V or U Y0 V Y1).
constexpr bool PicturePacked422(int32_t format, int32_t layout) {
    return (format == PictureFormatYuv422 || format == PictureFormatYuv422Alt) &&
           (layout == PictureLayoutPacked || layout == PictureLayoutPackedUFirst);
}

// Pixel pairs of a packed 4:2:2 line `width` pixels wide. Lines hold whole pairs, as other tools lay such
// pictures out: the last pair of an odd width carries the last pixel's luma and chroma (both samples) and a
// second luma sample that repeats the first (a 351-pixel line takes 704 bytes).
constexpr int64_t PicturePairs(int64_t width) { return (width + 1) / 2; }

// Bytes of a line of the first plane, `width` pixels wide, without padding: whole pairs of packed 4:2:2, a
// byte a pixel of planar and gray pictures, and the pixel's bytes of the others (15- and 16-bit RGB two);
// 0 for a format without a layout.
constexpr int64_t PictureLineBytes(int32_t format, int32_t layout, int64_t width) {
    if (PicturePacked422(format, layout)) return 4 * PicturePairs(width);
    switch (format) {
        case PictureFormatYuv422:
        case PictureFormatYuv422Alt:
        case PictureFormatYuv420:
        case PictureFormatYuv411:
        case PictureFormatGray8: return width;
        case PictureFormatRgb555:
        case PictureFormatRgb565: return 2 * width;
        case PictureFormatRgb24:
        case PictureFormatYuv24: return 3 * width;
        case PictureFormatRgb32:
        case PictureFormatYuva: return 4 * width;
        default: return 0;
    }
}

// Uncompressed RGB, whose lines follow the rule of a DIB.
constexpr bool PictureIsRgb(int32_t format) {
    return format == PictureFormatRgb24 || format == PictureFormatRgb32 || format == PictureFormatRgb555 ||
           format == PictureFormatRgb565;
}

// The stride of a picture stored without one: PictureLineBytes, RGB lines padded to whole 32-bit words as a
// DIB's are.
constexpr int64_t PictureStoredLineBytes(int32_t format, int32_t layout, int64_t width) {
    const int64_t bytes = PictureLineBytes(format, layout, width);
    return PictureIsRgb(format) ? (bytes + 3) / 4 * 4 : bytes;
}

// Whether a record's picture has second and third planes that follow its first (the planar YUV formats).
constexpr bool PictureHasChromaPlanes(const PictureDesc& d) {
    if (d.format == PictureFormatYuv420 || d.format == PictureFormatYuv411) return true;
    return (d.format == PictureFormatYuv422 || d.format == PictureFormatYuv422Alt) && d.layout == PictureLayoutPlanar;
}

// A picture stored plane after plane: the first plane's |height| lines of |stride| bytes, then the two
// chroma planes of PictureChromaOf, each |chroma stride| x |chroma height| bytes. The one account of where a
// picture's planes lie and how many bytes it takes, for every filter, media type and library that lays
// pictures out so; a record without chroma planes is its first plane alone.
struct PictureBlocks {
    int64_t luma;    // bytes of the first plane; the first chroma plane starts there
    int64_t chroma;  // bytes of each chroma plane (0 without chroma planes); the second starts at luma + chroma
    int64_t total;   // bytes of the whole picture
};

constexpr PictureBlocks PictureBlocksOf(const PictureDesc& d) {
    auto magnitude = [](int64_t v) { return v < 0 ? -v : v; };
    const int64_t luma = magnitude(d.stride) * magnitude(d.height);
    if (!PictureHasChromaPlanes(d)) return {luma, 0, luma};
    PictureDesc geometry = d;
    if (geometry.format == PictureFormatYuv422Alt) geometry.format = PictureFormatYuv422;
    const PictureChromaGeometry g = PictureChromaOf(geometry);
    const int64_t chroma = magnitude(g.stride) * magnitude(g.height);
    return {luma, chroma, luma + 2 * chroma};
}

// Turns a bottom-up description (negative height) into the equivalent top-down one: plane0 moves
// to the last line in memory and the stride changes sign. Other records pass unchanged. plane1 and
// plane2 are left as given: whoever lays out the chroma planes points them at their last lines.
inline PictureDesc PictureTopDown(PictureDesc d) {
    if (d.height < 0) {
        d.height = -d.height;
        d.plane0 += static_cast<ptrdiff_t>(d.stride) * (d.height - 1);
        d.stride = -d.stride;
    }
    return d;
}
