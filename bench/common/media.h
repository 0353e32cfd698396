// Input media for the benchmarks: made once with ffmpeg and kept where the bench asks, then read back.
// ffmpeg only makes the input, before any timing; no command-line tool is timed.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace mivo::bench {

// Makes `path` with `ffmpeg <args> <path>` when it does not exist yet; false when ffmpeg fails.
inline bool MakeMedia(const std::string& path, const std::string& args) {
    if (std::filesystem::exists(path)) return true;
    return std::system(("ffmpeg -nostdin -y -v error " + args + " '" + path + "'").c_str()) == 0;
}

inline std::vector<uint8_t> ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// The bytes of `path`, made first as MakeMedia does; empty when it cannot be made.
inline std::vector<uint8_t> Media(const std::string& path, const std::string& args) {
    if (!MakeMedia(path, args)) return {};
    return ReadBytes(path);
}

}  // namespace mivo::bench
