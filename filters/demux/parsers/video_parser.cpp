#include "filters/demux/parsers/video_parser.h"

#include <algorithm>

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
    baseTime = 0;
    resumeTime_ = kNoTime;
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
        if (endPos <= pos + 4 && el == &picture && position == endPos) {
            // Nothing but the start code before the end of the data: not a picture.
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
    command = request.command;
    count = 0;
    bool streaming = false;
    switch (command) {
        case ParseCommand::ScanStart:
            gopCount = sequenceCount = 0;
            results.firstTime = results.lastTime = 0;
            break;
        case ParseCommand::Demultiplex:
        case ParseCommand::SeekTime:
            gopCount = 0;
            result = 0;
            streaming = true;
            break;
        case ParseCommand::NextGroup:
            sequenceCount = gopCount = 0;
            result = 0;
            break;
        case ParseCommand::NextFrame:
            result = 0;
            streaming = true;
            break;
        default:
            break;
    }
    // Scans leave the continuing state of the frame runs alone.
    const int64_t savedBase = baseTime;
    const int32_t savedOffset = baseOffset, savedGops = gopCount, savedFrames = framesSinceGop,
                  savedSequences = sequenceCount;
    if (frameLength) {
        ConsumeTo(consumed_ + frameLength);
        frameLength = 0;
    }
    endOfStream = 0;
    const int64_t D0 = FrameDuration();
    (void)D0;
    int64_t acc = 0, pts = kNoTime, dts = kNoTime, streamOffset = 0, sourcePos = 0;
    // Pictures of the current GOP are counted across runs: a frame run ends after each picture, and the next
    // GOP without a stamp must still advance the base by them.
    int32_t& l = picturesInGop_;
    int32_t m = 0;
    bool stop = false, firstPicture = true;
    while (!stop) {
        if (!streaming && acc) {
            ConsumeTo(consumed_ + acc);
            acc = 0;
        }
        CParseElement* el = nullptr;
        int64_t epos = NextElement(&el);
        if (epos < 0 || !el) break;
        int64_t gap = epos - (consumed_ + acc);
        if (gap > 0) {
            if (acc) acc += gap;
            else ConsumeTo(epos);
        }
        const int64_t elen = el->position.length;
        const int64_t D = FrameDuration();
        if (el == &sequence) {
            std::lock_guard<std::recursive_mutex> g(lock);
            ConsumeTo(consumed_ + acc);
            acc = 0;
            int64_t delta = 0, src = 0;
            if (isSubstream && !FindTimeStamp(epos, &pts, &dts, &src, &delta)) {
                pts = dts = kNoTime;
                FindPacketPosition(epos, &src, &delta);
            }
            int32_t w, h, num, den, ax, ay;
            sequence.GetSize(&w, &h);
            sequence.GetFrameRate(&num, &den);
            sequence.GetAspectRatio(&ax, &ay);
            formatChanged = w != width || h != height || num != frameRateNumerator || den != frameRateDenominator ||
                            ax != aspectX || ay != aspectY || sequence.isMpeg2 != isMpeg2;
            if (formatChanged) {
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
                headerLength = int32_t(std::min<int64_t>(elen, sizeof headerBytes));
                Read(headerLength, headerBytes);
                if (elen > headerLength) Skip(elen - headerLength);
                acc = 0;
            } else {
                acc = elen;
                SkipBytes(elen);
            }
            if (isSubstream) {
                streamOffset = delta;
                sourcePos = src;
            } else {
                streamOffset = 0;
                sourcePos = epos;
            }
            ++sequenceCount;
            framesSinceGop = 0;
        } else if (el == &gop) {
            const int64_t previousBase = baseTime;
            int32_t tcPictures = 0;
            int64_t tc = gop.GetTimeCode(&tcPictures, nullptr);
            gopPictures_ = tcPictures;
            if (!(command == ParseCommand::ScanStart && sequenceCount == 0)) {
                if (isSubstream) {
                    int64_t tp = kNoTime, td = kNoTime, src = 0, delta = 0;
                    bool found = FindTimeStamp(epos, &tp, &td, &src, &delta);
                    if (found || framesSinceGop > 0) {
                        pts = found ? tp : kNoTime;
                        dts = found ? td : kNoTime;
                    }
                    if (l > 0 && gopCount > 0 && baseTime != kNoTime) {
                        baseTime += ((l + baseOffset) - tcPictures) * D;
                        baseOffset = tcPictures;
                    }
                    if (streaming && acc == 0 && (found || FindPacketPosition(epos, &src, &delta))) {
                        streamOffset = delta;
                        sourcePos = src;
                    }
                } else {
                    baseTime = tc;
                    baseOffset = tcPictures;
                    if (streaming && acc == 0) {
                        streamOffset = 0;
                        sourcePos = epos;
                    }
                }
                openGop = gop.closedGop == 0;
                acc += elen;
                if (!(count == 0 && gopCount != 0)) {
                    ++gopCount;
                    gopEntries[gopCount & 1].length = 0;  // this GOP's I picture is still to come
                }
                if (command == ParseCommand::ScanStart && gopCount == 1) startTimeCode = gop.timeCode;  // the stream's first time code
            }
            (void)previousBase;
            if (command == ParseCommand::NextGroup) {
                result = 0xB8;
                framePosition.streamPosition = 0;
                framePosition.sourcePosition = epos;
                framePosition.time = baseTime == kNoTime ? kNoTime : baseTime + baseOffset * D;
                stop = true;
            }
            SkipBytes(elen);
            framesSinceGop = 0;
            m = 0;
            l = 0;
            lastGopBase_ = previousBase;
        } else {
            const int32_t tr = picture.temporalReference;
            const int32_t type = picture.pictureCodingType;
            int64_t picPts = kNoTime, picDts = kNoTime, src = 0, delta = 0;
            bool found = isSubstream && FindTimeStamp(epos, &picPts, &picDts, &src, &delta);
            bool passedOver = isSubstream && request.skipLength > 0 &&
                              epos - request.startPosition < request.skipLength;
            if (isSubstream && !passedOver && framesSinceGop == 0 && gopCount > 0) {
                if (found) {
                    pts = picPts;
                    dts = picDts;
                }
                if (pts != kNoTime) {
                    // Keep the GOP's time-code pictures as the offset, so that the next GOP without a stamp
                    // advances the base correctly also when this run did not start at the stream's first GOP.
                    baseTime = pts - (tr + gopPictures_) * D;
                    baseOffset = gopPictures_;
                } else if (resumeTime_ != kNoTime && type == 1 && sourcePos == resumeSource_) {
                    baseTime = resumeTime_ - (tr + gopPictures_) * D;
                    baseOffset = gopPictures_;
                }
                resumeTime_ = kNoTime;
            }
            if (streaming && acc == 0) {
                if (!isSubstream) {
                    streamOffset = 0;
                    sourcePos = epos;
                } else if (found || FindPacketPosition(epos, &src, &delta)) {
                    streamOffset = delta;
                    sourcePos = src;
                }
            }
            acc += elen;
            if (passedOver || gopCount == 0 || baseTime == kNoTime) {
                ConsumeTo(consumed_ + acc);
                acc = 0;
                ++framesSinceGop;
            } else {
                std::lock_guard<std::recursive_mutex> g(lock);
                int64_t presentation = baseTime + (baseOffset + tr) * D;
                int64_t decode = baseTime + (framesSinceGop + baseOffset) * D;
                int64_t decodeEnd = decode + D;
                if (type == 1 && m == 0) {
                    FramePosition& e = gopEntries[gopCount & 1];
                    e.Init();
                    e.time = presentation;
                    e.streamPosition = streamOffset;
                    e.sourcePosition = sourcePos;
                    e.length = int32_t(acc);
                    m = 1;
                }
                ++l;
                switch (command) {
                    case ParseCommand::ScanStart:
                        if (gopCount == 1) results.firstTime = firstPicture ? presentation : std::min(results.firstTime, presentation);
                        firstPicture = false;
                        result = type;
                        framePosition.time = presentation;
                        framePosition.streamPosition = streamOffset;
                        framePosition.sourcePosition = sourcePos;
                        framePosition.length = int32_t(acc);
                        results.frameStart = decode;
                        results.frameEnd = decodeEnd;
                        [[fallthrough]];
                    case ParseCommand::ScanEnd:
                    case ParseCommand::Demultiplex:
                        if (tr <= framesSinceGop && presentation + D > results.lastTime) results.lastTime = presentation + D;
                        ++framesSinceGop;
                        break;
                    case ParseCommand::SeekTime: {
                        const int64_t target = request.targetTime;
                        if (presentation <= target && target < presentation + D) {
                            stop = true;
                        } else if (presentation - tr * D <= target) {
                            ConsumeTo(consumed_ + acc);
                            acc = 0;
                            ++framesSinceGop;
                        } else if (lastGopBase_ == kNoTime) {
                            ConsumeTo(consumed_ + acc);
                            acc = 0;
                            stop = true;
                        } else if (tr == 0) {
                            stop = true;
                        } else {
                            ConsumeTo(consumed_ + acc);
                            acc = 0;
                            ++framesSinceGop;
                        }
                        break;
                    }
                    default:
                        ++framesSinceGop;
                        break;
                }
                topFieldFirst = picture.topFieldFirst;
                if (streaming && acc > 0 && acc <= int64_t(input->Capacity())) {
                    uint8_t* p = input->PeekContiguous(uint32_t(acc));
                    if (p) {
                        if (command == ParseCommand::Demultiplex) {
                            if (request.sink) {
                                ULONG w = 0;
                                request.sink->Write(p, ULONG(acc), &w);
                            }
                        } else if (command == ParseCommand::SeekTime || command == ParseCommand::NextFrame) {
                            frameData = p;
                            frameLength = int32_t(acc);
                            result = type;
                            framePosition.time = presentation;
                            framePosition.streamPosition = streamOffset;
                            framePosition.sourcePosition = sourcePos;
                            framePosition.length = int32_t(acc);
                            results.frameStart = decode;
                            results.frameEnd = decodeEnd;
                            temporalReference = tr;
                            if (command == ParseCommand::NextFrame) stop = true;
                        }
                        if (!stop) ConsumeTo(consumed_ + acc);
                        acc = 0;
                    }
                }
            }
            SkipBytes(elen);
            DropTimeStamps(epos);
        }
        ++count;
        if (command == ParseCommand::ScanStart && gopCount > 1) stop = true;
    }
    if (acc) ConsumeTo(consumed_ + acc);
    if (command == ParseCommand::Demultiplex && request.sink) {
        ULONG w = 0;
        request.sink->Write(nullptr, 0, &w);
    }
    if (command == ParseCommand::None || command == ParseCommand::ScanStart || command == ParseCommand::ScanEnd) {
        baseTime = savedBase;
        baseOffset = savedOffset;
        gopCount = savedGops;
        framesSinceGop = savedFrames;
        sequenceCount = savedSequences;
    } else {
        gopParity = gopCount & 1;
    }
    command = ParseCommand::None;
    return 0;
}

}  // namespace demux
