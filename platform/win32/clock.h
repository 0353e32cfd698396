// The one millisecond clock of the process. timeGetTime, GetTickCount, Sleep and every wait time-out
// read it, so tests can switch it to virtual time and drive time-dependent code step by step.
#pragma once

#include <cstdint>

#include "platform/win32/types.h"

DWORD timeGetTime();
DWORD GetTickCount();
ULONGLONG GetTickCount64();
// Sleep(0) gives up the rest of the time slice. On the virtual clock a sleep ends when the clock is
// advanced past its end (or at once, advancing the clock itself, when sleeps drive the clock).
void Sleep(DWORD milliseconds);

// The multimedia timer's resolution calls: accepted and ignored (the clock is always in milliseconds).
constexpr UINT TIMERR_NOERROR = 0;
UINT timeBeginPeriod(UINT period);
UINT timeEndPeriod(UINT period);

namespace win32 {

// Milliseconds on the current clock (real: monotonic time; virtual: the value tests set).
uint64_t ClockNow();

// Switches the process to virtual time starting at `startMs`. Waiting threads re-check their deadlines.
void UseVirtualClock(uint64_t startMs = 0);
// Back to the real monotonic clock; waiting threads re-check their deadlines.
void UseRealClock();
bool IsVirtualClock();
// Moves virtual time forward and wakes every wait whose deadline has passed. No effect on the real clock.
void AdvanceClock(uint64_t milliseconds);
// When on, Sleep on the virtual clock advances the clock by its own duration instead of waiting for
// another thread to do it: single-threaded code that polls with Sleep then runs on virtual time.
void SetSleepAdvancesClock(bool on);

}  // namespace win32
