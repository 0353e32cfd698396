/*
 * Reads and writes a bit stream through a window of memory and, for parsers, refills that window
 * from a byte ring. Bytes enter the ring from a pulled source, a put, or another parser through
 * PassTo, and bytesFed counts them; position counts what has been read and consumed_ what has been
 * given back. Time stamps and losses are kept beside the bytes under the same stream positions, so
 * a parser can look up what belongs to a frame. A run goes through Start, on the caller's thread
 * or a worker, or through GetNextFrame one frame at a time.
 */
#include "filters/demux/parsers/bitstream.h"

#include <algorithm>
#include <cstring>

namespace demux {

// Writes the low `count` bits of value, highest first. With 4 bits used in the current byte,
// PutBits(12, 0xABC) puts A into its low half, keeps 0xBC and fills the next byte with it.
bool CBitStream::PutBits(int count, uint32_t value) {
    if (count <= 0) return true;
    if (count < 32) value &= (1u << count) - 1;
    bool ok = true;
    while (count > 0) {
        if (cur >= end) {
            ok = EmptyBuffer();
            if (!ok) break;  // a full fixed block stays as it is
            bitOffset = 0;
            cur = start;
            continue;
        }
        if (bitOffset == 0) *cur = 0;
        int free = 8 - bitOffset;
        if (count < free) {
            *cur |= uint8_t(value << (free - count));
            bitOffset = uint8_t(bitOffset + count);
            count = 0;
        } else {
            count -= free;
            *cur |= uint8_t(value >> count);
            bitOffset = 0;
            value = count ? (value & ((count < 32 ? (1u << count) : 0u) - 1)) : 0;
        }
        if (bitOffset == 0) {
            ++cur;
            ++position;
            if (cur < end) *cur = 0;
        }
    }
    return ok;
}

// Gives the bits highest first. At bit offset 4 in the bytes 5A BC, 12 bits take A from the first
// byte, then shift in BC for 0xABC. When the data ends early the result is false and *value holds
// only the bits that were left.
bool CBitStream::GetBits(int count, uint32_t* value) {
    uint32_t v = 0;
    // Whole bytes inside the window (packet and PES headers): no bit bookkeeping.
    if (bitOffset == 0 && (count & 7) == 0 && end - cur >= count / 8) {
        for (int i = 0; i < count / 8; ++i) v = (v << 8) | cur[i];
        cur += count / 8;
        position += count / 8;
        *value = v;
        return true;
    }
    while (count > 0) {
        if (cur >= end) {
            if (endOfStream || !FillBuffer()) {
                *value = v;
                return false;
            }
            cur = start;
            bitOffset = 0;
            // A refill may succeed and still leave an empty window, so test again before reading
            // through cur.
            if (cur >= end) continue;
        }
        int left = 8 - bitOffset;
        uint32_t bits = *cur & (0xFFu >> bitOffset);
        if (count < left) {
            v = (v << count) | (bits >> (left - count));
            bitOffset = uint8_t(bitOffset + count);
            count = 0;
        } else {
            v = (v << left) | bits;
            count -= left;
            bitOffset = 0;
            ++cur;
            ++position;
        }
    }
    *value = v;
    return true;
}

// False means the data ended first; position has still moved over the bytes that were there.
bool CBitStream::SkipBytes(int64_t n) {
    while (n > 0) {
        if (cur >= end) {
            if (endOfStream || !FillBuffer()) return false;
            cur = start;
            bitOffset = 0;
            continue;
        }
        int64_t take = std::min<int64_t>(n, end - cur);
        cur += take;
        position += take;
        n -= take;
    }
    return true;
}

// On false, dst holds the bytes read before the end, and only the change in position tells how
// many.
bool CBitStream::ReadBytes(int64_t n, uint8_t* dst) {
    while (n > 0) {
        if (cur >= end) {
            if (endOfStream || !FillBuffer()) return false;
            cur = start;
            bitOffset = 0;
            continue;
        }
        int64_t take = std::min<int64_t>(n, end - cur);
        std::memcpy(dst, cur, size_t(take));
        dst += take;
        cur += take;
        position += take;
        n -= take;
    }
    return true;
}

void CBitStream::ByteAlign(int unit) {
    if (bitOffset != 0) {
        ++position;
        ++cur;
        bitOffset = 0;
    }
    // Units of 2 and 4 align the stream position, not the memory address: at position 6 a unit of
    // 4 skips 2 bytes to reach 8.
    if (unit == 2 && (position & 1)) SkipBytes(1);
    if (unit == 4 && (position & 3)) SkipBytes(4 - (position & 3));
}

CBitstreamParser::CBitstreamParser(ByteRing* in)
    : input(in), startCodes_(&SelectStartCodeRoutines(win32::GetCpuInfo().level)) {
    framePosition.Init();
}
CBitstreamParser::CBitstreamParser(ByteRing* in, ISequentialStream* src)
    : input(in), source(src), startCodes_(&SelectStartCodeRoutines(win32::GetCpuInfo().level)) {
    framePosition.Init();
}

CBitstreamParser::~CBitstreamParser() {
    if (worker_.joinable()) {
        // Abort comes before the join, as a worker waiting on the ring could otherwise keep the
        // join waiting forever.
        input->Abort();
        worker_.join();
    }
}

// Sets the window to the next bytes of the ring. In pull mode it first reads from the source what
// is short of ReadSize(); in push mode, or without a source, the bytes come from whoever feeds the
// ring. A failure leaves an empty window and sets endOfStream, which stops the read loops from
// trying again.
bool CBitstreamParser::FillBuffer() {
    uint32_t size = ReadSize();
    if (source && !pushMode) {
        int32_t back, forward;
        input->GetCursorRange(&back, &forward);
        if (uint32_t(forward) < size) {
            // A reader holding most of the ring (a picture larger than it) makes room first; it holds more than
            // the ring may grow to when that fails.
            if (!input->MakeRoomForReader()) {
                start = end = cur = nullptr;
                endOfStream = 1;
                return false;
            }
            // Never ask for more room than the ring has: a single-threaded pull must not wait on itself.
            uint32_t room = input->Capacity() - input->Count();
            // With a size of 4096, 1000 bytes ahead and room for 500, this asks for 500, and the
            // window is then cut to the 1500 bytes present. With no room at all, the bytes already
            // ahead are used.
            uint32_t want = std::min(size, room);
            if (want) BeforeWait(bytesFed + want);
            HRESULT hr = S_OK;
            uint32_t got = want ? input->PutFromStream(source, want, &hr) : 0;
            bytesFed += got;
            input->GetCursorRange(&back, &forward);
            size = std::min(size, uint32_t(forward));
            if (size == 0) {
                start = end = cur = nullptr;
                endOfStream = 1;
                return false;
            }
        }
    }
    if (pushMode || !source) {
        int32_t back, forward;
        input->GetCursorRange(&back, &forward);
        if (uint32_t(forward) < size) BeforeWait(-1);
    }
    uint32_t n = size;
    uint8_t* p = input->GetReadPointer(&n);
    if (!p || n == 0) {
        start = end = cur = nullptr;
        endOfStream = 1;
        return false;
    }
    start = cur = p;
    end = p + n;
    return true;
}

// Gives the ring back the bytes before pos. If it refuses the whole amount, as much as its range
// allows goes back and consumed_ stays behind: from 1000 to 1500 with 300 allowed it becomes 1300,
// and the next call asks for the rest as well.
void CBitstreamParser::ConsumeNow(int64_t pos) {
    const int64_t n = pos - consumed_;
    if (input->Consume(int32_t(n))) {
        consumed_ = pos;
    } else {
        int32_t low, high;
        input->GetConsumeRange(&low, &high);
        if (high > 0 && input->Consume(high)) consumed_ += high;
    }
}

// Moves the reading position by n bytes either way and returns it. Going forward lets the ring
// have the bytes back; going backward consumes nothing and starts at a whole byte.
int64_t CBitstreamParser::Skip(int64_t n) {
    if (n >= 0) {
        // Stamps are dropped by the frame parsers once a frame has used them: bytes skipped before the
        // first element of a packet must not take that packet's stamp away from it.
        SkipBytes(n);
        ConsumeTo(position);
    } else {
        bitOffset = 0;
        if (cur && cur - start >= -n) {
            cur += n;
        } else {
            // The ring's cursor stands at the window's end, not at cur, so the unread part counts
            // too. In a window of 100 bytes with cur at 10, going back 30 moves the cursor by -90
            // - 30 = -120, which is 20 bytes before the window's start.
            int64_t delta = (cur ? cur - end : 0) + n;
            input->MoveCursor(int32_t(delta));
            // There are bytes ahead again after moving back, so an end met earlier no longer
            // holds.
            endOfStream = 0;
            FillBuffer();
            cur = start;
        }
        position += n;
    }
    return position;
}

// A short read shows only in the returned position, which is then less than n bytes further on.
int64_t CBitstreamParser::Read(int64_t n, uint8_t* dst) {
    ReadBytes(n, dst);
    ConsumeTo(position);
    return position;
}

// Returns the running total, not the count for this call; callers subtract the bytesFed they saw
// before.
int64_t CBitstreamParser::PutData(const uint8_t* src, uint32_t n) {
    if (HasStaged() && !FlushStaged(true)) return bytesFed;  // the staged bytes come first
    uint32_t written = 0;
    input->Put(src, n, &written);  // what went in before an abort still counts
    bytesFed += written;
    return bytesFed;
}

// (Inline: PassTo stages every packet of a staged stream.)
inline void CBitstreamParser::StageStamp(int64_t pts, int64_t dts, int64_t sourcePosition) {
    // Flushing at full capacity keeps push_back from reallocating. If the flush fails, what is
    // staged is given up.
    if (staging_.records.size() >= staging_.records.capacity() && !FlushStaged(true)) DiscardStaged();
    if (!HasStaged()) staging_.base = bytesFed;
    // The stamp takes the position its packet's first byte will have once flushed: with base 5000
    // and 368 bytes staged, 5368. This is why the stamp must be staged before its bytes.
    staging_.records.push_back(TimeStampRecord{pts, dts, staging_.base + staging_.used, sourcePosition});
}

inline uint32_t CBitstreamParser::Stage(const uint8_t* src, uint32_t n) {
    if (staging_.used + n > staging_.capacity && !FlushStaged(true)) return 0;
    // A piece larger than the whole staging block goes straight to the ring; the flush above has
    // already sent what was staged before it, so the order holds.
    if (n > staging_.capacity) {
        const int64_t before = bytesFed;
        return uint32_t(PutData(src, n) - before);
    }
    if (!HasStaged()) staging_.base = bytesFed;
    std::memcpy(staging_.bytes.get() + staging_.used, src, n);
    staging_.used += n;
    return n;
}

// Hands n bytes of this stream to another parser along with one packet's stamps, window by window.
// Only the first piece carries the stamp. Returns the bytes moved, which are fewer than n when the
// data ends here or the receiver takes less than it was offered.
int64_t CBitstreamParser::PassTo(CBitstreamParser* to, int64_t n, int64_t pts, int64_t dts,
                                 int64_t sourcePosition) {
    int64_t moved = 0;
    const bool staged = to->staging_.bytes != nullptr;
    if (staged) to->StageStamp(pts, dts, sourcePosition);
    bool stamped = staged;
    while (moved < n) {
        if (cur >= end) {
            if (endOfStream || !FillBuffer()) break;
            cur = start;
            bitOffset = 0;
            continue;
        }
        const uint32_t take = uint32_t(std::min<int64_t>(n - moved, end - cur));
        uint32_t put;
        if (staged) {
            put = to->Stage(cur, take);
        } else if (!stamped) {
            put = to->PutStamped(cur, take, pts, dts, sourcePosition);
            stamped = true;
        } else {
            const int64_t before = to->bytesFed;
            put = uint32_t(to->PutData(cur, take) - before);
        }
        // Advance by what the receiver took, not by what was offered, so position stays right
        // after a partial put.
        cur += put;
        position += put;
        moved += put;
        if (put < take) break;
    }
    // No byte was passed on, yet the packet's stamp still goes in, at the position where the
    // receiver's next byte will land.
    if (!stamped) to->PushTimeStamp(0, pts, dts, sourcePosition);
    ConsumeTo(position);
    return moved;
}

uint32_t CBitstreamParser::PutStamped(const uint8_t* src, uint32_t n, int64_t pts, int64_t dts,
                                      int64_t sourcePosition) {
    {
        // (Recursive: the stamp queue of a demultiplexed stream shares this lock.)
        ByteRing::Hold l(*input);
        // Stamp and bytes go in under one hold of the lock, so a reader cannot get the bytes
        // before their stamp is queued.
        PushTimeStamp(0, pts, dts, sourcePosition);
        if (input->TryPutAll(src, n)) {
            bytesFed += n;
            return n;
        }
    }
    // Not all of it fits: put it with the lock released, since the reader needs that lock to make
    // room. The stamp is already queued, and bytesFed has not moved since, so it still marks the
    // first byte.
    const int64_t before = bytesFed;
    return uint32_t(PutData(src, n) - before);
}

// Zero bytes turns staging off, as PassTo looks at the pointer to choose its way. One record is
// reserved for each 64 bytes, so a block of 65536 has room for 1024 stamps before StageStamp must
// flush.
void CBitstreamParser::SetStaging(uint32_t bytes) {
    DiscardStaged();
    staging_.bytes.reset(bytes ? new uint8_t[bytes] : nullptr);
    staging_.capacity = bytes;
    staging_.records.reserve(bytes / 64);
}

// Moves staged bytes and their stamps into the ring, and returns true when nothing is left over.
// With `wait` it keeps going as room appears, and if the waiting fails the rest is thrown away;
// without it, one pass is made and the rest stays staged.
bool CBitstreamParser::FlushStaged(bool wait) {
    if (!HasStaged()) return true;
    if (staging_.flushing) return false;  // asked from this flush's own wait: it goes on by itself
    staging_.flushing = true;
    // A piece of a packet is all a put waited for room for before staging: never wait for more than that.
    constexpr uint32_t kWaitFor = 184;
    uint32_t done = 0;
    size_t stamped = 0;
    bool all = false;
    for (;;) {
        {
            // (Recursive: the stamp queue of a demultiplexed stream shares the ring's lock.)
            ByteRing::Hold l(*input);
            const uint32_t put = input->PutSome(staging_.bytes.get() + done, staging_.used - done);
            done += put;
            bytesFed += put;
            size_t upTo = stamped;
            // A stamp goes out once the bytes before it are in. With base 1000, stamps at 1000 and
            // 1188 and 188 bytes accepted, bytesFed is 1188 and both go.
            while (upTo < staging_.records.size() &&
                   (done == staging_.used || staging_.records[upTo].streamPosition <= bytesFed))
                ++upTo;
            // A full queue drops the stamps it has no room for, as one put after another would.
            timeStamps->PutSome(staging_.records.data() + stamped, uint32_t(upTo - stamped));
            stamped = upTo;
        }
        all = done == staging_.used && stamped == staging_.records.size();
        if (all || !wait) break;
        if (!input->WaitForSpace(std::min(staging_.used - done, kWaitFor))) break;
    }
    if (all || wait) {
        DiscardStaged();
    } else {
        std::memmove(staging_.bytes.get(), staging_.bytes.get() + done, staging_.used - done);
        staging_.used -= done;
        // The records left need no change, as they hold stream positions and not offsets into the
        // block; only base moves up to bytesFed.
        staging_.records.erase(staging_.records.begin(), staging_.records.begin() + ptrdiff_t(stamped));
        staging_.base = bytesFed;
    }
    staging_.flushing = false;
    return all;
}

int64_t CBitstreamParser::PutFromSource(ISequentialStream* stream, uint32_t n) {
    HRESULT hr = S_OK;
    bytesFed += input->PutFromStream(stream, n, &hr);
    return bytesFed;
}

// Pulls from the source until upTo bytes have been fed in all. It asks for no more than the ring's
// free room, and stops early when the ring is full or the source gives nothing.
void CBitstreamParser::ReadAhead(int64_t upTo) {
    if (!source || pushMode) return;
    while (bytesFed < upTo) {
        const uint32_t want = uint32_t(std::min<int64_t>(upTo - bytesFed, input->Capacity() - input->Count()));
        if (!want) return;
        BeforeWait(bytesFed + want);
        HRESULT hr = S_OK;
        const uint32_t got = input->PutFromStream(source, want, &hr);
        bytesFed += got;
        if (!got) return;
    }
}

void CBitstreamParser::NoteLoss(int64_t bytes, bool certain, bool open) {
    std::lock_guard<std::mutex> l(lossLock_);
    // (Staged bytes are the stream's already: the loss comes after them.)
    losses_.push_back(Loss{bytesFed + staging_.used, bytes, certain, open});
    anyLoss_ = true;
}

// Sums the losses strictly between two positions. A loss stands at the count of bytes fed before
// it, so for a frame from 1000 to 1576 one at 1000 lies before its first byte and one at 1576
// after its last. `certain` needs one certain loss, `allCertain` no uncertain one, so the latter
// is true when there are none.
bool CBitstreamParser::LossesIn(int64_t from, int64_t to, int64_t* bytes, bool* certain, bool* allCertain) {
    *bytes = 0;
    *certain = false;
    if (allCertain) *allCertain = true;
    // The flag spares streams without losses the lock.
    if (!anyLoss_) return false;
    std::lock_guard<std::mutex> l(lossLock_);
    bool any = false;
    for (const Loss& loss : losses_) {
        if (loss.position <= from || loss.position >= to) continue;
        any = true;
        *bytes += loss.bytes;
        *certain = *certain || loss.certain;
        if (allCertain) *allCertain = *allCertain && loss.certain;
    }
    return any;
}

bool CBitstreamParser::OpenLossIn(int64_t from, int64_t to) {
    if (!anyLoss_) return false;
    std::lock_guard<std::mutex> l(lossLock_);
    return std::any_of(losses_.begin(), losses_.end(),
                       [&](const Loss& loss) { return loss.open && loss.position > from && loss.position < to; });
}

void CBitstreamParser::DropLosses(int64_t pos) {
    if (!anyLoss_) return;
    std::lock_guard<std::mutex> l(lossLock_);
    losses_.erase(std::remove_if(losses_.begin(), losses_.end(), [&](const Loss& loss) { return loss.position <= pos; }),
                  losses_.end());
    anyLoss_ = !losses_.empty();
}

// Starts the stream's count anew at pos with no window, stamps, losses or staged bytes. The ring's
// contents are not touched here; Start clears them right after.
void CBitstreamParser::ResetPosition(int64_t pos) {
    DropLosses(INT64_MAX);
    DiscardStaged();
    position = bytesFed = consumed_ = pos;
    bitOffset = 0;
    start = end = cur = nullptr;
    endOfStream = 0;
    frameLength = 0;
    timeStamps->Clear();
    lastDropped_ = TimeStampRecord{kNoTime, kNoTime, -1, 0};
}

// Moves to pos without reading the source again, if the ring still has it: with 10000 bytes fed
// and 4096 filled, positions 5904 to 10000 can be reached. For others position stays as it was, so
// a caller has to compare it.
void CBitstreamParser::SeekInBuffer(int64_t pos) {
    FlushStaged(false);
    DiscardStaged();
    if (bytesFed >= pos && bytesFed - pos <= int64_t(input->Filled())) {
        input->Reset(uint32_t(bytesFed - pos));
        position = consumed_ = pos;
        bitOffset = 0;
        uint32_t n = uint32_t(bytesFed - pos);
        start = end = cur = nullptr;
        if (n) {
            uint8_t* p = input->GetReadPointer(&n);
            if (p) {
                start = cur = p;
                end = p + n;
            }
        }
    }
    frameLength = 0;
    endOfStream = 0;
}

// The position counts from bytesFed, so a stamp with offset 0 has to be pushed before its bytes
// are put.
void CBitstreamParser::PushTimeStamp(int64_t offset, int64_t pts, int64_t dts, int64_t sourcePosition) {
    timeStamps->TryPut(TimeStampRecord{pts, dts, bytesFed + offset, sourcePosition});
}

// Finds the last stamp at or before pos and leaves it queued. A stamp at 4000 gives a delta of 100
// for position 4100. True means a packet was found; its pts may still be kNoTime.
bool CBitstreamParser::FindTimeStamp(int64_t pos, int64_t* pts, int64_t* dts, int64_t* sourcePosition,
                                     int64_t* delta) {
    TimeStampRecord last{};
    if (timeStamps->CountUpTo(pos, &last) == 0) return false;
    if (pts) *pts = last.pts;
    if (dts) *dts = last.dts;
    if (sourcePosition) *sourcePosition = last.sourcePosition;
    if (delta) *delta = pos - last.streamPosition;
    return true;
}

bool CBitstreamParser::FindPacketPosition(int64_t pos, int64_t* sourcePosition, int64_t* delta) {
    // Start from the last dropped stamp: a packet can hold several frames, and its stamp may have
    // left the queue with the first of them.
    TimeStampRecord at = lastDropped_;
    timeStamps->CountUpTo(pos, &at);
    if (at.streamPosition < 0 || at.streamPosition > pos) return false;
    *sourcePosition = at.sourcePosition;
    *delta = pos - at.streamPosition;
    return true;
}

// Finds the latest packet that began after `after` and no later than pos. Without stampedOnly it
// may be one that carries no time: streamPosition is then set though the result is false.
bool CBitstreamParser::StampIn(int64_t after, int64_t pos, bool stampedOnly, int64_t* streamPosition, int64_t* pts) {
    TimeStampRecord found{kNoTime, kNoTime, -1, 0};
    timeStamps->ScanFromTail([&](const TimeStampRecord& r) {
        if (r.streamPosition > pos) return false;
        if (r.streamPosition > after && (!stampedOnly || r.pts != kNoTime)) found = r;
        return true;
    });
    if (streamPosition) *streamPosition = found.streamPosition;
    *pts = found.pts;
    return found.pts != kNoTime;
}

// As StampIn, but the scan ends at the earliest stamp in the range that has a time.
bool CBitstreamParser::FirstStampIn(int64_t after, int64_t pos, int64_t* streamPosition, int64_t* pts) {
    TimeStampRecord found{kNoTime, kNoTime, -1, 0};
    timeStamps->ScanFromTail([&](const TimeStampRecord& r) {
        if (r.streamPosition > pos) return false;
        if (r.streamPosition <= after || r.pts == kNoTime) return true;
        found = r;
        return false;
    });
    *streamPosition = found.streamPosition;
    *pts = found.pts;
    return found.pts != kNoTime;
}

void CBitstreamParser::DropTimeStamps(int64_t pos) {
    const uint32_t i = timeStamps->CountUpTo(pos, &lastDropped_);
    if (i) {
        int32_t back, forward;
        timeStamps->GetCursorRange(&back, &forward);
        // The cursor has to pass the records before they are consumed. With 3 to drop and the
        // cursor 1 past the tail, back is -1 and it moves by 2.
        int32_t move = int32_t(i) + back;  // the cursor sits `-back` records past the tail
        if (move > 0) timeStamps->MoveCursor(move);
        timeStamps->Consume(int32_t(i));
    }
}

int32_t CBitstreamParser::Start(const ParseRequest& req, bool reset) {
    // A worker that has finished stays joinable until joined, and would keep a new one from being
    // started below.
    if (worker_.joinable() && !workerRunning_) worker_.join();
    request = req;
    if (reset) {
        ResetPosition(req.startPosition);
        input->Clear();
    }
    if (req.useThread) {
        if (!worker_.joinable()) {
            workerRunning_ = true;
            worker_ = std::thread([this] {
                workerId_ = std::this_thread::get_id();
                Run();
                workerRunning_ = false;
            });
        }
        // Returns at once; only a run on the caller's own thread gives Run's result.
        return 1;
    }
    return Run();
}

void CBitstreamParser::Stop(bool wait) {
    input->Abort();
    if (wait) Join();
}

bool CBitstreamParser::Join() {
    if (worker_.joinable()) {
        // A thread cannot join itself, so a call from within the run returns false instead of
        // waiting.
        if (std::this_thread::get_id() == worker_.get_id()) return false;
        worker_.join();
    }
    return true;
}

void CBitstreamParser::CopyState(ParserState* out) const { *out = static_cast<const ParserState&>(*this); }

int32_t CBitstreamParser::GetNextFrame(ParserState* out, int32_t* first, int32_t filter, int32_t skipLength) {
    request.useThread = 0;
    request.command = ParseCommand::NextFrame;
    request.unused = 0;
    request.sink = nullptr;
    // The starting position and skip length are set on the first call only; clearing the flag lets
    // later calls go on from where the last frame ended.
    if (*first) {
        request.startPosition = position;
        request.skipLength = skipLength;
        *first = 0;
    }
    request.streamFilter = filter;
    int32_t r = Run();
    if (out) CopyState(out);
    return r;
}

// Finds the next 00 00 01 xx, stores xx, and returns the position of the first 00 with reading
// left after xx, or -1 at the end of the data. The fast search covers a window; the last bytes,
// where a code may run into the next window, are stepped through singly.
int64_t CBitstreamParser::FindStartCode(uint8_t* code) {
    ByteAlign(1);
    int zeros = 0;
    for (;;) {
        if (cur >= end) {
            if (endOfStream || !FillBuffer()) return -1;
            cur = start;
            continue;
        }
        if (zeros == 0) {
            const uint8_t* p = startCodes_->find(cur, end);
            if (end - p > 3) {
                *code = p[3];
                position += (p + 4) - cur;
                cur = const_cast<uint8_t*>(p + 4);
                return position - 4;
            }
            position += p - cur;
            cur = const_cast<uint8_t*>(p);
            if (cur >= end) continue;
        }
        // `zeros` lives on across refills. If a window ends in 00 00 at position 1000 and the next
        // begins 01 B3, the code is B3, position is then 1004 and the result 1000.
        uint8_t b = *cur++;
        ++position;
        if (zeros >= 2 && b == 1) {
            if (cur >= end) {
                if (endOfStream || !FillBuffer()) return -1;
                cur = start;
            }
            *code = *cur++;
            ++position;
            return position - 4;
        }
        // Capped at 2, so extra zeros before the 01 are passed over: for 00 00 00 01 from position
        // 100 the result is 101.
        zeros = b == 0 ? std::min(zeros + 1, 2) : 0;
    }
}

}  // namespace demux
