#include "platform/dshow/filters/media/rawvideo.h"

#include "platform/dshow/interfaces.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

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

LONG RawPicture::Bytes() const {
    return format == AV_PIX_FMT_YUV420P ? width * height + 2 * ((width / 2) * (height / 2)) : width * height * 2;
}

void RawPicture::Planes(BYTE* base, uint8_t* planes[4], int strides[4]) const {
    planes[0] = base;
    strides[0] = format == AV_PIX_FMT_YUV420P ? width : width * 2;
    planes[1] = planes[2] = planes[3] = nullptr;
    strides[1] = strides[2] = strides[3] = 0;
    if (format != AV_PIX_FMT_YUV420P) return;
    const int chroma = (width / 2) * (height / 2);
    uint8_t* u = base + width * height;
    uint8_t* v = u + chroma;
    planes[1] = swapChroma ? v : u;
    planes[2] = swapChroma ? u : v;
    strides[1] = strides[2] = width / 2;
}

bool RawPictureOf(const AM_MEDIA_TYPE& mt, RawPicture* picture) {
    const BITMAPINFOHEADER* bmi = nullptr;
    if (IsEqualGUID(mt.formattype, FORMAT_VideoInfo) && mt.cbFormat >= sizeof(VIDEOINFOHEADER) && mt.pbFormat) {
        bmi = &reinterpret_cast<const VIDEOINFOHEADER*>(mt.pbFormat)->bmiHeader;
        picture->frameTime = reinterpret_cast<const VIDEOINFOHEADER*>(mt.pbFormat)->AvgTimePerFrame;
    } else if (IsEqualGUID(mt.formattype, FORMAT_VideoInfo2) && mt.cbFormat >= sizeof(VIDEOINFOHEADER2) &&
               mt.pbFormat) {
        bmi = &reinterpret_cast<const VIDEOINFOHEADER2*>(mt.pbFormat)->bmiHeader;
        picture->frameTime = reinterpret_cast<const VIDEOINFOHEADER2*>(mt.pbFormat)->AvgTimePerFrame;
    }
    if (!bmi || !IsEqualGUID(mt.majortype, MEDIATYPE_Video)) return false;
    for (const auto& f : kFormats) {
        if (!IsEqualGUID(mt.subtype, *f.subtype)) continue;
        picture->format = f.format;
        picture->swapChroma = f.swap;
        picture->width = bmi->biWidth;
        picture->height = bmi->biHeight;
        // Even sizes only: the chroma of both layouts covers pixel pairs.
        return picture->width > 0 && picture->height > 0 && picture->width <= 8192 && picture->height <= 8192 &&
               picture->width % 2 == 0 && picture->height % 2 == 0;
    }
    return false;
}

HRESULT MakeRawVideoType(const GUID& subtype, int width, int height, REFERENCE_TIME frameTime, bool second, DWORD ax,
                         DWORD ay, CMediaType* mt) {
    const auto* f = std::find_if(std::begin(kFormats), std::end(kFormats),
                                 [&](const auto& k) { return IsEqualGUID(*k.subtype, subtype); });
    if (f == std::end(kFormats)) return E_INVALIDARG;
    RawPicture picture;
    picture.format = f->format;
    picture.width = width;
    picture.height = height;
    BITMAPINFOHEADER bmi{};
    bmi.biSize = sizeof(BITMAPINFOHEADER);
    bmi.biWidth = width;
    bmi.biHeight = height;
    bmi.biPlanes = 1;
    bmi.biBitCount = f->bits;
    bmi.biCompression = subtype.Data1;
    bmi.biSizeImage = static_cast<DWORD>(picture.Bytes());
    const RECT rect = {0, 0, width, height};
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
bool SampleAsFrame(const RawPicture& in, IMediaSample* sample, int format, int width, int height, AVFrame* frame) {
    BYTE* base = nullptr;
    if (in.format != AV_PIX_FMT_YUV420P || format != AV_PIX_FMT_YUV420P || in.width != width || in.height != height ||
        FAILED(sample->GetPointer(&base)) || !base || sample->GetActualDataLength() < in.Bytes()) {
        return false;
    }
    AVBufferRef* hold = av_buffer_create(
        base, static_cast<size_t>(in.Bytes()), [](void* s, uint8_t*) { static_cast<IMediaSample*>(s)->Release(); },
        sample, AV_BUFFER_FLAG_READONLY);
    if (!hold) return false;
    sample->AddRef();
    av_frame_unref(frame);
    frame->buf[0] = hold;
    frame->format = format;
    frame->width = width;
    frame->height = height;
    uint8_t* planes[4];
    int strides[4];
    in.Planes(base, planes, strides);
    for (int i = 0; i < 4; ++i) {
        frame->data[i] = planes[i];
        frame->linesize[i] = strides[i];
    }
    return true;
}

// Puts a picture stored at `src` into an engine frame of the same size (its format and planes allocated), copying
// planar 4:2:0 as it is and converting anything else with the cached scaling context.
HRESULT PictureToFrame(const RawPicture& in, BYTE* src, AVFrame* frame, SwsContext** sws) {
    if (!av_frame_is_writable(frame)) {
        // The engine still holds the last picture: a fresh buffer, since every byte is written below anyway.
        const int format = frame->format, width = frame->width, height = frame->height;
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
    if (m_lend && SampleAsFrame(in, sample, m_own->format, m_own->width, m_own->height, m_lent)) {
        *frame = m_lent;
        return S_OK;
    }
    BYTE* src = nullptr;
    if (FAILED(sample->GetPointer(&src)) || !src || sample->GetActualDataLength() < in.Bytes()) {
        return VFW_E_BUFFER_UNDERFLOW;
    }
    const HRESULT hr = PictureToFrame(in, src, m_own, &m_sws);
    if (SUCCEEDED(hr)) *frame = m_own;
    return hr;
}

void EnginePicture::Done() {
    if (!m_lent || !m_lent->buf[0]) return;
    if (av_buffer_get_ref_count(m_lent->buf[0]) > 1) m_lend = false;
    av_frame_unref(m_lent);
}

bool SetVideoInfoFormat(const VIDEOINFOHEADER& vih, DWORD ax, DWORD ay, const BYTE* extra, size_t n,
                        CMediaType* mt) {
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
    if (n) memcpy(block.data() + block.size() - n, extra, n);
    mt->SetFormatType(plain ? &FORMAT_VideoInfo : &FORMAT_VideoInfo2);
    return mt->SetFormat(block.data(), static_cast<ULONG>(block.size()));
}
