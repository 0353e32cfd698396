// Input media for the benchmarks: made once with ffmpeg and kept where the bench asks, then read back.
// The shell only ever makes or registers things before any timing; no command-line tool is timed.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace mivo::bench {

inline bool Shell(const std::string& cmd) { return std::system(cmd.c_str()) == 0; }

// Makes `path` with `ffmpeg <args> <path>` when it does not exist yet; false when ffmpeg fails.
inline bool MakeMedia(const std::string& path, const std::string& args) {
    if (std::filesystem::exists(path)) return true;
    return Shell("ffmpeg -nostdin -y -v error " + args + " '" + path + "'");
}

// The bytes of `path`, made first as MakeMedia does; empty when it cannot be made.
inline std::vector<uint8_t> Media(const std::string& path, const std::string& args) {
    if (!MakeMedia(path, args)) return {};
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

}  // namespace mivo::bench
