// Program-stream parser: pack headers, system headers and PES packets of MPEG-1 system streams and
// MPEG-2 program streams. The demultiplexer core implements OnPacket.
#pragma once

#include <set>

#include "filters/demux/parsers/bitstream.h"

namespace demux {

class CPackHeader : public CParseElement {
public:
    int32_t Parse(CBitstreamParser* p, int32_t argument) override;
    int32_t isMpeg2 = 0;
    int64_t scr = 0;  // MPEG-2: 27 MHz (base x 300 + extension); MPEG-1: 90 kHz
    int32_t muxRate = 0;
};

class CSystemHeader : public CParseElement {
public:
    int32_t Parse(CBitstreamParser* p, int32_t argument) override;
    int32_t rateBound = 0, audioBound = 0, fixedFlag = 0, cspsFlag = 0;
    int32_t systemAudioLockFlag = 0, systemVideoLockFlag = 0, videoBound = 0, reserved = 0;
    int32_t streams[47 * 3 + 1] = {};  // {stream_id, bound scale, size bound} ..., 0
    int32_t streamCount = 0;
};

class CPacketHeader : public CParseElement {
public:
    // argument: the stream_id byte, or-ed with 0x10000 to read the length only.
    int32_t Parse(CBitstreamParser* p, int32_t argument) override;
    int32_t streamId = 0;
    int32_t packetSize = 0;
    int32_t payloadLength = 0;
    int32_t stdBufferScale = 0, stdBufferSize = 0;
    int32_t isMpeg2 = 0;
    int64_t pts = kNoTime, dts = kNoTime;  // 90 kHz
    int32_t firstAccessUnit = -1;

protected:
    bool ReadTimeStamp(CBitstreamParser* p, int64_t* out);
};

struct MPEGSystemParserState {
    int32_t byteRate = 0;
    // Set by a start scan that met program-stream structure: a pack header followed at its end by the next
    // system start code, or three packets each beginning where the one before ends. A chance 00 00 01 C0 inside
    // audio data is no such structure.
    int32_t structureFound = 0;
};

class CMPEGSystemParser : public CVideoParser, public MPEGSystemParserState {
public:
    explicit CMPEGSystemParser(ByteRing* input) : CVideoParser(input) {}
    CMPEGSystemParser(ByteRing* input, ISequentialStream* source) : CVideoParser(input, source) {}

    int64_t NextElement(CParseElement** element) override;
    int32_t Run() override;
    virtual bool OnPacket(int32_t streamId, int32_t payloadLength, int64_t pts, int64_t dts,
                          int64_t packetPosition) = 0;
    // The source parser feeding this one reads its source again from `position` (a seek of its source, on its
    // own thread); false when it cannot.
    virtual bool ReadFrom(int64_t position) {
        (void)position;
        return false;
    }
    // The source parser feeding this one met where its video can start (a sequence header), at `time` (its
    // stamp; 0 without one).
    virtual void OnVideoStart(int64_t time) { (void)time; }
    // The source parser feeding this one cannot read its source as what it was taken for: the streams it feeds
    // end with `error` once what they hold is read.
    virtual void OnSourceError(HRESULT error) { (void)error; }
    // Bytes of the stream went missing before its next packet (see CBitstreamParser::NoteLoss).
    virtual void OnLoss(int32_t streamId, int64_t bytes, bool certain, bool open) {
        (void)streamId, (void)bytes, (void)certain, (void)open;
    }

    bool FindStreamPacket(int64_t position, int32_t streamId);
    // The last start scan met the stream's packets, none of them with a time stamp.
    bool StreamUnstamped(int32_t streamId) const { return seen_.count(streamId) != 0 && !stamped_.count(streamId); }
    int32_t GetByteRate() const { return byteRate; }

    CPacketHeader packetHeader;
    CPackHeader packHeader;
    CSystemHeader systemHeader;
    int32_t firstAccessUnit = 0;

private:
    void NoteStructure(int64_t position, const CParseElement* element);
    int64_t chainStart_ = -1;      // where the row of elements under way begins
    int64_t structureStart_ = -1;  // and where the row that showed the structure began
    int64_t chainEnd_ = -1;        // where the element met last ends
    int32_t chainLength_ = 0;    // elements met in a row, each beginning where the one before ends
    bool chainHasPack_ = false;  // the row holds a pack header
    std::set<int32_t> seen_, stamped_;  // the streams the start scan met, and those it met with a time stamp
};

}  // namespace demux
