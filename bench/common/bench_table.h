// What every peer comparison in bench/ shares: processor time of this thread, interleaved rounds of at
// least 50 ms with the best round of each side, and the row format bench/run collects (see bench/run's
// header).
#pragma once

#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <utility>
#include <vector>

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
    double ours = 0, peer = 0;  // seconds of one pass in the fastest round of each side
};

// The shortest round that counts: a side whose pass is shorter repeats it within the round, so that the
// clock's grain and a stray interruption stay small against the round.
inline constexpr double kMinRoundSeconds = 0.05;

// One side of a comparison: its pass (one whole unit of the row's work), repeated `passes` times a round.
struct Paced {
    std::function<void()> pass;
    std::function<void()> before;           // untimed, before each round (a peer's processor mask...)
    double (*clock)() = ThreadSeconds;       // ProcessSeconds for a side that uses threads of its own
    int passes = 1;
    int runs = 0;                            // passes made so far, sizing included
    double best = 0;                         // seconds of one pass in the fastest round

    // Times one round and keeps it when it is the fastest so far.
    void Round() { Keep(Time()); }
    // Times growing rounds until one lasts kMinRoundSeconds; that one is the side's first round (the
    // shorter ones before it warm caches and lazily built tables and do not count).
    void Size() {
        for (;;) {
            const double t = Time();
            if (t >= kMinRoundSeconds || passes >= kMaxPasses) return Keep(t);
            const double grow = std::ceil(passes * kMinRoundSeconds * 1.25 / std::max(t, 1e-7));
            passes = int(std::min<double>(kMaxPasses, std::max<double>(passes + 1, grow)));
        }
    }

private:
    static constexpr int kMaxPasses = 1 << 20;
    double Time() {
        if (before) before();
        const double t0 = clock();
        for (int i = 0; i < passes; ++i) pass();
        runs += passes;
        return clock() - t0;
    }
    void Keep(double t) {
        const double one = t / passes;
        if (best == 0 || one < best) best = one;
    }
};

// The sides take turns: each is sized (its first round), then `rounds - 1` further rounds each, in turn;
// each side's best pass time is in its `best`.
inline void Interleave(std::vector<Paced>& sides, int rounds) {
    for (Paced& s : sides) s.Size();
    for (int r = 1; r < rounds; ++r)
        for (Paced& s : sides) s.Round();
}

// Ours against one peer (see Interleave): seconds of one pass of each side in its fastest round.
template <class Ours, class Peer>
Best Interleaved(int rounds, Ours ours, Peer peer) {
    std::vector<Paced> s(2);
    s[0].pass = std::move(ours);
    s[1].pass = std::move(peer);
    Interleave(s, rounds);
    return {s[0].best, s[1].best};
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
