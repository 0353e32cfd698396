// Ring buffer: the edge cases of wrapping, guard-area peeks, aborts and resets, and a producer/consumer run.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <numeric>
#include <random>
#include <thread>
#include <vector>

#include "filters/demux/parsers/ring.h"

using namespace demux;

namespace {
std::vector<uint8_t> Seq(size_t n, uint8_t first = 0) {
    std::vector<uint8_t> v(n);
    std::iota(v.begin(), v.end(), first);
    return v;
}
}  // namespace

TEST(Ring, PutEndingAtPhysicalEndWrapsHeadToZero) {
    ByteRing r(16, 4, false);
    auto a = Seq(16);
    ASSERT_TRUE(r.Put(a.data(), 16));
    EXPECT_EQ(r.Count(), 16u);
    uint32_t n = 16;
    ASSERT_NE(r.GetReadPointer(&n), nullptr);
    ASSERT_TRUE(r.Consume(16));
    auto b = Seq(5, 100);
    ASSERT_TRUE(r.Put(b.data(), 5));
    // The next put starts at the storage start.
    EXPECT_EQ(r.Data()[0], 100);
    EXPECT_EQ(r.Data()[4], 104);
}

TEST(Ring, ReadPointerNeverCrossesThePhysicalEnd) {
    ByteRing r(0x10000, 0x100, false);
    std::vector<uint8_t> fill(0x10000 - 10);
    ASSERT_TRUE(r.Put(fill.data(), uint32_t(fill.size())));
    uint32_t n = uint32_t(fill.size());
    r.GetReadPointer(&n);
    ASSERT_TRUE(r.Consume(int32_t(fill.size())));
    auto more = Seq(100);
    ASSERT_TRUE(r.Put(more.data(), 100));
    n = 0x8000;
    uint8_t* p = r.GetReadPointer(&n);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(n, 10u);  // the cursor was 10 bytes before the end
    EXPECT_EQ(p[0], 0);
    r.Abort();  // without the abort a request for 0x8000 bytes would wait for them
    n = 0x8000;
    p = r.GetReadPointer(&n);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(n, 90u);
    EXPECT_EQ(p[0], 10);
}

TEST(Ring, PeekContiguousCopiesTheWrappedPartIntoTheGuard) {
    const uint32_t cap = 1000, guard = 250;
    ByteRing r(cap, guard, false);
    std::vector<uint8_t> pre(cap - 100);
    ASSERT_TRUE(r.Put(pre.data(), uint32_t(pre.size())));
    uint32_t n = uint32_t(pre.size());
    r.GetReadPointer(&n);
    ASSERT_TRUE(r.Consume(int32_t(pre.size())));
    std::vector<uint8_t> data(300);
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 7 + 1);
    ASSERT_TRUE(r.Put(data.data(), 300));
    uint8_t* p = r.PeekContiguous(300);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(std::vector<uint8_t>(p, p + 300), data);
    // More than the 100 bytes before the end plus the guard cannot be shown.
    std::vector<uint8_t> extra(60);
    ASSERT_TRUE(r.Put(extra.data(), 60));
    EXPECT_EQ(r.PeekContiguous(100 + guard + 1), nullptr);
    EXPECT_EQ(r.PeekContiguous(361), nullptr);  // never beyond the count
}

// A reader that holds all the ring stores (a picture larger than it) and wants more makes it grow, doubling up to its
// limit: the stored and peeked bytes stay in order, and the history before the tail stays within Reset's reach; a
// frame across the storage's end beyond the guard is shown whole (a copy). Past the limit the reader's read fails,
// and the ring is aborted and overflowed until it is reset. Without a limit nothing grows.
TEST(Ring, GrowsForAReaderThatHoldsItAll) {
    ByteRing r(64, 8, false);
    r.SetGrowthLimit(256);
    auto readAll = [&](uint32_t want) {
        for (uint32_t got = 0; got < want;) {
            uint32_t n = want - got;
            ASSERT_NE(r.GetReadPointer(&n), nullptr);
            got += n;
        }
    };
    auto history = Seq(40);
    ASSERT_TRUE(r.Put(history.data(), 40));
    readAll(40);
    ASSERT_TRUE(r.Consume(40));
    auto first = Seq(64, 40);
    ASSERT_TRUE(r.Put(first.data(), 64));  // full, across the storage's end
    readAll(64);
    EXPECT_EQ(r.PeekContiguous(64), nullptr);  // 40 bytes past the end, the guard holds 8
    uint8_t* whole = r.PeekWhole(64);
    ASSERT_NE(whole, nullptr);
    EXPECT_EQ(std::vector<uint8_t>(whole, whole + 64), first);
    EXPECT_TRUE(r.MakeRoomForReader());
    EXPECT_EQ(r.Capacity(), 128u);
    auto second = Seq(64, 104);
    ASSERT_TRUE(r.Put(second.data(), 64));
    readAll(64);
    whole = r.PeekWhole(128);
    ASSERT_NE(whole, nullptr);
    EXPECT_EQ(std::vector<uint8_t>(whole, whole + 128), Seq(128, 40));
    EXPECT_TRUE(r.MakeRoomForReader());
    EXPECT_EQ(r.Capacity(), 256u);
    auto third = Seq(96, 168);
    ASSERT_TRUE(r.Put(third.data(), 96));
    readAll(96);
    whole = r.PeekWhole(224);
    ASSERT_NE(whole, nullptr);
    EXPECT_EQ(std::vector<uint8_t>(whole, whole + 224), Seq(224, 40));
    // Holding 7/8 of the largest ring: no room can be made for the writer.
    EXPECT_FALSE(r.MakeRoomForReader());
    EXPECT_TRUE(r.Overflowed());
    EXPECT_TRUE(r.Aborted());
    uint32_t n = 16;
    EXPECT_EQ(r.GetReadPointer(&n), nullptr);
    r.Reset(224);
    EXPECT_FALSE(r.Overflowed());
    EXPECT_EQ(r.Count(), 224u);

    ByteRing fixed(64, 8, false);
    auto full = Seq(64);
    ASSERT_TRUE(fixed.Put(full.data(), 64));
    n = 64;
    ASSERT_NE(fixed.GetReadPointer(&n), nullptr);
    EXPECT_TRUE(fixed.MakeRoomForReader());
    EXPECT_EQ(fixed.Capacity(), 64u);
}

TEST(Ring, AbortDrainsWhatIsLeftThenReturnsNull) {
    ByteRing r(64, 0, false);
    auto a = Seq(5);
    ASSERT_TRUE(r.Put(a.data(), 5));
    r.Abort();
    uint32_t n = 0x8000;
    uint8_t* p = r.GetReadPointer(&n);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(n, 5u);
    n = 0x8000;
    EXPECT_EQ(r.GetReadPointer(&n), nullptr);
    // Put fails while aborted, and works again after a reset.
    std::vector<uint8_t> big(100);
    EXPECT_FALSE(r.Put(big.data(), 100));  // more than the capacity: only an abort ends it
    EXPECT_FALSE(r.WaitForData(6));
    r.Clear();
    EXPECT_TRUE(r.Put(a.data(), 5));
}

TEST(Ring, ResetExposesExactlyTheLastBytesWritten) {
    const uint32_t cap = 2 << 20;
    ByteRing r(cap, cap / 8, true);
    std::vector<uint8_t> chunk(0x10000);
    uint64_t written = 0;
    while (written < 3u << 20) {
        for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = uint8_t((written + i) * 13 >> 3);
        ASSERT_TRUE(r.Put(chunk.data(), uint32_t(chunk.size())));
        uint32_t n = uint32_t(chunk.size());
        ASSERT_NE(r.GetReadPointer(&n), nullptr);
        ASSERT_TRUE(r.Consume(int32_t(n)));
        written += chunk.size();
    }
    for (uint32_t keep : {1u, 4096u, 1u << 20, cap}) {
        r.Reset(keep);
        ASSERT_EQ(r.Count(), keep);
        uint64_t pos = written - keep, seen = 0;
        while (seen < keep) {
            uint32_t n = keep - uint32_t(seen);
            uint8_t* p = r.GetReadPointer(&n);
            ASSERT_NE(p, nullptr);
            for (uint32_t i = 0; i < n; ++i) ASSERT_EQ(p[i], uint8_t((pos + seen + i) * 13 >> 3)) << keep;
            seen += n;
        }
    }
}

TEST(Ring, CursorAndConsumeRangesAreEnforced) {
    ByteRing r(100, 0, false);
    auto a = Seq(40);
    ASSERT_TRUE(r.Put(a.data(), 40));
    uint32_t n = 30;
    ASSERT_NE(r.GetReadPointer(&n), nullptr);
    int32_t back, fwd, low, high;
    r.GetCursorRange(&back, &fwd);
    EXPECT_EQ(back, -30);
    EXPECT_EQ(fwd, 10);
    r.GetConsumeRange(&low, &high);
    EXPECT_EQ(low, 40 - 100);
    EXPECT_EQ(high, 30);
    EXPECT_FALSE(r.MoveCursor(11));
    EXPECT_FALSE(r.MoveCursor(-31));
    EXPECT_FALSE(r.Consume(31));
    EXPECT_TRUE(r.Consume(30));
    // A negative consume turns consumed elements back into stored ones.
    EXPECT_TRUE(r.Consume(-30));
    EXPECT_EQ(r.Count(), 40u);
    EXPECT_FALSE(r.Consume(-61));
}

TEST(Ring, RecordQueueKeepsWholeRecords) {
    TimeStampRing q(4, 0, false);
    for (int i = 0; i < 4; ++i) {
        TimeStampRecord rec{i, i, i * 10, i * 100};
        ASSERT_TRUE(q.Put(&rec, 1));
    }
    EXPECT_EQ(q.Count(), 4u);
    int seen = 0;
    q.ScanFromTail([&](const TimeStampRecord& r) { return r.streamPosition == seen++ * 10; });
    EXPECT_EQ(seen, 4);
}

// The stamp lookups count the records up to a stream position by halving where the records came in order, one by
// one where they did not: either way as the scan from the tail counts them, with the last of them, across the
// physical end, over equal positions, and after the queue was emptied of an out-of-order run.
TEST(Ring, RecordQueueCountsUpToAPositionAsTheScanDoes) {
    struct Case {
        const char* name;
        std::vector<int64_t> positions;
        uint32_t consumeFirst;  // records put and taken before, so that the tail sits inside the storage
        bool clearFirst;        // an out-of-order run put and emptied before
    };
    const Case cases[] = {
        {"in order", {0, 184, 368, 552, 736, 920, 1104}, 0, false},
        {"in order across the end", {10, 20, 20, 20, 30, 40, 50, 60}, 5, false},
        {"out of order", {0, 184, 90, 368, 90, 552, 736}, 3, false},
        {"one far ahead", {0, 900, 10, 20, 30, 40, 50}, 1, false},
        {"out of order at the end", {5, 6, 7, 8, 9, 1}, 0, false},
        {"in order after an emptied run", {100, 200, 300}, 2, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TimeStampRing q(8, 0, false);
        if (c.clearFirst) {
            const TimeStampRecord late[] = {{0, 0, 500, 0}, {0, 0, 400, 0}};
            ASSERT_TRUE(q.Put(late, 2));
            q.Clear();
        }
        for (uint32_t i = 0; i < c.consumeFirst; ++i) {
            const TimeStampRecord old{0, 0, -1000, 0};
            ASSERT_TRUE(q.Put(&old, 1));
        }
        int32_t back, forward;
        q.GetCursorRange(&back, &forward);
        ASSERT_TRUE(q.MoveCursor(forward));
        ASSERT_TRUE(q.Consume(int32_t(c.consumeFirst)));
        for (size_t i = 0; i < c.positions.size(); ++i) {
            const TimeStampRecord r{int64_t(i), 0, c.positions[i], int64_t(i) * 188};
            ASSERT_TRUE(q.Put(&r, 1));
        }
        for (int64_t pos = -1; pos <= 1200; ++pos) {
            TimeStampRecord scanned{-7, 0, 0, 0}, found{-7, 0, 0, 0};
            const uint32_t n = q.ScanFromTail([&](const TimeStampRecord& r) {
                if (r.streamPosition > pos) return false;
                scanned = r;
                return true;
            });
            ASSERT_EQ(q.CountUpTo(pos, &found), n) << "at " << pos;
            EXPECT_EQ(found.pts, scanned.pts) << "at " << pos;
        }
    }
}

// One producer and one consumer with random sizes: every byte arrives in order. Puts of up to three times the
// capacity go in pieces as the consumer frees room.
TEST(Ring, ProducerConsumerKeepsOrder) {
    ByteRing r(4096, 512, false);
    const uint64_t total = 2 << 20;
    std::thread producer([&] {
        std::mt19937 rng(1);
        std::vector<uint8_t> buf(3 * 4096);
        uint64_t sent = 0;
        while (sent < total) {
            uint32_t n = std::min<uint64_t>(total - sent, 1 + rng() % (rng() % 4 ? 600 : buf.size()));
            for (uint32_t i = 0; i < n; ++i) buf[i] = uint8_t((sent + i) * 31);
            ASSERT_TRUE(r.Put(buf.data(), n));
            sent += n;
        }
        r.Abort();  // end of data: the reader drains the rest
    });
    std::mt19937 rng(2);
    uint64_t got = 0;
    for (;;) {
        uint32_t n = 1 + rng() % 700;
        uint8_t* p = r.GetReadPointer(&n);
        if (!p) break;
        for (uint32_t i = 0; i < n; ++i) ASSERT_EQ(p[i], uint8_t((got + i) * 31)) << got + i;
        ASSERT_TRUE(r.Consume(int32_t(n)));
        got += n;
    }
    producer.join();
    EXPECT_EQ(got, total);
}

// A put larger than the ring that the consumer stops taking ends with the abort, and says how much went in.
TEST(Ring, OversizedPutEndsWithTheAbort) {
    ByteRing r(1000, 0, false);
    std::vector<uint8_t> big(2500, 7);
    uint32_t n = 300;
    std::thread consumer([&] {
        uint8_t* p = r.GetReadPointer(&n);  // takes 300 bytes, then stops reading
        ASSERT_NE(p, nullptr);
        ASSERT_TRUE(r.Consume(int32_t(n)));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        r.Abort();
    });
    uint32_t written = 0;
    EXPECT_FALSE(r.Put(big.data(), uint32_t(big.size()), &written));
    consumer.join();
    EXPECT_EQ(written, 1300u);  // the capacity plus what the consumer freed
    EXPECT_EQ(r.Count(), 1000u);
}

// A producer that must wait for room runs its waiting hook once the wait is recorded: inside the hook and until
// the consumer frees room, WriterWaits answers true, so a consumer that looks after recording itself elsewhere
// cannot miss the wait.
TEST(Ring, WriterWaitingHookRunsOnceTheWaitIsRecorded) {
    ByteRing r(1000, 0, false);
    std::vector<uint8_t> bytes(1000, 1);
    ASSERT_TRUE(r.Put(bytes.data(), 1000));
    std::atomic<int> calls{0};
    std::atomic<bool> waitingInHook{false};
    r.SetWriterWaiting([&] {
        waitingInHook = r.WriterWaits();
        ++calls;
    });
    EXPECT_FALSE(r.WriterWaits());
    std::thread producer([&] { EXPECT_TRUE(r.Put(bytes.data(), 100)); });
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (calls == 0 && std::chrono::steady_clock::now() < giveUp) std::this_thread::yield();
    ASSERT_EQ(calls.load(), 1) << "the producer never waited";
    EXPECT_TRUE(waitingInHook);
    EXPECT_TRUE(r.WriterWaits());
    uint32_t n = 100;
    ASSERT_NE(r.GetReadPointer(&n), nullptr);
    ASSERT_TRUE(r.Consume(int32_t(n)));
    producer.join();
    EXPECT_FALSE(r.WriterWaits());
    EXPECT_EQ(calls.load(), 1);
    EXPECT_EQ(r.Count(), 1000u);
}
