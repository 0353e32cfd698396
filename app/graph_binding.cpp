// The program's binding to the graph layer: the builders by target format, graph control, and the
// MP3 encoder probe of start-up.
#include "app/choices.h"
#include "app/graph/graph.h"
#include "app/graph/outside_filters.h"
#include "app/graph/video_graph.h"
#include "app/settings.h"
#include "app/shell.h"
#include "platform/com/objbase.h"
#include "platform/dshow/uuids.h"

namespace {

// Connects the program to the conversion graphs through a table of functions. Graphs() hands out
// the table in force, which is the program's own until SetGraphLayer puts another in its place.
// Build picks the graph builder from the output format number. BindAudioStreamChoice gives the
// graph code callbacks that ask the user and keep the answers in the settings, so it has to run
// before a graph needs such an answer.
HRESULT Build(int format, LPCWSTR input, LPCWSTR output, HWND window, int quality) {
    switch (format) {
        case 0: return BuildWavGraph(input, output, window);
        case 1: return BuildMp3Graph(input, output, window);
        // The three program-stream flavours: mode, bit rate and the scaler's target.
        case 2: return BuildMpegGraph(input, output, window, 0, 6500000, 3, quality);
        case 3: return BuildMpegGraph(input, output, window, 1, 1150000, 1, quality);
        case 4: return BuildMpegGraph(input, output, window, 2, 2500000, 2, quality);
        case 5: return BuildDvAviGraph(input, output, window);
        case 6: return BuildMpeg4AviGraph(input, output, window);
        default: return E_FAIL;
    }
}

IGraphBuilder* Current() { return CurrentGraph; }

// Adds the encoder to a scratch graph that is released again either way. S_OK means the filter
// could be added, not that it was connected or run. COM must be initialised on the calling thread,
// or CoCreateInstance fails and the answer is E_FAIL.
HRESULT ProbeMp3Encoder() {
    IGraphBuilder* graph = nullptr;
    HRESULT hr = CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                  reinterpret_cast<void**>(&graph));
    if (FAILED(hr) || !graph) return E_FAIL;
    IBaseFilter* filter = nullptr;
    hr = AddFilterByClsid(graph, outside::CLSID_Mp3Compressor, outside::kMp3EncoderProbeName, &filter);
    if (filter) filter->Release();
    graph->Release();
    return SUCCEEDED(hr) ? S_OK : E_FAIL;
}

// The entries match GraphLayer's members by position, so both must keep the same order.
const GraphLayer kProgramLayer{Build,
                               RunGraph,
                               DestroyGraph,
                               DetermineDuration,
                               GetDurationSeconds,
                               GetCurrentPositionSeconds,
                               GetLongestStreamSeconds,
                               GetPictureLengthsSeconds,
                               Current,
                               ProbeMp3Encoder,
                               PlacedPictures};
const GraphLayer* g_layer = &kProgramLayer;

}  // namespace

const GraphLayer& ProgramGraphLayer() { return kProgramLayer; }
const GraphLayer& Graphs() { return *g_layer; }
// Null brings the program's own table back. The pointer alone is kept, so the table must outlive
// its use.
void SetGraphLayer(const GraphLayer* layer) { g_layer = layer ? layer : &kProgramLayer; }

void BindAudioStreamChoice() {
    AudioStreamChoice choice;
    choice.langIdToLanguageCode = [](LCID id) { return static_cast<DWORD>(LangIdToLanguageCode(static_cast<WORD>(id))); };
    choice.readIfoAudioLanguages = [](LPCWSTR file, int count, DWORD* table) {
        return ReadIfoAudioLanguages(file, count, table);
    };
    choice.chooseAudioLanguage = [](HWND owner, int count, DWORD* table) {
        // The dialog works on a local copy, which is written back whatever its outcome.
        LONG language = mivo::Language;
        ChooseAudioLanguage(owner, hInstance, hUiFont, count, table, &language);
        mivo::Language = language;
        return language;
    };
    SetAudioStreamChoice(std::move(choice));

    VideoTargetChoice video;
    video.chooseTvStandard = [] {
        LONG pal = mivo::PAL_NOT_NTSC;
        ChooseTvStandard(hMainWindow, hInstance, hUiFont, &pal);
        mivo::PAL_NOT_NTSC = pal;
        return pal;
    };
    // Read when the graph code asks, so a value set after this binding still counts.
    video.mpeg4CompressorIndex = [] { return Mpeg4CompressorIndex; };
    video.mp3Available = [] { return Mp3Available; };
    SetVideoTargetChoice(std::move(video));
}
