// Locks, events and the worker thread of the media base classes.
#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/win32/kernel.h"

// A re-entrant lock, as critical sections are.
class CCritSec {
public:
    CCritSec() = default;
    CCritSec(const CCritSec&) = delete;
    CCritSec& operator=(const CCritSec&) = delete;
    void Lock() { m_mutex.lock(); }
    void Unlock() { m_mutex.unlock(); }

private:
    std::recursive_mutex m_mutex;
};

class CAutoLock {
public:
    explicit CAutoLock(CCritSec* plock) : m_pLock(plock) { m_pLock->Lock(); }
    ~CAutoLock() { m_pLock->Unlock(); }
    CAutoLock(const CAutoLock&) = delete;
    CAutoLock& operator=(const CAutoLock&) = delete;

private:
    CCritSec* m_pLock;
};

// An event, auto-reset unless asked for manual reset; a kernel event, so it can take part in
// WaitForMultipleObjects and waits run on the process clock.
class CAMEvent {
public:
    explicit CAMEvent(BOOL fManualReset = FALSE) : m_hEvent(CreateEventA(nullptr, fManualReset, FALSE, nullptr)) {}
    ~CAMEvent() {
        if (m_hEvent) CloseHandle(m_hEvent);
    }
    CAMEvent(const CAMEvent&) = delete;
    CAMEvent& operator=(const CAMEvent&) = delete;
    operator HANDLE() const { return m_hEvent; }
    void Set() { SetEvent(m_hEvent); }
    void Reset() { ResetEvent(m_hEvent); }
    // TRUE when signalled within dwTimeout milliseconds (INFINITE waits for good).
    BOOL Wait(DWORD dwTimeout = INFINITE) { return WaitForSingleObject(m_hEvent, dwTimeout) == WAIT_OBJECT_0; }
    BOOL Check() { return Wait(0); }

private:
    HANDLE m_hEvent;
};

// A worker thread with a one-slot request/reply channel.
class CAMThread {
public:
    CAMThread() = default;
    virtual ~CAMThread();
    CAMThread(const CAMThread&) = delete;
    CAMThread& operator=(const CAMThread&) = delete;

    CCritSec m_AccessLock;  // serialises callers of CallWorker
    CCritSec m_WorkerLock;  // held by the worker while it serves a request, if it wants

    BOOL Create();
    // Posts a request and waits for the worker's Reply.
    DWORD CallWorker(DWORD dwParam);
    // Waits for the thread to end and forgets it.
    void Close();
    BOOL ThreadExists() const { return m_thread.joinable(); }

    // For the worker.
    DWORD GetRequest();
    BOOL CheckRequest(DWORD* pParam);
    void Reply(DWORD dw);
    virtual DWORD ThreadProc() = 0;

private:
    std::thread m_thread;
    CAMEvent m_EventSend{FALSE};
    CAMEvent m_EventComplete{FALSE};
    DWORD m_dwParam = 0;
    DWORD m_dwReturnVal = 0;
};
