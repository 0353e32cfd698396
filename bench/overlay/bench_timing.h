// Timing for the overlay benchmarks: processor time of one thread, interleaved rounds (ours, then
// the peer's, repeated), the best round of each counts.
#pragma once

#include <time.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace overlaybench {

inline double CpuSeconds() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

struct Side {
    std::string name;
    std::function<void()> run;  // one unit of work (one frame)
    double best = 1e30;
};

// Each round runs every side `repeats` times; best seconds per unit are kept.
inline void Interleave(std::vector<Side>& sides, int rounds = 7, int repeats = 5) {
    for (auto& s : sides) s.run();  // warm caches and lazily built tables
    for (int r = 0; r < rounds; ++r)
        for (auto& s : sides) {
            const double t0 = CpuSeconds();
            for (int i = 0; i < repeats; ++i) s.run();
            const double t = (CpuSeconds() - t0) / repeats;
            if (t < s.best) s.best = t;
        }
}

// One row: the work, ours and the peer's in units per second, and ours / peer.
inline void Row(const std::string& work, const Side& ours, const Side& peer, double pixels) {
    std::printf("%-44s %-22s %9.1f Mpx/s   %-30s %9.1f Mpx/s   ratio %.2f\n", work.c_str(), ours.name.c_str(),
                pixels / ours.best / 1e6, peer.name.c_str(), pixels / peer.best / 1e6, peer.best / ours.best);
}

}  // namespace overlaybench
