// Helpers of the engine's tests: the bit writer for hand-built streams, splitting elementary
// streams into the per-picture buffers the filter hands over, and driving a core like the filter.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "codecs/mpegvideo/core.h"
#include "codecs/mpegvideo/tests/bitstream_writer.h"

namespace mpvtest {

// Splits an elementary stream at its pictures: each buffer holds the headers before a picture,
// the picture and its slices.
std::vector<std::vector<uint8_t>> SplitPictures(const std::vector<uint8_t>& es);

struct Frame {
    int width = 0, height = 0;
    std::vector<uint8_t> y, cb, cr;  // 4:2:0 planes (chroma (w/2) x (h/2))
};

// Feeds the pictures to a core as the filter does: start-of-stream call on the first, normal
// calls on the rest, then the flush call. Returns the YUY2 pictures written.
std::vector<std::vector<uint8_t>> DecodeAll(mpv::VideoDecoderCore& core,
                                            const std::vector<std::vector<uint8_t>>& pictures,
                                            size_t frameBytes, int frameMode = 3);

// Splits a full-size YUY2 picture back into planes (chroma of line pair j from line 2j).
Frame Yuy2ToFrame(const std::vector<uint8_t>& yuy2, int width, int height);

// Reads raw yuv420p frames.
std::vector<Frame> ReadYuv420(const std::string& path, int width, int height);

// Makes (cached) an elementary stream and ffmpeg's reference decode of it.
struct Media {
    std::string es, yuv;
    int width, height;
};
Media MakeStream(const std::string& name, int width, int height, const std::string& encodeArgs,
                 const std::string& pixFmt = "yuv420p", const std::string& source = "testsrc2");

// Whether two tables hold the same routine in every slot (their names aside).
inline bool SameRoutines(const mpv::DecoderRoutineTable& a, const mpv::DecoderRoutineTable& b) {
    return std::memcmp(&a, &b, offsetof(mpv::DecoderRoutineTable, slotCount)) == 0;
}

}  // namespace mpvtest
