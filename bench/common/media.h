// Input media for the benchmarks: made once in process (libavfilter sources, libavcodec encoders, a
// libavformat muxer; bench/common/media.cpp) and kept where the bench asks, then read back. Making the
// media happens before any timing.
#pragma once

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace mivo::bench {

// What to make. Sources and options are libavfilter and libavcodec texts, e.g. video
// "testsrc2=size=720x576:rate=25,noise=alls=12:allf=t+u", video options "b=6500k:maxrate=9000k:g=12".
struct MediaSpec {
    std::string video;                  // a video source graph; empty: no video
    std::string pixelFormat = "yuv420p";
    std::string videoCodec;             // encoder name; "rawvideo" writes the pictures as they are
    std::string videoOptions;           // name=value pairs separated by ':'
    bool topFieldFirst = false;         // the pictures are interlaced, top field first
    std::string audio;                  // an audio source graph (stereo); empty: no audio
    std::string sampleFormat = "s16";
    std::string audioCodec;
    std::string audioOptions;
    int frames = 0;                     // video frames; 0: `seconds` of video
    double seconds = 0;                 // the length of the audio, and of the video when `frames` is 0
    std::string format;                 // the muxer, e.g. "mpegts", "vob", "dv", "avi", "mpeg2video", "rawvideo"
};

// Makes `path` as `spec` says when it does not exist yet; false (with a message) when it cannot.
bool MakeMedia(const std::string& path, const MediaSpec& spec);

inline std::vector<uint8_t> ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// The bytes of `path`, made first as MakeMedia does; empty when it cannot be made.
inline std::vector<uint8_t> Media(const std::string& path, const MediaSpec& spec) {
    if (!MakeMedia(path, spec)) return {};
    return ReadBytes(path);
}

}  // namespace mivo::bench
