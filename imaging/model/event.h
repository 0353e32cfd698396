// The worker pools' start and done events.
#pragma once

#include "platform/win32/kernel.h"

namespace VindraMT {

class Event {
public:
    // CreateEventW with exactly these values; a failed creation leaves the handle null.
    Event(LPSECURITY_ATTRIBUTES securityAttributes, BOOL manualReset, BOOL initialState, LPCWSTR name);
    ~Event();
    // Copies the handle without taking ownership: the assigned event borrows it (the source must
    // outlive it), so each handle is closed once, by the event that created it.
    Event& operator=(const Event& other);
    Event(const Event&) = delete;
    HANDLE GetHandle() const { return handle_; }

private:
    HANDLE handle_;
    bool owns_;
};

}  // namespace VindraMT
