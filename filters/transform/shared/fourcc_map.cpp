/*
 * Two switch tables translate between a media type's (FOURCC, bit count) and a picture record's
 * (format, layout), and the size functions go through the first table, so that sizes follow from
 * the format rather than from the header. The tables are not exact inverses: YV12 turns into the
 * same pair as P420 and comes back as P420, so its plane order has to travel separately, from
 * IsCrFirst into PlaceChromaPlanes. The remaining functions work on a picture's memory through its
 * record, which must already hold its format, layout, stride and height.
 */
#include "filters/transform/shared/fourcc_map.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>

HRESULT FourccToPictureFormat(uint32_t fourcc, uint16_t bitCount, int32_t* format, int32_t* layout) {
    if (!format || !layout) return E_INVALIDARG;
    // Both results stay in locals until the switch has succeeded, which keeps the outputs
    // untouched on failure. Packed is the default, so only the planar and U-first cases set l.
    int32_t f = 0, l = PictureLayoutPacked;
    switch (fourcc) {
    case kFourccRGB:
        switch (bitCount) {
        case 15: f = PictureFormatRgb555; break;
        case 16: f = PictureFormatRgb565; break;
        case 24: f = PictureFormatRgb24; break;
        case 32: f = PictureFormatRgb32; break;
        default: return E_INVALIDARG;
        }
        break;
    case kFourccP420:
    case kFourccYV12: f = PictureFormatYuv420, l = PictureLayoutPlanar; break;
    case kFourccP411: f = PictureFormatYuv411, l = PictureLayoutPlanar; break;
    case kFourccP422: f = PictureFormatYuv422, l = PictureLayoutPlanar; break;
    // The reverse table answers YUY2 at 32 bits for this pair, so the YUVA code does not survive a
    // round trip.
    case kFourccYUVA: f = PictureFormatYuva; break;
    case kFourcc8bpp: f = PictureFormatGray8; break;
    case kFourccYUY2:
    case kFourccUYVY:
        switch (bitCount) {
        case 16: f = PictureFormatYuv422; break;
        case 24: f = PictureFormatYuv24; break;
        case 32: f = PictureFormatYuva; break;
        default: return E_INVALIDARG;
        }
        // Both byte orders share the bit count table above and differ only here: UYVY at 16 bits
        // gives Yuv422 with the U-first layout.
        l = fourcc == kFourccYUY2 ? PictureLayoutPacked : PictureLayoutPackedUFirst;
        break;
    default:
        return E_INVALIDARG;
    }
    *format = f;
    *layout = l;
    return S_OK;
}

int64_t StoredLineBytes(uint32_t fourcc, uint16_t bitCount, int64_t width) {
    // A header's bit count chooses the format where it tells formats apart (packed 4:2:2 at 16, 24 or 32 bits) and
    // may say anything where it does not (ffmpeg's YV12 of yuva420p frames says 20): the format's own line counts.
    int32_t format = 0, layout = 0;
    if (SUCCEEDED(FourccToPictureFormat(fourcc, bitCount, &format, &layout)))
        return PictureStoredLineBytes(format, layout, width);
    // The division rounds down: 12 bits at width 5 gives 60 / 8 = 7 bytes.
    return int64_t(bitCount) * width / 8;
}

int64_t StoredPictureBytes(uint32_t fourcc, uint16_t bitCount, int64_t width, int64_t height) {
    // Negated as a 64-bit number, so even the lowest int32 height has a positive counterpart.
    if (height < 0) height = -height;
    int32_t format = 0, layout = 0;
    // The record's fields are int32, so larger sizes skip the plane geometry and use the plain
    // product below instead of being cut by the casts.
    if (SUCCEEDED(FourccToPictureFormat(fourcc, bitCount, &format, &layout)) && width > 0 && width <= INT32_MAX &&
        height <= INT32_MAX) {
        const PictureDesc d{int32_t(width), int32_t(height), int32_t(width), nullptr, nullptr, nullptr, format, layout, 0};
        if (PictureHasChromaPlanes(d)) return PictureBlocksOf(d).total;
    }
    // Reached by packed formats and unknown pairs. RGB at 24 bits, 3 x 2: 9 pixel bytes round up
    // to a 12-byte line, 24 bytes in all.
    return StoredLineBytes(fourcc, bitCount, width) * height;
}

HRESULT PictureFormatToFourcc(int32_t format, int32_t layout, uint32_t* fourcc, uint16_t* bitCount) {
    if (!fourcc || !bitCount) return E_INVALIDARG;
    uint32_t c = 0;
    uint16_t bits = 0;
    switch (format) {
    case PictureFormatYuv422Alt:
    case PictureFormatYuv422:
        bits = 16;
        if (layout == PictureLayoutPacked) c = kFourccYUY2;
        else if (layout == PictureLayoutPackedUFirst) c = kFourccUYVY;
        else if (layout == PictureLayoutPlanar) c = kFourccP422;
        else return E_INVALIDARG;
        break;
    // From here the layout is not checked for the planar 4:2:0 and 4:1:1, RGB and grey formats,
    // since their code does not depend on it.
    case PictureFormatYuv420: c = kFourccP420, bits = 12; break;
    case PictureFormatYuv411: c = kFourccP411, bits = 12; break;
    case PictureFormatRgb24: c = kFourccRGB, bits = 24; break;
    case PictureFormatRgb555: c = kFourccRGB, bits = 15; break;
    case PictureFormatRgb565: c = kFourccRGB, bits = 16; break;
    case PictureFormatRgb32: c = kFourccRGB, bits = 32; break;
    case PictureFormatYuv24:
    case PictureFormatYuva:
        // Both formats share their FOURCCs, so the bit count alone tells them apart on the way
        // back.
        bits = format == PictureFormatYuv24 ? 24 : 32;
        if (layout == PictureLayoutPacked) c = kFourccYUY2;
        else if (layout == PictureLayoutPackedUFirst) c = kFourccUYVY;
        else return E_INVALIDARG;
        break;
    case PictureFormatGray8: c = kFourcc8bpp, bits = 8; break;
    default:
        return E_INVALIDARG;
    }
    *fourcc = c;
    *bitCount = bits;
    return S_OK;
}

bool IsCrFirst(uint32_t fourcc) { return fourcc == kFourccYV12; }

void ClearLinePadding(const PictureDesc& d) {
    if (!PictureIsRgb(d.format) || !d.plane0) return;
    const int64_t pixels = PictureLineBytes(d.format, d.layout, d.width);
    // The stride caps the line, so that clearing never runs into the next line of a tightly packed
    // buffer. Rgb24 at width 3 has 9 pixel bytes in a 12-byte line: a stride of 12 clears 3 bytes,
    // a stride of 9 clears none.
    const int64_t line = std::min<int64_t>(PictureStoredLineBytes(d.format, d.layout, d.width), std::abs(int64_t(d.stride)));
    if (pixels >= line) return;
    // The offset keeps the stride's sign, so a negative stride walks upwards in memory from
    // plane0.
    for (int32_t y = 0; y < std::abs(d.height); ++y)
        std::memset(d.plane0 + int64_t(y) * d.stride + pixels, 0, size_t(line - pixels));
}

void PlaceChromaPlanes(PictureDesc* d, bool crFirst) {
    if (d->layout == PictureLayoutPacked || (d->plane1 && d->plane2)) return;
    // The planes of the one geometry every reader of such a picture uses. A record of another format that gets
    // here (a packed one stored U first) has planes placed as 4:2:2 ones would be, which nothing reads.
    PictureDesc geometry = *d;
    if (d->format != PictureFormatYuv420 && d->format != PictureFormatYuv411 && d->format != PictureFormatYuva)
        geometry.format = PictureFormatYuv422;
    const PictureChromaGeometry g = PictureChromaOf(geometry);
    // With a 4 x 4 luma plane and chroma planes of stride 2 and height 2, planeSize is 4 and the
    // blocks start at bytes 16 and 20. Turned around, plane0 is at byte 12 and g.stride is -2, so
    // first is 12 + 4 + 4 - 2 = 18, the last line of the first block.
    const ptrdiff_t planeSize = ptrdiff_t(std::abs(g.stride)) * std::abs(g.height);
    // Turned around, each plane starts at its last line, which for the first block lies just before the second.
    uint8_t* const first = d->stride < 0 ? d->plane0 + std::abs(d->stride) + planeSize + g.stride
                                         : d->plane0 + ptrdiff_t(d->stride) * d->height;
    if (crFirst && !d->plane1 && !d->plane2) {
        d->plane2 = first;
        d->plane1 = first + planeSize;
        return;
    }
    // A plane that is already named is kept. A missing Cr plane is counted from wherever plane1
    // points, which need not be behind the luma plane.
    if (!d->plane1) d->plane1 = first;
    if (!d->plane2) d->plane2 = d->plane1 + planeSize;
}
