/*
 * Walks MPEG-1 system or MPEG-2 program data from start code to start code and passes packets,
 * with stream id, payload length and time stamps, to OnPacket. NextElement finds a start code,
 * lets one of three reusable header objects read what follows, and rewinds to that start code; Run
 * then steps over the header and acts on the current command. A header object is overwritten by
 * the next element of its kind, so its fields hold only until then. In a start scan NoteStructure
 * must run before a packet is judged, because Run relies on its count of adjoining elements.
 */
#include "filters/demux/parsers/system_parser.h"

#include <algorithm>

namespace demux {

// The first two bits tell the formats apart: 01 is MPEG-2, anything else is read as MPEG-1. Marker
// bits are stepped over unchecked, so the result is 1 whatever the bytes hold.
int32_t CPackHeader::Parse(CBitstreamParser* p, int32_t) {
    if (p->Bits(2) == 1) {
        // The clock base has 33 bits, split 3 + 15 + 15 by marker bits. The cast comes before the
        // shift because the top three bits do not fit in 32 bits once moved up by 30.
        int64_t base = int64_t(p->Bits(3)) << 30;
        p->Bits(1);
        base |= int64_t(p->Bits(15)) << 15;
        p->Bits(1);
        base |= p->Bits(15);
        p->Bits(1);
        int64_t ext = p->Bits(9);
        p->Bits(1);
        muxRate = int32_t(p->Bits(22));
        p->Bits(2);
        p->Bits(5);
        uint32_t stuffing = p->Bits(3);
        // Up to seven stuffing bytes belong to the header, so they are consumed before the caller
        // measures its length.
        p->SkipBytes(stuffing);
        scr = base * 300 + ext;
        isMpeg2 = 1;
    } else {
        p->Bits(2);
        int64_t base = int64_t(p->Bits(3)) << 30;
        p->Bits(1);
        base |= int64_t(p->Bits(15)) << 15;
        p->Bits(1);
        base |= p->Bits(15);
        p->Bits(2);
        muxRate = int32_t(p->Bits(22));
        p->Bits(1);
        scr = base;
        isMpeg2 = 0;
    }
    return 1;
}

int32_t CSystemHeader::Parse(CBitstreamParser* p, int32_t) {
    int32_t headerLength = int32_t(p->Bits(16));
    if (p->Bits(1) != 1) return 0;
    rateBound = int32_t(p->Bits(22));
    if (p->Bits(1) != 1) return 0;
    audioBound = int32_t(p->Bits(6));
    fixedFlag = int32_t(p->Bits(1));
    cspsFlag = int32_t(p->Bits(1));
    systemAudioLockFlag = int32_t(p->Bits(1));
    systemVideoLockFlag = int32_t(p->Bits(1));
    if (p->Bits(1) != 1) return 0;
    videoBound = int32_t(p->Bits(5));
    reserved = int32_t(p->Bits(8));
    // The length counts the bytes after itself, six of which are the fixed fields read above. A
    // length of 12 leaves 6, which is two stream entries of three bytes.
    int32_t remaining = headerLength - 6;
    streamCount = 0;
    while (remaining > 0) {
        uint32_t id;
        if (!p->GetBits(8, &id)) return 0;
        remaining -= 1;
        // A byte without the high bit is no stream id; it costs one byte and the loop goes on with
        // the next.
        if (!(id & 0x80)) continue;
        if (p->Bits(2) != 3) return 0;
        int32_t scale = int32_t(p->Bits(1));
        int32_t size = int32_t(p->Bits(13));
        // Entries beyond the 47th are still read, so that the position and the remaining count
        // stay right, but not stored. This also leaves room for the closing 0.
        if (streamCount < 47) {
            streams[streamCount * 3] = int32_t(id);
            streams[streamCount * 3 + 1] = scale;
            streams[streamCount * 3 + 2] = size;
            ++streamCount;
        }
        remaining -= 2;
    }
    streams[streamCount * 3] = 0;
    // Negative when the last entry runs past the declared length: a length of 7 leaves 1, and one
    // entry takes it to -2.
    return remaining >= 0;
}

// Expects the 4-bit prefix to be consumed already. The 36 bits read here complete the five bytes
// that callers subtract for a stamp.
bool CPacketHeader::ReadTimeStamp(CBitstreamParser* p, int64_t* out) {
    int64_t t = int64_t(p->Bits(3)) << 30;
    p->Bits(1);
    t |= int64_t(p->Bits(15)) << 15;
    p->Bits(1);
    t |= p->Bits(15);
    p->Bits(1);
    *out = t;
    return true;
}

// payloadLength starts as the packet's length field and is lowered with each header byte read, so
// that it ends as the bytes still to come after the header. Negative results are raised to 0.
int32_t CPacketHeader::Parse(CBitstreamParser* p, int32_t argument) {
    isMpeg2 = 0;
    pts = dts = kNoTime;
    firstAccessUnit = -1;
    streamId = argument & 0xFF;
    int32_t len = int32_t(p->Bits(16));
    payloadLength = len;
    // Adds the start code (4 bytes) and the length field (2) to give the whole packet's size.
    packetSize = len + 6;
    // Length only: the stamps stay kNoTime, which keeps Run from taking this packet as a match.
    if (argument & 0x10000) return 1;
    // Padding is consumed here as if it were header, so the element spans the whole packet and no
    // payload is left.
    if (streamId == 0xBE) {
        p->SkipBytes(payloadLength);
        payloadLength = 0;
        return 1;
    }
    // These ids carry no stamps or header extension; the payload starts right after the length.
    if (streamId == 0xBF || streamId == 0xBC || streamId >= 0xF0) return 1;
    uint32_t c = p->Bits(8);
    payloadLength -= 1;
    // Stuffing before an MPEG-1 header. The length check keeps a packet of nothing but 0xFF from
    // running into the next one.
    while (c == 0xFF) {
        if (payloadLength <= 0) {
            payloadLength = 0;
            return 1;
        }
        c = p->Bits(8);
        payloadLength -= 1;
    }
    if ((c & 0xC0) == 0x80) {
        isMpeg2 = 1;
        uint32_t flags = p->Bits(2);
        p->Bits(6);
        int32_t hdr = int32_t(p->Bits(8));
        payloadLength -= 2;
        if (flags & 2) {
            p->Bits(4);
            ReadTimeStamp(p, &pts);
            payloadLength -= 5;
            hdr -= 5;
        }
        if (flags & 1) {
            p->Bits(4);
            ReadTimeStamp(p, &dts);
            payloadLength -= 5;
            hdr -= 5;
        } else {
            // Without a decoding stamp of its own a packet is decoded when it is presented; with
            // neither stamp both stay kNoTime.
            dts = pts;
        }
        // What the stamps did not use is other optional fields and stuffing. With a header length
        // of 10 and only a PTS, 5 bytes are skipped.
        if (hdr > 0) {
            p->SkipBytes(hdr);
            payloadLength -= hdr;
        }
        if (payloadLength < 0) payloadLength = 0;
        // Private stream 1 opens with four bytes: a sub-stream id, a byte not used here and a
        // 16-bit pointer. All four are taken off the payload whatever the sub-stream id is.
        if (streamId == 0xBD && payloadLength >= 4) {
            uint32_t sub = p->Bits(8);
            p->Bits(8);
            uint32_t pointer = p->Bits(16);
            if ((sub >= 0xA0 && sub <= 0xAF) || (sub >= 0x80 && sub <= 0x8F)) {
                // The sub-stream id goes above the stream id, so that streams sharing 0xBD stay
                // distinct: 0x80 gives 0x8000BD. The pointer counts from 1, so 1 becomes offset 0
                // and 0 becomes -1, for none.
                streamId |= int32_t(sub << 16);
                firstAccessUnit = int32_t(pointer) - 1;
            }
            payloadLength -= 4;
        }
        return 1;
    }
    if ((c & 0xC0) == 0x40) {
        stdBufferScale = int32_t((c >> 5) & 1);
        // A 13-bit size: the low five bits of this byte, then the next eight. The byte after it
        // takes over as c for the stamp test below.
        stdBufferSize = int32_t(((c & 0x1F) << 8) | p->Bits(8));
        payloadLength -= 1;
        c = p->Bits(8);
        payloadLength -= 1;
        if (payloadLength < 0) payloadLength = 0;
    }
    if ((c >> 4) == 2 || (c >> 4) == 3) {
        // The first stamp byte is already in c, with the prefix in its upper half, so
        // ReadTimeStamp cannot be used. Bits 3 to 1 are the top of the stamp: 0x23 gives 1 << 30.
        int64_t t = int64_t((c >> 1) & 7) << 30;
        t |= int64_t(p->Bits(15)) << 15;
        p->Bits(1);
        t |= p->Bits(15);
        p->Bits(1);
        pts = t;
        payloadLength -= 4;
        if ((c >> 4) == 3) {
            if (p->Bits(4) != 1) {
                if (payloadLength < 0) payloadLength = 0;
                return 0;
            }
            ReadTimeStamp(p, &dts);
            payloadLength -= 5;
        } else {
            dts = pts;
        }
        if (payloadLength < 0) payloadLength = 0;
        return 1;
    }
    if (payloadLength < 0) payloadLength = 0;
    // 0x0F is the MPEG-1 mark for no stamps. NextElement ignores this result, so a packet with
    // another byte here is still returned, without stamps.
    return c == 0x0F;
}

// Returns the start code's position and leaves the parser there, or returns -1 at the end of the
// data or at an end code. The element points to a member of this object; the caller does not own
// it.
int64_t CMPEGSystemParser::NextElement(CParseElement** element) {
    *element = nullptr;
    int64_t lastPosition = position;
    for (;;) {
        const uint8_t* codePtr = nullptr;
        int32_t len = 0;
        int64_t pos = FindSync(&codePtr, &len);
        if (pos < 0) return -1;
        uint8_t code = codePtr[3];
        CParseElement* el = nullptr;
        if (code == 0x00) {
            // The 00 may itself begin the next prefix, as in 00 00 01 00 00 01 BA, so the search
            // resumes on it.
            Skip(-1);
            continue;
        } else if (code == 0xB9) {
            return -1;
        } else if (code == 0xBA) {
            packHeader.Parse(this, code);
            el = &packHeader;
        } else if (code == 0xBB) {
            if (!systemHeader.Parse(this, code)) {
                // Goes back to just after the start code, as a failed parse may have read over a
                // real one.
                Skip(-(position - (pos + 4)));
                continue;
            }
            el = &systemHeader;
        } else if (code < 0xBA) {
            // Codes 01 to B8 belong to the video data, not to this layer. The two skips together
            // put the position right after this start code.
            int64_t x = (pos + 4) - lastPosition;
            Skip(-(position - lastPosition));
            Skip(x);
            lastPosition = pos + 4;
            continue;
        } else {
            int32_t arg = code;
            int32_t target = int32_t(request.targetTime);
            // Packets of other streams need only their length. Just the low byte is compared,
            // since a sub-stream id is known only after parsing; Run compares the full id.
            if (request.command == ParseCommand::FindTimedPacket && target != 0 && (target & 0xFF) != code)
                arg |= 0x10000;
            packetHeader.Parse(this, arg);
            el = &packetHeader;
        }
        el->position.Init();
        el->position.time = kNoTime;
        el->position.streamPosition = pos;
        // Header bytes only, start code included: 14 for an MPEG-2 packet with just a PTS and no
        // stuffing. The payload is not part of it.
        el->position.length = int32_t(position - pos);
        Skip(-(position - pos));
        *element = el;
        return pos;
    }
}

void CMPEGSystemParser::NoteStructure(int64_t pos, const CParseElement* el) {
    // A packet's position.length stops at its payload, so the whole packet size is needed to tell
    // where the next element should begin.
    const int64_t length = el == &packetHeader ? packetHeader.packetSize : el->position.length;
    if (pos == chainEnd_) {
        ++chainLength_;
    } else {
        chainLength_ = 1;
        chainHasPack_ = false;
        chainStart_ = pos;
    }
    chainHasPack_ = chainHasPack_ || el == &packHeader;
    chainEnd_ = pos + length;
    // A 14-byte pack header at 0 and a packet at 14 make a row of two with a pack, which is
    // enough, and structureStart_ becomes 0. Later rows do not move it.
    if (!structureFound && (chainLength_ >= 3 || (chainHasPack_ && chainLength_ >= 2))) {
        structureFound = 1;
        structureStart_ = chainStart_;
    }
}

int32_t CMPEGSystemParser::Run() {
    command = request.command;
    count = 0;
    if (command == ParseCommand::FindTimedPacket) result = 0;
    if (command == ParseCommand::ScanStart) {
        results.firstTime = results.lastTime = kNoTime;
        structureFound = 0;
        seen_.clear();
        stamped_.clear();
        chainEnd_ = -1;
        chainLength_ = 0;
    }
    if (frameLength) {
        Skip(frameLength);
        frameLength = 0;
    }
    const int32_t target = int32_t(request.targetTime);
    for (;;) {
        CParseElement* el = nullptr;
        int64_t pos = NextElement(&el);
        if (pos < 0) {
            // Tells the streams that the data is over, also where it stops without an end code.
            if (command == ParseCommand::Demultiplex) OnPacket(0xB9, 0, 0, 0, 0);
            break;
        }
        if (command == ParseCommand::ScanStart) NoteStructure(pos, el);
        if (el == &packHeader || el == &systemHeader) {
            // The rate field counts units of 50 bytes per second, so 10080 means 504000. A zero
            // field keeps the rate known before.
            if (el == &packHeader && packHeader.muxRate) byteRate = packHeader.muxRate * 50;
            Skip(el->position.length);
        } else {
            CPacketHeader& h = packetHeader;
            int64_t pts = h.pts != kNoTime ? Pts90kTo100ns(h.pts) : kNoTime;
            int64_t dts = h.dts != kNoTime ? Pts90kTo100ns(h.dts) : kNoTime;
            Skip(el->position.length);
            // A packet the start scan meets that follows no element is a chance start code (in a lead-in, say),
            // until one follows it: it describes no stream.
            if (command == ParseCommand::ScanStart && chainLength_ < 2) {
                Skip(h.payloadLength);
                continue;
            }
            bool counted = true;
            switch (command) {
                case ParseCommand::ScanStart:
                    // Stamps need not arrive in order, so the lowest is kept here and the highest
                    // below. The cases fall through: a start scan also updates lastTime and
                    // delivers the packet.
                    if (pts != kNoTime && (results.firstTime == kNoTime || pts < results.firstTime))
                        results.firstTime = pts;
                    seen_.insert(h.streamId);
                    if (pts != kNoTime) stamped_.insert(h.streamId);
                    [[fallthrough]];
                case ParseCommand::ScanEnd:
                    if (pts != kNoTime && (results.lastTime == kNoTime || pts > results.lastTime))
                        results.lastTime = pts;
                    [[fallthrough]];
                case ParseCommand::Demultiplex:
                    // Set before the call so that OnPacket can read it. Run does not skip the
                    // payload afterwards: the next search starts where the handler leaves the
                    // position.
                    firstAccessUnit = (h.streamId & 0xFF) == 0xBD ? h.firstAccessUnit : 0;
                    OnPacket(h.streamId, h.payloadLength, pts, dts, pos);
                    break;
                case ParseCommand::FindTimedPacket: {
                    // A match needs the full id, a stamp and some payload.
                    if (!(h.streamId == target && pts != kNoTime && h.payloadLength > 0)) {
                        Skip(h.payloadLength);
                        break;
                    }
                    framePosition.sourcePosition = pos;
                    int64_t payloadStart = position;
                    int32_t payload = h.payloadLength;
                    // Tests the length by looking for the start code after the payload, then
                    // returns to the payload start either way. With a payload of 2000 at position
                    // 0, a next code at 2014 passes and one at 2049 does not. Finding no further
                    // code passes too, so the last packet of the data can match.
                    SkipBytes(payload);
                    const uint8_t* codePtr = nullptr;
                    int32_t len = 0;
                    int64_t next = FindSync(&codePtr, &len);
                    uint8_t nextCode = next >= 0 ? codePtr[3] : 0;
                    Skip(-(position - payloadStart));
                    if (next >= 0 && (next - pos > payload + 48 || nextCode < 0xB9)) {
                        counted = false;  // the length is not trusted: search on from the payload start
                        break;
                    }
                    result = target;
                    frameLength = 0;
                    results.packetPts = pts;
                    results.packetDts = dts;
                    framePosition.time = pts;
                    framePosition.streamPosition = 0;
                    command = ParseCommand::None;
                    return 0;
                }
                default:
                    Skip(h.payloadLength);
                    break;
            }
            if (!counted) continue;
            ++count;
        }
        // The start scan looks for the stream in the first MiB and reads the first MiB of it, wherever in there it
        // begins.
        if (command == ParseCommand::ScanStart && position > (structureFound ? structureStart_ : 0) + 0x100000) break;
    }
    command = ParseCommand::None;
    return 0;
}

// Passes the stream id in targetTime, where Run expects it for this command, sub-stream id
// included. On success the stamps are in results and the parser stands at the packet's payload. An
// id of 0 is never found.
bool CMPEGSystemParser::FindStreamPacket(int64_t pos, int32_t streamId) {
    request = ParseRequest{};
    request.startPosition = pos;
    request.targetTime = streamId;
    request.command = ParseCommand::FindTimedPacket;
    Run();
    return result != 0;
}

}  // namespace demux
