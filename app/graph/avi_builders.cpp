// The AVI targets: DV video with 48000 Hz PCM, and MPEG-4 video with MPEG audio layer III (or II), both through
// the platform's AVI multiplexer and file writer after the same first half: scaler, pre-added decoders, the
// video connection and its analysis, the frame time and the scaler setup.
#include "app/graph/dialogs.h"
#include "app/graph/graph.h"
#include "app/graph/graph_internal.h"
#include "app/graph/outside_filters.h"
#include "app/graph/video_graph.h"
#include "app/log.h"
#include "platform/com/ptr.h"
#include "platform/dshow/dvmedia.h"
#include "platform/dshow/mtype.h"
#include "platform/dshow/uuids.h"

using graphutil::AddResampler;
using graphutil::AddWriter;
using graphutil::AttachAudio;
using graphutil::FollowSound;
using graphutil::NoteNoPicture;

namespace {

struct AviGraph {
    com::Ptr<IBaseFilter> primary, secondary, scaler, writer, mux, resampler;
    com::Ptr<IBaseFilter> decoders[4];  // MPEG, MJPEG, MPEG audio, DV
    VideoSourceInfo video;
    int lines = 576;
    bool videoReachedScaler = false;
    bool audio = false;
};

// Steps 1-6 of both AVI builders.
HRESULT FirstHalf(LPCWSTR input, HWND window, ScalerTarget target, bool exactFrameTime, AviGraph* g) {
    HRESULT hr = BuildSourceGraph(input, window, g->primary.Put(), g->secondary.Put());
    if (FAILED(hr) || !g->primary) return FAILED(hr) ? hr : E_FAIL;
    IGraphBuilder* graph = CurrentGraph;
    hr = AddFilterByClsid(graph, outside::CLSID_VideoScaler, outside::kVideoScalerName, g->scaler.Put());
    com::Ptr<IVideoScalerSettings> settings;
    if (SUCCEEDED(hr)) hr = g->scaler->QueryInterface(outside::IID_IVideoScalerSettings, settings.PutVoid());
    if (SUCCEEDED(hr)) hr = settings->SetValue(outside::kScalerParameter9, 1);

    AddFilterByClsid(graph, outside::CLSID_MpegDecoder, outside::kMpegDecoderName, g->decoders[0].Put());
    AddFilterByClsid(graph, outside::CLSID_MjpegDecoder, outside::kMjpegDecoderName, g->decoders[1].Put());
    AddFilterByClsid(graph, outside::CLSID_MpegAudioDecoder, outside::kMpegAudioDecoderName, g->decoders[2].Put());
    if (SUCCEEDED(AddFilterByClsid(graph, outside::CLSID_MsDvDecoder, outside::kMsDvDecoderName, g->decoders[3].Put()))) {
        com::Ptr<IIPDVDec> display;
        if (SUCCEEDED(g->decoders[3]->QueryInterface(IID_IIPDVDec, display.PutVoid()))) {
            display->put_IPDisplay(DVRESOLUTION_FULL);
        }
    }
    hr = S_OK;

    // The video: the first output of the primary that reaches the scaler.
    int outputs = 0;
    CountOutputPins(g->primary.Get(), &outputs);
    hr = E_FAIL;
    for (int i = 0; i < outputs && FAILED(hr); ++i) {
        hr = ConnectPins(graph, g->primary.Get(), i, g->scaler.Get(), 0, false);
        if (FAILED(hr)) continue;
        g->videoReachedScaler = true;
        com::Ptr<IPin> pin;
        AM_MEDIA_TYPE mt{};
        if (SUCCEEDED(GetPin(g->primary.Get(), i, PINDIR_OUTPUT, pin.Put())) && SUCCEEDED(pin->ConnectionMediaType(&mt))) {
            AnalyseVideoPin(mt, &g->video);
            FreeMediaType(mt);
        }
    }
    if (!g->videoReachedScaler && g->scaler) NoteNoPicture(g->primary.Get(), g->secondary.Get());
    CompleteFrameTime(g->scaler.Get(), &g->video, 0, exactFrameTime, &g->lines, &hr);
    if (SUCCEEDED(hr)) hr = SetupScaler(target, settings.Get(), g->video, g->lines);
    return hr;
}

// The audio half: the resampler at `rate` (whatever the result so far) and the attachment; without sound the
// resampler goes again and that removal is the result.
HRESULT AttachAviAudio(IGraphBuilder* graph, LONG rate, AviGraph* g) {
    HRESULT hr = AddResampler(graph, rate, g->resampler.Put());
    if (SUCCEEDED(hr)) {
        g->audio = SUCCEEDED(AttachAudio(graph, g->primary.Get(), g->secondary.Get(), g->resampler.Get()));
        if (!g->audio) hr = graph->RemoveFilter(g->resampler.Get());
    }
    return hr;
}

// The end of both builders: writer connection, multiplexer settings, unused decoders removed, dump. A video chain
// that failed after the video reached the scaler fails the build with its own result: the file would hold the
// sound alone, or the audio's connection fails for want of the multiplexer's first input.
HRESULT Finish(IGraphBuilder* graph, AviGraph* g, bool compatibilityIndex, HRESULT videoResult, HRESULT hr) {
    if (SUCCEEDED(hr)) hr = ConnectPins(graph, g->mux.Get(), 0, g->writer.Get(), 0, true);
    if (SUCCEEDED(hr)) {
        com::Ptr<IConfigAviMux> config;
        hr = g->mux->QueryInterface(IID_IConfigAviMux, config.PutVoid());
        if (SUCCEEDED(hr)) hr = config->SetOutputCompatibilityIndex(compatibilityIndex ? TRUE : FALSE);
        if (SUCCEEDED(hr)) hr = config->SetMasterStream(g->audio ? 1 : 0);
    }
    if (g->videoReachedScaler && FAILED(videoResult)) {
        Trace("The video could not be converted [%x]: no file with the sound alone", static_cast<DWORD>(videoResult));
        hr = videoResult;
    }
    for (auto& decoder : g->decoders) RemoveIfUnconnected(graph, decoder.Get(), 0);
    DumpGraph(CurrentGraph);
    return hr;
}

HRESULT AddAviSink(IGraphBuilder* graph, LPCWSTR output, AviGraph* g) {
    HRESULT hr = AddWriter(graph, CLSID_FileWriter, output, g->writer.Put());
    if (SUCCEEDED(hr)) hr = AddFilterByClsid(graph, CLSID_AviDest, outside::kAviMuxName, g->mux.Put());
    return hr;
}

// The MPEG-4 compressor: the category's at Mpeg4CompressorIndex, else the registered MP42 compressor. A filter
// the registered-filter list already put into the graph counts as added (under the name the list gave it).
HRESULT AddMpeg4Compressor(IGraphBuilder* graph, int index, com::Ptr<IBaseFilter>* compressor) {
    HRESULT hr = E_FAIL;
    if (index >= 0) {
        hr = CreateVideoCompressor(compressor->Put(), index);
        if (SUCCEEDED(hr)) hr = graph->AddFilter(compressor->Get(), outside::kMpeg4DivxName);
        if (SUCCEEDED(hr)) return hr;
        compressor->Reset();
    }
    com::Ptr<IMediaControl> control;
    hr = graph->QueryInterface(IID_IMediaControl, control.PutVoid());
    com::Ptr<IUnknown> unknown;
    if (SUCCEEDED(hr)) hr = AddRegisteredFilterByName(outside::kMp42FriendlyName, control.Get(), unknown.Put());
    if (SUCCEEDED(hr)) hr = unknown->QueryInterface(IID_IBaseFilter, compressor->PutVoid());
    if (SUCCEEDED(hr)) {
        FILTER_INFO info{};
        const bool member = SUCCEEDED((*compressor)->QueryFilterInfo(&info)) && info.pGraph;
        if (info.pGraph) info.pGraph->Release();
        if (!member) hr = graph->AddFilter(compressor->Get(), outside::kMpeg4Mp42Name);
    }
    if (FAILED(hr)) Trace("No MPEG-4 video compressor can be created [%x]", static_cast<DWORD>(hr));
    return hr;
}

}  // namespace

HRESULT BuildDvAviGraph(LPCWSTR input, LPCWSTR output, HWND window) {
    AviGraph g;
    HRESULT hr = FirstHalf(input, window, ScalerTarget::Dv, true, &g);
    if (!g.primary) return hr;
    IGraphBuilder* graph = CurrentGraph;
    com::Ptr<IBaseFilter> encoder, videoResampler;
    if (SUCCEEDED(hr)) hr = AddAviSink(graph, output, &g);
    if (SUCCEEDED(hr)) hr = AddFilterByClsid(graph, outside::CLSID_MsDvEncoder, outside::kMsDvEncoderName, encoder.Put());
    if (SUCCEEDED(hr)) {
        com::Ptr<IDVEnc> dv;
        hr = encoder->QueryInterface(IID_IDVEnc, dv.PutVoid());
        DVINFO none{};
        if (SUCCEEDED(hr)) {
            hr = dv->put_IFormatResolution(g.lines == 576 ? DVENCODERVIDEOFORMAT_PAL : DVENCODERVIDEOFORMAT_NTSC,
                                           DVENCODERFORMAT_DVSD, DVENCODERRESOLUTION_720x480, FALSE, &none);
        }
    }
    if (SUCCEEDED(hr)) {
        hr = AddFilterByClsid(graph, outside::CLSID_VideoResampler, outside::kVideoResamplerName, videoResampler.Put());
    }
    if (SUCCEEDED(hr)) hr = ConnectPins(graph, g.scaler.Get(), 0, videoResampler.Get(), 0, false);
    if (SUCCEEDED(hr)) {
        com::Ptr<IVideoResamplerSettings> settings;
        hr = videoResampler->QueryInterface(outside::IID_IVideoResamplerSettings, settings.PutVoid());
        if (SUCCEEDED(hr)) hr = settings->SetFrameTime(g.video.frameTime);
    }
    if (SUCCEEDED(hr)) hr = ConnectPins(graph, videoResampler.Get(), 0, encoder.Get(), 0, false);
    if (SUCCEEDED(hr)) hr = ConnectPins(graph, encoder.Get(), 0, g.mux.Get(), 0, false);
    const HRESULT videoResult = hr;
    hr = AttachAviAudio(graph, 48000, &g);
    if (SUCCEEDED(hr) && g.audio) hr = ConnectPins(graph, g.resampler.Get(), 0, g.mux.Get(), 1, false);
    // The Video Resampler fills the pictures' gaps against the sound where the source allows.
    if (SUCCEEDED(hr) && g.audio) {
        FollowSound(videoResampler.Get(), g.mux.Get(), g.resampler.Get(), g.primary.Get(), g.secondary.Get());
    }
    return Finish(graph, &g, false, videoResult, hr);
}

HRESULT BuildMpeg4AviGraph(LPCWSTR input, LPCWSTR output, HWND window) {
    AviGraph g;
    HRESULT hr = FirstHalf(input, window, ScalerTarget::Mpeg4, false, &g);
    if (!g.primary) return hr;
    IGraphBuilder* graph = CurrentGraph;
    com::Ptr<IBaseFilter> compressor, audioCompressor, videoResampler;
    if (SUCCEEDED(hr)) hr = AddAviSink(graph, output, &g);
    const VideoTargetChoice& choice = CurrentVideoTargetChoice();
    if (SUCCEEDED(hr)) {
        hr = AddMpeg4Compressor(graph, choice.mpeg4CompressorIndex ? choice.mpeg4CompressorIndex() : -1, &compressor);
    }
    // The pictures go on the time line at the source's own rate, the header's: pictures of another rate (a join,
    // a phone's changing rate) by their time, each once, the AVI Mux leaving the slots they hold over empty.
    if (SUCCEEDED(hr)) {
        hr = AddFilterByClsid(graph, outside::CLSID_VideoResampler, outside::kVideoResamplerName, videoResampler.Put());
    }
    if (SUCCEEDED(hr)) hr = ConnectPins(graph, g.scaler.Get(), 0, videoResampler.Get(), 0, true);
    if (SUCCEEDED(hr)) {
        // The rate the scaler passes on, the source's own (the frame time the analysis chose is a TV rate's).
        int64_t frameTime = 0;
        com::Ptr<IPin> in;
        AM_MEDIA_TYPE mt{};
        if (SUCCEEDED(GetPin(videoResampler.Get(), 0, PINDIR_INPUT, in.Put())) && SUCCEEDED(in->ConnectionMediaType(&mt))) {
            AvgTimePerFrame(mt, &frameTime);
            FreeMediaType(mt);
        }
        com::Ptr<IVideoResamplerSettings> settings;
        hr = videoResampler->QueryInterface(outside::IID_IVideoResamplerSettings, settings.PutVoid());
        if (SUCCEEDED(hr)) hr = settings->SetFrameTime(frameTime > 0 ? frameTime : g.video.frameTime);
        if (SUCCEEDED(hr)) hr = settings->SetHoldOver(TRUE);
    }
    if (SUCCEEDED(hr)) hr = ConnectPins(graph, videoResampler.Get(), 0, compressor.Get(), 0, true);
    if (SUCCEEDED(hr)) hr = ConnectPins(graph, compressor.Get(), 0, g.mux.Get(), 0, true);
    const HRESULT videoResult = hr;
    hr = AttachAviAudio(graph, 44100, &g);
    if (SUCCEEDED(hr) && g.audio) {
        const bool mp3 = choice.mp3Available && choice.mp3Available();
        hr = AddFilterByClsid(graph, mp3 ? outside::CLSID_Mp3Compressor : outside::CLSID_MpegAudioCompressor,
                              mp3 ? outside::kMpegLayer3CompressorName : outside::kMpegLayer2CompressorName,
                              audioCompressor.Put());
        if (SUCCEEDED(hr)) hr = ConnectPins(graph, g.resampler.Get(), 0, audioCompressor.Get(), 0, false);
        if (SUCCEEDED(hr) && mp3) {
            com::Ptr<IMp3EncoderSettings> settings;
            hr = audioCompressor->QueryInterface(outside::IID_IMp3EncoderSettings, settings.PutVoid());
            if (SUCCEEDED(hr)) hr = settings->SetValue(outside::kMp3BitRate, 128000);
        } else if (SUCCEEDED(hr)) {
            com::Ptr<IMpegAudioEncoderSettings> settings;
            hr = audioCompressor->QueryInterface(outside::IID_IMpegAudioEncoderSettings, settings.PutVoid());
            if (SUCCEEDED(hr)) hr = settings->SetValue(outside::kMpegAudioBitRate, 192000);
        }
        if (SUCCEEDED(hr)) hr = ConnectPins(graph, audioCompressor.Get(), 0, g.mux.Get(), 1, false);
        // The Video Resampler fills the pictures' gaps against the sound where the source allows.
        if (SUCCEEDED(hr)) {
            FollowSound(videoResampler.Get(), g.mux.Get(), g.resampler.Get(), g.primary.Get(), g.secondary.Get());
        }
    }
    return Finish(graph, &g, true, videoResult, hr);
}
