/*
 * Translates between the ways a DV picture is described: media type blocks, DV frame headers,
 * FOURCCs with bit counts, picture records and direct-setup numbers. Incoming types pass through
 * NormaliseVideoFormat, so later code reads one VIDEOINFOHEADER2 whichever block arrived; outgoing
 * ones are built as a VIDEOINFOHEADER2 and handed to SetVideoMediaType, which narrows the block on
 * request. The frame time decides between 625/50 and 525/60 for types, while bits in the frame
 * itself decide for raw DV data. Apart from ScratchBuffer the functions keep no state, and their
 * results go to the caller through pointers or return values.
 */
#include "filters/transform/dv/dv_format.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "codecs/dv/common/detect.h"
#include "platform/dshow/uuids.h"

namespace dvbox {

namespace {

constexpr DWORD kDvinfo5060Flag = 0x200000;     // dwDVVAuxSrc bit 21: 625/50
constexpr DWORD kDvinfoInterlaceFlag = 0x100000; // dwDVVAuxCtl bit 20

// Display aspect (X:Y) of the DISP and BCSYS fields of the VAUX source control pack; false when the
// pair names none.
bool DvAspect(DWORD auxCtl, DWORD* x, DWORD* y) {
    // DISP sits in bits 8 to 10 and BCSYS in bits 16 and 17: 0x00010200 gives disp 2 and bcsys 1,
    // hence 14:9, while 0x00000200 gives disp 2 and bcsys 0, hence 16:9.
    const DWORD disp = (auxCtl >> 8) & 7;
    const DWORD bcsys = (auxCtl >> 16) & 3;
    *x = 4;
    *y = 3;
    if (bcsys == 0) {
        if (disp == 0) return true;
        if (disp == 1 || disp == 2) {
            *x = 16, *y = 9;
            return true;
        }
        return false;
    }
    if (bcsys == 1) {
        if (disp == 0) return true;
        if (disp == 1 || disp == 2 || disp == 6) *x = 14, *y = 9;
        else *x = 16, *y = 9;
        return true;
    }
    return false;
}

}  // namespace

void VideoInfoToVideoInfo2(VIDEOINFOHEADER2* out, const VIDEOINFOHEADER* in) {
    std::memset(out, 0, sizeof *out);
    out->rcSource = in->rcSource;
    out->rcTarget = in->rcTarget;
    out->dwBitRate = in->dwBitRate;
    out->dwBitErrorRate = in->dwBitErrorRate;
    out->AvgTimePerFrame = in->AvgTimePerFrame;
    out->dwPictAspectRatioX = 4;
    out->dwPictAspectRatioY = 3;
    out->bmiHeader = in->bmiHeader;
}

// The narrower block has no place for the aspect ratio or the interlace flags, so a trip through
// it and back through VideoInfoToVideoInfo2 turns a 16:9 type into a 4:3 one.
void VideoInfo2ToVideoInfo(VIDEOINFOHEADER* out, const VIDEOINFOHEADER2* in) {
    std::memset(out, 0, sizeof *out);
    out->rcSource = in->rcSource;
    out->rcTarget = in->rcTarget;
    out->dwBitRate = in->dwBitRate;
    out->dwBitErrorRate = in->dwBitErrorRate;
    out->AvgTimePerFrame = in->AvgTimePerFrame;
    out->bmiHeader = in->bmiHeader;
}

HRESULT NormaliseVideoFormat(const AM_MEDIA_TYPE* mt, VIDEOINFOHEADER2* out) {
    if (!mt || !out) return E_POINTER;
    // The result is built in a local and copied out at the end, so a failing call leaves *out
    // untouched.
    VIDEOINFOHEADER2 v{};
    // A block shorter than its structure is never read past its end.
    if (mt->formattype == FORMAT_DvInfo) {
        if (!mt->pbFormat || mt->cbFormat < sizeof(DVINFO)) return E_UNEXPECTED;
        DVINFO info;
        std::memcpy(&info, mt->pbFormat, sizeof info);
        const bool is625 = (info.dwDVVAuxSrc & kDvinfo5060Flag) != 0;
        DWORD x = 4, y = 3;
        if (!DvAspect(info.dwDVVAuxCtl, &x, &y)) return E_UNEXPECTED;
        BITMAPINFOHEADER& bi = v.bmiHeader;
        bi.biSize = sizeof(BITMAPINFOHEADER);
        bi.biWidth = kDvWidth;
        bi.biHeight = is625 ? kLines625 : kLines525;
        bi.biPlanes = 1;
        bi.biBitCount = 24;
        bi.biCompression = kFourccDvsd;
        bi.biSizeImage = is625 ? kFrameBytes625 : kFrameBytes525;
        bi.biXPelsPerMeter = kDvWidth;
        // The vertical value carries the display aspect against a horizontal 720: with 576 lines,
        // 4:3 gives 4 * 576 / 3 = 768 and 16:9 gives 16 * 576 / 9 = 1024.
        bi.biYPelsPerMeter = static_cast<LONG>(x * static_cast<DWORD>(bi.biHeight) / y);
        v.AvgTimePerFrame = is625 ? kFrameTime625 : kFrameTime525;
        v.dwInterlaceFlags = (info.dwDVVAuxCtl & kDvinfoInterlaceFlag) ? 1 : 0;
        v.dwPictAspectRatioX = x;
        v.dwPictAspectRatioY = y;
        // Frame times count 100 ns units, so 80000000 is 8 bits times 10000000 units per second:
        // 144000 * 80000000 / 400000 = 28800000 bit/s. The product exceeds 32 bits, which is why
        // it is formed in int64_t.
        v.dwBitRate = static_cast<DWORD>(int64_t(bi.biSizeImage) * 80000000 / v.AvgTimePerFrame);
    } else if (mt->formattype == FORMAT_VideoInfo) {
        if (!mt->pbFormat || mt->cbFormat < sizeof(VIDEOINFOHEADER)) return E_UNEXPECTED;
        VIDEOINFOHEADER vih;
        std::memcpy(&vih, mt->pbFormat, sizeof vih);
        VideoInfoToVideoInfo2(&v, &vih);
    } else if (mt->formattype == FORMAT_VideoInfo2) {
        if (!mt->pbFormat || mt->cbFormat < sizeof(VIDEOINFOHEADER2)) return E_UNEXPECTED;
        std::memcpy(&v, mt->pbFormat, sizeof v);
        v.dwInterlaceFlags = 0;
    } else {
        return E_UNEXPECTED;
    }
    // AttachedTypeStride divides by biHeight on the strength of this test. A negative height
    // passes.
    if (v.bmiHeader.biWidth == 0 || v.bmiHeader.biHeight == 0) return E_UNEXPECTED;
    *out = v;
    return S_OK;
}

namespace {

// The VIDEOINFOHEADER2 block of a video type, or null.
VIDEOINFOHEADER2* Vih2Of(const AM_MEDIA_TYPE* mt) {
    if (!mt || mt->majortype != MEDIATYPE_Video || mt->formattype != FORMAT_VideoInfo2 || !mt->pbFormat ||
        mt->cbFormat < sizeof(VIDEOINFOHEADER2))
        return nullptr;
    // The pointer leads into the type's own format block, so what SetOutputInterlaceFlags writes
    // through it changes the media type in place.
    return reinterpret_cast<VIDEOINFOHEADER2*>(mt->pbFormat);
}

}  // namespace

void SetOutputInterlaceFlags(AM_MEDIA_TYPE* mt, bool fullSize) {
    VIDEOINFOHEADER2* v = Vih2Of(mt);
    if (!v) return;
    if (!fullSize) {
        v->dwInterlaceFlags = AMINTERLACE_1FieldPerSample;
        return;
    }
    v->dwInterlaceFlags = v->AvgTimePerFrame >= kFieldOrderBoundary ? 0x41 : 0x45;
}

int32_t ClassifyFieldOrder(const AM_MEDIA_TYPE* mt) {
    const VIDEOINFOHEADER2* v = Vih2Of(mt);
    if (!v) return 0;
    const DWORD flags = v->dwInterlaceFlags;
    // Flags that say one field per sample count as 0 too, even with the interlaced bit set.
    if (!(flags & AMINTERLACE_IsInterlaced) || (flags & AMINTERLACE_1FieldPerSample)) return 0;
    // The tests mirror SetOutputInterlaceFlags: field 1 first at 333667 is what it declares,
    // giving 3, and the same flag at 400000 gives 2. At exactly 366667 either order gives 3.
    if (flags & AMINTERLACE_Field1First) return v->AvgTimePerFrame <= kFieldOrderBoundary ? 3 : 2;
    return v->AvgTimePerFrame >= kFieldOrderBoundary ? 3 : 2;
}

HRESULT CopySampleProperties(IMediaSample* in, IMediaSample* out) {
    REFERENCE_TIME start = 0, stop = 0;
    // Only S_OK means that both ends are valid. A sample with a start time alone answers with
    // another success code, and the output's times then stay as they were.
    if (in->GetTime(&start, &stop) == S_OK) out->SetTime(&start, &stop);
    LONGLONG mediaStart = 0, mediaStop = 0;
    if (in->GetMediaTime(&mediaStart, &mediaStop) == S_OK) out->SetMediaTime(&mediaStart, &mediaStop);
    // Set whatever the input says: DV codes each frame without reference to others, so decoding
    // can start at any of them.
    out->SetSyncPoint(TRUE);
    HRESULT hr = in->IsPreroll();
    // Anything but a plain yes or no ends the copy here, with the times and the sync point already
    // set on the output.
    if (hr != S_OK && hr != S_FALSE) return E_UNEXPECTED;
    out->SetPreroll(hr == S_OK);
    hr = in->IsDiscontinuity();
    if (hr != S_OK && hr != S_FALSE) return E_UNEXPECTED;
    out->SetDiscontinuity(hr == S_OK);
    return S_OK;
}

uint8_t SelectDvFrameType(uint32_t fourcc, REFERENCE_TIME frameTime, bool dcOnly) {
    const bool is625 = Is625(frameTime);
    // DC-only wins over the compression: "dv50" at a frame time of 400000 gives kDvTypeDc625, just
    // as "dvsd" does.
    if (dcOnly) return is625 ? kDvTypeDc625 : kDvTypeDc525;
    if (fourcc == kFourccDv25) return is625 ? kDvTypeDvcpro25_625 : kDvTypeDvcpro25_525;
    if (fourcc == kFourccDv50) return is625 ? kDvTypeDvcpro50_625 : kDvTypeDvcpro50_525;
    if (fourcc == kFourccDvsd) return is625 ? kDvType625 : kDvType525;
    return kDvType625;
}

bool DvFrameStandard(const uint8_t* frame, uint32_t bytes, bool* is625) {
    // The detector works on the local copy of the byte count. Byte 3, whose top bit is set for
    // 625/50, is read only after it has recognised a header.
    if (dvc::DetectDvFormat(frame, &bytes) == dvc::DVC_TYPE_DETECT) return false;
    *is625 = (frame[3] & 0x80) != 0;
    return true;
}

bool DvFrameKind(const uint8_t* frame, uint32_t bytes, uint32_t* fourcc, bool* is625) {
    switch (dvc::DetectDvFormat(frame, &bytes)) {
    case kDvType525: *fourcc = kFourccDvsd, *is625 = false; break;
    case kDvType625: *fourcc = kFourccDvsd, *is625 = true; break;
    case kDvTypeDvcpro25_525: *fourcc = kFourccDv25, *is625 = false; break;
    case kDvTypeDvcpro25_625: *fourcc = kFourccDv25, *is625 = true; break;
    // The 50 Mbit/s cases return at once, because the check after the switch would refuse a frame
    // whose source pack names type 4. The other cases break out to reach it.
    case kDvTypeDvcpro50_525: *fourcc = kFourccDv50, *is625 = false; return true;
    case kDvTypeDvcpro50_625: *fourcc = kFourccDv50, *is625 = true; return true;
    default: return false;
    }
    // The video source pack of the first sequence names 50 Mbit/s frames: one that lacks its second channel
    // is a cut DVCPRO50 frame, not a DVCPRO25 one.
    constexpr uint32_t kSourcePack = 5 * 80 + 48;  // VAUX block 2, pack 9
    constexpr uint8_t kPackVideoSource = 0x60, kSourceType50 = 4;
    // The pack starts at byte 448 and its type is in the low five bits of byte 451: 0x60 there
    // with 0x64 gives 4 and a refusal. *fourcc and *is625 are already written by then, so they
    // count only when the result is true.
    return !(frame[kSourcePack] == kPackVideoSource && (frame[kSourcePack + 3] & 0x1F) == kSourceType50);
}

void DirectStream(int32_t kind, uint32_t* fourcc, bool* is625) {
    switch (kind) {
    case 0: *fourcc = kFourccDvsd, *is625 = true; break;
    case 1: *fourcc = kFourccDvsd, *is625 = false; break;
    case 3: *fourcc = kFourccDv25, *is625 = false; break;
    case 4: *fourcc = kFourccDv50, *is625 = true; break;
    case 5: *fourcc = kFourccDv50, *is625 = false; break;
    default: *fourcc = kFourccDv25, *is625 = true; break;
    }
}

BOOL ReportDirect(DVDirectResult* result, int32_t status, HRESULT hr) {
    if (result) {
        std::memset(result, 0, sizeof *result);
        result->status = status;
        // An hr passed with another status is dropped: E_POINTER with DVDirectRefused gives
        // negative 1, with DVDirectNotNow both fields stay 0.
        result->hr = status == DVDirectRefused ? hr : 0;
        result->negative = result->hr < 0 ? 1 : 0;
    }
    return status == DVDirectDone ? TRUE : FALSE;
}

bool DirectFormat(int32_t format, WORD* bits, uint32_t* fourcc) {
    switch (format) {
    // FOURCC 0 is BI_RGB, so the bit count alone tells the RGB formats apart, and formats 1 and 2
    // give the same pair.
    case 0: *bits = 24, *fourcc = 0; return true;
    case 1:
    case 2: *bits = 32, *fourcc = 0; return true;
    case 3: *bits = 16, *fourcc = kFourccUYVY; return true;
    case 4: *bits = 16, *fourcc = kFourccYUY2; return true;
    case 5: *bits = 32, *fourcc = kFourccYUVA; return true;
    default: *bits = 0, *fourcc = 0; return false;
    }
}

bool ChooseDirectGeometry(uint32_t width, int32_t height, int32_t streamKind, DirectGeometry* g) {
    int32_t div;
    if (width >= 720) div = 1;
    else if (width >= 360) div = 2;
    else if (width >= 180) div = 4;
    else if (width >= 90) div = 8;
    else return false;
    DirectStream(streamKind, &g->fourcc, &g->is625);
    const int32_t lines = g->is625 ? kLines625 : kLines525;
    // The width sets the first divisor and the height can only raise it. For 400 x 150 with 576
    // lines, the width gives 2, 150 < 288 raises it to 4, and 150 is not below 144, so it stays 4.
    if (height < lines) div = std::max(div, 2);
    if (height < lines / 2) div = std::max(div, 4);
    if (height < lines / 4) div = std::max(div, 8);
    g->lines = lines;
    g->divisor = div;
    // The smallest height is 72 lines for 625/50 and 60 for 525/60. The height is compared with
    // its sign, so a negative one is refused.
    return height >= lines / 8;
}

VIDEOINFOHEADER2 DirectPictureFormat(const DirectGeometry& g, WORD bits, uint32_t compression, DWORD imageBytes,
                                     DWORD interlaceFlags) {
    VIDEOINFOHEADER2 v{};
    // The rectangles keep a positive line count even where biHeight turns negative, so
    // TargetHeight returns g.lines for both. The aspect ratio and the bit rate stay 0.
    v.rcSource = {0, 0, kDvWidth, g.lines};
    v.rcTarget = v.rcSource;
    v.AvgTimePerFrame = g.is625 ? kFrameTime625 : kFrameTime525;
    v.dwInterlaceFlags = interlaceFlags;
    v.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    v.bmiHeader.biWidth = kDvWidth;
    v.bmiHeader.biHeight = TopDownTypeHeight(compression, g.lines);
    v.bmiHeader.biPlanes = 1;
    v.bmiHeader.biBitCount = bits;
    v.bmiHeader.biCompression = compression;
    v.bmiHeader.biSizeImage = imageBytes;
    return v;
}

HRESULT SetFrameBuffers(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request, LONG bytes) {
    if (!allocator || !request) return E_POINTER;
    // Only these three fields are set; cbPrefix goes to the allocator as the caller left it.
    request->cBuffers = 4;
    request->cbBuffer = bytes;
    request->cbAlign = 1;
    ALLOCATOR_PROPERTIES actual{};
    const HRESULT hr = allocator->SetProperties(request, &actual);
    if (FAILED(hr)) return hr;
    // An allocator may succeed and still grant less than was asked, so success alone is not
    // enough.
    if (actual.cBuffers < request->cBuffers || actual.cbBuffer < request->cbBuffer) return E_INVALIDARG;
    return S_OK;
}

bool AttachedTypeStride(IMediaSample* sample, LONG* stride) {
    AM_MEDIA_TYPE* attached = nullptr;
    // S_OK hands over a copy of the type that this function owns, so it is deleted below whether
    // or not its format could be read.
    if (sample->GetMediaType(&attached) != S_OK || !attached) return false;
    VIDEOINFOHEADER2 v;
    const bool known = SUCCEEDED(NormaliseVideoFormat(attached, &v));
    // biHeight is not 0 after a successful normalisation, and abs drops the sign of a top-down RGB
    // height: 829440 / -576 gives 1440.
    if (known) *stride = std::abs(static_cast<LONG>(v.bmiHeader.biSizeImage) / v.bmiHeader.biHeight);
    DeleteMediaType(attached);
    return known;
}

GUID FourccSubtype(uint32_t fourcc) {
    // Subtypes of this family differ only in Data1, so YUY2 serves as the pattern for the rest.
    GUID g = MEDIASUBTYPE_YUY2;
    g.Data1 = fourcc;
    return g;
}

bool SubtypeFourcc(const GUID& subtype, uint32_t* fourcc) {
    GUID tail = subtype;
    // With Data1 made equal, the comparison tests only the remaining twelve bytes. The classic RGB
    // subtypes have a different tail and give false.
    tail.Data1 = MEDIASUBTYPE_YUY2.Data1;
    if (tail != MEDIASUBTYPE_YUY2) return false;
    *fourcc = subtype.Data1;
    return true;
}

uint32_t PictureBytes(const PictureDesc& d) {
    // Widening before taking the absolute value keeps the most negative 32-bit height from
    // overflowing.
    const int64_t w = d.width, h = std::llabs(static_cast<int64_t>(d.height));
    int64_t natural = 0;
    bool planar = false;
    switch (d.format) {
    case PictureFormatYuv420:
    case PictureFormatYuv411: natural = w, planar = true; break;
    case PictureFormatYuv422Alt:
    case PictureFormatYuv422:
        planar = d.layout == PictureLayoutPlanar;
        // A planar 4:2:2 line counts luma only, as the chroma is added below; a packed one holds
        // both. At 720 x 576 each way ends at 829440 bytes.
        natural = planar ? w : 2 * w;
        break;
    case PictureFormatRgb24:
    case PictureFormatYuv24: natural = 3 * w; break;
    case PictureFormatRgb555:
    case PictureFormatRgb565: natural = 2 * w; break;
    case PictureFormatRgb32:
    case PictureFormatYuva: natural = 4 * w; break;
    case PictureFormatGray8: natural = w; break;
    default: return 0;
    }
    const int64_t stride = d.stride ? std::llabs(static_cast<int64_t>(d.stride)) : natural;
    int64_t bytes = stride * h;
    if (planar) {
        // At 720 x 576, 4:2:0 adds 2 * 360 * 288 and 4:1:1 adds 2 * 180 * 576, so both come to
        // 414720 + 207360 = 622080 bytes.
        const int64_t cs = d.format == PictureFormatYuv411 ? stride / 4 : stride / 2;
        const int64_t ch = d.format == PictureFormatYuv420 ? h / 2 : h;
        bytes += 2 * cs * ch;
    }
    // A size beyond 32 bits gives 0, the same answer as an unknown format, so callers must read 0
    // as no usable size.
    return bytes > UINT32_MAX ? 0 : static_cast<uint32_t>(bytes);
}

uint8_t* ScratchBuffer::Reserve(uint32_t n) {
    if (m_data && m_capacity >= n) return m_data;
    // The old block goes before the new one is requested: growing loses the contents, makes
    // earlier pointers invalid, and a failure leaves no buffer at all.
    Free();
    // A request for 0 bytes still allocates one, so that null means failure and nothing else.
    m_data = static_cast<uint8_t*>(std::malloc(n ? n : 1));
    m_capacity = m_data ? n : 0;
    return m_data;
}

void ScratchBuffer::Free() {
    std::free(m_data);
    // Clearing both fields lets the destructor run after an explicit Free, and lets Reserve start
    // afresh.
    m_data = nullptr;
    m_capacity = 0;
}

void DescribeStoredPicture(const BITMAPINFOHEADER& bi, PictureDesc* d) {
    // The compression and bit count name the layout as well: a type as other tools write it says biPlanes 1
    // whatever its layout.
    int32_t format = 0, layout = 0;
    if (FAILED(FourccToPictureFormat(bi.biCompression, bi.biBitCount, &format, &layout))) return;
    d->format = format;
    d->layout = layout;
}

HRESULT GetStoredFormatValue(const BITMAPINFOHEADER& bi, bool layout, LONG* value) {
    int32_t format = 0, pictureLayout = 0;
    const HRESULT hr = FourccToPictureFormat(bi.biCompression, bi.biBitCount, &format, &pictureLayout);
    if (FAILED(hr)) return hr;
    *value = layout ? pictureLayout : format;
    return S_OK;
}

HRESULT SetStoredFormatValue(BITMAPINFOHEADER* bi, bool layout, LONG value) {
    int32_t format = 0, pictureLayout = 0;
    HRESULT hr = FourccToPictureFormat(bi->biCompression, bi->biBitCount, &format, &pictureLayout);
    if (FAILED(hr)) return hr;
    // The reference picks the half of the pair to change; the other half keeps the value that the
    // present FOURCC and bit count map to.
    int32_t& target = layout ? pictureLayout : format;
    if (target == value) return S_FALSE;
    target = value;
    uint32_t fourcc = 0;
    uint16_t bits = 0;
    hr = PictureFormatToFourcc(format, pictureLayout, &fourcc, &bits);
    // A pair that no FOURCC expresses fails here, before *bi is touched. On success only the
    // compression and bit count change, while biSizeImage stays as it was.
    if (FAILED(hr)) return hr;
    bi->biCompression = fourcc;
    bi->biBitCount = bits;
    return S_OK;
}

HRESULT SetVideoMediaType(CMediaType* mt, const GUID& subtype, const VIDEOINFOHEADER2& v, bool info2) {
    // The format block must be released first, since InitMediaType clears the fields that point to
    // it and the block would leak.
    mt->ResetFormatBuffer();
    mt->InitMediaType();
    mt->SetType(&MEDIATYPE_Video);
    mt->SetSubtype(&subtype);
    mt->SetTemporalCompression(FALSE);
    mt->SetSampleSize(v.bmiHeader.biSizeImage);
    if (info2) {
        mt->SetFormatType(&FORMAT_VideoInfo2);
        if (!mt->SetFormat(reinterpret_cast<const BYTE*>(&v), sizeof v)) return E_OUTOFMEMORY;
    } else {
        VIDEOINFOHEADER v1;
        VideoInfo2ToVideoInfo(&v1, &v);
        mt->SetFormatType(&FORMAT_VideoInfo);
        // SetFormat copies the bytes, so the local v1 may go out of scope. If that copy fails, the
        // type already carries its major type, subtype and format type but no block.
        if (!mt->SetFormat(reinterpret_cast<const BYTE*>(&v1), sizeof v1)) return E_OUTOFMEMORY;
    }
    return S_OK;
}

}  // namespace dvbox
