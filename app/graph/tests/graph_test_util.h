// Helpers of the graph layer's tests: registering servers into the test's registry and reading the log.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "app/log.h"
#include "testing/media.h"

namespace graphtest {

inline std::string Bin(const std::string& name) {
    const char* bin = std::getenv("MIVO_BIN");
    return std::string(bin ? bin : ".") + "/" + name;
}

// Libraries built for the tests sit beside the test program.
inline std::string BesideTests(const std::string& name) {
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    const std::string path = n > 0 ? std::string(self, static_cast<size_t>(n)) : std::string("./x");
    return path.substr(0, path.find_last_of('/')) + "/" + name;
}

inline void Regsvr(const std::string& libraryPath) {
    const auto r = mivo::testing::Run("'" + Bin("regsvr") + "' '" + libraryPath + "'");
    ASSERT_EQ(r.exitCode, 0) << r.output;
}

// The traced lines of the log, without the "MIVO: > " prefix; logged (untraced) lines keep "MIVO: ".
inline std::vector<std::string> TraceLines() {
    std::vector<std::string> lines;
    std::istringstream in(LogText());
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.rfind("MIVO: > ", 0) == 0) {
            lines.push_back(line.substr(8));
        } else {
            lines.push_back(line);
        }
    }
    return lines;
}

inline bool LogHas(const std::string& text) { return LogText().find(text) != std::string::npos; }

// An address as the trace prints it.
inline std::string Hex(const void* p) {
    char s[16];
    std::snprintf(s, sizeof s, "%x", static_cast<unsigned>(reinterpret_cast<uintptr_t>(p)));
    return s;
}

inline std::u16string Wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

}  // namespace graphtest
