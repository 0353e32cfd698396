#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>
#include <fenv.h>
#include <xmmintrin.h>

#include <atomic>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "imaging/model/processor_info.h"
#include "platform/win32/cpu.h"

namespace {

// Must run first in this binary: the singleton is created here, by one of sixteen threads.
TEST(ProcessorInfo, ConcurrentFirstUseGivesEveryCallerTheInstance) {
    constexpr int kThreads = 16;
    std::atomic<int> ready{0};
    std::vector<CProcessorInfo*> got(kThreads, nullptr);
    std::vector<uint32_t> before(kThreads), after(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&, i] {
            ready.fetch_add(1);
            while (ready.load() < kThreads) {
            }
            before[i] = _mm_getcsr();
            got[i] = CProcessorInfo::GetInstance();
            after[i] = _mm_getcsr();
        });
    for (auto& t : threads) t.join();
    ASSERT_NE(got[0], nullptr);
    for (int i = 1; i < kThreads; ++i) EXPECT_EQ(got[i], got[0]);
    EXPECT_EQ(CProcessorInfo::GetInstance(), got[0]);

    // No thread's SSE control word changes, the creating one's included: the library sets its mode
    // around its own float kernels only.
    CProcessorInfo* info = got[0];
    for (int i = 0; i < kThreads; ++i) EXPECT_EQ(after[i], before[i]) << "thread " << i;
    EXPECT_FALSE(info->IsMxcsrChanged());
    if (info->IsSSE2usable()) {
        EXPECT_TRUE(info->IsSSEusable());
        EXPECT_TRUE(info->IsMMXusable());
    }
    EXPECT_TRUE(info->IsNtPlatform());
    EXPECT_GE(info->GetNumberOfProcessors(), 1u);
}

// The library's mode holds inside the scope and the caller's word, flags and all, comes back.
TEST(ProcessorInfo, LibraryFloatModeRestoresTheCallersWord) {
    const CProcessorInfo* info = CProcessorInfo::GetInstance();
    ASSERT_NE(info, nullptr);
    const uint32_t original = _mm_getcsr();
    _mm_setcsr(0x1FA0);  // defaults with the precision flag raised
    {
        const Oru::LibraryFloatMode mode(info);
        EXPECT_EQ(_mm_getcsr(), info->IsSSEusable() ? Oru::detail::ProcessorInfoMxcsr(0x1FA0, info->IsSSE2usable())
                                                    : 0x1FA0u);
    }
    EXPECT_EQ(_mm_getcsr(), 0x1FA0u);
    { const Oru::LibraryFloatMode none(nullptr); }
    EXPECT_EQ(_mm_getcsr(), 0x1FA0u);
    volatile float tiny = 1e-39f;
    EXPECT_NE(tiny * 1.0f, 0.0f) << "a denormal product survives outside the library";
    _mm_setcsr(original);
}

TEST(ProcessorInfo, MxcsrValue) {
    // Flush to zero, denormals-are-zero with SSE2, round to nearest, denormal/underflow/precision masked.
    EXPECT_EQ(Oru::detail::ProcessorInfoMxcsr(0x1F80, true), 0x9FC0u);
    EXPECT_EQ(Oru::detail::ProcessorInfoMxcsr(0x1F80, false), 0x9F80u);
    EXPECT_EQ(Oru::detail::ProcessorInfoMxcsr(0x6000, false), 0x9900u);
}

struct Path {
    bool sse2, mmx;
    const char* name;
};
const Path kPaths[] = {{true, true, "sse2"}, {false, true, "mmx"}, {false, false, "plain"}};

bool MmxStateClear() {
    fenv_t env;
    fegetenv(&env);
    return (env.__tags & 0xFFFF) == 0xFFFF;
}

TEST(ProcessorInfo, FastCopyCopiesExactlyTheBytesOnEveryPath) {
    constexpr int kGuard = 64;
    std::mt19937 rng(7);
    const int32_t counts[] = {0, -5, 1, 3, 4, 5, 15, 16, 17, 31, 33, 1439, 1440, 1441, 2047, 2048, 2880, 5000, 4 * 1440};
    for (const Path& path : kPaths)
        for (int32_t n : counts)
            for (int srcOff : {0, 8, 16, 3})
                for (int dstOff : {0, 8, 16, 5}) {
                    const size_t size = (n > 0 ? n : 0) + 2 * kGuard + 32;
                    alignas(64) static uint8_t src[6000 + 256], dst[6000 + 256];
                    ASSERT_LE(size, sizeof src);
                    for (size_t i = 0; i < size; ++i) src[i] = static_cast<uint8_t>(rng());
                    std::memset(dst, 0xEE, size);
                    uint8_t* d = dst + kGuard + dstOff;
                    const uint8_t* s = src + kGuard + srcOff;
                    Oru::detail::FastCopyWith(path.sse2, path.mmx, d, s, n);
                    EXPECT_TRUE(MmxStateClear()) << path.name;
                    const int32_t copied = n > 0 ? n : 0;
                    EXPECT_EQ(std::memcmp(d, s, copied), 0) << path.name << " n=" << n;
                    for (uint8_t* p = dst; p < d; ++p) ASSERT_EQ(*p, 0xEE) << path.name << " n=" << n;
                    for (uint8_t* p = d + copied; p < dst + size; ++p)
                        ASSERT_EQ(*p, 0xEE) << path.name << " n=" << n << " at " << (p - d);
                }
    // The instance's own copy, on this machine's path.
    uint8_t a[100], b[100] = {};
    for (int i = 0; i < 100; ++i) a[i] = static_cast<uint8_t>(i);
    CProcessorInfo::GetInstance()->FastCopy(b, a, 100);
    EXPECT_EQ(std::memcmp(a, b, 100), 0);
}

// A destination that ends where an unmapped page begins: no path may touch the next page, not even
// with bytes a store leaves unchanged.
TEST(ProcessorInfo, FastCopyStopsAtTheEndOfTheDestinationPage) {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    void* map = mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(map, MAP_FAILED);
    uint8_t* base = static_cast<uint8_t*>(map);
    ASSERT_EQ(mprotect(base + page, page, PROT_NONE), 0);
    uint8_t src[64];
    for (int i = 0; i < 64; ++i) src[i] = static_cast<uint8_t>(i + 1);
    for (const Path& path : kPaths)
        for (int32_t n : {4, 5, 8, 12, 20, 28, 36, 44}) {
            uint8_t* d = base + page - n;
            Oru::detail::FastCopyWith(path.sse2, path.mmx, d, src + 1, n);
            EXPECT_EQ(std::memcmp(d, src + 1, n), 0) << path.name << " n=" << n;
        }
    munmap(map, 2 * page);
}

TEST(ProcessorInfo, FastFill32StoresExactlyTheWords) {
    for (const Path& path : kPaths)
        for (uint32_t count : {0u, 1u, 3u, 4u, 7u, 8u, 13u, 64u, 67u})
            for (int off : {0, 4, 16, 1}) {
                alignas(16) uint8_t buf[400];
                std::memset(buf, 0xEE, sizeof buf);
                uint8_t* d = buf + 32 + off;
                Oru::detail::FastFill32With(path.sse2, path.mmx, d, 0x12345678u, count);
                EXPECT_TRUE(MmxStateClear());
                for (uint32_t i = 0; i < count; ++i) {
                    uint32_t v;
                    std::memcpy(&v, d + 4 * i, 4);
                    ASSERT_EQ(v, 0x12345678u) << path.name << " " << count << " " << i;
                }
                for (uint8_t* p = buf; p < d; ++p) ASSERT_EQ(*p, 0xEE);
                for (uint8_t* p = d + 4 * count; p < buf + sizeof buf; ++p) ASSERT_EQ(*p, 0xEE);
            }
}

}  // namespace
