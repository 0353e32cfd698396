/*
 * Reduces both kinds of video format block to one VIDEOINFOHEADER2 and derives sizes, strides and
 * format codes from it. ClassifyInputType builds on ParseVideoFormat and the FOURCC mapping to
 * accept an input, while BuildVideoType goes the other way and writes a media type from such an
 * image. The output list is addressed by entry number: OutputTypeIndex finds the even entry for a
 * picture format, and OutputType returns the row behind it. The sample copies at the end are
 * independent of this and share one tail for the flags.
 */
#include "filters/transform/csc/video_types.h"

#include <cstring>

#include "platform/dshow/uuids.h"

namespace oxelcsc {

HRESULT ParseVideoFormat(const AM_MEDIA_TYPE* mt, VIDEOINFOHEADER2* image) {
    if (!mt || !image || !mt->pbFormat) return E_UNEXPECTED;
    // Work is done on a zeroed local, so the caller's image is written only on success and the
    // fields that the older block lacks stay 0.
    VIDEOINFOHEADER2 v{};
    if (mt->formattype == FORMAT_VideoInfo && mt->cbFormat >= sizeof(VIDEOINFOHEADER)) {
        const auto* in = reinterpret_cast<const VIDEOINFOHEADER*>(mt->pbFormat);
        // The two structures have the same layout up to the older one's bmiHeader, so the leading
        // part is copied as a block. The bitmap header sits at a different offset in each and is
        // assigned on its own.
        std::memcpy(&v, in, offsetof(VIDEOINFOHEADER, bmiHeader));
        v.dwPictAspectRatioX = 4;
        v.dwPictAspectRatioY = 3;
        v.bmiHeader = in->bmiHeader;
    } else if (mt->formattype == FORMAT_VideoInfo2 && mt->cbFormat >= sizeof(VIDEOINFOHEADER2)) {
        std::memcpy(&v, mt->pbFormat, sizeof v);
    } else {
        return E_UNEXPECTED;
    }
    // Later code divides by biHeight, as the sample stride does, so zero dimensions are stopped
    // here.
    if (v.bmiHeader.biWidth == 0 || v.bmiHeader.biHeight == 0) return E_UNEXPECTED;
    *image = v;
    return S_OK;
}

// An empty target rectangle means the whole bitmap. The width is a plain difference, so a
// rectangle from 10 to 650 gives 640 whatever biWidth says.
int32_t PictureWidth(const VIDEOINFOHEADER2& image) {
    const int32_t w = image.rcTarget.right - image.rcTarget.left;
    return w ? w : image.bmiHeader.biWidth;
}

int32_t PictureHeight(const VIDEOINFOHEADER2& image) {
    const int32_t h = image.rcTarget.bottom - image.rcTarget.top;
    return h ? h : image.bmiHeader.biHeight;
}

int32_t DescribedHeight(const VIDEOINFOHEADER2& image) {
    return RecordHeight(image.bmiHeader.biCompression, image.bmiHeader.biHeight, PictureHeight(image));
}

namespace {

int64_t LineBytes(const BITMAPINFOHEADER& b, int64_t width) {
    return StoredLineBytes(b.biCompression, b.biBitCount, width);
}

}  // namespace

// Uses biWidth and not the target rectangle, since the stride describes the stored line, which may
// be wider than the visible picture. A 5 pixel line of 24-bit RGB has 15 bytes of pixels and a
// stride of 16.
int32_t StrideOf(const VIDEOINFOHEADER2& image, int32_t layout) {
    if (layout == PictureLayoutPlanar) return 0;
    return int32_t(LineBytes(image.bmiHeader, image.bmiHeader.biWidth));
}

uint32_t ImageSize(const VIDEOINFOHEADER2& image, int32_t width, int32_t height) {
    const BITMAPINFOHEADER& b = image.bmiHeader;
    const int64_t size = StoredPictureBytes(b.biCompression, b.biBitCount, width, height);
    // A size that is negative or does not fit 32 bits becomes 0 instead of wrapping;
    // BuildVideoType then marks the samples as variable in size.
    return size < 0 || size > 0xFFFFFFFFll ? 0 : uint32_t(size);
}

HRESULT BuildVideoType(CMediaType* mt, const GUID& subtype, const VIDEOINFOHEADER2& image, bool info2, int32_t width,
                       int32_t height, int64_t sizeImage) {
    if (!mt) return E_POINTER;
    VIDEOINFOHEADER2 v = image;
    v.rcSource = RECT{0, 0, width, height};
    v.rcTarget = RECT{0, 0, width, height};
    // Any negative sizeImage, the default -1 included, asks for the computed size, while an
    // explicit 0 is kept.
    const uint32_t size = sizeImage >= 0 ? uint32_t(sizeImage) : ImageSize(image, width, height);
    v.bmiHeader.biSizeImage = size;
    // The old format block is released before InitMediaType resets the fields, its pointer among
    // them; in the opposite order the block would be lost. The image was copied and its size
    // computed earlier, so it may lie in that block.
    mt->ResetFormatBuffer();
    mt->InitMediaType();
    mt->SetType(&MEDIATYPE_Video);
    mt->SetSubtype(&subtype);
    if (info2) {
        mt->SetFormatType(&FORMAT_VideoInfo2);
        if (!mt->SetFormat(reinterpret_cast<const BYTE*>(&v), sizeof v)) return E_OUTOFMEMORY;
    } else {
        VIDEOINFOHEADER h{};
        // The reverse of the copy in ParseVideoFormat: the common leading part as a block, then
        // the bitmap header. Interlace and aspect ratio fields have no place here and are dropped.
        std::memcpy(&h, &v, offsetof(VIDEOINFOHEADER, bmiHeader));
        h.bmiHeader = v.bmiHeader;
        mt->SetFormatType(&FORMAT_VideoInfo);
        if (!mt->SetFormat(reinterpret_cast<const BYTE*>(&h), sizeof h)) return E_OUTOFMEMORY;
    }
    if (size) mt->SetSampleSize(size);
    else mt->SetVariableSize();
    mt->SetTemporalCompression(FALSE);
    return S_OK;
}

namespace {

const GUID* const kInputSubtypes[] = {
    &MEDIASUBTYPE_RGB24, &MEDIASUBTYPE_RGB32, &MEDIASUBTYPE_ARGB32, &MEDIASUBTYPE_YUY2, &MEDIASUBTYPE_UYVY,
    &MEDIASUBTYPE_YUVA,  &MEDIASUBTYPE_YV12,  &MEDIASUBTYPE_P420,   &MEDIASUBTYPE_P422, &MEDIASUBTYPE_P411,
};

// Row n serves entries 2n and 2n + 1, so the order of rows is tied to the numbers returned by
// OutputTypeIndex. Moving a row means changing both.
const OutputTypeEntry kOutputTypes[12] = {
    {&MEDIASUBTYPE_UYVY, kFourccUYVY, 16, 1},   {&MEDIASUBTYPE_YUY2, kFourccYUY2, 16, 1},
    {&MEDIASUBTYPE_RGB24, kFourccRGB, 24, 1},   {&MEDIASUBTYPE_RGB32, kFourccRGB, 32, 1},
    {&MEDIASUBTYPE_ARGB32, kFourccRGB, 32, 1},  {&MEDIASUBTYPE_P420, kFourccP420, 12, 3},
    {&MEDIASUBTYPE_P411, kFourccP411, 12, 3},   {&MEDIASUBTYPE_P422, kFourccP422, 16, 3},
    {&MEDIASUBTYPE_YUY2, kFourccYUY2, 24, 1},   {&MEDIASUBTYPE_YUVA, kFourccYUVA, 32, 1},
    {&MEDIASUBTYPE_RGB565, kFourccRGB, 16, 1},  {&MEDIASUBTYPE_RGB555, kFourccRGB, 15, 1},
};

}  // namespace

// Every failure is turned into E_INVALIDARG, and the outputs are written together after the last
// check, so a refused type leaves them untouched.
HRESULT ClassifyInputType(const AM_MEDIA_TYPE* mt, VIDEOINFOHEADER2* image, int32_t* format, int32_t* layout) {
    if (!mt || mt->majortype != MEDIATYPE_Video) return E_INVALIDARG;
    bool known = false;
    for (const GUID* s : kInputSubtypes) known = known || mt->subtype == *s;
    if (!known) return E_INVALIDARG;
    VIDEOINFOHEADER2 v;
    if (FAILED(ParseVideoFormat(mt, &v))) return E_INVALIDARG;
    int32_t f = 0, l = 0;
    if (FAILED(FourccToPictureFormat(v.bmiHeader.biCompression, v.bmiHeader.biBitCount, &f, &l))) return E_INVALIDARG;
    if (image) *image = v;
    if (format) *format = f;
    if (layout) *layout = l;
    return S_OK;
}

const OutputTypeEntry& OutputType(int32_t entry) {
    // Halving maps both entries of a format to one row: 14 and 15 give row 7, P422. An entry out
    // of range, including the 24 that OutputTypeIndex returns for no match, gives row 0, so
    // callers must test for 24 themselves.
    return kOutputTypes[(entry < 0 || entry >= kOutputTypeCount ? 0 : entry) / 2];
}

// The ARGB32 entries 8 and 9 are not returned from here, because 32-bit RGB leads to 6.
int32_t OutputTypeIndex(int32_t format, int32_t layout) {
    switch (format) {
        case PictureFormatYuv422Alt:
        case PictureFormatYuv422:
            if (layout == PictureLayoutPackedUFirst) return 0;
            if (layout == PictureLayoutPacked) return 2;
            if (layout == PictureLayoutPlanar) return 14;
            return 24;
        case PictureFormatRgb24: return 4;
        case PictureFormatRgb32: return 6;
        case PictureFormatYuv420: return 10;
        case PictureFormatYuv411: return 12;
        case PictureFormatYuv24: return layout == PictureLayoutPacked ? 16 : 24;
        case PictureFormatYuva: return layout == PictureLayoutPacked ? 18 : 24;
        case PictureFormatRgb565: return 20;
        case PictureFormatRgb555: return 22;
        default: return 24;
    }
}

namespace {

// IsPreroll and IsDiscontinuity answer S_OK for yes and S_FALSE for no, so SUCCEEDED could not
// tell them apart. On an error the output sample keeps whatever was already set on it.
HRESULT CommonTail(IMediaSample* in, IMediaSample* out) {
    out->SetSyncPoint(TRUE);
    HRESULT hr = in->IsPreroll();
    if (hr != S_OK && hr != S_FALSE) return E_UNEXPECTED;
    out->SetPreroll(hr == S_OK);
    hr = in->IsDiscontinuity();
    if (hr != S_OK && hr != S_FALSE) return E_UNEXPECTED;
    out->SetDiscontinuity(hr == S_OK);
    return S_OK;
}

// A start beyond about 26 hours is taken as garbage.
constexpr REFERENCE_TIME kLatestStart = 940000000000;

// The start is corrected first because the stop is measured against the result. A start of 500
// with a stop of 400 gives a stop of 501; equal times are left alone.
void ScaleTimes(REFERENCE_TIME* start, REFERENCE_TIME* stop) {
    if (*start > kLatestStart) *start = 0;
    if (*stop < *start) *stop = *start + 1;
}

}  // namespace

HRESULT CopySamplePropertiesConvert(IMediaSample* in, IMediaSample* out) {
    REFERENCE_TIME start = 0, stop = 0;
    // A sample with a start but no stop time answers VFW_S_NO_STOP_TIME, not S_OK, so neither of
    // its times is copied.
    if (in->GetTime(&start, &stop) == S_OK) out->SetTime(&start, &stop);
    LONGLONG mediaStart = 0, mediaStop = 0;
    if (in->GetMediaTime(&mediaStart, &mediaStop) == S_OK) out->SetMediaTime(&mediaStart, &mediaStop);
    return CommonTail(in, out);
}

HRESULT CopySamplePropertiesScale(IMediaSample* in, IMediaSample* out) {
    REFERENCE_TIME start = 0, stop = 0;
    // The result is not tested: where the call leaves the variables alone, their initial zeros go
    // to the output as its times.
    in->GetTime(&start, &stop);
    ScaleTimes(&start, &stop);
    out->SetTime(&start, &stop);
    LONGLONG mediaStart = 0, mediaStop = 0;
    in->GetMediaTime(&mediaStart, &mediaStop);
    ScaleTimes(&mediaStart, &mediaStop);
    out->SetMediaTime(&mediaStart, &mediaStop);
    return CommonTail(in, out);
}

}  // namespace oxelcsc
