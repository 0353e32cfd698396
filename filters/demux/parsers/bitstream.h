// Bit and byte reading over ring windows, the parser base with its time-stamp queue and worker thread,
// and the memory bit writer used for format blocks and PES headers.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "filters/demux/parsers/com_stream.h"
#include "filters/demux/parsers/ring.h"
#include "filters/demux/parsers/start_code.h"

namespace demux {

inline constexpr int64_t kNoTime = INT64_MIN;

// 90 kHz stamp to 100 ns: multiply first, truncate.
inline int64_t Pts90kTo100ns(int64_t t) { return t * 10000 / 90; }

// Where an element or frame was found.
struct FramePosition {
    int64_t time;            // 100 ns, kNoTime = none
    int64_t streamPosition;  // position of the element's first byte
    int64_t sourcePosition;  // source position of the packet that carried it
    int32_t word0;
    int32_t length;          // bytes of the element
    int32_t word2;
    int32_t init1, init2, init4;

    void Init() {
        time = streamPosition = sourcePosition = 0;
        word0 = length = word2 = 0;
        init1 = 1;
        init2 = 2;
        init4 = 4;
    }
    void CopyFrom(const FramePosition& o) {
        time = o.time;
        streamPosition = o.streamPosition;
        sourcePosition = o.sourcePosition;
        word0 = o.word0;
        length = o.length;
        word2 = o.word2;
    }
};
static_assert(sizeof(FramePosition) == 48);

// What a parser run does; the numbers are the ones the run requests carry.
enum class ParseCommand : int32_t {
    None = 0,             // no run in progress
    ScanStart = 1,        // find the streams and the first time
    ScanEnd = 2,          // the last time
    Demultiplex = 3,      // hand packets to their streams, or stream frames to a sink
    SeekTime = 4,         // the frame that holds the request's time
    NextGroup = 5,        // the next group of pictures (video), step over packets (system parsers)
    NextFrame = 6,        // the next frame
    FindTimedPacket = 7,  // a stream's next packet with a time stamp
};

struct ParseRequest {
    int32_t useThread = 0;
    ParseCommand command = ParseCommand::None;
    int64_t targetTime = 0;
    int64_t unused = 0;
    int64_t startPosition = 0;
    int32_t streamFilter = 0;
    ISequentialStream* sink = nullptr;
    int32_t skipLength = 0;
    int32_t unused2 = 0;
};

// The times a run reports besides its frame; each parser fills those its commands concern.
struct ParserResults {
    int64_t frameStart = 0;  // the frame's decode time (video) or time (audio)
    int64_t frameEnd = 0;    // video: decode time + frame duration; audio: time + duration - 1
    int64_t firstTime = 0;   // the earliest time the start scan met
    int64_t lastTime = 0;    // the latest time (frame parsers: the latest frame end) the scans met
    int64_t packetPts = 0;   // system parsers: the stamps of the packet a timed-packet search found
    int64_t packetDts = 0;
    int64_t runningTime = 0;  // audio: the time the next frame run continues from
};

// The output record every parser fills.
struct ParserState {
    ParseCommand command = ParseCommand::None;
    int32_t count = 0;
    uint8_t* frameData = nullptr;
    int32_t frameLength = 0;  // frame parsers: frame length; system parsers: pending skip
    int32_t result = 0;
    FramePosition framePosition{};
    ParserResults results;
    int32_t temporalReference = 0;  // video frame parser
    int32_t formatChanged = 0;      // frame parsers: the last header changed the format
    int32_t discontinuity = 0;      // frame parsers: bytes before the frame were lost (the frames between are gone)
};

class CBitstreamParser;

// A header object found in a stream.
class CParseElement {
public:
    virtual ~CParseElement() = default;
    virtual int32_t Parse(CBitstreamParser* parser, int32_t argument) = 0;
    FramePosition position{};
};

class CBitStream {
public:
    CBitStream() = default;
    virtual ~CBitStream() = default;
    CBitStream(const CBitStream&) = delete;
    CBitStream& operator=(const CBitStream&) = delete;

    virtual bool Flush() { return EmptyBuffer(); }
    virtual bool IsEndOfStream() { return endOfStream != 0; }
    virtual bool FillBuffer() = 0;
    virtual bool EmptyBuffer() = 0;

    // Appends the low `count` bits of value, most significant first.
    bool PutBits(int count, uint32_t value);
    // Next `count` (1-32) bits, most significant first.
    bool GetBits(int count, uint32_t* value);
    uint32_t Bits(int count) {
        uint32_t v = 0;
        GetBits(count, &v);
        return v;
    }
    bool SkipBytes(int64_t n);
    bool ReadBytes(int64_t n, uint8_t* dst);
    void ByteAlign(int unit);

    int32_t mode = 0;
    int64_t position = 0;
    uint8_t bitOffset = 0;
    uint8_t* cur = nullptr;
    uint8_t* start = nullptr;
    uint8_t* end = nullptr;
    int32_t endOfStream = 0;
};

// A fixed memory block: written with PutBits, or read with GetBits (sections). Stops at the block's end.
class CMemoryBitStream : public CBitStream {
public:
    CMemoryBitStream() { mode = 2; }
    CMemoryBitStream(uint8_t* data, size_t size) {
        mode = 2;
        Attach(data, size);
    }
    void Attach(uint8_t* data, size_t size) {
        start = cur = data;
        end = data + size;
        position = 0;
        bitOffset = 0;
        endOfStream = 0;
    }
    bool FillBuffer() override {
        endOfStream = 1;
        return false;
    }
    bool EmptyBuffer() override { return false; }
    // Bytes written so far, the partial byte included.
    size_t BytesWritten() const { return size_t(cur - start) + (bitOffset ? 1 : 0); }
};

class CBitstreamParser : public CBitStream, public ParserState {
public:
    // Stand-alone form: bytes arrive through the ring only.
    explicit CBitstreamParser(ByteRing* input);
    // Fed form: the parser pulls from `source` itself unless push mode is on.
    CBitstreamParser(ByteRing* input, ISequentialStream* source);
    ~CBitstreamParser() override;

    virtual int64_t FindSync(const uint8_t** code, int32_t* length) = 0;
    virtual int64_t NextElement(CParseElement** element) = 0;
    virtual void ResetState() {}
    virtual int32_t Run() = 0;
    virtual uint32_t ReadSize() { return 0x8000; }
    // Before the parser may be kept waiting: a pull of the source up to `readEnd`, or (-1) a pushed source
    // whose ring holds less than a window, or a sink that may block. A parser that feeds readers woken in
    // batches hands them what it has produced here, so that a slow or growing source never holds it back.
    virtual void BeforeWait(int64_t readEnd) { (void)readEnd; }

    bool FillBuffer() override;
    bool EmptyBuffer() override { return false; }

    int64_t Skip(int64_t n);
    int64_t Read(int64_t n, uint8_t* dst);
    // Releases the bytes passed since `from` to the producer: step back to it, then skip forward again.
    void CommitFrom(int64_t from) {
        int64_t x = position - from;
        if (x > 0) {
            Skip(-x);
            Skip(x);
        }
    }

    int64_t PutData(const uint8_t* src, uint32_t n);
    // Moves a packet's n payload bytes from the reading position into `to`'s ring, straight from the windows
    // they are in, after the packet's time stamp (PushTimeStamp at offset 0): reading on, which may wait for
    // input, never happens while `to`'s ring is held. Returns the bytes moved (fewer when the input ends or
    // `to`'s ring is aborted).
    int64_t PassTo(CBitstreamParser* to, int64_t n, int64_t pts, int64_t dts, int64_t sourcePosition);
    // A packet's stamp and its first payload bytes, in one step of the ring's lock when there is room.
    uint32_t PutStamped(const uint8_t* src, uint32_t n, int64_t pts, int64_t dts, int64_t sourcePosition);

    // Staging on the producer's side of a stream fed packet by packet: the packets' payloads and stamps gather
    // here and go into the ring and the stamp queue together, one locked step for many packets, instead of one
    // per packet (each such step makes the producer's core wait for the lines the reader's core holds).
    // The producer must flush before anything may wait on it: before it waits itself (for input, room or a
    // sink), and at the end of its run. Only the producing thread touches the staging while a run goes on.
    void SetStaging(uint32_t bytes);
    bool HasStaged() const { return staging_.used != 0 || !staging_.records.empty(); }
    // Moves what is staged into the ring, stamps no later than their bytes. `wait`: until all of it is in (false
    // when an abort ends it; the rest is dropped as an aborted put's would be); else only what there is room for
    // now, the rest kept.
    bool FlushStaged(bool wait);
    int64_t PutFromSource(ISequentialStream* stream, uint32_t n);
    // Pulls the source (not a pushed one) into the input until it holds the stream up to `upTo`, as far as its
    // room and the source go, so that a parser can look ahead of its window.
    void ReadAhead(int64_t upTo);
    void ResetPosition(int64_t pos);
    void SeekInBuffer(int64_t pos);
    bool IsBuffered(int64_t pos) const { return bytesFed - int64_t(input->Filled()) <= pos && pos < bytesFed; }
    uint32_t GetInputCount() { return input->Count(); }
    int32_t SetPushMode(int32_t flag) {
        int32_t old = pushMode;
        pushMode = flag;
        return old;
    }
    void AbortInput() { input->Abort(); }
    ByteRing* Input() { return input; }
    void SetSource(ISequentialStream* s) { source = s; }
    ISequentialStream* Source() const { return source; }
    int64_t BytesFed() const { return bytesFed; }

    // Bytes of the stream are lost before the next byte it receives: packets whose counters show that they went
    // missing (`bytes`: as far as the counters tell; a counter damaged in transit shows the same, so the bytes
    // themselves have the last word), or, `certain`, packets dropped (scrambled ones). Noted by the stream's
    // producer, read by its frame parser.
    // `open`: a run of packets inside a PES packet or across its end may have been a burst 16 packets longer, which
    // the counters do not show: the bytes are those of the shorter run, and the frames after it may be a PES
    // packet's further on.
    void NoteLoss(int64_t bytes, bool certain, bool open = false);

    // A stream fed by a demultiplexer holds a stamp for every packet its ring can hold: a full queue drops
    // stamps, and a reader that falls behind the producer by more than the queue would then time its frames
    // by whatever stamps happened to stay. The queue shares the ring's lock (see PutStamped).
    // A ring that grows (a picture larger than it) takes its queue along, at the same records per byte.
    void SetTimeStampCapacity(uint32_t records) {
        timeStamps = std::make_unique<TimeStampRing>(records, 0, false, &input->Mutex());
        const uint32_t bytesPerRecord = std::max<uint32_t>(1, input->Capacity() / std::max<uint32_t>(1, records));
        input->SetOnGrowth([this, bytesPerRecord](uint32_t capacity) { timeStamps->Grow(capacity / bytesPerRecord); });
    }
    void PushTimeStamp(int64_t offset, int64_t pts, int64_t dts, int64_t sourcePosition);
    bool FindTimeStamp(int64_t pos, int64_t* pts, int64_t* dts, int64_t* sourcePosition, int64_t* delta);
    void DropTimeStamps(int64_t pos);
    // Where the packet that holds stream position `pos` began: its source position and pos's offset into its
    // payload. Unlike FindTimeStamp this also answers for an element that starts inside a packet whose stamp an
    // earlier frame has already used and dropped.
    bool FindPacketPosition(int64_t pos, int64_t* sourcePosition, int64_t* delta);
    // The packets that begin in (after, pos]: the last of them, or with `stampedOnly` the last that carries a
    // stamp, where it begins and its stamp; false when that packet carries none, or there is none. (The last of
    // them gives its stamp to an element at `pos` when the element before began at `after`, as FindTimeStamp
    // finds it once that element has dropped its own.)
    bool StampIn(int64_t after, int64_t pos, bool stampedOnly, int64_t* streamPosition, int64_t* pts);
    // The first packet with a stamp that begins in (after, pos]: where it begins and its stamp. False when none.
    bool FirstStampIn(int64_t after, int64_t pos, int64_t* streamPosition, int64_t* pts);

    int32_t Start(const ParseRequest& request, bool reset);
    void Stop(bool wait);
    bool Join();
    bool HasWorker() const { return workerRunning_; }
    // The worker records its own id: the thread object is still being assigned when the worker starts running.
    bool OnWorkerThread() const { return workerRunning_ && workerId_.load() == std::this_thread::get_id(); }
    void CopyState(ParserState* out) const;
    int32_t GetNextFrame(ParserState* out, int32_t* first, int32_t filter, int32_t skipLength);

    ParseRequest request;
    // Start-code search shared by the video and system parsers: position of the 00 of 00 00 01 xx, or -1.
    int64_t FindStartCode(uint8_t* code);
    uint8_t syncBuffer[4] = {0, 0, 1, 0};

protected:
    ByteRing* input;
    int64_t bytesFed = 0;
    ISequentialStream* source = nullptr;
    int32_t pushMode = 0;
    std::unique_ptr<TimeStampRing> timeStamps = std::make_unique<TimeStampRing>(1024, 0, false);
    std::thread worker_;
    std::atomic<bool> workerRunning_{false};
    std::atomic<std::thread::id> workerId_{};
    int64_t consumed_ = 0;  // stream position at which the ring's tail stands
    // Bytes passed that may stay unreleased before ConsumeTo gives them back: a parser that reads its input
    // by peeking past the tail releases in batches instead of taking the ring's lock for every element.
    int32_t consumeSlack_ = 0;
    TimeStampRecord lastDropped_{kNoTime, kNoTime, -1, 0};  // the newest record DropTimeStamps took away
    const StartCodeRoutines* startCodes_;
    // (The common case, nothing to release yet, is decided here: the packet loops ask several times a packet.)
    void ConsumeTo(int64_t pos, bool exact = false) {
        const int64_t n = pos - consumed_;
        if (n > 0 && (exact || n >= consumeSlack_)) ConsumeNow(pos);
    }
    void ConsumeNow(int64_t pos);
    // The losses noted at stream positions in (from, to): their bytes summed, whether one of them is certain and
    // (`allCertain`) whether each is. False when there is none.
    bool LossesIn(int64_t from, int64_t to, int64_t* bytes, bool* certain, bool* allCertain = nullptr);
    // (Asked before LossesIn where it is asked often: a call for every start code cost the searches 2 %.)
    bool AnyLoss() const { return anyLoss_.load(std::memory_order_relaxed); }
    // A loss noted in (from, to) that may have taken more than its bytes (NoteLoss's `open`).
    bool OpenLossIn(int64_t from, int64_t to);
    // Forgets the losses noted up to `pos`.
    void DropLosses(int64_t pos);

private:
    // The staged stamp of a packet whose payload begins at the staged end; the staged payload bytes.
    void StageStamp(int64_t pts, int64_t dts, int64_t sourcePosition);
    uint32_t Stage(const uint8_t* src, uint32_t n);
    void DiscardStaged() {
        staging_.used = 0;
        staging_.records.clear();
    }
    // On lines of its own: the reading thread writes this parser's other members as it goes.
    struct alignas(64) Staging {
        std::unique_ptr<uint8_t[]> bytes;
        uint32_t capacity = 0, used = 0;
        int64_t base = 0;  // the stream position of the first staged byte (bytesFed, read once a batch)
        std::vector<TimeStampRecord> records;  // stream positions count the staged bytes before them
        bool flushing = false;                 // a waiting flush is under way (its wait may ask for another)
    };
    Staging staging_;
    struct Loss {
        int64_t position, bytes;
        bool certain, open;
    };
    std::mutex lossLock_;
    std::vector<Loss> losses_;
    std::atomic<bool> anyLoss_{false};  // (the readers' common case, no loss, is told without the lock)
};

// Start-code grouping base of the video and system parsers.
class CVideoParser : public CBitstreamParser {
public:
    using CBitstreamParser::CBitstreamParser;
    int64_t FindSync(const uint8_t** code, int32_t* length) override {
        int64_t r, lost;
        bool certain;
        // Bytes that meet across a loss (a cut picture's last "00 00 01" and the next packet's start code) make
        // no start code: the search goes on one byte after its first.
        while ((r = FindStartCode(&syncBuffer[3])) >= 0 && AnyLoss() && LossesIn(r, r + 4, &lost, &certain))
            Skip(-(position - (r + 1)));
        if (code) *code = syncBuffer;
        if (length) *length = r < 0 ? 0 : 4;
        return r;
    }
};

}  // namespace demux
