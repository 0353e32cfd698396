// The generator takes heap memory only for a large cell table: every other pattern of a small
// picture draws from the stack. Counted by replacing the global allocation functions in this
// binary only.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "imaging/effects/patterns/tests/pattern_fixture.h"

namespace {
std::atomic<bool> g_counting{false};
std::atomic<int> g_allocations{0}, g_releases{0};
std::atomic<size_t> g_lastSize{0};
}  // namespace

void* operator new(size_t n) {
    if (g_counting) ++g_allocations, g_lastSize = n;
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
void* operator new[](size_t n) { return operator new(n); }
void* operator new(size_t n, const std::nothrow_t&) noexcept {
    if (g_counting) ++g_allocations, g_lastSize = n;
    return std::malloc(n ? n : 1);
}
void* operator new[](size_t n, const std::nothrow_t& t) noexcept { return operator new(n, t); }
void operator delete(void* p) noexcept {
    if (p && g_counting) ++g_releases;
    std::free(p);
}
void operator delete[](void* p) noexcept { operator delete(p); }
void operator delete(void* p, size_t) noexcept { operator delete(p); }
void operator delete[](void* p, size_t) noexcept { operator delete(p); }

namespace {

using namespace GradientGenerator;

TEST(PatternHeap, OnlyLargeCellTablesUseTheHeap) {
    for (uint32_t width : {64u, 66u}) {
        std::vector<uint8_t> memory(size_t{width} * 64);
        for (uint32_t code = 1; code <= 353; ++code) {
            WexGradientData r = patterns_test::Record(width, 64, {});
            r.pitch = static_cast<int32_t>(width);
            r.buffer = memory.data();
            r.aspect = 1.0f;
            r.cellSize = 0.001f;
            g_allocations = 0, g_releases = 0;
            g_counting = true;
            const int32_t rc = WexGenerateGradient(&r, code);
            g_counting = false;
            if (rc != 0) continue;
            const bool cells = code >= 301;
            // 64 x 64 at the smallest cell size is 32 x 32 cells (on the stack); 66 wide is 33 x 32.
            const int expected = cells && width == 66 ? 1 : 0;
            EXPECT_EQ(g_allocations.load(), expected) << "code " << code << " width " << width;
            EXPECT_EQ(g_releases.load(), g_allocations.load()) << "code " << code;
            if (expected) { EXPECT_GE(g_lastSize.load(), 33u * 32 * 4) << code; }
        }
    }
}

}  // namespace
