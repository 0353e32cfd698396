// Delivery from an output pin on a thread of its own: samples, segments and the end of the stream go to the
// connected input pin in order while the pin's filter goes on with the next, so a stage upstream and the stages
// downstream of it work side by side. One sample waits beside the one under way, no more: a filter that gives
// another waits, so a graph stopped on an error has kept what came before it but for that one. The first result
// of the downstream pin that is not S_OK stays: it answers every later call, and what waits is dropped. A call that
// cannot allocate its place in the queue answers E_OUTOFMEMORY, and so does a delivery downstream that cannot.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/dshow/interfaces.h"

class COutputQueue {
public:
    COutputQueue() = default;
    ~COutputQueue() { Stop(); }
    COutputQueue(const COutputQueue&) = delete;
    COutputQueue& operator=(const COutputQueue&) = delete;

    // From Active to Inactive: the thread runs and delivers to `pin` (its IMemInputPin is `input`). E_OUTOFMEMORY
    // when no thread can be made (the queue then stays stopped).
    HRESULT Start(IPin* pin, IMemInputPin* input);
    // Drops what waits and ends the thread; calls after it answer VFW_E_WRONG_STATE.
    void Stop();

    HRESULT Receive(IMediaSample* sample);
    HRESULT NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate);
    // Delivers the end after everything before it, on the queue's thread (the one whose engines' messages give
    // a failure's reason), and waits for it: its result, or the first failure of what went before (then the end
    // is not delivered, as a filter that saw the failure itself would not).
    HRESULT EndOfStream();
    // Drops what waits; the downstream flush that follows ends the delivery under way.
    void BeginFlush();
    // Clears the result kept: the stream starts anew.
    void EndFlush();
    // Waits until what was given has gone, then answers the result kept.
    HRESULT Drain();

private:
    struct Item {
        enum Kind { Sample, Segment, End } kind = Sample;
        IMediaSample* sample = nullptr;
        REFERENCE_TIME start = 0, stop = 0;
        double rate = 1.0;
    };
    void Loop();
    void DropLocked();
    // Until nothing waits and nothing is under way, or the queue stops.
    void WaitIdle(std::unique_lock<std::mutex>& lock);

    IPin* m_pin = nullptr;
    IMemInputPin* m_input = nullptr;
    std::mutex m_mutex;
    std::condition_variable m_work;  // something to deliver, or the end of the thread
    std::condition_variable m_idle;  // nothing waits and nothing is under way
    std::condition_variable m_room;  // a sample may wait
    std::deque<Item> m_items;
    bool m_running = false;
    bool m_busy = false;
    bool m_flushing = false;
    HRESULT m_result = S_OK;
    HRESULT m_endResult = S_OK;
    std::thread m_thread;
};
