// libFuzzer target over DVC_Decode: the first bytes choose the stream type and the output
// settings, the rest is the DV frame (zero-padded to the frame size the type reads). An input reaches the decoder
// when the frame is decoded.
// Built only with -DMIVO_FUZZ=ON (clang); seed it with real frames, e.g. from ffmpeg.
#include <cstdint>
#include <cstring>
#include <vector>

#include "codecs/dv/decoder/dvdec.h"
#include "testing/fuzz_seeds.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 6) return 0;
    static const int32_t kFormats[] = {0, 5, 6, 7, 8, 11, 17};
    static const int32_t kLayouts[] = {1, -1, 3};
    static const int32_t kDivisors[] = {1, 2, 4, 8};
    const uint8_t type = data[0] % 12;
    const int32_t format = kFormats[data[1] % 7];
    const int32_t layout = kLayouts[data[2] % 3];
    const int32_t divisor = kDivisors[data[3] % 4];
    const uint8_t flags = data[4];
    const uint8_t quality = data[5] % 64;
    data += 6;
    size -= 6;

    DVC_Params p{};
    p.type = type;
    std::vector<uint8_t> frame(size_t(dvc::DvFrameBytes(type) ? dvc::DvFrameBytes(type) : 576000), 0);
    std::memcpy(frame.data(), data, size < frame.size() ? size : frame.size());
    p.input = frame.data();
    p.result = uint32_t(size);
    if (DVC_Decode(dvc::DVC_CMD_OPEN, 0, &p) == 0) {
        auto set = [&](uint32_t prop, int v) {
            p.value = uint16_t(v);
            DVC_Decode(dvc::DVC_CMD_SET, prop, &p);
        };
        set(dvc::DVC_PROP_FORMAT, format);
        set(dvc::DVC_PROP_LAYOUT, layout);
        set(dvc::DVC_PROP_BOTTOM_UP, flags & 1);
        set(dvc::DVC_PROP_LINE_SHIFT, (flags >> 1) & 1);
        set(dvc::DVC_PROP_DIVISOR, divisor);
        if (flags & 4) set(dvc::DVC_PROP_STRIDE, 6000);
        DVC_Decode(dvc::DVC_CMD_GET, dvc::DVC_PROP_OUTPUT_BYTES, &p);
        size_t bytes = p.result;
        DVC_Decode(dvc::DVC_CMD_GET, dvc::DVC_PROP_STRIDE, &p);
        const size_t lines = p.height;
        // Planar pictures put their chroma planes after `stride` x `height` luma bytes.
        const size_t strided = size_t(int16_t(p.value) > 0 ? int16_t(p.value) : 0) * lines * 2;
        if (strided > bytes) bytes = strided;
        std::vector<uint8_t> picture(bytes + 16);
        // A frame detected from fewer bytes than its type reads is padded like any short input.
        if (frame.size() < dvc::DvFrameBytes(p.type)) frame.resize(dvc::DvFrameBytes(p.type), 0);
        p.input = frame.data();
        p.output = picture.data();
        p.quality = quality;
        p.value = (flags >> 3) & 1;
        p.secondHalf = (flags >> 4) & 1;
        if (DVC_Decode(dvc::DVC_CMD_PROCESS, 0, &p) >= 0) fuzzing::Reached();
    }
    DVC_Decode(dvc::DVC_CMD_CLOSE, 0, &p);
    return 0;
}
