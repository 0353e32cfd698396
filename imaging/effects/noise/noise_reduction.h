// Noise reduction for 8-bit video frames: an adaptive spatio-temporal smoothing filter that blends
// each sample towards its window mean where the window is flat (compared with per-component noise
// levels the object holds or tracks), and a motion-adaptive three-frame filter for packed 4:2:2.
#pragma once

#include <cstdint>

namespace Oru {

// How the three per-component flatness ratios become blend factors.
enum AlphaControlEnum : int32_t {
    AlphaMinimum = 0,
    AlphaMaximum = 1,
    AlphaWeightedSum = 2,
    AlphaPerComponent = 3,  // also every other value
};

class NoiseReduction {
public:
    // Levels, measurement and history start at 0, automatic adjustment off.
    NoiseReduction();
    NoiseReduction& operator=(const NoiseReduction& other) = default;

    // Every history row becomes (levels[0..2], 0); a level of 255 or more is stored as 0.
    void SetBaseNoiseLevel(const float* levels);
    // The levels the last style-3 smoothing call measured: per component the median deviation of the
    // windows around interior pixels (more than 5 from every edge), 255 without any (four floats; the
    // fourth is always 0).
    void GetMeasuredNoiseLevel(float* levels) const;
    // When on, every style-3 smoothing call pushes its measurement into the level history.
    void AutomaticNoiseLevelAdjustment(bool on) { automaticAdjustment_ = on; }
    // Does nothing.
    int32_t DoFilterPureMedian(const uint32_t*, uint32_t*, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t,
                               uint32_t) {
        return 0;
    }

    // Smooths the centre frame of `frames` (windowFrames of them) into `destination`. sampling 0:
    // 32-bit four-sample pixels (byte 3 copied); sampling 2: packed Cb Y0 Cr Y1 pairs with styles
    // 0 to 2 (exact, Y/Cb/Cr order) or 3 (single precision, Cb/Y/Cr order, measures the noise).
    // Results: 0; -1 bad sampling or style, null destination or frames, a component weight or the
    // detail preservation not a finite number; -2 an even window side;
    // -3 no memory for the window (or for copies). The destination may be one of the frames (or
    // share memory with them): those frames are then read from copies, so the result is the one of
    // a separate destination.
    int32_t DoFilterSSF(const uint32_t* const* frames, uint32_t* destination, uint32_t width, uint32_t height,
                        uint32_t sourcePitch, uint32_t destinationPitch, const double* componentWeights,
                        uint32_t windowWidth, uint32_t windowHeight, uint32_t windowFrames,
                        AlphaControlEnum alphaControl, bool limitToNoiseLevel, double detailPreservation,
                        uint32_t sampling, uint32_t style);

    // Filters packed 4:2:2 `current` with its neighbours: a weighted three-frame average where the
    // motion is at most lowThreshold, the current frame where it reaches highThreshold, a linear
    // cross-fade between. -1 for a null buffer, or a frame weight or component gain that is not a
    // finite number.
    int32_t DoFilterSAT(const uint32_t* previous, const uint32_t* current, const uint32_t* next,
                        uint32_t* destination, uint32_t width, uint32_t height, uint32_t sourcePitch,
                        uint32_t destinationPitch, uint8_t lowThreshold, uint8_t highThreshold,
                        const double* frameWeights, const double* componentGains, uint32_t reserved);

    // The integral levels the smoothing filter works with: the rounded mean of the history rows.
    void BaseNoiseLevels(int32_t levels[3]) const;

private:
    void AdvanceHistory();

    bool automaticAdjustment_;
    float measuredNoiseLevel_[4];
    float noiseLevelHistory_[3][4];
};

}  // namespace Oru
