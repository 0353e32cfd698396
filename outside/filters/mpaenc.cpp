/*
 * Turns 16-bit stereo PCM into MPEG-1 Layer II frames with twolame, as a DirectShow transform
 * filter. The output type is built from the bit rate setting and the connected input's sample
 * rate, and StartStreaming opens the encoder with the same two values. Receive feeds the encoder
 * in chunks, and whatever bytes come back go through Deliver, which stamps them by counting
 * samples from the start time of the first input sample. EndOfStream flushes the remaining frames
 * along the same path before the end is passed on.
 */
#include "outside/filters/mpaenc.h"

#include <twolame.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "platform/dshow/filters/media/mpegtypes.h"
#include "platform/win32/guard.h"

namespace {

// Samples per channel in one Layer II frame: 24 ms at 48000 Hz.
constexpr int kFrameSamples = 1152;

bool IsLayer2Rate(LONG bitRate) {
    static const LONG kRates[] = {32000,  48000,  56000,  64000,  80000,  96000,  112000,
                                  128000, 160000, 192000, 224000, 256000, 320000, 384000};
    return std::find(std::begin(kRates), std::end(kRates), bitRate) != std::end(kRates);
}

}  // namespace

CUnknown* CMpegAudioCompressor::CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) {
    auto* p = new (win32::noted) CMpegAudioCompressor(pUnk);
    if (!p && phr) *phr = E_OUTOFMEMORY;
    return p;
}

CMpegAudioCompressor::CMpegAudioCompressor(LPUNKNOWN pUnk)
    : CFilterWith("MPEG Audio Compressor", pUnk, CLSID_MpegAudioCompressor) {}

CMpegAudioCompressor::~CMpegAudioCompressor() { StopStreaming(); }

STDMETHODIMP CMpegAudioCompressor::SetValue(LONG id, LONG value) {
    if (SettingFails("MPEG Audio Compressor", id)) return E_FAIL;
    CAutoLock lock(&m_csFilter);
    switch (id) {
        case 1:
            if (!IsLayer2Rate(value)) return E_INVALIDARG;
            // The rate is in the output type.
            if (value != m_bitRate && m_pOutput && m_pOutput->IsConnected()) return VFW_E_ALREADY_CONNECTED;
            // Deliver works out the frame size from this value too, so it has to stay what the
            // encoder was opened with while data flows.
            m_bitRate = value;
            return S_OK;
        case 2:
            if (value != 0 && value != 1) return E_INVALIDARG;
            m_original = value;
            return S_OK;
        default: return E_INVALIDARG;
    }
}

STDMETHODIMP CMpegAudioCompressor::GetValue(LONG id, LONG* value) {
    if (!value) return E_POINTER;
    if (SettingFails("MPEG Audio Compressor", id)) return E_FAIL;
    if (id != 1 && id != 2) return E_INVALIDARG;
    *value = id == 1 ? m_bitRate : m_original;
    return S_OK;
}

HRESULT CMpegAudioCompressor::CheckInputType(const CMediaType* mt) {
    return IsPcmStereo16(*mt, 44100) || IsPcmStereo16(*mt, 48000) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

// Reads the type of the connected input, so it may only be called once the input is connected;
// GetMediaType checks that first.
DWORD CMpegAudioCompressor::Rate() const {
    return reinterpret_cast<const WAVEFORMATEX*>(m_pInput->CurrentMediaType().pbFormat)->nSamplesPerSec;
}

HRESULT CMpegAudioCompressor::GetMediaType(int iPosition, CMediaType* pmt) {
    if (!m_pInput->IsConnected()) return E_UNEXPECTED;
    if (iPosition < 0) return E_INVALIDARG;
    if (iPosition > 0) return VFW_S_NO_MORE_ITEMS;
    MpegAudioHeader h;
    h.version = 1;
    h.layer = 2;
    h.bitRate = m_bitRate;
    h.sampleRate = static_cast<int>(Rate());
    h.channels = 2;
    h.modeBits = 1;  // joint stereo
    return MakeMpegAudioType(h, MEDIASUBTYPE_MPEG1AudioPayload, pmt);
}

// The output type must equal the offered one in full, so a type made before a change of bit rate
// is refused.
HRESULT CMpegAudioCompressor::CheckTransform(const CMediaType* mtIn, const CMediaType* mtOut) {
    if (FAILED(CheckInputType(mtIn))) return VFW_E_TYPE_NOT_ACCEPTED;
    CMediaType want;
    if (FAILED(GetMediaType(0, &want))) return VFW_E_TYPE_NOT_ACCEPTED;
    return want == *mtOut ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT CMpegAudioCompressor::DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pprop) {
    return SetBufferProperties(pAlloc, pprop, 4, kOutputBytes);
}

HRESULT CMpegAudioCompressor::StartStreaming() {
    // Closes an encoder left from an earlier run, which would leak once m_lame is overwritten.
    StopStreaming();
    m_lame = twolame_init();
    if (!m_lame) return E_OUTOFMEMORY;
    twolame_set_num_channels(m_lame, 2);
    twolame_set_in_samplerate(m_lame, static_cast<int>(Rate()));
    twolame_set_out_samplerate(m_lame, static_cast<int>(Rate()));
    twolame_set_mode(m_lame, TWOLAME_JOINT_STEREO);
    // twolame takes kbit/s: 192000 becomes 192. The rates IsLayer2Rate accepts are all whole
    // thousands, so the division loses nothing.
    twolame_set_bitrate(m_lame, m_bitRate / 1000);
    twolame_set_original(m_lame, m_original);
    if (twolame_init_params(m_lame) != 0) {
        StopStreaming();
        return E_FAIL;
    }
    m_out.resize(kOutputBytes);
    m_haveStart = false;
    m_start = 0;
    m_samplesIn = m_samplesOut = 0;
    return S_OK;
}

HRESULT CMpegAudioCompressor::StopStreaming() {
    if (m_lame) twolame_close(&m_lame);
    m_lame = nullptr;
    return S_OK;
}

HRESULT CMpegAudioCompressor::NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) {
    m_haveStart = false;
    return CTransformFilter::NewSegment(tStart, tStop, dRate);
}

// Sends n encoded bytes on as one sample. Zero bytes is a normal result: the encoder keeps input
// that does not yet fill a frame.
HRESULT CMpegAudioCompressor::Deliver(const BYTE* p, int n, int) {
    if (n <= 0) return S_OK;
    // The frames hold whole frames of samples: their times follow from how many came out before.
    const int frameBytes = 144 * m_bitRate / static_cast<int>(Rate());
    // Rounds to the nearest frame count, since padding makes some frames a byte longer than
    // frameBytes. At 192000 bit/s and 44100 Hz frameBytes is 626; ten frames of about 627 bytes
    // give (6270 + 313) / 626 = 10. Anything delivered counts as at least one frame.
    const LONGLONG frames = std::max<LONGLONG>(1, (n + frameBytes / 2) / std::max(frameBytes, 1));
    const DWORD rate = Rate();
    IMediaSample* out = nullptr;
    HRESULT hr = m_pOutput->GetDeliveryCopy(p, n, &out);
    if (FAILED(hr)) return hr;
    // Both times come from the running total and not from adding up durations, so rounding does
    // not build up and each sample starts exactly where the last one stopped.
    REFERENCE_TIME a = m_start + m_samplesOut * UNITS / rate;
    m_samplesOut += frames * kFrameSamples;
    REFERENCE_TIME b = m_start + m_samplesOut * UNITS / rate;
    out->SetTime(&a, &b);
    out->SetSyncPoint(TRUE);
    hr = m_pOutput->Deliver(out);
    out->Release();
    return hr;
}

HRESULT CMpegAudioCompressor::Receive(IMediaSample* pSample) {
    if (!m_lame) return S_FALSE;
    if (!m_haveStart) {
        REFERENCE_TIME a = 0, b = 0;
        if (SUCCEEDED(pSample->GetTime(&a, &b))) m_start = a;
        m_haveStart = true;
    }
    BYTE* p = nullptr;
    pSample->GetPointer(&p);
    // One stereo sample is 4 bytes; an incomplete one at the end is dropped.
    const int samples = pSample->GetActualDataLength() / 4;
    // At most a buffer's worth of frames per call.
    constexpr int kChunk = 16 * kFrameSamples;
    for (int done = 0; done < samples;) {
        const int take = std::min(kChunk, samples - done);
        // The pointer counts shorts, two per stereo sample, hence 2 * done.
        const int n = twolame_encode_buffer_interleaved(m_lame, reinterpret_cast<const short*>(p) + 2 * done, take,
                                                        m_out.data(), static_cast<int>(m_out.size()));
        if (n < 0) {
            NotifyEvent(EC_ERRORABORT, E_FAIL, 0);
            return E_FAIL;
        }
        const HRESULT hr = Deliver(m_out.data(), n, take);
        // S_FALSE from downstream also ends the loop: it means no more data is wanted, and the
        // rest of the input is left unencoded.
        if (hr != S_OK) return hr;
        done += take;
        m_samplesIn += take;
    }
    return S_OK;
}

HRESULT CMpegAudioCompressor::EndOfStream() {
    if (m_lame) {
        // The flush has to come before the base class passes the end of stream on, or the last
        // frames would arrive after it.
        const int n = twolame_encode_flush(m_lame, m_out.data(), static_cast<int>(m_out.size()));
        if (n > 0) {
            const HRESULT hr = Deliver(m_out.data(), n, 0);
            if (FAILED(hr)) return hr;
        }
    }
    return CTransformFilter::EndOfStream();
}
