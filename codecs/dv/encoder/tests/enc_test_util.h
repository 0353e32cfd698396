// Test helpers: source pictures made by ffmpeg, encoding through DVC_Encode, and ffmpeg's decode.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "codecs/dv/common/dvc_api.h"

namespace dvc::enc::test {

// Raw frames of a lavfi source in an ffmpeg pixel format (cached in the scratch folder).
std::vector<uint8_t> SourceFrames(const std::string& name, const std::string& lavfi, int width, int height,
                                  const std::string& pixFmt, int frames);

struct EncodeSettings {
    int32_t format = 0;
    int32_t layout = 0;  // 0: leave as opened
    bool bottomUp = false;
    int32_t stride = 0;
    uint32_t quality = 63;
};
// Encodes `frames` pictures of `pictureBytes` each; returns the result of the last command 3.
int32_t Encode(uint8_t type, const std::vector<uint8_t>& pictures, size_t pictureBytes, int frames,
               const EncodeSettings& s, std::vector<uint8_t>* dv);

// ffmpeg's decode of raw DV frames into `pixFmt`; `messages` gets what ffmpeg printed.
std::vector<uint8_t> FfmpegDecode(const std::vector<uint8_t>& dv, const std::string& name, const std::string& pixFmt,
                                  std::string* messages);

}  // namespace dvc::enc::test
