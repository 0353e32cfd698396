// What the image library's worker pools share. A pool keeps one record per worker with at least
// `thread`, `threadId`, `startEvent`, `doneEvent` and `command` (0 run one piece of work, 1 exit); the
// piece of work and the rest of the record are the pool's own.
#pragma once

#include <cstdint>

#include "imaging/model/event.h"

namespace VindraMT {

// Creates the worker's thread suspended with the record as its parameter; worker `index` goes on
// processor `index` where the 32-bit mask has a bit for it, else keeps the default affinity.
template <class Record>
bool CreateWorkerThread(Record* r, LPTHREAD_START_ROUTINE proc, uint32_t index) {
    r->thread = CreateThread(nullptr, 0, proc, r, CREATE_SUSPENDED, &r->threadId);
    if (r->thread && index < 32) SetThreadAffinityMask(r->thread, DWORD_PTR(1) << index);
    return r->thread != nullptr;
}

// A worker thread's life: each start runs `work(record)` for command 0 and ends the thread for command
// 1; every start is answered with the done event.
template <class Record, class Work>
DWORD WorkerLoop(Record* r, Work work) {
    for (;;) {
        WaitForSingleObject(r->startEvent.GetHandle(), INFINITE);
        if (r->command == 0) {
            work(*r);
        } else if (r->command == 1) {
            SetEvent(r->doneEvent.GetHandle());
            return 0;
        }
        SetEvent(r->doneEvent.GetHandle());
    }
}

// Starts every worker on the command already in its record and waits until all are done.
template <class Record>
void RunWorkers(Record* const* workers, const HANDLE* doneHandles, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) SetEvent(workers[i]->startEvent.GetHandle());
    WaitForMultipleObjects(count, doneHandles, TRUE, INFINITE);
}

// Tells every worker to exit and waits for their threads to end, closing the thread handles; the
// records stay for the pool to free.
template <class Record>
void StopWorkers(Record* const* workers, const HANDLE* doneHandles, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) {
        workers[i]->command = 1;
        SetEvent(workers[i]->startEvent.GetHandle());
    }
    if (count > 0) WaitForMultipleObjects(count, doneHandles, TRUE, INFINITE);
    for (uint32_t i = 0; i < count; ++i) {
        // A worker may still be leaving SetEvent: its record may go only once its thread has ended.
        if (workers[i]->thread) {
            WaitForSingleObject(workers[i]->thread, INFINITE);
            CloseHandle(workers[i]->thread);
        }
    }
}

}  // namespace VindraMT
