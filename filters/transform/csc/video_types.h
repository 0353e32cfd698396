// Video media-type work shared by the colour space converter, the image scaler and the deinterlacer:
// one VIDEOINFOHEADER2 image of any accepted video type, the quantities derived from it, media types
// built back from it, the ten accepted input types, the 24-entry output type list, and the sample
// property copies of the converter and the scaler.
#pragma once

#include <cstdint>

#include "filters/transform/shared/fourcc_map.h"
#include "platform/dshow/interfaces.h"
#include "platform/dshow/mtype.h"
#include "platform/dshow/picture_desc.h"

namespace oxelcsc {

MIVO_GUID(MEDIASUBTYPE_YUVA, 0x41565559, 0x0000, 0x0010, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71);
MIVO_GUID(MEDIASUBTYPE_P420, 0x30323450, 0x0000, 0x0010, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71);
MIVO_GUID(MEDIASUBTYPE_P422, 0x32323450, 0x0000, 0x0010, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71);
MIVO_GUID(MEDIASUBTYPE_P411, 0x31313450, 0x0000, 0x0010, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71);

// The image of a video media type. FORMAT_VideoInfo: the first 48 bytes and the BITMAPINFOHEADER are
// taken, with no interlace, copy-protect or control flags and a 4:3 aspect ratio; FORMAT_VideoInfo2: the
// 112 bytes. Another format type, a missing or short block, or a zero biWidth or biHeight: E_UNEXPECTED.
HRESULT ParseVideoFormat(const AM_MEDIA_TYPE* mt, VIDEOINFOHEADER2* image);

// rcTarget's width and height, or biWidth and biHeight where they are 0.
int32_t PictureWidth(const VIDEOINFOHEADER2& image);
int32_t PictureHeight(const VIDEOINFOHEADER2& image);
// The picture height as a description keeps it, negative for a picture stored bottom-up: PictureHeight, except
// that uncompressed RGB takes its orientation from the sign of biHeight by the DIB's rule (RecordHeight).
int32_t DescribedHeight(const VIDEOINFOHEADER2& image);
// 0 for a planar layout, else the bytes of a line biWidth pixels wide (StoredLineBytes: packed 4:2:2 in whole pixel
// pairs, uncompressed RGB a DIB's line of whole 32-bit words).
int32_t StrideOf(const VIDEOINFOHEADER2& image, int32_t layout);
// The bytes of a picture `width` x |height| of the image's format: |height| such lines `width` pixels wide, or
// for a planar YUV format its three planes (StoredPictureBytes).
uint32_t ImageSize(const VIDEOINFOHEADER2& image, int32_t width, int32_t height);

// A video type made from an image: the subtype, a VIDEOINFOHEADER2 block (`info2`) or an 88-byte
// VIDEOINFOHEADER block, rcSource and rcTarget (0, 0, width, height), biWidth/biHeight as in the image,
// biSizeImage and the sample size the image size of width x height (`sizeImage` >= 0 puts that value there
// instead); a size of 0 makes the samples variable. Temporal compression off.
HRESULT BuildVideoType(CMediaType* mt, const GUID& subtype, const VIDEOINFOHEADER2& image, bool info2, int32_t width,
                       int32_t height, int64_t sizeImage = -1);

// One of the ten accepted input types: MEDIATYPE_Video, an accepted subtype, a format block that parses
// and a (biCompression, biBitCount) with a picture format. E_INVALIDARG otherwise; the image and the
// format and layout codes on success (outputs may be null).
HRESULT ClassifyInputType(const AM_MEDIA_TYPE* mt, VIDEOINFOHEADER2* image, int32_t* format, int32_t* layout);

// The output type list: two entries per format, the even one with a VIDEOINFOHEADER2 block.
struct OutputTypeEntry {
    const GUID* subtype;
    uint32_t compression;
    uint16_t bitCount;
    uint16_t planes;
};
inline constexpr int32_t kOutputTypeCount = 24;
const OutputTypeEntry& OutputType(int32_t entry);  // entry 0..23
inline bool OutputTypeIsInfo2(int32_t entry) { return (entry & 1) == 0; }
// The even entry of a (format, layout) pair; 24 when none has one.
int32_t OutputTypeIndex(int32_t format, int32_t layout);

// Sample properties from input to output. The converter's form copies times and media times only when the
// input has them; the scaler's form always sets them (missing ones 0, a start beyond 94,000 s becomes 0, a
// stop before the start becomes start + 1). Both then set the sync point and copy preroll and
// discontinuity; an input that answers neither yes nor no there gives E_UNEXPECTED.
HRESULT CopySamplePropertiesConvert(IMediaSample* in, IMediaSample* out);
HRESULT CopySamplePropertiesScale(IMediaSample* in, IMediaSample* out);

}  // namespace oxelcsc
