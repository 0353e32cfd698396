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

// The formats the decoder reads, each a few frames of ffmpeg's test pattern.
inline const DvMedia kDv25 = {"dv25_625", "-f lavfi -i testsrc2=size=720x576:rate=25 -t 0.12 -c:v dvvideo -pix_fmt yuv420p -f dv", 144000, 1, "yuv420p", 720, 576};
inline const DvMedia kPro25n = {"dvcpro25_525", "-f lavfi -i testsrc2=size=720x480:rate=30000/1001 -t 0.1 -c:v dvvideo -pix_fmt yuv411p -f dv", 120000, 5, "yuv411p", 720, 480};
inline const DvMedia kPro25 = {"dvcpro25_625", "-f lavfi -i testsrc2=size=720x576:rate=25 -t 0.12 -c:v dvvideo -pix_fmt yuv411p -f dv", 144000, 6, "yuv411p", 720, 576};
inline const DvMedia kPro50 = {"dvcpro50_625", "-f lavfi -i testsrc2=size=720x576:rate=25 -t 0.12 -c:v dvvideo -pix_fmt yuv422p -f dv", 288000, 7, "yuv422p", 720, 576};
inline const DvMedia kPro50n = {"dvcpro50_525", "-f lavfi -i testsrc2=size=720x480:rate=30000/1001 -t 0.1 -c:v dvvideo -pix_fmt yuv422p -f dv", 240000, 8, "yuv422p", 720, 480};
inline const DvMedia kHd1080_50 = {"hd1080_50", "-f lavfi -i testsrc2=size=1440x1080:rate=25 -t 0.12 -c:v dvvideo -pix_fmt yuv422p -f dv", 576000, 9, "yuv422p", 1440, 1080, 10};
inline const DvMedia kHd1080 = {"hd1080_60", "-f lavfi -i testsrc2=size=1280x1080:rate=30000/1001 -t 0.1 -c:v dvvideo -pix_fmt yuv422p -f dv", 480000, 10, "yuv422p", 1280, 1080, 10};
inline const DvMedia kHd720 = {"hd720", "-f lavfi -i testsrc2=size=960x720:rate=60000/1001 -t 0.07 -c:v dvvideo -pix_fmt yuv422p -f dv", 480000, 11, "yuv422p", 960, 720, 10, 2};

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
