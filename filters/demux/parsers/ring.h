// The demultiplexer's one bounded queue: a fixed block of elements with a write index (head), a consume
// index (tail) and a read cursor between them. One producer and one consumer block on each other through
// two semaphores of maximum count 1; Abort wakes and fails every wait until the next Reset.
#pragma once

#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <type_traits>
#include <utility>
#include <vector>

#include "filters/demux/parsers/com_stream.h"

namespace demux {

// A semaphore whose count never exceeds 1: a second release before a wait is not stored twice. Each wait is
// armed with a number of its own; a release for a number no longer armed (a wake-up given late, after the lock that
// decided it, for a wait that has since ended) is not kept for the next one.
class BinarySemaphore {
public:
    void Release() {
        {
            std::lock_guard<std::mutex> l(m_);
            signalled_ = true;
        }
        // (Woken under the lock, the waiter would only block on it again.)
        cv_.notify_one();
    }
    void Release(uint64_t wait) {
        {
            std::lock_guard<std::mutex> l(m_);
            if (wait != armed_) return;
            signalled_ = true;
        }
        cv_.notify_one();
    }
    // Drops a stored release and numbers the next wait.
    uint64_t Arm() {
        std::lock_guard<std::mutex> l(m_);
        signalled_ = false;
        return ++armed_;
    }
    void Wait() {
        std::unique_lock<std::mutex> l(m_);
        cv_.wait(l, [&] { return signalled_; });
        signalled_ = false;
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool signalled_ = false;
    uint64_t armed_ = 0;
};

// One time stamp of the queue inside every parser, keyed by the position in the elementary stream.
struct TimeStampRecord {
    int64_t pts;             // 100 ns, INT64_MIN = none
    int64_t dts;
    int64_t streamPosition;  // where the packet's payload begins in the elementary stream
    int64_t sourcePosition;  // position of the carrying packet in the source
};
static_assert(sizeof(TimeStampRecord) == 32);

template <typename T>
class RingBuffer {
public:
    // `shared`: a lock this ring uses instead of its own, so that an owner can update two rings in one step.
    RingBuffer(uint32_t capacity, uint32_t guard, bool useVirtualMemory, std::recursive_mutex* shared = nullptr)
        : capacity_(capacity), lock_(shared ? *shared : ownLock_), guard_(guard), virtualMemory_(useVirtualMemory) {
        data_ = Allocate(capacity + guard);
    }
    ~RingBuffer() { Release(data_, capacity_ + guard_); }
    RingBuffer(const RingBuffer&) = delete;
    RingBuffer& operator=(const RingBuffer&) = delete;

    bool Valid() const { return data_ != nullptr && capacity_ > 0; }
    uint32_t Capacity() const { return capacity_.load(std::memory_order_relaxed); }
    // Elements the storage holds from writes since the ring was last emptied (at most the capacity): how far back
    // Reset may reach.
    uint32_t Filled() {
        Hold l(*this);
        return filled_;
    }

    // A reader that must hold more than the ring stores before it can let anything go (a picture larger than the
    // ring) makes it grow, doubling, up to `limit` elements (0: never). A hold beyond that cannot be met: the
    // reader's next read fails and the ring is aborted, so that the writer does not wait for room either.
    void SetGrowthLimit(uint32_t limit) { growthLimit_ = limit; }
    // The ring was aborted because its reader held more than it may grow to (until the next Reset).
    bool Overflowed() const { return overflowed_; }
    // Runs under the ring's lock whenever the ring has grown, with the new capacity.
    void SetOnGrowth(std::function<void(uint32_t)> f) { onGrowth_ = std::move(f); }
    // The reader, which holds what it has peeked, wants more: when that hold leaves the writer less than an eighth
    // of the ring (a put may wait for that much room), the ring grows first. False when it cannot and the reader
    // holds all there is: the ring overflowed.
    bool MakeRoomForReader() {
        Hold l(*this);
        return RoomForReader();
    }
    uint32_t Guard() const { return guard_; }
    T* Data() const { return data_; }

    uint32_t Count() {
        Hold l(*this);
        return count_;
    }
    std::recursive_mutex& Mutex() { return lock_; }
    // The ring's lock, also for an owner that puts a stamp and its bytes in one step. A side woken under it is
    // let go when the outermost hold ends: woken under the lock, it would only block on it again.
    class Hold {
    public:
        explicit Hold(RingBuffer& ring) : ring_(ring) {
            ring_.lock_.lock();
            ++ring_.holds_;
        }
        ~Hold() {
            bool reader = false, writer = false;
            const uint64_t readerWait = ring_.readerWait_, writerWait = ring_.writerWait_;
            if (--ring_.holds_ == 0) {
                reader = std::exchange(ring_.wakeReader_, false);
                writer = std::exchange(ring_.wakeWriter_, false);
            }
            ring_.lock_.unlock();
            if (reader) ring_.dataSemaphore_.Release(readerWait);
            if (writer) ring_.spaceSemaphore_.Release(writerWait);
        }
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;

    private:
        RingBuffer& ring_;
    };

    bool WaitForData(uint32_t n) { return Wait(n, true); }
    bool WaitForSpace(uint32_t n) { return Wait(n, false); }

    // A waiting reader is woken only once `batch` elements more than it asked for are there: a reader that
    // would otherwise be woken for every window costs a thread hand-off each time. The producer must call
    // ReleaseReader before it stops writing for a while (it waits for input or room), so that nothing stays
    // held back for a batch that is not coming.
    // (Set before the ring is shared, as is the writer's hook below.)
    void SetWakeBatch(uint32_t batch) { batch_ = batch; }
    // Wakes a waiting reader that can go on with what is stored.
    void ReleaseReader() {
        Hold l(*this);
        if (waiting_ && waitingForData_ && count_ >= wantedData_) {
            wakeReader_ = true;
            waiting_ = false;
        }
    }
    // Runs before the producer sleeps for room (outside the ring's lock): the owner releases the readers of
    // every ring the producer feeds, since the one that frees this ring may need another ring's data first.
    void SetBeforeWriterWait(std::function<void()> f) { beforeWriterWait_ = std::move(f); }
    // Runs once the producer is recorded as waiting for room, right before it sleeps (outside the ring's lock).
    // A consumer that asks WriterWaits after that record sees it, so between the two no wait goes unnoticed.
    void SetWriterWaiting(std::function<void()> f) { writerWaiting_ = std::move(f); }
    // True while the producer sleeps until the consumer frees room.
    bool WriterWaits() {
        Hold l(*this);
        return waiting_ && !waitingForData_;
    }
    // True while the consumer sleeps until the producer adds data.
    bool ReaderWaits() {
        Hold l(*this);
        return waiting_ && waitingForData_;
    }

    // Appends n elements. Up to an eighth of the capacity: one wait for room for all of them, then one copy. A
    // larger put goes in pieces as the consumer frees room: waiting for room for all of it could wait for ever,
    // for a reader that needs more data before it consumes anything (or, beyond the capacity, for room that
    // cannot exist). A piece waits for an eighth of the ring at most and takes whatever room there is. False when
    // an abort ended it; *written (when asked) tells how many elements went in before that.
    bool Put(const T* src, uint32_t n, uint32_t* written = nullptr) {
        if (written) *written = 0;
        const uint32_t piece = std::max<uint32_t>(1, Capacity() / 8);
        if (n <= piece) {
            if (!WaitForSpace(n)) return false;
            Hold l(*this);
            CopyIn(src, n);
            if (written) *written = n;
            return true;
        }
        uint32_t done = 0;
        while (done < n && !aborted_) {
            if (!WaitForSpace(std::min(n - done, piece))) break;
            Hold l(*this);
            uint32_t take = std::min(n - done, capacity_ - count_.load());
            CopyIn(src + done, take);
            done += take;
        }
        if (written) *written = done;
        return done == n;
    }

    // Appends as many of the n elements as there is room for, without waiting; returns how many.
    uint32_t PutSome(const T* src, uint32_t n) {
        Hold l(*this);
        const uint32_t take = std::min(n, capacity_ - count_.load(std::memory_order_relaxed));
        CopyIn(src, take);
        return take;
    }
    // Appends one element if there is room, without waiting.
    bool TryPut(const T& v) { return TryPutAll(&v, 1); }
    // Appends all n elements if there is room for them, without waiting.
    bool TryPutAll(const T* src, uint32_t n) {
        Hold l(*this);
        if (capacity_ - count_ < n) return false;
        CopyIn(src, n);
        return true;
    }

    // Appends up to n bytes read from a stream; returns how many arrived.
    uint32_t PutFromStream(ISequentialStream* stream, uint32_t n, HRESULT* hr) {
        if (n > capacity_ || !WaitForSpace(n)) return 0;
        Hold l(*this);
        uint32_t run = capacity_ - head_;
        ULONG got = 0;
        HRESULT r;
        if (run < n) {
            ULONG a = 0, b = 0;
            r = stream->Read(data_ + head_, run, &a);
            if (a > run) a = run;
            if (a == run) {
                r = stream->Read(data_, n - run, &b);
                if (b > n - run) b = n - run;
            }
            got = a + b;
        } else {
            r = stream->Read(data_ + head_, n, &got);
            if (got > n) got = n;
        }
        if (hr) *hr = r;
        AddCount(got);
        head_ = (head_ + got) % capacity_;
        WakeReader();
        return got;
    }

    // A contiguous run of up to *n elements at the cursor (never across the physical end); moves the cursor.
    T* GetReadPointer(uint32_t* n) {
        uint32_t want;
        uint32_t peeked;
        {
            Hold l(*this);
            RoomForReader();
            want = std::min(*n, capacity_ - cursor_);
            peeked = Peeked();
        }
        // (Never more than the ring can hold: a reader holding most of it takes what there is.)
        if (!WaitForData(uint32_t(std::min<uint64_t>(uint64_t(want) + peeked, capacity_)))) {
            Hold l(*this);
            uint32_t left = count_ - Peeked();
            want = std::min(left, capacity_ - cursor_);
        }
        *n = want;
        if (want == 0) return nullptr;
        Hold l(*this);
        // Another wait may have been cut short: never hand out more than is stored.
        uint32_t left = count_ - Peeked();
        if (want > left) want = *n = left;
        if (want == 0) return nullptr;
        T* result = data_ + cursor_;
        cursor_ = (cursor_ + want) % capacity_;
        peeked_ += want;
        WakeWriter();
        return result;
    }

    // n elements from the tail in one piece, whatever their length: in place, through the guard area, or (past
    // the guard's reach) as a copy that stays valid until the next call; moves nothing. Null when fewer are
    // stored. For the reader only.
    T* PeekWhole(uint32_t n) {
        Hold l(*this);
        if (T* p = PeekContiguous(n)) return p;
        if (count_ < n) return nullptr;
        whole_.resize(n);
        const uint32_t first = std::min(n, capacity_ - tail_);
        std::memcpy(whole_.data(), data_ + tail_, size_t(first) * sizeof(T));
        std::memcpy(whole_.data() + first, data_, size_t(n - first) * sizeof(T));
        return whole_.data();
    }

    // n elements from `offset` past the tail, made contiguous through the guard area; moves nothing.
    T* PeekContiguous(uint32_t n, uint32_t offset = 0) {
        Hold l(*this);
        if (uint64_t(count_) < uint64_t(offset) + n) return nullptr;
        const uint32_t at = uint32_t((uint64_t(tail_) + offset) % capacity_);
        if (uint64_t(at) + n > uint64_t(capacity_) + guard_) return nullptr;
        if (at + n > capacity_) std::memcpy(data_ + capacity_, data_, size_t(at + n - capacity_) * sizeof(T));
        return data_ + at;
    }

    void GetCursorRange(int32_t* back, int32_t* forward) {
        Hold l(*this);
        uint32_t p = Peeked();
        *back = -int32_t(p);
        *forward = int32_t(count_ - p);
    }
    bool MoveCursor(int32_t delta) {
        Hold l(*this);
        int32_t back, forward;
        GetCursorRange(&back, &forward);
        if (delta < back || delta > forward) return false;
        cursor_ = uint32_t((int64_t(cursor_) + capacity_ + delta) % capacity_);
        peeked_ = uint32_t(int64_t(peeked_) + delta);
        return true;
    }
    void GetConsumeRange(int32_t* low, int32_t* high) {
        Hold l(*this);
        *low = int32_t(count_) - int32_t(capacity_);
        *high = int32_t(Peeked());
    }
    bool Consume(int32_t n) {
        Hold l(*this);
        int32_t low, high;
        GetConsumeRange(&low, &high);
        if (n < low || n > high) return false;
        tail_ = uint32_t((int64_t(tail_) + capacity_ + n) % capacity_);
        count_.store(uint32_t(int64_t(count_.load(std::memory_order_relaxed)) - n), std::memory_order_release);
        peeked_ = uint32_t(int64_t(peeked_) - n);
        WakeWriter();
        return true;
    }

    // The last `keep` elements written become the whole content; clears the aborted state.
    void Reset(uint32_t keep) {
        Hold l(*this);
        if (keep > capacity_) keep = capacity_;
        overflowed_ = false;
        tail_ = cursor_ = (head_ + capacity_ - keep) % capacity_;
        count_ = keep;
        peeked_ = 0;
        aborted_ = false;
        waiting_ = false;
        wantedData_ = wantedSpace_ = 0;
        readerWait_ = dataSemaphore_.Arm();
        writerWait_ = spaceSemaphore_.Arm();
        wakeReader_ = wakeWriter_ = false;
    }
    // Empties the ring: the owners' form of "indices to 0, then Reset(0)".
    void Clear() {
        Hold l(*this);
        tail_ = head_ = cursor_ = 0;
        count_ = 0;
        peeked_ = 0;
        filled_ = 0;
        inOrder_ = true;
        lastPosition_ = INT64_MIN;
        Reset(0);
    }
    // No ring lock here: a waiter drains its semaphore before it tests the flag, and the flag is set before
    // the releases, so no wake-up is lost; and an abort can come from a thread holding other locks.
    void Abort() {
        aborted_ = true;
        spaceSemaphore_.Release();
        dataSemaphore_.Release();
    }
    bool Aborted() const { return aborted_; }

    // Virtual-memory storage is given back while idle and taken again before the next use.
    void Decommit() {
        if (virtualMemory_ && data_) madvise(data_, size_t(capacity_ + guard_) * sizeof(T), MADV_DONTNEED);
    }

    // (A record queue grows with the byte ring it stamps, under that ring's lock.)
    void Grow(uint32_t capacity) {
        Hold l(*this);
        if (capacity > capacity_) GrowTo(capacity);
    }
    void Recommit() {}

    // Calls f(record) for the stored elements from the tail on while f returns true; returns how many were visited
    // with a true answer. Used on the time-stamp queue.
    template <typename F>
    uint32_t ScanFromTail(F f) {
        Hold l(*this);
        // (Wrapped by a compare, not a division per element: the queue holds a record for every packet of a
        // picture, and the pictures' stamps are looked up several times each.)
        uint32_t i = 0;
        for (uint32_t at = tail_; i < count_; ++i) {
            if (!f(data_[at])) break;
            if (++at == capacity_) at = 0;
        }
        return i;
    }

    // What ScanFromTail counts with f(record) = (record.streamPosition <= pos): the records from the tail on up to
    // the first one beyond `pos`; the last of them in *last (untouched when none). Records put in the order of
    // their positions, as the producers put them, are searched by halving (the queue holds one for every packet,
    // and every picture asks it several times); otherwise one by one.
    uint32_t CountUpTo(int64_t pos, T* last)
        requires std::is_same_v<T, TimeStampRecord>
    {
        Hold l(*this);
        const uint32_t n = count_;
        const uint32_t capacity = capacity_;
        auto at = [&](uint32_t i) -> const T& {
            const uint32_t j = tail_ + i;  // (both below the capacity)
            return data_[j >= capacity ? j - capacity : j];
        };
        uint32_t below = 0;
        if (inOrder_) {
            uint32_t above = n;
            while (below < above) {
                const uint32_t mid = below + (above - below) / 2;
                if (at(mid).streamPosition > pos) above = mid;
                else below = mid + 1;
            }
        } else {
            while (below < n && at(below).streamPosition <= pos) ++below;
        }
        if (below) *last = at(below - 1);
        return below;
    }

private:
    uint32_t Peeked() const { return peeked_; }

    T* Allocate(uint32_t elements) {
        if (virtualMemory_) {
            void* p = mmap(nullptr, size_t(elements) * sizeof(T), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                           -1, 0);
            return p == MAP_FAILED ? nullptr : static_cast<T*>(p);
        }
        return static_cast<T*>(std::calloc(elements ? elements : 1, sizeof(T)));
    }
    void Release(T* p, uint32_t elements) {
        if (!p) return;
        if (virtualMemory_) munmap(p, size_t(elements) * sizeof(T));
        else std::free(p);
    }

    // Under the lock. See MakeRoomForReader.
    bool RoomForReader() {
        if (overflowed_) return false;
        const uint32_t capacity = capacity_;
        if (growthLimit_ == 0 || peeked_ < count_ || uint64_t(peeked_) + capacity / 8 < capacity) return true;
        if (growthLimit_ > capacity && GrowTo(uint32_t(std::min<uint64_t>(uint64_t(capacity) * 2, growthLimit_))))
            return true;
        overflowed_ = true;
        Abort();
        return false;
    }
    // Under the lock: new storage holding the elements in order, the history before the tail included, the guard
    // growing in proportion.
    bool GrowTo(uint32_t capacity) {
        const uint32_t old = capacity_, guard = uint32_t(uint64_t(guard_) * capacity / (old ? old : 1));
        T* grown = Allocate(capacity + guard);
        if (!grown) return false;
        // The oldest element stands at the head (or at 0 before the storage was first filled).
        const uint32_t oldest = filled_ == old ? head_ : 0;
        std::memcpy(grown, data_ + oldest, size_t(old - oldest) * sizeof(T));
        std::memcpy(grown + (old - oldest), data_, size_t(oldest) * sizeof(T));
        Release(data_, old + guard_);
        data_ = grown;
        head_ = filled_ == old ? old : head_;
        tail_ = (head_ + capacity - count_) % capacity;
        cursor_ = (tail_ + peeked_) % capacity;
        guard_ = guard;
        capacity_.store(capacity, std::memory_order_relaxed);
        if (onGrowth_) onGrowth_(capacity);
        WakeWriter();
        return true;
    }

    // Under the lock, with room for n: copy at the head (in two runs across the physical end), wake a reader.
    void CopyIn(const T* src, uint32_t n) {
        if (n == 0) return;
        uint32_t run = capacity_ - head_;
        if (n > run) {
            std::memcpy(data_ + head_, src, size_t(run) * sizeof(T));
            std::memcpy(data_, src + run, size_t(n - run) * sizeof(T));
        } else {
            std::memcpy(data_ + head_, src, size_t(n) * sizeof(T));
        }
        if constexpr (std::is_same_v<T, TimeStampRecord>) {
            // (Once out of order, the queue stays so until it is emptied: the last position no longer matters.)
            if (inOrder_) {
                int64_t last = lastPosition_;
                uint32_t i = 0;
                while (i < n && src[i].streamPosition >= last) last = src[i++].streamPosition;
                inOrder_ = i == n;
                lastPosition_ = last;
            }
        }
        AddCount(n);
        head_ = (head_ + n) % capacity_;
        WakeReader();
    }
    // Every change of the count is made under the lock, so it needs no locked read-modify-write (which stalls
    // on the line the other side reads); the atomic only serves the lock-free readiness check.
    void AddCount(uint32_t n) {
        count_.store(count_.load(std::memory_order_relaxed) + n, std::memory_order_release);
        filled_ = std::min<uint64_t>(uint64_t(filled_) + n, capacity_);
    }

    bool Wait(uint32_t n, bool data) {
        auto ready = [&] { return data ? count_.load() >= n : capacity_ - count_.load() >= n; };
        if (ready()) return true;
        if (!data && beforeWriterWait_ && !aborted_) beforeWriterWait_();
        if (!aborted_) {
            Hold l(*this);
            if (ready()) return true;
            // A writer about to sleep first lets a reader that can go on have what is stored.
            if (!data && waiting_ && waitingForData_ && count_ >= wantedData_) wakeReader_ = true;
            waiting_ = true;
            waitingForData_ = data;
            if (data) {
                wantedData_ = n;
                readerWait_ = dataSemaphore_.Arm();
            } else {
                wantedSpace_ = n;
                writerWait_ = spaceSemaphore_.Arm();
            }
        }
        if (aborted_) return false;
        if (!data && writerWaiting_) writerWaiting_();
        (data ? dataSemaphore_ : spaceSemaphore_).Wait();
        return ready();
    }
    void WakeReader() {
        const uint64_t enough = std::min<uint64_t>(uint64_t(wantedData_) + batch_, capacity_);
        if (waiting_ && waitingForData_ && count_ >= enough) {
            wakeReader_ = true;
            waiting_ = false;
        }
    }
    void WakeWriter() {
        if (waiting_ && !waitingForData_ && capacity_ - count_ >= wantedSpace_) {
            wakeWriter_ = true;
            waiting_ = false;
        }
    }

    T* data_ = nullptr;
    uint32_t tail_ = 0;
    uint32_t head_ = 0;
    uint32_t cursor_ = 0;
    uint32_t peeked_ = 0;  // elements between tail and cursor (kept apart: a full ring has cursor == tail)
    std::atomic<uint32_t> capacity_;
    std::atomic<uint32_t> count_{0};
    uint32_t filled_ = 0;
    uint32_t growthLimit_ = 0;
    std::atomic<bool> overflowed_{false};
    std::function<void(uint32_t)> onGrowth_;
    std::vector<T> whole_;  // PeekWhole's copy
    uint32_t wantedData_ = 0;
    uint32_t wantedSpace_ = 0;
    std::atomic<bool> aborted_{false};
    bool waiting_ = false;
    bool waitingForData_ = false;  // which side waiting_ is about
    // Wake-ups decided under the lock, given when the outermost Hold ends.
    uint32_t holds_ = 0;
    bool wakeReader_ = false;
    bool wakeWriter_ = false;
    uint64_t readerWait_ = 0;  // the numbers the semaphores gave the current waits
    uint64_t writerWait_ = 0;
    uint32_t batch_ = 0;
    // Of a record queue: every record put since it was last emptied came at or after the one before it (CountUpTo).
    bool inOrder_ = true;
    int64_t lastPosition_ = INT64_MIN;
    std::function<void()> beforeWriterWait_;
    std::function<void()> writerWaiting_;
    BinarySemaphore spaceSemaphore_;
    BinarySemaphore dataSemaphore_;
    std::recursive_mutex ownLock_;
    std::recursive_mutex& lock_;
    uint32_t guard_;
    bool virtualMemory_;
};

using ByteRing = RingBuffer<uint8_t>;
using TimeStampRing = RingBuffer<TimeStampRecord>;

}  // namespace demux
