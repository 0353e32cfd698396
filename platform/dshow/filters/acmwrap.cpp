/*
 * Turns 8-bit PCM and 16-bit mono into 16-bit stereo at an unchanged sample rate, as a DirectShow
 * transform filter. ReadInput is the one gate for input formats, and StereoFormat builds the
 * single output format that goes with a rate. SetMediaType stores the channels, bits and rate of
 * the accepted input; GetMediaType, DecideBufferSize and Transform then work from those fields, so
 * the input type must be set before they run.
 */
#include "platform/dshow/filters/acmwrap.h"

#include <cstring>
#include <new>

#include "platform/dshow/uuids.h"
#include "platform/win32/guard.h"

namespace {

// The input formats taken: PCM, 8 or 16 bits, mono or stereo. 16-bit stereo needs no conversion and is
// refused, so the converter is never put where a direct connection would do.
bool ReadInput(const CMediaType* mt, WAVEFORMATEX* wfx) {
    if (!mt || mt->majortype != MEDIATYPE_Audio || mt->subtype != MEDIASUBTYPE_PCM ||
        mt->formattype != FORMAT_WaveFormatEx || !mt->pbFormat || mt->cbFormat < 16) {
        return false;
    }
    *wfx = {};
    // 16 bytes reach through wBitsPerSample, so a PCM format block without the trailing cbSize is
    // enough; cbSize stays zero from the line above.
    std::memcpy(wfx, mt->pbFormat, 16);
    if (wfx->wFormatTag != WAVE_FORMAT_PCM || wfx->nSamplesPerSec == 0) return false;
    if (wfx->nChannels != 1 && wfx->nChannels != 2) return false;
    if (wfx->wBitsPerSample != 8 && wfx->wBitsPerSample != 16) return false;
    // Transform steps through the input by channels * bits / 8, so a type that declares another
    // block size is refused.
    if (wfx->nBlockAlign != wfx->nChannels * wfx->wBitsPerSample / 8) return false;
    return !(wfx->nChannels == 2 && wfx->wBitsPerSample == 16);
}

WAVEFORMATEX StereoFormat(DWORD rate) {
    WAVEFORMATEX wfx{};
    wfx.wFormatTag = WAVE_FORMAT_PCM;
    wfx.nChannels = 2;
    wfx.nSamplesPerSec = rate;
    wfx.wBitsPerSample = 16;
    wfx.nBlockAlign = 4;
    wfx.nAvgBytesPerSec = rate * 4;
    return wfx;
}

}  // namespace

CAcmWrapper::CAcmWrapper(LPUNKNOWN pUnk) : CTransformFilter("ACM Wrapper", pUnk, CLSID_ACMWrapper) {}

CUnknown* CAcmWrapper::CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) {
    auto* f = new (win32::noted) CAcmWrapper(pUnk);
    if (!f && phr) *phr = E_OUTOFMEMORY;
    return f;
}

HRESULT CAcmWrapper::CheckInputType(const CMediaType* mtIn) {
    WAVEFORMATEX wfx;
    return ReadInput(mtIn, &wfx) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT CAcmWrapper::CheckTransform(const CMediaType* mtIn, const CMediaType* mtOut) {
    WAVEFORMATEX in;
    if (!ReadInput(mtIn, &in) || !mtOut) return VFW_E_TYPE_NOT_ACCEPTED;
    if (mtOut->majortype != MEDIATYPE_Audio || mtOut->subtype != MEDIASUBTYPE_PCM ||
        mtOut->formattype != FORMAT_WaveFormatEx || !mtOut->pbFormat || mtOut->cbFormat < 16) {
        return VFW_E_TYPE_NOT_ACCEPTED;
    }
    const WAVEFORMATEX want = StereoFormat(in.nSamplesPerSec);
    // Compares the fields up to wBitsPerSample, nAvgBytesPerSec included: for 44100 Hz input the
    // output must state 176400 bytes per second. A cbSize after them is ignored.
    return std::memcmp(mtOut->pbFormat, &want, 16) == 0 ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT CAcmWrapper::GetMediaType(int iPosition, CMediaType* pMediaType) {
    // m_rate describes the input connection, so there is no output type to offer before one
    // exists.
    if (!m_pInput || !m_pInput->IsConnected()) return E_UNEXPECTED;
    if (iPosition < 0) return E_INVALIDARG;
    if (iPosition > 0) return VFW_S_NO_MORE_ITEMS;
    const WAVEFORMATEX wfx = StereoFormat(m_rate);
    pMediaType->InitMediaType();
    pMediaType->SetType(&MEDIATYPE_Audio);
    pMediaType->SetSubtype(&MEDIASUBTYPE_PCM);
    pMediaType->SetFormatType(&FORMAT_WaveFormatEx);
    pMediaType->SetTemporalCompression(FALSE);
    pMediaType->SetSampleSize(4);
    if (!pMediaType->SetFormat(reinterpret_cast<const BYTE*>(&wfx), sizeof wfx)) return E_OUTOFMEMORY;
    return S_OK;
}

HRESULT CAcmWrapper::SetMediaType(PIN_DIRECTION direction, const CMediaType* pmt) {
    // Nothing is kept for the output side, since its format follows entirely from the input's
    // rate.
    if (direction == PINDIR_INPUT) {
        WAVEFORMATEX wfx;
        if (!ReadInput(pmt, &wfx)) return VFW_E_TYPE_NOT_ACCEPTED;
        m_channels = wfx.nChannels;
        m_bits = wfx.wBitsPerSample;
        m_rate = wfx.nSamplesPerSec;
    }
    return S_OK;
}

HRESULT CAcmWrapper::DecideBufferSize(IMemAllocator* pAllocator, ALLOCATOR_PROPERTIES* pProp) {
    if (!m_pInput || !m_pInput->IsConnected()) return E_UNEXPECTED;
    IMemAllocator* inAlloc = nullptr;
    HRESULT hr = m_pInput->GetAllocator(&inAlloc);
    if (FAILED(hr)) return hr;
    ALLOCATOR_PROPERTIES in{};
    hr = inAlloc->GetProperties(&in);
    inAlloc->Release();
    if (FAILED(hr)) return hr;
    // Each input block of 1 to 3 bytes becomes 4 bytes.
    const LONG inBlock = m_channels * m_bits / 8;
    pProp->cBuffers = in.cBuffers > 0 ? in.cBuffers : 4;
    // Dividing first rounds down to whole input blocks: 16384 bytes of 8-bit mono give 65536, and
    // of 16-bit mono 32768. The block size is not zero here, as ReadInput admits only 1 or 2
    // channels of 8 or 16 bits.
    pProp->cbBuffer = (in.cbBuffer > 0 ? in.cbBuffer : 16384) / inBlock * 4;
    // An input buffer smaller than one block would give 0, so room for one output frame is the
    // minimum.
    if (pProp->cbBuffer < 4) pProp->cbBuffer = 4;
    ALLOCATOR_PROPERTIES actual{};
    hr = pAllocator->SetProperties(pProp, &actual);
    if (FAILED(hr)) return hr;
    // The allocator may grant other sizes than asked; a smaller buffer could not hold a full
    // converted input buffer.
    return actual.cbBuffer >= pProp->cbBuffer ? S_OK : E_FAIL;
}

HRESULT CAcmWrapper::Transform(IMediaSample* pIn, IMediaSample* pOut) {
    BYTE* src = nullptr;
    BYTE* dst = nullptr;
    HRESULT hr = pIn->GetPointer(&src);
    if (SUCCEEDED(hr)) hr = pOut->GetPointer(&dst);
    if (FAILED(hr)) return hr;
    const LONG inBlock = m_channels * m_bits / 8;
    const LONG frames = pIn->GetActualDataLength() / inBlock;  // a cut block at the end is dropped
    // Checked before the loop, so nothing is written when the output sample is too small.
    if (frames * 4 > pOut->GetSize()) return E_FAIL;
    for (LONG i = 0; i < frames; ++i) {
        int16_t s[2];
        for (int c = 0; c < m_channels; ++c) {
            if (m_bits == 8) {
                // 8-bit PCM is unsigned with silence at 128: 0 becomes -32768, 128 becomes 0 and
                // 255 becomes 32512.
                s[c] = static_cast<int16_t>((src[i * inBlock + c] - 128) * 256);
            } else {
                // Copied bytewise, so src needs no 16-bit alignment.
                std::memcpy(&s[c], src + i * inBlock + c * 2, 2);
            }
        }
        // Mono goes to both left and right at the same level.
        if (m_channels == 1) s[1] = s[0];
        std::memcpy(dst + i * 4, s, 4);
    }
    return pOut->SetActualDataLength(frames * 4);
}
