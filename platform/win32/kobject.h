// Internal to the kernel layer: kernel objects, the handle table and the dispatcher lock that
// every wait and every signal takes.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/win32/strings.h"
#include "platform/win32/types.h"

namespace win32::detail {

enum class Kind { Event, Semaphore, Mutex, Thread, File, FindFile };

struct Waiter {
    std::condition_variable cv;
};

// One lock guards the state of every waitable object, so a wait on several objects sees them
// consistently and takes them all at once.
std::mutex& DispatchLock();
// Wakes every registered waiter (the clock moved or changed); caller holds DispatchLock.
void WakeAllWaitersLocked();

// A unique number for the calling thread, never 0, never reused in the process.
uint64_t SelfId();

class KObject {
public:
    explicit KObject(Kind k) : kind(k) {}
    virtual ~KObject() = default;
    const Kind kind;

    // Waitable objects; all under DispatchLock.
    virtual bool Waitable() const { return false; }
    // True when a wait by `self` would be satisfied now.
    virtual bool IsSignalled(uint64_t /*self*/) { return false; }
    // Takes the object for `self` (resets an auto event, counts down a semaphore, owns a mutex).
    // Returns true when a mutex was abandoned by its previous owner.
    virtual bool Acquire(uint64_t /*self*/) { return false; }
    // Objects whose state can change without a local signal (a mutex held by another process):
    // waits on them poll.
    virtual bool NeedsPolling() const { return false; }
    // After a wait-all attempt that did not take everything: let go of what IsSignalled reserved.
    virtual void Settle() {}

    void WakeWaitersLocked() {
        for (Waiter* w : waiters) w->cv.notify_all();
    }
    std::vector<Waiter*> waiters;  // under DispatchLock
};

void SetInvalidHandle();

// Registers the object; the handle is a small number that is never reused in the process.
HANDLE AddHandle(std::shared_ptr<KObject> object);
// The object behind a handle, or null (the last error is then ERROR_INVALID_HANDLE).
std::shared_ptr<KObject> LookupHandle(HANDLE handle);
template <class T>
std::shared_ptr<T> LookupAs(HANDLE handle, Kind kind) {
    auto o = LookupHandle(handle);
    if (!o || o->kind != kind) {
        SetInvalidHandle();
        return nullptr;
    }
    return std::static_pointer_cast<T>(o);
}

// The wait behind WaitForSingleObject/WaitForMultipleObjects; an empty list waits for the time-out
// alone (Sleep on the virtual clock).
DWORD WaitObjects(const std::vector<std::shared_ptr<KObject>>& objects, bool waitAll, DWORD milliseconds);

// UTF-16 to UTF-8 for the W entry points; null stays null (returns false).
inline bool WideToUtf8(const WCHAR* text, std::string* out) {
    if (!text) {
        out->clear();
        return false;
    }
    *out = win32::WideToUtf8(text);
    return true;
}

}  // namespace win32::detail
