/*
 * Supplies the DV-specific parts of a video decoder filter whose streaming comes from
 * CAvVideoDecoder. The subtype and format type of the input decide the codec id, and the display
 * setting decides the output size. Takes tests a frame against the one kind the DVC engine is used
 * for, and DecodeInto decodes such a frame straight into the caller's buffer. The engine context
 * is opened by the first DecodeInto, kept between frames, and released on stop or destruction.
 */
#include "filters/qdv/dvdec.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/pixfmt.h>
}

#include <new>

#include "codecs/dv/common/detect.h"
#include "codecs/dv/decoder/dvdec.h"
#include "platform/dshow/filters/media/rawvideo.h"
#include "platform/win32/guard.h"

namespace {

// GUIDs compare exactly, so the upper-case FourCC needs an entry besides dvsd; its first character
// sits in the lowest byte.
MIVO_FOURCC_GUID(MEDIASUBTYPE_DVSD_UPPER, 0x44535644);  // "DVSD"

constexpr int kWidth = 720, kHeight = 576;

}  // namespace

CUnknown* CDvVideoDecoder::CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) {
    auto* p = new (win32::noted) CDvVideoDecoder(pUnk);
    if (!p && phr) *phr = E_OUTOFMEMORY;
    return p;
}

CDvVideoDecoder::CDvVideoDecoder(LPUNKNOWN pUnk) : CAvVideoDecoder("DV Video Decoder", pUnk, CLSID_DVVideoCodec) {
    // 625-line DV is 4:2:0 as stored: a planar consumer takes the pictures without two chroma conversions.
    m_planarFirst = true;
}

CDvVideoDecoder::~CDvVideoDecoder() { CloseEngine(); }

STDMETHODIMP CDvVideoDecoder::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (IsEqualIID(riid, IID_IIPDVDec)) return GetInterface(static_cast<IIPDVDec*>(this), ppv);
    return CAvVideoDecoder::NonDelegatingQueryInterface(riid, ppv);
}

bool CDvVideoDecoder::IsDvVideo(const GUID& subtype) {
    for (const GUID* g : {&MEDIASUBTYPE_dvsd, &MEDIASUBTYPE_DVSD_UPPER, &MEDIASUBTYPE_dv25, &MEDIASUBTYPE_dv50,
                          &MEDIASUBTYPE_dvsl, &MEDIASUBTYPE_dvhd, &MEDIASUBTYPE_dvh1}) {
        if (IsEqualGUID(subtype, *g)) return true;
    }
    return false;
}

int CDvVideoDecoder::CodecFor(const CMediaType* mt) {
    const bool videoInfo = IsEqualGUID(mt->formattype, FORMAT_VideoInfo) || IsEqualGUID(mt->formattype, FORMAT_VideoInfo2);
    return IsDvVideo(mt->subtype) && videoInfo ? AV_CODEC_ID_DVVIDEO : AV_CODEC_ID_NONE;
}

void CDvVideoDecoder::OutputSize(int width, int height, int* outWidth, int* outHeight) {
    // Relies on the DVRESOLUTION values being consecutive: at DVRESOLUTION_DC the shift is 3, so
    // 720x576 becomes 90x72.
    const int shift = m_display - DVRESOLUTION_FULL;  // 0 full, 1 half, 2 quarter, 3 eighth
    *outWidth = width >> shift;
    *outHeight = height >> shift;
}

// Cheap checks come first, so the header is examined only for a buffer of exactly one 625-line
// frame. At half size the output is 360x288, which fails here.
bool CDvVideoDecoder::Takes(const BYTE* data, LONG n, const RawPicture& out) {
    if (n != static_cast<LONG>(dvc::DvFrameBytes(dvc::DVC_TYPE_DV625)) || out.format != AV_PIX_FMT_YUV420P ||
        out.swapChroma || out.width != kWidth || out.height != kHeight) {
        return false;
    }
    // Passed by address, so the length is compared again after detection.
    uint32_t bytes = static_cast<uint32_t>(n);
    return dvc::DetectDvFormat(data, &bytes) == dvc::DVC_TYPE_DV625 && bytes == static_cast<uint32_t>(n);
}

bool CDvVideoDecoder::DecodeInto(const BYTE* data, LONG, const RawPicture&, BYTE* dst) {
    if (!m_dvc.context) {
        m_dvc = DVC_Params{};
        m_dvc.type = dvc::DVC_TYPE_DV625;
        if (DVC_Decode(dvc::DVC_CMD_OPEN, 0, &m_dvc) != dvc::DVC_OK || !m_dvc.context) {
            // A null context makes the next frame try the open again and keeps CloseEngine from
            // closing it.
            m_dvc.context = nullptr;
            return false;
        }
        m_dvc.value = static_cast<uint16_t>(dvc::DVC_FMT_YUV420P);
        // Both settings travel through m_dvc.value, so this result is saved before the field is
        // overwritten.
        const bool set = DVC_Decode(dvc::DVC_CMD_SET, dvc::DVC_PROP_FORMAT, &m_dvc) == dvc::DVC_OK;
        m_dvc.value = static_cast<uint16_t>(dvc::DVC_LAYOUT_PLANAR);
        if (!set || DVC_Decode(dvc::DVC_CMD_SET, dvc::DVC_PROP_LAYOUT, &m_dvc) != dvc::DVC_OK) {
            // Without this, the next frame would find a context and decode with a half-configured
            // engine.
            CloseEngine();
            return false;
        }
    }
    m_dvc.input = const_cast<BYTE*>(data);
    m_dvc.output = dst;
    m_dvc.quality = 63;
    return DVC_Decode(dvc::DVC_CMD_PROCESS, 0, &m_dvc) == dvc::DVC_FRAME_DONE;
}

// May be called repeatedly: once the context is null, it does nothing.
void CDvVideoDecoder::CloseEngine() {
    if (m_dvc.context) DVC_Decode(dvc::DVC_CMD_CLOSE, 0, &m_dvc);
    m_dvc.context = nullptr;
}

HRESULT CDvVideoDecoder::StopStreaming() {
    CloseEngine();
    return CAvVideoDecoder::StopStreaming();
}

STDMETHODIMP CDvVideoDecoder::get_IPDisplay(int* displayPix) {
    if (!displayPix) return E_POINTER;
    *displayPix = m_display;
    return S_OK;
}

STDMETHODIMP CDvVideoDecoder::put_IPDisplay(int displayPix) {
    if (displayPix < DVRESOLUTION_FULL || displayPix > DVRESOLUTION_DC) return E_INVALIDARG;
    CAutoLock lock(&m_csFilter);
    // Tested before the connection, so setting the current size again succeeds even while
    // connected.
    if (displayPix == m_display) return S_OK;
    if (m_pOutput && m_pOutput->IsConnected()) return VFW_E_ALREADY_CONNECTED;
    m_display = displayPix;
    return S_OK;
}
