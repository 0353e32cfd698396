/*
 * Encodes 16-bit PCM to constant bit rate MP3 with LAME. The bit rate is set while the filter is
 * stopped, goes into the offered output type and is handed to the engine when streaming starts.
 * Receive cuts each input sample into pieces that EncodeAndDeliver encodes directly into output
 * buffers, with times counted from the number of frames taken in. At the end of the stream the
 * engine is flushed, then the information frame is sent if one was reserved, and only then does
 * the end go downstream.
 */
#include "outside/filters/mp3enc.h"

#include <lame/lame.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "platform/win32/guard.h"

namespace {

// All are multiples of 8000, so the divisions by 8 for bytes per second and by 1000 for the engine
// leave no remainder.
const LONG kBitRates[] = {32000, 40000, 48000, 56000, 64000, 80000, 96000, 112000, 128000, 160000, 192000,
                          224000, 256000, 320000};

// Writes the low byte first and drops everything above 16 bits, which is why Put32 can pass its
// whole value: 0x1234 becomes 34 12.
void Put16(BYTE* p, uint32_t v) {
    p[0] = static_cast<BYTE>(v);
    p[1] = static_cast<BYTE>(v >> 8);
}
void Put32(BYTE* p, uint32_t v) {
    Put16(p, v);
    Put16(p + 2, v >> 16);
}

}  // namespace

CUnknown* CMp3Encoder::CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) {
    auto* p = new (win32::noted) CMp3Encoder(pUnk);
    if (!p && phr) *phr = E_OUTOFMEMORY;
    return p;
}

CMp3Encoder::CMp3Encoder(LPUNKNOWN pUnk) : CFilterWith("MP3 Compressor", pUnk, CLSID_Mp3Encoder) {}

CMp3Encoder::~CMp3Encoder() { StopStreaming(); }

// The arguments are tested before the state, so an invalid value gives E_INVALIDARG even while the
// filter runs.
STDMETHODIMP CMp3Encoder::SetValue(LONG id, LONG value) {
    CAutoLock lock(&m_csFilter);
    if (id != kMp3BitRate) return E_INVALIDARG;
    if (std::find(std::begin(kBitRates), std::end(kBitRates), value) == std::end(kBitRates)) return E_INVALIDARG;
    // The engine is set up when streaming starts: a change while running would not reach it.
    if (m_State != State_Stopped) return VFW_E_NOT_STOPPED;
    m_bitRate = value;
    return S_OK;
}

STDMETHODIMP CMp3Encoder::GetValue(LONG id, LONG* value) {
    if (!value) return E_POINTER;
    CAutoLock lock(&m_csFilter);
    if (id != kMp3BitRate) return E_INVALIDARG;
    *value = m_bitRate;
    return S_OK;
}

HRESULT CMp3Encoder::CheckInputType(const CMediaType* mt) {
    if (!IsEqualGUID(mt->majortype, MEDIATYPE_Audio) || !IsEqualGUID(mt->subtype, MEDIASUBTYPE_PCM) ||
        !IsEqualGUID(mt->formattype, FORMAT_WaveFormatEx) || !mt->pbFormat || mt->cbFormat < sizeof(WAVEFORMATEX))
        return VFW_E_TYPE_NOT_ACCEPTED;
    const auto* wfx = reinterpret_cast<const WAVEFORMATEX*>(mt->pbFormat);
    // The block size must match the channel count because Receive steps through the samples by it.
    if (wfx->wFormatTag != WAVE_FORMAT_PCM || wfx->wBitsPerSample != 16 || wfx->nChannels < 1 || wfx->nChannels > 2 ||
        wfx->nBlockAlign != 2 * wfx->nChannels)
        return VFW_E_TYPE_NOT_ACCEPTED;
    // MPEG-1 Layer III sample rates only.
    if (wfx->nSamplesPerSec != 32000 && wfx->nSamplesPerSec != 44100 && wfx->nSamplesPerSec != 48000)
        return VFW_E_TYPE_NOT_ACCEPTED;
    return S_OK;
}

const WAVEFORMATEX* CMp3Encoder::InputFormat() const {
    return reinterpret_cast<const WAVEFORMATEX*>(m_pInput->CurrentMediaType().pbFormat);
}

// Offers a single type, built from the input's channels and rate, so the input has to be connected
// first.
HRESULT CMp3Encoder::GetMediaType(int iPosition, CMediaType* pmt) {
    if (!m_pInput->IsConnected()) return E_UNEXPECTED;
    if (iPosition < 0) return E_INVALIDARG;
    if (iPosition > 0) return VFW_S_NO_MORE_ITEMS;
    const WAVEFORMATEX* in = InputFormat();
    // MPEGLAYER3WAVEFORMAT: WAVEFORMATEX, then wID, fdwFlags, nBlockSize, nFramesPerBlock, nCodecDelay.
    BYTE f[30] = {};
    Put16(f + 0, WAVE_FORMAT_MPEGLAYER3);
    Put16(f + 2, in->nChannels);
    Put32(f + 4, in->nSamplesPerSec);
    Put32(f + 8, static_cast<uint32_t>(m_bitRate / 8));
    Put16(f + 12, 1);
    Put16(f + 14, 0);
    // The bytes that follow the 18-byte WAVEFORMATEX: 30 - 18.
    Put16(f + 16, 12);
    Put16(f + 18, 1);                                                    // MPEGLAYER3_ID_MPEG
    Put32(f + 20, 2);                                                    // MPEGLAYER3_FLAG_PADDING_OFF
    // A frame holds 1152 samples, and 1152 / 8 gives the 144. At 128000 bit/s and 44100 Hz that is
    // 417.96, cut to 417.
    Put16(f + 24, static_cast<uint32_t>(144 * m_bitRate / in->nSamplesPerSec));  // bytes per frame
    Put16(f + 26, 1);
    Put16(f + 28, 1393);
    pmt->InitMediaType();
    pmt->SetType(&MEDIATYPE_Audio);
    pmt->SetSubtype(&MEDIASUBTYPE_MP3);
    pmt->SetFormatType(&FORMAT_WaveFormatEx);
    pmt->SetSampleSize(1);
    pmt->SetTemporalCompression(FALSE);
    return pmt->SetFormat(f, sizeof(f)) ? S_OK : E_OUTOFMEMORY;
}

// The input check comes first because it guarantees the format block read below. An output type
// without a wave format passes on its major type and subtype alone.
HRESULT CMp3Encoder::CheckTransform(const CMediaType* mtIn, const CMediaType* mtOut) {
    if (FAILED(CheckInputType(mtIn))) return VFW_E_TYPE_NOT_ACCEPTED;
    if (!IsEqualGUID(mtOut->majortype, MEDIATYPE_Audio) || !IsEqualGUID(mtOut->subtype, MEDIASUBTYPE_MP3))
        return VFW_E_TYPE_NOT_ACCEPTED;
    if (IsEqualGUID(mtOut->formattype, FORMAT_WaveFormatEx) && mtOut->pbFormat && mtOut->cbFormat >= sizeof(WAVEFORMATEX)) {
        const auto* out = reinterpret_cast<const WAVEFORMATEX*>(mtOut->pbFormat);
        const auto* in = reinterpret_cast<const WAVEFORMATEX*>(mtIn->pbFormat);
        if (out->nSamplesPerSec != in->nSamplesPerSec || out->nChannels != in->nChannels) return VFW_E_TYPE_NOT_ACCEPTED;
    }
    return S_OK;
}

HRESULT CMp3Encoder::DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pprop) {
    // kOutputBytes is 4608 * 5 / 4 + 7200 = 12960, following LAME's rule for the worst case of one
    // encode call.
    return SetBufferProperties(pAlloc, pprop, 4, kOutputBytes);
}

HRESULT CMp3Encoder::StartStreaming() {
    // Closes an engine that an earlier start may have left open.
    StopStreaming();
    const WAVEFORMATEX* in = InputFormat();
    m_lame = lame_init();
    if (!m_lame) return E_OUTOFMEMORY;
    lame_set_in_samplerate(m_lame, static_cast<int>(in->nSamplesPerSec));
    // Left to itself, LAME may choose a lower output rate at low bit rates, and the stream would
    // then differ from the type already agreed.
    lame_set_out_samplerate(m_lame, static_cast<int>(in->nSamplesPerSec));
    lame_set_num_channels(m_lame, in->nChannels);
    lame_set_mode(m_lame, in->nChannels == 1 ? MONO : JOINT_STEREO);
    lame_set_VBR(m_lame, vbr_off);
    lame_set_brate(m_lame, m_bitRate / 1000);
    // Straight into a file, the engine reserves its first frame for the information frame (frame count,
    // encoder delay and padding, which players trim), written over it at the end. Anywhere else (a
    // multiplexer) the stream carries none.
    m_infoFrame = DownstreamIsAFile();
    lame_set_bWriteVbrTag(m_lame, m_infoFrame ? 1 : 0);
    // Fixes the settings made above, so it has to follow them all.
    if (lame_init_params(m_lame) < 0) {
        StopStreaming();
        return E_FAIL;
    }
    m_haveStart = false;
    m_start = 0;
    m_framesIn = 0;
    m_lastStop = 0;
    return S_OK;
}

bool CMp3Encoder::DownstreamIsAFile() {
    IPin* peer = m_pOutput ? m_pOutput->GetConnected() : nullptr;
    PIN_INFO info{};
    if (!peer || FAILED(peer->QueryPinInfo(&info)) || !info.pFilter) return false;
    IFileSinkFilter* sink = nullptr;
    // QueryPinInfo and QueryInterface each hand over a reference, and both are released before
    // returning. The answer is taken first, since it outlives them.
    const bool file = SUCCEEDED(info.pFilter->QueryInterface(IID_IFileSinkFilter, reinterpret_cast<void**>(&sink)));
    if (sink) sink->Release();
    info.pFilter->Release();
    return file;
}

// Has to run after the flush, because the frame count and padding are final only then.
HRESULT CMp3Encoder::DeliverInfoFrame() {
    IMediaSample* out = nullptr;
    HRESULT hr = m_pOutput->GetDeliveryBuffer(&out, nullptr, nullptr, 0);
    if (FAILED(hr)) return hr;
    BYTE* p = nullptr;
    out->GetPointer(&p);
    const size_t bytes = lame_get_lametag_frame(m_lame, p, static_cast<size_t>(std::max<LONG>(out->GetSize(), 0)));
    // When the buffer is too small, LAME returns the size it would need and writes nothing, hence
    // the test against the buffer's size.
    if (bytes == 0 || bytes > static_cast<size_t>(out->GetSize())) {
        out->Release();
        return S_OK;  // none made (or no room): the reserved frame stays an empty one
    }
    // No time stamps, a media time of byte positions: the writer puts these bytes over the first frame.
    LONGLONG first = 0, end = static_cast<LONGLONG>(bytes);
    out->SetActualDataLength(static_cast<LONG>(bytes));
    out->SetMediaTime(&first, &end);
    hr = m_pOutput->Deliver(out);
    out->Release();
    return hr;
}

// Safe to repeat: the destructor, the next start and a failed start all come through here.
HRESULT CMp3Encoder::StopStreaming() {
    if (m_lame) lame_close(m_lame);
    m_lame = nullptr;
    return S_OK;
}

// The output buffer is fetched before encoding because the engine writes into it directly. If the
// engine gives no bytes, the buffer goes back unused.
HRESULT CMp3Encoder::EncodeAndDeliver(const int16_t* pcm, LONG frames) {
    IMediaSample* out = nullptr;
    HRESULT hr = m_pOutput->GetDeliveryBuffer(&out, nullptr, nullptr, 0);
    if (FAILED(hr)) return hr;
    BYTE* p = nullptr;
    out->GetPointer(&p);
    const LONG room = out->GetSize();
    int bytes = 0;
    if (pcm) {
        bytes = InputFormat()->nChannels == 2
                    ? lame_encode_buffer_interleaved(m_lame, const_cast<short*>(pcm), frames, p, room)
                    : lame_encode_buffer(m_lame, pcm, pcm, frames, p, room);
    } else {
        bytes = lame_encode_flush(m_lame, p, room);
    }
    if (bytes < 0) {
        out->Release();
        NotifyEvent(EC_ERRORABORT, E_FAIL, 0);
        return E_FAIL;
    }
    // Counted even when no bytes come out: the engine holds those frames back, and the next sample
    // delivered covers their time.
    m_framesIn += frames;
    if (bytes == 0) {
        out->Release();
        return S_OK;
    }
    const DWORD rate = InputFormat()->nSamplesPerSec;
    // Each sample starts where the last one stopped, leaving no gaps. The stop comes from the
    // running total, so rounding does not add up: at 44100 Hz the first 4608 frames end at 1044897
    // units of 100 ns.
    REFERENCE_TIME tStart = m_lastStop;
    REFERENCE_TIME tStop = m_start + m_framesIn * UNITS / rate;
    out->SetActualDataLength(bytes);
    out->SetTime(&tStart, &tStop);
    out->SetSyncPoint(TRUE);
    m_lastStop = tStop;
    hr = m_pOutput->Deliver(out);
    out->Release();
    return hr;
}

HRESULT CMp3Encoder::Receive(IMediaSample* pSample) {
    if (!m_lame) return VFW_E_WRONG_STATE;
    // Only the first sample's time is read, and without one the stream starts at 0. Later times
    // follow from the frames counted, so gaps in the input's stamps do not show.
    if (!m_haveStart) {
        REFERENCE_TIME a = 0, b = 0;
        if (pSample->GetTime(&a, &b) == S_OK) m_start = a;
        m_lastStop = m_start;
        m_haveStart = true;
    }
    BYTE* p = nullptr;
    pSample->GetPointer(&p);
    const LONG block = InputFormat()->nBlockAlign;
    // A trailing part of a sample frame cannot be encoded and is dropped.
    LONG frames = pSample->GetActualDataLength() / block;
    const auto* pcm = reinterpret_cast<const int16_t*>(p);
    while (frames > 0) {
        const LONG piece = std::min(frames, kPieceFrames);
        const HRESULT hr = EncodeAndDeliver(pcm, piece);
        // S_FALSE from downstream also ends the loop and is passed back to the sender.
        if (hr != S_OK) return hr;
        // The pointer counts 16-bit values and block / 2 is the channel count, so a full stereo
        // piece moves it by 9216.
        pcm += piece * (block / 2);
        frames -= piece;
    }
    return S_OK;
}

HRESULT CMp3Encoder::EndOfStream() {
    // A stream without sound (an edit list that plays none of it) stays empty in a multiplexer: the engine's flush
    // would make a frame of silence out of nothing, which only an information frame (in a file) tells players to skip.
    if (m_lame && (m_framesIn > 0 || m_infoFrame)) {
        HRESULT hr = EncodeAndDeliver(nullptr, 0);
        // Only real failures stop here; after S_FALSE the end of the stream is still passed on.
        if (FAILED(hr)) return hr;
        if (m_infoFrame) {
            hr = DeliverInfoFrame();
            if (FAILED(hr)) return hr;
        }
    }
    return CTransformFilter::EndOfStream();
}
