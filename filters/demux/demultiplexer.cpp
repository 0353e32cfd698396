#include "filters/demux/demultiplexer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>

#include "filters/demux/source.h"

namespace demux {

namespace {
int64_t Ms(int64_t t100ns) { return t100ns / 10000; }
int64_t BytesFor(int64_t ms, int64_t rate) { return ms * rate / 1000; }
int64_t Abs(int64_t v) { return v < 0 ? -v : v; }
constexpr int64_t kMaxSeekSteps = 64;  // no seek may loop without end
}  // namespace

CDemultiplexer::CDemultiplexer(uint32_t capacity)
    : CElementaryStream(this, nullptr, new ByteRing(capacity, capacity / 8, true), 0, 5, true, false),
      CMPEGSystemParser(CElementaryStream::ring) {
    CElementaryStream::ring->Decommit();
}

CDemultiplexer::~CDemultiplexer() {
    destroying_ = true;
    Close();
}

HRESULT CDemultiplexer::QueryInterface(REFIID iid, void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (iid == IID_IMPEGDemux) *out = static_cast<IMPEGDemux*>(this);
    else if (iid == IID_IMPEGDemuxStreaming) *out = static_cast<IMPEGDemuxStreaming*>(this);
    else return E_NOINTERFACE;
    AddRef();
    return S_OK;
}

ULONG CDemultiplexer::Release() { return CElementaryStream::Release(); }

// ---- streams ----

CElementaryStream* CDemultiplexer::FindStream(int32_t id) {
    std::lock_guard<std::recursive_mutex> l(listLock_);
    for (auto* s : streams_)
        if (s->identifier == id) return s;
    return nullptr;
}

CElementaryStream* CDemultiplexer::PacketStream(int32_t id) {
    const uint32_t version = streamsVersion_.load();
    if (version != packetStreamsVersion_) {
        for (auto& k : packetStreams_) k = KnownStream{};
        packetStreamsVersion_ = version;
    }
    for (const auto& k : packetStreams_)
        if (k.identifier == id) return k.stream;
    CElementaryStream* s = FindStream(id);
    if (s) packetStreams_[packetStreamsNext_++ % 4] = KnownStream{id, s};
    return s;
}

CElementaryStream* CDemultiplexer::StreamAt(int32_t index) {
    std::lock_guard<std::recursive_mutex> l(listLock_);
    return index >= 0 && index < int32_t(streams_.size()) ? streams_[size_t(index)] : nullptr;
}

int32_t CDemultiplexer::StreamCount() {
    std::lock_guard<std::recursive_mutex> l(listLock_);
    return int32_t(streams_.size());
}

CElementaryStream* CDemultiplexer::CreateStream(int32_t id, int32_t type, int32_t formatCode) {
    std::lock_guard<std::recursive_mutex> l(listLock_);
    const bool self = id == 0;
    ByteRing* r = self ? CElementaryStream::ring : new ByteRing(0x100000, 0x40000, false);
    if (!self) {
        // Video readers take their data in batches of an eighth of the ring; audio is too thin a stream to
        // gain from it. A producer that must wait for room in any ring releases the readers of all of them.
        if (type == 1) r->SetWakeBatch(r->Capacity() / 8);
        // A picture larger than the ring makes it grow.
        if (type == 1) r->SetGrowthLimit(kVideoRingLimit);
        r->SetBeforeWriterWait([this] { ReleaseReaders(); });
        r->SetWriterWaiting([this, id] { OnStreamFull(id); });
    }
    ISequentialStream* from = self ? source_ : (source_ ? static_cast<IStream*>(static_cast<CElementaryStream*>(this)) : nullptr);
    CBitstreamParser* p = nullptr;
    const int32_t substream = self ? 0 : 1;
    if (type == 0) {
        if (formatCode == 2) p = new CAC3AudioFrameParser(r, from, substream);
        else if (formatCode == 4) p = new CLPCMAudioFrameParser(r, from, substream);
        else p = new CMPEGAudioFrameParser(r, from, substream);
    } else if (type == 1) {
        p = new CMPEGVideoFrameParser(r, from, substream);
    } else if (type == 5) {
        p = static_cast<CMPEGSystemParser*>(this);
    } else if (type == 6) {
        p = new CMPEGTransportStreamParser(r, source_, this);
    }
    // Packets of 64 bytes on average fill the ring before they fill the stamp queue.
    if (p && !self) p->SetTimeStampCapacity(r->Capacity() / 64);
    // Video payloads gather on the parsing thread and go into the ring 16 KiB at a time. Audio, a small share
    // of the packets, gains nothing measurable from it and keeps going in packet by packet.
    if (p && !self && type == 1) p->SetStaging(0x4000);
    CElementaryStream* s;
    if (self) {
        info.type = type;
        sourceType_ = type;
        parser = p;
        if (p != static_cast<CMPEGSystemParser*>(this)) ownedSourceParser_.reset(p);
        else ownedSourceParser_.reset();
        sourceParser_ = p;
        if (type == 5) SetSource(source_);
        s = this;
    } else {
        s = new CElementaryStream(this, p, r, id, type, true, true);
        s->info.formatCode = formatCode == 2 || formatCode == 4 ? formatCode : 3;
    }
    if (p != static_cast<CMPEGSystemParser*>(this)) {
        streams_.push_back(s);
        ++streamsVersion_;
    }
    CountUntimedPictures(s);
    return s;
}

void CDemultiplexer::CountUntimedPictures(CElementaryStream* s) {
    auto* v = dynamic_cast<CMPEGVideoFrameParser*>(s->parser);
    if (untimed_ && v && s != static_cast<CElementaryStream*>(this)) v->countPictures = 1;
}

void CDemultiplexer::ReleaseReaders() {
    // No ring is locked while the list is: the list is looked up under a ring's lock elsewhere.
    std::vector<CElementaryStream*> all;
    {
        std::lock_guard<std::recursive_mutex> l(listLock_);
        for (auto* s : streams_)
            if (s != static_cast<CElementaryStream*>(this) && s->ring) all.push_back(s);
    }
    // What the parsing thread has staged goes in first (as far as there is room: this may run while it waits
    // for room in one of these rings).
    if (sourceParser_ && sourceParser_->OnWorkerThread())
        for (auto* s : all)
            if (s->parser) s->parser->FlushStaged(false);
    for (auto* s : all) s->ring->ReleaseReader();
}

bool CDemultiplexer::StreamFull(int32_t id) {
    // (The list is not held while the ring is locked.)
    CElementaryStream* s = FindStream(id);
    return s && s != static_cast<CElementaryStream*>(this) && s->ring && s->ring->WriterWaits();
}

void CDemultiplexer::BeforeWait(int64_t readEnd) {
    // Only a streaming run has readers waiting on other threads.
    if (!sourceParser_ || sourceParser_->command != ParseCommand::Demultiplex || !sourceParser_->OnWorkerThread())
        return;
    // A pull inside what the source already holds does not wait; past it a growing source may.
    if (readEnd >= 0 && readEnd <= sourceSizeSeen_) return;
    if (readEnd >= 0) {
        sourceSizeSeen_ = SourceSize();
        if (readEnd <= sourceSizeSeen_) return;
    }
    ReleaseReaders();
}

HRESULT CDemultiplexer::Close() {
    StopParsing();
    {
        std::lock_guard<std::recursive_mutex> l(listLock_);
        for (auto* s : streams_)
            if (s != static_cast<CElementaryStream*>(this)) s->Release();
        streams_.clear();
        ++streamsVersion_;
    }
    parser = nullptr;
    sourceParser_ = nullptr;
    ownedSourceParser_.reset();
    sourceType_ = -1;
    untimed_ = false;
    awaitingIdentification_ = false;
    DecommitBuffers();
    if (source_) source_->Release();
    source_ = nullptr;
    SetSource(nullptr);
    psSink_ = nullptr;
    return S_OK;
}

HRESULT CDemultiplexer::DecommitBuffers() {
    std::lock_guard<std::recursive_mutex> l(listLock_);
    if (!decommitted_) {
        CElementaryStream::ring->Clear();
        CElementaryStream::ring->Decommit();
        decommitted_ = 1;
        dirty_ = 1;
    }
    return S_OK;
}

int64_t CDemultiplexer::SourceSize() {
    if (!source_) return 0;
    STATSTG st;
    source_->Stat(&st, 0);
    return int64_t(st.cbSize.QuadPart);
}

HRESULT CDemultiplexer::Stat(STATSTG* out, DWORD flag) {
    if (!source_) return E_FAIL;
    return source_->Stat(out, flag);
}

// ---- attaching ----

HRESULT CDemultiplexer::AttachSource(IStream* reader, int32_t type, int32_t probe) {
    return AttachSourceAs(reader, type, 3, probe);
}

HRESULT CDemultiplexer::AttachSourceAs(IStream* reader, int32_t type, int32_t formatCode, int32_t probe) {
    if (reader) {
        reader->AddRef();
        if (source_) source_->Release();
        source_ = reader;
    }
    if (decommitted_) {
        CElementaryStream::ring->Recommit();
        decommitted_ = 0;
    }
    sourceSizeSeen_ = 0;
    // A video elementary stream's pictures are read from the input ring itself.
    CElementaryStream::ring->SetGrowthLimit(type == 1 ? kVideoRingLimit : 0);
    CreateStream(0, type, formatCode);
    scanned_ = probe != 0;
    if (!probe) {
        CElementaryStream::ring->Clear();
        return S_OK;
    }
    if (!reader) return E_POINTER;
    int64_t size = SourceSize();
    SeekSourceTo(0);
    ParseRequest r;
    r.command = ParseCommand::ScanStart;
    sourceParser_->Start(r, false);
    const int32_t handled = sourceParser_->count;
    startScanCount_ = handled;
    startScanEnd_ = sourceParser_->position;
    if (handled) {
        auto scanEnd = [&](int64_t from) {
            SeekSourceTo(from);
            r.command = ParseCommand::ScanEnd;
            r.startPosition = sourceParser_->position;
            sourceParser_->Start(r, false);
        };
        if (type == 6) scanEnd(std::max<int64_t>(0, size - 0x100000));  // no times to look for
        else ScanEndForLastTime(sourceParser_, size, scanEnd);
        SeekSourceTo(0);
        // A program stream whose packets carry no stamps at all.
        const int64_t first = sourceParser_->results.firstTime, last = sourceParser_->results.lastTime;
        if (type == 5) untimed_ = first == kNoTime || last == kNoTime || first > last;
    }
    return handled ? S_OK : E_FAIL;
}

void ScanEndForLastTime(CBitstreamParser* p, int64_t size, const std::function<void(int64_t)>& scanFrom) {
    const int64_t fromStart = p->results.lastTime;
    for (int64_t back = 0x100000;; back *= 2) {
        const int64_t from = std::max<int64_t>(0, size - back);
        p->results.lastTime = kNoTime;
        scanFrom(from);
        if (p->results.lastTime != kNoTime) {
            p->results.lastTime = std::max(fromStart, p->results.lastTime);
            return;
        }
        if (from == 0) {
            p->results.lastTime = fromStart;
            return;
        }
    }
}

namespace {

// Up to `length` bytes of the source from `from` (fewer at its end). The source is left where it was: an attached
// parser reads on from there.
std::vector<uint8_t> ReadSource(IStream* src, int64_t from, size_t length) {
    std::vector<uint8_t> bytes(length);
    ULARGE_INTEGER was{}, at{};
    size_t got = 0;
    if (SUCCEEDED(src->Seek(MakeLarge(0), STREAM_SEEK_CUR, &was)) &&
        SUCCEEDED(src->Seek(MakeLarge(from), STREAM_SEEK_SET, &at))) {
        while (got < bytes.size()) {
            ULONG n = 0;
            if (FAILED(src->Read(bytes.data() + got, ULONG(bytes.size() - got), &n)) || n == 0) break;
            got += n;
        }
        src->Seek(MakeLarge(int64_t(was.QuadPart)), STREAM_SEEK_SET, &at);
    }
    bytes.resize(got);
    return bytes;
}

}  // namespace

Reading CDemultiplexer::ReadAs(IStream* src, SourceKind kind) {
    Close();
    Reading r;
    auto timed = [&] {
        const int64_t first = sourceParser_->results.firstTime, last = sourceParser_->results.lastTime;
        return first != kNoTime && last != kNoTime && first <= last;
    };
    switch (kind) {
        case SourceKind::Transport:
            r.found = SUCCEEDED(AttachSource(src, 6, 1));
            break;
        case SourceKind::Program:
            // Packets alone can be chance start codes in audio data: a program stream shows its structure. Its
            // packets need not carry time stamps (a plain copy of an elementary stream into one writes none).
            r.found = SUCCEEDED(AttachSource(src, 5, 1)) && structureFound;
            if (r.found) {
                // The streams the scans made before they found the packets unstamped.
                std::lock_guard<std::recursive_mutex> l(listLock_);
                for (auto* s : streams_) CountUntimedPictures(s);
            }
            break;
        case SourceKind::VideoElementary:
            r.found = SUCCEEDED(AttachSource(src, 1, 1)) && timed() && sourceParser_->results.lastTime > 0;
            break;
        case SourceKind::AudioElementary:
            // MPEG audio, else AC-3; either shows at least two frames in a row (each frame is taken only when the
            // next sync follows at its end).
            for (int32_t formatCode : {3, 2}) {
                Close();
                r.found = SUCCEEDED(AttachSourceAs(src, 0, formatCode, 1)) && startScanCount_ >= 2;
                r.formatCode = formatCode;
                if (r.found) break;
            }
            break;
        case SourceKind::None:
            break;
    }
    if (r.found && (kind == SourceKind::VideoElementary || kind == SourceKind::AudioElementary)) {
        const int64_t from = std::max<int64_t>(0, startScanEnd_ - 0x10000);
        const HeadEvidence there = LookAtHead(ReadSource(src, from, 0x20000));
        r.amongOther = there.packets.believed || there.pack >= 0;
    }
    return r;
}

HRESULT CDemultiplexer::AttachStream(IStream* src, int32_t* streamCount) {
    if (!src) return E_POINTER;
    SourceKind last = SourceKind::None;
    Reading lastReading;
    auto read = [&](SourceKind kind) {
        last = kind;
        lastReading = ReadAs(src, kind);
        return lastReading;
    };
    const SourceKind kind = PickKind(LookAtHead(ReadSource(src, 0, kHeadBytes)), read);
    HRESULT hr = E_FAIL;
    if (kind != SourceKind::None) {
        if (kind != last) read(kind);
        hr = lastReading.found ? S_OK : E_FAIL;
    }
    if (FAILED(hr)) Close();
    // (A transport stream's streams are the default ones the filter declares.)
    if (kind == SourceKind::Transport && SUCCEEDED(hr)) return hr;
    if (streamCount) *streamCount = StreamCount();
    return hr;
}

SourceKind CDemultiplexer::KindOfHead(const std::vector<uint8_t>& head, Reading* verdict, FirstAudio* firstAudio) {
    auto* bytes = new MemoryStream(head);
    auto* probe = new CDemultiplexer();
    Reading last;
    SourceKind lastKind = SourceKind::None;
    const SourceKind kind = PickKind(LookAtHead(head), [&](SourceKind k) {
        lastKind = k;
        return last = probe->ReadAs(bytes, k);
    });
    if (verdict) *verdict = kind != SourceKind::None && kind == lastKind ? last : Reading{};
    if (firstAudio) {
        *firstAudio = FirstAudio{};
        // (The probe made its streams in the order its scan met their packets.)
        for (int32_t n = 0; kind == SourceKind::Program && kind == lastKind; ++n) {
            CElementaryStream* s = probe->StreamAt(n);
            if (!s) break;
            if (s == static_cast<CElementaryStream*>(probe) || s->info.type != 0) continue;
            firstAudio->info.size = int32_t(sizeof(StreamInfo));
            if (SUCCEEDED(s->GetStreamInfo(&firstAudio->info))) firstAudio->identifier = s->identifier;
            break;
        }
    }
    probe->Close();
    probe->Release();
    bytes->Release();
    return kind;
}

HRESULT CDemultiplexer::OpenFile(const char* path, int32_t mode, int32_t* streamCount) {
    if (mode != 0 && !(mode & 2)) return E_INVALIDARG;
    HRESULT hr;
    auto* file = new CStreamWpFromFileUnbuffered(path, (mode & 2) ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ, &hr);
    if (FAILED(hr)) {
        file->Release();
        return E_INVALIDARG;
    }
    hr = AttachStream(file, streamCount);
    file->Release();
    return hr;
}

// ---- packets ----

bool CDemultiplexer::OnPacket(int32_t id, int32_t length, int64_t pts, int64_t dts, int64_t pos) {
    if (id == 0xB9) {
        std::vector<CElementaryStream*> all;
        {
            std::lock_guard<std::recursive_mutex> l(listLock_);
            all = streams_;
        }
        // Every stream's staged end goes in before its input ends.
        for (auto* s : all)
            if (s != static_cast<CElementaryStream*>(this) && s->parser) s->parser->FlushStaged(true);
        for (auto* s : all)
            if (s != static_cast<CElementaryStream*>(this) && s->parser) s->parser->AbortInput();
    }
    CElementaryStream* s = PacketStream(id);
    if (!s && sourceType_ != 6) {
        const int32_t sub = (id >> 16) & 0xFF, base = id & 0xFF;
        if (id >= 0xE0 && id <= 0xEF) s = CreateStream(id, 1, 3);
        else if (id >= 0xC0 && id <= 0xDF) s = CreateStream(id, 0, 3);
        else if (base == 0xBD && sub >= 0x80 && sub <= 0x8F) s = CreateStream(id, 0, 2);
        else if (base == 0xBD && sub >= 0xA0 && sub <= 0xAF) s = CreateStream(id, 0, 4);
    }
    CBitstreamParser* from = sourceParser_;
    if (!s || !from || from->command != ParseCommand::Demultiplex || !s->streaming) {
        if (from) from->Skip(length);
        return false;
    }
    if ((id & 0xFF) == 0xBD && ((id >> 16) & 0xF0) == 0xA0) {
        if (length >= 3) {
            if (!s->lpcmHeaderDone) {
                uint8_t h[3];
                from->CBitstreamParser::Read(3, h);
                s->parser->PutData(h, 3);
                s->lpcmHeaderDone = 1;
            } else {
                from->Skip(3);
            }
            length -= 3;
        }
    }
    if (sourceType_ == 5 && !scanned_ && !videoStartMet_ && s->info.type == 1 && length >= 4) {
        // (Audio without stamps is timed from the video's first sequence header by its frames' count, from 0 where
        // that carries no stamp, as the pictures of a stream without stamps are counted.) (Where the payload's
        // start is not in the parser's window, the next sequence header's packet tells.)
        const uint8_t* head = !from->bitOffset && from->end - from->cur >= 4 ? from->cur : nullptr;
        if (head && head[0] == 0 && head[1] == 0 && head[2] == 1 && head[3] == 0xB3) {
            videoStartMet_ = true;
            OnVideoStart(pts == kNoTime ? 0 : pts);
        }
    }
    if (from->OnWorkerThread()) {
        // A stream that takes no more (its ring aborted) leaves the rest of the payload to be stepped over.
        const int64_t moved = from->PassTo(s->parser, length, pts, dts, pos);
        if (moved < length) from->Skip(length - moved);
    } else {
        s->parser->PushTimeStamp(0, pts, dts, pos);
        ULARGE_INTEGER n;
        n.QuadPart = uint64_t(length);
        s->CopyTo(static_cast<CElementaryStream*>(this), n, nullptr, nullptr);
    }
    return true;
}

void CDemultiplexer::OnLoss(int32_t id, int64_t bytes, bool certain, bool open) {
    CElementaryStream* s = PacketStream(id);
    if (s && s->streaming && s->parser && sourceParser_ && sourceParser_->command == ParseCommand::Demultiplex)
        s->parser->NoteLoss(bytes, certain, open);
}

void CDemultiplexer::OnVideoStart(int64_t time) { TimeUnstampedAudioFrom(time); }

void CDemultiplexer::OnSourceError(HRESULT error) {
    std::lock_guard<std::recursive_mutex> l(listLock_);
    for (auto* s : streams_)
        if (s != static_cast<CElementaryStream*>(this)) s->endError = error;
}

bool CDemultiplexer::ReadFrom(int64_t position) {
    return sourceParser_ && sourceParser_->OnWorkerThread() && SUCCEEDED(SeekSourceTo(position));
}

void CDemultiplexer::TimeUnstampedAudioFrom(int64_t start) {
    std::lock_guard<std::recursive_mutex> l(listLock_);
    for (auto* s : streams_)
        if (auto* a = dynamic_cast<CAudioFrameParser*>(s->parser); a && s != static_cast<CElementaryStream*>(this)) {
            a->untimedStart = start;
            a->untimedBytes = -a->state.firstFramePosition;
        }
}

void CDemultiplexer::TimeUnstampedAudioAfter(int64_t position) {
    // Per audio stream: the last packet with a stamp before the position, and the stream's bytes from that
    // packet's payload on; or, with none, its bytes from its start.
    struct Anchor {
        int64_t time = kNoTime;
        int64_t bytes = 0;
    };
    std::map<int32_t, Anchor> anchors;
    {
        std::lock_guard<std::recursive_mutex> l(listLock_);
        for (auto* s : streams_)
            if (s != static_cast<CElementaryStream*>(this) && dynamic_cast<CAudioFrameParser*>(s->parser))
                anchors[s->identifier] = Anchor{};
    }
    if (anchors.empty()) return;
    // Packet by packet, from further back each time some stream has found no stamp yet (from the start at last).
    for (int64_t back = 0x100000;; back *= 4) {
        const int64_t from = std::max<int64_t>(0, position - back);
        for (auto& [id, anchor] : anchors) anchor = Anchor{};
        SeekSourceTo(from);
        for (;;) {
            CParseElement* el = nullptr;
            const int64_t at = NextElement(&el);
            if (at < 0 || !el || at >= position) break;
            Skip(el->position.length);
            if (el != &packetHeader) continue;
            if (auto it = anchors.find(packetHeader.streamId); it != anchors.end()) {
                if (packetHeader.pts != kNoTime) it->second = Anchor{Pts90kTo100ns(packetHeader.pts), 0};
                it->second.bytes += packetHeader.payloadLength;
            }
            Skip(packetHeader.payloadLength);
        }
        const bool all = std::all_of(anchors.begin(), anchors.end(), [](const auto& a) { return a.second.time != kNoTime; });
        if (all || from == 0) break;
    }
    // A stamp times the first frame that begins in its packet, and those after it by their count; without one,
    // the frames are counted from the stream's first, which the whole play times from the video's first picture.
    const int64_t start = VideoStartTime();
    std::lock_guard<std::recursive_mutex> l(listLock_);
    for (auto* s : streams_) {
        auto it = anchors.find(s->identifier);
        if (it == anchors.end() || s == static_cast<CElementaryStream*>(this)) continue;
        auto* a = static_cast<CAudioFrameParser*>(s->parser);
        a->untimedStart = it->second.time != kNoTime ? it->second.time : start;
        a->untimedBytes = it->second.bytes - (it->second.time != kNoTime ? 0 : a->state.firstFramePosition);
    }
}

int64_t CDemultiplexer::VideoStartTime() {
    for (int32_t n = 0; CElementaryStream* s = StreamAt(n); ++n) {
        if (s->info.type != 1 || s == static_cast<CElementaryStream*>(this)) continue;
        // A transport stream's video, or a program stream's not scanned (a recording still being written), is
        // described by no scan: its run tells its start when it meets it.
        if (sourceType_ == 6 || !scanned_) return kNoTime;
        // As described when the source was opened (a stream not yet described starts at 0). (Without the
        // stream's lock: a delivery thread holds it while it waits for the parse that is about to start; the time
        // does not change while the stream is taken.)
        return s->info.firstTime;
    }
    return 0;
}

bool CDemultiplexer::SourceParserBusy() const {
    return sourceParser_ && sourceParser_->HasWorker() && sourceParser_->command != ParseCommand::None;
}

void CDemultiplexer::SetExtraction(int32_t id) {
    extractId_ = id;
    extractPending_ = 0;
    extractSkip_ = 0;
    endCodeWritten_ = 0;
    request.command = ParseCommand::None;
    request.targetTime = 0;
}

HRESULT CDemultiplexer::Read(void* buffer, ULONG count, ULONG* read) {
    if (read) *read = 0;
    if (decommitted_) {
        CElementaryStream::ring->Recommit();
        decommitted_ = 0;
        dirty_ = 1;
    }
    uint8_t* out = static_cast<uint8_t*>(buffer);
    if (sourceParser_ && sourceParser_->HasWorker() && sourceParser_->command != ParseCommand::None) {
        if (!sourceParser_->OnWorkerThread()) return E_PENDING;
        int64_t before = sourceParser_->position;
        sourceParser_->CBitstreamParser::Read(count, out);
        ULONG got = ULONG(sourceParser_->position - before);
        if (read) *read = got;
        return got ? S_OK : S_FALSE;
    }
    CElementaryStream* s = FindStream(extractId_);
    if (!s || extractId_ == 0 || sourceType_ != 5) return STG_E_INVALIDPOINTER;
    HRESULT hr = S_OK;
    ULONG total = 0;
    while (total < count) {
        if (extractPending_ == 0) {
            bool got = false;
            for (;;) {
                CParseElement* el = nullptr;
                int64_t pos = NextElement(&el);
                if (pos < 0 || !el) break;
                Skip(el->position.length);
                if (el != &packetHeader) continue;
                if (packetHeader.streamId != extractId_) {
                    Skip(packetHeader.payloadLength);
                    continue;
                }
                int64_t pts = packetHeader.pts == kNoTime ? kNoTime : Pts90kTo100ns(packetHeader.pts);
                int64_t dts = packetHeader.dts == kNoTime ? kNoTime : Pts90kTo100ns(packetHeader.dts);
                int32_t len = packetHeader.payloadLength;
                if ((extractId_ & 0xFF) == 0xBD && ((extractId_ >> 16) & 0xF0) == 0xA0 && len >= 3) {
                    if (s->parser->BytesFed() + total == 0 && count - total >= 3) {
                        CBitstreamParser::Read(3, out + total);
                        total += 3;
                    } else {
                        Skip(3);
                    }
                    len -= 3;
                }
                s->parser->PushTimeStamp(total, pts, dts, pos);
                extractPending_ = len;
                got = true;
                break;
            }
            if (!got) {
                hr = E_FAIL;
                break;
            }
            continue;
        }
        ULONG n = ULONG(std::min<int64_t>(extractPending_, count - total));
        int64_t before = position;
        CBitstreamParser::Read(n, out + total);
        ULONG got = ULONG(position - before);
        total += got;
        extractPending_ -= got;
        if (got < n) {
            hr = E_FAIL;
            break;
        }
    }
    if (FAILED(hr) && !endCodeWritten_) {
        endCodeWritten_ = 1;
        if (s->info.type == 1 && count - total > 3) {
            const uint8_t end[4] = {0, 0, 1, 0xB7};
            std::memcpy(out + total, end, 4);
            total += 4;
        } else if (s->info.type == 0 && count - total > 1) {
            out[total] = 0xFF;
            out[total + 1] = 0xF0;
            total += 2;
        }
    }
    if (read) *read = total;
    return hr;
}

HRESULT CDemultiplexer::Write(const void* buffer, ULONG count, ULONG* written) {
    if (written) *written = 0;
    if (!sourceParser_) return S_OK;
    int64_t before = sourceParser_->BytesFed();
    int64_t after = sourceParser_->PutData(static_cast<const uint8_t*>(buffer), count);
    if (written) *written = ULONG(after - before);  // all of it, or what went in before an abort
    return S_OK;
}

HRESULT CDemultiplexer::SeekSourceTo(int64_t pos) {
    if (!source_ || !sourceParser_) return E_FAIL;
    if (decommitted_) {
        CElementaryStream::ring->Recommit();
        decommitted_ = 0;
    }
    ULARGE_INTEGER landed{};
    HRESULT hr = source_->Seek(MakeLarge(std::max<int64_t>(0, pos)), STREAM_SEEK_SET, &landed);
    if (FAILED(hr)) return hr;
    sourceParser_->ResetPosition(int64_t(landed.QuadPart));
    CElementaryStream::ring->Clear();
    lastRealSeek_ = int64_t(landed.QuadPart);
    dirty_ = 0;
    SetExtraction(extractId_);
    if (int64_t(landed.QuadPart) < pos) sourceParser_->Skip(pos - int64_t(landed.QuadPart));
    return S_OK;
}

HRESULT CDemultiplexer::Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) {
    if (!source_ || !sourceParser_) return E_FAIL;
    if (SourceParserBusy()) return E_PENDING;
    int64_t target;
    if (origin == STREAM_SEEK_SET) target = move.QuadPart;
    else if (origin == STREAM_SEEK_CUR) target = sourceParser_->position + move.QuadPart;
    else if (origin == STREAM_SEEK_END) target = SourceSize() + move.QuadPart;
    else return E_INVALIDARG;
    if (target < 0) target = 0;
    if (!sourceParser_->IsBuffered(target) || target < lastRealSeek_ || dirty_ || decommitted_) {
        HRESULT hr = SeekSourceTo(target);
        if (FAILED(hr)) return hr;
    } else {
        sourceParser_->SeekInBuffer(target);
        SetExtraction(extractId_);
    }
    if (newPosition) newPosition->QuadPart = uint64_t(target);
    return S_OK;
}

// ---- IMPEGDemux ----

HRESULT CDemultiplexer::GetStreamInfoAt(int32_t index, int32_t* id, StreamInfo* out) {
    CElementaryStream* s = StreamAt(index);
    if (!s) return E_FAIL;
    if (id) *id = s->identifier;
    out->size = sizeof(StreamInfo);
    return s->GetStreamInfo(out);
}

HRESULT CDemultiplexer::SetStreamTimes(int32_t id, int64_t firstTime, int64_t lastTime, const VideoTiming* timing) {
    CElementaryStream* s = FindStream(id);
    if (!s) return E_INVALIDARG;
    std::lock_guard<std::recursive_mutex> l(s->lock);
    s->info.firstTime = firstTime;
    s->info.lastTime = lastTime;
    auto* v = dynamic_cast<CMPEGVideoFrameParser*>(s->parser);
    if (timing && v && s != static_cast<CElementaryStream*>(this)) {
        untimed_ = timing->untimed;
        v->countPictures = timing->countPictures;
        v->sequenceStartTime = timing->sequenceStartTime;
        v->sequenceStartSource = timing->sequenceStartSource;
    }
    return S_OK;
}

VideoTiming CDemultiplexer::TimingOf(int32_t id) {
    VideoTiming t;
    t.untimed = untimed_;
    CElementaryStream* s = FindStream(id);
    if (auto* v = s ? dynamic_cast<CMPEGVideoFrameParser*>(s->parser) : nullptr) {
        t.countPictures = v->countPictures;
        t.sequenceStartTime = v->sequenceStartTime;
        t.sequenceStartSource = v->sequenceStartSource;
    }
    return t;
}

HRESULT CDemultiplexer::GetStreamMediaType(int32_t index, int32_t* id, AM_MEDIA_TYPE* mt, int64_t* first,
                                           int64_t* last) {
    StreamInfo si;
    if (FAILED(GetStreamInfoAt(index, id, &si))) return E_FAIL;
    if (first) *first = si.firstTime;
    if (last) *last = si.lastTime;
    return StreamMediaType(si, mt);
}

HRESULT CDemultiplexer::GetNextFrame(int32_t id, int32_t* flags, uint8_t** data, int32_t* length,
                                     int32_t* offset, int64_t* time, int64_t* endTime) {
    CElementaryStream* s = FindStream(id);
    if (!s) return E_FAIL;
    std::lock_guard<std::recursive_mutex> l(s->lock);
    uint8_t* p = nullptr;
    int32_t n = 0;
    HRESULT hr = s->FetchNextFrame(&p, &n, 0);
    if (FAILED(hr)) return hr;
    if (flags) *flags = s->frameFlags * 65536 + s->frameType;
    if (data) *data = p;
    if (length) *length = n;
    if (offset) *offset = int32_t(s->timeOffset);
    int64_t t = s->seekPending ? kNoTime : s->current.time;
    if (time) *time = t;
    if (endTime) *endTime = t == kNoTime ? kNoTime : t + s->duration;
    return S_OK;
}

HRESULT CDemultiplexer::SeekStream(int32_t id, int64_t time, int64_t* presentation, int64_t* offset,
                                   int32_t* flags, int64_t* frameTime, int64_t* endTime, FramePosition* start) {
    CElementaryStream* s = FindStream(id);
    if (!s) return E_INVALIDARG;
    std::lock_guard<std::recursive_mutex> l(s->lock);
    s->SetSeekTarget(time);
    s->lastTarget = kNoTime;
    HRESULT hr = s->ResolvePosition();
    if (FAILED(hr)) {
        // A failed seek is not retried by the next frame fetch (on another thread, while the source parser runs).
        s->seekRequested = 0;
        return hr;
    }
    if (presentation) *presentation = s->current.time;
    if (offset) *offset = s->timeOffset;
    if (flags) *flags = s->frameFlags * 65536 + s->frameType;
    if (frameTime) *frameTime = s->current.time;
    if (endTime) *endTime = s->current.time + s->duration;
    if (start) start->CopyFrom(s->restart);
    s->seekRequested = 0;
    // The other streams go on from the picture found: audio without stamps as the whole play times it.
    if (s->info.type == 1 && s != static_cast<CElementaryStream*>(this)) TimeUnstampedAudioAfter(s->restart.sourcePosition);
    HRESULT r = SeekSourceTo(s->info.type == 1 ? s->restart.sourcePosition : s->current.sourcePosition);
    // The stream reads on from there: what its parser held from the seek runs is dropped.
    if (s != static_cast<CElementaryStream*>(this)) {
        SetExtraction(s->identifier);
        s->Rewind(0);
    } else if (s->parser) {
        s->parser->ResetState();
    }
    return r;
}

HRESULT CDemultiplexer::GetStreamTime(int32_t id, int64_t* pos) {
    CElementaryStream* s = FindStream(id);
    if (!s) return E_INVALIDARG;
    if (pos) *pos = s->current.sourcePosition;
    return S_OK;
}

HRESULT CDemultiplexer::QueryFormatChange(int32_t id) {
    CElementaryStream* s = FindStream(id);
    if (!s) return E_INVALIDARG;
    return s->HasNewFormat();
}

HRESULT CDemultiplexer::StartStreaming(int32_t id) {
    if (id == 0) return S_OK;
    CElementaryStream* s = FindStream(id);
    if (!s) return E_INVALIDARG;
    s->StartStreaming();
    return S_OK;
}

HRESULT CDemultiplexer::StopStreaming(int32_t id) {
    CElementaryStream* s = FindStream(id);
    if (!s) return E_INVALIDARG;
    s->StopStreaming();
    return S_OK;
}

HRESULT CDemultiplexer::AttachWhenIdentified(IStream* reader) {
    if (!reader) return E_POINTER;
    reader->AddRef();
    if (source_) source_->Release();
    source_ = reader;
    awaitingIdentification_ = true;
    return S_OK;
}

void CDemultiplexer::IdentifyThenParse() {
    std::vector<uint8_t> head;
    SourceKind kind = SourceKind::None;
    ULARGE_INTEGER at{};
    bool ended = FAILED(source_->Seek(MakeLarge(0), STREAM_SEEK_SET, &at));
    // The reader waits for bytes while the file grows; it comes back with none once the file is complete or the
    // filter stops. The picker reads the head again where it shows something to tell, or is all there is.
    while (!ended && !identifyStop_ && kind == SourceKind::None) {
        const size_t had = head.size();
        head.resize(std::min<size_t>(kHeadBytes, had + 0x4000));
        ULONG got = 0;
        if (FAILED(source_->Read(head.data() + had, ULONG(head.size() - had), &got))) got = 0;
        head.resize(had + got);
        ended = got == 0 || head.size() >= kHeadBytes;
        // (A run found incomplete before may go on in the new bytes.)
        const HeadEvidence evidence = LookAtHead(head, had > kRunBytes ? had - kRunBytes : 0);
        if (ended || evidence.packets.believed || evidence.pack >= 0) kind = KindOfHead(head);
    }
    if (identifyStop_) return;
    // The pins are a transport or program stream's: the source is parsed as one, or not at all.
    if (kind != SourceKind::Transport && kind != SourceKind::Program) {
        // Nothing to parse in this run: the streams end as at the end of the data. (The next run looks again.)
        OnPacket(0xB9, 0, 0, 0, 0);
        return;
    }
    {
        std::lock_guard<std::mutex> l(attachLock_);
        AttachSource(nullptr, kind == SourceKind::Transport ? 6 : 5, 0);
        awaitingIdentification_ = false;
    }
    StartParsingNow(1);
}

void CDemultiplexer::StopIdentifying() {
    identifyStop_ = true;
    if (identify_.joinable()) identify_.join();
    identifyStop_ = false;
}

HRESULT CDemultiplexer::StartParsing(int32_t fromStart) {
    if (awaitingIdentification_) {
        if (identify_.joinable()) return S_OK;
        identify_ = std::thread([this] { IdentifyThenParse(); });
        return S_OK;
    }
    return StartParsingNow(fromStart);
}

HRESULT CDemultiplexer::StartParsingNow(int32_t fromStart) {
    if (!sourceParser_) return E_POINTER;
    // Any other source's parser is its stream's frame parser, which the delivery thread runs: not ours to read.
    if (!(sourceType_ == 5 || sourceType_ == 6) || sourceParser_->command != ParseCommand::None) return S_OK;
    {
        std::lock_guard<std::recursive_mutex> l(listLock_);
        for (auto* s : streams_) s->endError = S_OK;
    }
    if (source_) {
        if (fromStart) SeekSourceTo(0);
        std::lock_guard<std::recursive_mutex> l(listLock_);
        for (auto* s : streams_) s->formatRefresh = 1;
    }
    if (fromStart) {
        videoStartMet_ = false;
        TimeUnstampedAudioFrom(VideoStartTime());
    }
    ParseRequest r;
    r.useThread = 1;
    r.command = ParseCommand::Demultiplex;
    r.startPosition = sourceParser_->position;
    r.sink = psSink_;
    // The run is marked busy before the worker starts so that reads from other threads are refused at once.
    sourceParser_->command = ParseCommand::Demultiplex;
    return sourceParser_->Start(r, false) ? S_OK : E_FAIL;
}

HRESULT CDemultiplexer::StopParsing() {
    StopIdentifying();
    std::vector<CElementaryStream*> all;
    {
        std::lock_guard<std::recursive_mutex> l(listLock_);
        all = streams_;
    }
    for (auto* s : all)
        if (s != static_cast<CElementaryStream*>(this) && s->parser) s->parser->Stop(false);
    if (sourceParser_) {
        sourceParser_->Stop(false);
        if (!sourceParser_->Join()) return E_FAIL;
        // An elementary stream's parser is its stream's frame parser, whose runs its pin's delivery thread makes
        // and ends (the abort above ends them): only a parse of our own is marked over here.
        if (sourceType_ == 5 || sourceType_ == 6) sourceParser_->command = ParseCommand::None;
    }
    return S_OK;
}

HRESULT CDemultiplexer::SetDefaultVideo(int32_t id, int32_t width, int32_t height, int32_t ax, int32_t ay,
                                        int32_t frameRate, int32_t den, int32_t bitRate, int32_t profile,
                                        int32_t level) {
    CElementaryStream* s = FindStream(id);
    if (!s) return E_INVALIDARG;
    if (s->info.type != 1) return DEMUX_E_UNUSABLE_TYPE;
    StreamInfo& i = s->info;
    i.width = width;
    i.height = height;
    i.aspectX = ax;
    i.aspectY = ay;
    i.frameRateNumerator = frameRate;
    i.frameRateDenominator = den;
    i.bitRate = bitRate;
    i.profile = profile;
    i.level = level;
    int32_t code = frameRate == 24000 ? 1 : frameRate == 24 ? 2 : frameRate == 25 ? 3 : frameRate == 30000 ? 4
                 : frameRate == 30 ? 5 : frameRate == 50 ? 6 : frameRate == 60000 ? 7 : frameRate == 60 ? 8 : 3;
    CMemoryBitStream w(i.header, sizeof i.header);
    w.PutBits(32, 0x000001B3);
    w.PutBits(12, uint32_t(width));
    w.PutBits(12, uint32_t(height));
    w.PutBits(4, 8);
    w.PutBits(4, uint32_t(code));
    w.PutBits(18, uint32_t(bitRate / 400));
    w.PutBits(1, 1);
    w.PutBits(10, 20);
    w.PutBits(1, 1);
    w.PutBits(1, 0);
    w.PutBits(1, 0);
    if (profile && level) {
        w.PutBits(32, 0x000001B5);
        w.PutBits(4, 1);
        w.PutBits(4, uint32_t(profile));
        w.PutBits(4, uint32_t(level));
        w.PutBits(1, 1);
        w.PutBits(2, 0);
        w.PutBits(2, 0);
        w.PutBits(2, 0);
        w.PutBits(12, 0);
        w.PutBits(1, 1);
        w.PutBits(8, 0);
        w.PutBits(1, 0);
        w.PutBits(2, 0);
        w.PutBits(5, 0);
        w.PutBits(32, 0);
    }
    i.headerLength = int32_t(w.BytesWritten());
    i.formatCode = profile && level ? 1 : 0;
    return S_OK;
}

HRESULT CDemultiplexer::SetDefaultDescription(int32_t id, const StreamInfo& description) {
    CElementaryStream* s = FindStream(id);
    if (!s) return E_INVALIDARG;
    if (s->info.type != description.type || s->info.formatCode != description.formatCode) return DEMUX_E_UNUSABLE_TYPE;
    s->info = description;
    return S_OK;
}

HRESULT CDemultiplexer::SetDefaultAudio(int32_t id, int32_t layer, int32_t mode, int32_t rate, int32_t bitRate) {
    CElementaryStream* s = FindStream(id);
    if (!s) return E_INVALIDARG;
    if (s->info.type != 0) return DEMUX_E_UNUSABLE_TYPE;
    DemuxMpeg1WaveFormat& w = s->info.mpegWaveFormat;
    w = DemuxMpeg1WaveFormat{};
    s->info.formatCode = 0;
    w.wfx.wFormatTag = 0x50;
    w.wfx.nChannels = mode == 8 ? 1 : 2;
    w.wfx.nSamplesPerSec = DWORD(rate);
    w.wfx.nBlockAlign = WORD(rate ? (layer == 1 ? bitRate * 12 / rate * 4 : int32_t(int64_t(bitRate) * 144 / rate)) : 0);
    w.wfx.nAvgBytesPerSec = DWORD(bitRate / 8);
    w.wfx.cbSize = sizeof(DemuxMpeg1WaveFormat) - sizeof(DemuxWaveFormatEx);
    w.fwHeadLayer = WORD(layer);
    w.dwHeadBitrate = DWORD(bitRate);
    w.fwHeadMode = WORD(mode);
    w.fwHeadFlags = 0x10;
    return S_OK;
}

// ---- DVB ----

CMPEGTransportStreamParser* CDemultiplexer::TransportParser() {
    std::lock_guard<std::mutex> l(attachLock_);
    return dynamic_cast<CMPEGTransportStreamParser*>(sourceParser_);
}

#define DEMUX_TS_PARSER()                                                               \
    auto* ts = TransportParser();                                                        \
    if (!ts) return E_FAIL

HRESULT CDemultiplexer::GetServiceCount(int32_t* n) {
    DEMUX_TS_PARSER();
    *n = ts->ServiceCount();
    return S_OK;
}
HRESULT CDemultiplexer::GetService(int32_t index, ServiceRecord* out) {
    DEMUX_TS_PARSER();
    return ts->CopyService(index, out) ? S_OK : E_INVALIDARG;
}
HRESULT CDemultiplexer::GetSelection(int32_t* program, int32_t* v, int32_t* a) {
    DEMUX_TS_PARSER();
    ts->GetSelection(program, v, a);
    return S_OK;
}
HRESULT CDemultiplexer::SetSelection(int32_t program, int32_t v, int32_t a) {
    DEMUX_TS_PARSER();
    int32_t sp, sv, sa;
    ts->GetSelection(&sp, &sv, &sa);
    if (ts->command != ParseCommand::None && sp != 0) return VFW_E_WRONG_STATE_DEMUX;
    ts->SetSelection(program, v, a);
    return S_OK;
}
HRESULT CDemultiplexer::ResetSelection() {
    DEMUX_TS_PARSER();
    ts->ResetSelection();
    return S_OK;
}
HRESULT CDemultiplexer::EnablePSMux(int32_t enable, ISequentialStream* sink) {
    DEMUX_TS_PARSER();
    if (ts->command != ParseCommand::None) return VFW_E_WRONG_STATE_DEMUX;
    psSink_ = enable ? sink : nullptr;
    return S_OK;
}
HRESULT CDemultiplexer::AddAudioPid(int32_t) {
    DEMUX_TS_PARSER();
    if (ts->command != ParseCommand::None) return VFW_E_WRONG_STATE_DEMUX;
    return E_FAIL;
}
HRESULT CDemultiplexer::ClearPids() {
    DEMUX_TS_PARSER();
    if (ts->command != ParseCommand::None) return VFW_E_WRONG_STATE_DEMUX;
    return E_FAIL;
}

// ---- time seeking ----

bool CDemultiplexer::TakeFrame(CElementaryStream* s, bool fromSourceStart) {
    CBitstreamParser* p = s->parser;
    auto* v = dynamic_cast<CMPEGVideoFrameParser*>(p);
    FramePosition restart = p->framePosition;
    if (v) {
        // The restart point is the latest I picture shown no later than the frame: this GOP's, or for the
        // leading B pictures of a GOP (shown before its I), the previous GOP's. Without that GOP in the run the
        // caller starts again further back, unless nothing lies before.
        MPEGVideoParserState vs;
        v->GetVideoState(&vs);
        const FramePosition& thisGop = vs.gopEntries[vs.gopCount & 1];
        const FramePosition& lastGop = vs.gopEntries[(vs.gopCount + 1) & 1];
        if (thisGop.length > 0 && thisGop.time <= p->framePosition.time) restart = thisGop;
        else if (lastGop.length > 0 && lastGop.time <= p->framePosition.time) restart = lastGop;
        else if (!fromSourceStart) return false;
        else if (thisGop.length > 0) restart = thisGop;
    }
    s->current.CopyFrom(p->framePosition);
    s->frameType = p->result;
    s->frameFlags = p->formatChanged;
    s->timeOffset = p->framePosition.time - p->results.frameStart;
    s->duration = p->results.frameEnd - p->results.frameStart;
    if (s->info.type == 0) {
        s->duration += 1;
        s->timeOffset = 0;
    }
    s->restart.CopyFrom(restart);
    if (v) s->Add(s->restart.time, s->restart.sourcePosition, 0, 10000000);
    return true;
}

bool CDemultiplexer::RunFrameCommand(CElementaryStream* s, int64_t pos, ParseCommand command, int64_t target) {
    if (FAILED(SeekSourceTo(pos))) return false;
    const bool self = s == static_cast<CElementaryStream*>(this);
    if (!self) {
        SetExtraction(s->identifier);
        s->Rewind(pos);
    } else {
        s->parser->ResetState();
    }
    s->parser->SetPushMode(0);
    if (auto* v = dynamic_cast<CMPEGVideoFrameParser*>(s->parser)) v->PrepareSeek();
    ParseRequest r;
    r.command = command;
    r.targetTime = target;
    r.startPosition = s->parser->position;
    s->parser->Start(r, false);
    if (command == ParseCommand::SeekTime) return s->parser->frameLength > 0;
    return s->parser->result != 0;
}

HRESULT CDemultiplexer::TimeSeek(CElementaryStream* s, int64_t target) {
    SetExtraction(s->identifier);
    switch (sourceType_) {
        case 0: return SeekAudio(s, target);
        case 1: return SeekVideo(s, target);
        case 5: return SeekProgram(s, target);
        default: return E_FAIL;
    }
}

HRESULT CDemultiplexer::SeekAudio(CElementaryStream* s, int64_t target) {
    auto* a = dynamic_cast<CAudioFrameParser*>(s->parser);
    if (!a) return E_FAIL;
    StreamInfo si;
    si.size = sizeof si;
    s->GetStreamInfo(&si);
    const int64_t first = si.firstTime, last = si.lastTime;
    if (target < first || target >= last) return E_INVALIDARG;
    AverageOverStream(s, a);
    const int64_t dur = a->Frame()->GetFrameDuration();
    const double size = a->state.averageFrameBytes;
    int64_t p = dur ? a->state.firstFramePosition + int64_t(double(target - first) / double(dur) * size - size) : 0;
    if (p < 0) p = 0;
    if (!RunFrameCommand(s, p, ParseCommand::SeekTime, target) || !TakeFrame(s, true)) return E_FAIL;
    return S_OK;
}

// Frame positions become times through the average frame length, so it must be the whole stream's (two frames'
// average drifts by seconds over a long file): the nominal length at one bit rate, else counted frame by frame.
void CDemultiplexer::AverageOverStream(CElementaryStream* s, CAudioFrameParser* a) {
    AudioParserState& st = a->state;
    if (st.averageOverStream) return;
    CAudioFrame* f = a->Frame();
    if (st.lowestBitRate == st.highestBitRate && f->GetSamplingRate() > 0) {
        st.averageFrameBytes = double(st.lowestBitRate) * f->GetSamplesPerFrame() / 8.0 / f->GetSamplingRate();
    } else if (RunFrameCommand(s, st.firstFramePosition, ParseCommand::ScanEnd, 0) && a->count > 0) {
        const int64_t end = a->framePosition.sourcePosition + a->framePosition.length;
        st.averageFrameBytes = double(end - st.firstFramePosition) / a->count;
    }
    st.averageOverStream = 1;
}

HRESULT CDemultiplexer::SeekVideo(CElementaryStream* s, int64_t target) {
    auto* v = dynamic_cast<CMPEGVideoFrameParser*>(s->parser);
    if (!v) return E_FAIL;
    StreamInfo si;
    si.size = sizeof si;
    s->GetStreamInfo(&si);
    const int64_t t0 = si.firstTime, t1 = si.lastTime, size = SourceSize();
    if (target < t0 || target > t1 || t1 <= t0) return E_INVALIDARG;
    int64_t rate = std::max<int64_t>(1, si.bitRate / 8);
    int64_t lowT = t0, lowP = 0, highT = t1, highP = size;
    int mode = 5;
    int64_t p = int64_t(double(size) * double(target - t0) / double(t1 - t0));
    int64_t et, ep;
    int32_t ev;
    int64_t d = s->Lookup(target, &et, &ep, &ev);
    if (d >= 0 && Ms(d) <= 2000) {
        mode = 4;
        p = ep;
        if (et > target) p = std::max<int64_t>(0, p - BytesFor(Ms(d), rate));
    }
    int64_t previous = -1;
    int retries = 0;
    for (int64_t step = 0; step < kMaxSeekSteps; ++step) {
        if (mode == 4) {
            if (RunFrameCommand(s, p, ParseCommand::SeekTime, target) && TakeFrame(s, p == 0)) return S_OK;
            if (retries++ >= 4) return E_FAIL;
            p = std::max<int64_t>(0, p - rate);
            continue;
        }
        if (!RunFrameCommand(s, p, ParseCommand::NextGroup, target) || v->framePosition.time == kNoTime) {
            if (highP - lowP <= 1) {
                mode = 4;
                p = lowP;
                continue;
            }
            p = (lowP + highP) / 2;
            continue;
        }
        const int64_t t = v->framePosition.time, at = v->framePosition.sourcePosition;
        if (t >= target) {
            highT = t;
            highP = at;
        } else {
            lowT = t;
            lowP = at;
        }
        if (Ms(highT - lowT) > 500) rate = std::max<int64_t>(1, (highP - lowP) * 1000 / Ms(highT - lowT));
        const int64_t dist = Ms(Abs(target - t));
        if (dist >= 2000) {
            if (dist == previous) {
                p = lowP;
                mode = 4;
                continue;
            }
            previous = dist;
            p = highT > lowT ? lowP + int64_t(double(highP - lowP) * double(target - lowT) / double(highT - lowT)) : lowP;
        } else if (t > target) {
            p = std::max<int64_t>(0, at - rate);
            if (p == 0 || at <= lowP) {
                mode = 4;
                p = lowP;
            }
        } else {
            mode = 4;
            p = at;
        }
    }
    return E_FAIL;
}

// A program-stream seek narrows a range of (time, source position) pairs around the target by the stream's
// timed packets, then lands: a frame run from a packet not later than the target finds the frame.
struct CDemultiplexer::ProgramSeek {
    int64_t target;
    int64_t size;
    int64_t rate;  // bytes per second, measured again as the range narrows
    bool isAudio;
    int64_t lowT, lowP, highT, highP;
    int64_t p = 0;             // where the next step looks
    bool landing = false;      // the next step is a frame run from p, else a packet search
    int64_t lastDistance = -1;  // ms between the target and the last far packet found
    int32_t retries = 0;
    bool fellBack = false;
};

HRESULT CDemultiplexer::SeekProgram(CElementaryStream* s, int64_t target) {
    StreamInfo si;
    si.size = sizeof si;
    s->GetStreamInfo(&si);
    const int64_t t0 = si.firstTime, t1 = si.lastTime, size = SourceSize();
    // The rate the pack headers give; a source whose packs this engine has not read yet (opened while it was being
    // written) by its size over its time range.
    const int64_t rate = GetByteRate() > 0 ? GetByteRate() : t1 > t0 ? std::max<int64_t>(1, size * 10000000 / (t1 - t0)) : 1;
    // Targets outside the stream are refused before any remembered position is tried.
    if (target < t0 || target > t1) return E_INVALIDARG;
    ProgramSeek k{target, size, rate, si.type == 0, t0, 0, t1, size};
    if (untimed_ || StreamUnstamped(s->identifier)) {
        // No packet of the stream (of any, maybe) has a time to narrow the range by: a frame run from the start
        // finds the target.
        k.landing = true;
    } else if (!StartAtRestartPoint(s, k) && !StartFromIndex(s, k)) {
        StartFromEstimate(s, k, t0, t1);
    }
    for (int64_t step = 0; step < kMaxSeekSteps; ++step) {
        if (!k.landing) {
            NarrowByPacket(s, k);
            continue;
        }
        if (auto done = LandOnFrame(s, k)) return *done;
    }
    return E_FAIL;
}

// A target that is the time of the restart point the last frame run recorded lands there at once.
bool CDemultiplexer::StartAtRestartPoint(CElementaryStream* s, ProgramSeek& k) {
    auto* v = dynamic_cast<CMPEGVideoFrameParser*>(s->parser);
    if (!v) return false;
    MPEGVideoParserState vs;
    v->GetVideoState(&vs);
    const FramePosition& e = vs.gopEntries[vs.gopParity & 1];
    if (e.length <= 0 || e.time != k.target) return false;
    k.p = e.sourcePosition;
    k.landing = true;
    return true;
}

// A frame found before within 10 s of the target: within 2 s land near it, else search from it.
bool CDemultiplexer::StartFromIndex(CElementaryStream* s, ProgramSeek& k) {
    int64_t entryTime, entryPosition;
    int32_t value;
    const int64_t d = s->Lookup(k.target, &entryTime, &entryPosition, &value);
    if (d < 0 || d >= 100000000) return false;
    if (Ms(d) > 2000) {
        if (entryTime > k.target) {
            k.highT = entryTime;
            k.highP = entryPosition;
            k.p = entryPosition - BytesFor(Ms(d), k.rate);
        } else {
            k.lowT = entryTime;
            k.lowP = entryPosition;
            k.p = entryPosition + BytesFor(Ms(d), k.rate);
        }
        k.p = std::clamp<int64_t>(k.p, 0, k.size);
    } else {
        k.p = entryPosition;
        if (entryTime > k.target) k.p = std::max<int64_t>(0, k.p - BytesFor(Ms(d), k.rate));
        k.landing = true;
    }
    return true;
}

// The position in proportion to the time, 5 s early, moved back until the stream's packet there is not
// later than the target; that position is the range's low end.
void CDemultiplexer::StartFromEstimate(CElementaryStream* s, ProgramSeek& k, int64_t t0, int64_t t1) {
    k.p = t1 > t0 ? int64_t(double(k.size) * double(k.target - t0) / double(t1 - t0)) : 0;
    k.p = std::max<int64_t>(0, k.p - 5 * k.rate);
    k.lowP = k.p;
    for (int64_t step = 0; step < kMaxSeekSteps; ++step) {
        SeekSourceTo(k.p);
        if (!FindStreamPacket(k.p, s->identifier)) break;
        if (results.packetPts <= k.target || k.lowP == 0) break;
        k.p = std::max<int64_t>(0, k.p - BytesFor(Ms(results.packetPts - k.target) + 500, k.rate));
        k.lowP = k.p;
    }
}

void CDemultiplexer::NarrowByPacket(CElementaryStream* s, ProgramSeek& k) {
    SeekSourceTo(k.p);
    if (!FindStreamPacket(k.p, s->identifier)) {
        // No timed packet from here on: look in the middle of the range, or land at its start.
        if (k.highP - k.lowP <= 1) {
            k.landing = true;
            k.p = k.lowP;
        } else {
            k.p = (k.lowP + k.highP) / 2;
        }
        return;
    }
    const int64_t t = results.packetPts, at = framePosition.sourcePosition;
    TightenRange(k, t, at);
    if (k.landing) return;
    const int64_t distance = Ms(Abs(k.target - t));
    if (distance >= 2000) {
        // Far off: look where the range says, unless the last look came no closer.
        if (distance == k.lastDistance) {
            k.p = k.lowP;
            k.landing = true;
        }
        k.lastDistance = distance;
    } else {
        // Close: land at the packet, or before it by the time it is late.
        k.landing = true;
        k.p = at;
        if (t > k.target) k.p = std::max<int64_t>(0, at - BytesFor(Ms(t - k.target), k.rate));
    }
}

// A packet inside the range becomes its new bound, the byte rate is measured again over the range and the next
// look goes where the target should be. A packet at or beyond a bound moves the look by the time it is off.
void CDemultiplexer::TightenRange(ProgramSeek& k, int64_t t, int64_t at) {
    if (t > k.target) {
        if (t == k.highT) {
            k.p = at - BytesFor(Ms(t - k.target), k.rate);
            if (k.p < 0) {
                k.p = 0;
                k.landing = true;
            }
            return;
        }
        k.highT = t;
        k.highP = at;
    } else {
        if (t <= k.lowT) {
            k.p = at + BytesFor(Ms(k.target - t), k.rate);
            if (k.p > k.size - 5 * k.rate) {
                k.p = std::max<int64_t>(0, k.size - 5 * k.rate);
                k.landing = true;
            }
            return;
        }
        k.lowT = t;
        k.lowP = at;
    }
    if (Ms(k.highT - k.lowT) > 500) k.rate = std::max<int64_t>(1, (k.highP - k.lowP) * 1000 / Ms(k.highT - k.lowT));
    k.p = std::max<int64_t>(0, k.lowP + BytesFor(Ms(k.target - k.lowT), k.rate));
}

// A frame run from k.p. Without the frame it starts again earlier (four times, then once from the range's
// low end) before the seek fails; no answer means the seek goes on.
std::optional<HRESULT> CDemultiplexer::LandOnFrame(CElementaryStream* s, ProgramSeek& k) {
    if (k.isAudio) k.p = LastTimedPacketBefore(s, k.p, k.target);
    if (RunFrameCommand(s, k.p, ParseCommand::SeekTime, k.target) && TakeFrame(s, k.p == 0)) {
        SeekSourceTo(s->info.type == 1 ? s->restart.sourcePosition : s->current.sourcePosition);
        return S_OK;
    }
    if (k.retries < 4 && k.p != 0) {
        ++k.retries;
        k.p = std::max<int64_t>(0, k.p - 2 * k.rate);
        return std::nullopt;
    }
    if (!k.fellBack && k.lowP < k.p) {
        k.fellBack = true;
        k.p = k.lowP;
        return std::nullopt;
    }
    return E_FAIL;
}

// Audio frames are timed from their packets: start at the stream's last timed packet not later than the target.
int64_t CDemultiplexer::LastTimedPacketBefore(CElementaryStream* s, int64_t from, int64_t target) {
    int64_t last = from, walk = from;
    for (int32_t k = 0; k < 256; ++k) {
        SeekSourceTo(walk);
        if (!FindStreamPacket(walk, s->identifier) || results.packetPts > target) break;
        last = framePosition.sourcePosition;
        walk = last + 1;
    }
    return last;
}

}  // namespace demux
