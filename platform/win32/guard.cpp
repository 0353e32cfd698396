#include "platform/win32/guard.h"

#include <atomic>

namespace win32 {

namespace {
std::atomic<uint64_t> g_failures{0};
std::atomic<HRESULT> g_last{S_OK};
}  // namespace

void NoteResourceFailure(HRESULT hr) {
    g_last = hr;
    ++g_failures;
}

uint64_t ResourceFailures() { return g_failures; }

HRESULT LastResourceFailure() { return g_last; }

}  // namespace win32
