#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "imaging/model/aligned_memory_buffer.h"
#include "imaging/tests/model_cpu_access.h"

namespace Oru {

struct AlignedMemoryBufferTestAccess {
    static void EnableWorkAround(bool on) { AlignedMemoryBuffer::enable64KBaliasingWorkAround = on; }
    static void SetCpu(const CPUcapabilities& c) { AlignedMemoryBuffer::CPUinstructionSet = c; }
    static CPUcapabilities Cpu() { return AlignedMemoryBuffer::CPUinstructionSet; }
    static int32_t CreateNewResultFor(uint32_t bpl, uint32_t lines, uint32_t ba, uint32_t la) {
        AlignedMemoryBuffer b(0, 0, 48, 32, NoWorkAround64Kalias);  // empty: nothing to leak
        b.bufferAlignment_ = ba;
        b.lineAlignment_ = la;
        const int32_t r = b.CreateNew(nullptr, nullptr, nullptr, bpl, lines, NoWorkAround64Kalias);
        return r;
    }
};

}  // namespace Oru

namespace {

using Oru::AlignedMemoryBuffer;
using Access = Oru::AlignedMemoryBufferTestAccess;

// Restores the process-wide work-around state whatever a test does.
struct WorkAroundScope {
    explicit WorkAroundScope(Oru::CPUinstructionSetEnum level) : saved(Access::Cpu()) {
        Access::SetCpu(Oru::CPUcapabilitiesTestAccess::WithLevel(level));
        Access::EnableWorkAround(true);
        AlignedMemoryBuffer::additionalOffsetFor64KBaliasing = 1024;
    }
    ~WorkAroundScope() {
        Access::EnableWorkAround(false);
        Access::SetCpu(saved);
        AlignedMemoryBuffer::additionalOffsetFor64KBaliasing = 1024;
    }
    Oru::CPUcapabilities saved;
};

uint32_t PowerOfTwoOf(uintptr_t v) { return static_cast<uint32_t>(v & (~v + 1)); }

TEST(AlignedMemoryBuffer, SizesPitchAndAlignments) {
    struct Case {
        uint32_t bpl, lines, ba, la;
        uint32_t pitch, usable, total;
    };
    const Case cases[] = {
        {100, 3, 64, 32, 128, 384, 447},
        {100, 1, 64, 32, 0, 128, 191},   // one line: stored pitch 0
        {100, 3, 0, 0, 100, 300, 300},   // zero alignments mean 1
        {7, 5, 16, 4, 8, 40, 63},
    };
    for (const Case& c : cases) {
        AlignedMemoryBuffer b(c.bpl, c.lines, c.ba, c.la, Oru::WorkAround64Kalias);
        SCOPED_TRACE(c.bpl * 1000 + c.lines);
        EXPECT_EQ(b.GetPitch(), c.pitch);
        EXPECT_EQ(b.size(), c.usable);
        EXPECT_EQ(b.GetTotalSize(), c.total);
        EXPECT_EQ(b.GetNumberOfLines(), c.lines);
        ASSERT_NE(b.GetAlignedPointer(), nullptr);
        const uintptr_t a = reinterpret_cast<uintptr_t>(b.GetAlignedPointer());
        const uint32_t ba = c.ba ? c.ba : 1;
        EXPECT_EQ(a % ba, 0u);
        // The reported alignment is what the pointer really has, never less than asked.
        EXPECT_EQ(b.GetBufferAlignment(), std::max(ba, PowerOfTwoOf(a)));
        EXPECT_EQ(a % b.GetLineAlignment(), 0u);
        if (b.GetPitch()) {
            EXPECT_EQ(b.GetPitch() % b.GetLineAlignment(), 0u);
        }
        // The whole usable area is writable (the sanitizer catches an overrun).
        std::fill(b.GetAlignedPointer(), b.GetAlignedPointer() + b.size(), uint8_t(0xA5));
    }
}

TEST(AlignedMemoryBuffer, RefusalsLeaveTheEmptyState) {
    AlignedMemoryBuffer mismatched(100, 3, 48, 32, Oru::WorkAround64Kalias);
    AlignedMemoryBuffer noCallbacks(nullptr, nullptr, nullptr, 100, 3, 64, 32, Oru::WorkAround64Kalias);
    for (const AlignedMemoryBuffer* b : {&mismatched, &noCallbacks}) {
        EXPECT_EQ(b->GetAlignedPointer(), nullptr);
        EXPECT_EQ(b->GetBufferAlignment(), 1u);
        EXPECT_EQ(b->GetLineAlignment(), 1u);
        EXPECT_EQ(b->GetTotalSize(), 0u);
        EXPECT_EQ(b->size(), 0u);
        EXPECT_EQ(b->GetPitch(), 0u);
        EXPECT_EQ(b->GetNumberOfLines(), 0u);
    }
    EXPECT_EQ(Access::CreateNewResultFor(100, 3, 48, 32), -1);
    EXPECT_EQ(Access::CreateNewResultFor(100, 3, 64, 32), 0);
    // A request whose size does not fit the 32-bit fields is memory not obtained.
    EXPECT_EQ(Access::CreateNewResultFor(0x10000, 0x10000, 16, 16), -2);
}

struct Allocator {
    int allocations = 0, releases = 0;
    uint32_t lastTotal = 0;
    bool fail = false;
    static uint8_t* Allocate(void* ctx, uint32_t total, uint32_t, uint32_t) {
        auto* a = static_cast<Allocator*>(ctx);
        if (a->fail) return nullptr;
        ++a->allocations;
        a->lastTotal = total;
        return new uint8_t[total];
    }
    static void Release(void* ctx, uint8_t* p) {
        ++static_cast<Allocator*>(ctx)->releases;
        delete[] p;
    }
};

TEST(AlignedMemoryBuffer, ClientMemoryAndCallbacks) {
    Allocator alloc;
    {
        auto* b = new AlignedMemoryBuffer(&alloc, Allocator::Allocate, Allocator::Release, 100, 3, 64, 32,
                                          Oru::WorkAround64Kalias);
        Kez::RCPtr<AlignedMemoryBuffer> p(b);
        EXPECT_EQ(alloc.allocations, 1);
        EXPECT_EQ(alloc.lastTotal, 447u);
        {
            Kez::RCPtr<AlignedMemoryBuffer> q = p;  // shares, no new memory
            EXPECT_TRUE(p->IsShared());
        }
        EXPECT_FALSE(p->IsShared());
        // A copy gets memory of its own with the same bytes; each block is released once.
        p->GetAlignedPointer()[5] = 77;
        AlignedMemoryBuffer copy(*p);
        EXPECT_EQ(alloc.allocations, 2);
        EXPECT_NE(copy.GetAlignedPointer(), p->GetAlignedPointer());
        EXPECT_EQ(copy.GetAlignedPointer()[5], 77);
        EXPECT_EQ(copy.GetPitch(), 128u);
    }
    EXPECT_EQ(alloc.releases, 2);

    alloc.fail = true;
    AlignedMemoryBuffer failed(&alloc, Allocator::Allocate, Allocator::Release, 100, 3, 64, 32,
                               Oru::WorkAround64Kalias);
    EXPECT_EQ(failed.GetAlignedPointer(), nullptr);
    EXPECT_EQ(failed.GetTotalSize(), 0u);

    // The client's buffer is used as given and never released by the buffer.
    alignas(64) static uint8_t client[4096];
    {
        AlignedMemoryBuffer b(client + 3, 100, 3, 16, 16, Oru::NoWorkAround64Kalias);
        EXPECT_EQ(b.GetAlignedPointer(), client + 16);
        EXPECT_EQ(b.GetPitch(), 112u);
    }
    // A null client buffer means own memory.
    AlignedMemoryBuffer own(static_cast<uint8_t*>(nullptr), 50, 8, Oru::NoWorkAround64Kalias);
    EXPECT_NE(own.GetAlignedPointer(), nullptr);
    EXPECT_EQ(own.GetPitch(), 0u);
    EXPECT_EQ(own.size(), 50u);
}

TEST(AlignedMemoryBuffer, AliasingOffsetsRotateThroughSixtyThreeValues) {
    WorkAroundScope scope(Oru::SSE2);
    std::vector<uint32_t> seen;
    for (int i = 0; i < 64; ++i) {
        AlignedMemoryBuffer b(100, 3, 16, 16, Oru::WorkAround64Kalias);
        EXPECT_EQ(b.size(), 112u * 3u + 65536u);
        ASSERT_NE(b.GetAlignedPointer(), nullptr);
        const uint32_t expected = 1024u * static_cast<uint32_t>(i % 63 + 1);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(b.GetAlignedPointer()) % expected, 0u) << i;
        EXPECT_GE(b.GetBufferAlignment(), expected);
        std::fill(b.GetAlignedPointer(), b.GetAlignedPointer() + 112 * 3, uint8_t(1));
    }
    EXPECT_EQ(AlignedMemoryBuffer::additionalOffsetFor64KBaliasing, 2048u);
}

TEST(AlignedMemoryBuffer, AliasingWorkAroundConditions) {
    struct Case {
        Oru::CPUinstructionSetEnum cpu;
        uint32_t ba, la;
        uint32_t extra;
        uint32_t offsetAfter;
    };
    const Case cases[] = {
        {Oru::SSE2, 3, 1, 0, 1024},       // 1024 is not a multiple of 3: nothing
        {Oru::SIMD, 16, 16, 65536, 1024},  // no SSE2: extra memory, alignment unchanged
        {Oru::SSE2, 1, 1, 65536, 1024},   // both 1: extra memory, offset not used
        {Oru::SSE2, 64, 32, 65536, 2048},
    };
    for (const Case& c : cases) {
        WorkAroundScope scope(c.cpu);
        AlignedMemoryBuffer b(96, 2, c.ba, c.la, Oru::WorkAround64Kalias);
        const uint32_t la = c.la;
        const uint32_t pitch = (96 + la - 1) / la * la;
        EXPECT_EQ(b.size(), pitch * 2 + c.extra) << c.ba;
        EXPECT_EQ(AlignedMemoryBuffer::additionalOffsetFor64KBaliasing, c.offsetAfter) << c.ba;
    }
}

}  // namespace
