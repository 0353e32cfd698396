// Test helpers shared by the engine's tests against ffmpeg-made media: ffmpeg/ffprobe as oracles, an opened
// demultiplexer, frames handed out one by one and a sink that collects what is written to it.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "filters/demux/demultiplexer.h"
#include "testing/media.h"

namespace demux::testing {

using mivo::testing::ReadFileBytes;
using mivo::testing::Run;
using mivo::testing::ScratchPath;

// A shell command's exit code and output (under a name a test body's own Run() does not hide).
inline mivo::testing::CommandResult Shell(const std::string& commandLine) { return mivo::testing::Run(commandLine); }

// ffmpeg's copy of one stream into a raw file.
inline std::vector<uint8_t> FfmpegCopy(const std::string& in, const std::string& map, const std::string& format,
                                const std::string& name) {
    std::string out = ScratchPath(name);
    auto r = Run("ffmpeg -y -nostdin -v error -i '" + in + "' -map " + map + " -c copy -f " + format + " '" + out + "'");
    EXPECT_EQ(r.exitCode, 0) << r.output;
    return ReadFileBytes(out);
}

// ffprobe's packet times of one stream, in 100 ns (pts x 10000 / 90, truncated).
inline std::vector<int64_t> ProbePts(const std::string& in, const std::string& select) {
    auto r = Run("ffprobe -v error -select_streams " + select +
                 " -show_entries packet=pts -of csv=p=0 '" + in + "'");
    std::vector<int64_t> v;
    std::istringstream s(r.output);
    std::string line;
    while (std::getline(s, line)) {
        while (!line.empty() && (line.back() == ',' || line.back() == '\r')) line.pop_back();
        if (line.empty()) continue;
        v.push_back(line == "N/A" ? kNoTime : std::stoll(line) * 10000 / 90);
    }
    return v;
}

// ffprobe's packet times in seconds, as 100 ns (rounded): for raw streams, whose time base is not 90 kHz.
inline std::vector<int64_t> ProbeTimes(const std::string& in, const std::string& select, const std::string& entry) {
    auto r = Run("ffprobe -v error -select_streams " + select + " -show_entries " + entry + " -of csv=p=0 '" + in + "'");
    std::vector<int64_t> v;
    std::istringstream s(r.output);
    std::string line;
    while (std::getline(s, line)) {
        while (!line.empty() && (line.back() == ',' || line.back() == '\r')) line.pop_back();
        if (!line.empty() && line != "N/A") v.push_back(std::llround(std::stod(line) * 1e7));
    }
    return v;
}

// ffprobe's view of every stream of a file, in file order, as key -> value (`entries` as for
// -show_entries stream=...; add nb_read_packets or nb_read_frames to have packets or decoded frames counted).
// One ffprobe run per call.
inline std::vector<std::map<std::string, std::string>> ProbeStreams(const std::string& in, const std::string& entries,
                                                                   const std::string& format = "") {
    const bool packets = entries.find("nb_read_packets") != std::string::npos;
    const bool frames = entries.find("nb_read_frames") != std::string::npos;
    auto r = Run("ffprobe -v error " + (format.empty() ? "" : "-f " + format + " ") +
                 (packets ? "-count_packets " : "") + (frames ? "-count_frames " : "") +
                 "-show_entries stream=codec_type," + entries + " -of compact '" + in + "'");
    EXPECT_EQ(r.exitCode, 0) << r.output;
    std::vector<std::map<std::string, std::string>> streams;
    std::istringstream s(r.output);
    std::string line;
    while (std::getline(s, line)) {
        if (line.rfind("stream|", 0) != 0) continue;
        std::map<std::string, std::string> m;
        std::istringstream fields(line.substr(7));
        std::string field;
        while (std::getline(fields, field, '|')) {
            auto eq = field.find('=');
            if (eq != std::string::npos) m[field.substr(0, eq)] = field.substr(eq + 1);
        }
        streams.push_back(m);
    }
    return streams;
}

// The first stream of a kind ("video", "audio") in ProbeStreams' answer; empty when there is none.
inline std::map<std::string, std::string> FirstOfKind(const std::vector<std::map<std::string, std::string>>& streams,
                                                      const std::string& kind) {
    for (auto& m : streams)
        if (m.count("codec_type") && m.at("codec_type") == kind) return m;
    return {};
}

struct Opened {
    CDemultiplexer* d = new CDemultiplexer(0x200000);
    int32_t count = -1;
    HRESULT hr;
    explicit Opened(const std::string& path) { hr = d->OpenFile(path.c_str(), 0, &count); }
    ~Opened() { d->Release(); }
    std::map<int32_t, StreamInfo> Streams() {
        std::map<int32_t, StreamInfo> m;
        for (int32_t i = 0; i < d->StreamCount(); ++i) {
            StreamInfo si;
            int32_t id;
            si.size = sizeof si;
            if (SUCCEEDED(d->GetStreamInfoAt(i, &id, &si))) m[id] = si;
        }
        return m;
    }
    // The stream's payload through IStream::Read, to its end (with the end code the engine appends).
    std::vector<uint8_t> Extract(int32_t id) {
        d->SeekSourceTo(0);
        d->SetExtraction(id);
        std::vector<uint8_t> out;
        std::vector<uint8_t> buf(0x10000);
        for (;;) {
            ULONG got = 0;
            HRESULT hr = d->Read(buf.data(), ULONG(buf.size()), &got);
            out.insert(out.end(), buf.begin(), buf.begin() + got);
            if (FAILED(hr) || got == 0) break;
        }
        return out;
    }
};

struct Frame {
    int32_t flags;
    std::vector<uint8_t> bytes;
    int64_t time, end;
};

inline std::vector<Frame> AllFrames(CDemultiplexer* d, int32_t id) {
    std::vector<Frame> frames;
    for (;;) {
        int32_t flags, len, offset;
        uint8_t* p;
        int64_t t, e;
        if (FAILED(d->GetNextFrame(id, &flags, &p, &len, &offset, &t, &e))) break;
        frames.push_back({flags, std::vector<uint8_t>(p, p + len), t, e});
    }
    return frames;
}

class VectorSink : public ISequentialStream {
public:
    HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    ULONG AddRef() override { return 1; }
    ULONG Release() override { return 1; }
    HRESULT Read(void*, ULONG, ULONG*) override { return E_NOTIMPL; }
    HRESULT Write(const void* b, ULONG n, ULONG* w) override {
        auto* p = static_cast<const uint8_t*>(b);
        bytes.insert(bytes.end(), p, p + n);
        if (w) *w = n;
        return S_OK;
    }
    std::vector<uint8_t> bytes;
};

}  // namespace demux::testing
