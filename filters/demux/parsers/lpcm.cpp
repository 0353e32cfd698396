#include "filters/demux/parsers/lpcm.h"

namespace demux {

size_t DvdLpcmToPcm(const uint8_t* src, size_t bytes, int bits, int channels, int outBits, uint8_t* dst) {
    if (channels <= 0 || (bits != 16 && bits != 20 && bits != 24)) return 0;
    uint8_t* out = dst;
    if (bits == 16) {
        for (size_t i = 0; i + 1 < bytes; i += 2) {
            *out++ = src[i + 1];
            *out++ = src[i];
        }
        return size_t(out - dst);
    }
    const size_t samples = size_t(channels) * 2;
    const size_t group = DvdLpcmGroupBytes(bits, channels);
    for (size_t at = 0; at + group <= bytes; at += group) {
        const uint8_t* high = src + at;
        const uint8_t* low = high + samples * 2;
        for (size_t s = 0; s < samples; ++s) {
            uint8_t b2 = high[2 * s], b1 = high[2 * s + 1], b0;
            if (bits == 24) b0 = low[s];
            else b0 = uint8_t((s & 1) ? (low[s / 2] & 0x0F) << 4 : (low[s / 2] & 0xF0));
            if (outBits == 24) *out++ = b0;
            *out++ = b1;
            *out++ = b2;
        }
    }
    return size_t(out - dst);
}

}  // namespace demux
