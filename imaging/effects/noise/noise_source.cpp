/*
 * Degrades pixel buffers byte by byte, so the fourth byte of a pixel is altered like the others.
 * The three filters share one path: refuse bad arguments before touching the generator, reseed it
 * if the same-seed flag is set, then hand a per-byte function to a common row walker. Draws are
 * consumed in memory order, so the noise a byte gets depends on its position in the walk as well
 * as on the seed.
 */
#include "imaging/effects/noise/noise_source.h"

#include <cmath>
#include <ctime>

#include "platform/win32/crt.h"

namespace Oru {
namespace {

constexpr int32_t kNullBuffer = -1;
constexpr int32_t kBadParameter = -2;

// Walks every byte of the rows in memory order; pitches wrap, so a huge unsigned pitch steps back.
template <typename ByteFn>
void ForEachByte(const uint32_t* source, uint32_t* destination, uint32_t width, uint32_t height,
                 uint32_t sourcePitch, uint32_t destinationPitch, ByteFn fn) {
    const uint8_t* s = reinterpret_cast<const uint8_t*>(source);
    uint8_t* d = reinterpret_cast<uint8_t*>(destination);
    // Widened before multiplying, so a large width cannot wrap in 32 bits.
    const size_t rowBytes = size_t(width) * 4;
    for (uint32_t y = 0; y < height; ++y) {
        // Reads a byte before writing the same offset, so with equal pitches the destination may
        // be the source itself.
        for (size_t i = 0; i < rowBytes; ++i) d[i] = fn(s[i]);
        s += int32_t(sourcePitch);
        d += int32_t(destinationPitch);
    }
}

// Clamps first, then rounds half up: 254.6 becomes 255, and the clamped maximum 255.5 still
// truncates to 255.
uint8_t Saturate(double n) {
    if (n > 255.0) n = 255.0;
    if (n < 0.0) n = 0.0;
    return uint8_t(n + 0.5);
}

}  // namespace

NoiseSource::NoiseSource() : sameRandomSeed_(true) { win32::crt_srand(uint32_t(std::time(nullptr))); }

// Scales to the draw range 0 to 32767: 0.5 gives 16384, and 1 gives 32767, which every draw
// satisfies.
int32_t BitErrorThreshold(double probability) { return int32_t(probability * 32767.0 + 0.5); }

int32_t NoiseSource::UniformBitErrors(const uint32_t* source, uint32_t* destination, uint32_t width,
                                      uint32_t height, uint32_t sourcePitch, uint32_t destinationPitch,
                                      double probability) {
    if (!destination || !source) return kNullBuffer;
    if (!(probability >= 0.0 && probability <= 1.0)) return kBadParameter;
    // Comes before the empty-size return, so even an empty frame restarts the sequence.
    if (sameRandomSeed_) win32::crt_srand(2);
    if (width == 0 || height == 0) return 0;
    // Draw r flips when r <= threshold, so threshold 0 would still flip on a draw of 0; probability
    // 0 must flip nothing. Eight draws per byte either way, so the sequence stays the same.
    const int32_t threshold = probability > 0.0 ? BitErrorThreshold(probability) : -1;
    ForEachByte(source, destination, width, height, sourcePitch, destinationPitch, [threshold](uint8_t b) {
        for (int bit = 0; bit < 8; ++bit) {
            if (win32::crt_rand() <= threshold) b ^= uint8_t(1u << bit);
        }
        return b;
    });
    return 0;
}

int32_t NoiseSource::AddGaussian(const uint32_t* source, uint32_t* destination, uint32_t width, uint32_t height,
                                 uint32_t sourcePitch, uint32_t destinationPitch, double variance, double mean) {
    if (!destination || !source) return kNullBuffer;
    if (!(variance >= 0.0) || std::isnan(mean)) return kBadParameter;
    if (sameRandomSeed_) win32::crt_srand(2);
    if (width == 0 || height == 0) return 0;
    ForEachByte(source, destination, width, height, sourcePitch, destinationPitch, [variance, mean](uint8_t b) {
        // The divisor slightly above 32767 keeps u positive at the largest draw, so the logarithm
        // stays finite; the radius then peaks near 5.04 standard deviations.
        const double u = 1.0 - win32::crt_rand() * (1.0 / 32767.1);
        const double radius = std::sqrt(-2.0 * std::log(u) * variance);
        // A second draw picks the angle, so a byte uses two draws, radius first.
        const double theta = win32::crt_rand() * (2.0 * 3.14159265 / 32767.0) - 3.14159265;
        return Saturate(radius * std::cos(theta) + mean + b);
    });
    return 0;
}

int32_t NoiseSource::AddUniform(const uint32_t* source, uint32_t* destination, uint32_t width, uint32_t height,
                                uint32_t sourcePitch, uint32_t destinationPitch, double low, double high) {
    if (!destination || !source) return kNullBuffer;
    // Written so that a NaN end fails every comparison and is refused.
    if (!(low >= -255.0 && high <= 255.0 && low <= high && high - low <= 255.0)) return kBadParameter;
    if (sameRandomSeed_) win32::crt_srand(2);
    if (width == 0 || height == 0) return 0;
    const double span = high - low;
    ForEachByte(source, destination, width, height, sourcePitch, destinationPitch, [span, low](uint8_t b) {
        // Draw 0 adds low and draw 32767 adds high; for -10 to 10 the span is 20.
        return Saturate(win32::crt_rand() * (1.0 / 32767.0) * span + low + b);
    });
    return 0;
}

}  // namespace Oru
