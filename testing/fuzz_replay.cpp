// The fuzz targets' driver in the sanitizer test build, linked in place of libFuzzer: LLVMFuzzerInitialize runs
// every seed of the target's corpus in the tree (and aborts on one that does not reach the target's code, see
// fuzz_seeds.h); then every file given, or every file of the folders given (a finding, a fuzzer's corpus), goes
// through LLVMFuzzerTestOneInput once, as libFuzzer would pass it, and is listed with whether it reached the
// target's code (how new seeds are chosen). A finding aborts.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "testing/fuzz_seeds.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv);

int main(int argc, char** argv) {
    LLVMFuzzerInitialize(&argc, &argv);
    std::vector<std::filesystem::path> files;
    for (int i = 1; i < argc; ++i) {
        std::error_code ec;
        if (std::filesystem::is_directory(argv[i], ec)) {
            for (const auto& e : std::filesystem::directory_iterator(argv[i])) {
                if (e.is_regular_file()) files.push_back(e.path());
            }
        } else {
            files.emplace_back(argv[i]);
        }
    }
    for (const auto& path : files) {
        std::ifstream in(path, std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "cannot read %s\n", path.c_str());
            return 1;
        }
        const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const bool reached = fuzzing::RunInput(bytes.data(), bytes.size());
        std::printf("%s: %s\n", path.c_str(), reached ? "reaches the code" : "does not reach the code");
    }
    if (!files.empty()) std::printf("%zu further inputs replayed\n", files.size());
    return 0;
}
