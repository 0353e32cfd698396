#include "codecs/dv/decoder/segment_threads.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <exception>
#include <thread>
#include <vector>

namespace dvc {

namespace {

// The helpers wait for a frame's generation number to change, claim parts from a shared counter beside the
// caller, and count themselves out.
class Helpers {
public:
    ~Helpers() {
        Stop();
        for (auto& t : m_threads) t.detach();
    }

    void Run(int parts, int threads, PartFn fn, void* arg) {
        std::unique_lock<std::mutex> frame(m_frame, std::try_to_lock);
        if (!frame.owns_lock() || threads <= 1 || parts <= 1) {
            for (int i = 0; i < parts; ++i) fn(arg, i, 0);
            return;
        }
        const int helpers = Grow(std::min(threads, parts) - 1);
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_fn = fn;
            m_arg = arg;
            m_parts = parts;
            m_next.store(0, std::memory_order_relaxed);
            m_helpers = helpers;
            m_busy = helpers;
            ++m_generation;
        }
        m_start.notify_all();
        Work(0);
        std::unique_lock<std::mutex> lock(m_lock);
        m_done.wait(lock, [&] { return m_busy == 0; });
    }

    // A frame still running (a process ending without stopping its graph) keeps its helpers: joining them could
    // wait forever, and the process takes them with it.
    void Stop() {
        std::unique_lock<std::mutex> frame(m_frame, std::try_to_lock);
        if (!frame.owns_lock()) return;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_stop = true;
        }
        m_start.notify_all();
        for (auto& t : m_threads) t.join();
        m_threads.clear();
        m_stop = false;
    }

private:
    // Makes helpers up to `wanted`; returns how many there are (fewer when the system refuses threads).
    int Grow(int wanted) {
        while (int(m_threads.size()) < wanted) {
            const int worker = int(m_threads.size()) + 1;
            try {
                m_threads.emplace_back([this, worker] { Serve(worker); });
            } catch (const std::exception&) {
                break;
            }
        }
        return std::min(wanted, int(m_threads.size()));
    }

    void Serve(int worker) {
        unsigned seen = 0;
        std::unique_lock<std::mutex> lock(m_lock);
        for (;;) {
            m_start.wait(lock, [&] { return m_stop || m_generation != seen; });
            if (m_stop) return;
            seen = m_generation;
            if (worker > m_helpers) continue;
            lock.unlock();
            Work(worker);
            lock.lock();
            if (--m_busy == 0) m_done.notify_one();
        }
    }

    void Work(int worker) {
        for (int part; (part = m_next.fetch_add(1, std::memory_order_relaxed)) < m_parts;) m_fn(m_arg, part, worker);
    }

    std::mutex m_frame;  // one frame at a time
    std::mutex m_lock;
    std::condition_variable m_start, m_done;
    std::vector<std::thread> m_threads;
    unsigned m_generation = 0;
    bool m_stop = false;
    PartFn m_fn = nullptr;
    void* m_arg = nullptr;
    int m_parts = 0;
    int m_helpers = 0;
    int m_busy = 0;
    std::atomic<int> m_next{0};
};

Helpers& TheHelpers() {
    static Helpers helpers;
    return helpers;
}

}  // namespace

void RunParts(int parts, int threads, PartFn fn, void* arg) { TheHelpers().Run(parts, threads, fn, arg); }

void StopPartThreads() { TheHelpers().Stop(); }

}  // namespace dvc
