// Fuzz target: damaged MPEG video through the decoder filter in a graph (source -> filter -> sink), with its
// pins, delivery and allocators and the engine it creates through COM. The first byte chooses the input type
// (MPEG-2 or MPEG-1 with the stream's sequence header in the format block, a plain MPEG-1 stream, MPEG-2
// without a sequence header), the piece size, time stamps, a discontinuity and a flush half-way; the second
// chooses the output type; the rest is the stream. The graph must complete or abort within its deadline. An
// input reaches the filter when a decoded picture arrives at the sink.
#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "filters/transform/mpegvideo/mpeg_video_decoder.h"
#include "platform/com/objbase.h"
#include "platform/com/ptr.h"
#include "platform/dshow/fgmgr.h"
#include "platform/dshow/uuids.h"
#include "testing/fuzz_graph.h"
#include "testing/fuzz_seeds.h"

namespace {

using Bytes = std::vector<uint8_t>;
constexpr REFERENCE_TIME kFrameTime = 400000;

// The first sequence header with its extensions: the bytes from its start code to the next GOP or picture.
Bytes SequenceHeaderOf(const uint8_t* es, size_t size) {
    size_t begin = SIZE_MAX;
    for (size_t i = 0; i + 3 < size; ++i) {
        if (es[i] || es[i + 1] || es[i + 2] != 1) continue;
        if (begin == SIZE_MAX && es[i + 3] == 0xB3) begin = i;
        else if (begin != SIZE_MAX && (es[i + 3] == 0xB8 || es[i + 3] == 0x00)) return Bytes(es + begin, es + i);
    }
    return {};
}

// Whether a sequence header in the stream names a picture over CIF size. The filter's ten output buffers and
// the engine's frame stores follow that size: at 4095 x 4095 an input takes seconds to set up and tear down
// under the sanitizers, and a small picture reaches the same code.
bool PictureTooLarge(const uint8_t* es, size_t size) {
    constexpr long kMaxPixels = 352 * 288;
    for (size_t i = 0; i + 6 < size; ++i) {
        if (es[i] || es[i + 1] || es[i + 2] != 1 || es[i + 3] != 0xB3) continue;
        const long width = es[i + 4] << 4 | es[i + 5] >> 4, height = (es[i + 5] & 15) << 8 | es[i + 6];
        if (width * height > kMaxPixels) return true;
    }
    return false;
}

VIDEOINFOHEADER Header(const Bytes& seq) {
    VIDEOINFOHEADER h{};
    const LONG width = seq.size() >= 7 ? (seq[4] << 4 | seq[5] >> 4) : 720;
    const LONG height = seq.size() >= 7 ? ((seq[5] & 15) << 8 | seq[6]) : 576;
    h.rcSource = {0, 0, width, height};
    h.AvgTimePerFrame = kFrameTime;
    h.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    h.bmiHeader.biWidth = width;
    h.bmiHeader.biHeight = height;
    return h;
}

CMediaType InputType(int kind, const Bytes& seq) {
    CMediaType mt;
    if (kind == 2) {
        mt.SetType(&MEDIATYPE_Stream);
        mt.SetSubtype(&MEDIASUBTYPE_MPEG1Video);
        return mt;
    }
    mt.SetType(&MEDIATYPE_Video);
    const VIDEOINFOHEADER h = Header(seq);
    if (kind == 1) {
        Bytes block(offsetof(MPEG1VIDEOINFO, bSequenceHeader) + seq.size());
        auto* info = reinterpret_cast<MPEG1VIDEOINFO*>(block.data());
        info->hdr = h;
        info->cbSequenceHeader = static_cast<DWORD>(seq.size());
        if (!seq.empty()) std::memcpy(info->bSequenceHeader, seq.data(), seq.size());
        mt.SetSubtype(&MEDIASUBTYPE_MPEG1Payload);
        mt.SetFormatType(&FORMAT_MPEGVideo);
        mt.SetFormat(block.data(), static_cast<ULONG>(block.size()));
        return mt;
    }
    const Bytes header = kind == 3 ? Bytes() : seq;
    Bytes block(offsetof(MPEG2VIDEOINFO, dwSequenceHeader) + header.size());
    auto* info = reinterpret_cast<MPEG2VIDEOINFO*>(block.data());
    info->hdr.rcSource = h.rcSource;
    info->hdr.AvgTimePerFrame = h.AvgTimePerFrame;
    info->hdr.bmiHeader = h.bmiHeader;
    info->cbSequenceHeader = static_cast<DWORD>(header.size());
    if (!header.empty()) std::memcpy(info->dwSequenceHeader, header.data(), header.size());
    mt.SetSubtype(&MEDIASUBTYPE_MPEG2_VIDEO);
    mt.SetFormatType(&FORMAT_MPEG2Video);
    mt.SetFormat(block.data(), static_cast<ULONG>(block.size()));
    return mt;
}

}  // namespace

// The filter creates its engine through COM: the engine goes into the registry in use (the run's own). It stays
// mapped for the whole run: the fuzzer keeps pointers to the coverage counters of every instrumented library.
extern "C" void MivoFuzzInitialize() {
    if (!std::getenv("MIVO_REGISTRY")) {
        const std::string path = "/tmp/mivo-mpegvideo-filter-fuzz-" + std::to_string(getpid()) + ".txt";
        setenv("MIVO_REGISTRY", path.c_str(), 1);
    }
    CoInitialize(nullptr);
    const std::string engine = std::string(MIVO_BIN_DIR) + "/mpvmod2.so";
    void* library = dlopen(engine.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    auto reg = library ? reinterpret_cast<LPFNREGISTERSERVER>(dlsym(library, "DllRegisterServer")) : nullptr;
    if (!reg || FAILED(reg())) {
        std::fprintf(stderr, "cannot register the MPEG video engine %s\n", engine.c_str());
        std::abort();
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const uint8_t options = data[0], output = data[1];
    data += 2;
    size -= 2;
    const int kind = options & 3;
    const size_t piece = size_t{64} << ((options >> 2) & 7);
    const bool timed = options & 0x20, flush = options & 0x40, discontinuity = options & 0x80;

    if (PictureTooLarge(data, size)) return 0;
    const Bytes seq = SequenceHeaderOf(data, std::min<size_t>(size, 4096));
    std::vector<fuzzing::PushedSample> samples = fuzzing::Pieces(data, size, piece, timed, kFrameTime);
    if (!samples.empty()) samples[0].discontinuity = discontinuity;
    const size_t flushAt = flush && samples.size() > 1 ? samples.size() / 2 : SIZE_MAX;

    HRESULT hr = S_OK;
    CUnknown* decoderObject = CMpegVideoDecoderFilter::CreateInstance(nullptr, &hr);
    if (!decoderObject) {
        std::fprintf(stderr, "the MPEG video decoder filter could not be created\n");
        std::abort();
    }
    const com::Ptr<IBaseFilter> decoder(static_cast<CMpegVideoDecoderFilter*>(decoderObject));
    const com::Ptr<IBaseFilter> source(new fuzzing::GraphSource(InputType(kind, seq), std::move(samples), flushAt));
    fuzzing::RunChain(source.Get(), decoder.Get(), output, "mpegvideo_filter_fuzz");
    return 0;
}
