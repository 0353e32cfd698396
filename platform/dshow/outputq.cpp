/*
 * Hands samples, segments and ends of stream to a downstream pin from a worker thread, so the
 * deliverer need not wait for each sample to be processed. Receive, NewSegment and EndOfStream
 * append to m_items and wake Loop, which delivers in order with the lock released. m_work, m_room
 * and m_idle signal new items, an emptied queue and finished work. Start must come first, and a
 * flush runs BeginFlush, then the downstream flush, then EndFlush.
 */
#include "platform/dshow/outputq.h"

#include "platform/win32/guard.h"

HRESULT COutputQueue::Start(IPin* pin, IMemInputPin* input) {
    Stop();
    std::lock_guard<std::mutex> lock(m_mutex);
    m_pin = pin;
    m_input = input;
    m_running = true;
    m_flushing = false;
    m_result = S_OK;
    const HRESULT hr = win32::Guarded([this] {
        m_thread = std::thread([this] { Loop(); });
        return S_OK;
    });
    if (FAILED(hr)) m_running = false;
    return hr;
}

void COutputQueue::Stop() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_running = false;
        DropLocked();
    }
    m_work.notify_all();
    m_idle.notify_all();
    m_room.notify_all();
    // Joined with the lock released, since Loop has to take it to see m_running and leave. A
    // delivery under way is waited for.
    if (m_thread.joinable()) m_thread.join();
}

// The caller holds m_mutex. The item Loop is delivering has already left m_items and isn't
// touched.
void COutputQueue::DropLocked() {
    for (Item& item : m_items) {
        if (item.sample) item.sample->Release();
    }
    m_items.clear();
}

HRESULT COutputQueue::Receive(IMediaSample* sample) {
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // Room means an empty queue: with sample A in delivery and B queued, C waits here until
        // Loop takes B.
        m_room.wait(lock, [this] { return !m_running || m_flushing || m_result != S_OK || m_items.empty(); });
        if (!m_running) return VFW_E_WRONG_STATE;
        if (m_result != S_OK) return m_result;
        if (m_flushing) return S_FALSE;
        const HRESULT queued = win32::Guarded([&] {
            m_items.push_back(Item{Item::Sample, sample});
            return S_OK;
        });
        if (FAILED(queued)) return queued;
        // Added only once the push succeeded, and still under the lock, so that Loop can't release
        // the sample first.
        sample->AddRef();
    }
    m_work.notify_one();
    return S_OK;
}

HRESULT COutputQueue::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_running) return VFW_E_WRONG_STATE;
        const HRESULT queued = win32::Guarded([&] {
            m_items.push_back(Item{Item::Segment, nullptr, start, stop, rate});
            return S_OK;
        });
        if (FAILED(queued)) return queued;
    }
    m_work.notify_one();
    return S_OK;
}

HRESULT COutputQueue::EndOfStream() {
    std::unique_lock<std::mutex> lock(m_mutex);
    if (!m_running) return VFW_E_WRONG_STATE;
    if (m_result != S_OK) return m_result;
    m_endResult = S_FALSE;  // what an end dropped by a flush answers
    const HRESULT queued = win32::Guarded([&] {
        m_items.push_back(Item{Item::End});
        return S_OK;
    });
    if (FAILED(queued)) return queued;
    m_work.notify_one();
    WaitIdle(lock);
    if (!m_running) return VFW_E_WRONG_STATE;
    return m_result != S_OK ? m_result : m_endResult;
}

void COutputQueue::BeginFlush() {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_flushing = true;
    DropLocked();
    m_idle.notify_all();
    m_room.notify_all();
}

void COutputQueue::EndFlush() {
    std::unique_lock<std::mutex> lock(m_mutex);
    // The downstream flush has ended the delivery that was under way.
    m_idle.wait(lock, [this] { return !m_running || !m_busy; });
    m_flushing = false;
    // Sample results from before the flush no longer count, so Receive accepts samples again.
    m_result = S_OK;
}

HRESULT COutputQueue::Drain() {
    std::unique_lock<std::mutex> lock(m_mutex);
    WaitIdle(lock);
    return m_result;
}

void COutputQueue::WaitIdle(std::unique_lock<std::mutex>& lock) {
    // m_busy is needed because Loop takes an item out before delivering it, so an empty queue
    // alone doesn't mean finished.
    m_idle.wait(lock, [this] { return !m_running || (m_items.empty() && !m_busy); });
}

void COutputQueue::Loop() {
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_work.wait(lock, [this] { return !m_running || !m_items.empty(); });
        if (!m_running) return;
        Item item = m_items.front();
        m_items.pop_front();
        // An end behind a failed delivery isn't passed on. The idle signal has to be sent here
        // because continue skips the one at the bottom of the loop.
        if (item.kind == Item::End && m_result != S_OK) {
            if (m_items.empty()) m_idle.notify_all();
            continue;
        }
        m_busy = true;
        lock.unlock();
        // Woken while the lock was still held, the deliverer would only block on it again.
        m_room.notify_one();
        HRESULT hr = S_OK;
        switch (item.kind) {
            case Item::Sample:
                hr = win32::Guarded([&] { return m_input->Receive(item.sample); });
                item.sample->Release();
                break;
            case Item::Segment:
                win32::Guarded([&] { return m_pin->NewSegment(item.start, item.stop, item.rate); });
                break;
            case Item::End: {
                const HRESULT ended = win32::Guarded([&] { return m_pin->EndOfStream(); });
                lock.lock();
                m_endResult = ended;
                lock.unlock();
                break;
            }
        }
        lock.lock();
        m_busy = false;
        // The first sample result other than S_OK sticks, S_FALSE included, and Receive then
        // returns it until EndFlush or Start resets it. Results that arrive during a flush are
        // ignored.
        if (hr != S_OK && m_result == S_OK && !m_flushing) {
            m_result = hr;
            DropLocked();
            m_room.notify_all();
        }
        if (m_items.empty()) m_idle.notify_all();
    }
}
