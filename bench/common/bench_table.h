// What every peer comparison in bench/ shares: processor time of this thread, interleaved rounds with the
// best round of each side, and the row format bench/run collects (see bench/run's header).
#pragma once

#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace mivo::bench {

// Processor time of the calling thread: other processes on a shared machine do not count.
inline double ThreadSeconds() {
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + 1e-9 * double(ts.tv_nsec);
}

// Processor time of the whole process, for sides that spread their work over threads of their own.
inline double ProcessSeconds() {
    timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + 1e-9 * double(ts.tv_nsec);
}

// Rounds of a comparison: MIVO_BENCH_ROUNDS, else `fallback`.
inline int Rounds(int fallback) {
    const char* v = std::getenv("MIVO_BENCH_ROUNDS");
    const int n = v ? std::atoi(v) : 0;
    return n > 0 ? n : fallback;
}

struct Best {
    double ours = 0, peer = 0;  // seconds of the fastest round of each side
};

// Runs ours() then peer() `rounds` times in turn, so both see the same load, and keeps each side's
// fastest round. Each call is one whole pass over the same work.
template <class Ours, class Peer>
Best Interleaved(int rounds, Ours ours, Peer peer) {
    Best b;
    for (int r = 0; r < rounds; ++r) {
        double t0 = ThreadSeconds();
        ours();
        double t = ThreadSeconds() - t0;
        if (r == 0 || t < b.ours) b.ours = t;
        t0 = ThreadSeconds();
        peer();
        t = ThreadSeconds() - t0;
        if (r == 0 || t < b.peer) b.peer = t;
    }
    return b;
}

// "123.4 frames/s" for `units` done in `seconds`.
inline std::string Rate(double units, double seconds, const char* unit) {
    char s[64];
    std::snprintf(s, sizeof s, "%.1f %s", seconds > 0 ? units / seconds : 0.0, unit);
    return s;
}

// One row of bench/run's table: tab-separated, starting with "BENCH". `peer` names the peer and its exact
// setting; `ratio` is ours / peer in throughput; `quality` states both sides' quality where they differ.
inline void Row(const std::string& module, const std::string& caseName, const std::string& ours,
                const std::string& peer, double ratio, const std::string& quality) {
    std::printf("BENCH\t%s\t%s\t%s\t%s\t%.2f\t%s\n", module.c_str(), caseName.c_str(), ours.c_str(), peer.c_str(),
                ratio, quality.c_str());
    std::fflush(stdout);
}

}  // namespace mivo::bench
