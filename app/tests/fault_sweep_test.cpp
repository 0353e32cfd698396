// Resource failures on every road of the converter: the program converts a queue of two copies of one short source
// while the Nth call that takes memory, a thread, a file's open, read, write or rename, or a registry save fails
// (platform/win32/faults.h, testing/fault_hooks.cpp), for N from 1 to the count of such calls a clean run makes.
// Whatever N: nothing aborts (a sanitizer's report included), nothing hangs, a file either converts whole (its
// streams as a clean run writes them) or fails with a cause that names the resource and leaves no output, and the
// registry and the settings stay whole. In the suite a few calls of each kind are tried, spread over the range; with
// MIVO_FAULT_SWEEP=full every call (scripts/fault-sweep), or every Kth with MIVO_FAULT_STEP=K; MIVO_FAULT_SWEEP=count
// only counts them. MIVO_FAULT_ROADS and MIVO_FAULT_RESOURCES (lists parted by commas) and MIVO_FAULT_CALLS (N or
// FROM-TO) narrow a run down.
#include <gtest/gtest.h>

extern "C" {
#include <libavformat/avformat.h>
}

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/shell.h"
#include "app/tests/program_runs.h"
#include "platform/ui/gdi.h"
#include "platform/win32/faults.h"
#include "platform/win32/registry.h"
#include "platform/win32/windows.h"
#include "testing/media.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace fs = std::filesystem;
namespace mt = mivo::testing;
namespace faults = win32::faults;
using programruns::LineAfter;
using programruns::Occurrences;
using faults::Resource;

namespace {

struct Road {
    const char* name;
    int format;
    const char* extension;  // of the source
    const char* make;       // ffmpeg's arguments for the source
};

const Road kRoads[] = {
    {"wav-mp3", 1, "wav", "-f lavfi -i sine=frequency=440:sample_rate=44100 -t 0.3 -ac 2 -c:a pcm_s16le"},
    {"vob-mpeg2", 2, "vob",
     "-f lavfi -i testsrc2=size=352x288:rate=25 -f lavfi -i sine=sample_rate=48000 -t 0.4 -c:v mpeg2video "
     "-c:a ac3 -ac 2 -f vob"},
    {"dv-mpeg2", 2, "avi",
     "-f lavfi -i testsrc2=size=720x576:rate=25 -f lavfi -i sine=sample_rate=48000 -t 0.2 -c:v dvvideo "
     "-pix_fmt yuv420p -c:a pcm_s16le -ac 2 -f avi"},
    {"mp4-mpeg4", 6, "mp4",
     "-f lavfi -i testsrc2=size=176x144:rate=25 -f lavfi -i sine=sample_rate=44100 -t 0.4 -c:v libx264 "
     "-pix_fmt yuv420p -c:a aac -ac 2 -f mp4"},
    {"ts-copy", 2, "ts",
     "-f lavfi -i testsrc2=size=720x576:rate=25 -f lavfi -i sine=sample_rate=48000 -t 0.4 -c:v mpeg2video -b:v 4M "
     "-c:a mp2 -ac 2 -f mpegts"},
};

const Resource kResources[] = {Resource::Memory, Resource::Thread,  Resource::Open,         Resource::Read,
                               Resource::Write,  Resource::Rename,  Resource::RegistryWrite};

// The words the log gives a file that a failure of the resource stopped ("" : no file fails for it).
std::string CauseOf(Resource r) {
    switch (r) {
        case Resource::Memory:
        case Resource::Thread: return "not enough memory";
        case Resource::Open: return "too many open files";
        case Resource::Read: return "read error (Input/output error)";
        case Resource::Write: return "write error";
        default: return "";
    }
}

// What a player reads of a file: for each stream its kind, packet count, bytes and a hash of every packet's bytes,
// as libavformat reads them; "unreadable" when it cannot open the file.
std::string Streams(const std::string& path) {
    AVFormatContext* f = nullptr;
    if (avformat_open_input(&f, path.c_str(), nullptr, nullptr) < 0) return "unreadable";
    std::map<int, std::array<uint64_t, 3>> seen;  // packets, bytes, hash
    AVPacket* p = av_packet_alloc();
    while (av_read_frame(f, p) >= 0) {
        auto& s = seen[p->stream_index];
        ++s[0];
        s[1] += static_cast<uint64_t>(p->size);
        for (int i = 0; i < p->size; ++i) s[2] = (s[2] ^ p->data[i]) * 1099511628211ull;
        av_packet_unref(p);
    }
    av_packet_free(&p);
    std::ostringstream text;
    for (const auto& [index, s] : seen) {
        text << av_get_media_type_string(f->streams[index]->codecpar->codec_type) << ' ' << s[0] << ' ' << s[1] << ' '
             << std::hex << s[2] << std::dec << "; ";
    }
    avformat_close_input(&f);
    return text.str();
}

// Each stream's kind and packet count alone.
std::string PacketCounts(const std::string& streams) {
    std::istringstream in(streams);
    std::string kind, packets, bytes, hash, counts;
    while (in >> kind >> packets >> bytes >> hash) counts += kind + " " + packets + "; ";
    return counts;
}

// What one run of the queue left.
struct Outcome {
    std::string log;
    std::vector<std::string> outputPaths;  // of each source
    std::vector<std::string> outputs;      // as Streams reads them ("" where none is left)
    std::string registryWrong;
    uint64_t calls[static_cast<int>(Resource::Count)] = {};
    bool struck = false;
};

class FaultSweep : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_TRUE(mt::HaveTool("ffmpeg")) << "it makes the sources; scripts/deps installs it";
        programruns::RegisterServers();
    }

    // The queue of the sources converted to `format` into `dest`, with `r` armed at its `nth` call (0: none) from
    // the Start command until the program has closed.
    static Outcome Run(const std::vector<std::string>& sources, int format, const std::string& dest, Resource r,
                       uint64_t nth) {
        Outcome o;
        const programruns::QueueRun run = programruns::ConvertQueue(
            sources, format, dest, [&] { faults::Arm(r, nth); },
            [&] {
                o.struck = faults::Struck();
                for (Resource each : kResources) o.calls[static_cast<int>(each)] = faults::Calls(each);
                faults::Disarm();
            });
        o.log = run.log;
        o.registryWrong = run.registryWrong;
        for (const std::string& s : sources) {
            o.outputPaths.push_back(programruns::OutputOf(s, format, dest));
            o.outputs.push_back(fs::exists(o.outputPaths.back()) ? Streams(o.outputPaths.back()) : "");
        }
        return o;
    }
};

// A paint of the main window and its controls that cannot allocate what it draws with ends that paint alone,
// whichever allocation fails: the window stays, and paints again as before when asked to.
TEST_F(FaultSweep, PaintingSurvivesEveryFailedAllocation) {
    programruns::Start("");
    ASSERT_TRUE(IsWindow(hMainWindow));
    // The calls of the paint alone are counted.
    const auto paint = [](uint64_t nth) {
        RedrawWindow(hMainWindow, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
        faults::Arm(Resource::Memory, nth);
        UpdateWindow(hMainWindow);
        faults::Disarm();
        return faults::Calls(Resource::Memory);
    };
    paint(0);
    const uint64_t calls = paint(0);
    int width = 0, height = 0;
    const std::vector<uint32_t> painted = ui::WindowPixels(hMainWindow, &width, &height);
    ASSERT_GT(calls, 0u) << "a paint allocates";
    for (uint64_t n = 1; n <= calls; ++n) {
        paint(n);
        paint(0);
        ASSERT_TRUE(IsWindow(hMainWindow));
        ASSERT_TRUE(ui::WindowPixels(hMainWindow, &width, &height) == painted) << "the paint after call " << n << " failed";
    }
    PostMessageA(hMainWindow, WM_CLOSEREQUEST, 0, 0);
    EXPECT_EQ(FinishApplication(RunMessageLoop()), 0);
}

// Why a run's outcome is wrong, or "" when it is right: each source converted as the clean run converted it, or
// failed for the resource with no output left; at most one of them failed, and only when the fault struck. A fault
// that struck before the first file could even be named stops the run, leaving the queue as it was. The files that
// failed (or the run stopped) are counted in *failed.
std::string Wrong(const Outcome& o, const Outcome& clean, const std::vector<std::string>& sources, Resource r,
                  int* failed) {
    *failed = 0;
    const bool anyOutput = std::any_of(o.outputs.begin(), o.outputs.end(), [](const auto& s) { return !s.empty(); });
    if (!CauseOf(r).empty() && LineAfter(o.log, "Conversion stopped: ") == CauseOf(r) + "." && !anyOutput &&
        !Occurrences(o.log, "could not be converted") && o.struck) {
        *failed = 1;
        return o.registryWrong.empty() ? "" : "the registry did not stay whole: " + o.registryWrong;
    }
    for (size_t i = 0; i < sources.size(); ++i) {
        const std::string cause = LineAfter(o.log, "File <" + sources[i] + "> could not be converted: ");
        const std::string unwritten = LineAfter(o.log, "Output file <" + o.outputPaths[i] + "> cannot be written: ");
        const bool fails = !cause.empty() || !unwritten.empty() ||
                           Occurrences(o.log, "Conversion of file <" + sources[i] + "> failed") ||
                           Occurrences(o.log, "GraphBuilding for file <" + sources[i] + "> failed");
        if (!fails) {
            // An engine that could not start all its threads codes its pictures in fewer slices: other bytes, the
            // same pictures.
            const bool fewerThreads = r == Resource::Thread && !o.outputs[i].empty() &&
                                      PacketCounts(o.outputs[i]) == PacketCounts(clean.outputs[i]);
            if (o.outputs[i] != clean.outputs[i] && !fewerThreads)
                return "file " + std::to_string(i + 1) + " passed as converted with " +
                       (o.outputs[i].empty() ? "no output" : "streams " + o.outputs[i]) + " where a clean run has " +
                       clean.outputs[i];
            continue;
        }
        ++*failed;
        const std::string said = cause.empty() ? unwritten : cause;
        if (CauseOf(r).empty() || said != CauseOf(r) + ".")
            return "file " + std::to_string(i + 1) + " failed with \"" + said + "\"";
        if (!o.outputs[i].empty()) return "file " + std::to_string(i + 1) + " failed and left an output: " + o.outputs[i];
    }
    if (*failed > 1) return "both files failed";
    if (*failed && !o.struck) return "a file failed with no fault struck";
    if (!o.registryWrong.empty()) return "the registry did not stay whole: " + o.registryWrong;
    return "";
}

// Whether what the run made is all freed once the program has closed: a leak is told by the run that made it, not at
// the process's exit among those of every run. The first leak is reported (LeakSanitizer's report names what was
// left); the later checks would report it again, and are not made.
bool Leaked() {
#if defined(__SANITIZE_ADDRESS__)
    static bool leaked = false;
    if (!leaked) leaked = __lsan_do_recoverable_leak_check() != 0;
    return leaked;
#else
    return false;
#endif
}

struct Tally {
    uint64_t calls = 0, tried = 0, struck = 0, whole = 0, failed = 0, wrong = 0;
};

// Whether `name` is in the comma-separated list the variable holds (every name when it is not set).
bool Chosen(const char* variable, const std::string& name) {
    const char* list = getenv(variable);
    if (!list || !*list) return true;
    return ("," + std::string(list) + ",").find("," + name + ",") != std::string::npos;
}

TEST_F(FaultSweep, EveryRoadSurvivesEveryFailedCall) {
    const std::string mode = getenv("MIVO_FAULT_SWEEP") ? getenv("MIVO_FAULT_SWEEP") : "short";
    const bool full = mode == "full", count = mode == "count";
    ASSERT_TRUE(full || count || mode == "short") << "MIVO_FAULT_SWEEP=short, full or count";
    const uint64_t fullStep = getenv("MIVO_FAULT_STEP") ? std::strtoull(getenv("MIVO_FAULT_STEP"), nullptr, 10) : 1;
    ASSERT_GT(fullStep, 0u) << "MIVO_FAULT_STEP=K (K >= 1)";
    uint64_t firstCall = 0, lastCall = 0;  // the calls tried (0: all)
    if (const char* calls = getenv("MIVO_FAULT_CALLS")) {
        char dash = 0;
        std::istringstream in(calls);
        in >> firstCall;
        lastCall = in >> dash >> lastCall ? lastCall : firstCall;
        ASSERT_TRUE(firstCall > 0 && lastCall >= firstCall) << "MIVO_FAULT_CALLS=N or FROM-TO";
    }
    constexpr uint64_t kShortTries = 6;
    programruns::Watchdog watchdog(full);
    bool leakSeen = false;  // and told
    std::vector<std::string> report;
    for (const Road& road : kRoads) {
        if (!Chosen("MIVO_FAULT_ROADS", road.name)) continue;
        const std::string first = mt::ScratchPath(std::string(road.name) + "-one." + road.extension);
        const std::string second = mt::ScratchPath(std::string(road.name) + "-two." + road.extension);
        mt::MakeMedia(first, road.make);
        fs::copy_file(first, second, fs::copy_options::overwrite_existing);
        const std::vector<std::string> sources = {first, second};
        const std::string dest = mt::ScratchPath(std::string(road.name) + "-out");
        watchdog.Begin(std::string(road.name) + " clean");
        const Outcome clean = Run(sources, road.format, dest, Resource::Memory, 0);
        watchdog.End();
        ASSERT_EQ(Occurrences(clean.log, "could not be converted"), 0u) << clean.log;
        for (const std::string& out : clean.outputs) ASSERT_FALSE(out.empty() || out == "unreadable") << clean.log;
        ASSERT_EQ(clean.outputs[0], clean.outputs[1]) << "two clean conversions of one source write the same streams";
        ASSERT_FALSE(Leaked()) << "a clean run left what it made";
        for (Resource r : kResources) {
            if (!Chosen("MIVO_FAULT_RESOURCES", faults::Name(r))) continue;
            Tally t;
            t.calls = clean.calls[static_cast<int>(r)];
            const uint64_t step = full ? fullStep : firstCall ? 1 : std::max<uint64_t>(1, t.calls / kShortTries);
            const uint64_t from = firstCall ? firstCall : full ? 1 : std::max<uint64_t>(1, step / 2);
            const uint64_t to = count ? 0 : firstCall ? lastCall : t.calls;
            for (uint64_t n = from; n <= to; n += step) {
                const std::string what = std::string(road.name) + ":" + faults::Name(r) + ":" + std::to_string(n);
                watchdog.Begin(what);
                const Outcome o = Run(sources, road.format, dest, r, n);
                watchdog.End();
                ++t.tried;
                t.struck += o.struck;
                int failed = 0;
                std::string wrong = Wrong(o, clean, sources, r, &failed);
                if (wrong.empty() && !leakSeen && Leaked()) wrong = "what it made was not all freed (the leak above)";
                leakSeen = leakSeen || Leaked();
                if (!wrong.empty()) {
                    ++t.wrong;
                    ADD_FAILURE() << what << ": " << wrong << "\n" << o.log;
                } else if (failed) {
                    ++t.failed;
                } else {
                    ++t.whole;
                }
            }
            char line[200];
            snprintf(line, sizeof line, "%-10s %-9s %8llu %8llu %8llu %8llu %8llu %8llu", road.name, faults::Name(r),
                     static_cast<unsigned long long>(t.calls), static_cast<unsigned long long>(t.tried),
                     static_cast<unsigned long long>(t.struck), static_cast<unsigned long long>(t.whole),
                     static_cast<unsigned long long>(t.failed), static_cast<unsigned long long>(t.wrong));
            report.push_back(line);
            printf("%s\n", line);
            fflush(stdout);
        }
    }
    printf("%-10s %-9s %8s %8s %8s %8s %8s %8s\n", "road", "resource", "calls", "tried", "struck", "whole", "failed",
           "wrong");
    for (const std::string& line : report) printf("%s\n", line.c_str());
}

}  // namespace
