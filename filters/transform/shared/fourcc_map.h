// Translation between the media types' (FOURCC, bit count) and the picture records' (format,
// layout) codes, shared by every video filter.
#pragma once

#include <cstdint>

#include "platform/dshow/picture_desc.h"
#include "platform/win32/types.h"

// The four characters read as a little-endian 32-bit number ("YUY2" is 0x32595559).
constexpr uint32_t MakeFourcc(const char (&s)[5]) {
    return uint32_t(uint8_t(s[0])) | uint32_t(uint8_t(s[1])) << 8 | uint32_t(uint8_t(s[2])) << 16 |
           uint32_t(uint8_t(s[3])) << 24;
}

inline constexpr uint32_t kFourccYUY2 = MakeFourcc("YUY2");
inline constexpr uint32_t kFourccUYVY = MakeFourcc("UYVY");
inline constexpr uint32_t kFourccYUVA = MakeFourcc("YUVA");
inline constexpr uint32_t kFourccYV12 = MakeFourcc("YV12");
inline constexpr uint32_t kFourccP420 = MakeFourcc("P420");
inline constexpr uint32_t kFourccP411 = MakeFourcc("P411");
inline constexpr uint32_t kFourccP422 = MakeFourcc("P422");
inline constexpr uint32_t kFourcc8bpp = MakeFourcc("8bpp");
inline constexpr uint32_t kFourccRGB = 0;  // uncompressed RGB (BI_RGB)

// (FOURCC, bit count) -> (format, layout):
//   RGB (0) 15 -> (9, 1), 16 -> (10, 1), 24 -> (8, 1), 32 -> (11, 1);
//   "P420"/"YV12" -> (5, 3), "P411" -> (6, 3), "P422" -> (7, 3), "YUVA" -> (17, 1), "8bpp" -> (18, 1)
//   at any bit count; "YUY2" 16/24/32 -> (7/12/17, 1); "UYVY" 16/24/32 -> (7/12/17, -1).
// E_INVALIDARG (nothing written) for a null out pointer or a pair without an entry; else S_OK.
HRESULT FourccToPictureFormat(uint32_t fourcc, uint16_t bitCount, int32_t* format, int32_t* layout);

// (format, layout) -> (FOURCC, bit count):
//   4 or 7 with layout 1 / -1 / 3 -> "YUY2" / "UYVY" / "P422", 16; 5 -> "P420", 12; 6 -> "P411", 12;
//   8 / 9 / 10 / 11 -> RGB 24 / 15 / 16 / 32; 12 with 1 / -1 -> "YUY2" / "UYVY", 24;
//   17 with 1 / -1 -> "YUY2" / "UYVY", 32; 18 -> "8bpp", 8 (layouts not listed: any).
// E_INVALIDARG (nothing written) for a null out pointer or a pair without an entry; else S_OK.
HRESULT PictureFormatToFourcc(int32_t format, int32_t layout, uint32_t* fourcc, uint16_t* bitCount);

// Bytes of a line `width` pixels wide of a media type's (FOURCC, bit count): PictureStoredLineBytes of the format the
// pair names (packed 4:2:2 in whole pixel pairs, uncompressed RGB a DIB's line of whole 32-bit words, a YV12 line a
// byte a pixel whatever its header's bit count). A pair without a format counts its bit count.
int64_t StoredLineBytes(uint32_t fourcc, uint16_t bitCount, int64_t width);

// Bytes of a picture `width` x |height| of a media type's (FOURCC, bit count): |height| lines of StoredLineBytes,
// except that a planar YUV picture is its luma plane of `width`-byte lines and its two chroma planes as
// PictureBlocksOf lays them out (an odd size rounding its chroma up, as other tools write such pictures).
int64_t StoredPictureBytes(uint32_t fourcc, uint16_t bitCount, int64_t width, int64_t height);

// How a media type stores a picture `height` lines high (its rectangle's height, else biHeight), as a picture
// record says it: negative for a picture stored bottom-up. Uncompressed RGB follows the DIB's rule, bottom-up
// under a positive biHeight and top-down under a negative one; any other format keeps `height` as it is (top-down
// under a positive height, bottom-up under a negative one).
constexpr int32_t RecordHeight(uint32_t compression, int32_t biHeight, int32_t height) {
    if (compression != kFourccRGB) return height;
    const int32_t lines = height < 0 ? -height : height;
    return biHeight > 0 ? -lines : lines;
}
// The biHeight of a type `compression` for a picture `height` lines high written top-down: negative for
// uncompressed RGB (a top-down DIB), positive for anything else.
constexpr int32_t TopDownTypeHeight(uint32_t compression, int32_t height) {
    const int32_t lines = height < 0 ? -height : height;
    return compression == kFourccRGB ? -lines : lines;
}

// Writes zeros over the bytes of each line of an uncompressed RGB picture past its pixels, up to its DIB line (the
// stride may be larger: what lies beyond belongs to a wider buffer): a DIB's lines are whole 32-bit words and the
// picture written is all of them. Lines plane0 + y x stride for y below |height|; other formats are left alone.
void ClearLinePadding(const PictureDesc& d);

// A "YV12" picture is planar 4:2:0 like "P420" (the same format and layout codes), with its Cr plane before its
// Cb plane. The codes cannot say so: whoever describes a YV12 picture's planes names them (`crFirst`).
bool IsCrFirst(uint32_t fourcc);

// Names the chroma planes of a planar record that lie behind its luma plane, as a record with plane1 and plane2
// at 0 means them: the first block is Cb (plane1) and the second Cr (plane2), or the other way round when
// `crFirst`. The record is top-down with its stride known (a turned-around bottom-up record has plane0 at its
// top line and a negative stride; its planes are then named at their top lines too). Packed records, and a
// record whose two chroma planes are both named, are left as they are.
void PlaceChromaPlanes(PictureDesc* d, bool crFirst);
