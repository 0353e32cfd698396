// The buddy allocator of the output pins: how requests are carved and merged back, waiting and decommitting,
// and the table's invariants under concurrent use.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <random>
#include <thread>
#include <tuple>

#include "filters/demux/frame_allocator.h"

using namespace demux;

namespace {

constexpr uint32_t kVideoPool = 0x400000, kVideoUnit = 4096;

// An allocator with one reference held by the test.
struct Allocator {
    CFrameAllocator* a;
    Allocator(uint32_t pool, uint32_t unit) {
        HRESULT hr = S_OK;
        a = new CFrameAllocator("test", nullptr, &hr, pool, unit);
        a->AddRef();
        EXPECT_EQ(a->Commit(), S_OK);
    }
    ~Allocator() {
        a->Decommit();
        a->Release();
    }
    IMediaSample* Get(uint32_t bytes, HRESULT expect = S_OK, DWORD flags = 0) {
        IMediaSample* s = nullptr;
        REFERENCE_TIME request = bytes;
        EXPECT_EQ(a->GetBuffer(&s, &request, nullptr, flags), expect) << bytes;
        return s;
    }
    // (offset, size, free) in units.
    std::vector<std::tuple<uint32_t, uint32_t, int>> Table() {
        std::vector<std::tuple<uint32_t, uint32_t, int>> t;
        for (const auto& b : a->Blocks()) t.emplace_back(b.offset / a->Unit(), b.size / a->Unit(), b.free);
        return t;
    }
};

using Table = std::vector<std::tuple<uint32_t, uint32_t, int>>;

// Sorted, gapless, every size unit x 2^k and every offset a multiple of its size, covering the pool.
void ExpectCovers(CFrameAllocator* a) {
    uint32_t at = 0;
    for (const auto& b : a->Blocks()) {
        ASSERT_EQ(b.offset, at);
        ASSERT_GE(b.size, a->Unit());
        ASSERT_EQ(b.size & (b.size - 1), 0u) << b.size;
        ASSERT_EQ(b.offset % b.size, 0u) << b.offset << " " << b.size;
        at += b.size;
    }
    ASSERT_EQ(at, a->PoolSize());
}

}  // namespace

TEST(FrameAllocator, CarvesTheSmallestFittingBlock) {
    Allocator v(kVideoPool, kVideoUnit);
    IMediaSample* s = v.Get(5000);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->GetSize(), 8192);
    EXPECT_EQ(s->GetActualDataLength(), 5000);
    // One 8192 block in use, then its buddies 8192, 16384, ... 2 MiB free.
    Table want = {{0, 2, 0}};
    for (uint32_t size = 2; size <= 512; size *= 2) want.emplace_back(size, size, 1);
    EXPECT_EQ(v.Table(), want);
    EXPECT_EQ(want.size(), 10u);
    ALLOCATOR_PROPERTIES req{1024, 4096, 1, 0}, got{};
    EXPECT_EQ(v.a->SetProperties(&req, &got), S_OK);
    EXPECT_EQ(got.cBuffers, 10);
    EXPECT_EQ(got.cbBuffer, 4096);
    EXPECT_EQ(got.cbPrefix, 0);

    // Requests of a unit or less take one unit, from the smallest free block (the 8192 one).
    struct Case {
        uint32_t bytes;
        LONG size;
    } cases[] = {{1, 4096}, {0, 4096}, {4096, 4096}, {4097, 8192}, {16384, 16384}};
    std::vector<IMediaSample*> out{s};
    for (const Case& c : cases) {
        IMediaSample* t = v.Get(c.bytes);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->GetSize(), c.size) << c.bytes;
        EXPECT_EQ(t->GetActualDataLength(), LONG(c.bytes));
        BYTE* p = nullptr;
        t->GetPointer(&p);
        std::memset(p, 0xAB, size_t(t->GetSize()));  // the whole block is ours to write
        out.push_back(t);
    }
    ExpectCovers(v.a);
    for (IMediaSample* t : out) t->Release();
    EXPECT_EQ(v.Table(), (Table{{0, 1024, 1}}));
}

TEST(FrameAllocator, BuddiesMergeInEitherOrderAndNeighboursDoNot) {
    // A pool of 8 units.
    for (bool firstFirst : {true, false}) {
        Allocator a(8 * 1024, 1024);
        IMediaSample* x = a.Get(1024);
        IMediaSample* y = a.Get(1024);
        EXPECT_EQ(a.Table(), (Table{{0, 1, 0}, {1, 1, 0}, {2, 2, 1}, {4, 4, 1}}));
        (firstFirst ? x : y)->Release();
        (firstFirst ? y : x)->Release();
        EXPECT_EQ(a.Table(), (Table{{0, 8, 1}}));
    }
    Allocator a(8 * 1024, 1024);
    IMediaSample* s0 = a.Get(1024);
    IMediaSample* s2 = a.Get(2048);
    IMediaSample* s4 = a.Get(2048);
    IMediaSample* s6 = a.Get(2048);
    EXPECT_EQ(a.Table(), (Table{{0, 1, 0}, {1, 1, 1}, {2, 2, 0}, {4, 2, 0}, {6, 2, 0}}));
    s4->Release();
    s2->Release();
    // Units 2-3 and 4-5 are equal neighbours but not buddies.
    EXPECT_EQ(a.Table(), (Table{{0, 1, 0}, {1, 1, 1}, {2, 2, 1}, {4, 2, 1}, {6, 2, 0}}));
    s6->Release();
    EXPECT_EQ(a.Table(), (Table{{0, 1, 0}, {1, 1, 1}, {2, 2, 1}, {4, 4, 1}}));
    s0->Release();
    EXPECT_EQ(a.Table(), (Table{{0, 8, 1}}));
}

TEST(FrameAllocator, RefusalsAndForeignSamples) {
    Allocator a(8 * 1024, 1024);
    // Larger than the pool: refused at once, with or without waiting allowed.
    EXPECT_EQ(a.Get(8 * 1024 + 1, E_FAIL, AM_GBF_NOWAIT), nullptr);
    EXPECT_EQ(a.Get(8 * 1024 + 1, E_FAIL), nullptr);
    IMediaSample* all = a.Get(8 * 1024);
    ASSERT_NE(all, nullptr);
    // Nothing free and no waiting allowed.
    EXPECT_EQ(a.Get(1, E_FAIL, AM_GBF_NOWAIT), nullptr);
    // A sample of another pool is not taken back.
    Allocator other(8 * 1024, 1024);
    IMediaSample* foreign = other.Get(100);
    EXPECT_EQ(a.a->ReleaseBuffer(foreign), E_FAIL);
    foreign->Release();
    all->Release();
    IMediaSample* s = nullptr;
    HRESULT hr = S_OK;
    auto* fresh = new CFrameAllocator("fresh", nullptr, &hr, 8 * 1024, 1024);
    fresh->AddRef();
    REFERENCE_TIME r = 10;
    EXPECT_EQ(fresh->GetBuffer(&s, &r, nullptr, 0), VFW_E_NOT_COMMITTED);
    fresh->Release();
}

// A waiting caller gets the block released by another thread; a decommit lets a waiting caller go.
TEST(FrameAllocator, WaitingCallers) {
    Allocator a(8 * 1024, 1024);
    IMediaSample* all = a.Get(8 * 1024);
    std::thread releaser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        all->Release();
    });
    IMediaSample* s = a.Get(4096);
    releaser.join();
    ASSERT_NE(s, nullptr);

    IMediaSample* rest = a.Get(4096);
    HRESULT waited = S_OK;
    std::thread waiter([&] {
        IMediaSample* t = nullptr;
        REFERENCE_TIME r = 100;
        waited = a.a->GetBuffer(&t, &r, nullptr, 0);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(a.a->Decommit(), S_OK);
    waiter.join();
    EXPECT_EQ(waited, VFW_E_NOT_COMMITTED);
    // The pool outlives the decommit while samples are out, and goes with the last of them.
    EXPECT_FALSE(a.Table().empty());
    EXPECT_EQ(a.Get(1, VFW_E_NOT_COMMITTED), nullptr);
    s->Release();
    EXPECT_FALSE(a.Table().empty());
    rest->Release();
    EXPECT_TRUE(a.Table().empty());

    // Committed again while a sample is still out: the decommit is called off and the pool serves on.
    ASSERT_EQ(a.a->Commit(), S_OK);
    IMediaSample* held = a.Get(1024);
    a.a->Decommit();
    ASSERT_EQ(a.a->Commit(), S_OK);
    IMediaSample* again = a.Get(1024);
    ASSERT_NE(again, nullptr);
    held->Release();
    again->Release();
    EXPECT_EQ(a.Table(), (Table{{0, 8, 1}}));
}

// One thread takes blocks of random sizes (as a delivery thread does) while others give them back in random
// order (as downstream filters do); the table keeps covering the pool and ends as one free block.
TEST(FrameAllocator, ConcurrentStressKeepsTheTableWhole) {
    Allocator a(0x40000, 1024);
    std::mutex m;
    std::deque<IMediaSample*> out;
    std::atomic<bool> done{false};
    std::vector<std::thread> releasers;
    for (int t = 0; t < 3; ++t) {
        releasers.emplace_back([&, t] {
            std::mt19937 rng(uint32_t(t + 1));
            for (;;) {
                IMediaSample* s = nullptr;
                {
                    std::lock_guard<std::mutex> l(m);
                    if (!out.empty()) {
                        size_t i = rng() % out.size();
                        s = out[i];
                        out.erase(out.begin() + std::ptrdiff_t(i));
                    } else if (done) {
                        return;
                    }
                }
                if (s) s->Release();
                else std::this_thread::yield();
            }
        });
    }
    std::mt19937 rng(7);
    for (int i = 0; i < 4000; ++i) {
        const uint32_t bytes = (rng() % 4 == 0) ? rng() % 0x10000 : rng() % 3000;
        IMediaSample* s = a.Get(bytes);
        ASSERT_NE(s, nullptr);
        ASSERT_GE(s->GetSize(), LONG(bytes));
        std::lock_guard<std::mutex> l(m);
        out.push_back(s);
        if (i % 500 == 0) ExpectCovers(a.a);
    }
    done = true;
    for (auto& t : releasers) t.join();
    EXPECT_EQ(a.Table(), (Table{{0, 256, 1}}));
}

#if defined(__SANITIZE_ADDRESS__)
// The pool is mapped, so AddressSanitizer sees its blocks only as the allocator marks them: a write one byte past a
// sample's buffer, into the free buddy beside it, and a read of a buffer already given back, are reported; the
// whole buffer is usable.
TEST(FrameAllocatorDeathTest, OverrunsPastABlockAreSeen) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Allocator a(kVideoPool, kVideoUnit);
    IMediaSample* s = a.Get(3000);
    ASSERT_NE(s, nullptr);
    BYTE* p = nullptr;
    s->GetPointer(&p);
    const LONG size = s->GetSize();
    std::memset(p, 1, size_t(size));
    EXPECT_DEATH(reinterpret_cast<volatile BYTE*>(p)[size] = 1, "use-after-poison");
    s->Release();
    EXPECT_DEATH(std::printf("%d\n", reinterpret_cast<volatile BYTE*>(p)[0]), "use-after-poison");
}
#endif
