#include "filters/demux/parsers/video_parser.h"

#include <algorithm>
#include <cmath>

namespace demux {

int32_t CSequenceHeader::Parse(CBitstreamParser* p, int32_t) {
    width = int32_t(p->Bits(12));
    height = int32_t(p->Bits(12));
    aspectRatioCode = int32_t(p->Bits(4));
    frameRateCode = int32_t(p->Bits(4));
    bitRateValue = int32_t(p->Bits(18));
    p->Bits(1);
    vbvBufferSize = int32_t(p->Bits(10));
    constrainedParameters = int32_t(p->Bits(1));
    isMpeg2 = 0;
    return 1;
}

void CSequenceHeader::ParseExtension(CBitstreamParser* p, int32_t identifier) {
    if (identifier != 1) return;
    p->Bits(1);
    profile = int32_t(p->Bits(3));
    level = int32_t(p->Bits(4));
    progressiveSequence = int32_t(p->Bits(1));
    chromaFormat = int32_t(p->Bits(2));
    width = (width & 0xFFF) | int32_t(p->Bits(2) << 12);
    height = (height & 0xFFF) | int32_t(p->Bits(2) << 12);
    bitRateValue = (bitRateValue & 0x3FFFF) | int32_t(p->Bits(12) << 18);
    p->Bits(1);
    isMpeg2 = 1;
}

void CSequenceHeader::GetAspectRatio(int32_t* x, int32_t* y) const {
    switch (aspectRatioCode) {
        case 1: *x = 1, *y = 1; break;
        case 3: *x = 16, *y = 9; break;
        case 4: *x = 221, *y = 100; break;
        default: *x = 4, *y = 3; break;
    }
}

void CSequenceHeader::GetFrameRate(int32_t* num, int32_t* den) const {
    static const int32_t table[9][2] = {{25, 1},    {24000, 1001}, {24, 1},    {25, 1},   {30000, 1001},
                                        {30, 1},    {50, 1},       {60000, 1001}, {60, 1}};
    int32_t c = (frameRateCode >= 1 && frameRateCode <= 8) ? frameRateCode : 3;
    *num = table[c][0];
    *den = table[c][1];
}

int32_t CGOPHeader::Parse(CBitstreamParser* p, int32_t) {
    timeCode = int32_t(p->Bits(25));
    closedGop = int32_t(p->Bits(1));
    brokenLink = int32_t(p->Bits(1));
    return 1;
}

int64_t CGOPHeader::GetTimeCode(int32_t* pictures, int32_t* dropFrame) const {
    int64_t hours = (timeCode >> 19) & 0x1F, minutes = (timeCode >> 13) & 0x3F, seconds = (timeCode >> 6) & 0x3F;
    if (pictures) *pictures = timeCode & 0x3F;
    if (dropFrame) *dropFrame = (timeCode >> 24) & 1;
    return (hours * 3600 + minutes * 60 + seconds) * 10000000;
}

int32_t CPicture::Parse(CBitstreamParser* p, int32_t) {
    temporalReference = int32_t(p->Bits(10));
    pictureCodingType = int32_t(p->Bits(3));
    vbvDelay = int32_t(p->Bits(16));
    p->Bits(3);
    return 1;
}

CMPEGVideoFrameParser::CMPEGVideoFrameParser(ByteRing* ring, int32_t substream) : CVideoParser(ring) {
    isSubstream = substream;
}
CMPEGVideoFrameParser::CMPEGVideoFrameParser(ByteRing* ring, ISequentialStream* src, int32_t substream)
    : CVideoParser(ring, src) {
    isSubstream = substream;
}

void CMPEGVideoFrameParser::ResetState() {
    gopCount = framesSinceGop = sequenceCount = baseOffset = gopParity = 0;
    picturesInGop_ = 0;
    shownInGop_.reset();
    lastShownInGop_ = -1;
    lastTimeCode_ = -1;
    timeCodesAgree_ = false;
    baseTime = 0;
    resumeTime_ = kNoTime;
    stampToSlot_ = kNoTime;
    lostSinceHandOver_ = false;
}

int64_t CMPEGVideoFrameParser::FrameDuration() const {
    if (rate[0] == 0 || rate[0] == rate[1]) return 10000000;
    return int64_t(10000000) * rate[1] / rate[0];
}

void CMPEGVideoFrameParser::GetVideoState(MPEGVideoParserState* out) {
    std::lock_guard<std::recursive_mutex> l(lock);
    *out = static_cast<const MPEGVideoParserState&>(*this);
}

// Groups the stream into a sequence header with its extensions, a GOP header, or a picture with its slices.
// The element ends at the next start code that does not belong to it, or at the end of the data.
int64_t CMPEGVideoFrameParser::NextElement(CParseElement** element) {
    *element = nullptr;
    int64_t lastPosition = position;
    for (;;) {
        const uint8_t* c = nullptr;
        int32_t len = 0;
        int64_t pos = FindSync(&c, &len);
        if (pos < 0) return -1;
        uint8_t code = c[3];
        CParseElement* el = nullptr;
        if (code == 0xB3) {
            sequence.Parse(this, -1);
            el = &sequence;
        } else if (code == 0xB8) {
            gop.Parse(this, 0);
            el = &gop;
        } else if (code == 0x00) {
            picture.Parse(this, 0);
            el = &picture;
        } else {
            // Not an element start: release what was scanned when nothing before it is still held.
            if (consumed_ == lastPosition) {
                int64_t x = (pos + 4) - lastPosition;
                Skip(-(position - lastPosition));
                Skip(x);
            }
            lastPosition = pos + 4;
            continue;
        }
        int64_t endPos;
        for (;;) {
            int64_t next = FindSync(&c, &len);
            if (next < 0) {
                endPos = position;  // the data ends the element
                break;
            }
            uint8_t n = c[3];
            if (n == 0xB5) {
                uint32_t id = Bits(4);
                if (el == &sequence) {
                    sequence.ParseExtension(this, int32_t(id));
                } else if (el == &picture && id == 8) {
                    Bits(20);
                    picture.topFieldFirst = int32_t(Bits(1));
                }
                continue;
            }
            if (n == 0xB2) continue;
            if (el == &picture && n >= 0x01 && n <= 0xAF) continue;
            endPos = next;
            break;
        }
        // Release the bytes between the last element and this one when nothing is held.
        Skip(-(position - lastPosition));
        if (consumed_ == lastPosition && pos > lastPosition) Skip(pos - lastPosition);
        else if (pos > lastPosition) SkipBytes(pos - lastPosition);
        el->position.Init();
        el->position.time = kNoTime;
        el->position.streamPosition = pos;
        el->position.length = int32_t(endPos - pos);
        *element = el;
        return pos;
    }
}

int32_t CMPEGVideoFrameParser::Run() {
    FrameRun run;
    run.streaming = BeginRun();
    const ContinuingState saved{baseTime, baseOffset, gopCount, framesSinceGop, sequenceCount};
    if (frameLength) {
        ConsumeTo(consumed_ + frameLength);
        frameLength = 0;
    }
    endOfStream = 0;
    while (!run.stop) {
        if (!run.streaming) ReleaseHeld(run);
        CParseElement* el = nullptr;
        const int64_t at = NextElement(&el);
        if (at < 0 || !el) break;
        HoldOrReleaseGap(run, at);
        const int64_t length = el->position.length;
        if (el == &sequence) TakeSequenceHeader(run, at, length);
        else if (el == &gop) TakeGopHeader(run, at, length);
        else TakePicture(run, at, length);
        ++count;
        // The second GOP began; a counting scan goes on (a few GOPs) until a stamp tells when the first was.
        if (command == ParseCommand::ScanStart && gopCount > 1 && (!run.provisional || gopCount > 8)) run.stop = true;
    }
    EndRun(run, saved);
    return 0;
}

bool CMPEGVideoFrameParser::BeginRun() {
    command = request.command;
    count = 0;
    switch (command) {
        case ParseCommand::ScanStart:
            gopCount = sequenceCount = 0;
            results.firstTime = results.lastTime = 0;
            baseTime = 0;
            baseOffset = 0;
            return false;
        case ParseCommand::ScanEnd:
            // A counting scan that starts inside the stream knows no time until a stamp tells it one.
            if (isSubstream && countPictures) {
                baseTime = kNoTime;
                gopCount = 0;
            }
            return false;
        case ParseCommand::Demultiplex:
        case ParseCommand::SeekTime:
            gopCount = 0;
            result = 0;
            return true;
        case ParseCommand::NextGroup:
            sequenceCount = gopCount = 0;
            result = 0;
            return false;
        case ParseCommand::NextFrame:
            result = 0;
            return true;
        default:
            return false;
    }
}

void CMPEGVideoFrameParser::EndRun(const FrameRun& run, const ContinuingState& saved) {
    if (run.held) ConsumeTo(consumed_ + run.held);
    if (command == ParseCommand::ScanStart && countPictures) sequenceStartTime = run.firstGopStart;
    if (command == ParseCommand::Demultiplex && request.sink) {
        ULONG written = 0;
        request.sink->Write(nullptr, 0, &written);  // the end mark
    }
    // Scans (and a run without a command) measure the stream; the frame runs go on as if they had not been.
    if (command == ParseCommand::None || command == ParseCommand::ScanStart || command == ParseCommand::ScanEnd) {
        baseTime = saved.baseTime;
        baseOffset = saved.baseOffset;
        gopCount = saved.gopCount;
        framesSinceGop = saved.framesSinceGop;
        sequenceCount = saved.sequenceCount;
    } else {
        gopParity = gopCount & 1;
    }
    command = ParseCommand::None;
}

void CMPEGVideoFrameParser::HoldOrReleaseGap(FrameRun& run, int64_t elementPosition) {
    const int64_t gap = elementPosition - (consumed_ + run.held);
    if (gap <= 0) return;
    if (run.held) run.held += gap;
    else ConsumeTo(elementPosition);
}

void CMPEGVideoFrameParser::ReleaseHeld(FrameRun& run) {
    if (!run.held) return;
    ConsumeTo(consumed_ + run.held);
    run.held = 0;
}

void CMPEGVideoFrameParser::TakeSequenceHeader(FrameRun& run, int64_t at, int64_t length) {
    std::lock_guard<std::recursive_mutex> g(lock);
    ReleaseHeld(run);
    int64_t delta = 0, source = 0;
    if (isSubstream && !FindTimeStamp(at, &run.pts, nullptr, &source, &delta)) {
        run.pts = kNoTime;
        FindPacketPosition(at, &source, &delta);
    }
    if (!AdoptFormat(length)) {
        run.held = length;  // a repeated header stays with the frame it begins
        SkipBytes(length);
    }
    if (isSubstream) {
        run.streamOffset = delta;
        run.sourcePosition = source;
    } else {
        run.streamOffset = 0;
        run.sourcePosition = at;
    }
    run.sequenceStart = at;
    run.sequenceEnd = at + length;
    ++sequenceCount;
    framesSinceGop = 0;
}

bool CMPEGVideoFrameParser::AdoptFormat(int64_t length) {
    int32_t w, h, num, den, ax, ay;
    sequence.GetSize(&w, &h);
    sequence.GetFrameRate(&num, &den);
    sequence.GetAspectRatio(&ax, &ay);
    formatChanged = w != width || h != height || num != frameRateNumerator || den != frameRateDenominator ||
                    ax != aspectX || ay != aspectY || sequence.isMpeg2 != isMpeg2;
    if (!formatChanged) return false;
    rate[0] = num;
    rate[1] = den;
    frameRateNumerator = num;
    frameRateDenominator = den;
    width = w;
    height = h;
    aspectX = ax;
    aspectY = ay;
    profile = sequence.profile;
    level = sequence.level;
    progressiveSequence = sequence.progressiveSequence;
    // 30 bits of bit_rate in units of 400 bit/s do not fit 32 bits: keep the largest that does.
    bitRate = int32_t(std::min<int64_t>(int64_t(sequence.bitRateValue) * 400, INT32_MAX));
    isMpeg2 = sequence.isMpeg2;
    // Keep at most what the stream description holds; the rest of a long header is passed over.
    headerLength = int32_t(std::min<int64_t>(length, sizeof headerBytes));
    Read(headerLength, headerBytes);
    if (length > headerLength) Skip(length - headerLength);
    return true;
}

void CMPEGVideoFrameParser::TakeGopHeader(FrameRun& run, int64_t at, int64_t length) {
    const int64_t previousBase = baseTime;
    int32_t timeCodePictures = 0;
    const int64_t timeCode = gop.GetTimeCode(&timeCodePictures, nullptr);
    gopPictures_ = timeCodePictures;
    // A start scan times nothing before it has met a sequence header.
    if (!(command == ParseCommand::ScanStart && sequenceCount == 0)) {
        if (isSubstream) {
            TimeGopFromStamps(run, at, timeCodePictures);
            // A counting run's first GOP has no GOP before it to follow.
            if (countPictures && gopCount == 0 && command != ParseCommand::ScanStart) baseTime = kNoTime;
        } else {
            TimeGopFromTimeCode(timeCode, timeCodePictures);
            MarkFrameStart(run, at, false, 0, 0);
        }
        openGop = gop.closedGop == 0;
        run.held += length;
        // A run that begins at a GOP header goes on from the run before it (a seek's restart point), which
        // counted that GOP already.
        if (!(count == 0 && gopCount != 0)) {
            ++gopCount;
            gopEntries[gopCount & 1].length = 0;  // this GOP's I picture is still to come
        }
        if (command == ParseCommand::ScanStart && gopCount == 1) startTimeCode = gop.timeCode;
    }
    if (command == ParseCommand::NextGroup) {
        ReportGop(run, at);
        run.stop = true;
    }
    SkipBytes(length);
    framesSinceGop = 0;
    run.restartNoted = false;
    picturesInGop_ = 0;
    shownInGop_.reset();
    lastShownInGop_ = -1;
    lastGopBase_ = previousBase;
}

void CMPEGVideoFrameParser::TimeGopFromStamps(FrameRun& run, int64_t at, int32_t timeCodePictures) {
    int64_t stamp = kNoTime, source = 0, delta = 0;
    const bool stamped = FindTimeStamp(at, &stamp, nullptr, &source, &delta);
    if (stamped || framesSinceGop > 0) run.pts = stamped ? stamp : kNoTime;
    // Pictures lost after the last GOP's last stamp show only in the time codes, where these have counted the
    // GOPs' pictures so far (up to a second of them; a time code that leaps further is taken for an edit).
    int32_t length = GopLength();
    const int64_t code = TimeCodeCount();
    if (picturesInGop_ > 0 && lastTimeCode_ >= 0 && code >= 0) {
        const int64_t step = code - lastTimeCode_;
        if (step == length) {
            timeCodesAgree_ = true;
        } else if (step < length) {
            timeCodesAgree_ = false;
        } else if (timeCodesAgree_ && step - length <= std::llround(double(rate[0]) / rate[1])) {
            length = int32_t(step);
            lostSinceHandOver_ = true;
        }
    }
    lastTimeCode_ = code;
    // Without a stamp of its own the GOP follows the last one by the pictures shown since, as its time code
    // counts them.
    if (picturesInGop_ > 0 && gopCount > 0 && baseTime != kNoTime) {
        baseTime += ((length + baseOffset) - timeCodePictures) * FrameDuration();
        baseOffset = timeCodePictures;
    }
    MarkFrameStart(run, at, stamped, source, delta);
}

void CMPEGVideoFrameParser::TimeGopFromTimeCode(int64_t timeCode, int32_t timeCodePictures) {
    baseTime = timeCode;
    baseOffset = timeCodePictures;
}

void CMPEGVideoFrameParser::ReportGop(const FrameRun& run, int64_t at) {
    result = 0xB8;
    framePosition.streamPosition = 0;
    framePosition.sourcePosition = run.sequenceEnd == at ? run.sequenceStart : at;
    framePosition.time = baseTime == kNoTime ? kNoTime : baseTime + baseOffset * FrameDuration();
}

void CMPEGVideoFrameParser::MarkFrameStart(FrameRun& run, int64_t at, bool stamped, int64_t source, int64_t delta) {
    if (!run.streaming || run.held != 0) return;
    if (!isSubstream) {
        run.streamOffset = 0;
        run.sourcePosition = at;
    } else if (stamped || FindPacketPosition(at, &source, &delta)) {
        run.streamOffset = delta;
        run.sourcePosition = source;
    }
}

int32_t CMPEGVideoFrameParser::GopLength() const { return std::max(picturesInGop_, lastShownInGop_ + 1); }

int64_t CMPEGVideoFrameParser::TimeCodeCount() const {
    const bool whole = rate[1] > 0 && rate[0] % rate[1] == 0, ntsc = rate[1] == 1001;
    if (rate[0] <= 0 || !(whole || ntsc)) return -1;
    const int64_t perSecond = std::llround(double(rate[0]) / rate[1]);
    int32_t pictures = 0, drop = 0;
    const int64_t seconds = gop.GetTimeCode(&pictures, &drop) / 10000000;
    int64_t count = seconds * perSecond + pictures;
    // A drop-frame time code leaves out the first numbers of each minute but every tenth (2 at 30 a second).
    if (drop && ntsc && perSecond % 30 == 0) {
        const int64_t minutes = seconds / 60;
        count -= perSecond / 15 * (minutes - minutes / 10);
    }
    return count;
}

void CMPEGVideoFrameParser::TakeLostGopHeader() {
    // The new GOP follows the last one by all of its pictures. A B picture is decoded right after the one anchor
    // it precedes, so it is its GOP's picture TR + 1: those before it went with the header.
    if (baseTime != kNoTime) baseTime += int64_t(GopLength()) * FrameDuration();
    const int32_t tr = picture.temporalReference;
    BeginGopUnseen(picture.pictureCodingType == 3 ? tr + 1 : tr);
}

void CMPEGVideoFrameParser::BeginGopUnseen(int32_t picturesBefore) {
    framesSinceGop = picturesBefore;
    picturesInGop_ = picturesBefore;
    shownInGop_.reset();
    lastShownInGop_ = -1;
    lastTimeCode_ = -1;
    lostSinceHandOver_ = true;
}

void CMPEGVideoFrameParser::TakePicture(FrameRun& run, int64_t at, int64_t length) {
    int64_t stamp = kNoTime, dts = kNoTime, source = 0, delta = 0;
    const bool stamped = isSubstream && FindTimeStamp(at, &stamp, &dts, &source, &delta);
    // (A B picture is shown as it is decoded: its presentation stamp is its decoding time.)
    if (stamped && dts == kNoTime && picture.pictureCodingType == 3) dts = stamp;
    const int32_t tr = picture.temporalReference & 1023;
    // (A B picture is never the first a GOP decodes: one met first after a sequence header while the last GOP's
    // pictures are still counted lost its GOP header with its I picture.)
    const bool firstAfterSequence = framesSinceGop == 0 && picturesInGop_ > 0 && picture.pictureCodingType == 3;
    if (isSubstream && gopCount > 0 && (shownInGop_.test(size_t(tr)) || firstAfterSequence)) TakeLostGopHeader();
    const bool passedOver =
        isSubstream && request.skipLength > 0 && at - request.startPosition < request.skipLength;
    if (isSubstream && !passedOver && framesSinceGop == 0 && gopCount > 0) {
        if (stamped) run.pts = stamp;
        TimeGopFromFirstPicture(run);
        if (stamped && stamp != kNoTime && dts != kNoTime && baseTime != kNoTime)
            stampToSlot_ = baseTime + baseOffset * FrameDuration() - dts;
    } else if (isSubstream && !passedOver && gopCount > 0 && stamped && stamp != kNoTime && baseTime != kNoTime) {
        // A picture with a stamp of its own is timed by it: where pictures before it were lost (their GOP
        // header with them, maybe), counting would have put it early.
        TimeGopFromStamp(run, stamp);
        // Where no GOP's first picture told it (a run begun at a GOP whose I picture has no stamp), a B picture
        // does: it is its GOP's picture TR + 1.
        if (stampToSlot_ == kNoTime && dts != kNoTime && picture.pictureCodingType == 3)
            stampToSlot_ = baseTime + (baseOffset + tr + 1) * FrameDuration() - dts;
        if (dts != kNoTime && stampToSlot_ != kNoTime) {
            const int64_t slot = std::llround(double(dts + stampToSlot_ - baseTime) / double(FrameDuration()));
            if (slot > framesSinceGop + baseOffset) {
                // Pictures went missing: the next GOP without a stamp of its own follows them too.
                lostSinceHandOver_ = true;
                picturesInGop_ += int32_t(slot - baseOffset - framesSinceGop);
            } else if (slot >= baseOffset && slot < framesSinceGop + baseOffset) {
                // Its place in its GOP comes before pictures counted in this one: a GOP began whose header was lost
                // with the pictures that would have shown it (its I picture, and the temporal references seen).
                BeginGopUnseen(int32_t(slot - baseOffset));
            }
            if (slot >= baseOffset) framesSinceGop = int32_t(slot - baseOffset);
        }
    } else if (isSubstream && countPictures && !passedOver && gopCount > 0 && stamped && stamp != kNoTime) {
        TimeGopFromStamp(run, stamp);
    }
    shownInGop_.set(size_t(tr));
    // (A B picture is shown before an anchor of its own GOP: where that anchor was lost, it still counts.)
    lastShownInGop_ = std::max(lastShownInGop_, picture.pictureCodingType == 3 ? tr + 1 : tr);
    MarkFrameStart(run, at, stamped, source, delta);
    run.held += length;
    ++picturesInGop_;  // (timed or not: the next GOP follows them all)
    if (passedOver || gopCount == 0 || baseTime == kNoTime) {
        ReleaseHeld(run);  // no time to give it
        ++framesSinceGop;
    } else {
        TimePicture(run);
    }
    SkipBytes(length);
    DropTimeStamps(at);
}

void CMPEGVideoFrameParser::TimeGopFromFirstPicture(FrameRun& run) {
    const int64_t duration = FrameDuration();
    const int32_t shown = picture.temporalReference + gopPictures_;
    const bool firstOfScan = command == ParseCommand::ScanStart && gopCount == 1;
    // The first picture of a start scan without a stamp: the stream's stamps are missing or sparse, and its
    // pictures are counted, from 0 until a stamp says otherwise.
    if (firstOfScan && run.pts == kNoTime) {
        countPictures = 1;
        run.provisional = true;
        baseTime = -gopPictures_ * duration;
        baseOffset = gopPictures_;
    }
    if (firstOfScan) sequenceStartSource = run.sourcePosition;
    // The GOP's time-code pictures stay the offset, so that the next GOP without a stamp advances the base
    // correctly also when this run did not start at the stream's first GOP.
    if (run.pts != kNoTime) {
        TimeGopFromStamp(run, run.pts);
    } else if (resumeTime_ != kNoTime && picture.pictureCodingType == 1 && run.sourcePosition == resumeSource_) {
        baseTime = resumeTime_ - shown * duration;
        baseOffset = gopPictures_;
    } else if (countPictures && baseTime == kNoTime && run.sourcePosition == sequenceStartSource &&
               sequenceStartTime != kNoTime) {
        baseTime = sequenceStartTime - gopPictures_ * duration;
        baseOffset = gopPictures_;
    } else if (isSubstream && !countPictures && gopCount == 1 && command == ParseCommand::NextFrame) {
        // The stream's first GOP, its first picture without a stamp: no time is known before it.
        TimeGopFromLaterStamp(position);
    }
    if (firstOfScan) run.firstGopStart = baseTime + baseOffset * duration;
    resumeTime_ = kNoTime;
}

void CMPEGVideoFrameParser::TimeGopFromLaterStamp(int64_t at) {
    const int64_t limit = at + int64_t(input->Capacity() / 2);
    int64_t previous = at, stamp = kNoTime;
    SkipBytes(4);  // this picture's start code
    for (;;) {
        uint8_t code = 0;
        const int64_t pos = FindStartCode(&code);
        if (pos < 0 || pos > limit || code == 0xB8 || code == 0xB3) break;
        if (code != 0x00) continue;
        if (StampIn(previous, pos, false, nullptr, &stamp)) {
            baseOffset = gopPictures_;
            baseTime = stamp - (baseOffset + int32_t(Bits(10))) * FrameDuration();
            break;
        }
        previous = pos;
    }
    Skip(-(position - at));
}

void CMPEGVideoFrameParser::TimeGopFromStamp(FrameRun& run, int64_t stamp) {
    const int64_t duration = FrameDuration();
    if (framesSinceGop == 0) baseOffset = gopPictures_;
    const int64_t was = baseTime;
    baseTime = stamp - (baseOffset + picture.temporalReference) * duration;
    if (!run.provisional || was == kNoTime) return;
    // What the start scan timed from 0 moves with the stamp.
    const int64_t shift = baseTime - was;
    results.firstTime += shift;
    results.lastTime += shift;
    if (run.firstGopStart != kNoTime) run.firstGopStart += shift;
    run.provisional = false;
}

void CMPEGVideoFrameParser::TimePicture(FrameRun& run) {
    std::lock_guard<std::recursive_mutex> g(lock);
    const int64_t duration = FrameDuration();
    const int64_t presentation = baseTime + (baseOffset + picture.temporalReference) * duration;
    const int64_t decode = baseTime + (framesSinceGop + baseOffset) * duration;
    const int64_t decodeEnd = decode + duration;
    if (picture.pictureCodingType == 1 && !run.restartNoted) NoteRestartPoint(run, presentation);
    switch (command) {
        case ParseCommand::ScanStart:
            ScanFirstPicture(run, presentation, decode, decodeEnd);
            ExtendLastTime(presentation, duration);
            break;
        case ParseCommand::ScanEnd:
        case ParseCommand::Demultiplex:
            ExtendLastTime(presentation, duration);
            break;
        case ParseCommand::SeekTime:
            SeekPicture(run, presentation, decode, duration);
            break;
        default:
            ++framesSinceGop;
            break;
    }
    topFieldFirst = picture.topFieldFirst;
    // (A picture its ring could not hold to its end is cut: it is not handed over.)
    if (run.streaming && run.held > 0 && !input->Overflowed()) {
        // Bytes lost before the picture or inside it, or, for certain (scrambled ones dropped), its own tail
        // (the next start code came after the loss): what came of it goes on, saying that bytes are missing. (A
        // loss where it ends comes before the next picture too.)
        int64_t lost = 0;
        bool certain = false;
        const int64_t end = consumed_ + run.held;
        if (LossesIn(consumed_ - 1, end, &lost, &certain) || (LossesIn(end - 1, end + 1, &lost, &certain) && certain))
            lostSinceHandOver_ = true;
        DropLosses(end - 1);
        HandOverFrame(run, presentation, decode, decodeEnd);
        if (run.standIn) {
            const FrameRun::Shown& b = run.shownBefore;
            result = b.type;
            temporalReference = b.temporalReference;
            framePosition.time = b.time;
            framePosition.streamPosition = b.streamOffset;
            framePosition.sourcePosition = b.sourcePosition;
            framePosition.length = int32_t(b.length);
            results.frameStart = b.decode;
            results.frameEnd = b.decode + duration;
        }
    }
}

void CMPEGVideoFrameParser::NoteRestartPoint(FrameRun& run, int64_t presentation) {
    FramePosition& e = gopEntries[gopCount & 1];
    e.Init();
    e.time = presentation;
    e.streamPosition = run.streamOffset;
    e.sourcePosition = run.sourcePosition;
    e.length = int32_t(run.held);
    run.restartNoted = true;
}

void CMPEGVideoFrameParser::ScanFirstPicture(FrameRun& run, int64_t presentation, int64_t decode,
                                             int64_t decodeEnd) {
    if (gopCount == 1)
        results.firstTime = run.firstPicture ? presentation : std::min(results.firstTime, presentation);
    run.firstPicture = false;
    ReportFrame(run, presentation, decode, decodeEnd);
}

void CMPEGVideoFrameParser::ExtendLastTime(int64_t presentation, int64_t duration) {
    // Only pictures shown no later than their place in the GOP can end it.
    if (picture.temporalReference <= framesSinceGop && presentation + duration > results.lastTime)
        results.lastTime = presentation + duration;
    ++framesSinceGop;
}

void CMPEGVideoFrameParser::SeekPicture(FrameRun& run, int64_t presentation, int64_t decode, int64_t duration) {
    const int64_t target = request.targetTime;
    const int32_t tr = picture.temporalReference;
    const bool anchor = picture.pictureCodingType == 1 || picture.pictureCodingType == 2;
    const FrameRun::Shown self{presentation, decode, run.streamOffset, run.sourcePosition, run.held,
                               picture.pictureCodingType, tr};
    if (presentation <= target && target < presentation + duration) {
        run.stop = true;  // the target's picture
    } else if (anchor && run.anchorShown != kNoTime && run.anchorShown > target && presentation > run.anchorShown &&
               run.shownBefore.time != kNoTime) {
        // The pictures shown before the last anchor all come before the next one (not its second field): the
        // target's was lost. The one shown latest before the target stands for it, so the seek restarts where a
        // decoder showing the target starts (for a leading B picture, the GOP before), not at a later GOP whose I
        // picture is shown after the target.
        run.stop = true;
        run.standIn = true;
    } else if (presentation - tr * duration <= target) {
        ReleaseHeld(run);  // the GOP's first shown picture is not later than the target: go on
        ++framesSinceGop;
    } else if (lastGopBase_ == kNoTime) {
        ReleaseHeld(run);  // this run's first GOP starts after the target: no frame
        run.stop = true;
    } else if (tr == 0) {
        run.stop = true;  // a later GOP starts after the target: its first shown picture
    } else {
        ReleaseHeld(run);
        ++framesSinceGop;
    }
    if (anchor) run.anchorShown = presentation;
    if (!run.stop && presentation <= target &&
        (run.shownBefore.time == kNoTime || presentation >= run.shownBefore.time))
        run.shownBefore = self;
}

void CMPEGVideoFrameParser::HandOverFrame(FrameRun& run, int64_t presentation, int64_t decode, int64_t decodeEnd) {
    uint8_t* bytes = input->PeekWhole(uint32_t(run.held));
    if (!bytes) return;
    if (command == ParseCommand::Demultiplex) {
        if (request.sink) {
            ULONG written = 0;
            request.sink->Write(bytes, ULONG(run.held), &written);
        }
    } else if (command == ParseCommand::SeekTime || command == ParseCommand::NextFrame) {
        frameData = bytes;
        frameLength = int32_t(run.held);
        temporalReference = picture.temporalReference;
        ReportFrame(run, presentation, decode, decodeEnd);
        discontinuity = lostSinceHandOver_;
        lostSinceHandOver_ = false;
        if (command == ParseCommand::NextFrame) run.stop = true;
    }
    if (!run.stop) ConsumeTo(consumed_ + run.held);
    run.held = 0;
}

void CMPEGVideoFrameParser::ReportFrame(const FrameRun& run, int64_t presentation, int64_t decode,
                                        int64_t decodeEnd) {
    result = picture.pictureCodingType;
    framePosition.time = presentation;
    framePosition.streamPosition = run.streamOffset;
    framePosition.sourcePosition = run.sourcePosition;
    framePosition.length = int32_t(run.held);
    results.frameStart = decode;
    results.frameEnd = decodeEnd;
}

}  // namespace demux
