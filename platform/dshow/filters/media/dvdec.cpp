/*
 * Adapts the shared video decoder to DV: it says which input types are DV and how large the
 * decoded pictures go out, while CAvVideoDecoder does the decoding and delivery. The two meet in
 * m_display, which put_IPDisplay sets and OutputSize reads.
 */
#include "platform/dshow/filters/media/dvdec.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <new>

namespace {

// FOURCC subtypes are compared as whole GUIDs, so the upper-case spelling does not match 'dvsd'
// and needs an entry of its own in IsDvVideo.
MIVO_FOURCC_GUID(MEDIASUBTYPE_DVSD_UPPER, 0x44535644);  // "DVSD"

}  // namespace

CUnknown* CDvVideoDecoder::CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) {
    auto* p = new (std::nothrow) CDvVideoDecoder(pUnk);
    if (!p && phr) *phr = E_OUTOFMEMORY;
    return p;
}

CDvVideoDecoder::CDvVideoDecoder(LPUNKNOWN pUnk) : CAvVideoDecoder("DV Video Decoder", pUnk, CLSID_DVVideoCodec) {
    // 625-line DV is 4:2:0 as stored: a planar consumer takes the pictures without two chroma conversions.
    m_planarFirst = true;
}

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
    // A DV subtype with another format block is refused too; AV_CODEC_ID_NONE is 0, the base
    // class's answer for a type not taken.
    return IsDvVideo(mt->subtype) && videoInfo ? AV_CODEC_ID_DVVIDEO : AV_CODEC_ID_NONE;
}

void CDvVideoDecoder::OutputSize(int width, int height, int* outWidth, int* outHeight) {
    // The range check in put_IPDisplay keeps the shift within 0 to 3; at 2, a 720 x 576 picture
    // goes out as 180 x 144.
    const int shift = m_display - DVRESOLUTION_FULL;  // 0 full, 1 half, 2 quarter, 3 eighth
    *outWidth = width >> shift;
    *outHeight = height >> shift;
}

STDMETHODIMP CDvVideoDecoder::get_IPDisplay(int* displayPix) {
    if (!displayPix) return E_POINTER;
    *displayPix = m_display;
    return S_OK;
}

STDMETHODIMP CDvVideoDecoder::put_IPDisplay(int displayPix) {
    if (displayPix < DVRESOLUTION_FULL || displayPix > DVRESOLUTION_DC) return E_INVALIDARG;
    CAutoLock lock(&m_csFilter);
    if (displayPix == m_display) return S_OK;
    // The connected output type carries the picture size, so a new size has to wait for a
    // disconnect; setting the current value again succeeds at any time.
    if (m_pOutput && m_pOutput->IsConnected()) return VFW_E_ALREADY_CONNECTED;
    m_display = displayPix;
    return S_OK;
}
