#include "filters/demux/stream.h"

#include <cstdlib>
#include <cstring>

#include "filters/demux/demultiplexer.h"

namespace demux {

void CFrameIndex::Add(int64_t time, int64_t position, int32_t value, int64_t minimumDistance) {
    if (valid_ > 0 && write_ != 0) {
        int64_t d = time - entries_[last_].time;
        if (d < 0) d = -d;
        if (d < minimumDistance) return;
    }
    entries_[write_] = {time, position, value};
    last_ = write_;
    write_ = (write_ + 1) % 1000;
    if (valid_ < 1000) ++valid_;
}

int64_t CFrameIndex::Lookup(int64_t time, int64_t* entryTime, int64_t* position, int32_t* value) const {
    if (valid_ == 0) return -1;
    int64_t best = -1;
    int32_t at = 0;
    for (int32_t i = 0; i < valid_; ++i) {
        int64_t d = entries_[i].time - time;
        if (d < 0) d = -d;
        if (best < 0 || d < best) {
            best = d;
            at = i;
        }
    }
    if (entryTime) *entryTime = entries_[at].time;
    if (position) *position = entries_[at].position;
    if (value) *value = entries_[at].value;
    return best;
}

CElementaryStream::CElementaryStream(CDemultiplexer* o, CBitstreamParser* p, ByteRing* r, int32_t id, int32_t type,
                                     bool ownsRing, bool ownsParser)
    : ring(r), parser(p), owner(o), identifier(id), ownsRing_(ownsRing), ownsParser_(ownsParser) {
    std::memset(&info, 0, sizeof info);
    info.size = sizeof(StreamInfo);
    info.type = type;
    info.formatCode = 3;
    current.Init();
    restart.Init();
}

CElementaryStream::~CElementaryStream() {
    if (ownsParser_) delete parser;
    if (ownsRing_) delete ring;
}

HRESULT CElementaryStream::Write(const void* buffer, ULONG count, ULONG* written) {
    int64_t before = parser ? parser->BytesFed() : 0;
    int64_t after = parser ? parser->PutData(static_cast<const uint8_t*>(buffer), count) : before;
    if (written) *written = ULONG(after - before);  // all of it, or what went in before an abort
    return S_OK;
}

HRESULT CElementaryStream::CopyTo(IStream* from, ULARGE_INTEGER count, ULARGE_INTEGER* read,
                                  ULARGE_INTEGER* written) {
    int64_t want = int64_t(count.QuadPart), got = 0;
    if (parser && from) {
        int64_t before = parser->BytesFed();
        while (got < want) {
            // Pull in pieces that fit the ring.
            uint32_t n = uint32_t(std::min<int64_t>(want - got, ring->Capacity() / 2));
            int64_t fed = parser->PutFromSource(from, n);
            if (fed - before - got <= 0) break;
            got = fed - before;
        }
    }
    uint64_t v = got == want ? uint64_t(want) : 0;
    if (read) read->QuadPart = v;
    if (written) written->QuadPart = v;
    return S_OK;
}

void CElementaryStream::SetSeekTarget(int64_t time) {
    std::lock_guard<std::recursive_mutex> l(lock);
    seekTarget = time;
    seekPending = 0;
    seekRequested = 1;
    if (parser && owner && this != static_cast<CElementaryStream*>(owner)) parser->SetPushMode(0);
}

HRESULT CElementaryStream::ResolvePosition() {
    std::lock_guard<std::recursive_mutex> l(lock);
    if (seekPending) return S_OK;
    if (current.time != kNoTime && seekTarget >= current.time && seekTarget < current.time + duration &&
        lastTarget != kNoTime)
        return S_OK;
    HRESULT hr = owner->TimeSeek(this, seekTarget);
    if (SUCCEEDED(hr)) lastTarget = seekTarget;
    return hr;
}

HRESULT CElementaryStream::GetFrameTimes(int64_t* time, int64_t* sourcePosition, int32_t* length, int64_t* dur,
                                         int64_t* streamPosition) {
    HRESULT hr = ResolvePosition();
    if (FAILED(hr)) return hr;
    if (time) *time = seekPending ? kNoTime : current.time;
    if (sourcePosition) *sourcePosition = current.sourcePosition;
    if (length) *length = current.length;
    if (dur) *dur = duration;
    if (streamPosition) *streamPosition = current.streamPosition;
    return S_OK;
}

HRESULT CElementaryStream::GetFramePosition(FramePosition* out) {
    HRESULT hr = ResolvePosition();
    if (SUCCEEDED(hr)) out->CopyFrom(current);
    return hr;
}

HRESULT CElementaryStream::GetRestartPosition(FramePosition* out) {
    HRESULT hr = ResolvePosition();
    if (SUCCEEDED(hr)) out->CopyFrom(restart);
    return hr;
}

HRESULT CElementaryStream::GetFrameFlags(int32_t* flags, int64_t* offset, int32_t* ex) {
    HRESULT hr = ResolvePosition();
    if (FAILED(hr)) return hr;
    if (flags) *flags = frameFlags * 65536 + frameType;
    if (offset) *offset = timeOffset;
    if (ex) *ex = extra;
    return S_OK;
}

void CElementaryStream::Rewind(int64_t position) {
    if (!parser) return;
    ring->Clear();
    parser->ResetPosition(position);
    parser->ResetState();
    if (auto* v = dynamic_cast<CMPEGVideoFrameParser*>(parser)) v->ResumeAt(restart);
}

void CElementaryStream::StartStreaming() {
    std::lock_guard<std::recursive_mutex> l(lock);
    streaming = 1;
    lpcmHeaderDone = 0;
    if (owner && this != static_cast<CElementaryStream*>(owner) && parser) {
        Rewind(0);
        parser->SetPushMode(1);
    }
}

void CElementaryStream::StopStreaming() {
    if (ring) ring->Abort();
    streaming = 0;
}

HRESULT CElementaryStream::FetchNextFrame(uint8_t** data, int32_t* length, int32_t force) {
    std::lock_guard<std::recursive_mutex> l(lock);
    if (!parser) return E_FAIL;
    if (formatRefresh) {
        parser->formatChanged = 1;
        formatRefresh = 0;
    }
    const bool self = this == static_cast<CElementaryStream*>(owner);
    if (seekRequested && parser->command == ParseCommand::None) {
        seekRequested = 0;
        int64_t t;
        if (SUCCEEDED(GetFrameTimes(&t, nullptr, nullptr, nullptr, nullptr))) {
            if (info.type == 1 && force) {
                seekPending = 1;
                seekTarget = current.time;
            }
            int64_t at = info.type == 1 ? restart.sourcePosition : current.sourcePosition;
            if (!streaming) {
                owner->SeekSourceTo(at);
                if (!self) {
                    owner->SetExtraction(identifier);
                    Rewind(0);
                } else {
                    parser->ResetState();
                }
            }
        }
    }
    if (!streaming && !self) {
        owner->EnsureExtraction(identifier);
        parser->SetPushMode(0);
    }
    for (;;) {
        ParserState st;
        int32_t first = 0;
        parser->GetNextFrame(&st, &first, 0, 0);
        // A picture larger than its ring may grow to cannot be delivered: the stream ends with an error.
        if (st.frameLength <= 0 || !st.frameData) {
            if (parser->Input()->Overflowed()) return VFW_E_BUFFER_OVERFLOW;
            return endError != S_OK ? HRESULT(endError) : E_FAIL;
        }
        current.CopyFrom(st.framePosition);
        frameType = st.result & 0xFFFF;
        duration = st.results.frameEnd - st.results.frameStart;
        if (info.type == 0) duration += 1;  // audio frames report their last 100 ns tick
        frameFlags = st.formatChanged | (st.discontinuity ? kFrameAfterLoss : 0);
        if (seekPending && seekTarget == current.time) seekPending = 0;
        if (!seekPending) {
            seekTarget = current.time;
            timeOffset = current.time - st.results.frameStart;
        }
        if (!(seekPending && frameType == 3)) {
            *data = st.frameData;
            *length = st.frameLength;
            return S_OK;
        }
    }
}

HRESULT CElementaryStream::GetStreamInfo(StreamInfo* out) {
    if (!out || out->size != int32_t(sizeof(StreamInfo))) return E_INVALIDARG;
    std::lock_guard<std::recursive_mutex> l(lock);
    auto* video = dynamic_cast<CMPEGVideoFrameParser*>(parser);
    auto* audio = dynamic_cast<CAudioFrameParser*>(parser);
    const bool needsChannels = (info.formatCode == 2 || info.formatCode == 4) && info.waveFormat.nChannels == 0;
    if ((info.formatCode == 3 || needsChannels) && (video || audio) && owner && owner->SourceStream() && !streaming) {
        const bool self = this == static_cast<CElementaryStream*>(owner);
        auto scan = [&](int64_t at, ParseCommand command) {
            owner->SeekSourceTo(at);
            if (!self) {
                owner->SetExtraction(identifier);
                Rewind(0);
            }
            ParseRequest r;
            r.command = command;
            parser->SetPushMode(0);
            parser->Start(r, false);
        };
        scan(0, ParseCommand::ScanStart);
        int64_t firstTime = parser->results.firstTime;
        ScanEndForLastTime(parser, owner->SourceSize(), [&](int64_t from) { scan(from, ParseCommand::ScanEnd); });
        info.firstTime = firstTime;
        info.lastTime = parser->results.lastTime;
        current.CopyFrom(parser->framePosition);
        owner->SeekSourceTo(0);
        if (!self) Rewind(0);
        else parser->ResetState();
    }
    // A default description (SetDefaultVideo/SetDefaultAudio) holds until the parser has met a real header: a
    // push-mode or not yet parsed stream must not be described from an empty parser state.
    if (video) {
        MPEGVideoParserState vs;
        video->GetVideoState(&vs);
        if (vs.headerLength == 0) {
            *out = info;
            return S_OK;
        }
        info.type = 1;
        info.width = vs.width;
        info.height = vs.height;
        info.bitRate = vs.bitRate;
        info.frameRateNumerator = vs.frameRateNumerator;
        info.frameRateDenominator = vs.frameRateDenominator;
        info.formatCode = vs.isMpeg2 ? 1 : 0;
        info.profile = vs.profile;
        info.level = vs.level;
        info.aspectX = vs.aspectX;
        info.aspectY = vs.aspectY;
        info.headerLength = std::min<int32_t>(vs.headerLength, sizeof info.header);
        std::memcpy(info.header, vs.headerBytes, size_t(info.headerLength));
        info.progressiveSequence = vs.progressiveSequence;
        info.startTimeCode = vs.startTimeCode;
        info.topFieldFirst = vs.topFieldFirst;
    } else if (audio) {
        AudioParserState as;
        audio->GetAudioState(&as);
        if (audio->stateRate == 0) {
            *out = info;
            return S_OK;
        }
        info.type = 0;
        if (dynamic_cast<CAC3AudioFrameParser*>(parser) || dynamic_cast<CLPCMAudioFrameParser*>(parser)) {
            info.formatCode = dynamic_cast<CAC3AudioFrameParser*>(parser) ? 2 : 4;
            info.waveFormat = as.ext.wfx;
            info.waveFormat.wFormatTag = 0;
        } else {
            info.formatCode = as.version == 2 ? 1 : 0;
            info.mpegWaveFormat = as.mpeg;
        }
    }
    *out = info;
    return S_OK;
}

}  // namespace demux
