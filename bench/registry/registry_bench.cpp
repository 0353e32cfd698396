// Listing 100,000 sub-keys of one key: each RegEnumKeyA call finds its position through the key's index,
// so the whole listing is one pass, not one pass per position. Run with the machine otherwise idle; the
// goal is well under a second for the whole listing (loading the file included).
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "platform/win32/registry.h"

namespace {

constexpr int kSubkeys = 100000;

std::string WriteRegistry() {
    const std::string path = "/tmp/mivo-registry-bench-" + std::to_string(getpid()) + ".txt";
    std::string text = "MIVO REGISTRY 1\n[HKEY_LOCAL_MACHINE]\n[HKEY_LOCAL_MACHINE\\Many]\n";
    for (int i = 0; i < kSubkeys; ++i) text += "[HKEY_LOCAL_MACHINE\\Many\\key" + std::to_string(i) + "]\n";
    text += "END\n";
    FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
    return path;
}

void ListSubkeys(benchmark::State& state) {
    const std::string path = WriteRegistry();
    for (auto _ : state) {
        // A fresh file identity each round, so the listing includes loading the file.
        state.PauseTiming();
        setenv("MIVO_REGISTRY", "/nonexistent-mivo-registry", 1);
        HKEY probe = nullptr;
        RegOpenKeyA(HKEY_LOCAL_MACHINE, "Many", &probe);
        setenv("MIVO_REGISTRY", path.c_str(), 1);
        state.ResumeTiming();
        HKEY key = nullptr;
        if (RegOpenKeyA(HKEY_LOCAL_MACHINE, "Many", &key) != ERROR_SUCCESS) {
            state.SkipWithError("cannot open the key");
            break;
        }
        char name[32];
        DWORD n = 0;
        while (RegEnumKeyA(key, n, name, sizeof name) == ERROR_SUCCESS) ++n;
        RegCloseKey(key);
        if (n != kSubkeys) state.SkipWithError("wrong count");
    }
    state.SetItemsProcessed(state.iterations() * kSubkeys);
    unlink(path.c_str());
}
BENCHMARK(ListSubkeys)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
