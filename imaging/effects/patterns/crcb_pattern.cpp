/*
 * Paints a chroma plane straight into a view's packed memory, four bytes at a time. The format,
 * pointer and pitch are checked before the first write, so a refused view keeps its content. Cb
 * restarts at 0 on each line, while Cr is carried from line to line, starting at 255.
 */
#include "imaging/effects/patterns/crcb_pattern.h"

#include <algorithm>
#include <cstring>

#include "imaging/model/image.h"

namespace Oru {

int32_t GenerateCrCbGradient(ImageView& view) {
    const Image* image = view.GetImage();
    if (!image) return 1;
    const AggregateChannelSamplingEnum sampling = image->GetChannelSampling();
    // Only the layouts whose bytes are Cb, Y, Cr (, Y or A) in memory: other orders would take
    // chroma for luma.
    if (image->GetColorSpace() != ColorSpaceYCrCb || image->GetPixelPacking() != Packed ||
        image->GetComponentOrder() != OrderCbYCr ||
        (sampling != Sampling4444 && sampling != Sampling422 && sampling != Sampling4224)) {
        return 4;
    }
    const uint32_t W = view.GetWidth(), H = view.GetHeight();
    const int32_t P = view.GetPitch(0);
    uint8_t* line = view.GetMemoryPointer(0);
    if (!line) return 1;
    if (P % 4 != 0) return 2;

    const bool pairs = sampling != Sampling4444;
    // In the 4:2:2 layouts one group of four bytes covers two pixels, so an odd last column is not
    // written.
    const uint32_t samplesPerLine = pairs ? W / 2 : W;
    // The last group lands on 255: W = 640 in pairs gives 320 groups and a step of 255 / 319. The
    // floor of 2 avoids a division by zero.
    const double sx = pairs ? 255.0 / (std::max(W / 2, 2u) - 1) : 255.0 / (static_cast<double>(W) - 1);
    const double sy = pairs ? -255.0 / (std::max(H, 2u) - 1) : -255.0 / (static_cast<double>(H) - 1);
    uint8_t* alpha = sampling == Sampling4224 ? view.GetMemoryPointer(3) : nullptr;
    const int32_t alphaPitch = alpha ? view.GetPitch(3) : 0;

    double cr = 255.0;
    for (uint32_t y = 0; y < H; ++y) {
        const uint8_t crByte = static_cast<uint8_t>(static_cast<int64_t>(cr + 0.5) & 0xFF);
        double cb = 0.0;
        uint8_t* p = line;
        for (uint32_t i = 0; i < samplesPerLine; ++i, p += 4) {
            p[0] = static_cast<uint8_t>(static_cast<int64_t>(cb + 0.5) & 0xFF);
            p[1] = 128;
            p[2] = crByte;
            p[3] = pairs ? 128 : 255;
            cb += sx;
        }
        if (alpha) {
            std::memset(alpha, 255, W);
            alpha += alphaPitch;
        }
        line += P;
        cr += sy;
    }
    return 0;
}

}  // namespace Oru
