#include "filters/demux/parsers/audio_parser.h"

#include <algorithm>
#include <cmath>

namespace demux {

namespace {

// kbit/s by [ID][layer index 1..3 = III, II, I][bitrate_index].
const int16_t kMpegBitRates[2][4][16] = {
    {{0},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},
     {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, 0}},
    {{0},
     {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0},
     {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0},
     {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0}},
};
const int32_t kMpegRates[2][4] = {{22050, 24000, 16000, 0}, {44100, 48000, 32000, 0}};

// AC-3 frame sizes in 16-bit words by frmsizecod and fscod (48, 44.1, 32 kHz).
const int16_t kAc3Words[38][3] = {
    {64, 69, 96},      {64, 70, 96},      {80, 87, 120},     {80, 88, 120},     {96, 104, 144},
    {96, 105, 144},    {112, 121, 168},   {112, 122, 168},   {128, 139, 192},   {128, 140, 192},
    {160, 174, 240},   {160, 175, 240},   {192, 208, 288},   {192, 209, 288},   {224, 243, 336},
    {224, 244, 336},   {256, 278, 384},   {256, 279, 384},   {320, 348, 480},   {320, 349, 480},
    {384, 417, 576},   {384, 418, 576},   {448, 487, 672},   {448, 488, 672},   {512, 557, 768},
    {512, 558, 768},   {640, 696, 960},   {640, 697, 960},   {768, 835, 1152},  {768, 836, 1152},
    {896, 975, 1344},  {896, 976, 1344},  {1024, 1114, 1536}, {1024, 1115, 1536}, {1152, 1253, 1728},
    {1152, 1254, 1728}, {1280, 1393, 1920}, {1280, 1394, 1920}};
const int16_t kAc3BitRates[19] = {32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 448, 512, 576, 640};
const int32_t kAc3Channels[8] = {2, 1, 2, 3, 3, 4, 4, 5};

// Whether `bytes` are whole frames of `length` (to within 2 bytes), and how many, rounded.
bool WholeFrames(int64_t bytes, double length, int64_t* frames) {
    const double n = double(bytes) / length;
    *frames = std::llround(n);
    return std::abs(n - double(*frames)) * length <= 2;
}

}  // namespace

// ---- MPEG audio ----

int32_t CMPEGAudioFrame::GetBitRate() const {
    if (Layer() == 0) return 0;
    return kMpegBitRates[Id()][Layer()][BitrateIndex()] * 1000;
}
int32_t CMPEGAudioFrame::GetSamplingRate() const { return kMpegRates[Id()][SamplingIndex()]; }
int32_t CMPEGAudioFrame::GetChannelMode() const {
    switch (Mode()) {
        case 0: return 1;  // stereo
        case 1: return 3;  // joint
        case 2: return 2;  // dual
        default: return 0; // single
    }
}
int32_t CMPEGAudioFrame::GetSamplesPerFrame() const {
    if (Layer() == 3) return 384;
    // Low-sampling-rate Layer III frames carry one granule: 576 samples.
    if (Layer() == 1 && Id() == 0) return 576;
    return 1152;
}
int32_t CMPEGAudioFrame::ComputeLength() const {
    int32_t rate = GetSamplingRate(), br = GetBitRate();
    if (!rate || !br || !Layer()) return 0;
    // Layer I counts whole 4-byte slots: 12 x bit rate / rate of them (at 44.1 kHz bytes and slots round apart).
    if (Layer() == 3) return int32_t((int64_t(br) * 12 / rate + Padding()) * 4);
    int64_t len = int64_t(br / 8) * GetSamplesPerFrame() / rate;
    if (Padding()) len += GetSlotSize();
    return int32_t(len);
}
int32_t CMPEGAudioFrame::Parse(CBitstreamParser* p, int32_t) {
    uint8_t b[4];
    if (!p->ReadBytes(4, b)) {
        length = 0;
        return 0;
    }
    header = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
    length = ComputeLength();
    if (!length) return 0;
    p->SkipBytes(length - 4);
    return 1;
}

// ---- AC-3 ----

int32_t CAC3AudioFrame::FrameBytes(int32_t fs, int32_t code) {
    if (fs < 0 || fs > 2 || code < 0 || code > 37) return 0;
    return kAc3Words[code][fs] * 2;
}
int32_t CAC3AudioFrame::GetBitRate() const {
    return (frmsizecod >= 0 && frmsizecod <= 37) ? kAc3BitRates[frmsizecod / 2] * 1000 : 0;
}
int32_t CAC3AudioFrame::GetSamplingRate() const {
    static const int32_t rates[4] = {48000, 44100, 32000, 0};
    return rates[fscod & 3];
}
int32_t CAC3AudioFrame::GetChannels() const { return kAc3Channels[acmod & 7] + lfeon; }
int32_t CAC3AudioFrame::Parse(CBitstreamParser* p, int32_t) {
    int64_t startPos = p->position;
    p->Bits(16);
    p->Bits(16);
    fscod = int32_t(p->Bits(2));
    frmsizecod = int32_t(p->Bits(6));
    cmixlev = surmixlev = dsurmod = compr = langcod = 0;
    if (fscod == 3 || frmsizecod > 37) {
        length = 0;
        fscod = 3;
        return 0;
    }
    frameSize = FrameBytes(fscod, frmsizecod);
    bsid = int32_t(p->Bits(5));
    bsmod = int32_t(p->Bits(3));
    acmod = int32_t(p->Bits(3));
    if ((acmod & 1) && acmod != 1) cmixlev = int32_t(p->Bits(2));
    if (acmod & 4) surmixlev = int32_t(p->Bits(2));
    if (acmod == 2) dsurmod = int32_t(p->Bits(2));
    lfeon = int32_t(p->Bits(1));
    dialnorm = int32_t(p->Bits(5));
    if (p->Bits(1)) compr = int32_t(p->Bits(8));
    if (p->Bits(1)) langcod = int32_t(p->Bits(8));
    p->ByteAlign(1);
    length = frameSize;
    int64_t used = p->position - startPos;
    if (frameSize > used) p->SkipBytes(frameSize - used);
    return 1;
}

// ---- LPCM ----

int32_t CLPCMAudioFrame::Parse(CBitstreamParser* p, int32_t argument) {
    if (argument != 0xBD) return 1;
    p->Bits(8);
    uint32_t q = p->Bits(2);
    uint32_t f = p->Bits(2);
    p->Bits(1);
    uint32_t ch = p->Bits(3);
    p->Bits(8);
    bitsPerSample = q == 0 ? 16 : q == 1 ? 20 : 24;
    samplingRate = f == 1 ? 96000 : 48000;
    channels = int32_t(ch) + 1;
    samplesPerFrame = samplingRate == 96000 ? 160 : 80;
    return 1;
}

// ---- shared run loop ----

CAudioFrameParser::CAudioFrameParser(ByteRing* ring, ISequentialStream* src, int32_t substream)
    : CBitstreamParser(ring, src), isSubstream(substream) {
    results.runningTime = kNoTime;
}

int64_t CAudioFrameParser::FindSync2(uint8_t b0, uint8_t mask1, uint8_t value1) {
    ByteAlign(1);
    bool prev = false;
    for (;;) {
        if (cur >= end) {
            if (endOfStream || !FillBuffer()) return -1;
            cur = start;
            continue;
        }
        if (!prev) {
            const void* hit = std::memchr(cur, b0, size_t(end - cur));
            if (!hit) {
                position += end - cur;
                cur = end;
                continue;
            }
            const uint8_t* h = static_cast<const uint8_t*>(hit);
            position += h + 1 - cur;
            cur = const_cast<uint8_t*>(h + 1);
            prev = true;
            continue;
        }
        uint8_t b = *cur++;
        ++position;
        if ((b & mask1) == value1) return position - 2;
        prev = b == b0;
    }
}

int64_t CMPEGAudioFrameParser::FindSync(const uint8_t** code, int32_t* length) {
    int64_t r = FindSync2(0xFF, 0xF0, 0xF0);
    syncBuffer[0] = 0xFF;
    if (code) *code = syncBuffer;
    if (length) *length = r < 0 ? 0 : 2;
    return r;
}

int64_t CAC3AudioFrameParser::FindSync(const uint8_t** code, int32_t* length) {
    int64_t r = FindSync2(0x0B, 0xFF, 0x77);
    if (code) *code = syncBuffer;
    if (length) *length = r < 0 ? 0 : 2;
    return r;
}

int64_t CAudioFrameParser::NextSyncedFrame(CParseElement** element) {
    *element = nullptr;
    CAudioFrame* f = Frame();
    for (;;) {
        int64_t pos = FindSync(nullptr, nullptr);
        if (pos < 0) return -1;
        Skip(-(position - pos));
        int32_t ok = f->Parse(this, 0);
        bool valid = ok && f->Valid() && f->length > 0;
        int64_t frameEnd = pos + f->length;
        int64_t len = 0;
        int64_t lost = 0;
        bool certain = false;
        // A frame across bytes known to be lost is cut, whatever its end shows.
        if (valid && LossesIn(pos, frameEnd, &lost, &certain) && certain) valid = false;
        if (valid) {
            if (position < frameEnd) {
                len = position - pos;  // the data ends inside the frame: the tail is the last frame
            } else {
                int64_t next = FindSync(nullptr, nullptr);
                // (Bytes lost right after the frame leave it whole: what follows is no frame of its own.)
                if (next < 0 && LastFrameWithin(pos, frameEnd, position)) {
                    valid = false;  // cut by bytes lost (their counters may not tell): the last frame begins inside it
                } else if (next == frameEnd || next < 0 || LossesIn(frameEnd - 1, frameEnd + 1, &lost, &certain)) {
                    len = f->length;
                } else {
                    valid = false;  // a false sync: the next header is not where this one says
                }
            }
        }
        if (!valid) {
            Skip(-(position - (pos + 1)));
            ConsumeTo(pos + 1);
            continue;
        }
        Skip(-(position - pos));
        ConsumeTo(pos);
        f->position.Init();
        f->position.time = kNoTime;
        f->position.streamPosition = pos;
        f->position.length = int32_t(len);
        *element = f;
        return pos;
    }
}

bool CAudioFrameParser::LastFrameWithin(int64_t at, int64_t to, int64_t dataEnd) {
    CAudioFrame* f = Frame();
    bool found = false;
    for (int64_t from = at + 1; !found;) {
        Skip(-(position - from));
        const int64_t s = FindSync(nullptr, nullptr);
        if (s < 0 || s >= to) break;
        Skip(-(position - s));
        found = f->Parse(this, 0) && f->Valid() && s + f->length == dataEnd;
        from = s + 1;
    }
    // The frame at `at` read again.
    Skip(-(position - at));
    f->Parse(this, 0);
    return found;
}

int64_t CLPCMAudioFrameParser::NextElement(CParseElement** element) {
    *element = nullptr;
    if (position == 0) {
        uint8_t probe;
        // The stream begins with the three LPCM header bytes the demultiplexer copied in.
        if (!ReadBytes(1, &probe)) return -1;
        Skip(-1);
        frame.Parse(this, 0xBD);
        ConsumeTo(position);
    }
    int64_t pos = position;
    int32_t want = frame.FrameBytes();
    int32_t unit = std::max(1, frame.channels * frame.bitsPerSample * 2 / 8);  // two sample frames
    if (want <= 0) return -1;
    SkipBytes(want);
    int64_t got = position - pos;
    got -= got % unit;
    Skip(-(position - pos));
    if (got <= 0) return -1;
    frame.length = int32_t(got);
    frame.position.Init();
    frame.position.time = kNoTime;
    frame.position.streamPosition = pos;
    frame.position.length = int32_t(got);
    *element = &frame;
    return pos;
}

void CMPEGAudioFrameParser::RebuildState() {
    const CMPEGAudioFrame& f = frame;
    DemuxMpeg1WaveFormat& w = state.mpeg;
    w = DemuxMpeg1WaveFormat{};
    int32_t rate = f.GetSamplingRate(), br = f.GetBitRate();
    w.wfx.wFormatTag = 0x50;
    w.wfx.nChannels = WORD(f.GetChannels());
    w.wfx.nSamplesPerSec = DWORD(rate);
    w.wfx.nBlockAlign = WORD(rate ? (f.Layer() == 3 ? (br * 12 / rate) * 4 : int32_t(int64_t(br) * 144 / rate)) : 0);
    w.wfx.nAvgBytesPerSec = DWORD(br / 8);
    w.wfx.wBitsPerSample = 0;
    w.wfx.cbSize = sizeof(DemuxMpeg1WaveFormat) - sizeof(DemuxWaveFormatEx);  // the MPEG fields that follow
    w.fwHeadLayer = WORD(f.Layer() == 3 ? 1 : f.Layer() == 2 ? 2 : 4);
    w.dwHeadBitrate = DWORD(br);
    static const WORD modes[4] = {1, 2, 4, 8};  // stereo, joint, dual, single
    w.fwHeadMode = modes[f.Mode()];
    w.fwHeadModeExt = WORD(f.ModeExtension());
    w.wHeadEmphasis = WORD(f.Emphasis());
    w.fwHeadFlags = WORD((f.Private() ? 1 : 0) | (f.Copyright() ? 2 : 0) | (f.Original() ? 4 : 0) |
                         (f.Protection() ? 8 : 0) | (f.Id() ? 16 : 0));
    state.version = f.Id() ? 1 : 2;
    state.frameDuration = rate ? f.GetSamplesPerFrame() * 10000000.0 / rate : 0;
    ratePair[0] = rate;
    ratePair[1] = f.GetSamplesPerFrame();
}

static void FillExtensible(AudioParserState& state, const CAudioFrame& f, int32_t bits, const GUID& sub,
                           DWORD mask) {
    DemuxWaveFormatExtensible& e = state.ext;
    e = DemuxWaveFormatExtensible{};
    e.wfx.wFormatTag = 0xFFFE;
    e.wfx.nChannels = WORD(f.GetChannels());
    e.wfx.nSamplesPerSec = DWORD(f.GetSamplingRate());
    e.wfx.wBitsPerSample = WORD(bits);
    e.wfx.nBlockAlign = WORD(e.wfx.nChannels * ((bits + 7) / 8));
    e.wfx.nAvgBytesPerSec = DWORD(e.wfx.nBlockAlign) * e.wfx.nSamplesPerSec;
    e.wfx.cbSize = 18;
    e.wSamplesPerBlock = WORD(f.GetSamplesPerFrame());
    e.dwChannelMask = mask;
    e.SubFormat = sub;
    int32_t rate = f.GetSamplingRate();
    state.frameDuration = rate ? f.GetSamplesPerFrame() * 10000000.0 / rate : 0;
}

void CAC3AudioFrameParser::RebuildState() {
    DWORD mask = state.ext.dwChannelMask;
    switch (kAc3Channels[frame.acmod & 7]) {
        case 2: mask = 0x3; break;
        case 3: mask = 0xC4; break;
        case 4: mask = 0x33; break;
        case 5: mask = 0xF4; break;
        default: break;
    }
    if (frame.lfeon) mask |= 0x8;
    FillExtensible(state, frame, 16, KSDATAFORMAT_SUBTYPE_AC3_DEMUX, mask);
    ratePair[0] = frame.GetSamplingRate();
    ratePair[1] = 1536;
}

void CLPCMAudioFrameParser::RebuildState() {
    FillExtensible(state, frame, frame.bitsPerSample, KSDATAFORMAT_SUBTYPE_LPCM_DEMUX, 0);
    ratePair[0] = frame.GetSamplingRate();
    ratePair[1] = frame.GetSamplesPerFrame();
}

int32_t CAudioFrameParser::Run() {
    FrameRun run;
    BeginRun(run);
    if (frameLength) {
        ConsumeTo(consumed_ + frameLength);
        frameLength = 0;
    }
    endOfStream = 0;
    run.start = position;
    while (!run.stop) {
        CParseElement* el = nullptr;
        const int64_t at = NextElement(&el);
        if (at < 0 || !el) break;
        TakeFrame(run, at, el->position.length);
        ++count;
    }
    results.runningTime = run.time;
    if (command == ParseCommand::ScanStart && count) state.averageFrameBytes = double(run.byteTotal) / count;
    command = ParseCommand::None;
    return 0;
}

void CAudioFrameParser::BeginRun(FrameRun& run) {
    command = request.command;
    count = 0;
    discontinuity = 0;
    // Only frames handed out one after the other follow one another.
    if (command != ParseCommand::NextFrame) {
        previous_ = Previous{};
        stampMet_ = lossTold_ = false;
    }
    if (command == ParseCommand::ScanStart) {
        run.time = 0;
        results.firstTime = results.lastTime = 0;
        state.averageFrameBytes = 0;
        state.firstFramePosition = 0;
        state.lowestBitRate = state.highestBitRate = 0;
        state.averageOverStream = 0;
    } else if (command == ParseCommand::NextFrame) {
        run.time = results.runningTime;
    }
    result = 0;
}

void CAudioFrameParser::TakeFrame(FrameRun& run, int64_t at, int32_t length) {
    CAudioFrame* f = Frame();
    const int64_t duration = f->GetFrameDuration();
    if (command == ParseCommand::ScanStart || command == ParseCommand::ScanEnd) NoteBitRate(f->GetBitRate());
    const bool stamped = isSubstream ? LocateInPackets(run, at) : (LocateInStream(run, at, duration), false);
    if (isSubstream && command == ParseCommand::NextFrame) FollowLoss(run, at, stamped, duration);
    previous_ = Previous{at, at + length, length, run.time};
    AdoptFormat(f);
    bool target = false, deliver = true;
    if (command == ParseCommand::ScanStart) {
        ScanFirstFrames(run, at, length);
    } else if (command == ParseCommand::SeekTime) {
        target = IsSeekTarget(run, duration);
        deliver = target;
    }
    if (isSubstream && request.skipLength > 0 && at - request.startPosition < request.skipLength) deliver = false;
    if (deliver) PublishFrame(run, length, duration);
    if (!target && run.time != kNoTime) run.time += duration;
    if (run.time != kNoTime) results.lastTime = std::max(results.lastTime, run.time);
    SkipBytes(length);
    DropTimeStamps(at);
    // The frame handed to the caller stays in the ring until the next run.
    if (!(deliver && (command == ParseCommand::NextFrame || target))) {
        ConsumeTo(position);
        if (deliver) frameLength = 0;
    }
}

void CAudioFrameParser::NoteBitRate(int32_t bitRate) {
    if (!state.lowestBitRate || bitRate < state.lowestBitRate) state.lowestBitRate = bitRate;
    state.highestBitRate = std::max(state.highestBitRate, bitRate);
}

bool CAudioFrameParser::LocateInPackets(FrameRun& run, int64_t at) {
    int64_t stamp = kNoTime, source = 0, delta = 0;
    bool stamped = false;
    if (FindTimeStamp(at, &stamp, nullptr, &source, &delta)) {
        stamped = stamp != kNoTime;
        if (stamped) run.time = stamp;
        run.streamOffset = delta;
        run.sourcePosition = source;
    } else if (FindPacketPosition(at, &source, &delta)) {
        run.streamOffset = delta;  // a frame that starts inside a packet whose stamp an earlier frame took
        run.sourcePosition = source;
    }
    // The first frame of a stream whose first stamps went with lost packets is timed by the stamps near it: back
    // from the next one first (the counters tell packets lost only up to 15 at a time, and not what share of them
    // carried a PES header rather than sound), else on from one before it; untimedStart times those of a stream
    // without stamps (none yet).
    if (run.time == kNoTime && command == ParseCommand::NextFrame && !stamped &&
        (TimeBackFromNextStamp(at, Frame()->GetFrameDuration(), &run.time) ||
         TimeOnFromStamp(-1, at, Frame()->length, Frame()->GetFrameDuration(), &run.time)))
        return false;
    if (run.time == kNoTime && command == ParseCommand::NextFrame && untimedStart != kNoTime) run.time = CountedTime(at);
    return stamped;
}

int64_t CAudioFrameParser::CountedTime(int64_t at) {
    // The frames before it from the one untimedStart times (which begins in the first of untimedBytes): whole
    // frames of one length lie between.
    const int32_t length = Frame()->length;
    const int64_t before = untimedBytes + at;
    return untimedStart + (length > 0 && before > 0 ? before / length : 0) * Frame()->GetFrameDuration();
}

void CAudioFrameParser::FollowLoss(FrameRun& run, int64_t at, bool stamped, int64_t duration) {
    // Bytes between the frame before and this one were lost or damaged, or, with bytes lost, its stamp shows
    // that whole packets of frames went missing: the frames among them are gone.
    int64_t lost = 0;
    bool certain = false;
    const bool losses = LossesIn(previous_.start, at + 1, &lost, &certain);
    const bool known = previous_.end >= 0 && previous_.time != kNoTime && run.time != kNoTime;
    discontinuity = previous_.end >= 0 && at != previous_.end;
    if (known && losses && stamped && std::llabs(run.time - (previous_.time + duration)) > duration / 2)
        discontinuity = 1;
    stampMet_ = stampMet_ || stamped;
    lossTold_ = lossTold_ || losses;
    // A stream timed by its frames' count alone (no stamp met) whose gaps nothing measures (a program stream's
    // lost packs) times a frame after one by the bytes before it, as a seek into it times its first frame
    // (LocateInPackets): the frames the gap took are not known either way, and the two plays agree.
    if (known && discontinuity && !stamped && !stampMet_ && !lossTold_ && untimedStart != kNoTime) {
        run.time = CountedTime(at);
        DropLosses(at);
        return;
    }
    // Without a stamp of its own it is timed on from a stamped packet since the frame before, where the bytes
    // between make whole frames (a whole PES packet lost unseen before that packet leaves the frames between the
    // two whole: only its stamp tells what went); else it follows the frame before by the frames lost where the
    // bytes between and those the counters say went missing make whole frames (they told the loss right: a whole
    // PES packet lost unseen at the boundary to the next stamp fools the count back from it); else it is counted
    // back from the next stamp, else follows those bytes, rounded. Where the loss may have taken a whole PES
    // packet more than its bytes (a burst), the next stamp tells first.
    if (known && discontinuity && !stamped) {
        const bool open = OpenLossIn(previous_.start, at + 1);
        int64_t frames = 0;
        const auto timedByStamps = [&] {
            if (open && TimeBackFromNextStamp(at, duration, &run.time)) return true;
            if (TimeOnFromStamp(previous_.start, at, previous_.length, duration, &run.time)) return true;
            if (WholeFrames(at - previous_.start + lost, previous_.length, &frames)) return false;
            return !open && TimeBackFromNextStamp(at, duration, &run.time);
        };
        if (!timedByStamps()) run.time = previous_.time + std::max<int64_t>(1, frames) * duration;
    }
    DropLosses(at);
}

bool CAudioFrameParser::TimeOnFromStamp(int64_t after, int64_t at, double length, int64_t duration, int64_t* time) {
    int64_t stampAt = 0, stamp = kNoTime, lost = 0;
    bool certain = false;
    if (length <= 0 || !LossesIn(after, at + 1, &lost, &certain) || !StampIn(after, at, true, &stampAt, &stamp))
        return false;
    LossesIn(stampAt, at + 1, &lost, &certain);
    int64_t frames = 0;
    if (!WholeFrames(at - stampAt + lost, length, &frames)) return false;
    *time = stamp + frames * duration;
    return true;
}

// The longest a multiplex may leave between a stream's stamps (0.7 s): the next stamp after a cut frame lies
// within it.
constexpr int64_t kMostBetweenStamps = 7000000;

bool CAudioFrameParser::TimeBackFromNextStamp(int64_t at, int64_t duration, int64_t* time) {
    CAudioFrame* f = Frame();
    if (duration <= 0 || f->length <= 0 || position != at) return false;
    const int32_t rate = f->GetSamplingRate(), most = int32_t(std::max<int64_t>(1, kMostBetweenStamps / duration));
    int64_t frame = at, next = at + f->length, stamp = kNoTime, lost = 0;
    bool certain = false, found = false;
    for (int32_t k = 1; k <= most; ++k) {
        // (The stamps of a stream's bytes are queued no later than the bytes.)
        bool allCertain = false;
        const bool losses = LossesIn(frame, next + 1, &lost, &certain, &allCertain) &&
                            !(allCertain && lost < f->length);
        if (!SkipBytes(next - position) && !losses) break;
        int64_t stampAt = 0;
        if (losses) {
            // A frame cut by lost bytes: the next stamp (within those 0.7 s) still tells where the frames
            // before it were, where the bytes up to it and those lost make whole frames (the counters told the
            // loss right).
            const int64_t reach = frame + int64_t(most - k + 1) * f->length;
            SkipBytes(reach - position);
            if (FirstStampIn(frame, reach, &stampAt, &stamp) && !OpenLossIn(frame, stampAt + 1)) {
                LossesIn(frame, stampAt + 1, &lost, &certain);
                int64_t whole = 0;
                found = WholeFrames(stampAt - frame + lost, f->length, &whole) && whole >= 1;
                if (found) *time = stamp - (k - 1 + whole) * duration;
            }
            break;
        }
        if (StampIn(frame, next, false, nullptr, &stamp)) {
            *time = stamp - k * duration;
            found = true;
            break;
        }
        uint8_t sync[2];
        if (!ReadBytes(2, sync)) break;
        Skip(-2);
        if (!SyncAt(sync) || !f->Parse(this, 0) || !f->Valid() || f->length <= 0 || f->GetSamplingRate() != rate)
            break;
        frame = next;
        next += f->length;
    }
    // Back to the frame in hand, its header read again.
    Skip(-(position - at));
    f->Parse(this, 0);
    Skip(-(position - at));
    return found;
}

void CAudioFrameParser::LocateInStream(FrameRun& run, int64_t at, int64_t duration) {
    run.streamOffset = 0;
    run.sourcePosition = at;
    if (run.time != kNoTime || count != 0) return;
    // The frame count from the first frame's position, rounded: with the stream's average frame length a
    // constant-rate stream's padded and unpadded frames land on their own index.
    if (state.averageFrameBytes > 0)
        run.time = std::llround(double(at - state.firstFramePosition) / state.averageFrameBytes) * duration;
    else if (run.start == 0)
        run.time = 0;  // read from its start before any scan: the first frame is time 0
}

void CAudioFrameParser::AdoptFormat(const CAudioFrame* f) {
    formatChanged = f->GetChannels() != stateChannels || f->GetSamplingRate() != stateRate;
    if (!formatChanged) return;
    RebuildState();
    stateChannels = f->GetChannels();
    stateRate = f->GetSamplingRate();
}

void CAudioFrameParser::ScanFirstFrames(FrameRun& run, int64_t at, int32_t length) {
    if (count == 0) {
        results.firstTime = run.time;
        state.firstFramePosition = at;
    }
    run.byteTotal += length;
    if (count >= 1) run.stop = true;  // two frames tell the format and the frame length
}

bool CAudioFrameParser::IsSeekTarget(FrameRun& run, int64_t duration) {
    const int64_t target = request.targetTime;
    if (run.time == kNoTime) return false;
    if (run.time <= target && target < run.time + duration) {
        run.stop = true;
        return true;
    }
    if (run.time > target) run.stop = true;
    return false;
}

void CAudioFrameParser::PublishFrame(FrameRun& run, int32_t length, int64_t duration) {
    frameData = input->PeekWhole(uint32_t(length));
    frameLength = length;
    result = 1;
    framePosition.Init();
    framePosition.time = run.time;
    framePosition.streamPosition = run.streamOffset;
    framePosition.sourcePosition = run.sourcePosition;
    framePosition.length = length;
    results.frameStart = run.time;
    results.frameEnd = run.time == kNoTime ? kNoTime : run.time + duration - 1;
    if (command == ParseCommand::NextFrame) run.stop = true;
}

}  // namespace demux
