// Controlled degradation of 32-bit pixel buffers: random bit flips, Gaussian and uniform noise on
// every byte. Draws come from the runtime's shared 15-bit generator (rand/srand), so a given seed
// gives the same noise on every run.
#pragma once

#include <cstdint>

namespace Oru {

class NoiseSource {
public:
    // Same seed on every call, and the generator seeded from the clock for when that is turned off.
    NoiseSource();
    void EnableSameRandomSeed(bool same) { sameRandomSeed_ = same; }
    NoiseSource& operator=(const NoiseSource& other) = default;

    // Each bit flips when its draw is at most the threshold of `probability` (0 flips none).
    // -1 null buffer, -2 probability outside [0, 1] (NaN too).
    int32_t UniformBitErrors(const uint32_t* source, uint32_t* destination, uint32_t width, uint32_t height,
                             uint32_t sourcePitch, uint32_t destinationPitch, double probability);
    // One Box-Muller variate per byte. -1 null buffer, -2 negative or NaN variance, NaN mean.
    int32_t AddGaussian(const uint32_t* source, uint32_t* destination, uint32_t width, uint32_t height,
                        uint32_t sourcePitch, uint32_t destinationPitch, double variance, double mean);
    // An amount in [low, high] per byte. -1 null buffer, -2 a range outside [-255, 255], reversed,
    // wider than 255, or NaN.
    int32_t AddUniform(const uint32_t* source, uint32_t* destination, uint32_t width, uint32_t height,
                       uint32_t sourcePitch, uint32_t destinationPitch, double low, double high);

private:
    bool sameRandomSeed_;
};

// The largest draw that flips a bit at `probability` (in [0, 1]).
int32_t BitErrorThreshold(double probability);

}  // namespace Oru
