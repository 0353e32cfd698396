// Sample-by-sample comparison of two images in raw buffers, with per-channel tolerances.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

namespace Oru {

struct Miscompare {
    int32_t x;  // pixel, byte or word index in the line, by format
    int32_t y;
    uint32_t first;
    uint32_t second;
};

class ImageCompare {
public:
    explicit ImageCompare(uint32_t numberOfChannels);

    void SetLargestAllowableError(uint32_t channel, uint32_t negativeTolerance, uint32_t positiveTolerance);
    void ResetDiffs();
    int32_t GetLargestDiff() const;
    int32_t GetAbsLargestDiff() const;
    int64_t GetNumComponentDiffs() const { return componentDiffs_; }
    int64_t GetNumPixelDiffs() const { return pixelDiffs_; }

    // Formats: 0 32-bit pixels of four 8-bit samples, 1 8-bit samples, 2 packed 4:2:2 words.
    // 1 equal within tolerance since the last reset, 0 not, -1 bad formats or pitches, -2 odd
    // width for format 2.
    int32_t AreImagesEqual(const uint8_t* first, const uint8_t* second, uint32_t width, uint32_t height,
                           int32_t firstPitch, int32_t secondPitch, uint32_t firstFormat, uint32_t secondFormat,
                           std::vector<Miscompare>& list);
    // Format pair (3, 3) only: a packed 4:2:2 colour plane then an 8-bit alpha plane.
    int32_t AreImagesEqual(const uint8_t* const* first, const uint8_t* const* second, uint32_t width, uint32_t height,
                           const int32_t* firstPitches, const int32_t* secondPitches, uint32_t firstFormat,
                           uint32_t secondFormat, std::vector<Miscompare>& list);

private:
    bool TestSample(uint32_t channel, int32_t d);
    void Record(std::vector<Miscompare>& list, int32_t x, int32_t y, uint32_t a, uint32_t b) const;

    uint32_t numberOfChannels_;
    int64_t componentDiffs_;
    int64_t pixelDiffs_;
    std::vector<int32_t> largestDiff_;
    std::vector<std::pair<uint32_t, uint32_t>> tolerance_;
    uint32_t differenceLimit_;
};

}  // namespace Oru
