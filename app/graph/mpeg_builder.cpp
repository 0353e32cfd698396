// The MPEG program-stream targets: a probe of the source's streams, then either the pass-through road (a
// transport stream's MPEG-2 video kept as it is, its audio re-encoded) or the re-encoding road.
#include "app/graph/graph.h"
#include "app/graph/graph_internal.h"
#include "app/graph/outside_filters.h"
#include "app/graph/video_graph.h"
#include "app/log.h"
#include "platform/com/ptr.h"
#include "platform/dshow/dvmedia.h"
#include "platform/dshow/mtype.h"

using graphutil::AddResampler;
using graphutil::AddWriter;
using graphutil::AttachAudio;
using graphutil::FollowSound;
using graphutil::NoteNoPicture;

namespace {

// Builds a graph that writes MPEG output, choosing its shape from what the source turns out to
// hold. BuildMpegGraph opens the source, then ProbeOutputs connects each output to a throwaway
// sink and Classify records the stream in a Probe. That record decides between copying the video
// and decoding, scaling and encoding it. Most steps run only while hr is a success, so the first
// such failure skips the later ones and becomes the result. Both roads end in the same removal of
// unused decoders.
constexpr LONG kLayer2BitRate = 192000;

// What the probe learns of the source's streams.
struct Probe {
    // Both positions count outputs only, as GetPin does, and -1 means that no suitable stream was
    // found. If several streams qualify, the last one probed wins.
    int audioPin = -1;
    int videoPin = -1;
    // Once set, these two flags stay set for the whole probe, whichever pin raised them.
    bool ac3 = false;
    bool transport = false;
    VideoSourceInfo video;
    int64_t secondFrameTime = 0;  // from VIDEOINFOHEADER forms, the last fallback
};

// Having the interface is not enough: GetInfo must succeed too. The value it delivers is not used.
bool AnswersTransportQuery(IBaseFilter* splitter) {
    com::Ptr<ITransportStreamInfo> info;
    if (FAILED(splitter->QueryInterface(outside::IID_ITransportStreamInfo, info.PutVoid()))) return false;
    DWORD value = 0;
    return SUCCEEDED(info->GetInfo(&value));
}

// Sorts one connected stream by its format type; a type not listed leaves the probe as it was.
// Only FORMAT_MPEG2Video sets videoPin, so any other video rules out the pass-through road.
void Classify(const AM_MEDIA_TYPE& mt, IBaseFilter* primary, int pin, Probe* probe) {
    const GUID& f = mt.formattype;
    if (IsEqualGUID(f, FORMAT_DvInfo) || IsEqualGUID(f, FORMAT_VideoInfo) || IsEqualGUID(f, FORMAT_VideoInfo2)) {
        // The frame time of these forms is kept apart: it is only the last fallback.
        VideoSourceInfo seen;
        AnalyseVideoPin(mt, &seen);
        // seen starts afresh for each stream, so the flags are or-ed: a second video stream that
        // is not DV must not clear what the first one showed.
        probe->video.dv = probe->video.dv || seen.dv;
        probe->video.wide = probe->video.wide || seen.wide;
        if (seen.frameTime) probe->secondFrameTime = seen.frameTime;
    } else if (IsEqualGUID(f, FORMAT_MPEGVideo)) {
        AnalyseVideoPin(mt, &probe->video);
    } else if (IsEqualGUID(f, FORMAT_MPEG2Video)) {
        // The question goes to the splitter as a whole, not to this pin.
        const bool transport = AnswersTransportQuery(primary);
        probe->transport = probe->transport || transport;
        AnalyseVideoPin(mt, &probe->video, transport ? "PSOutput: TransportStream" : nullptr);
        probe->videoPin = pin;
    } else if (IsEqualGUID(f, FORMAT_None) && IsEqualGUID(mt.subtype, MEDIASUBTYPE_MPEG2_TRANSPORT)) {
        Trace("PSOutput: TransportStream");
        probe->transport = true;
    } else if (IsEqualGUID(f, FORMAT_WaveFormatEx)) {
        if (IsEqualGUID(mt.subtype, MEDIASUBTYPE_MPEG1AudioPayload)) {
            Trace("PSOutput: MPEG1AudioPayload");
            probe->audioPin = pin;
        } else if (IsEqualGUID(mt.subtype, MEDIASUBTYPE_MPEG2_AUDIO)) {
            Trace("PSOutput: MPEG2 Audio");
            probe->audioPin = pin;
        } else if (IsEqualGUID(mt.subtype, MEDIASUBTYPE_DOLBY_AC3)) {
            Trace("PSOutput: DolbyAC3");
            probe->audioPin = pin;
            probe->ac3 = true;
        } else {
            // Audio such as PCM is only traced. audioPin stays as it was, which sends a source
            // with no other audio down the re-encoding road.
            Trace("PSOutput: Generic WaveFormatEx");
        }
    } else if (IsEqualGUID(f, FORMAT_MPEG2Audio)) {
        Trace("PSOutput: MPEG2Audio");
        probe->audioPin = pin;
    } else if (IsEqualGUID(f, FORMAT_DolbyAC3)) {
        Trace("PSOutput: DolbyAC3");
        probe->audioPin = pin;
        probe->ac3 = true;
    }
}

// Every output of the primary splitter, connected to a video sink (else an audio sink) and classified; the probe
// connections and whatever intelligent connection put behind them go again.
Probe ProbeOutputs(IGraphBuilder* graph, IBaseFilter* primary) {
    Probe probe;
    int outputs = 0;
    // If counting fails, outputs stays 0 and the untouched defaults are returned, which also leads
    // to re-encoding.
    CountOutputPins(primary, &outputs);
    for (int i = 0; i < outputs; ++i) {
        com::Ptr<IPin> pin;
        GetPin(primary, i, PINDIR_OUTPUT, pin.Put());
        com::Ptr<IBaseFilter> video, audio;
        AddFilterByClsid(graph, outside::CLSID_VideoESink, outside::kVideoSinkName2, video.Put());
        AddFilterByClsid(graph, outside::CLSID_AudioESink, outside::kAudioSinkName, audio.Put());
        // Video is tried first, and the audio sink only if that fails. Both are intelligent
        // connections, so other filters may join the graph here.
        HRESULT hr = ConnectPins(graph, primary, i, video.Get(), 0, false);
        if (FAILED(hr)) hr = ConnectPins(graph, primary, i, audio.Get(), 0, false);
        if (SUCCEEDED(hr) && pin) {
            AM_MEDIA_TYPE mt{};
            // The type exists only while the pin is connected, so it must be read before
            // RemoveDownstream below. Its format block belongs to this function and is freed once
            // Classify is done.
            if (SUCCEEDED(pin->ConnectionMediaType(&mt))) {
                Classify(mt, primary, i, &probe);
                FreeMediaType(mt);
            }
        }
        RemoveDownstream(graph, primary);
        // RemoveDownstream reaches only what was connected; the sink that found no connection
        // still sits in the graph and is taken out here.
        for (IBaseFilter* sink : {video.Get(), audio.Get()}) {
            if (sink) graph->RemoveFilter(sink);
        }
    }
    return probe;
}

// Nothing ties Settings to iid, so the caller must pass the id belonging to that interface; a
// mismatch compiles but calls through the wrong type.
template <class Settings>
HRESULT SetValue(IBaseFilter* filter, REFIID iid, LONG id, LONG value) {
    if (!filter) return E_POINTER;
    com::Ptr<Settings> settings;
    HRESULT hr = filter->QueryInterface(iid, settings.PutVoid());
    if (SUCCEEDED(hr)) hr = settings->SetValue(id, value);
    return hr;
}

// The Layer II compressor behind the resampler: 192000 bit/s, then id 2 set to 1 (its result not used).
HRESULT AddLayer2(IGraphBuilder* graph, IBaseFilter* resampler, com::Ptr<IBaseFilter>* compressor) {
    HRESULT hr = AddFilterByClsid(graph, outside::CLSID_MpegAudioCompressor, outside::kMpegAudioCompressorName,
                                  compressor->Put());
    if (SUCCEEDED(hr)) hr = ConnectPins(graph, resampler, 0, compressor->Get(), 0, false);
    if (SUCCEEDED(hr)) {
        hr = SetValue<IMpegAudioEncoderSettings>(compressor->Get(), outside::IID_IMpegAudioEncoderSettings,
                                                 outside::kMpegAudioBitRate, kLayer2BitRate);
    }
    if (SUCCEEDED(hr)) {
        SetValue<IMpegAudioEncoderSettings>(compressor->Get(), outside::IID_IMpegAudioEncoderSettings,
                                            outside::kMpegAudioMode, 1);
    }
    return hr;
}

// Selectors other than 1 to 3 are not rejected here but passed on as the raw value -1.
ScalerTarget TargetOf(int selector) {
    switch (selector) {
        case 3: return ScalerTarget::Mpeg2High;
        case 2: return ScalerTarget::Mpeg2Low;
        case 1: return ScalerTarget::Mpeg1;
        default: return static_cast<ScalerTarget>(-1);
    }
}

}  // namespace

std::vector<std::pair<LONG, LONG>> MpegEncoderValues(int mode, LONG bitRate, int quality, int64_t frameTime, bool dv) {
    const bool two = mode == 2;
    // Converts a frame time in 100 ns units to frames per 1000 seconds: 400000 gives 25000 and
    // 333667 gives 29970. The product, 10000000000, does not fit in 32 bits, hence the LL. An
    // unknown frame time gives 0, which BuildMpegGraph refuses to send.
    const LONG rate = frameTime > 0 ? static_cast<LONG>(10000000LL * 1000 / frameTime) : 0;
    // The caller sends the pairs in list order, which is not numerical: 9 goes before 8 and 11
    // before 10. Id 7 is 20 only for mode 2 with quality 0; mode 2 with quality 3, or mode 1 with
    // quality 0, gives 10.
    return {{1, bitRate},
            {2, 13},
            {3, 3},
            {4, rate},
            {5, quality},
            {6, two ? 1 : 0},
            {7, quality == 0 && two ? 20 : 10},
            {9, mode},
            {8, two ? 1 : 0},
            {11, 4},
            {10, dv ? 0 : 1},
            {12, 0},
            {13, 0}};
}

HRESULT BuildMpegGraph(LPCWSTR input, LPCWSTR output, HWND window, int mode, LONG bitRate, int target, int quality) {
    com::Ptr<IBaseFilter> primary, secondary;
    HRESULT hr = BuildSourceGraph(input, window, primary.Put(), secondary.Put());
    if (FAILED(hr) || !primary) return FAILED(hr) ? hr : E_FAIL;
    // Read only after BuildSourceGraph has succeeded.
    IGraphBuilder* graph = CurrentGraph;
    const Probe probe = ProbeOutputs(graph, primary.Get());
    hr = E_FAIL;

    // Declared outside both roads so that the cleanup at the end can reach the decoders; on the
    // pass-through road they stay null, which RemoveIfUnconnected accepts.
    com::Ptr<IBaseFilter> mux, writer, resampler, layer2, audioDecoder, mpegDecoder, mjpegDecoder, dvDecoder;
    // Only a picture the target's frame holds can stay as it is (one of unknown size is taken to).
    const bool fits = !LargerThanSd(probe.video.width, probe.video.height);
    // Each condition is required. A transport stream with AC-3 sound, for example, is re-encoded
    // even if its video would fit.
    if (!probe.ac3 && probe.audioPin >= 0 && probe.videoPin >= 0 && probe.transport && mode == 0 && fits) {
        // The transport stream's MPEG-2 video goes to the multiplexer as it is.
        hr = AddFilterByClsid(graph, outside::CLSID_Multiplexor, outside::kMultiplexorName, mux.Put());
        if (SUCCEEDED(hr)) hr = AddWriter(graph, outside::CLSID_StreamFileWriter, output, writer.Put());
        if (SUCCEEDED(hr)) hr = AddResampler(graph, 48000, resampler.Put());
        // Video is joined directly, so no decoder can slip in between. The audio below uses
        // Connect, because the graph may have to add a decoder ahead of the resampler.
        if (SUCCEEDED(hr)) hr = ConnectPins(graph, primary.Get(), probe.videoPin, mux.Get(), 0, true);
        if (SUCCEEDED(hr)) hr = ConnectPins(graph, primary.Get(), probe.audioPin, resampler.Get(), 0, false);
        if (SUCCEEDED(hr)) hr = AddLayer2(graph, resampler.Get(), &layer2);
        if (SUCCEEDED(hr)) hr = ConnectPins(graph, layer2.Get(), 0, mux.Get(), 1, true);
        if (SUCCEEDED(hr)) hr = ConnectPins(graph, mux.Get(), 0, writer.Get(), 0, true);
        // The multiplexer places the pictures by their stamps, against its sound where the source allows.
        if (SUCCEEDED(hr)) FollowSound(nullptr, mux.Get(), resampler.Get(), primary.Get(), secondary.Get());
    } else {
        // The decoders go in before anything is connected, because intelligent connection tries
        // filters already in the graph. Failing to add one is not an error here.
        AddFilterByClsid(graph, outside::CLSID_MjpegDecoder, outside::kMjpegDecoderName, mjpegDecoder.Put());
        if (probe.video.mpeg2) {
            AddFilterByClsid(graph, outside::CLSID_MpegDecoder, outside::kMpegDecoderName, mpegDecoder.Put());
        }
        if (probe.video.dv && SUCCEEDED(AddFilterByClsid(graph, outside::CLSID_MsDvDecoder, outside::kMsDvDecoderName,
                                                          dvDecoder.Put()))) {
            com::Ptr<IIPDVDec> display;
            if (SUCCEEDED(dvDecoder->QueryInterface(IID_IIPDVDec, display.PutVoid()))) {
                display->put_IPDisplay(DVRESOLUTION_FULL);
            }
        }
        AddFilterByClsid(graph, outside::CLSID_MpegAudioDecoder, outside::kMpegAudioDecoderName, audioDecoder.Put());
        // With the decoders in place the result starts again from the resampler.
        hr = AddResampler(graph, mode == 0 ? 48000 : 44100, resampler.Put());
        // The sample rate above must be chosen before this change: mode 0 takes 48000 and only
        // then becomes 2, the value the encoder receives.
        if (mode == 0) mode = 2;
        bool audio = false;
        if (SUCCEEDED(hr)) {
            // A source without usable sound is no failure: the resampler is removed again and the
            // graph is finished with video alone.
            audio = SUCCEEDED(AttachAudio(graph, primary.Get(), secondary.Get(), resampler.Get()));
            if (audio) {
                hr = AddLayer2(graph, resampler.Get(), &layer2);
            } else {
                hr = graph->RemoveFilter(resampler.Get());
            }
        }

        com::Ptr<IBaseFilter> scaler, encoder, videoResampler;
        if (SUCCEEDED(hr)) hr = AddFilterByClsid(graph, outside::CLSID_VideoScaler, outside::kVideoScalerName, scaler.Put());
        if (SUCCEEDED(hr)) {
            int outputs = 0;
            CountOutputPins(primary.Get(), &outputs);
            hr = E_FAIL;
            // Offers each output to the scaler until one connects. hr starts as E_FAIL so that the
            // loop is entered, and so that a source without outputs counts as a failure.
            for (int i = 0; i < outputs && FAILED(hr); ++i) hr = ConnectPins(graph, primary.Get(), i, scaler.Get(), 0, false);
            if (FAILED(hr)) NoteNoPicture(primary.Get(), secondary.Get());
        }
        VideoSourceInfo video = probe.video;
        int lines = 576;
        // Runs without a guard on hr, unlike its neighbours, and gets hr by pointer. It works on a
        // copy because the probe is const.
        CompleteFrameTime(scaler.Get(), &video, probe.secondFrameTime, true, &lines, &hr);
        if (SUCCEEDED(hr)) {
            com::Ptr<IVideoScalerSettings> settings;
            hr = scaler->QueryInterface(outside::IID_IVideoScalerSettings, settings.PutVoid());
            if (SUCCEEDED(hr)) hr = SetupScaler(TargetOf(target), settings.Get(), video, lines);
        }
        if (SUCCEEDED(hr)) hr = AddFilterByClsid(graph, outside::CLSID_MpegEncoder, outside::kMpegEncoderName, encoder.Put());
        if (SUCCEEDED(hr)) {
            com::Ptr<IMpegEncoderSettings> settings;
            hr = encoder->QueryInterface(outside::IID_IMpegEncoderSettings, settings.PutVoid());
            // If QueryInterface failed, settings is null; the test at the top of the loop leaves
            // before it is used.
            for (const auto& [id, value] : MpegEncoderValues(mode, bitRate, quality, video.frameTime, video.dv)) {
                if (FAILED(hr)) break;
                // Without a frame time the build fails here instead of sending a rate of 0. Ids 1
                // to 3 have already been set by then.
                if (id == 4 && video.frameTime <= 0) {
                    hr = E_FAIL;
                    break;
                }
                hr = settings->SetValue(id, value);
            }
        }
        if (SUCCEEDED(hr)) {
            hr = AddFilterByClsid(graph, outside::CLSID_VideoResampler, outside::kVideoResamplerName, videoResampler.Put());
        }
        if (SUCCEEDED(hr)) hr = ConnectPins(graph, scaler.Get(), 0, videoResampler.Get(), 0, true);
        if (SUCCEEDED(hr)) {
            com::Ptr<IVideoResamplerSettings> settings;
            hr = videoResampler->QueryInterface(outside::IID_IVideoResamplerSettings, settings.PutVoid());
            // The frame time is above zero at this point, since the encoder loop would otherwise
            // have failed.
            if (SUCCEEDED(hr)) hr = settings->SetFrameTime(video.frameTime);
        }
        if (SUCCEEDED(hr)) hr = ConnectPins(graph, videoResampler.Get(), 0, encoder.Get(), 0, true);
        if (SUCCEEDED(hr)) hr = AddWriter(graph, outside::CLSID_StreamFileWriter, output, writer.Put());
        if (SUCCEEDED(hr) && audio) {
            hr = AddFilterByClsid(graph, outside::CLSID_Multiplexor, outside::kMultiplexorName, mux.Put());
            // Input 0 of the multiplexer takes the video and input 1 the sound, as on the
            // pass-through road.
            if (SUCCEEDED(hr)) hr = ConnectPins(graph, encoder.Get(), 0, mux.Get(), 0, true);
            if (SUCCEEDED(hr)) hr = ConnectPins(graph, layer2.Get(), 0, mux.Get(), 1, true);
            if (SUCCEEDED(hr)) hr = ConnectPins(graph, mux.Get(), 0, writer.Get(), 0, true);
            // The Video Resampler fills the pictures' gaps against the sound where the source allows.
            if (SUCCEEDED(hr)) FollowSound(videoResampler.Get(), mux.Get(), resampler.Get(), primary.Get(), secondary.Get());
        } else if (SUCCEEDED(hr)) {
            // Without sound the file holds the video elementary stream alone.
            hr = ConnectPins(graph, encoder.Get(), 0, writer.Get(), 0, true);
        }
    }
    // Takes out decoders that intelligent connection did not use, after a failed build as well.
    // The results are ignored so that hr still reports the build.
    for (IBaseFilter* decoder : {audioDecoder.Get(), mpegDecoder.Get(), mjpegDecoder.Get(), dvDecoder.Get()}) {
        RemoveIfUnconnected(graph, decoder, 0);
    }
    DumpGraph(CurrentGraph);
    return hr;
}
