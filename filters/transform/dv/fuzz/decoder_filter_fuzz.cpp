// Fuzz target: damaged DV frames through the DV decoder filter in a graph (source -> filter -> sink), with its
// pins, delivery and allocators. The first byte chooses the stream kind (dvsd, dv25 or dv50, 625 or 525 lines),
// the input format block (DVINFO, VIDEOINFOHEADER or VIDEOINFOHEADER2), time stamps, a flush half-way and
// whether frames are padded to their size; the second the output type and the number of frames; the third the
// resolution and the quality; the rest is shared out among the frames. The graph must complete or abort within
// its deadline. An input reaches the filter when a decoded picture arrives at the sink.
#include <dlfcn.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "filters/transform/dv/dv_decoder.h"
#include "filters/transform/dv/dv_format.h"
#include "filters/transform/shared/tonemill.h"
#include "platform/com/objbase.h"
#include "platform/com/ptr.h"
#include "platform/dshow/uuids.h"
#include "platform/win32/module.h"
#include "testing/fuzz_graph.h"
#include "testing/fuzz_seeds.h"

using namespace dvbox;

namespace {

struct Kind {
    uint32_t fourcc;
    bool is625;
};
constexpr Kind kKinds[] = {{kFourccDvsd, true},  {kFourccDvsd, false}, {kFourccDv25, true},
                           {kFourccDv25, false}, {kFourccDv50, true},  {kFourccDv50, false}};

CMediaType InputType(const Kind& k, uint8_t options) {
    CMediaType mt;
    mt.SetType(&MEDIATYPE_Video);
    const GUID subtype = FourccSubtype(k.fourcc);
    mt.SetSubtype(&subtype);
    mt.SetSampleSize(DvFrameBytes(k.fourcc, k.is625));
    if ((options & 0x08) && k.fourcc == kFourccDvsd) {
        DVINFO info{};
        info.dwDVVAuxSrc = k.is625 ? 0x200000 : 0;
        mt.SetFormatType(&FORMAT_DvInfo);
        mt.SetFormat(reinterpret_cast<const BYTE*>(&info), sizeof info);
        return mt;
    }
    VIDEOINFOHEADER2 v{};
    v.AvgTimePerFrame = k.is625 ? kFrameTime625 : kFrameTime525;
    v.dwPictAspectRatioX = 4;
    v.dwPictAspectRatioY = 3;
    v.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    v.bmiHeader.biWidth = kDvWidth;
    v.bmiHeader.biHeight = k.is625 ? kLines625 : kLines525;
    v.bmiHeader.biPlanes = 1;
    v.bmiHeader.biBitCount = 24;
    v.bmiHeader.biCompression = k.fourcc;
    v.bmiHeader.biSizeImage = DvFrameBytes(k.fourcc, k.is625);
    SetVideoMediaType(&mt, subtype, v, (options & 0x10) != 0);
    return mt;
}

}  // namespace

// The colour-conversion library comes from the build's own folder. It stays mapped for the whole run: the
// fuzzer keeps pointers to the coverage counters of every instrumented library it has seen.
extern "C" void MivoFuzzInitialize() {
    CoInitialize(nullptr);
    dlopen((std::string(MIVO_BIN_DIR) + "/ToneMillX.so").c_str(), RTLD_NOW | RTLD_NODELETE);
    tonemill_testing::Reset([](const char* name) -> HMODULE {
        return LoadLibraryA((std::string(MIVO_BIN_DIR) + "/" + name).c_str());
    });
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    const uint8_t options = data[0], output = data[1], decoding = data[2];
    data += 3;
    size -= 3;
    const Kind& kind = kKinds[(options & 7) % 6];
    const bool timed = options & 0x20, flush = options & 0x40, padded = !(options & 0x80);
    const size_t frameBytes = DvFrameBytes(kind.fourcc, kind.is625);
    const size_t frames = 1 + (output >> 4) % 4;
    const size_t share = (size + frames - 1) / frames;
    const REFERENCE_TIME frameTime = kind.is625 ? kFrameTime625 : kFrameTime525;

    std::vector<fuzzing::PushedSample> samples;
    for (size_t f = 0; f < frames && f * share < size; ++f) {
        fuzzing::PushedSample s;
        const size_t begin = f * share, end = std::min(size, std::min(begin + share, begin + frameBytes));
        s.bytes.assign(data + begin, data + end);
        if (padded) s.bytes.resize(frameBytes, 0);
        s.timed = timed;
        s.start = static_cast<REFERENCE_TIME>(f) * frameTime;
        s.stop = s.start + frameTime;
        s.sync = true;
        samples.push_back(std::move(s));
    }
    const size_t flushAt = flush && samples.size() > 1 ? samples.size() / 2 : SIZE_MAX;

    HRESULT hr = S_OK;
    auto* decoderObject = static_cast<CDVDecoderFilter*>(CDVDecoderFilter::CreateInstance(nullptr, &hr));
    if (!decoderObject) {
        std::fprintf(stderr, "the DV decoder filter could not be created\n");
        std::abort();
    }
    const com::Ptr<IBaseFilter> decoder(decoderObject);
    decoderObject->put_IPDisplay(DVDECODERRESOLUTION_720x480 + (decoding & 3));
    decoderObject->SetValue(DVDecQuality, decoding >> 2);
    const com::Ptr<IBaseFilter> source(new fuzzing::GraphSource(InputType(kind, options), std::move(samples), flushAt));
    fuzzing::RunChain(source.Get(), decoder.Get(), output & 15, "dv_decoder_filter_fuzz");
    return 0;
}
