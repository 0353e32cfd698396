#include "outside/filters/vscaler.h"

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cstring>
#include <new>

#include "platform/win32/guard.h"

namespace {

constexpr int kMaxSize = 8192;
// Pixels added to a scratch line, and its alignment: more than the engine's widest store.
constexpr int kScratchRoom = 64;

int Even(int v) { return v & ~1; }

// Black over a whole picture, its lines' ends too.
void Blacken(const RawPicture& p, BYTE* base) {
    if (p.format == AV_PIX_FMT_YUV420P) {
        const size_t luma = static_cast<size_t>(std::max(p.stride, p.width)) * p.height;
        memset(base, 16, luma);
        memset(base + luma, 128, static_cast<size_t>(p.Bytes()) - luma);
        return;
    }
    const BYTE yuyv[4] = {16, 128, 16, 128}, uyvy[4] = {128, 16, 128, 16};
    const BYTE* pair = p.format == AV_PIX_FMT_UYVY422 ? uyvy : yuyv;
    for (LONG i = 0; i < p.Bytes(); i += 4) memcpy(base + i, pair, 4);
}

// The planes of the rectangle at (x, y) of a picture, every `step`-th line from line `first` of it (step 2: one
// field).
void Window(const RawPicture& p, BYTE* base, int x, int y, int first, int step, uint8_t* planes[4], int strides[4]) {
    p.Planes(base, planes, strides);
    const bool planar = p.format == AV_PIX_FMT_YUV420P;
    planes[0] += static_cast<ptrdiff_t>(y + first) * strides[0] + (planar ? x : x * 2);
    strides[0] *= step;
    if (planar) {
        // A field's chroma lines alternate with the other field's: a field starting half way through a chroma
        // pair takes its own chroma from the pair's start.
        const int chromaY = step == 2 ? y / 4 * 2 : y / 2;
        for (int i = 1; i < 3; ++i) {
            planes[i] += static_cast<ptrdiff_t>(chromaY + first) * strides[i] + x / 2;
            strides[i] *= step;
        }
    }
}

}  // namespace

CUnknown* CVideoScaler::CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) {
    auto* p = new (win32::noted) CVideoScaler(pUnk);
    if (!p && phr) *phr = E_OUTOFMEMORY;
    return p;
}

CVideoScaler::CVideoScaler(LPUNKNOWN pUnk) : CFilterWith("VideoScaler", pUnk, CLSID_VideoScaler) {}

CVideoScaler::~CVideoScaler() { StopStreaming(); }

bool CVideoScaler::InputSize(int* width, int* height) {
    RawPicture in;
    if (!m_pInput || !m_pInput->IsConnected() || !RawPictureOf(m_pInput->CurrentMediaType(), &in)) return false;
    *width = in.width;
    *height = in.height;
    return true;
}

STDMETHODIMP CVideoScaler::SetValue(LONG id, LONG value) {
    if (SettingFails("VideoScaler", id)) return E_FAIL;
    if (id < 1 || id > 12 || id == 5 || id == 6) return E_INVALIDARG;
    const bool size = (id >= 1 && id <= 4) || id == 10 || id == 11;
    if (size && (value < 2 || value > kMaxSize)) return E_INVALIDARG;
    if (id == 7 && (value < 0 || value > 100)) return E_INVALIDARG;
    if (id == 12 && value != 0 && value != 1) return E_INVALIDARG;
    CAutoLock lock(&m_csFilter);
    // The frame size is the output's type.
    if ((id == 10 || id == 11) && m_pOutput && m_pOutput->IsConnected() && value != m_values[id]) {
        return VFW_E_ALREADY_CONNECTED;
    }
    CAutoLock settings(&m_settingsLock);
    m_values[id] = value;
    return S_OK;
}

STDMETHODIMP CVideoScaler::GetValue(LONG id, LONG* value) {
    if (!value) return E_POINTER;
    if (SettingFails("VideoScaler", id)) return E_FAIL;
    if (id < 1 || id > 12) return E_INVALIDARG;
    if (id == 5 || id == 6) {
        int w = 0, h = 0;
        if (!InputSize(&w, &h)) return E_UNEXPECTED;
        *value = id == 5 ? w : h;
        return S_OK;
    }
    CAutoLock settings(&m_settingsLock);
    *value = m_values[id];
    return S_OK;
}

int ScalingFilterFor(LONG level) {
    if (level >= 90) return SWS_LANCZOS;
    if (level >= 60 || level == 0) return SWS_BICUBIC;
    return SWS_BILINEAR;
}

ScalerGeometry PlaceScaled(const LONG values[13], int w0, int h0) {
    ScalerGeometry g{};
    const bool fields = values[12] == 1;
    g.cropWidth = Even(std::min<int>(values[1] ? values[1] : w0, w0));
    // Field by field, a 4:2:0 picture needs whole line quadruples (each field's chroma lines in pairs).
    const int rows = fields ? 4 : 2;
    g.cropHeight = std::min<int>(values[2] ? values[2] : h0, h0) / rows * rows;
    g.cropX = Even((w0 - g.cropWidth) / 2);
    // The centre, as the progressive targets cut it: only the height is whole quadruples.
    g.cropY = Even((h0 - g.cropHeight) / 2);
    g.pictureWidth = Even(values[3] ? values[3] : g.cropWidth);
    g.pictureHeight = (values[4] ? values[4] : g.cropHeight) / rows * rows;
    g.frameWidth = Even(values[10] ? values[10] : g.pictureWidth);
    g.frameHeight = Even(values[11] ? values[11] : g.pictureHeight);
    g.pictureWidth = std::min(g.pictureWidth, g.frameWidth);
    g.pictureHeight = std::min(g.pictureHeight, g.frameHeight / rows * rows);
    g.pictureX = Even((g.frameWidth - g.pictureWidth) / 2);
    g.pictureY = (g.frameHeight - g.pictureHeight) / 2 / rows * rows;
    return g;
}

HRESULT CVideoScaler::CheckInputType(const CMediaType* mt) {
    RawPicture in;
    return RawPictureOf(*mt, &in) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT CVideoScaler::GetMediaType(int iPosition, CMediaType* pmt) {
    if (!m_pInput->IsConnected()) return E_UNEXPECTED;
    if (iPosition < 0) return E_INVALIDARG;
    RawPicture in;
    if (!RawPictureOf(m_pInput->CurrentMediaType(), &in)) return E_UNEXPECTED;
    Geometry g;
    {
        CAutoLock settings(&m_settingsLock);
        g = PlaceScaled(m_values, in.width, in.height);
    }
    if (g.frameWidth < 2 || g.frameHeight < 2) return E_UNEXPECTED;
    // A picture that keeps its size may go on in the sample it came in, long lines and all, to a filter that reads
    // them (CheckTransform asks).
    const bool longLines = in.stride != in.width && in.format == AV_PIX_FMT_YUV420P && !in.swapChroma &&
                           g.frameWidth == in.width && g.frameHeight == in.height;
    if (longLines && iPosition == 0) {
        return MakeRawVideoType(MEDIASUBTYPE_I420, g.frameWidth, g.frameHeight, in.frameTime, false, 0, 0, pmt,
                                in.stride);
    }
    if (longLines) --iPosition;
    if (iPosition > 1) return VFW_S_NO_MORE_ITEMS;
    return MakeRawVideoType(iPosition == 0 ? MEDIASUBTYPE_I420 : MEDIASUBTYPE_YUY2, g.frameWidth, g.frameHeight,
                            in.frameTime, false, 0, 0, pmt);
}

HRESULT CVideoScaler::CheckTransform(const CMediaType* mtIn, const CMediaType* mtOut) {
    RawPicture in, out;
    if (!RawPictureOf(*mtIn, &in) || !RawPictureOf(*mtOut, &out)) return VFW_E_TYPE_NOT_ACCEPTED;
    if (!IsEqualGUID(mtOut->subtype, MEDIASUBTYPE_I420) && !IsEqualGUID(mtOut->subtype, MEDIASUBTYPE_YUY2)) {
        return VFW_E_TYPE_NOT_ACCEPTED;
    }
    if (!LinesFit(*mtOut, m_pOutput->InputPin())) return VFW_E_TYPE_NOT_ACCEPTED;
    CAutoLock settings(&m_settingsLock);
    const Geometry g = PlaceScaled(m_values, in.width, in.height);
    return out.width == g.frameWidth && out.height == g.frameHeight ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT CVideoScaler::DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pprop) {
    RawPicture out;
    if (!RawPictureOf(m_pOutput->CurrentMediaType(), &out)) return E_UNEXPECTED;
    return SetBufferProperties(pAlloc, pprop, PictureBuffers(m_pOutput->CurrentMediaType(), 4), out.Bytes());
}

HRESULT CVideoScaler::StopStreaming() {
    for (SwsContext*& sws : m_sws) {
        sws_freeContext(sws);
        sws = nullptr;
    }
    av_freep(&m_scratch[0]);
    return S_OK;
}

HRESULT CVideoScaler::ScaleInto(const RawPicture& in, BYTE* src, const RawPicture& out, BYTE* dst, const Geometry& g,
                                bool woven) {
    LONG level = 0, fields = 0;
    {
        CAutoLock settings(&m_settingsLock);
        level = m_values[7];
        fields = m_values[12];
    }
    // Fields apart only where there are two: a picture its source calls one instant (progressive MPEG video) is
    // scaled whole, its 4:2:0 chroma lines each serving a pair of the picture's lines, not of one field's. A
    // stream may mix both kinds: each keeps its own engine.
    const int step = fields == 1 && !woven ? 2 : 1;
    const int lines = g.pictureHeight / step;
    const auto format = static_cast<AVPixelFormat>(out.format);
    SwsContext*& sws = m_sws[step - 1];
    sws = sws_getCachedContext(sws, g.cropWidth, g.cropHeight / step, static_cast<AVPixelFormat>(in.format),
                               g.pictureWidth, lines, format, ScalingFilterFor(level), nullptr, nullptr, nullptr);
    if (!sws) return E_OUTOFMEMORY;
    // The engine stores whole vectors, so it may write past a line's end: in the frame that lands on the next
    // line, which scaling field by field has already filled with the other field (a stripe at the left edge), or
    // a bar beside the picture. A scratch picture with room after every line takes each field (or the whole
    // picture), and exactly the picture goes on.
    if (!m_scratch[0] || m_scratchWidth != g.pictureWidth || m_scratchLines != g.pictureHeight ||
        m_scratchFormat != format) {
        av_freep(&m_scratch[0]);
        const int width = g.pictureWidth + kScratchRoom;
        if (av_image_alloc(m_scratch, m_scratchStrides, width, g.pictureHeight, format, kScratchRoom) < 0) {
            m_scratch[0] = nullptr;
            return E_OUTOFMEMORY;
        }
        m_scratchWidth = g.pictureWidth;
        m_scratchLines = g.pictureHeight;
        m_scratchFormat = format;
    }
    for (int first = 0; first < step; ++first) {
        uint8_t* srcPlanes[4];
        uint8_t* dstPlanes[4];
        int srcStrides[4], dstStrides[4];
        Window(in, src, g.cropX, g.cropY, first, step, srcPlanes, srcStrides);
        Window(out, dst, g.pictureX, g.pictureY, first, step, dstPlanes, dstStrides);
        sws_scale(sws, srcPlanes, srcStrides, 0, g.cropHeight / step, m_scratch, m_scratchStrides);
        av_image_copy(dstPlanes, dstStrides, const_cast<const uint8_t**>(m_scratch), m_scratchStrides, format,
                      g.pictureWidth, lines);
    }
    return S_OK;
}

HRESULT CVideoScaler::Receive(IMediaSample* pSample) {
    RawPicture in, out;
    if (m_pInput->SampleProps()->dwStreamId == AM_STREAM_MEDIA &&
        RawPictureOf(m_pInput->CurrentMediaType(), &in) && RawPictureOf(m_pOutput->CurrentMediaType(), &out) &&
        in.format == out.format && in.swapChroma == out.swapChroma && in.width == out.width &&
        in.stride == out.stride && in.height == out.height && pSample->GetActualDataLength() >= in.Bytes()) {
        Geometry g;
        {
            CAutoLock settings(&m_settingsLock);
            g = PlaceScaled(m_values, in.width, in.height);
        }
        AM_MEDIA_TYPE* changed = nullptr;
        const bool plain = pSample->GetMediaType(&changed) == S_FALSE;
        if (changed) DeleteMediaType(changed);
        // Nothing to cut, scale or pad: the picture goes on in the sample it came in, times and all.
        if (plain && g.cropWidth == in.width && g.cropHeight == in.height && g.pictureWidth == g.cropWidth &&
            g.pictureHeight == g.cropHeight && g.frameWidth == out.width && g.frameHeight == out.height) {
            return m_pOutput->Deliver(pSample);
        }
    }
    return CTransformFilter::Receive(pSample);
}

HRESULT CVideoScaler::Transform(IMediaSample* pIn, IMediaSample* pOut) {
    RawPicture in, out;
    if (!RawPictureOf(m_pInput->CurrentMediaType(), &in) || !RawPictureOf(m_pOutput->CurrentMediaType(), &out)) {
        return E_UNEXPECTED;
    }
    BYTE* src = nullptr;
    BYTE* dst = nullptr;
    pIn->GetPointer(&src);
    pOut->GetPointer(&dst);
    if (!src || !dst || pIn->GetActualDataLength() < in.Bytes() || pOut->GetSize() < out.Bytes()) {
        return VFW_E_BUFFER_UNDERFLOW;
    }
    Geometry g;
    {
        CAutoLock settings(&m_settingsLock);
        g = PlaceScaled(m_values, in.width, in.height);
    }
    if (g.frameWidth != out.width || g.frameHeight != out.height) return VFW_E_INVALIDMEDIATYPE;
    // Bars only where the picture leaves part of the frame.
    if (g.pictureWidth != g.frameWidth || g.pictureHeight != g.frameHeight) Blacken(out, dst);
    const bool woven = (m_pInput->SampleProps()->dwTypeSpecificFlags & AM_VIDEO_FLAG_WEAVE) != 0;
    const HRESULT hr = ScaleInto(in, src, out, dst, g, woven);
    if (FAILED(hr)) return hr;
    pOut->SetActualDataLength(out.Bytes());
    return S_OK;
}
