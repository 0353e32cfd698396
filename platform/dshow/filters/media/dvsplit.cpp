/*
 * Takes DV frames in on one pin and sends each out twice: whole as video, and as the 16-bit stereo
 * PCM found inside it. Connecting the input reads the DVINFO, which settles the frame time, the
 * audio rate and both output types, and only then do the output pins exist. While streaming,
 * Receive hands each sample to Split, which delivers the video first and then has libavformat
 * decode the frame's audio from memory. The start time and the frame and sample counts belong to
 * one run. They are guarded by m_receiveLock and cleared when the filter leaves the stopped state
 * or a new segment begins.
 */
#include "platform/dshow/filters/media/dvsplit.h"

extern "C" {
#include <libavformat/avformat.h>
}

#include <algorithm>
#include <cstring>
#include <new>

#include "platform/dshow/filters/media/rawvideo.h"
#include "platform/dshow/posseek.h"
#include "platform/win32/guard.h"

namespace {

constexpr LONG kVideoBufferBytes = 576000;     // the largest DV frame
// 48000 / 25 = 1920 sample pairs of 4 bytes make 7680 bytes, which fit in these 8000.
constexpr LONG kAudioBufferBytes = 2000 * 4;   // a frame's samples at 48 kHz and 25 frames/s, with room

const GUID* const kDvSubtypes[] = {&MEDIASUBTYPE_dvsd, &MEDIASUBTYPE_dv25, &MEDIASUBTYPE_dv50, &MEDIASUBTYPE_dvsl};
// {44535644-0000-0010-8000-00AA00389B71}: the upper-case handler some writers use.
MIVO_FOURCC_GUID(MEDIASUBTYPE_DVSD, 0x44535644);

// GUIDs compare exactly, so the upper-case FOURCC needs its own test beside the listed subtypes.
bool IsDvSubtype(const GUID& g) {
    return IsEqualGUID(g, MEDIASUBTYPE_DVSD) ||
           std::any_of(std::begin(kDvSubtypes), std::end(kDvSubtypes), [&](const GUID* s) { return IsEqualGUID(g, *s); });
}

// The frame read by the container reader from memory.
struct Memory {
    // Borrowed from the caller of ExtractDvAudio, so it must outlive the reading.
    const BYTE* p;
    int size;
    // The next byte to read; SeekMemory keeps it within 0 and size.
    int64_t at;
};

int ReadMemory(void* opaque, uint8_t* buf, int n) {
    auto* m = static_cast<Memory*>(opaque);
    const int64_t left = m->size - m->at;
    // The library expects AVERROR_EOF at the end, not a count of 0.
    if (left <= 0) return AVERROR_EOF;
    const int take = static_cast<int>(std::min<int64_t>(n, left));
    memcpy(buf, m->p + m->at, static_cast<size_t>(take));
    m->at += take;
    return take;
}

int64_t SeekMemory(void* opaque, int64_t offset, int whence) {
    auto* m = static_cast<Memory*>(opaque);
    // AVSEEK_FORCE is a flag that may be set beside the origin, so it is masked off before the
    // choice.
    switch (whence & ~AVSEEK_FORCE) {
        // A question for the size only; the position must stay where it is.
        case AVSEEK_SIZE: return m->size;
        case SEEK_SET: m->at = offset; break;
        case SEEK_CUR: m->at += offset; break;
        case SEEK_END: m->at = m->size + offset; break;
        default: return -1;
    }
    m->at = std::clamp<int64_t>(m->at, 0, m->size);
    return m->at;
}

}  // namespace

// Opens the single frame as a DV file of its own through ReadMemory and SeekMemory, and collects
// the PCM packets until the end. Output is always in pairs; *rate is written only when audio was
// found.
bool ExtractDvAudio(const BYTE* frame, int size, std::vector<int16_t>* samples, int* rate) {
    samples->clear();
    Memory memory{frame, size, 0};
    const int kIoBytes = 4096;
    auto* buffer = static_cast<unsigned char*>(av_malloc(kIoBytes));
    AVIOContext* io = buffer ? avio_alloc_context(buffer, kIoBytes, 0, &memory, ReadMemory, nullptr, SeekMemory) : nullptr;
    // Until avio_alloc_context succeeds the buffer still belongs to this function; av_free accepts
    // null.
    if (!io) av_free(buffer);
    AVFormatContext* f = io ? avformat_alloc_context() : nullptr;
    AVPacket* packet = av_packet_alloc();
    bool ok = false;
    if (f && packet) {
        // With pb set by the caller, the library leaves the I/O context alone on closing, so it is
        // freed separately below.
        f->pb = io;
        if (avformat_open_input(&f, nullptr, av_find_input_format("dv"), nullptr) >= 0) {
            int audio = -1;
            while (av_read_frame(f, packet) >= 0) {
                const AVCodecParameters* par = f->streams[packet->stream_index]->codecpar;
                // The first stream that yields usable audio is kept for the whole frame; packets
                // of other audio streams are passed over, so their samples never mix.
                if (par->codec_type == AVMEDIA_TYPE_AUDIO && (audio < 0 || audio == packet->stream_index) &&
                    par->codec_id == AV_CODEC_ID_PCM_S16LE && par->ch_layout.nb_channels >= 1) {
                    audio = packet->stream_index;
                    const int channels = par->ch_layout.nb_channels;
                    const auto* s = reinterpret_cast<const int16_t*>(packet->data);
                    // Samples per channel: 7680 bytes of two channels give 7680 / 2 / 2 = 1920.
                    const int count = packet->size / 2 / channels;
                    for (int i = 0; i < count; ++i) {
                        samples->push_back(s[i * channels]);
                        // A mono stream repeats its one channel, so the result is stereo either
                        // way.
                        samples->push_back(s[i * channels + (channels > 1 ? 1 : 0)]);
                    }
                    *rate = par->sample_rate;
                    ok = true;
                }
                av_packet_unref(packet);
            }
            avformat_close_input(&f);
        } else {
            f = nullptr;  // freed by the failed open
        }
    }
    av_packet_free(&packet);
    // Frees a context that was never opened because the packet allocation failed; after a close or
    // a failed open f is null and this does nothing.
    avformat_free_context(f);
    if (io) {
        // The library may have replaced the buffer, so the one io holds now is freed, not the
        // pointer allocated above.
        av_freep(&io->buffer);
        avio_context_free(&io);
    }
    return ok && !samples->empty();
}

// ======================= filter =======================

CUnknown* CDvSplitter::CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) {
    auto* p = new (win32::noted) CDvSplitter(pUnk);
    if (!p && phr) *phr = E_OUTOFMEMORY;
    return p;
}

CDvSplitter::CDvSplitter(LPUNKNOWN pUnk)
    : CBaseFilter("DV Splitter", pUnk, &m_lock, CLSID_DVSplitter),
      m_input(this, &m_lock, nullptr),
      m_video(this, &m_lock, u"DVVidOut0", kVideoBufferBytes),
      m_audio(this, &m_lock, u"AudOut00", kAudioBufferBytes) {}

CDvSplitter::~CDvSplitter() = default;

// The output pins are exposed only while the input connection has given them types.
int CDvSplitter::GetPinCount() { return m_open ? 3 : 1; }

CBasePin* CDvSplitter::GetPin(int n) {
    if (n == 0) return &m_input;
    if (!m_open) return nullptr;
    return n == 1 ? &m_video : n == 2 ? &m_audio : nullptr;
}

STDMETHODIMP CDvSplitter::Pause() {
    CAutoLock lock(&m_lock);
    // Going from running to paused keeps the counts, so the times carry on; only a start from
    // stopped clears them.
    if (m_State == State_Stopped) {
        // Taken inside m_lock, so code that holds m_receiveLock must not wait for m_lock.
        CAutoLock receive(&m_receiveLock);
        m_haveStart = false;
        m_frames = 0;
        m_audioSamples = 0;
    }
    return CBaseFilter::Pause();
}

HRESULT CDvSplitter::Split(IMediaSample* pSample) {
    BYTE* p = nullptr;
    pSample->GetPointer(&p);
    const LONG n = pSample->GetActualDataLength();
    // An empty sample is passed over without being counted as a frame.
    if (!p || n <= 0) return S_OK;
    REFERENCE_TIME start = 0, stop = 0;
    // A sample without times is placed by counting: after 3 frames of 400000 from a start of 0,
    // the next begins at 1200000.
    if (pSample->GetTime(&start, &stop) != S_OK) start = (m_haveStart ? m_start : 0) + m_frames * m_frameTime;
    // The first frame's time becomes the origin from which the audio is counted.
    if (!m_haveStart) {
        m_start = start;
        m_haveStart = true;
    }
    const bool first = m_frames == 0;
    ++m_frames;
    if (m_video.IsConnected()) {
        const HRESULT hr = m_video.DeliverData(p, n, start, start + m_frameTime, first);
        if (hr != S_OK) return hr;
    }
    std::vector<int16_t> samples;
    int rate = 0;
    // The connected type promises m_rate, so audio of another rate is not sent under it.
    if (m_audio.IsConnected() && ExtractDvAudio(p, n, &samples, &rate) && rate == m_rate) {
        const LONGLONG count = static_cast<LONGLONG>(samples.size() / 2);
        // Both times come from the running total, not from adding up rounded lengths, so each
        // block starts exactly where the last one stopped. At 48000, the block after the first
        // 1920 pairs starts 1920 * 10000000 / 48000 = 400000 past m_start.
        const REFERENCE_TIME a = m_start + m_audioSamples * UNITS / m_rate;
        const REFERENCE_TIME b = m_start + (m_audioSamples + count) * UNITS / m_rate;
        const bool firstAudio = m_audioSamples == 0;
        m_audioSamples += count;
        return m_audio.DeliverData(reinterpret_cast<const BYTE*>(samples.data()), static_cast<LONG>(count * 4), a,
                                   b, firstAudio);
    }
    return S_OK;
}

// ======================= input pin =======================

CDvSplitterInputPin::CDvSplitterInputPin(CDvSplitter* pFilter, CCritSec* pLock, HRESULT* phr)
    : CBaseInputPin("DV splitter input", pFilter, pLock, phr, u"Input"), m_pSplitter(pFilter) {}

HRESULT CDvSplitterInputPin::CheckMediaType(const CMediaType* pmt) {
    if (!IsEqualGUID(pmt->majortype, MEDIATYPE_Interleaved) || !IsDvSubtype(pmt->subtype)) return S_FALSE;
    // CompleteConnect casts the format block to DVINFO, so a shorter or absent one has to be
    // refused here.
    if (!IsEqualGUID(pmt->formattype, FORMAT_DvInfo) || pmt->cbFormat < sizeof(DVINFO) || !pmt->pbFormat) return S_FALSE;
    return S_OK;
}

// Derives everything the outputs need from the DVINFO. Both types are built in locals and stored
// only when complete, and m_open is set last, because the output pins answer type questions as
// soon as it is true.
HRESULT CDvSplitterInputPin::CompleteConnect(IPin* pReceivePin) {
    HRESULT hr = CBaseInputPin::CompleteConnect(pReceivePin);
    if (FAILED(hr)) return hr;
    const auto* info = reinterpret_cast<const DVINFO*>(m_mt.pbFormat);
    // The source packs of the audio and the video auxiliary data: 50/60 in bit 5 of their third byte, the audio
    // sample rate in bits 3-5 of its fourth (0 = 48000, 1 = 44100, 2 = 32000). Unset packs read as all ones.
    const DWORD aaux = info->dwDVAAuxSrc;
    const DWORD vaux = info->dwDVVAuxSrc;
    // Without a usable audio pack, the video pack decides between 50 and 60 and the rate is taken
    // as 48000.
    const bool audioKnown = aaux != 0 && aaux != 0xFFFFFFFF;
    const bool pal = ((((audioKnown ? aaux : vaux) >> 16) >> 5) & 1) != 0;
    // Codes 3 to 7 fall back to 48000, so every 3-bit index has an entry.
    static const int kRates[8] = {48000, 44100, 32000, 48000, 48000, 48000, 48000, 48000};
    // Bits 3-5 of the fourth byte are bits 27-29 of the DWORD: a fourth byte of 0xC8 gives index
    // 1, hence 44100.
    m_pSplitter->m_rate = audioKnown ? kRates[(aaux >> 27) & 7] : 48000;
    // In units of 100 ns: 1/25 s, or 1001/30000 s rounded.
    m_pSplitter->m_frameTime = pal ? 400000 : 333667;

    const bool fifty = IsEqualGUID(m_mt.subtype, MEDIASUBTYPE_dv50);
    VIDEOINFOHEADER vih{};
    vih.rcSource = {0, 0, 720, pal ? 576 : 480};
    vih.rcTarget = vih.rcSource;
    vih.AvgTimePerFrame = m_pSplitter->m_frameTime;
    vih.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    vih.bmiHeader.biWidth = 720;
    vih.bmiHeader.biHeight = pal ? 576 : 480;
    vih.bmiHeader.biPlanes = 1;
    vih.bmiHeader.biBitCount = 24;
    // The first field of a FOURCC subtype GUID is the FOURCC itself.
    vih.bmiHeader.biCompression = m_mt.subtype.Data1;
    vih.bmiHeader.biSizeImage = static_cast<DWORD>((pal ? 144000 : 120000) * (fifty ? 2 : 1));
    // Worked out in 64 bits, as the product passes 32: 144000 * 8 * 10000000 / 400000 = 28800000
    // bits per second.
    vih.dwBitRate = static_cast<DWORD>(static_cast<LONGLONG>(vih.bmiHeader.biSizeImage) * 8 * UNITS / vih.AvgTimePerFrame);
    CMediaType video;
    video.SetType(&MEDIATYPE_Video);
    video.SetSubtype(&m_mt.subtype);
    video.SetSampleSize(vih.bmiHeader.biSizeImage);
    // The display mode of the video's source control pack: DISP (bits 8-10) in the system BCSYS (bits 16-17).
    // A picture shown wider than 4:3 gives its shape in a VIDEOINFOHEADER2; a 4:3 one keeps the plain type.
    const DWORD disp = info->dwDVVAuxCtl >> 8 & 7, system = info->dwDVVAuxCtl >> 16 & 3;
    DWORD ax = 4;
    // Any other display mode in system 0, and all of systems 2 and 3, stay at 4:3.
    if (system == 0 && (disp == 1 || disp == 2)) ax = 16;
    if (system == 1 && disp != 0) ax = disp == 1 || disp == 2 || disp == 6 ? 14 : 16;
    // The shape is given as ax to 9, so 4 is only the mark for a plain picture and is turned into
    // 0 before the call.
    if (!SetVideoInfoFormat(vih, ax == 4 ? 0 : ax, 9, nullptr, 0, &video)) return E_OUTOFMEMORY;

    CMediaType audio;
    hr = CreatePcmStereo16Type(static_cast<DWORD>(m_pSplitter->m_rate), &audio);
    if (FAILED(hr)) return hr;
    m_pSplitter->m_video.m_type = video;
    m_pSplitter->m_audio.m_type = audio;
    m_pSplitter->m_open = true;
    // Tells pin enumerators that the set of pins has changed.
    m_pSplitter->IncrementPinVersion();
    return S_OK;
}

// Takes the outputs down with the input, since their types came from its connection. They are
// disconnected while m_open still holds, and only then disappear.
HRESULT CDvSplitterInputPin::BreakConnect() {
    if (m_pSplitter->m_open) {
        for (CDvSplitterOutputPin* pin : {&m_pSplitter->m_video, &m_pSplitter->m_audio}) {
            if (pin->IsConnected()) {
                // The peer goes first, because the pin forgets it on its own Disconnect.
                pin->GetConnected()->Disconnect();
                pin->Disconnect();
            }
        }
        m_pSplitter->m_open = false;
        m_pSplitter->IncrementPinVersion();
    }
    return CBaseInputPin::BreakConnect();
}

STDMETHODIMP CDvSplitterInputPin::Receive(IMediaSample* pSample) {
    // Keeps samples, end of stream, new segments and the reset in Pause from overlapping.
    CAutoLock lock(&m_pSplitter->m_receiveLock);
    HRESULT hr = CBaseInputPin::Receive(pSample);
    // S_FALSE, as during a flush, also ends here, so a refused sample is neither counted nor
    // delivered.
    if (hr != S_OK) return hr;
    return m_pSplitter->Split(pSample);
}

STDMETHODIMP CDvSplitterInputPin::EndOfStream() {
    // Waits for a frame still in Split, so the end follows the last data.
    CAutoLock lock(&m_pSplitter->m_receiveLock);
    const HRESULT hr = CheckStreaming();
    if (hr != S_OK) return hr;
    for (CDvSplitterOutputPin* pin : {&m_pSplitter->m_video, &m_pSplitter->m_audio}) {
        if (pin->IsConnected()) pin->DeliverEndOfStream();
    }
    return S_OK;
}

// Does not take m_receiveLock: Receive may hold it while blocked downstream, and this flush is
// what releases it. The base call comes first so that new samples are already refused when the
// outputs flush.
STDMETHODIMP CDvSplitterInputPin::BeginFlush() {
    HRESULT hr = CBaseInputPin::BeginFlush();
    for (CDvSplitterOutputPin* pin : {&m_pSplitter->m_video, &m_pSplitter->m_audio}) {
        if (pin->IsConnected()) pin->DeliverBeginFlush();
    }
    return hr;
}

// The reverse order of BeginFlush: downstream leaves the flush before this pin accepts samples
// again.
STDMETHODIMP CDvSplitterInputPin::EndFlush() {
    for (CDvSplitterOutputPin* pin : {&m_pSplitter->m_video, &m_pSplitter->m_audio}) {
        if (pin->IsConnected()) pin->DeliverEndFlush();
    }
    return CBaseInputPin::EndFlush();
}

STDMETHODIMP CDvSplitterInputPin::NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) {
    {
        CAutoLock lock(&m_pSplitter->m_receiveLock);
        // The next sample sets a new origin and, with the counts at 0, goes out marked as a
        // discontinuity on both pins.
        m_pSplitter->m_haveStart = false;
        m_pSplitter->m_frames = 0;
        m_pSplitter->m_audioSamples = 0;
    }
    CBasePin::NewSegment(tStart, tStop, dRate);
    for (CDvSplitterOutputPin* pin : {&m_pSplitter->m_video, &m_pSplitter->m_audio}) {
        if (pin->IsConnected()) pin->DeliverNewSegment(tStart, tStop, dRate);
    }
    return S_OK;
}

// ======================= output pins =======================

CDvSplitterOutputPin::CDvSplitterOutputPin(CDvSplitter* pFilter, CCritSec* pLock, LPCWSTR pName, LONG bufferBytes)
    : CBaseOutputPin("DV splitter output", pFilter, pLock, nullptr, pName),
      m_pSplitter(pFilter),
      m_bufferBytes(bufferBytes) {}

CDvSplitterOutputPin::~CDvSplitterOutputPin() {
    // Null unless a query for seeking or position has filled it.
    if (m_pPosition) m_pPosition->Release();
}

STDMETHODIMP CDvSplitterOutputPin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (IsEqualIID(riid, IID_IMediaPosition) || IsEqualIID(riid, IID_IMediaSeeking)) {
        return QueryPosPassThru(&m_pPosition, GetOwner(), static_cast<IPin*>(&m_pSplitter->m_input), riid, ppv);
    }
    return CBaseOutputPin::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CDvSplitterOutputPin::CheckMediaType(const CMediaType* pmt) {
    if (!m_pSplitter->m_open) return E_UNEXPECTED;
    // Only the exact type derived from the input connection is accepted.
    return *pmt == m_type ? S_OK : S_FALSE;
}

HRESULT CDvSplitterOutputPin::GetMediaType(int iPosition, CMediaType* pmt) {
    if (iPosition < 0) return E_INVALIDARG;
    if (!m_pSplitter->m_open || iPosition > 0) return VFW_S_NO_MORE_ITEMS;
    *pmt = m_type;
    return S_OK;
}

HRESULT CDvSplitterOutputPin::DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pRequest) {
    return SetBufferProperties(pAlloc, pRequest, 4, m_bufferBytes);
}

HRESULT CDvSplitterOutputPin::DeliverData(const BYTE* p, LONG n, REFERENCE_TIME start, REFERENCE_TIME stop,
                                          bool discontinuity) {
    IMediaSample* sample = nullptr;
    HRESULT hr = GetDeliveryBuffer(&sample, nullptr, nullptr, 0);
    if (FAILED(hr)) return hr;
    // Data too large for the buffer fails as a whole; it is never cut short.
    if (sample->GetSize() < n) {
        sample->Release();
        return VFW_E_BUFFER_OVERFLOW;
    }
    BYTE* dst = nullptr;
    sample->GetPointer(&dst);
    memcpy(dst, p, static_cast<size_t>(n));
    sample->SetActualDataLength(n);
    sample->SetTime(&start, &stop);
    // DV frames are coded without reference to one another and PCM needs no earlier data, so
    // decoding can start at any sample.
    sample->SetSyncPoint(TRUE);
    sample->SetDiscontinuity(discontinuity);
    hr = Deliver(sample);
    // Drops this function's own reference, whether or not the delivery succeeded.
    sample->Release();
    return hr;
}
