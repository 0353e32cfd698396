// The seed check of every fuzz target (see fuzz_seeds.h), run from LLVMFuzzerInitialize: libFuzzer calls it once
// at start, the replay of the test build before it replays anything. MIVO_FUZZ_SEEDS names the target's corpus
// folder in the tree and MIVO_FUZZ_TARGET the target.
#include "testing/fuzz_seeds.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
// A target's own start-up (environment, scratch files), run before its seeds.
extern "C" __attribute__((weak)) void MivoFuzzInitialize();

namespace fuzzing {
namespace {
std::atomic<bool> g_reached{false};
}  // namespace

void Reached() { g_reached.store(true); }

bool RunInput(const unsigned char* data, unsigned long size) {
    // An exactly sized copy, as libFuzzer passes inputs, so a read past the end is caught.
    std::vector<uint8_t> exact(data, data + size);
    g_reached.store(false);
    LLVMFuzzerTestOneInput(exact.empty() ? nullptr : exact.data(), exact.size());
    return g_reached.load();
}

}  // namespace fuzzing

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (MivoFuzzInitialize) MivoFuzzInitialize();
    std::vector<std::filesystem::path> seeds;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(MIVO_FUZZ_SEEDS, ec)) {
        if (e.is_regular_file()) seeds.push_back(e.path());
    }
    std::sort(seeds.begin(), seeds.end());
    if (seeds.empty()) {
        std::fprintf(stderr, "%s: no seeds in %s\n", MIVO_FUZZ_TARGET, MIVO_FUZZ_SEEDS);
        std::abort();
    }
    for (const auto& path : seeds) {
        std::ifstream in(path, std::ios::binary);
        const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (!in.good() && !in.eof()) {
            std::fprintf(stderr, "%s: cannot read the seed %s\n", MIVO_FUZZ_TARGET, path.c_str());
            std::abort();
        }
        if (!fuzzing::RunInput(bytes.data(), bytes.size())) {
            std::fprintf(stderr, "%s: the seed %s does not reach the code the target is for\n", MIVO_FUZZ_TARGET,
                         path.c_str());
            std::abort();
        }
    }
    std::fprintf(stderr, "%s: all %zu seeds reach the code the target is for\n", MIVO_FUZZ_TARGET, seeds.size());
    return 0;
}
