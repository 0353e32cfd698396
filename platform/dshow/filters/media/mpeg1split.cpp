#include "platform/dshow/filters/media/mpeg1split.h"

extern "C" {
#include <libavformat/avformat.h>
}

#include <algorithm>
#include <cstring>
#include <new>

#include "platform/win32/guard.h"

namespace {

// How far into a file the first frame is looked for, and how much junk a stream may hold between frames.
constexpr LONG kProbeBytes = 256 * 1024;
constexpr LONG kMaxFrameBytes = 2 * 1729;
// Video samples are whole pictures; a larger one goes out in several samples.
constexpr LONG kVideoBufferBytes = 256 * 1024;
// How many packets may pass before every stream has shown its first frame.
constexpr int kScanPackets = 4096;

bool SameStream(const MpegAudioHeader& a, const MpegAudioHeader& b) {
    return a.version == b.version && a.layer == b.layer && a.sampleRate == b.sampleRate;
}

// How far past a damaged frame the next one is looked for.
constexpr LONG kResyncBytes = 64 * 1024;

// Where the next frame of the stream begins at or after `from` (before `end`): a header of the stream's kind whose
// frame is followed by another such header or by the end. -1 when none lies within kResyncBytes, or the reads fail.
LONGLONG NextFrame(IAsyncReader* reader, LONGLONG from, LONGLONG end, const MpegAudioHeader& stream) {
    const LONG n = static_cast<LONG>(std::min<LONGLONG>(end - from, kResyncBytes + kMaxFrameBytes + 4));
    if (n < 4) return -1;
    std::vector<BYTE> window(static_cast<size_t>(n));
    if (reader->SyncRead(from, n, window.data()) != S_OK) return -1;
    const auto frameAt = [&](LONG i, MpegAudioHeader* h) {
        return i + 4 <= n && ParseMpegAudioHeader(window.data() + i, h) && SameStream(*h, stream);
    };
    for (LONG i = 0; i <= std::min<LONG>(kResyncBytes, n - 4); ++i) {
        MpegAudioHeader h, next;
        if (!frameAt(i, &h)) continue;
        const LONGLONG after = from + i + h.frameBytes;
        if (after == end || (after < end && after - from <= n - 4 && frameAt(static_cast<LONG>(after - from), &next)))
            return from + i;
    }
    return -1;
}

// A QuickTime or MP4 file: it opens with one of the boxes such files begin with. Its MPEG audio frames lie
// between other streams' chunks and its index, which a reader of bare frames would take for sound.
bool IsQuickTimeFile(const BYTE* p, LONG n) {
    static const char* const kLeadingBoxes[] = {"ftyp", "moov", "mdat", "wide", "free", "skip", "pnot"};
    return n >= 8 && std::any_of(std::begin(kLeadingBoxes), std::end(kLeadingBoxes),
                                 [p](const char* box) { return !memcmp(p + 4, box, 4); });
}

// The bytes of the ID3 tag that begins in b[0..n): an ID3v2 tag (its header gives its size), or, where `v1`, an
// ID3v1 tag (128 bytes); 0 where none begins.
LONGLONG TagBytes(const BYTE* b, LONG n, bool v1) {
    if (n >= 10 && !memcmp(b, "ID3", 3)) {
        const LONGLONG size = (b[6] & 0x7F) << 21 | (b[7] & 0x7F) << 14 | (b[8] & 0x7F) << 7 | (b[9] & 0x7F);
        return 10 + size + ((b[5] & 0x10) ? 10 : 0);
    }
    return v1 && n >= 3 && !memcmp(b, "TAG", 3) ? 128 : 0;
}

}  // namespace

// ======================= filter =======================

CUnknown* CMpeg1Splitter::CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) {
    auto* p = new (win32::noted) CMpeg1Splitter(pUnk);
    if (!p && phr) *phr = E_OUTOFMEMORY;
    return p;
}

CMpeg1Splitter::CMpeg1Splitter(LPUNKNOWN pUnk)
    : CPullSplitter("MPEG-I Stream Splitter", pUnk, CLSID_MPEG1Splitter),
      m_input("MPEG-1 splitter input", this, &m_lock, u"Input",
              {&MEDIASUBTYPE_MPEG1System, &MEDIASUBTYPE_MPEG1Video, &MEDIASUBTYPE_MPEG1Audio, &GUID_NULL}),
      m_video(this, &m_lock, u"Video", kVideoBufferBytes),
      m_audio(this, &m_lock, u"Audio", kMaxFrameBytes) {}

CMpeg1Splitter::~CMpeg1Splitter() {
    StopThread();
    Close();
}

STDMETHODIMP CMpeg1Splitter::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (IsEqualIID(riid, IID_IAMStreamSelect)) return GetInterface(static_cast<IAMStreamSelect*>(this), ppv);
    return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
}

std::vector<CSplitterOutputPin*> CMpeg1Splitter::Outputs() {
    std::vector<CSplitterOutputPin*> pins;
    for (CMpeg1SplitterOutputPin* pin : {&m_video, &m_audio}) {
        if (m_pReader && pin->Offers()) pins.push_back(pin);
    }
    return pins;
}

int CMpeg1Splitter::GetPinCount() { return 1 + static_cast<int>(Outputs().size()); }

CBasePin* CMpeg1Splitter::GetPin(int n) {
    if (n == 0) return &m_input;
    const auto pins = Outputs();
    return n > 0 && n <= static_cast<int>(pins.size()) ? pins[static_cast<size_t>(n - 1)] : nullptr;
}

HRESULT CMpeg1Splitter::Open(IAsyncReader* reader) {
    BYTE b[4096] = {};
    LONGLONG total = 0, available = 0;
    HRESULT hr = reader->Length(&total, &available);
    if (FAILED(hr)) return hr;
    const LONG n = static_cast<LONG>(std::min<LONGLONG>(available, sizeof(b)));
    if (n < 12 || reader->SyncRead(0, n, b) != S_OK) return VFW_E_UNSUPPORTED_STREAM;
    if (b[0] == 0 && b[1] == 0 && b[2] == 1 && b[3] == 0xBA) {
        // A pack header: MPEG-1 marks it 0010; an MPEG-2 program stream (01) belongs to another splitter.
        if ((b[4] & 0xF0) != 0x20) return VFW_E_UNSUPPORTED_STREAM;
        hr = OpenContainer(reader, "mpeg");
    } else if (b[0] == 0 && b[1] == 0 && b[2] == 1 && b[3] == 0xB3) {
        // MPEG-2 video follows its sequence header with a sequence extension.
        MpegVideoSequence& seq = m_sequence;
        if (!ParseMpegVideoSequence(b, static_cast<size_t>(n), &seq)) return VFW_E_UNSUPPORTED_STREAM;
        const int at = seq.headerBytes;
        if (at + 4 <= n && b[at] == 0 && b[at + 1] == 0 && b[at + 2] == 1 && b[at + 3] == 0xB5) {
            return VFW_E_UNSUPPORTED_STREAM;
        }
        hr = OpenContainer(reader, "mpegvideo");
        m_duration = 0;  // the container reader only guesses it from the bit rate
    } else if (IsQuickTimeFile(b, n)) {
        return VFW_E_UNSUPPORTED_STREAM;
    } else {
        hr = OpenAudio(reader);
    }
    if (FAILED(hr)) {
        Close();
        return hr;
    }
    m_pReader = reader;
    m_pReader->AddRef();
    IncrementPinVersion();
    return S_OK;
}

HRESULT CMpeg1Splitter::OpenAudio(IAsyncReader* reader) {
    HRESULT hr = Probe(reader, &m_start, &m_end, &m_first, &m_summary);
    if (FAILED(hr)) return hr;
    CMediaType mt;
    hr = MakeMpegAudioType(m_first, MEDIASUBTYPE_MPEG1AudioPayload, &mt);
    if (FAILED(hr)) return hr;
    m_choice.types.push_back(mt);
    m_audio.m_type = mt;
    // Frames of the first frame's size fill the stream (exact for constant bit rate streams).
    m_duration = (m_end - m_start) * 8 * UNITS / m_first.bitRate;
    return S_OK;
}

HRESULT CMpeg1Splitter::OpenContainer(IAsyncReader* reader, const char* demuxer) {
    HRESULT hr = m_io.Open(reader, demuxer, &m_format);
    if (FAILED(hr)) return hr;
    if (avformat_find_stream_info(m_format, nullptr) < 0) return VFW_E_UNSUPPORTED_STREAM;
    // The output types come from each stream's first frame: the sequence header of the first MPEG-1 video
    // stream, the frame header of every MPEG audio stream.
    const unsigned streams = m_format->nb_streams;
    std::vector<CMediaType> audio(streams);
    CMediaType video;
    auto wanted = [&](unsigned i) {
        const AVCodecParameters* par = m_format->streams[i]->codecpar;
        if (par->codec_type == AVMEDIA_TYPE_VIDEO) {
            return par->codec_id == AV_CODEC_ID_MPEG1VIDEO && m_videoStream < 0;
        }
        return par->codec_type == AVMEDIA_TYPE_AUDIO &&
               (par->codec_id == AV_CODEC_ID_MP1 || par->codec_id == AV_CODEC_ID_MP2 ||
                par->codec_id == AV_CODEC_ID_MP3) &&
               IsEqualGUID(audio[i].majortype, GUID_NULL);
    };
    AVPacket* packet = av_packet_alloc();
    if (!packet) return E_OUTOFMEMORY;
    for (int read = 0; read < kScanPackets && av_read_frame(m_format, packet) >= 0; ++read) {
        const auto i = static_cast<unsigned>(packet->stream_index);
        if (i < streams && wanted(i)) {
            const BYTE* p = packet->data;
            const auto size = static_cast<size_t>(packet->size);
            if (m_format->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
                if (SUCCEEDED(MakeMpegVideoType(p, size, &video))) m_videoStream = static_cast<int>(i);
            } else {
                MpegAudioHeader h;
                if (size >= 4 && ParseMpegAudioHeader(p, &h)) MakeMpegAudioType(h, MEDIASUBTYPE_MPEG1AudioPayload, &audio[i]);
            }
        }
        av_packet_unref(packet);
        bool more = false;
        for (unsigned k = 0; k < streams; ++k) more = more || wanted(k);
        if (!more) break;
    }
    av_packet_free(&packet);
    for (unsigned i = 0; i < streams; ++i) {
        if (IsEqualGUID(audio[i].majortype, GUID_NULL)) continue;
        m_choice.streams.push_back(static_cast<int>(i));
        m_choice.types.push_back(audio[i]);
    }
    if (m_videoStream < 0 && m_choice.streams.empty()) return VFW_E_UNSUPPORTED_STREAM;
    if (m_videoStream >= 0) m_video.m_type = video;
    if (!m_choice.types.empty()) m_audio.m_type = m_choice.types[0];
    m_startTime = m_format->start_time != AV_NOPTS_VALUE ? m_format->start_time : 0;
    if (m_format->duration > 0) m_duration = av_rescale(m_format->duration, UNITS, AV_TIME_BASE);
    return Rewind();
}

HRESULT CMpeg1Splitter::Rewind() {
    return av_seek_frame(m_format, -1, 0, AVSEEK_FLAG_BYTE) >= 0 ? S_OK : VFW_E_INVALID_FILE_FORMAT;
}

void CMpeg1Splitter::Close() {
    std::lock_guard<std::mutex> lock(m_durationLock);
    avformat_close_input(&m_format);
    m_io.Close();
    if (m_pReader) m_pReader->Release();
    m_pReader = nullptr;
    m_video.m_type = CMediaType();
    m_audio.m_type = CMediaType();
    m_choice.Clear();
    m_videoStream = -1;
    m_duration = 0;
    m_sequence = MpegVideoSequence();
    m_startTime = 0;
    m_summary = -1;
    m_ran = false;
}

HRESULT CMpeg1Splitter::Duration(CSplitterOutputPin*, LONGLONG* p) {
    // Not the filter lock: a downstream filter may ask from the streaming thread while Stop holds that lock and
    // waits for the thread.
    std::lock_guard<std::mutex> lock(m_durationLock);
    if (!m_pReader) return E_UNEXPECTED;
    if (m_duration <= 0 && m_sequence.rateNum > 0) {
        // An elementary video stream states no length: its pictures are counted, once, when it is first asked.
        LONGLONG pictures = 0;
        const HRESULT hr = CountMpegPictures(m_pReader, &pictures);
        if (FAILED(hr)) return hr;
        m_duration = pictures * UNITS * m_sequence.rateDen / m_sequence.rateNum;
    }
    if (m_duration <= 0) return E_FAIL;
    *p = m_duration;
    return S_OK;
}

HRESULT CMpeg1Splitter::PrepareRun() {
    if (!m_pReader) return S_FALSE;
    // Every run starts at the beginning of the stream.
    if (m_format && m_ran && FAILED(Rewind())) return VFW_E_INVALID_FILE_FORMAT;
    m_ran = true;
    for (CMpeg1SplitterOutputPin* pin : {&m_video, &m_audio}) {
        if (!pin->Offers()) continue;
        pin->m_first = true;
        pin->m_position = 0;
    }
    return S_OK;
}

HRESULT CMpeg1Splitter::RunStream() { return m_format ? RunContainer() : RunAudio(); }

HRESULT CMpeg1Splitter::RunAudio() {
    if (!m_audio.IsConnected()) return S_OK;
    IAsyncReader* reader = m_pReader;
    LONGLONG at = m_summary >= 0 ? m_summary : m_start;
    LONGLONG samplesOut = 0;
    std::vector<BYTE> frame(kMaxFrameBytes);
    while (!Stopping() && at < m_end) {
        MpegAudioHeader h;
        const LONG head = static_cast<LONG>(std::min<LONGLONG>(m_end - at, 10));
        HRESULT hr = head >= 4 ? reader->SyncRead(at, head, frame.data()) : VFW_E_FILE_TOO_SHORT;
        if (hr == S_OK && (!ParseMpegAudioHeader(frame.data(), &h) || !SameStream(h, m_first))) {
            // Files joined end to end keep their tags between them: the next file's frames follow.
            const LONGLONG tag = TagBytes(frame.data(), head, true);
            if (tag > 0 && at + tag < m_end) {
                at += tag;
                continue;
            }
            // A damaged frame is skipped, as decoders of the field do: the sound goes on at the next frame. Only a
            // stream with none within reach ends here.
            const LONGLONG next = NextFrame(reader, at + 1, m_end, m_first);
            if (next > at) {
                at = next;
                continue;
            }
            hr = VFW_E_INVALID_FILE_FORMAT;
        }
        if (hr == S_OK && at + h.frameBytes > m_end) hr = VFW_E_FILE_TOO_SHORT;
        if (hr == S_OK) hr = reader->SyncRead(at, h.frameBytes, frame.data());
        if (hr != S_OK) return FAILED(hr) ? hr : VFW_E_FILE_TOO_SHORT;
        if (at == m_summary) {
            // The decoder reads in it what the encoder added to the sound; it holds no sound, and no time.
            hr = m_audio.DeliverBytes(frame.data(), h.frameBytes, true, false, 0, 0);
            if (hr != S_OK) return hr;
            at += h.frameBytes;
            continue;
        }
        const REFERENCE_TIME start = samplesOut * UNITS / h.sampleRate;
        const REFERENCE_TIME stop = (samplesOut + h.samples) * UNITS / h.sampleRate;
        hr = m_audio.DeliverBytes(frame.data(), h.frameBytes, true, true, start, stop);
        if (hr != S_OK) return hr;
        samplesOut += h.samples;
        at += h.frameBytes;
    }
    m_audio.m_position = samplesOut * UNITS / m_first.sampleRate;
    return S_OK;
}

HRESULT CMpeg1Splitter::RunContainer() {
    const int audioStream = m_choice.streams.empty() ? -1 : m_choice.streams[static_cast<size_t>(m_choice.selected)];
    if (!m_video.IsConnected() && !(audioStream >= 0 && m_audio.IsConnected())) return S_OK;
    const REFERENCE_TIME origin = av_rescale(m_startTime, UNITS, AV_TIME_BASE);
    AVPacket* packet = av_packet_alloc();
    if (!packet) return E_OUTOFMEMORY;
    HRESULT hr = S_OK;
    while (!Stopping() && hr == S_OK) {
        const int r = av_read_frame(m_format, packet);
        if (r == AVERROR_EOF) break;
        if (r < 0) {
            hr = VFW_E_INVALID_FILE_FORMAT;
            break;
        }
        CMpeg1SplitterOutputPin* pin = nullptr;
        if (packet->stream_index == m_videoStream) pin = &m_video;
        if (packet->stream_index == audioStream) pin = &m_audio;
        if (pin && pin->IsConnected() && packet->size > 0) {
            const AVRational tb = m_format->streams[packet->stream_index]->time_base;
            const bool timed = packet->pts != AV_NOPTS_VALUE;
            REFERENCE_TIME start = 0, stop = 0;
            if (timed) {
                start = av_rescale(packet->pts, UNITS * tb.num, tb.den) - origin;
                stop = start + (packet->duration > 0 ? av_rescale(packet->duration, UNITS * tb.num, tb.den) : 0);
            }
            const bool sync = pin == &m_audio || (packet->flags & AV_PKT_FLAG_KEY);
            hr = pin->DeliverBytes(packet->data, packet->size, sync, timed, start, stop);
        }
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    return hr;
}

STDMETHODIMP CMpeg1Splitter::Count(DWORD* pcStreams) {
    CAutoLock lock(&m_lock);
    return m_choice.Count(m_pReader != nullptr, pcStreams);
}

STDMETHODIMP CMpeg1Splitter::Info(LONG lIndex, AM_MEDIA_TYPE** ppmt, DWORD* pdwFlags, LCID* plcid, DWORD* pdwGroup,
                                  WCHAR** ppszName, IUnknown** ppObject, IUnknown** ppUnk) {
    CAutoLock lock(&m_lock);
    const HRESULT hr = m_choice.Info(m_pReader != nullptr, lIndex, ppmt, pdwFlags, &m_audio, ppObject, ppUnk);
    if (hr != S_OK) return hr;
    if (plcid) *plcid = 0;  // MPEG-1 streams carry no language
    if (pdwGroup) *pdwGroup = 0;
    if (ppszName) *ppszName = nullptr;
    return S_OK;
}

STDMETHODIMP CMpeg1Splitter::Enable(LONG lIndex, DWORD dwFlags) {
    CAutoLock lock(&m_lock);
    return m_choice.Enable(m_pReader != nullptr, lIndex, dwFlags, m_State, &m_audio);
}

HRESULT CMpeg1Splitter::Probe(IAsyncReader* reader, LONGLONG* start, LONGLONG* end, MpegAudioHeader* first,
                              LONGLONG* summary) {
    LONGLONG total = 0, available = 0;
    HRESULT hr = reader->Length(&total, &available);
    if (FAILED(hr)) return hr;
    const LONG n = static_cast<LONG>(std::min<LONGLONG>(available, kProbeBytes));
    std::vector<BYTE> b(static_cast<size_t>(n) + 4, 0);
    if (n < 4 || reader->SyncRead(0, n, b.data()) != S_OK) return VFW_E_UNSUPPORTED_STREAM;
    LONGLONG fileEnd = available;
    BYTE tail[3] = {};
    if (available >= 128 && reader->SyncRead(available - 128, 3, tail) == S_OK && !memcmp(tail, "TAG", 3))
        fileEnd -= 128;
    LONG at = static_cast<LONG>(TagBytes(b.data(), n, false));
    // The first header whose next frame follows with the same stream parameters (or the file ends there).
    for (; at + 4 <= n; ++at) {
        MpegAudioHeader h;
        if (!ParseMpegAudioHeader(&b[at], &h)) continue;
        const LONGLONG next = static_cast<LONGLONG>(at) + h.frameBytes;
        bool confirmed = next == fileEnd;
        if (!confirmed && next + 4 <= n) {
            MpegAudioHeader h2;
            confirmed = ParseMpegAudioHeader(&b[next], &h2) && SameStream(h, h2);
        }
        if (!confirmed) continue;
        LONGLONG s = at;
        MpegAudioSummary ignored;
        *summary = -1;
        if (next <= n && next < fileEnd && ParseMpegAudioSummary(&b[at], static_cast<size_t>(n - at), h, &ignored)) {
            *summary = at;
            s = next;
        }
        *start = s;
        *end = fileEnd;
        *first = h;
        return S_OK;
    }
    return VFW_E_UNSUPPORTED_STREAM;
}

// ======================= input and output pins =======================

void CMpeg1Splitter::CloseInput() {
    if (m_pReader) IncrementPinVersion();
    Close();
}

CMpeg1SplitterOutputPin::CMpeg1SplitterOutputPin(CMpeg1Splitter* pFilter, CCritSec* pLock, LPCWSTR pName,
                                                 LONG bufferBytes)
    : CSplitterOutputPin("MPEG-1 splitter output", pFilter, pLock, pName, 8, bufferBytes) {}

HRESULT CMpeg1SplitterOutputPin::DeliverBytes(const BYTE* data, LONG n, bool sync, bool timed,
                                              REFERENCE_TIME start, REFERENCE_TIME stop) {
    Run run;
    run.timed = timed;
    run.start = start;
    run.stop = stop;
    run.sync = sync;
    run.discontinuity = m_first;
    m_first = false;
    return CSplitterOutputPin::DeliverBytes(data, n, run);
}
