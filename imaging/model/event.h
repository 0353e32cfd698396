// The worker pools' start and done events.
//
// The kernel layer has no event objects yet, so the handle refers to an event of this module
// (mutex and condition variable) and the detail functions below stand in for SetEvent,
// ResetEvent, WaitForSingleObject and WaitForMultipleObjects on it.
#pragma once

#include <cstdint>

#include "platform/win32/types.h"

namespace VindraMT {

class Event {
public:
    Event(void* securityAttributes, BOOL manualReset, BOOL initialState, const WCHAR* name);
    ~Event();
    // Shares the other event's handle; each holder closes its own reference once.
    Event& operator=(const Event& other);
    Event(const Event&) = delete;
    HANDLE GetHandle() const { return handle_; }

private:
    HANDLE handle_;
};

namespace detail {
constexpr DWORD kInfinite = 0xFFFFFFFFu;
constexpr DWORD kWaitObject0 = 0;
constexpr DWORD kWaitTimeout = 258;
constexpr DWORD kWaitFailed = 0xFFFFFFFFu;
HANDLE CreateEventHandle(BOOL manualReset, BOOL initialState);
void CloseEventHandle(HANDLE h);
BOOL SetEvent(HANDLE h);
BOOL ResetEvent(HANDLE h);
DWORD WaitForSingleObject(HANDLE h, DWORD milliseconds);
// Waits for all handles (waitAll) or the first signalled one; answers kWaitObject0 + index.
DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds);
}  // namespace detail

}  // namespace VindraMT
