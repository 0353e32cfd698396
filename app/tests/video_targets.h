// The fixture of the converter's end-to-end video tests: the installed stand-ins registered, the program's graph
// layer built and run as the queue driver does, and the oracles' views of the files it writes.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "app/graph/graph.h"
#include "app/graph/outside_filters.h"
#include "app/graph/tests/graph_test_util.h"
#include "app/graph/video_graph.h"
#include "app/log.h"
#include "app/shell.h"
#include "platform/com/objbase.h"
#include "platform/com/ptr.h"
#include "platform/win32/kernel.h"
#include "testing/media.h"

namespace videotest {

using namespace graphtest;
namespace mt = mivo::testing;

inline const char* const kServers[] = {"quartz.so",    "qmedia.so",     "qdv.so",       "oxelAudio.so",
                                       "oxelVideo.so", "oxelEncode.so", "vfwcodecs.so", "SampleRater.so"};

class Environment : public ::testing::Environment {
public:
    void SetUp() override {
        CoInitialize(nullptr);
        for (const char* library : kServers) Regsvr(Bin(library));
    }
    void TearDown() override { CoUninitialize(); }
};
inline const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new Environment);

inline LRESULT Proc(HWND h, UINT m, WPARAM w, LPARAM l) { return DefWindowProcA(h, m, w, l); }

inline std::map<std::string, std::vector<std::string>> Probe(const std::string& path, const std::string& entries,
                                                             const std::string& options = "") {
    const auto r = mt::Run("ffprobe -v error " + options + " -show_entries " + entries + " -of default=nw=1 '" + path +
                           "'");
    EXPECT_EQ(r.exitCode, 0) << r.output;
    std::map<std::string, std::vector<std::string>> values;
    std::istringstream in(r.output);
    for (std::string line; std::getline(in, line);) {
        const size_t eq = line.find('=');
        if (eq != std::string::npos) values[line.substr(0, eq)].push_back(line.substr(eq + 1));
    }
    return values;
}

// How long any run here may take before it fails as a graph that does not end (a stall, a runaway), far beyond what
// the longest conversion here takes on a loaded machine: no run waits for ever, whatever its input.
inline constexpr DWORD kGraphDeadlineMs = 300000;

class VideoTargets : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(mt::HaveTool("ffmpeg") && mt::HaveTool("ffprobe")) << "the oracles; scripts/deps installs them";
        WNDCLASSA wc{};
        wc.lpfnWndProc = Proc;
        wc.lpszClassName = "VideoTargetEvents";
        RegisterClassA(&wc);
        window = CreateWindowExA(0, "VideoTargetEvents", "events", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr,
                                 nullptr);
        ASSERT_NE(window, nullptr);
        Choose(1, -1, true);
    }
    void TearDown() override {
        if (CurrentGraph) DestroyGraph();
        DestroyWindow(window);
        SetVideoTargetChoice({});
    }
    // The program's answers: the TV standard (counted), the MPEG-4 compressor's index, MP3 availability.
    void Choose(LONG pal, int mpeg4, bool mp3) {
        VideoTargetChoice c;
        c.chooseTvStandard = [this, pal] {
            ++tvAsked;
            return pal;
        };
        c.mpeg4CompressorIndex = [mpeg4] { return mpeg4; };
        c.mp3Available = [mp3] { return mp3; };
        SetVideoTargetChoice(c);
    }
    std::string Input(const std::string& name, const std::string& make) {
        const std::string path = mt::ScratchPath(name);
        mt::MakeMedia(path, make);
        return path;
    }
    // Builds as the queue driver does; the graph stays for inspection. The log of the build in `log`.
    HRESULT Build(int format, const std::string& in, const std::string& out, int quality = 0) {
        std::remove(out.c_str());
        ClearLog();
        const HRESULT hr = ProgramGraphLayer().build(format, Wide(in).c_str(), Wide(out).c_str(), window, quality);
        log = LogText();
        return hr;
    }
    // Runs the built graph to its end (WaitForEnd).
    void RunToEnd(LONG expected = EC_COMPLETE, DWORD deadlineMs = kGraphDeadlineMs) {
        ASSERT_NE(CurrentGraph, nullptr);
        DetermineDuration();
        ASSERT_EQ(RunGraph(), S_OK) << log;
        WaitForEnd(expected, deadlineMs);
    }
    // Waits for the running graph's end through the notify window, then destroys it; a graph still running after the
    // deadline (ms) fails the test. `idle` runs whenever no message waits and once at the end.
    void WaitForEnd(LONG expected, DWORD deadlineMs, const std::function<void()>& idle = {}) {
        MSG msg;
        LONG code = 0;
        endParam = 0;
        const DWORD t0 = GetTickCount();
        while (code != EC_COMPLETE && code != EC_ERRORABORT && code != EC_USERABORT) {
            if (!PeekMessageA(&msg, window, 0, 0, PM_REMOVE)) {
                if (GetTickCount() - t0 > deadlineMs) break;
                if (idle) idle();
                Sleep(10);
                continue;
            }
            if (msg.message != WM_GRAPHNOTIFY) continue;
            com::Ptr<IMediaEventEx> events;
            CurrentGraph->QueryInterface(IID_IMediaEventEx, events.PutVoid());
            LONG_PTR a = 0, b = 0;
            while (events->GetEvent(&code, &a, &b, 0) == S_OK) {
                events->FreeEventParams(code, a, b);
                if (code == EC_COMPLETE || code == EC_ERRORABORT || code == EC_USERABORT) {
                    endParam = a;
                    break;
                }
            }
        }
        if (idle) idle();
        EXPECT_EQ(code, expected) << log;
        DestroyGraph();
    }
    bool Has(const char* name) const { return log.find(std::string("'") + name + "'") != std::string::npos; }
    LONG EncoderValue(LONG id) {
        com::Ptr<IBaseFilter> encoder;
        com::Ptr<IMpegEncoderSettings> settings;
        LONG value = -1;
        if (SUCCEEDED(CurrentGraph->FindFilterByName(outside::kMpegEncoderName, encoder.Put())) &&
            SUCCEEDED(encoder->QueryInterface(outside::IID_IMpegEncoderSettings, settings.PutVoid()))) {
            settings->GetValue(id, &value);
        }
        return value;
    }

    HWND window = nullptr;
    std::string log;
    LONG_PTR endParam = 0;  // the first parameter of the event that ended the last run
    int tvAsked = 0;
};

// A safety limit for runs that may not end: every conversion here takes a few seconds at most.
inline constexpr DWORD kDeadlineMs = 120000;

inline const std::string kPicture = "-f lavfi -i testsrc2=size=720x576:rate=25 ";
inline const std::string kTone48 = "-f lavfi -i sine=frequency=440:sample_rate=48000 ";

// The pictures of a file's video stream, as ffprobe counts its packets.
inline int FrameCount(const std::string& path) {
    const auto r = mt::Run("ffprobe -v error -select_streams v:0 -count_packets -show_entries stream=nb_read_packets "
                           "-of csv=p=0 '" + path + "'");
    return std::atoi(r.output.c_str());
}

// The entries of an AVI file's legacy index (-1 without one).
inline int LegacyIndexEntries(const std::string& path) {
    const auto b = mt::ReadFileBytes(path);
    auto u32 = [&](size_t at) { return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t(b[at + 3]) << 24; };
    for (size_t at = 12; at + 8 <= b.size();) {
        const uint32_t size = u32(at + 4);
        if (!memcmp(&b[at], "idx1", 4)) return static_cast<int>(size / 16);
        at += 8 + size + (size & 1);
    }
    return -1;
}

// The mean level of a file's sound in dB over all its channels as they are (ffmpeg's volumedetect): a mono
// channel copied to both sides of a stereo pair keeps its level.
inline double MeanVolume(const std::string& path) {
    const auto r = mt::Run("ffmpeg -nostdin -i '" + path + "' -map 0:a -af volumedetect -f null - 2>&1");
    const size_t at = r.output.find("mean_volume: ");
    EXPECT_NE(at, std::string::npos) << r.output;
    return at == std::string::npos ? -999 : std::stod(r.output.substr(at + 13));
}

}  // namespace videotest
