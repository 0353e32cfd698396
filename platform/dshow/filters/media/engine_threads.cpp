/*
 * Takes the thread count from the environment if it is a whole number of at least 1, else from the
 * process's affinity mask; a failed query gives one thread.
 */
#include "platform/dshow/filters/media/engine_threads.h"

#include <sched.h>

#include <cstdlib>

int EngineThreads() {
    constexpr int kMost = 16;
    if (const char* set = std::getenv("MIVO_ENGINE_THREADS")) {
        char* end = nullptr;
        const long n = std::strtol(set, &end, 10);
        if (end != set && *end == '\0' && n >= 1) return n < kMost ? static_cast<int>(n) : kMost;
    }
    cpu_set_t mine;
    CPU_ZERO(&mine);
    if (sched_getaffinity(0, sizeof mine, &mine) != 0) return 1;
    const int n = CPU_COUNT(&mine);
    return n < 1 ? 1 : (n < kMost ? n : kMost);
}
