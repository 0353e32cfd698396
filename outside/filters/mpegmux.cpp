/*
 * Joins an MPEG video and an MPEG audio elementary stream, either of which may be absent, into one
 * MPEG-1 system or MPEG-2 program stream. Each input sample goes from its pin to Take, which
 * settles its times and cuts it into units; Write queues a unit and Interleave passes on the one
 * that decodes earliest. ProgramStreamWriter wraps units in packs and hands the bytes back through
 * Put, which fills output samples that Send delivers. Pause opens a run and Stop closes it; the
 * tail goes out once both inputs have ended. The input threads meet under m_muxLock, and the first
 * result other than S_OK from the output stays in m_failure and stops further writing.
 */
#include "outside/filters/mpegmux.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <algorithm>
#include <cstring>
#include <new>

#include "platform/dshow/timeline.h"
#include "platform/win32/guard.h"

namespace {

// Used twice: as the buffer size asked of the output's allocator, and in Interleave as the fill at
// which a sample is sent even if its buffer is larger.
constexpr LONG kOutputBytes = 64 * 1024;
constexpr size_t kPackBytes = 2048;  // the largest pack
constexpr int64_t kClock = 90000;    // ticks of the stamps a second
constexpr int64_t kPreload = kClock / 2;  // how long before its decoding time a pack arrives

// The size tests take off the one-element sequence header array closing each structure, so a type
// with an empty sequence header still passes. *mpeg2 is not written when the major type differs,
// so callers set it to false first.
bool IsMpegVideo(const AM_MEDIA_TYPE& mt, bool* mpeg2) {
    if (!IsEqualGUID(mt.majortype, MEDIATYPE_Video)) return false;
    *mpeg2 = IsEqualGUID(mt.subtype, MEDIASUBTYPE_MPEG2_VIDEO) && IsEqualGUID(mt.formattype, FORMAT_MPEG2Video) &&
             mt.cbFormat >= sizeof(MPEG2VIDEOINFO) - 4;
    const bool mpeg1 = IsEqualGUID(mt.subtype, MEDIASUBTYPE_MPEG1Payload) &&
                       IsEqualGUID(mt.formattype, FORMAT_MPEGVideo) && mt.cbFormat >= sizeof(MPEG1VIDEOINFO) - 1;
    return *mpeg2 || mpeg1;
}

// Open and Take cast the format block to WAVEFORMATEX without another check; the format type and
// size tests here are what allow that.
bool IsMpegAudio(const AM_MEDIA_TYPE& mt) {
    return IsEqualGUID(mt.majortype, MEDIATYPE_Audio) &&
           (IsEqualGUID(mt.subtype, MEDIASUBTYPE_MPEG1AudioPayload) || IsEqualGUID(mt.subtype, MEDIASUBTYPE_MPEG2_AUDIO)) &&
           IsEqualGUID(mt.formattype, FORMAT_WaveFormatEx) && mt.cbFormat >= sizeof(WAVEFORMATEX);
}

// Bits written from the most significant on.
class Bits {
public:
    explicit Bits(std::vector<uint8_t>& out) : m_out(out) {}
    // Fewer than 8 bits are left over between calls, so at most 7 + 32 = 39 bits are pending and
    // 64 are enough. Bits already written stay above the pending ones and are cut off by the cast
    // to a byte. Nothing flushes a partial byte: the fields of a header must add up to whole
    // bytes.
    void Put(uint64_t v, int n) {  // n <= 32
        m_pending = m_pending << n | (v & ((uint64_t{1} << n) - 1));
        for (m_bits += n; m_bits >= 8;) {
            m_bits -= 8;
            m_out.push_back(static_cast<uint8_t>(m_pending >> m_bits));
        }
    }
    // A 33-bit time after its 4-bit prefix, in three parts each closed by a marker bit.
    void Stamp(int prefix, int64_t t) {
        // 4 + 3 + 1 + 15 + 1 + 15 + 1 = 40 bits, so a stamp takes five bytes. Put masks each part
        // to its width, which lets the shifted time be passed with its higher bits still on.
        Put(static_cast<uint64_t>(prefix), 4);
        Put(static_cast<uint64_t>(t >> 30), 3);
        Put(1, 1);
        Put(static_cast<uint64_t>(t >> 15), 15);
        Put(1, 1);
        Put(static_cast<uint64_t>(t), 15);
        Put(1, 1);
    }

private:
    std::vector<uint8_t>& m_out;
    uint64_t m_pending = 0;  // its last m_bits bits not yet written
    int m_bits = 0;
};

// Stamps have 33 bits and wrap after about 26.5 hours at 90 kHz. The clock is kept unwrapped in
// m_scr and reduced only when written, so comparisons between packs are not upset by a wrap.
constexpr int64_t kWrap = int64_t{1} << 33;

}  // namespace

// ======================= program stream =======================

void ProgramStreamWriter::Start(bool mpeg1, int64_t bitsPerSecond, std::vector<Stream> streams) {
    m_mpeg1 = mpeg1;
    // Room for the packs' own bytes and the small packets of small pictures.
    const int64_t bits = bitsPerSecond + bitsPerSecond / 20 + 10000;
    // The rate is counted in units of 50 bytes (400 bits) a second, rounded up and held within its
    // 22-bit field. Streams of 6724000 bit/s together give 7070200 with the allowance, which is
    // 17675.5 units and is written as 17676.
    m_muxRate = std::clamp<int64_t>((bits + 399) / 400, 1, (int64_t{1} << 22) - 1);
    m_streams = std::move(streams);
    m_gathered.assign(m_streams.size(), Gathered{});
    m_started = false;
    m_shift = 0;
    m_scr = 0;
    m_lastPack = 0;
}

// The payload that fits any pack, taking the worst case for each header; the system header is
// reserved in every pack though only the first has it. With two streams that is 2048 - 14 - 18 - 6
// - 13 = 1997 bytes.
size_t ProgramStreamWriter::Room() const {
    // A pack's header, the system header, a PES packet's header with both stamps.
    return kPackBytes - 14 - (12 + 3 * m_streams.size()) - 6 - 13;
}

// Turns 100 ns units into 90 kHz ticks, rounded to nearest on both sides of zero, and adds the
// preload. One second (10000000) with no shift becomes 90000 + 45000 = 135000.
int64_t ProgramStreamWriter::Ticks(REFERENCE_TIME t) const {
    const REFERENCE_TIME written = WithinFarthestStamp(t) + m_shift;
    return (written >= 0 ? (written * 9 + 500) / 1000 : -((-written * 9 + 500) / 1000)) + kPreload;
}

// Writes one pack holding one PES packet. The size must not exceed Room(), which also keeps the
// packet's 16-bit length in range. The order is the unit's decoding time for the pack's clock, and
// is needed even when the packet has no stamps.
HRESULT ProgramStreamWriter::Packet(size_t s, const uint8_t* data, size_t size, REFERENCE_TIME pts,
                                    REFERENCE_TIME dts, REFERENCE_TIME order, bool aligned, PackOutput& out) {
    // The shift is fixed by the first packet and used for the whole run. A first order of -400000
    // gives a shift of 400000, so that unit decodes at tick 45000 and its pack has clock 0; a
    // first order above zero is left alone.
    if (!m_started) {
        // The earliest decoding time comes first: nothing is stamped before the preload.
        m_shift = -std::min<REFERENCE_TIME>(WithinFarthestStamp(order), 0);
    }
    const Stream& stream = m_streams[s];
    // The pack's clock: after the last pack has arrived at the mux rate, a preload before the unit's decoding, and
    // never after it.
    const int64_t decode = Ticks(order);
    int64_t scr = std::max<int64_t>(decode - kPreload, 0);
    if (m_started) {
        // The time the last pack took at the mux rate, rounded up: 2048 bytes at rate 17676
        // (883800 bytes a second) take 209 ticks.
        const int64_t arrived = m_scr + (static_cast<int64_t>(m_lastPack) * kClock + m_muxRate * 50 - 1) / (m_muxRate * 50);
        scr = std::max(scr, std::min(arrived, decode));
        // The clock must not step back, so a unit that decodes before the last pack's clock gets
        // that same clock again.
        scr = std::max(scr, m_scr);
    }
    m_header.clear();
    Bits b(m_header);
    b.Put(0x1BA, 32);
    const int64_t clock = scr % kWrap;
    if (m_mpeg1) {
        b.Stamp(2, clock);
        b.Put(1, 1);
        b.Put(static_cast<uint64_t>(m_muxRate), 22);
        b.Put(1, 1);
    } else {
        // The MPEG-2 pack header opens with two bits where MPEG-1 has four, and adds the extension
        // and stuffing fields, so Stamp cannot be used for it. It takes 14 bytes against 12 for
        // MPEG-1.
        b.Put(1, 2);
        b.Put(static_cast<uint64_t>(clock >> 30), 3);
        b.Put(1, 1);
        b.Put(static_cast<uint64_t>(clock >> 15), 15);
        b.Put(1, 1);
        b.Put(static_cast<uint64_t>(clock), 15);
        b.Put(1, 1);
        b.Put(0, 9);  // the 27 MHz extension
        b.Put(1, 1);
        b.Put(static_cast<uint64_t>(m_muxRate), 22);
        b.Put(3, 2);
        b.Put(0x1F, 5);
        b.Put(0, 3);  // no stuffing
    }
    // The system header goes into the first pack only. Its length field leaves out the start code
    // and itself: 12 + 3 bytes a stream, less 6.
    if (!m_started) {
        int audio = 0, video = 0;
        for (const Stream& x : m_streams) ++(x.id >= 0xE0 ? video : audio);
        b.Put(0x1BB, 32);
        b.Put(6 + 3 * m_streams.size(), 16);
        b.Put(1, 1);
        b.Put(static_cast<uint64_t>(m_muxRate), 22);
        b.Put(1, 1);
        b.Put(static_cast<uint64_t>(audio), 6);
        b.Put(0, 1);  // not a fixed rate
        b.Put(0, 1);  // not constrained
        b.Put(0, 2);  // neither the audio nor the video locked to the clock
        b.Put(1, 1);
        b.Put(static_cast<uint64_t>(video), 5);
        b.Put(m_mpeg1 ? 1 : 0, 1);  // MPEG-1: reserved; MPEG-2: no packet rate restriction
        b.Put(0x7F, 7);
        for (const Stream& x : m_streams) {
            const bool video = x.id >= 0xE0;  // video counts its buffer in kilobytes, audio in 128 bytes
            b.Put(x.id, 8);
            b.Put(3, 2);
            b.Put(video ? 1 : 0, 1);
            // The buffer size is rounded up to its unit and held to 13 bits: 4096 bytes of audio
            // give 32, and 224 KB of video give 224.
            b.Put(static_cast<uint64_t>(std::clamp((x.bufferBytes + (video ? 1023 : 127)) / (video ? 1024 : 128), 1, 8191)), 13);
        }
        m_started = true;
    }
    const bool stamped = pts != kNoStamp;
    // A decoding stamp is written only beside a presentation stamp it differs from. A unit with a
    // decoding time alone therefore goes unstamped, though its order still sets the clock.
    const bool both = stamped && dts != kNoStamp && dts != pts;
    // Bytes between the packet's length field and its payload. MPEG-1 uses a single 0x0F byte when
    // there is no stamp; MPEG-2 has three fixed bytes before any stamps.
    const size_t header = m_mpeg1 ? (both ? 10 : stamped ? 5 : 1) : 3 + (both ? 10 : stamped ? 5 : 0);
    b.Put(0x100u | stream.id, 32);
    b.Put(header + size, 16);
    if (m_mpeg1) {
        if (both) {
            b.Stamp(3, Ticks(pts) % kWrap);
            b.Stamp(1, Ticks(dts) % kWrap);
        } else if (stamped) {
            b.Stamp(2, Ticks(pts) % kWrap);
        } else {
            b.Put(0x0F, 8);
        }
    } else {
        b.Put(2, 2);
        b.Put(0, 3);  // not scrambled, no priority
        b.Put(aligned ? 1 : 0, 1);
        b.Put(0, 1);  // no copyright
        b.Put(1, 1);  // an original
        b.Put(both ? 3 : stamped ? 2 : 0, 2);
        b.Put(0, 6);
        // The MPEG-2 header length counts only what follows the three fixed bytes, here 0, 5 or
        // 10.
        b.Put(header - 3, 8);
        if (both) {
            b.Stamp(3, Ticks(pts) % kWrap);
            b.Stamp(1, Ticks(dts) % kWrap);
        } else if (stamped) {
            b.Stamp(2, Ticks(pts) % kWrap);
        }
    }
    // Kept for the next pack's clock, which counts from this one's start and whole size, headers
    // included.
    m_scr = scr;
    m_lastPack = m_header.size() + size;
    const HRESULT hr = out.Put(m_header.data(), m_header.size());
    return hr == S_OK ? out.Put(data, size) : hr;
}

// Takes one coded picture or sound frame. A gathered stream collects small units until a pack is
// full; other streams are written at once, split over as many packs as they need. Only the first
// piece has the stamps and the alignment flag, while all pieces share the order. An empty unit
// writes nothing.
HRESULT ProgramStreamWriter::Unit(size_t s, const uint8_t* data, size_t size, REFERENCE_TIME pts,
                                  REFERENCE_TIME dts, REFERENCE_TIME order, PackOutput& out) {
    try {
        const size_t room = Room();
        if (m_streams[s].gathered) {
            Gathered& g = m_gathered[s];
            // Units stay whole where they can: with 1997 bytes of room, three 576-byte frames
            // (1728) are held, and a fourth would make 2304, so the three go first.
            if (!g.bytes.empty() && g.bytes.size() + size > room) {
                const HRESULT hr = Flush(s, out);
                if (hr != S_OK) return hr;
            }
            // The first unit gathered gives the pack its stamp and order; those added later have
            // none of their own in the stream.
            if (g.bytes.empty()) {
                g.pts = pts;
                g.order = order;
            }
            g.bytes.insert(g.bytes.end(), data, data + size);
            return g.bytes.size() >= room ? Flush(s, out) : S_OK;
        }
        for (size_t done = 0; done < size;) {
            const bool first = done == 0;
            const size_t n = std::min(size - done, room);
            const HRESULT hr = Packet(s, data + done, n, first ? pts : kNoStamp, first ? dts : kNoStamp, order, first, out);
            if (hr != S_OK) return hr;
            done += n;
        }
    } catch (const std::bad_alloc&) {
        win32::NoteResourceFailure(E_OUTOFMEMORY);
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

// Writes what a stream has gathered, split if a single unit was larger than a pack. Nothing
// gathered means nothing written. The bytes are cleared only after every piece has gone out, so a
// failure leaves them in place.
HRESULT ProgramStreamWriter::Flush(size_t s, PackOutput& out) {
    Gathered& g = m_gathered[s];
    try {
        const size_t room = Room();
        for (size_t done = 0; done < g.bytes.size();) {
            const bool first = done == 0;
            const size_t n = std::min(g.bytes.size() - done, room);
            const HRESULT hr = Packet(s, g.bytes.data() + done, n, first ? g.pts : kNoStamp, kNoStamp, g.order, first, out);
            if (hr != S_OK) return hr;
            done += n;
        }
    } catch (const std::bad_alloc&) {
        win32::NoteResourceFailure(E_OUTOFMEMORY);
        return E_OUTOFMEMORY;
    }
    g.bytes.clear();
    return S_OK;
}

// Gathered sound must be flushed before the end code, which closes the stream. Streams that do not
// gather have nothing to flush.
HRESULT ProgramStreamWriter::End(PackOutput& out) {
    for (size_t s = 0; s < m_streams.size(); ++s) {
        const HRESULT hr = Flush(s, out);
        if (hr != S_OK) return hr;
    }
    const uint8_t end[] = {0, 0, 1, 0xB9};
    return out.Put(end, sizeof end);
}

// ======================= pins =======================

CMuxInputPin::CMuxInputPin(COxelMultiplexor* pFilter, CCritSec* pLock, LPCWSTR pName, bool video)
    : CBaseInputPin("Multiplexor input", pFilter, pLock, nullptr, pName), m_video(video), m_pMux(pFilter) {}

HRESULT CMuxInputPin::CheckMediaType(const CMediaType* pmt) {
    bool mpeg2 = false;
    return (m_video ? IsMpegVideo(*pmt, &mpeg2) : IsMpegAudio(*pmt)) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

// The base class answers something other than S_OK when the pin is flushing or cannot take the
// sample, and that answer goes back upstream unchanged.
STDMETHODIMP CMuxInputPin::Receive(IMediaSample* pSample) {
    HRESULT hr = CBaseInputPin::Receive(pSample);
    if (hr != S_OK) return hr;
    return m_pMux->Take(this, pSample);
}

STDMETHODIMP CMuxInputPin::EndOfStream() {
    const HRESULT hr = CheckStreaming();
    if (hr != S_OK) return hr;
    return m_pMux->End(this);
}

CMuxOutputPin::CMuxOutputPin(COxelMultiplexor* pFilter, CCritSec* pLock)
    : CBaseOutputPin("Multiplexor output", pFilter, pLock, nullptr, u"Output"), m_pMux(pFilter) {}

// The only type offered follows the connected video, so it can change when the video pin is
// connected anew.
HRESULT CMuxOutputPin::GetMediaType(int iPosition, CMediaType* pmt) {
    if (iPosition < 0) return E_INVALIDARG;
    if (iPosition > 0) return VFW_S_NO_MORE_ITEMS;
    pmt->InitMediaType();
    pmt->SetType(&MEDIATYPE_Stream);
    pmt->SetSubtype(m_pMux->Mpeg1System() ? &MEDIASUBTYPE_MPEG1System : &MEDIASUBTYPE_MPEG2_PROGRAM);
    return S_OK;
}

HRESULT CMuxOutputPin::CheckMediaType(const CMediaType* pmt) {
    return IsEqualGUID(pmt->majortype, MEDIATYPE_Stream) &&
                   IsEqualGUID(pmt->subtype,
                               m_pMux->Mpeg1System() ? MEDIASUBTYPE_MPEG1System : MEDIASUBTYPE_MPEG2_PROGRAM)
               ? S_OK
               : S_FALSE;
}

HRESULT CMuxOutputPin::DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pRequest) {
    return SetBufferProperties(pAlloc, pRequest, 8, kOutputBytes);
}

// ======================= filter =======================

CUnknown* COxelMultiplexor::CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) {
    auto* p = new (win32::noted) COxelMultiplexor(pUnk);
    if (!p && phr) *phr = E_OUTOFMEMORY;
    return p;
}

COxelMultiplexor::COxelMultiplexor(LPUNKNOWN pUnk)
    : CBaseFilter("OXEL MPEG Multiplexor", pUnk, &m_lock, CLSID_OxelMultiplexor),
      m_video(this, &m_lock, u"Video", true),
      m_audio(this, &m_lock, u"Audio", false),
      m_output(this, &m_lock) {}

COxelMultiplexor::~COxelMultiplexor() { Close(); }

STDMETHODIMP COxelMultiplexor::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (IsEqualIID(riid, IID_ISoundReach)) return GetInterface(static_cast<ISoundReach*>(this), ppv);
    if (IsEqualIID(riid, IID_ISharedRuns)) return GetInterface(static_cast<ISharedRuns*>(this), ppv);
    if (IsEqualIID(riid, IID_IPictureLengths)) return GetInterface(static_cast<IPictureLengths*>(this), ppv);
    return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP COxelMultiplexor::GetSoundReach(std::shared_ptr<const SoundReach>* reach) {
    if (!reach) return E_POINTER;
    *reach = m_sound;
    return S_OK;
}

// Take reads this pointer while holding only m_muxLock, so it may be replaced only while the
// filter is stopped.
STDMETHODIMP COxelMultiplexor::FollowSoundReach(std::shared_ptr<const SoundReach> reach) {
    CAutoLock lock(&m_lock);
    if (m_State != State_Stopped) return VFW_E_NOT_STOPPED;
    m_gapsFollow = std::move(reach);
    return S_OK;
}

// The filter and the video pin's line must share the same runs: the line places pictures in them,
// and Hold asks them whether the sound has joined.
STDMETHODIMP COxelMultiplexor::ShareRuns(std::shared_ptr<SharedRuns> runs) {
    CAutoLock lock(&m_lock);
    if (m_State != State_Stopped) return VFW_E_NOT_STOPPED;
    m_runs = runs;
    m_video.m_line.Share(std::move(runs));
    return S_OK;
}

CBasePin* COxelMultiplexor::GetPin(int n) {
    switch (n) {
        case 0: return &m_video;
        case 1: return &m_audio;
        case 2: return &m_output;
        default: return nullptr;
    }
}

// Only a connected MPEG-1 video gives an MPEG-1 system stream; with MPEG-2 video, or with sound
// alone, the output is an MPEG-2 program stream.
bool COxelMultiplexor::Mpeg1System() const {
    bool mpeg2 = false;
    return m_video.IsConnected() && IsMpegVideo(m_video.CurrentMediaType(), &mpeg2) && !mpeg2;
}

// Only the step from stopped opens a run; pausing a running graph keeps the queues and the clock.
// Close comes first to drop whatever an Open that failed part way had made.
STDMETHODIMP COxelMultiplexor::Pause() {
    CAutoLock lock(&m_lock);
    if (m_State == State_Stopped) {
        Close();
        const HRESULT hr = Open();
        if (FAILED(hr)) return hr;
    }
    return CBaseFilter::Pause();
}

STDMETHODIMP COxelMultiplexor::Stop() {
    CAutoLock lock(&m_lock);
    // The base class stops first, without m_muxLock: an input thread may hold that lock while it
    // waits for an output buffer, and stopping decommits the allocator and wakes it. Taking the
    // lock first could deadlock. Close then runs under it, so no Take is still at work.
    const HRESULT hr = CBaseFilter::Stop();
    std::lock_guard<std::recursive_mutex> mux(m_muxLock);
    Close();
    return hr;
}

HRESULT COxelMultiplexor::Open() {
    // With no input connected m_open stays false, and Take turns samples away.
    if (!m_video.IsConnected() && !m_audio.IsConnected()) return S_OK;
    std::vector<ProgramStreamWriter::Stream> streams;
    int64_t bits = 0;
    for (CMuxInputPin* pin : {&m_video, &m_audio}) {
        pin->m_stream = -1;
        // An unconnected pin counts as ended, so neither the interleaving nor the end of the
        // stream waits for it.
        pin->m_ended = !pin->IsConnected();
        pin->m_haveStart = false;
        pin->m_audioSamples = 0;
        pin->m_line.Restart();
        pin->m_frameTime = 0;
        pin->m_waiting.clear();
        pin->m_order = 0;
        pin->m_latest = INT64_MIN;
        pin->m_held = {};
        pin->m_units.Restart();
        pin->m_keepRuns = false;
        if (!pin->IsConnected()) continue;
        const CMediaType& mt = pin->CurrentMediaType();
        AVCodecID id = AV_CODEC_ID_NONE;
        ProgramStreamWriter::Stream stream;
        if (pin->m_video) {
            bool mpeg2 = false;
            IsMpegVideo(mt, &mpeg2);
            const VIDEOINFOHEADER* vih = reinterpret_cast<const VIDEOINFOHEADER*>(mt.pbFormat);
            const int64_t rate =
                mpeg2 ? reinterpret_cast<const VIDEOINFOHEADER2*>(mt.pbFormat)->dwBitRate : vih->dwBitRate;
            pin->m_frameTime =
                mpeg2 ? reinterpret_cast<const VIDEOINFOHEADER2*>(mt.pbFormat)->AvgTimePerFrame : vih->AvgTimePerFrame;
            // The decoder buffer the sequence header asks for, so the stream's buffer is sized for it.
            int vbv = 0;
            const size_t at = mpeg2 ? offsetof(MPEG2VIDEOINFO, dwSequenceHeader) : offsetof(MPEG1VIDEOINFO, bSequenceHeader);
            // Twelve bytes reach just far enough into the sequence header for its 10-bit buffer
            // size, whose halves lie in bytes 10 and 11.
            if (mt.cbFormat >= at + 12) {
                const BYTE* seq = mt.pbFormat + at;
                vbv = (seq[10] & 0x1F) << 5 | seq[11] >> 3;
            }
            stream.id = 0xE0;
            // The header counts in units of 16 kilobits, 2048 bytes each: 112 gives 229376 bytes,
            // the same 224 KB that MPEG-2 falls back to when no size is told. MPEG-1 falls back to
            // 46 KB.
            stream.bufferBytes = vbv > 0 ? vbv * 16 * 1024 / 8 : (mpeg2 ? 224 : 46) * 1024;
            // A sample kept must leave the upstream a buffer to deliver the next one in.
            ALLOCATOR_PROPERTIES props{};
            pin->m_keepRuns = pin->PeekAllocator() && SUCCEEDED(pin->PeekAllocator()->GetProperties(&props)) &&
                              props.cBuffers >= 2;
            // A stream that tells no rate is taken at the highest of MPEG-2's main level.
            bits += rate > 0 ? rate : 15000000;
        } else {
            const auto* wfx = reinterpret_cast<const WAVEFORMATEX*>(mt.pbFormat);
            // The layer field exists only if the format has the 22 extra bytes of MPEG1WAVEFORMAT;
            // without them the sound is parsed as layer II.
            id = wfx->cbSize >= 22 && reinterpret_cast<const MPEG1WAVEFORMAT*>(wfx)->fwHeadLayer == ACM_MPEG_LAYER3
                     ? AV_CODEC_ID_MP3
                     : AV_CODEC_ID_MP2;
            stream.id = 0xC0;
            stream.bufferBytes = 4096;
            stream.gathered = true;
            bits += static_cast<int64_t>(wfx->nAvgBytesPerSec) * 8;
        }
        pin->m_stream = static_cast<int>(streams.size());
        streams.push_back(stream);
        // Pictures are cut by m_units, so only the sound needs a libavcodec parser.
        if (pin->m_video) continue;
        pin->m_parser = av_parser_init(id);
        pin->m_parseCtx = avcodec_alloc_context3(nullptr);
        if (!pin->m_parser || !pin->m_parseCtx) return E_OUTOFMEMORY;
    }
    m_writer.Start(Mpeg1System(), bits, std::move(streams));
    m_open = true;
    m_finished = false;
    m_failure = S_OK;
    m_time = 0;
    m_sound->Restart();
    if (m_runs) m_runs->Restart();
    return S_OK;
}

// May be called repeatedly, as each pointer is cleared once released. Bytes in an output sample
// not yet sent are dropped, so End has to send the last one before this runs.
void COxelMultiplexor::Close() {
    for (CMuxInputPin* pin : {&m_video, &m_audio}) {
        if (pin->m_parser) av_parser_close(pin->m_parser);
        pin->m_parser = nullptr;
        avcodec_free_context(&pin->m_parseCtx);
        pin->m_waiting.clear();
        pin->m_units.Restart();
        if (pin->m_kept) pin->m_kept->Release();
        pin->m_kept = nullptr;
    }
    m_open = false;
    if (m_sample) m_sample->Release();
    m_sample = nullptr;
    m_filled = 0;
}

// Receives the writer's bytes and copies them into output samples, fetching a new one when needed.
// Packs may straddle samples. After a failure nothing more is copied, and the same result comes
// back each time.
HRESULT COxelMultiplexor::Put(const uint8_t* data, size_t size) {
    while (size > 0 && m_failure == S_OK) {
        if (!m_sample) {
            HRESULT hr = m_output.GetDeliveryBuffer(&m_sample, nullptr, nullptr, 0);
            if (SUCCEEDED(hr)) hr = m_sample->GetPointer(&m_sampleBytes);
            if (FAILED(hr)) {
                m_failure = hr;
                break;
            }
            m_sampleSize = static_cast<size_t>(m_sample->GetSize());
            m_filled = 0;
        }
        const size_t n = std::min(size, m_sampleSize - m_filled);
        memcpy(m_sampleBytes + m_filled, data, n);
        m_filled += n;
        data += n;
        size -= n;
        if (m_filled == m_sampleSize) Send();
    }
    return m_failure;
}

// Delivers the sample in hand, partly filled or not; with none it just reports the state. Any
// answer but S_OK from downstream, S_FALSE included, becomes m_failure and ends the writing.
HRESULT COxelMultiplexor::Send() {
    if (!m_sample) return m_failure;
    m_sample->SetActualDataLength(static_cast<long>(m_filled));
    // Start and stop are both the latest decoding time reached, so the times of successive samples
    // never go back.
    REFERENCE_TIME t = m_time;
    m_sample->SetTime(&t, &t);
    const HRESULT hr = m_failure == S_OK ? m_output.Deliver(m_sample) : m_failure;
    m_sample->Release();
    m_sample = nullptr;
    m_filled = 0;
    if (hr != S_OK && m_failure == S_OK) m_failure = hr;
    return m_failure;
}

namespace {

// How long after its pictures a recording's sound may start, its break still moving the run they opened.
constexpr REFERENCE_TIME kPicturesHeld = 2 * UNITS;

// Missing stamps must stay missing, so only real ones move; the order always does.
void Move(CMuxInputPin::Unit& u, REFERENCE_TIME by) {
    if (u.pts != ProgramStreamWriter::kNoStamp) u.pts += by;
    if (u.dts != ProgramStreamWriter::kNoStamp) u.dts += by;
    u.order += by;
}

}  // namespace

// Decides whether pictures after a break wait for the sound, which may still move the run they
// opened. Take calls it for each timed picture with the offset just given, and after the pictures
// have ended it is called without one. When broke is true the offset must not be null. A hold
// starts only with m_runs set, so it is used unchecked while one is on.
void COxelMultiplexor::Hold(bool broke, bool latest, REFERENCE_TIME dts, const REFERENCE_TIME* offset) {
    CMuxInputPin::Held& h = m_video.m_held;
    if (h.on) {
        // If the pictures were placed with an offset of 1000000 and the sound has since put the
        // run at 1400000, those held move 400000 (40 ms) later. They are never moved earlier.
        const REFERENCE_TIME run = m_runs->Offset(SharedRuns::kPictures);
        const bool joined = m_runs->Together(SharedRuns::kPictures);
        // A new break settles the old hold without moving it; the pictures after it may then start
        // a hold of their own below.
        if (broke) {
            Release(0);
        } else if (joined && (!offset || (latest && *offset == run))) {
            // The sound went on in the run, and the pictures' line took where it put it (at a picture shown after
            // every one before, as the line takes a moved run).
            Release(std::max<REFERENCE_TIME>(run - h.offset, 0));
        } else if (offset ? dts - h.from > kPicturesHeld : m_audio.m_order - h.to > kPicturesHeld) {
            Release(0);
        } else if (offset) {
            // Remembers the last picture placed with the old offset, which tells Write how far the
            // move applies to units found late.
            h.to = dts;
        }
    }
    if (broke && m_runs && m_audio.m_stream >= 0 && !m_audio.m_ended && !m_runs->Together(SharedRuns::kPictures)) {
        h.on = true;
        h.from = h.to = dts;
        h.offset = *offset;
        h.moved = 0;
    }
}

// Lets the held pictures go, moved by the given time. They are only unmarked here; the next
// Interleave writes them. The range and the move stay in m_held for units still to be found.
void COxelMultiplexor::Release(REFERENCE_TIME moved) {
    CMuxInputPin::Held& h = m_video.m_held;
    h.on = false;
    h.moved = moved;
    for (CMuxInputPin::Unit& u : m_video.m_waiting) {
        if (!u.held) continue;
        u.held = false;
        Move(u, moved);
    }
    // Units without a decoding time inherit this order, so it must move along with the pictures it
    // came from.
    if (m_video.m_order >= h.from) m_video.m_order += moved;
}

// Writes queued units in decoding order for as long as it is known that no earlier one can still
// come. With all set, it does not wait for a stream that has nothing to offer.
HRESULT COxelMultiplexor::Interleave(bool all) {
    for (;;) {
        CMuxInputPin* next = nullptr;
        bool wait = false;
        for (CMuxInputPin* pin : {&m_video, &m_audio}) {
            if (pin->m_stream < 0) continue;
            // An empty queue, or a held picture at its front, says nothing about that stream's
            // next time, so the other stream has to wait unless this one has ended and holds
            // nothing.
            if (pin->m_waiting.empty() || pin->m_waiting.front().held) {
                wait = wait || !pin->m_ended || pin->m_held.on;
            } else if (!next || pin->m_waiting.front().order < next->m_waiting.front().order) {
                next = pin;
            }
        }
        if (!next) return S_OK;
        // A stream that does not come for longer than any gap is not waited for.
        if (wait && !all && next->m_waiting.back().order - next->m_waiting.front().order <= kLongestStreamGap) {
            return S_OK;
        }
        // The reference, and a borrowed data pointer, are needed until the unit is written, so it
        // is taken off the queue only afterwards, even if writing failed.
        CMuxInputPin::Unit& u = next->m_waiting.front();
        // Samples filled by this unit carry the time it reaches.
        if (u.dts != ProgramStreamWriter::kNoStamp) m_time = std::max(m_time, u.dts);
        HRESULT hr = m_writer.Unit(static_cast<size_t>(next->m_stream), u.data, u.size, u.pts, u.dts, u.order, *this);
        next->m_waiting.pop_front();
        // A sample goes once it holds the output's buffer size, whatever the buffers the allocator gave.
        if (hr == S_OK && m_filled >= static_cast<size_t>(kOutputBytes)) hr = Send();
        if (hr != S_OK) return hr;
    }
}

HRESULT COxelMultiplexor::Write(CMuxInputPin* pin, const uint8_t* data, int size, int64_t pts, int64_t dts) {
    return Write(pin, data, static_cast<size_t>(size), nullptr, pts, dts);
}

// Queues one unit and writes whatever is due. With gathered the unit takes over those bytes;
// without it the data is borrowed from the caller and is valid only during this call.
HRESULT COxelMultiplexor::Write(CMuxInputPin* pin, const uint8_t* data, size_t size, std::vector<uint8_t>* gathered,
                                int64_t pts, int64_t dts) {
    const auto stamp = [](int64_t t) { return t == AV_NOPTS_VALUE ? ProgramStreamWriter::kNoStamp : t; };
    CMuxInputPin::Unit u;
    u.pts = stamp(pts);
    u.dts = stamp(dts);
    // A unit without a decoding time goes out after the one before it.
    u.order = u.dts != ProgramStreamWriter::kNoStamp   ? u.dts
              : u.pts != ProgramStreamWriter::kNoStamp ? u.pts
                                                        : pin->m_order;
    if (pin->m_video) {
        const CMuxInputPin::Held& h = pin->m_held;
        if (h.on && u.order >= h.from) {
            // Such a unit began before the hold ended, so its stamps still have the old offset.
            // Pictures after h.to were placed with the new one, and units without a decoding time
            // already have the moved order from Release.
            u.held = true;
        } else if (h.moved != 0 && u.dts != ProgramStreamWriter::kNoStamp && u.order >= h.from && u.order <= h.to) {
            Move(u, h.moved);  // found after the pictures held were let go
        }
    }
    pin->m_order = u.order;
    if (gathered) u.bytes = std::move(*gathered);
    // This pointer is set before the unit moves into the queue; moving a vector keeps its storage,
    // so it stays good there.
    u.data = gathered ? u.bytes.data() : data;
    u.size = size;
    try {
        pin->m_waiting.push_back(std::move(u));
    } catch (const std::bad_alloc&) {
        win32::NoteResourceFailure(E_OUTOFMEMORY);
        return E_OUTOFMEMORY;
    }
    const HRESULT hr = Interleave(false);
    // A unit that waits for the other stream's holds its own bytes.
    if (!gathered && !pin->m_waiting.empty() && pin->m_waiting.back().data == data) {
        CMuxInputPin::Unit& waiting = pin->m_waiting.back();
        try {
            waiting.bytes.assign(data, data + size);
        } catch (const std::bad_alloc&) {
            // Without its copy the unit would point at memory the caller is about to reuse, so it
            // leaves the queue.
            pin->m_waiting.pop_back();
            win32::NoteResourceFailure(E_OUTOFMEMORY);
            return E_OUTOFMEMORY;
        }
        waiting.data = waiting.bytes.data();
    }
    return hr;
}

// Takes one input sample. Video times are placed on the pin's line, a hold is decided, and only
// then are the pictures cut and written, so a new unit meets the current hold. Sound times are
// counted from the first sample instead. S_FALSE tells the upstream to stop sending.
HRESULT COxelMultiplexor::Take(CMuxInputPin* pin, IMediaSample* sample) {
    std::lock_guard<std::recursive_mutex> mux(m_muxLock);
    if (!m_open || m_finished || pin->m_stream < 0) return S_FALSE;
    if (m_failure != S_OK) return m_failure;
    BYTE* p = nullptr;
    sample->GetPointer(&p);
    int size = sample->GetActualDataLength();
    REFERENCE_TIME start = 0, stop = 0;
    const bool timed = SUCCEEDED(sample->GetTime(&start, &stop));
    if (timed && !pin->m_video) m_sound->Heard(start, stop);
    if (!pin->m_haveStart) {
        // The sound's frames follow each other from its first stamp on.
        pin->m_start = timed && !pin->m_video ? start + StartOffset(start) : 0;
        pin->m_haveStart = true;
    }
    LONGLONG decodeStart = 0, decodeStop = 0;
    // A video sample's media time is read as its decoding time. Without one the presentation time
    // serves as both.
    const bool decodeTimed = pin->m_video && sample->GetMediaTime(&decodeStart, &decodeStop) == S_OK;
    int64_t pts = pin->m_video && timed ? start : AV_NOPTS_VALUE;
    int64_t dts = decodeTimed ? decodeStart : pts;
    if (dts != AV_NOPTS_VALUE) {
        // Pictures follow each other in decoding order.
        // A picture lasts as long as its sample says (recordings joined may change the rate), else the type's time.
        const REFERENCE_TIME step = timed && stop > start && !FarApartInTime(stop, start) ? stop - start
                                    : pin->m_frameTime > 0                               ? pin->m_frameTime
                                                                                         : UNITS / 25;
        // In decoding order B-pictures follow a reference shown after them, so they are not the
        // latest. The comparison uses times as they arrived, before the offset; after a break the
        // count starts again from the new picture, even if its time is lower.
        const bool latest = pts == AV_NOPTS_VALUE || pts > pin->m_latest;
        const REFERENCE_TIME ahead = pts != AV_NOPTS_VALUE && decodeTimed ? pts - dts : 0;
        const REFERENCE_TIME offset =
            pin->m_line.Place(dts, step, m_gapsFollow.get(), latest, ahead, sample->IsSyncPoint() == S_OK) - dts;
        if (pts != AV_NOPTS_VALUE && (latest || pin->m_line.Broke())) pin->m_latest = pts;
        // Both times get the same offset, so the distance between decoding and presentation stays
        // as it was.
        dts += offset;
        if (pts != AV_NOPTS_VALUE) pts += offset;
        pin->m_line.Reached(dts + step);
        if (pin->m_video) Hold(pin->m_line.Broke(), latest, dts, &offset);
    }
    // The sound may move the run the pictures held are in after they ended.
    if (!pin->m_video && m_video.m_ended && m_video.m_held.on) Hold(false, false, 0, nullptr);
    if (pin->m_video) {
        // The sample is kept where the next picture's start may be in the next one, so that its picture is written
        // from where it lies.
        bool keep = false;
        const HRESULT hr = pin->m_units.Take(
            p, static_cast<size_t>(std::max(size, 0)), pts, dts,
            [&](const uint8_t* data, size_t n, std::vector<uint8_t>* gathered, int64_t unitPts, int64_t unitDts) {
                return Write(pin, data, n, gathered, unitPts, unitDts);
            },
            pin->m_keepRuns ? &keep : nullptr);
        // The earlier sample may hold the picture just written, so it is released only after
        // m_units.Take is done. The new one is referenced first, before this call returns it to
        // its owner.
        IMediaSample* kept = pin->m_kept;
        pin->m_kept = keep ? sample : nullptr;
        if (keep) sample->AddRef();
        if (kept) kept->Release();
        // A failure already in m_failure came from the output side; only others, such as lack of
        // memory, are reported to the graph here.
        if (hr != S_OK && m_failure == S_OK && FAILED(hr)) NotifyEvent(EC_ERRORABORT, hr, 0);
        return hr;
    }
    const DWORD rate = reinterpret_cast<const WAVEFORMATEX*>(pin->CurrentMediaType().pbFormat)->nSamplesPerSec;
    // The parser counts on padding after the end of its input, which a sample's buffer need not
    // have, so it reads from m_parserInput instead of p.
    const uint8_t* in = pin->m_parserInput.Of(p, size);
    if (!in) {
        if (m_failure == S_OK) NotifyEvent(EC_ERRORABORT, E_OUTOFMEMORY, 0);
        return E_OUTOFMEMORY;
    }
    while (size > 0) {
        uint8_t* out = nullptr;
        int outSize = 0;
        const int used = av_parser_parse2(pin->m_parser, pin->m_parseCtx, &out, &outSize, in, size, pts, dts, 0);
        pts = dts = AV_NOPTS_VALUE;
        if (used < 0) break;
        in += used;
        size -= used;
        // The parser took the bytes but has no whole frame yet; the frame may be completed by a
        // later sample.
        if (outSize <= 0) continue;
        // Audio frames follow each other without gaps from the first sample's time.
        const int64_t t = pin->m_start + pin->m_audioSamples * UNITS / rate;
        pin->m_audioSamples += pin->m_parser->duration > 0 ? pin->m_parser->duration : 1152;
        const HRESULT hr = Write(pin, out, outSize, t, t);
        if (hr != S_OK) {
            if (m_failure == S_OK && FAILED(hr)) NotifyEvent(EC_ERRORABORT, hr, 0);
            return hr;
        }
    }
    return S_OK;
}

// Ends one input. What it still holds is written first, then the pin is marked ended and any hold
// is looked at again, because the other input may have been waiting on either. The last input to
// end closes the output.
HRESULT COxelMultiplexor::End(CMuxInputPin* pin) {
    std::lock_guard<std::recursive_mutex> mux(m_muxLock);
    if (!m_open || m_finished) return S_OK;
    // What the parser still holds is the stream's last frame.
    if (pin->m_video && m_failure == S_OK) {
        pin->m_units.End([&](const uint8_t* data, size_t n, std::vector<uint8_t>* gathered, int64_t pts, int64_t dts) {
            return Write(pin, data, n, gathered, pts, dts);
        });
    } else if (pin->m_parser && m_failure == S_OK) {
        uint8_t* out = nullptr;
        int outSize = 0;
        // Empty input makes the parser give up the frame it was still collecting.
        av_parser_parse2(pin->m_parser, pin->m_parseCtx, &out, &outSize, nullptr, 0, AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
        if (outSize > 0) {
            const DWORD rate = reinterpret_cast<const WAVEFORMATEX*>(pin->CurrentMediaType().pbFormat)->nSamplesPerSec;
            const int64_t t = pin->m_start + pin->m_audioSamples * UNITS / rate;
            Write(pin, out, outSize, t, t);
        }
    }
    if (pin->m_kept) pin->m_kept->Release();
    pin->m_kept = nullptr;
    pin->m_ended = true;
    if (m_video.m_held.on && m_video.m_ended) Hold(false, false, 0, nullptr);
    // No sound comes to move the run any more.
    if (m_video.m_held.on && m_audio.m_ended && !m_runs->Together(SharedRuns::kPictures)) Release(0);
    if (!m_video.m_ended || !m_audio.m_ended) {
        // The other stream's units need no longer wait for this one's.
        if (m_failure == S_OK && SUCCEEDED(Interleave(false))) return S_OK;
        if (m_failure == S_OK) NotifyEvent(EC_ERRORABORT, E_OUTOFMEMORY, 0);
        return S_OK;
    }
    // Set before the tail is written; from here on Take refuses samples and another End does
    // nothing.
    m_finished = true;
    if (m_failure == S_OK) {
        // The order matters: the queued units first, then the writer's gathered sound and the end
        // code, then the partly filled sample, and only after that the end of stream.
        HRESULT hr = Interleave(true);
        if (SUCCEEDED(hr)) hr = m_writer.End(*this);
        if (SUCCEEDED(hr)) hr = Send();
        if (FAILED(hr) && m_failure == S_OK) {
            m_failure = hr;
            NotifyEvent(EC_ERRORABORT, hr, 0);
        }
    }
    // After a failure no end of stream is delivered, as the output is incomplete.
    if (m_failure != S_OK) return S_OK;
    return m_output.DeliverEndOfStream();
}
