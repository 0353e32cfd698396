// Test helpers: DV media made by ffmpeg, its reference decode, and one-call decoding.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "codecs/dv/common/dvc_api.h"

namespace dvc::test {

struct DvMedia {
    std::string name;         // cache file stem
    std::string ffmpegArgs;   // input and codec options for ffmpeg
    uint32_t frameBytes;      // bytes of one frame in the raw .dv file
    uint8_t type;             // expected detected type
    std::string pixFmt;       // native pixel format of the reference decode
    int width, height;
    int maxError = 3;         // largest sample difference allowed against ffmpeg's decode
    int picturesPerFrame = 1; // 720-line frames hold two of ffmpeg's pictures
};

// Raw DV frames (cached in the scratch folder).
std::vector<uint8_t> LoadDv(const DvMedia& m);
// The same frames marked as consumer DV (APT and AP1-AP3 cleared in every header block).
void MarkConsumer(std::vector<uint8_t>* dv);
// ffmpeg's decode of the same file in its native pixel format, all frames.
std::vector<uint8_t> LoadReference(const DvMedia& m, const std::string& pixFmt);

struct Decoded {
    int32_t rc = 0;
    std::vector<uint8_t> picture;
};
struct DecodeSettings {
    int32_t format = 0, layout = 0, stride = 0, divisor = 1, alpha = -1;
    bool bottomUp = false, lineShift = false;
    uint32_t quality = 63;
    uint16_t value = 0;
    int16_t secondHalf = 0;
    size_t pictureBytes = 0;  // 0: from property 2 and the stride
};
// Opens `type`, applies the settings, decodes one frame, closes.
Decoded DecodeOne(uint8_t type, const uint8_t* frame, const DecodeSettings& s);

}  // namespace dvc::test
