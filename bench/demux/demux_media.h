// The demultiplexer benches' media: a 19 MB piece of MPEG-2 video and MPEG audio repeated to about 190 MB
// (the work per byte does not depend on where the byte is), made once and kept in the bench's folder.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "media.h"

namespace mivo::bench {

// `format` is libavformat's muxer name ("mpegts", "vob").
inline std::string DemuxMedia(const std::string& dir, const std::string& name, const std::string& format) {
    const std::string out = dir + "/" + name;
    if (std::filesystem::exists(out) && std::filesystem::file_size(out) > (150u << 20)) return out;
    const std::string piece = dir + "/piece_" + name;
    MediaSpec spec;
    spec.video = "testsrc2=size=720x576:rate=25,noise=alls=20:allf=t+u";
    spec.videoCodec = "mpeg2video";
    spec.videoOptions = "b=9M:maxrate=9M:bufsize=1835k:g=12:bf=2";
    spec.audio = "sine=frequency=440:sample_rate=48000";
    spec.audioCodec = "mp2";
    spec.audioOptions = "b=192k";
    spec.seconds = 16;
    spec.format = format;
    if (!MakeMedia(piece, spec)) {
        std::fprintf(stderr, "could not make %s\n", piece.c_str());
        std::exit(1);
    }
    const std::vector<uint8_t> bytes = ReadBytes(piece);
    std::ofstream file(out, std::ios::binary);
    for (int i = 0; i < 10; ++i) file.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return out;
}

}  // namespace mivo::bench
