// Audio frame parsers: MPEG audio, AC-3 and DVD LPCM share one run loop and differ in their frame object.
#pragma once

#include "filters/demux/parsers/bitstream.h"
#include "filters/demux/parsers/formats.h"

namespace demux {

class CAudioFrame : public CParseElement {
public:
    virtual int32_t GetBitRate() const = 0;
    virtual int32_t GetSamplingRate() const = 0;
    virtual int32_t GetChannelMode() const = 0;
    virtual int32_t GetChannels() const = 0;
    virtual int32_t GetSamplesPerFrame() const = 0;
    int64_t GetFrameDuration() const {
        int32_t rate = GetSamplingRate();
        return rate ? int64_t(GetSamplesPerFrame()) * 10000000 / rate : 0;
    }
    virtual int32_t GetSlotSize() const = 0;
    // Length in bytes the header announces (0 when unknown).
    int32_t length = 0;
    bool Valid() const { return GetSamplingRate() > 0 && GetBitRate() > 0; }
};

class CMPEGAudioFrame : public CAudioFrame {
public:
    int32_t Parse(CBitstreamParser* p, int32_t argument) override;
    void SetHeader(uint32_t h) { header = h; }
    int32_t GetBitRate() const override;
    int32_t GetSamplingRate() const override;
    int32_t GetChannelMode() const override;
    int32_t GetChannels() const override { return Mode() == 3 ? 1 : 2; }
    int32_t GetSamplesPerFrame() const override;
    int32_t GetSlotSize() const override { return Layer() == 3 ? 4 : 1; }
    // Frame length from the header fields (0 for reserved or free-format headers).
    int32_t ComputeLength() const;

    int32_t Id() const { return (header >> 11) & 1; }
    int32_t Layer() const { return (header >> 9) & 3; }  // 3 = Layer I, 2 = II, 1 = III
    int32_t Protection() const { return (header >> 8) & 1; }
    int32_t BitrateIndex() const { return (header >> 20) & 15; }
    int32_t SamplingIndex() const { return (header >> 18) & 3; }
    int32_t Padding() const { return (header >> 17) & 1; }
    int32_t Private() const { return (header >> 16) & 1; }
    int32_t Mode() const { return (header >> 30) & 3; }
    int32_t ModeExtension() const { return (header >> 28) & 3; }
    int32_t Copyright() const { return (header >> 27) & 1; }
    int32_t Original() const { return (header >> 26) & 1; }
    int32_t Emphasis() const { return (header >> 24) & 3; }

    uint32_t header = 0;  // the four header bytes as a little-endian word
};

class CAC3AudioFrame : public CAudioFrame {
public:
    int32_t Parse(CBitstreamParser* p, int32_t argument) override;
    int32_t GetBitRate() const override;
    int32_t GetSamplingRate() const override;
    int32_t GetChannelMode() const override { return 4; }
    int32_t GetChannels() const override;
    int32_t GetSamplesPerFrame() const override { return 1536; }
    int32_t GetSlotSize() const override { return 1; }
    static int32_t FrameBytes(int32_t fscod, int32_t frmsizecod);

    int32_t fscod = 3, frmsizecod = 0, frameSize = 0, bsid = 0, bsmod = 0, acmod = 0;
    int32_t cmixlev = 0, surmixlev = 0, dsurmod = 0, lfeon = 0, dialnorm = 0, compr = 0, langcod = 0;
};

class CLPCMAudioFrame : public CAudioFrame {
public:
    int32_t Parse(CBitstreamParser* p, int32_t argument) override;
    int32_t GetBitRate() const override { return samplingRate * ((bitsPerSample + 7) & ~7) * channels; }
    int32_t GetSamplingRate() const override { return samplingRate; }
    int32_t GetChannelMode() const override { return 1; }
    int32_t GetChannels() const override { return channels; }
    int32_t GetSamplesPerFrame() const override { return samplingRate == 96000 ? 160 : 80; }
    int32_t GetSlotSize() const override { return ((bitsPerSample + 7) / 8) * channels; }
    // Bytes of one frame: 20-bit samples are packed two in five bytes, so count bits, not whole bytes.
    int32_t FrameBytes() const { return GetSamplesPerFrame() * channels * bitsPerSample / 8; }

    int32_t samplingRate = 44100, mode = 1, channels = 2, samplesPerFrame = 0, bitsPerSample = 16;
};

struct AudioParserState {
    DemuxMpeg1WaveFormat mpeg{};       // MPEG audio
    int32_t version = 0;
    DemuxWaveFormatExtensible ext{};   // AC-3 and LPCM
    double averageFrameBytes = 0;
    double frameDuration = 0;
    // What the start and end scans met: the first frame's position and the range of bit rates. One bit
    // rate throughout makes the stream's average frame length the nominal one.
    int64_t firstFramePosition = 0;
    int32_t lowestBitRate = 0, highestBitRate = 0;
    int32_t averageOverStream = 0;  // averageFrameBytes holds the whole stream's average, not two frames'
};

class CAudioFrameParser : public CBitstreamParser {
public:
    CAudioFrameParser(ByteRing* ring, ISequentialStream* src, int32_t substream);
    int32_t Run() override;
    // Put back in its stream (a seek, a rewind): the running time of the last run no longer applies; the next
    // frame is timed by its stamp or, read directly, by its position.
    void ResetState() override {
        results.runningTime = kNoTime;
        previous_ = Previous{};
        stampMet_ = lossTold_ = false;
    }
    void GetAudioState(AudioParserState* out) const { *out = state; }
    virtual CAudioFrame* Frame() = 0;

    AudioParserState state;
    // A demultiplexed stream whose packets carry no stamps (or none yet): the time its first frame takes; the
    // frames after it follow by their count. kNoTime: such frames have no time.
    int64_t untimedStart = kNoTime;
    // Where the frame untimedStart times begins: inside the first of this many bytes before the stream's (a
    // seek's: the frames they hold come first), or, negative, that many bytes into it.
    int64_t untimedBytes = 0;
    int32_t ratePair[2] = {1, 1};
    int32_t isSubstream = 0;
    int32_t stateChannels = 0, stateRate = 0;

protected:
    virtual void RebuildState() = 0;
    // Two-byte sync search (MPEG: FF Fx; AC-3: 0B 77): position of the first sync byte or -1.
    int64_t FindSync2(uint8_t b0, uint8_t mask1, uint8_t value1);
    // The frame's first two bytes are its sync word (frames without one: always).
    virtual bool SyncAt(const uint8_t* b) const {
        (void)b;
        return true;
    }
    // Shared frame search of the MPEG and AC-3 parsers.
    int64_t NextSyncedFrame(CParseElement** element);
    // At the end of the data: a header after the frame at `at` and before `to` whose frame ends where the data
    // ends (the last frame, whole, whose start bytes lost before it made the tail of the one at `at`).
    bool LastFrameWithin(int64_t at, int64_t to, int64_t dataEnd);

private:
    // What one run carries from frame to frame.
    struct FrameRun {
        int64_t time = kNoTime;      // the time of the frame in hand, then of the next
        int64_t byteTotal = 0;       // start scan: bytes of the frames met
        int64_t streamOffset = 0;    // the frame's offset into the packet that carried it
        int64_t sourcePosition = 0;  // and that packet's source position
        int64_t start = 0;           // where the run began
        bool stop = false;
    };

    void BeginRun(FrameRun& run);
    void TakeFrame(FrameRun& run, int64_t position, int32_t length);
    void NoteBitRate(int32_t bitRate);
    // Where the frame came from and, when that says it, its time: a demultiplexed frame from the packet it
    // came in, a frame read directly from its place in the stream.
    // True when the frame's packet carries its time.
    bool LocateInPackets(FrameRun& run, int64_t position);
    // A frame's time by the count of the stream's bytes before it, from the frame untimedStart times.
    int64_t CountedTime(int64_t at);
    // A demultiplexed frame handed out after lost bytes: it says so (discontinuity) and, without a stamp of its
    // own, is timed after the frame before by the frames lost.
    void FollowLoss(FrameRun& run, int64_t position, bool stamped, int64_t duration);
    // The time of a frame without a stamp of its own after lost bytes (`after`: where the frame before began, or
    // -1 for a stream's first frame), on from the last stamped packet that began after `after` (its frame lost,
    // or cut), where the bytes since it and those the counters say went missing make whole frames of `length`.
    // False when there is none, or they do not.
    bool TimeOnFromStamp(int64_t after, int64_t position, double length, int64_t duration, int64_t* time);
    // The time of the frame at the reading position that has no stamp of its own, counted back from the next
    // frame whose packet has one, with whole frames and no lost bytes between (but for bytes known to be lost,
    // fewer than a frame's, which whole frames cannot be, and bytes lost after a whole frame where they and those
    // up to the stamp make whole frames, unless that loss may have taken more); waits for the frames of up to
    // 0.7 s to come, the most a multiplex may leave between stamps. False when they do not show one.
    bool TimeBackFromNextStamp(int64_t position, int64_t duration, int64_t* time);
    void LocateInStream(FrameRun& run, int64_t position, int64_t duration);
    void AdoptFormat(const CAudioFrame* f);
    void ScanFirstFrames(FrameRun& run, int64_t position, int32_t length);
    // Seek run: true for the frame that holds the target (it ends the run); later frames end it without one.
    bool IsSeekTarget(FrameRun& run, int64_t duration);

    // The frame taken last (none after a seek or a rewind).
    struct Previous {
        int64_t start = -1, end = -1;
        int32_t length = 0;
        int64_t time = kNoTime;
    };
    Previous previous_;
    // Since then: a frame came with a stamp of its own, or after bytes the counters told lost.
    bool stampMet_ = false, lossTold_ = false;
    // Next-frame runs end at the frame they hand out.
    void PublishFrame(FrameRun& run, int32_t length, int64_t duration);
};

class CMPEGAudioFrameParser : public CAudioFrameParser {
public:
    CMPEGAudioFrameParser(ByteRing* ring, ISequentialStream* src, int32_t substream)
        : CAudioFrameParser(ring, src, substream) {}
    int64_t FindSync(const uint8_t** code, int32_t* length) override;
    int64_t NextElement(CParseElement** element) override { return NextSyncedFrame(element); }
    CAudioFrame* Frame() override { return &frame; }
    CMPEGAudioFrame frame;

protected:
    void RebuildState() override;
    bool SyncAt(const uint8_t* b) const override { return b[0] == 0xFF && (b[1] & 0xF0) == 0xF0; }
};

class CAC3AudioFrameParser : public CAudioFrameParser {
public:
    CAC3AudioFrameParser(ByteRing* ring, ISequentialStream* src, int32_t substream)
        : CAudioFrameParser(ring, src, substream) {}
    int64_t FindSync(const uint8_t** code, int32_t* length) override;
    int64_t NextElement(CParseElement** element) override { return NextSyncedFrame(element); }
    CAudioFrame* Frame() override { return &frame; }
    CAC3AudioFrame frame;

protected:
    void RebuildState() override;
    bool SyncAt(const uint8_t* b) const override { return b[0] == 0x0B && b[1] == 0x77; }
};

class CLPCMAudioFrameParser : public CAudioFrameParser {
public:
    CLPCMAudioFrameParser(ByteRing* ring, ISequentialStream* src, int32_t substream)
        : CAudioFrameParser(ring, src, substream) {}
    int64_t FindSync(const uint8_t**, int32_t* length) override {
        if (length) *length = 0;
        return -1;
    }
    int64_t NextElement(CParseElement** element) override;
    CAudioFrame* Frame() override { return &frame; }
    CLPCMAudioFrame frame;

protected:
    void RebuildState() override;
};

}  // namespace demux
