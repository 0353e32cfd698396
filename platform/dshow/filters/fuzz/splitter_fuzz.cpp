// Fuzz target: a pull splitter on arbitrary bytes, chosen when built (SPLITTER_KIND 1: the WAVE parser, 2: the
// AVI splitter, 3: the MPEG-1 splitter). The bytes come from a memory reader; whatever output pins the splitter
// then shows go to counting sinks and the graph runs to its end, so the header reader and the streaming loop
// both see the input. An input reaches the splitter when a sample it delivered arrives at a sink.
#include <cstdint>
#include <vector>

#include "platform/com/ptr.h"
#include "platform/dshow/fgmgr.h"
#include "platform/dshow/filters/sinks.h"
#include "platform/dshow/tests/test_filters.h"
#include "testing/fuzz_graph.h"
#include "testing/fuzz_seeds.h"
#if SPLITTER_KIND == 1
#include "platform/dshow/filters/wavparse.h"
#elif SPLITTER_KIND == 2
#include "platform/dshow/filters/media/avisource.h"
#else
#include "platform/dshow/filters/media/mpeg1split.h"
#endif

namespace {

using fuzzing::MakeFilter;
using fuzzing::Pins;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const com::Ptr<IGraphBuilder> graph = fuzzing::NewGraph();
    auto* reader = new dstest::ReaderSource(std::vector<BYTE>(data, data + size));
    const com::Ptr<IBaseFilter> source(reader);
#if SPLITTER_KIND == 1
    const com::Ptr<IBaseFilter> splitter = MakeFilter(CWavParser::CreateInstance);
#elif SPLITTER_KIND == 2
    const com::Ptr<IBaseFilter> splitter = MakeFilter(CAviWavSource::CreateSplitter);
#else
    const com::Ptr<IBaseFilter> splitter = MakeFilter(CMpeg1Splitter::CreateInstance);
#endif
    graph->AddFilter(source.Get(), u"source");
    graph->AddFilter(splitter.Get(), u"splitter");
    // A complete type, as a file source offers it: a type without a format type would be taken as a pattern to
    // match against the reader's own offer (a WAVE stream), which only the WAVE parser accepts.
    CMediaType stream;
    stream.SetType(&MEDIATYPE_Stream);
#if SPLITTER_KIND == 1
    stream.SetSubtype(&MEDIASUBTYPE_WAVE);
#elif SPLITTER_KIND == 2
    stream.SetSubtype(&MEDIASUBTYPE_Avi);
#else
    stream.SetSubtype(&GUID_NULL);  // system stream, video or audio: the splitter tells from the bytes
#endif
    stream.SetFormatType(&FORMAT_None);
    const auto inputs = Pins(splitter.Get(), PINDIR_INPUT);
    const auto readers = Pins(source.Get(), PINDIR_OUTPUT);
    if (!inputs.empty() && !readers.empty() &&
        SUCCEEDED(graph->ConnectDirect(readers[0].Get(), inputs[0].Get(), &stream))) {
        int renderers = 0;
        for (const com::Ptr<IPin>& out : Pins(splitter.Get(), PINDIR_OUTPUT)) {
            const com::Ptr<IBaseFilter> sink(new fuzzing::GraphSink);
            graph->AddFilter(sink.Get(), nullptr);
            const auto in = Pins(sink.Get(), PINDIR_INPUT);
            if (!in.empty() && SUCCEEDED(graph->ConnectDirect(out.Get(), in[0].Get(), nullptr))) ++renderers;
        }
        if (renderers > 0) {
            const com::Ptr<IMediaControl> control = graph.As<IMediaControl>();
            const com::Ptr<IMediaEvent> events = graph.As<IMediaEvent>();
            if (SUCCEEDED(control->Run())) {
                LONG code = 0;
                events->WaitForCompletion(2000, &code);
            }
            control->Stop();
        }
    }
    return 0;
}
