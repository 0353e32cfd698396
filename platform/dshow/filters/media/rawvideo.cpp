/*
 * Translates between media types and the memory layout of uncompressed pictures, and feeds such
 * pictures to an encoding engine. A type is read into a RawPicture, whose size and plane
 * arithmetic the rest of the code builds on; the reverse direction writes the line length as the
 * bitmap width and the picture width as the target rectangle. EnginePicture then either lends a
 * sample's memory to the engine, with a reference and a shared count that last until the engine
 * lets go, or copies or converts it into its own frame. Each Take is to be followed by Done once
 * the engine has had the frame, because Done decides whether lending goes on.
 */
#include "platform/dshow/filters/media/rawvideo.h"

#include "platform/dshow/interfaces.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace {

// Both directions of the type translation search this table. The bits are an average per pixel:
// 4:2:0 has 8 for luma and two quarter-size chroma planes, 8 + 2 + 2 = 12. YV12 shares the pixel
// format of I420 and differs in the swap flag alone.
const struct {
    const GUID* subtype;
    AVPixelFormat format;
    WORD bits;
    bool swap;
} kFormats[] = {
    {&MEDIASUBTYPE_YUY2, AV_PIX_FMT_YUYV422, 16, false}, {&MEDIASUBTYPE_UYVY, AV_PIX_FMT_UYVY422, 16, false},
    {&MEDIASUBTYPE_I420, AV_PIX_FMT_YUV420P, 12, false}, {&MEDIASUBTYPE_IYUV, AV_PIX_FMT_YUV420P, 12, false},
    {&MEDIASUBTYPE_YV12, AV_PIX_FMT_YUV420P, 12, true},
};

}  // namespace

// A 720x576 picture in 4:2:0 takes 414720 + 2 * 103680 = 622080 bytes; packed 4:2:2 takes 720 *
// 576 * 2 = 829440. With a stride of 768 the 4:2:0 size becomes 442368 + 2 * 110592 = 663552, so
// the padding counts in the chroma planes too.
LONG RawPicture::Bytes() const {
    // A stride left at 0 counts as lines without padding.
    const int line = std::max(stride, width);
    return format == AV_PIX_FMT_YUV420P ? line * height + 2 * ((line / 2) * (height / 2)) : line * height * 2;
}

void RawPicture::Planes(BYTE* base, uint8_t* planes[4], int strides[4]) const {
    const int line = std::max(stride, width);
    planes[0] = base;
    // Strides are in bytes while the line is in pixels, hence the doubling for the packed formats
    // with two bytes a pixel.
    strides[0] = format == AV_PIX_FMT_YUV420P ? line : line * 2;
    planes[1] = planes[2] = planes[3] = nullptr;
    strides[1] = strides[2] = strides[3] = 0;
    if (format != AV_PIX_FMT_YUV420P) return;
    const int chroma = (line / 2) * (height / 2);
    uint8_t* u = base + line * height;
    uint8_t* v = u + chroma;
    // Entry 1 is U and entry 2 is V whatever the order in memory, so copying, scaling and lending
    // need no special case for YV12.
    planes[1] = swapChroma ? v : u;
    planes[2] = swapChroma ? u : v;
    strides[1] = strides[2] = line / 2;
}

// Planes fills four entries and a frame has AV_NUM_DATA_POINTERS, so the rest are cleared of what
// an earlier picture left. No buffer reference is set here; the caller must keep the memory alive.
void RawPicture::PlanesOf(BYTE* base, AVFrame* frame) const {
    Planes(base, frame->data, frame->linesize);
    for (int i = 4; i < AV_NUM_DATA_POINTERS; ++i) {
        frame->data[i] = nullptr;
        frame->linesize[i] = 0;
    }
    frame->extended_data = frame->data;
}

// Rounds up to a multiple of 128, which leaves half-length chroma lines a multiple of 64: 720
// gives 847 / 128 = 6 blocks, so 768, while 1920 stays 1920.
int EngineLineLength(int width) { return (width + 127) / 128 * 128; }

LONG PictureBuffers(const AM_MEDIA_TYPE& mt, LONG buffers) {
    RawPicture picture;
    return RawPictureOf(mt, &picture) && picture.stride != picture.width ? buffers + kLongLinesKept : buffers;
}

// A type that is no raw picture passes as well, since it has no long lines to object to. With long
// lines, a missing receiver or any failed query counts as a refusal.
bool LinesFit(const AM_MEDIA_TYPE& mt, IUnknown* receiver) {
    RawPicture picture;
    if (!RawPictureOf(mt, &picture) || picture.stride == picture.width) return true;
    IPin* pin = nullptr;
    if (!receiver || FAILED(receiver->QueryInterface(IID_IPin, reinterpret_cast<void**>(&pin))) || !pin) return false;
    // QueryPinInfo hands out a reference on the filter, which is why the filter is released below
    // once it has been asked.
    PIN_INFO info{};
    const HRESULT hr = pin->QueryPinInfo(&info);
    pin->Release();
    if (FAILED(hr) || !info.pFilter) return false;
    IUnknown* takes = nullptr;
    const bool yes = SUCCEEDED(info.pFilter->QueryInterface(IID_ILongLines, reinterpret_cast<void**>(&takes))) && takes;
    if (takes) takes->Release();
    info.pFilter->Release();
    return yes;
}

// Fields may already be written when this returns false, so the picture is to be used only after
// true. A negative biHeight is refused.
bool RawPictureOf(const AM_MEDIA_TYPE& mt, RawPicture* picture) {
    const BITMAPINFOHEADER* bmi = nullptr;
    const RECT* target = nullptr;
    if (IsEqualGUID(mt.formattype, FORMAT_VideoInfo) && mt.cbFormat >= sizeof(VIDEOINFOHEADER) && mt.pbFormat) {
        bmi = &reinterpret_cast<const VIDEOINFOHEADER*>(mt.pbFormat)->bmiHeader;
        target = &reinterpret_cast<const VIDEOINFOHEADER*>(mt.pbFormat)->rcTarget;
        picture->frameTime = reinterpret_cast<const VIDEOINFOHEADER*>(mt.pbFormat)->AvgTimePerFrame;
    } else if (IsEqualGUID(mt.formattype, FORMAT_VideoInfo2) && mt.cbFormat >= sizeof(VIDEOINFOHEADER2) &&
               mt.pbFormat) {
        bmi = &reinterpret_cast<const VIDEOINFOHEADER2*>(mt.pbFormat)->bmiHeader;
        target = &reinterpret_cast<const VIDEOINFOHEADER2*>(mt.pbFormat)->rcTarget;
        picture->frameTime = reinterpret_cast<const VIDEOINFOHEADER2*>(mt.pbFormat)->AvgTimePerFrame;
    }
    if (!bmi || !IsEqualGUID(mt.majortype, MEDIATYPE_Video)) return false;
    for (const auto& f : kFormats) {
        if (!IsEqualGUID(mt.subtype, *f.subtype)) continue;
        picture->format = f.format;
        picture->swapChroma = f.swap;
        picture->width = picture->stride = bmi->biWidth;
        picture->height = bmi->biHeight;
        // Lines longer than the picture: the picture fills the target rectangle's width from the left, every line.
        if (target->left == 0 && target->top == 0 && target->bottom == bmi->biHeight && target->right > 0 &&
            target->right < bmi->biWidth) {
            // With biWidth 768 and a target of 0,0,720,576 the width becomes 720 and the stride
            // stays 768. An empty rectangle, or one that does not start at the top left corner,
            // leaves the width at biWidth.
            picture->width = target->right;
        }
        // Even sizes only: the chroma of both layouts covers pixel pairs.
        return picture->width > 0 && picture->height > 0 && picture->stride <= 8192 && picture->height <= 8192 &&
               picture->width % 2 == 0 && picture->stride % 2 == 0 && picture->height % 2 == 0;
    }
    return false;
}

HRESULT MakeRawVideoType(const GUID& subtype, int width, int height, REFERENCE_TIME frameTime, bool second, DWORD ax,
                         DWORD ay, CMediaType* mt, int stride) {
    const auto* f = std::find_if(std::begin(kFormats), std::end(kFormats),
                                 [&](const auto& k) { return IsEqualGUID(*k.subtype, subtype); });
    if (f == std::end(kFormats)) return E_INVALIDARG;
    RawPicture picture;
    picture.format = f->format;
    picture.width = width;
    picture.height = height;
    picture.stride = std::max(stride, width);
    BITMAPINFOHEADER bmi{};
    bmi.biSize = sizeof(BITMAPINFOHEADER);
    // The bitmap width carries the line length and the rectangles below carry the picture's width;
    // RawPictureOf relies on this split to tell the two apart.
    bmi.biWidth = picture.stride;
    bmi.biHeight = height;
    bmi.biPlanes = 1;
    bmi.biBitCount = f->bits;
    // The first field of these subtypes is their FOURCC, which is what biCompression holds.
    bmi.biCompression = subtype.Data1;
    bmi.biSizeImage = static_cast<DWORD>(picture.Bytes());
    const RECT rect = {0, 0, width, height};
    // Worked out in 64 bits and capped to fit a DWORD: 622080 bytes at 400000 units a picture is
    // 622080 * 8 * 25 = 124416000 bit/s. An unknown frame time gives 0 instead of a division by
    // zero.
    const DWORD bitRate = static_cast<DWORD>(std::min<LONGLONG>(
        frameTime > 0 ? static_cast<LONGLONG>(bmi.biSizeImage) * 8 * UNITS / frameTime : 0, 0xFFFFFFFF));
    mt->SetType(&MEDIATYPE_Video);
    mt->SetSubtype(&subtype);
    mt->SetTemporalCompression(FALSE);
    mt->SetSampleSize(bmi.biSizeImage);
    VIDEOINFOHEADER vih{};
    vih.rcSource = vih.rcTarget = rect;
    vih.dwBitRate = bitRate;
    vih.AvgTimePerFrame = frameTime;
    vih.bmiHeader = bmi;
    return SetVideoInfoFormat(vih, second ? ax : 0, second ? ay : 0, nullptr, 0, mt) ? S_OK : E_OUTOFMEMORY;
}

namespace {

// The picture a sample holds as an engine frame without a copy, when it is laid out as the frame asks: the frame's
// planes are the sample's, and the frame keeps a reference on the sample until the engine lets go of it. False
// (frame untouched) when the picture must be converted or the sample is short.
// A sample lent to the engine, and the count of those it holds.
struct Lent {
    IMediaSample* sample;
    // Shared, because the engine may keep a buffer after EnginePicture has closed or started a new
    // stream, and the release below still needs a live counter.
    std::shared_ptr<std::atomic<int>> held;
};

bool SampleAsFrame(const RawPicture& in, IMediaSample* sample, int format, int width, int height, AVFrame* frame,
                   const std::shared_ptr<std::atomic<int>>& held) {
    BYTE* base = nullptr;
    if (in.format != AV_PIX_FMT_YUV420P || format != AV_PIX_FMT_YUV420P || in.width != width || in.height != height ||
        FAILED(sample->GetPointer(&base)) || !base || sample->GetActualDataLength() < in.Bytes()) {
        return false;
    }
    auto* lent = new (std::nothrow) Lent{sample, held};
    // The callback runs when the last reference to the buffer goes. It frees no picture bytes,
    // which belong to the sample, and just gives the sample back. The read-only flag makes the
    // frame count as not writable, so an engine that wants to change it must copy first.
    AVBufferRef* hold = lent ? av_buffer_create(
                                   base, static_cast<size_t>(in.Bytes()),
                                   [](void* opaque, uint8_t*) {
                                       auto* l = static_cast<Lent*>(opaque);
                                       --*l->held;
                                       l->sample->Release();
                                       delete l;
                                   },
                                   lent, AV_BUFFER_FLAG_READONLY)
                             : nullptr;
    // No buffer means the callback will not run, so the record is deleted here. The count and the
    // sample's reference are taken further down and need no undoing.
    if (!hold) {
        delete lent;
        return false;
    }
    ++*held;
    sample->AddRef();
    av_frame_unref(frame);
    frame->buf[0] = hold;
    frame->format = format;
    frame->width = width;
    frame->height = height;
    in.PlanesOf(base, frame);
    return true;
}

// Puts a picture stored at `src` into an engine frame of the same size (its format and planes allocated), copying
// planar 4:2:0 as it is and converting anything else with the cached scaling context.
HRESULT PictureToFrame(const RawPicture& in, BYTE* src, AVFrame* frame, SwsContext** sws) {
    if (!av_frame_is_writable(frame)) {
        // The engine still holds the last picture: a fresh buffer, since every byte is written below anyway.
        const int format = frame->format, width = frame->width, height = frame->height;
        // Unreferencing also resets format and size, hence the copies saved above. The engine's
        // own reference keeps the old pixels intact.
        av_frame_unref(frame);
        frame->format = format;
        frame->width = width;
        frame->height = height;
        if (av_frame_get_buffer(frame, 0) < 0) return E_OUTOFMEMORY;
    }
    uint8_t* planes[4];
    int strides[4];
    in.Planes(src, planes, strides);
    if (in.format == frame->format && in.width == frame->width && in.height == frame->height) {
        // Copies line by line with each side's own stride, so padded input lines fit a frame with
        // different padding.
        av_image_copy(frame->data, frame->linesize, const_cast<const uint8_t**>(planes), strides,
                      static_cast<AVPixelFormat>(in.format), in.width, in.height);
        return S_OK;
    }
    *sws = sws_getCachedContext(*sws, in.width, in.height, static_cast<AVPixelFormat>(in.format), frame->width,
                                frame->height, static_cast<AVPixelFormat>(frame->format), SWS_BICUBIC, nullptr,
                                nullptr, nullptr);
    if (!*sws) return E_OUTOFMEMORY;
    sws_scale(*sws, planes, strides, 0, in.height, frame->data, frame->linesize);
    return S_OK;
}

}  // namespace

HRESULT EnginePicture::Open(int format, int width, int height) {
    Close();
    m_own = av_frame_alloc();
    m_lent = av_frame_alloc();
    if (!m_own || !m_lent) return E_OUTOFMEMORY;
    m_own->format = format;
    m_own->width = width;
    m_own->height = height;
    m_lend = true;
    // A new counter for each stream: buffers still out from the previous one count down their own
    // and do not use up this stream's allowance.
    m_kept = std::make_shared<std::atomic<int>>(0);
    return av_frame_get_buffer(m_own, 0) < 0 ? E_OUTOFMEMORY : S_OK;
}

void EnginePicture::Close() {
    av_frame_free(&m_own);
    av_frame_free(&m_lent);
    sws_freeContext(m_sws);
    m_sws = nullptr;
}

HRESULT EnginePicture::Take(const RawPicture& in, IMediaSample* sample, AVFrame** frame) {
    *frame = nullptr;
    if (!m_own) return E_UNEXPECTED;
    // Long lines go by the number still held, so with kLongLinesKept at 4 a fifth is copied until
    // one comes back. Other pictures go by m_lend, which stays off once cleared until the next
    // Open.
    const bool lend = in.stride != in.width ? *m_kept < kLongLinesKept : m_lend;
    if (lend && SampleAsFrame(in, sample, m_own->format, m_own->width, m_own->height, m_lent, m_kept)) {
        *frame = m_lent;
        return S_OK;
    }
    BYTE* src = nullptr;
    // Checked again here because lending may have been skipped or refused for another reason, such
    // as a packed format.
    if (FAILED(sample->GetPointer(&src)) || !src || sample->GetActualDataLength() < in.Bytes()) {
        return VFW_E_BUFFER_UNDERFLOW;
    }
    const HRESULT hr = PictureToFrame(in, src, m_own, &m_sws);
    if (SUCCEEDED(hr)) *frame = m_own;
    return hr;
}

void EnginePicture::Done() {
    // After a copy there is nothing lent, and m_own keeps its buffer for the next picture.
    if (!m_lent || !m_lent->buf[0]) return;
    const bool longLines = m_lent->linesize[0] != m_lent->width;
    // One reference is m_lent's own, so a count above 1 means the engine kept the picture. This
    // must be read before the unref, which drops ours and, if it was the last, returns the sample.
    if (av_buffer_get_ref_count(m_lent->buf[0]) > 1 && !longLines) m_lend = false;
    av_frame_unref(m_lent);
}

bool SetVideoInfoFormat(const VIDEOINFOHEADER& vih, DWORD ax, DWORD ay, const BYTE* extra, size_t n,
                        CMediaType* mt) {
    // One zero is enough to choose the plain header, since an aspect ratio needs both numbers.
    const bool plain = ax == 0 || ay == 0;
    std::vector<BYTE> block((plain ? sizeof(VIDEOINFOHEADER) : sizeof(VIDEOINFOHEADER2)) + n);
    if (plain) {
        memcpy(block.data(), &vih, sizeof vih);
    } else {
        VIDEOINFOHEADER2 vih2{};
        vih2.rcSource = vih.rcSource;
        vih2.rcTarget = vih.rcTarget;
        vih2.dwBitRate = vih.dwBitRate;
        vih2.dwBitErrorRate = vih.dwBitErrorRate;
        vih2.AvgTimePerFrame = vih.AvgTimePerFrame;
        vih2.dwPictAspectRatioX = ax;
        vih2.dwPictAspectRatioY = ay;
        vih2.bmiHeader = vih.bmiHeader;
        memcpy(block.data(), &vih2, sizeof vih2);
    }
    // The setup bytes directly follow whichever header was written. The test lets callers without
    // any pass a null pointer, as MakeRawVideoType does.
    if (n) memcpy(block.data() + block.size() - n, extra, n);
    mt->SetFormatType(plain ? &FORMAT_VideoInfo : &FORMAT_VideoInfo2);
    return mt->SetFormat(block.data(), static_cast<ULONG>(block.size()));
}
