// Fuzz target: the demultiplexer filter in a graph. The bytes become a file for the system file reader, the
// filter's output pins go to null renderers, and the graph runs to its end, seeks (paused or stopped) and runs
// to its end again. Each step has a deadline: a graph that hangs (a pin that never ends, a call that never
// returns) aborts, which makes it a finding.
// An input reaches the filter when the filter offers streams for it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "filters/demux/filter.h"
#include "platform/com/ptr.h"
#include "platform/dshow/fgmgr.h"
#include "platform/dshow/filters/asyncrdr.h"
#include "platform/dshow/filters/sinks.h"
#include "platform/win32/strings.h"
#include "testing/fuzz_graph.h"
#include "testing/fuzz_seeds.h"

namespace {

constexpr int kDeadlineSeconds = 10;

using fuzzing::FirstPin;
using fuzzing::MakeFilter;

// Aborts the process when a step does not finish in time. One thread serves every input: a thread started and
// ended per step would cost the run more than most of the steps it watches.
class Watchdog {
public:
    Watchdog() : m_thread([this] { Watch(); }) { m_thread.detach(); }

    // While a Step lives, its deadline runs.
    class Step {
    public:
        Step(Watchdog& dog, const char* what) : m_dog(dog) { m_dog.Arm(what); }
        ~Step() { m_dog.Arm(nullptr); }
        Step(const Step&) = delete;
        Step& operator=(const Step&) = delete;

    private:
        Watchdog& m_dog;
    };

private:
    void Arm(const char* step) {
        {
            std::lock_guard<std::mutex> l(m_mutex);
            m_step = step;
            m_deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kDeadlineSeconds);
            ++m_armed;
        }
        m_cond.notify_all();
    }
    void Watch() {
        std::unique_lock<std::mutex> l(m_mutex);
        for (;;) {
            m_cond.wait(l, [this] { return m_step != nullptr; });
            const unsigned long armed = m_armed;
            if (m_cond.wait_until(l, m_deadline, [&] { return m_armed != armed; })) continue;
            std::fprintf(stderr, "demultiplexer graph: %s did not finish within %d s\n", m_step, kDeadlineSeconds);
            std::fflush(stderr);
            std::abort();
        }
    }
    std::mutex m_mutex;
    std::condition_variable m_cond;
    const char* m_step = nullptr;
    std::chrono::steady_clock::time_point m_deadline;
    unsigned long m_armed = 0;
    std::thread m_thread;
};

Watchdog* g_watchdog;

// Runs the graph until every renderer has ended; a graph that reports anything else aborts too.
void RunToEnd(IMediaControl* control, IMediaEvent* events, const char* step) {
    Watchdog::Step watch(*g_watchdog, step);
    LONG code = 0;
    LONG_PTR a = 0, b = 0;
    // What the renderers reported before this run is not this run's end.
    while (events->GetEvent(&code, &a, &b, 0) == S_OK) events->FreeEventParams(code, a, b);
    if (FAILED(control->Run())) return;
    const HRESULT hr = events->WaitForCompletion(kDeadlineSeconds * 1000, &code);
    if (hr == E_ABORT) {
        std::fprintf(stderr, "demultiplexer graph: %s never completed\n", step);
        std::abort();
    }
}

std::string g_path;

}  // namespace

extern "C" void MivoFuzzInitialize() {
    const char* dir = std::getenv("TMPDIR");
    std::string pattern = std::string(dir && *dir ? dir : "/tmp") + "/demux_graph_fuzz_XXXXXX";
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0) {
        std::perror("demux_graph_fuzz: mkstemp");
        std::abort();
    }
    ::close(fd);
    g_path = pattern;
    g_watchdog = new Watchdog;
    std::atexit([] { ::unlink(g_path.c_str()); });
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    {
        FILE* f = std::fopen(g_path.c_str(), "wb");
        if (!f || std::fwrite(data, 1, size, f) != size || std::fclose(f) != 0) std::abort();
        // A finished file: one modified within the last seconds would be read as a recording still growing.
        const timespec finished[2] = {{::time(nullptr) - 60, 0}, {::time(nullptr) - 60, 0}};
        if (::utimensat(AT_FDCWD, g_path.c_str(), finished, 0) != 0) std::abort();
    }
    const com::Ptr<IGraphBuilder> graph = fuzzing::NewGraph();
    graph.As<IMediaFilter>()->SetSyncSource(nullptr);
    const com::Ptr<IBaseFilter> reader = MakeFilter(CAsyncReader::CreateInstance);
    const com::Ptr<IBaseFilter> demux = MakeFilter(demux::CDemuxNGFilter::CreateInstance);
    if (FAILED(reader.As<IFileSourceFilter>()->Load(win32::Utf8ToWide(g_path).c_str(), nullptr))) return 0;
    graph->AddFilter(reader.Get(), u"reader");
    graph->AddFilter(demux.Get(), u"demux");
    const com::Ptr<IPin> out = FirstPin(reader.Get(), PINDIR_OUTPUT);
    const com::Ptr<IPin> in = FirstPin(demux.Get(), PINDIR_INPUT);
    if (!out || !in) return 0;
    // The reader's own type first; bytes it does not recognise as MPEG go in as a stream of any kind.
    CMediaType any(&MEDIATYPE_Stream);
    any.SetSubtype(&GUID_NULL);
    if (FAILED(graph->ConnectDirect(out.Get(), in.Get(), nullptr)) &&
        FAILED(graph->ConnectDirect(out.Get(), in.Get(), &any)))
        return 0;
    auto* filter = static_cast<demux::CDemuxNGFilter*>(static_cast<IBaseFilter*>(demux.Get()));
    int renderers = 0;
    for (int i = 0; i < filter->OutputCount(); ++i) {
        const com::Ptr<IBaseFilter> sink = MakeFilter(CNullRenderer::CreateInstance);
        graph->AddFilter(sink.Get(), nullptr);
        const com::Ptr<IPin> sinkIn = FirstPin(sink.Get(), PINDIR_INPUT);
        if (sinkIn && SUCCEEDED(graph->ConnectDirect(filter->OutputPin(i), sinkIn.Get(), nullptr))) ++renderers;
    }
    if (renderers == 0) return 0;
    // The filter read the headers and offers streams: the input has reached it.
    fuzzing::Reached();
    const com::Ptr<IMediaControl> control = graph.As<IMediaControl>();
    const com::Ptr<IMediaEvent> events = graph.As<IMediaEvent>();
    RunToEnd(control.Get(), events.Get(), "the first run");
    {
        // One seek, then a second run from stopped (the graph counts the renderers' ends afresh only from there).
        // The last byte chooses where (a quarter, a half or three quarters in) and how: paused straight from the
        // run, which flushes the running pins, or stopped, which does not. Each start from stopped and each such
        // flush makes every pin's pool again at about the cost of a run, so the input goes through no other.
        Watchdog::Step watch(*g_watchdog, "the seek");
        const uint8_t last = data[size - 1];  // size > 0: streams were found
        LONGLONG earliest = 0, latest = 0;
        filter->GetAvailable(&earliest, &latest);
        LONGLONG t = earliest + (latest - earliest) * (1 + (last & 0x7F) % 3) / 4;
        if (!(last & 0x80)) control->Pause();
        else control->Stop();
        filter->SetPositions(&t, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning);
        control->Stop();
    }
    RunToEnd(control.Get(), events.Get(), "the run after the seek");
    Watchdog::Step watch(*g_watchdog, "the last stop");
    control->Stop();
    return 0;
}
