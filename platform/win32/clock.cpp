#include "platform/win32/clock.h"

#include <sched.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/win32/kernel.h"
#include "platform/win32/kobject.h"

namespace win32 {
namespace {

std::atomic<bool> g_virtual{false};
std::atomic<uint64_t> g_virtualNow{0};
std::atomic<bool> g_sleepAdvances{false};

uint64_t RealNow() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

}  // namespace

uint64_t ClockNow() { return g_virtual.load() ? g_virtualNow.load() : RealNow(); }

bool IsVirtualClock() { return g_virtual.load(); }

void UseVirtualClock(uint64_t startMs) {
    std::lock_guard<std::mutex> lock(detail::DispatchLock());
    g_virtualNow = startMs;
    g_virtual = true;
    detail::WakeAllWaitersLocked();
}

void UseRealClock() {
    std::lock_guard<std::mutex> lock(detail::DispatchLock());
    g_virtual = false;
    g_sleepAdvances = false;
    detail::WakeAllWaitersLocked();
}

void AdvanceClock(uint64_t milliseconds) {
    std::lock_guard<std::mutex> lock(detail::DispatchLock());
    if (!g_virtual.load()) return;
    g_virtualNow += milliseconds;
    detail::WakeAllWaitersLocked();
}

void SetSleepAdvancesClock(bool on) { g_sleepAdvances = on; }

}  // namespace win32

DWORD timeGetTime() { return static_cast<DWORD>(win32::ClockNow()); }
DWORD GetTickCount() { return static_cast<DWORD>(win32::ClockNow()); }
ULONGLONG GetTickCount64() { return win32::ClockNow(); }
UINT timeBeginPeriod(UINT) { return TIMERR_NOERROR; }
UINT timeEndPeriod(UINT) { return TIMERR_NOERROR; }

void Sleep(DWORD milliseconds) {
    if (milliseconds == 0) {
        sched_yield();
        return;
    }
    if (win32::IsVirtualClock()) {
        if (win32::g_sleepAdvances.load()) {
            win32::AdvanceClock(milliseconds == INFINITE ? 0 : milliseconds);
            return;
        }
        // A wait on no object: ends when the clock passes the deadline.
        win32::detail::WaitObjects({}, false, milliseconds);
        return;
    }
    if (milliseconds == INFINITE) {
        for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}
