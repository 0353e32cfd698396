// The demultiplexer engine: identifies a source as a transport, program or elementary stream, routes packet
// payloads to one stream object per elementary stream, hands out frames, seeks by time, and lists services.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "filters/demux/identify.h"
#include "filters/demux/parsers/system_parser.h"
#include "filters/demux/parsers/ts_parser.h"
#include "filters/demux/media_type.h"
#include "filters/demux/stream.h"

namespace demux {

MIVO_GUID(IID_IMPEGDemux, 0x6CC480C9, 0x56C9, 0x477B, 0x80, 0x2C, 0xF3, 0x59, 0x43, 0x7F, 0xB0, 0x13);
MIVO_GUID(IID_IMPEGDemuxStreaming, 0xCCF62BDE, 0x12AB, 0x4D68, 0x95, 0x7F, 0xEB, 0x4C, 0xC0, 0x7C, 0x5F, 0xE1);

inline constexpr HRESULT VFW_E_WRONG_STATE_DEMUX = static_cast<HRESULT>(0x80040227);
inline constexpr HRESULT DEMUX_E_UNUSABLE_TYPE = static_cast<HRESULT>(0x80040248);

class IMPEGDemux : public IUnknownLite {
public:
    virtual HRESULT OpenFile(const char* path, int32_t mode, int32_t* streamCount) = 0;
    virtual HRESULT Close() = 0;
    virtual HRESULT GetStreamMediaType(int32_t index, int32_t* identifier, AM_MEDIA_TYPE* mt, int64_t* firstTime,
                                       int64_t* lastTime) = 0;
    virtual HRESULT SeekStream(int32_t identifier, int64_t time, int64_t* presentation, int64_t* timeOffset,
                               int32_t* flags, int64_t* frameTime, int64_t* endTime, FramePosition* start) = 0;
    virtual HRESULT GetNextFrame(int32_t identifier, int32_t* flags, uint8_t** data, int32_t* length,
                                 int32_t* timeOffset, int64_t* time, int64_t* endTime) = 0;
    virtual HRESULT DecommitBuffers() = 0;
    virtual HRESULT GetStreamTime(int32_t identifier, int64_t* position) = 0;
    virtual HRESULT AttachStream(IStream* source, int32_t* streamCount) = 0;
    virtual HRESULT QueryFormatChange(int32_t identifier) = 0;
};

class IMPEGDemuxStreaming : public IUnknownLite {
public:
    virtual HRESULT StartStreaming(int32_t identifier) = 0;
    virtual HRESULT StopStreaming(int32_t identifier) = 0;
};

class IMPEGDemuxDVB : public IUnknownLite {
public:
    virtual HRESULT GetServiceCount(int32_t* count) = 0;
    virtual HRESULT GetService(int32_t index, ServiceRecord* out) = 0;
    virtual HRESULT GetSelection(int32_t* program, int32_t* videoPid, int32_t* audioPid) = 0;
    virtual HRESULT SetSelection(int32_t program, int32_t videoPid, int32_t audioPid) = 0;
    virtual HRESULT ResetSelection() = 0;
    virtual HRESULT EnablePSMux(int32_t enable, ISequentialStream* sink) = 0;
    virtual HRESULT AddAudioPid(int32_t pid) = 0;
    virtual HRESULT ClearPids() = 0;
};

// The end scan for a source's or a stream's last time: from 1 MiB before the end, and when that part holds no
// time, from twice as far back, up to the whole source. `scanFrom` puts the source there and runs an end scan on
// the parser; its latest time (results.lastTime) ends as the larger of the start scan's and the end scan's.
void ScanEndForLastTime(CBitstreamParser* parser, int64_t size, const std::function<void(int64_t)>& scanFrom);

// How a program stream's video is timed, as the scans that described it found (by its stamps, or by the count of
// its pictures: CMPEGVideoFrameParser::countPictures), so that an engine that never scanned the stream can take it.
struct VideoTiming {
    bool untimed = false;  // the packets carry no stamps at all
    int32_t countPictures = 0;
    int64_t sequenceStartTime = kNoTime, sequenceStartSource = -1;
};

class CDemultiplexer : public CElementaryStream,
                       public CMPEGSystemParser,
                       public IMPEGDemux,
                       public IMPEGDemuxStreaming,
                       public IMPEGDemuxDVB {
public:
    explicit CDemultiplexer(uint32_t inputCapacity = 0x200000);
    ~CDemultiplexer() override;

    // IUnknown (one identity for every face)
    HRESULT QueryInterface(REFIID iid, void** out) override;
    ULONG AddRef() override { return CElementaryStream::AddRef(); }
    ULONG Release() override;

    // IStream on the demultiplexer
    HRESULT Read(void* buffer, ULONG count, ULONG* read) override;
    HRESULT Write(const void* buffer, ULONG count, ULONG* written) override;
    HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) override;
    HRESULT Stat(STATSTG* out, DWORD flag) override;

    // IMPEGDemux
    HRESULT OpenFile(const char* path, int32_t mode, int32_t* streamCount) override;
    HRESULT Close() override;
    HRESULT GetStreamMediaType(int32_t index, int32_t* identifier, AM_MEDIA_TYPE* mt, int64_t* firstTime,
                               int64_t* lastTime) override;
    // The record the media type is built from.
    HRESULT GetStreamInfoAt(int32_t index, int32_t* identifier, StreamInfo* info);
    // A stream's first and last time as measured elsewhere (over what a growing source holds now), and how its
    // pictures are timed as that measure found (none: as they were).
    HRESULT SetStreamTimes(int32_t identifier, int64_t firstTime, int64_t lastTime,
                           const VideoTiming* timing = nullptr);
    VideoTiming TimingOf(int32_t identifier);
    HRESULT SeekStream(int32_t identifier, int64_t time, int64_t* presentation, int64_t* timeOffset, int32_t* flags,
                       int64_t* frameTime, int64_t* endTime, FramePosition* start) override;
    HRESULT GetNextFrame(int32_t identifier, int32_t* flags, uint8_t** data, int32_t* length, int32_t* timeOffset,
                         int64_t* time, int64_t* endTime) override;
    HRESULT DecommitBuffers() override;
    HRESULT GetStreamTime(int32_t identifier, int64_t* position) override;
    HRESULT AttachStream(IStream* source, int32_t* streamCount) override;
    HRESULT QueryFormatChange(int32_t identifier) override;

    // IMPEGDemuxStreaming
    HRESULT StartStreaming(int32_t identifier) override;
    HRESULT StopStreaming(int32_t identifier) override;

    // IMPEGDemuxDVB
    HRESULT GetServiceCount(int32_t* count) override;
    HRESULT GetService(int32_t index, ServiceRecord* out) override;
    HRESULT GetSelection(int32_t* program, int32_t* videoPid, int32_t* audioPid) override;
    HRESULT SetSelection(int32_t program, int32_t videoPid, int32_t audioPid) override;
    HRESULT ResetSelection() override;
    HRESULT EnablePSMux(int32_t enable, ISequentialStream* sink) override;
    HRESULT AddAudioPid(int32_t pid) override;
    HRESULT ClearPids() override;

    // Used by the filter.
    virtual HRESULT AttachSource(IStream* reader, int32_t type, int32_t probe);
    // AttachSource with the format code of the source stream (2 makes an audio source an AC-3 stream).
    HRESULT AttachSourceAs(IStream* reader, int32_t type, int32_t formatCode, int32_t probe);
    CElementaryStream* CreateStream(int32_t identifier, int32_t type, int32_t formatCode);
    // The pictures of a program stream whose packets carry no stamps at all are timed by their count (their GOP
    // time codes may be anything): the one rule for its video streams, made by the scans or later.
    void CountUntimedPictures(CElementaryStream* s);
    HRESULT SetDefaultVideo(int32_t identifier, int32_t width, int32_t height, int32_t aspectX, int32_t aspectY,
                            int32_t frameRate, int32_t frameRateDenominator, int32_t bitRate, int32_t profile,
                            int32_t level);
    HRESULT SetDefaultAudio(int32_t identifier, int32_t layer, int32_t mode, int32_t sampleRate, int32_t bitRate);
    // The kind a source still being written is taken for by what it holds so far (`head`: its first bytes, up to
    // kHeadBytes): the readings and the picker of a finished source, run over those bytes alone (no reading may
    // wait for the writer). None while they tell no kind. `firstAudio` (its size set): a program stream's first
    // audio stream met in those bytes, the one a finished file plays by default (its identifier 0: none met).
    struct FirstAudio {
        int32_t identifier = 0;
        StreamInfo info{};
    };
    static SourceKind KindOfHead(const std::vector<uint8_t>& head, Reading* verdict = nullptr,
                                 FirstAudio* firstAudio = nullptr);
    // A stream made before its data comes (a recording still being written) takes the description its data
    // will give (that of the bytes it held so far).
    HRESULT SetDefaultDescription(int32_t identifier, const StreamInfo& info);
    // A source that holds nothing to identify yet (a recording opened while still empty or nearly): it is
    // identified by KindOfHead as its first bytes arrive, on a thread of its own that StartParsing starts, and
    // parsed from there on as a transport or program stream. Identified as neither, the streams end.
    HRESULT AttachWhenIdentified(IStream* reader);
    // In pull mode the run starts at byte 0 unless `fromStart` is 0: then it goes on from where the source
    // was last put (a seek).
    HRESULT StartParsing(int32_t fromStart = 1);
    HRESULT StopParsing();

    bool OnPacket(int32_t streamId, int32_t payloadLength, int64_t pts, int64_t dts, int64_t position) override;
    void OnLoss(int32_t streamId, int64_t bytes, bool certain, bool open) override;
    bool ReadFrom(int64_t position) override;
    void OnVideoStart(int64_t time) override;
    void OnSourceError(HRESULT error) override;
    uint32_t ReadSize() override { return (Source() && !pushMode) ? 0x20000 : 0x8000; }
    void BeforeWait(int64_t readEnd) override;
    // Wakes every stream reader that can go on with what its ring holds.
    void ReleaseReaders();
    // The parsing goes to sleep until the reader of stream `identifier` frees room in its ring.
    virtual void OnStreamFull(int32_t) {}
    // True while the parsing sleeps until that reader frees room.
    bool StreamFull(int32_t identifier);

    CElementaryStream* FindStream(int32_t identifier);
    // FindStream for the packet loop: the streams it met last, kept while the list is unchanged.
    CElementaryStream* PacketStream(int32_t identifier);
    CElementaryStream* StreamAt(int32_t index);
    int32_t StreamCount();
    CBitstreamParser* SourceParser() const { return sourceParser_; }
    int32_t SourceType() const { return sourceType_; }
    IStream* SourceStream() const { return source_; }

    // Audio frames that come without a stamp, before any stamp of their stream, are timed from `start` on by
    // their count; StartParsing from the start times them from the video's first picture.
    void TimeUnstampedAudioFrom(int64_t start);
    // After a seek to the packet at `position`: audio frames without stamps are timed as the whole play times
    // them, by their count from the stream's start.
    void TimeUnstampedAudioAfter(int64_t position);
    // Time seeking for one stream (fills its current frame, restart point, kind, offset and duration).
    HRESULT TimeSeek(CElementaryStream* s, int64_t target);
    // Puts the source and the source parser at byte `position` (a real seek, the ring emptied).
    HRESULT SeekSourceTo(int64_t position);
    // Selects the stream whose payload IStream::Read extracts, and clears the extraction state.
    void SetExtraction(int32_t identifier);
    void EnsureExtraction(int32_t identifier) {
        if (extractId_ != identifier) SetExtraction(identifier);
    }
    int64_t SourceSize();

private:
    // The source read as one kind: attached as that kind when it is found.
    Reading ReadAs(IStream* source, SourceKind kind);
    HRESULT SeekAudio(CElementaryStream* s, int64_t target);
    void AverageOverStream(CElementaryStream* s, CAudioFrameParser* audio);
    HRESULT SeekVideo(CElementaryStream* s, int64_t target);
    HRESULT SeekProgram(CElementaryStream* s, int64_t target);
    struct ProgramSeek;
    bool StartAtRestartPoint(CElementaryStream* s, ProgramSeek& k);
    bool StartFromIndex(CElementaryStream* s, ProgramSeek& k);
    void StartFromEstimate(CElementaryStream* s, ProgramSeek& k, int64_t firstTime, int64_t lastTime);
    void NarrowByPacket(CElementaryStream* s, ProgramSeek& k);
    void TightenRange(ProgramSeek& k, int64_t time, int64_t position);
    std::optional<HRESULT> LandOnFrame(CElementaryStream* s, ProgramSeek& k);
    int64_t LastTimedPacketBefore(CElementaryStream* s, int64_t from, int64_t target);
    bool RunFrameCommand(CElementaryStream* s, int64_t position, ParseCommand command, int64_t target);
    // The frame the last run found becomes the stream's current frame, with its restart point. False when the
    // restart point lies before what the run saw (start the run further back), unless it began at the start.
    bool TakeFrame(CElementaryStream* s, bool fromSourceStart);
    bool SourceParserBusy() const;
    // The time of the first video stream's first picture (0 without video; none yet for a transport stream,
    // whose run tells it: OnVideoStart).
    int64_t VideoStartTime();
    CMPEGTransportStreamParser* TransportParser();
    HRESULT StartParsingNow(int32_t fromStart);
    // The identification thread's body: the first bytes, then the source's parser and the run.
    void IdentifyThenParse();
    void StopIdentifying();

    IStream* source_ = nullptr;
    CBitstreamParser* sourceParser_ = nullptr;
    std::unique_ptr<CBitstreamParser> ownedSourceParser_;
    std::atomic<int32_t> sourceType_{-1};
    int32_t startScanCount_ = 0;  // packets or frames the last attach's start scan handled
    int64_t startScanEnd_ = 0;    // and the source position where it ended
    bool untimed_ = false;        // a program stream whose packets carry no time stamps
    bool scanned_ = false;        // the source's streams were described by scans of its start and end
    bool videoStartMet_ = false;  // the run met the video's first sequence header (a source not scanned)
    std::vector<CElementaryStream*> streams_;
    int32_t decommitted_ = 1, dirty_ = 1;
    int64_t lastRealSeek_ = 0;
    int32_t extractId_ = 0;
    int64_t extractPending_ = 0;
    int32_t extractSkip_ = 0;
    int32_t endCodeWritten_ = 0;
    ISequentialStream* psSink_ = nullptr;
    std::recursive_mutex listLock_;
    std::atomic<uint32_t> streamsVersion_{0};  // counts the list's changes
    struct KnownStream {
        int32_t identifier = -1;
        CElementaryStream* stream = nullptr;
    };
    KnownStream packetStreams_[4];
    uint32_t packetStreamsVersion_ = 0, packetStreamsNext_ = 0;
    std::atomic<int64_t> sourceSizeSeen_{0};  // a pull below it cannot wait for a growing source
    bool destroying_ = false;
    std::atomic<bool> awaitingIdentification_{false};
    std::atomic<bool> identifyStop_{false};
    std::thread identify_;
    std::mutex attachLock_;  // the source's parser as the identification thread gives it one
};

}  // namespace demux
