// Type-1 DV AVI files, which ffmpeg cannot write: one 'iavs' stream of whole DV frames with the DVINFO read
// from the frames' own auxiliary packs, as a camcorder's capture writes it. Type-2 DV AVI files of any frames,
// damaged ones included, which ffmpeg will not mux.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace mivo::testing {

// The DVINFO (eight little-endian words) of a DV frame: its audio source and control packs (first and second
// channel block), its video source and control packs.
std::vector<uint8_t> DvInfoOfFrame(const uint8_t* frame, size_t size);
// Writes the frames of a raw DV file (each `frameBytes` long) as a type-1 AVI.
void WriteType1DvAvi(const std::string& path, const std::vector<uint8_t>& frames, uint32_t frameBytes);
// Writes one 'vids' stream tagged "dvsd" whose header says 625/50 (720 x 576, 25 frames/s) or 525/60 (720 x 480,
// 30000/1001), each frame a chunk of its own size, whatever the frames hold.
void WriteType2DvAvi(const std::string& path, const std::vector<std::vector<uint8_t>>& frames, bool pal);

}  // namespace mivo::testing
