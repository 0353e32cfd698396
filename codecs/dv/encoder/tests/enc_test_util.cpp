#include "codecs/dv/encoder/tests/enc_test_util.h"

#include <gtest/gtest.h>

#include "codecs/dv/encoder/dvenc.h"
#include "testing/media.h"

namespace dvc::enc::test {

using namespace mivo::testing;

std::vector<uint8_t> SourceFrames(const std::string& name, const std::string& lavfi, int width, int height,
                                  const std::string& pixFmt, int frames) {
    const std::string path = ScratchPath(name + "_" + pixFmt + ".yuv");
    MakeMedia(path, "-f lavfi -i \"" + lavfi + "\" -frames:v " + std::to_string(frames) + " -s " +
                        std::to_string(width) + "x" + std::to_string(height) + " -pix_fmt " + pixFmt + " -f rawvideo");
    return ReadFileBytes(path);
}

int32_t Encode(uint8_t type, const std::vector<uint8_t>& pictures, size_t pictureBytes, int frames,
               const EncodeSettings& s, std::vector<uint8_t>* dv) {
    DVC_Params p{};
    p.type = type;
    if (DVC_Encode(DVC_CMD_OPEN, 0, &p) != 0) return -1000;
    uint32_t frameBytes = 0;
    DVC_Encode(DVC_CMD_GET, DVC_PROP_OUTPUT_BYTES, &p);
    frameBytes = p.result;
    int32_t rc = 0;
    auto set = [&](uint32_t prop, int32_t v) {
        p.value = uint16_t(v);
        int32_t r = DVC_Encode(DVC_CMD_SET, prop, &p);
        if (r != 0) rc = r;
    };
    if (s.format) set(DVC_PROP_FORMAT, s.format);
    if (s.layout) set(DVC_PROP_LAYOUT, s.layout);
    if (s.bottomUp) set(DVC_PROP_BOTTOM_UP, 1);
    if (s.stride) set(DVC_PROP_STRIDE, s.stride);
    if (rc != 0) {
        DVC_Encode(DVC_CMD_CLOSE, 0, &p);
        return rc;
    }
    dv->assign(size_t(frameBytes) * frames, 0);
    for (int f = 0; f < frames; ++f) {
        p.quality = s.quality;
        p.input = const_cast<uint8_t*>(pictures.data() + f * pictureBytes);
        p.output = dv->data() + size_t(f) * frameBytes;
        rc = DVC_Encode(DVC_CMD_PROCESS, 0, &p);
        if (rc != 1) break;
    }
    DVC_Encode(DVC_CMD_CLOSE, 0, &p);
    return rc;
}

std::vector<uint8_t> FfmpegDecode(const std::vector<uint8_t>& dv, const std::string& name, const std::string& pixFmt,
                                  std::string* messages) {
    const std::string in = ScratchPath(name + ".dv"), out = ScratchPath(name + "_dec.yuv");
    WriteFileBytes(in, dv);
    std::remove(out.c_str());
    auto r = Run("ffmpeg -y -nostdin -v error -f dv -i " + in + " -f rawvideo -pix_fmt " + pixFmt + " " + out);
    if (messages) *messages = r.output;
    if (r.exitCode != 0) return {};
    return ReadFileBytes(out);
}

}  // namespace dvc::enc::test
