// DVD LPCM sample layout to little-endian PCM. 16-bit samples are big-endian words. 20- and 24-bit samples
// come in groups of two sample frames: first the high 16 bits of every sample of the group (big-endian, in
// frame then channel order), then the low bits of the same samples in the same order: one byte per sample for
// 24 bits, one nibble per sample (high nibble first) for 20 bits.
#pragma once

#include <cstddef>
#include <cstdint>

namespace demux {

// Bytes one group of two sample frames takes.
inline size_t DvdLpcmGroupBytes(int bits, int channels) { return size_t(channels) * 2 * size_t(bits) / 8; }

// Mono and stereo streams follow this layout (checked against ffmpeg's decoding); streams of more than two
// channels of 20 or 24 bits are not covered yet.
// Converts whole groups of `src` (a partial group at the end is ignored) into samples of `outBits` (16 or 24)
// bits, little-endian, interleaved; 16-bit output keeps the top 16 bits of each sample. Returns the bytes
// written (the caller gives room for bytes / group bytes x 2 x channels x outBits / 8). 16-bit sources keep
// their 16 bits whatever outBits asks.
size_t DvdLpcmToPcm(const uint8_t* src, size_t bytes, int bits, int channels, int outBits, uint8_t* dst);

}  // namespace demux
