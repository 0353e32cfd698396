#include "imaging/model/event.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>

namespace VindraMT {
namespace detail {
namespace {

// One process-wide lock for all events keeps waits on several events simple and race-free;
// the pools wait on a handful of events, never on a hot path.
std::mutex g_lock;
std::condition_variable g_changed;

struct EventObject {
    bool manualReset;
    bool signalled;
    std::atomic<int32_t> references;
};

EventObject* Object(HANDLE h) { return static_cast<EventObject*>(h); }

}  // namespace

HANDLE CreateEventHandle(BOOL manualReset, BOOL initialState) {
    EventObject* e = new (std::nothrow) EventObject{manualReset != 0, initialState != 0, {1}};
    return e;
}

void CloseEventHandle(HANDLE h) {
    if (h && Object(h)->references.fetch_sub(1) == 1) delete Object(h);
}

void AddEventReference(HANDLE h) {
    if (h) Object(h)->references.fetch_add(1);
}

BOOL SetEvent(HANDLE h) {
    if (!h) return FALSE;
    {
        std::lock_guard<std::mutex> lock(g_lock);
        Object(h)->signalled = true;
    }
    g_changed.notify_all();
    return TRUE;
}

BOOL ResetEvent(HANDLE h) {
    if (!h) return FALSE;
    std::lock_guard<std::mutex> lock(g_lock);
    Object(h)->signalled = false;
    return TRUE;
}

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds) {
    if (count == 0 || !handles) return kWaitFailed;
    for (DWORD i = 0; i < count; ++i)
        if (!handles[i]) return kWaitFailed;
    // Answers the index that satisfied the wait (and consumes auto-reset signals), or -1.
    auto take = [&]() -> int64_t {
        if (waitAll) {
            for (DWORD i = 0; i < count; ++i)
                if (!Object(handles[i])->signalled) return -1;
            for (DWORD i = 0; i < count; ++i)
                if (!Object(handles[i])->manualReset) Object(handles[i])->signalled = false;
            return 0;
        }
        for (DWORD i = 0; i < count; ++i) {
            EventObject* e = Object(handles[i]);
            if (e->signalled) {
                if (!e->manualReset) e->signalled = false;
                return i;
            }
        }
        return -1;
    };
    std::unique_lock<std::mutex> lock(g_lock);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    for (;;) {
        const int64_t index = take();
        if (index >= 0) return kWaitObject0 + static_cast<DWORD>(index);
        if (milliseconds == kInfinite) {
            g_changed.wait(lock);
        } else if (g_changed.wait_until(lock, deadline) == std::cv_status::timeout) {
            const int64_t last = take();
            return last >= 0 ? kWaitObject0 + static_cast<DWORD>(last) : kWaitTimeout;
        }
    }
}

DWORD WaitForSingleObject(HANDLE h, DWORD milliseconds) { return WaitForMultipleObjects(1, &h, TRUE, milliseconds); }

}  // namespace detail

Event::Event(void*, BOOL manualReset, BOOL initialState, const WCHAR*)
    : handle_(detail::CreateEventHandle(manualReset, initialState)) {}

Event::~Event() { detail::CloseEventHandle(handle_); }

Event& Event::operator=(const Event& other) {
    if (handle_ != other.handle_) {
        detail::CloseEventHandle(handle_);
        handle_ = other.handle_;
        detail::AddEventReference(handle_);
    }
    return *this;
}

}  // namespace VindraMT
