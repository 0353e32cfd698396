#include "platform/win32/faults.h"

#include <atomic>
#include <cstdlib>

#if MIVO_FAULTS
#include <sanitizer/common_interface_defs.h>
#endif

namespace win32::faults {

namespace {

constexpr int kResources = static_cast<int>(Resource::Count);

// Plain atomics only: operator new and pthread_create ask from anywhere, before main and after exit included.
std::atomic<uint64_t> g_calls[kResources];
std::atomic<uint64_t> g_armedAt[kResources];
std::atomic<bool> g_struck{false};

}  // namespace

const char* Name(Resource r) {
    switch (r) {
        case Resource::Memory: return "memory";
        case Resource::Thread: return "thread";
        case Resource::Open: return "open";
        case Resource::Read: return "read";
        case Resource::Write: return "write";
        case Resource::Rename: return "rename";
        case Resource::RegistryWrite: return "registry";
        case Resource::Count: break;
    }
    return "?";
}

bool Fails(Resource r) {
#if MIVO_FAULTS
    const int i = static_cast<int>(r);
    const uint64_t at = g_armedAt[i].load(std::memory_order_relaxed);
    const uint64_t call = g_calls[i].fetch_add(1, std::memory_order_relaxed) + 1;
    if (at == 0 || call != at) return false;
    g_struck = true;
    // Where it struck, for whoever reads the test's output: MIVO_FAULT_TRACE=1.
    if (const char* trace = std::getenv("MIVO_FAULT_TRACE"); trace && *trace == '1') {
        fprintf(stderr, "fault: %s call %llu fails here\n", Name(r), static_cast<unsigned long long>(call));
#if defined(__SANITIZE_ADDRESS__)
        __sanitizer_print_stack_trace();
#endif
    }
    return true;
#else
    (void)r;
    return false;
#endif
}

void Arm(Resource r, uint64_t nth) {
    Disarm();
    for (std::atomic<uint64_t>& calls : g_calls) calls = 0;
    g_struck = false;
    g_armedAt[static_cast<int>(r)] = nth;
}

void Disarm() {
    for (std::atomic<uint64_t>& at : g_armedAt) at = 0;
}

uint64_t Calls(Resource r) { return g_calls[static_cast<int>(r)].load(); }

bool Struck() { return g_struck.load(); }

}  // namespace win32::faults
