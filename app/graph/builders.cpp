// The audio-only targets: WAV (44100 Hz 16-bit stereo PCM) and MP3 (128 kbit/s), both behind the resampler.
#include "app/graph/graph.h"
#include "app/graph/graph_internal.h"
#include "app/graph/outside_filters.h"
#include "app/log.h"
#include "platform/com/ptr.h"
#include "platform/dshow/timeline.h"

namespace {

// Both targets take this rate. For WAV, 44100 samples of two 16-bit channels come to 176400 bytes
// a second.
constexpr LONG kTargetRate = 44100;
// In bits per second: 128000 is 16000 bytes a second, so a minute of sound takes about 960000
// bytes.
constexpr LONG kMp3BitRate = 128000;

}  // namespace

namespace graphutil {

// Fails with the query's own result when the filter has no IFileSinkFilter. The null is the
// optional media type, so only the name is given.
HRESULT SetOutputFile(IBaseFilter* writer, LPCWSTR path) {
    com::Ptr<IFileSinkFilter> sink;
    const HRESULT hr = com::Query(writer, &sink);
    if (FAILED(hr)) return hr;
    return sink->SetFileName(path, nullptr);
}

// Adds the writer under "FileWriter" and names its file.
HRESULT AddWriter(IGraphBuilder* graph, REFCLSID clsid, LPCWSTR path, IBaseFilter** writer) {
    HRESULT hr = AddFilterByClsid(graph, clsid, outside::kFileWriterName, writer);
    // A failure to name the file leaves the filter in the graph and in *writer; only the result
    // tells the caller.
    if (SUCCEEDED(hr)) hr = SetOutputFile(*writer, path);
    return hr;
}

// The resampler under its contract name, its output rate set before either pin connects.
HRESULT AddResampler(IGraphBuilder* graph, LONG rate, IBaseFilter** resampler) {
    HRESULT hr = AddFilterByClsid(graph, outside::CLSID_SampleRater, outside::kSampleRaterName, resampler);
    if (FAILED(hr)) return hr;
    com::Ptr<IResamplerSettings> settings;
    hr = (*resampler)->QueryInterface(outside::IID_IResamplerSettings, settings.PutVoid());
    if (SUCCEEDED(hr)) hr = settings->SetValue(outside::ResamplerOutputRate, rate);
    return hr;
}

// The first output pin of the primary splitter (else of the secondary) that reaches the resampler.
HRESULT AttachAudio(IGraphBuilder* graph, IBaseFilter* primary, IBaseFilter* secondary, IBaseFilter* resampler) {
    // E_FAIL stands when there is no output pin to try; otherwise the result is that of the last
    // connection attempted.
    HRESULT hr = E_FAIL;
    for (IBaseFilter* splitter : {primary, secondary}) {
        // The secondary may be null, as a source can have one splitter only.
        if (!splitter) continue;
        int outputs = 0;
        CountOutputPins(splitter, &outputs);
        for (int i = 0; i < outputs; ++i) {
            hr = ConnectPins(graph, splitter, i, resampler, 0, false);
            // The first success ends both loops, so one stream at most is attached, and the
            // secondary is tried only after each output of the primary has failed.
            if (SUCCEEDED(hr)) return hr;
        }
    }
    // The log has to say why the file cannot be converted.
    Trace("No audio stream of the source reaches the resampler [%x]", static_cast<DWORD>(hr));
    return hr;
}

// Ties the pictures to the sound in two separate steps: the multiplexer's sound reach goes to the
// video resampler, then the sound's decoder and the picture side share one SharedRuns. It returns
// nothing, so a filter lacking an interface just ends or skips a step. Call it after the audio is
// attached, since the decoder is found through the resampler's connected input pin.
void FollowSound(IBaseFilter* videoResampler, IBaseFilter* mux, IBaseFilter* resampler, IBaseFilter* primary,
                 IBaseFilter* secondary) {
    const com::Ptr<ISoundReach> source = com::Query<ISoundReach>(mux);
    if (!source) return;
    // Out of file order, the multiplexer is given a null reach and neither step is done.
    if (!InFileOrder(primary, secondary)) {
        source->FollowSoundReach(nullptr);
        return;
    }
    std::shared_ptr<const SoundReach> reach;
    const com::Ptr<ISoundReach> follower = com::Query<ISoundReach>(videoResampler);
    if (follower && SUCCEEDED(source->GetSoundReach(&reach))) follower->FollowSoundReach(std::move(reach));
    // The sound's placer: the decoder the resampler takes it from (PCM from the splitter has none).
    com::Ptr<IPin> in, peer;
    PIN_INFO upstream{};
    if (FAILED(GetPin(resampler, 0, PINDIR_INPUT, in.Put())) || FAILED(in->ConnectedTo(peer.Put())) || !peer ||
        FAILED(peer->QueryPinInfo(&upstream))) {
        return;
    }
    // QueryPinInfo hands out pFilter with a reference the caller must release; Adopt takes that
    // one over.
    const com::Ptr<IBaseFilter> decoder = com::Adopt(upstream.pFilter);
    const com::Ptr<ISharedRuns> sound = com::Query<ISharedRuns>(decoder.Get());
    // Without a video resampler the multiplexer stands in as the picture side.
    const com::Ptr<ISharedRuns> pictures = com::Query<ISharedRuns>(videoResampler ? videoResampler : mux);
    if (!sound || !pictures) return;
    auto runs = std::make_shared<SharedRuns>();
    // Both sides must hold the same object. If either refuses, both are set back to null, so that
    // neither is left sharing alone.
    if (FAILED(pictures->ShareRuns(runs)) || FAILED(sound->ShareRuns(runs))) {
        pictures->ShareRuns(nullptr);
        sound->ShareRuns(nullptr);
    }
}

}  // namespace graphutil

namespace {

using namespace graphutil;

// The filters of one audio-only build, held until Finish releases them; the graph itself stays in
// CurrentGraph.
struct Frame {
    com::Ptr<IBaseFilter> primary;
    com::Ptr<IBaseFilter> secondary;
    com::Ptr<IBaseFilter> writer;
    com::Ptr<IBaseFilter> decoder;
    com::Ptr<IBaseFilter> resampler;
    com::Ptr<IBaseFilter> compressor;

    // Frame steps 6 and 7: drop the decoder when nothing used it, release, dump.
    HRESULT Finish(HRESULT hr) {
        // Has to come before the release below, which empties the decoder pointer. The build's
        // result passes through unchanged.
        RemoveIfUnconnected(CurrentGraph, decoder.Get(), 0);
        for (com::Ptr<IBaseFilter>* f : {&primary, &secondary, &writer, &decoder, &resampler, &compressor}) f->Reset();
        DumpGraph(CurrentGraph);
        return hr;
    }
};

}  // namespace

HRESULT BuildWavGraph(LPCWSTR input, LPCWSTR output, HWND window) {
    Frame f;
    HRESULT hr = BuildSourceGraph(input, window, f.primary.Put(), f.secondary.Put());
    // A success without a primary splitter counts as E_FAIL.
    if (FAILED(hr) || !f.primary) return FAILED(hr) ? hr : E_FAIL;
    IGraphBuilder* graph = CurrentGraph;
    hr = AddWriter(graph, outside::CLSID_WavFileWriter, output, f.writer.Put());
    if (SUCCEEDED(hr)) hr = AddResampler(graph, kTargetRate, f.resampler.Put());
    // Added before AttachAudio so that it is in the graph while connections are tried. Its result
    // is not checked, because PCM from the splitter needs no decoder.
    AddFilterByClsid(graph, outside::CLSID_MpegAudioDecoder, outside::kMpegAudioDecoderName, f.decoder.Put());
    hr = S_OK;
    if (SUCCEEDED(hr)) hr = AttachAudio(graph, f.primary.Get(), f.secondary.Get(), f.resampler.Get());
    // Noted before Finish, which releases the splitters looked at here.
    if (FAILED(hr)) NoteNoSound(f.primary.Get(), f.secondary.Get());
    if (SUCCEEDED(hr)) hr = ConnectPins(graph, f.resampler.Get(), 0, f.writer.Get(), 0, false);
    return f.Finish(hr);
}

// The chain is splitter, decoder where needed, resampler, compressor, writer; each link is made
// only if the one before it succeeded.
HRESULT BuildMp3Graph(LPCWSTR input, LPCWSTR output, HWND window) {
    Frame f;
    HRESULT hr = BuildSourceGraph(input, window, f.primary.Put(), f.secondary.Put());
    if (FAILED(hr) || !f.primary) return FAILED(hr) ? hr : E_FAIL;
    IGraphBuilder* graph = CurrentGraph;
    hr = AddWriter(graph, outside::CLSID_StreamFileWriter, output, f.writer.Put());
    AddFilterByClsid(graph, outside::CLSID_MpegAudioDecoder, outside::kMpegAudioDecoderName, f.decoder.Put());
    hr = S_OK;
    if (SUCCEEDED(hr)) hr = AddResampler(graph, kTargetRate, f.resampler.Put());
    if (SUCCEEDED(hr)) {
        hr = AttachAudio(graph, f.primary.Get(), f.secondary.Get(), f.resampler.Get());
        if (FAILED(hr)) NoteNoSound(f.primary.Get(), f.secondary.Get());
    }
    if (SUCCEEDED(hr)) {
        // Reached only with sound attached, so a source without any gets no compressor.
        hr = AddFilterByClsid(graph, outside::CLSID_Mp3Compressor, outside::kMp3CompressorName, f.compressor.Put());
    }
    if (SUCCEEDED(hr)) hr = ConnectPins(graph, f.resampler.Get(), 0, f.compressor.Get(), 0, false);
    if (SUCCEEDED(hr)) {
        com::Ptr<IMp3EncoderSettings> settings;
        hr = f.compressor->QueryInterface(outside::IID_IMp3EncoderSettings, settings.PutVoid());
        // The bit rate is set before the compressor's output is connected to the writer.
        if (SUCCEEDED(hr)) hr = settings->SetValue(outside::kMp3BitRate, kMp3BitRate);
    }
    if (SUCCEEDED(hr)) hr = ConnectPins(graph, f.compressor.Get(), 0, f.writer.Get(), 0, false);
    return f.Finish(hr);
}
