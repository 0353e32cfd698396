// MPEG-1/2 video: sequence, GOP and picture headers, and the frame parser that cuts a video elementary
// stream into timed frames.
#pragma once

#include <bitset>

#include <mutex>

#include "filters/demux/parsers/bitstream.h"

namespace demux {

// The most a video stream's ring grows to for a picture it must hold whole: twice the largest VBV buffer any
// profile and level allows (High profile at high level, 62,668,800 bits), with room for the bytes read past it.
inline constexpr uint32_t kVideoRingLimit = 0x1000000;

class CSequenceHeader : public CParseElement {
public:
    int32_t Parse(CBitstreamParser* p, int32_t argument) override;
    void ParseExtension(CBitstreamParser* p, int32_t identifier);
    void GetSize(int32_t* w, int32_t* h) const {
        *w = width;
        *h = height;
    }
    void GetAspectRatio(int32_t* x, int32_t* y) const;
    void GetFrameRate(int32_t* num, int32_t* den) const;

    int32_t height = 0, width = 0, aspectRatioCode = 0, frameRateCode = 0, bitRateValue = 0;
    int32_t vbvBufferSize = 0, constrainedParameters = 0, isMpeg2 = 0, profile = 0, level = 0;
    int32_t progressiveSequence = 0, chromaFormat = 0;
};

class CGOPHeader : public CParseElement {
public:
    int32_t Parse(CBitstreamParser* p, int32_t argument) override;
    int64_t GetTimeCode(int32_t* pictures, int32_t* dropFrame) const;
    int32_t timeCode = 0, closedGop = 0, brokenLink = 0;
};

class CPicture : public CParseElement {
public:
    int32_t Parse(CBitstreamParser* p, int32_t argument) override;
    int32_t temporalReference = 0, pictureCodingType = 0, vbvDelay = 0, topFieldFirst = 1;
};

// The sequence and GOP facts the stream describes itself with.
struct MPEGVideoParserState {
    int32_t width = 0, height = 0, bitRate = 0;
    int32_t frameRateNumerator = 0, frameRateDenominator = 0;
    int32_t isMpeg2 = 0, profile = 0, level = 0;
    int32_t aspectX = 0, aspectY = 0;
    int32_t headerLength = 0;
    uint8_t headerBytes[4096] = {};
    int64_t baseTime = kNoTime;
    int32_t baseOffset = 0;
    FramePosition gopEntries[2] = {};
    int32_t gopParity = 0, gopCount = 0, framesSinceGop = 0, sequenceCount = 0;
    int32_t openGop = 0;
    int32_t progressiveSequence = 0, topFieldFirst = 0;
    int32_t rate[2] = {1, 1};
    int32_t isSubstream = 0;
    int32_t startTimeCode = 0;
};

class CMPEGVideoFrameParser : public CVideoParser, public MPEGVideoParserState {
public:
    CMPEGVideoFrameParser(ByteRing* ring, int32_t substream);
    CMPEGVideoFrameParser(ByteRing* ring, ISequentialStream* src, int32_t substream);

    int64_t NextElement(CParseElement** element) override;
    int32_t Run() override;
    void ResetState() override;
    // Before a seek run: no time base yet, so a GOP that starts after the target ends the run without a frame.
    void PrepareSeek() {
        ResetState();
        baseTime = kNoTime;
        gopEntries[0].length = gopEntries[1].length = 0;  // only I pictures this run meets are restart points
    }
    // After a seek: the stream goes on from `restart` (an I picture found by the seek). When the data start
    // again there and that I picture carries no time stamp of its own (one picture's packet can hold the next
    // GOP's start), its time is the one the seek found for it.
    void ResumeAt(const FramePosition& restart) {
        if (restart.length <= 0) return;
        resumeTime_ = restart.time;
        resumeSource_ = restart.sourcePosition;
    }
    uint32_t ReadSize() override { return (isSubstream || !source) ? 0x8000 : 0x20000; }

    // A demultiplexed stream whose stamps are missing or sparse (none on the picture that begins its first GOP, as
    // a copy of an elementary stream into a program stream writes them) or whose GOP time codes cannot be trusted
    // (all zero, or starting again where recordings were joined): its pictures are timed by their count in display
    // order, from the last stamp on any picture, else from the sequence start. A run that starts elsewhere knows no
    // time until a stamp or a seek's restart point tells it one. The start scan sets it; so does the
    // demultiplexer for a program stream without stamps.
    int32_t countPictures = 0;
    // Where the stream's first GOP begins (its packet's source position) and the time of its first picture shown,
    // as the start scan found them: a counting run that meets that GOP takes its time from here.
    int64_t sequenceStartTime = kNoTime, sequenceStartSource = -1;

    void GetVideoState(MPEGVideoParserState* out);
    int64_t FrameDuration() const;

    CSequenceHeader sequence;
    CGOPHeader gop;
    CPicture picture;
    std::recursive_mutex lock;

private:
    // What one run carries from element to element.
    struct FrameRun {
        bool streaming = false;      // frames are handed out (or written to the sink) as they complete
        bool stop = false;
        bool firstPicture = true;    // a start scan has timed no picture yet
        bool restartNoted = false;   // this GOP's first I picture is recorded as a restart point
        int64_t held = 0;            // bytes of the frame being gathered, still held in the ring
        int64_t pts = kNoTime;       // the stamp that times the pictures of the current GOP
        int64_t streamOffset = 0;    // the frame's offset into the packet that carried it
        int64_t sourcePosition = 0;  // and that packet's source position
        int64_t sequenceStart = -1;  // the last sequence header this run met, with its extensions
        int64_t sequenceEnd = -1;
        // A start scan that counts times its first GOP from 0 until a stamp says when it was (`provisional`);
        // the time of that GOP's first picture shown.
        bool provisional = false;
        int64_t firstGopStart = kNoTime;
        // A seek run: when the last I or P picture is shown, and the picture shown latest before the target so far,
        // which is reported in place of the target's where that one was lost (`standIn`).
        int64_t anchorShown = kNoTime;
        struct Shown {
            int64_t time = kNoTime, decode = 0, streamOffset = 0, sourcePosition = 0, length = 0;
            int32_t type = 0, temporalReference = 0;
        } shownBefore;
        bool standIn = false;
    };
    // The state the frame runs continue from; a scan puts it back as it found it.
    struct ContinuingState {
        int64_t baseTime;
        int32_t baseOffset, gopCount, framesSinceGop, sequenceCount;
    };

    // Takes the request's command; true when the run streams frames.
    bool BeginRun();
    void EndRun(const FrameRun& run, const ContinuingState& saved);
    // Bytes between the frame in hand and the next element belong to that frame; with none in hand they go.
    void HoldOrReleaseGap(FrameRun& run, int64_t elementPosition);
    void ReleaseHeld(FrameRun& run);
    void TakeSequenceHeader(FrameRun& run, int64_t position, int64_t length);
    // A header that changes the format becomes the stream's description; true when it did.
    bool AdoptFormat(int64_t length);
    void TakeGopHeader(FrameRun& run, int64_t position, int64_t length);
    // The time base of a GOP: from the packets' stamps (demultiplexed) or from its time code (read directly).
    void TimeGopFromStamps(FrameRun& run, int64_t position, int32_t timeCodePictures);
    void TimeGopFromTimeCode(int64_t timeCode, int32_t timeCodePictures);
    // A GOP that follows its sequence header directly is reported from that header, so that a run started
    // there hands the header out with the GOP's first picture.
    void ReportGop(const FrameRun& run, int64_t position);
    // The first element of a frame places it: the packet it came in (demultiplexed), else its own position.
    void MarkFrameStart(FrameRun& run, int64_t position, bool stamped, int64_t source, int64_t delta);
    void TakePicture(FrameRun& run, int64_t position, int64_t length);
    // A picture whose temporal reference its GOP already showed begins a GOP whose header was lost; so does a B
    // picture right after a sequence header.
    void TakeLostGopHeader();
    // The picture under way is a GOP's picture `picturesBefore` (those before it lost) of a GOP whose header was lost.
    void BeginGopUnseen(int32_t picturesBefore);
    // The pictures of the GOP under way: those met and those found missing, at least as many as its temporal
    // references show.
    int32_t GopLength() const;
    // The GOP time code as a count of pictures (-1 where the rate has no whole number of pictures a second).
    int64_t TimeCodeCount() const;
    // The first picture after a GOP header sets the GOP's time base from its stamp, or from a seek's restart.
    void TimeGopFromFirstPicture(FrameRun& run);
    // Counting: a stamp on any picture times its GOP (the pictures timed from 0 before it in a start scan with it).
    void TimeGopFromStamp(FrameRun& run, int64_t stamp);
    // A stream's first GOP whose first picture has no stamp (stamps on B pictures only, or the stamped ones
    // lost): timed from the first picture after it in the GOP whose packet carries one, by its temporal
    // reference. The bytes up to it (at most half the ring) are waited for; the reading position stays at `at`.
    void TimeGopFromLaterStamp(int64_t at);
    void TimePicture(FrameRun& run);
    void NoteRestartPoint(FrameRun& run, int64_t presentation);
    void ScanFirstPicture(FrameRun& run, int64_t presentation, int64_t decode, int64_t decodeEnd);
    void ExtendLastTime(int64_t presentation, int64_t duration);
    void SeekPicture(FrameRun& run, int64_t presentation, int64_t decode, int64_t duration);
    // A frame the ring shows whole goes to the sink (demultiplexing) or to the caller (seek, next frame).
    void HandOverFrame(FrameRun& run, int64_t presentation, int64_t decode, int64_t decodeEnd);
    void ReportFrame(const FrameRun& run, int64_t presentation, int64_t decode, int64_t decodeEnd);

    int64_t lastGopBase_ = kNoTime;  // the time base before the last GOP header
    int32_t gopPictures_ = 0;        // the pictures field of the last GOP time code
    int32_t picturesInGop_ = 0;      // pictures since the last GOP header
    std::bitset<1024> shownInGop_;   // and their temporal references
    int32_t lastShownInGop_ = -1;    // the largest of them, or the one a B picture's anchor has at least
    int64_t lastTimeCode_ = -1;      // the last GOP header's time code (TimeCodeCount), -1: none to follow
    bool timeCodesAgree_ = false;    // the last GOP lengths the time codes could be held to were theirs
    int64_t resumeTime_ = kNoTime;   // ResumeAt: the time of the I picture the data start again at
    int64_t resumeSource_ = 0;       // and the source position of the packet its GOP begins in
    int64_t stampToSlot_ = kNoTime;  // a picture's decoding slot less its DTS, as the GOP's first picture gave it
    bool lostSinceHandOver_ = false; // bytes or pictures were lost since the last picture handed out
};

}  // namespace demux
