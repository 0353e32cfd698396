#include "imaging/model/image_compare.h"

#include <cstdlib>
#include <cstring>

namespace Oru {

ImageCompare::ImageCompare(uint32_t n)
    : numberOfChannels_(n),
      componentDiffs_(0),
      pixelDiffs_(0),
      largestDiff_(n, 0),
      tolerance_(n, {0u, 0u}),
      differenceLimit_(4294967295u) {}

void ImageCompare::SetLargestAllowableError(uint32_t channel, uint32_t negative, uint32_t positive) {
    if (channel < tolerance_.size()) tolerance_[channel] = {negative, positive};
}

void ImageCompare::ResetDiffs() {
    componentDiffs_ = 0;
    pixelDiffs_ = 0;
    for (int32_t& d : largestDiff_) d = 0;
}

int32_t ImageCompare::GetLargestDiff() const {
    int32_t best = 0;
    for (int32_t d : largestDiff_)
        if (std::abs(d) > std::abs(best)) best = d;
    return best;
}

int32_t ImageCompare::GetAbsLargestDiff() const { return std::abs(GetLargestDiff()); }

bool ImageCompare::TestSample(uint32_t c, int32_t d) {
    if (c >= tolerance_.size() || d == 0) return false;
    const bool counted = d < 0 ? uint32_t(-d) > tolerance_[c].first : uint32_t(d) > tolerance_[c].second;
    if (!counted) return false;
    ++componentDiffs_;
    if (std::abs(d) > std::abs(largestDiff_[c])) largestDiff_[c] = d;
    return true;
}

void ImageCompare::Record(std::vector<Miscompare>& list, int32_t x, int32_t y, uint32_t a, uint32_t b) const {
    const int64_t index = pixelDiffs_ - 1;
    if (index >= 0 && static_cast<uint64_t>(index) < list.size()) list[size_t(index)] = {x, y, a, b};
}

int32_t ImageCompare::AreImagesEqual(const uint8_t* first, const uint8_t* second, uint32_t width, uint32_t height,
                                     int32_t firstPitch, int32_t secondPitch, uint32_t firstFormat,
                                     uint32_t secondFormat, std::vector<Miscompare>& list) {
    if (firstFormat != secondFormat || firstFormat > 2 || !first || !second) return -1;
    if (firstFormat != 1 && ((firstPitch & 3) || (secondPitch & 3))) return -1;
    if (firstFormat == 2 && (width & 1)) return -2;
    const int64_t limit = differenceLimit_;
    int64_t foundThisCall = 0;
    const uint32_t units = firstFormat == 2 ? width / 2 : width;
    const uint32_t samplesPerUnit = firstFormat == 1 ? 1 : (numberOfChannels_ < 4 ? numberOfChannels_ : 4);
    for (uint32_t y = 0; y < height; ++y) {
        const uint8_t* a = first + int64_t(y) * firstPitch;
        const uint8_t* b = second + int64_t(y) * secondPitch;
        for (uint32_t x = 0; x < units; ++x) {
            if (foundThisCall >= limit) return componentDiffs_ == 0 ? 1 : 0;
            uint32_t va, vb;
            if (firstFormat == 1) {
                va = a[x];
                vb = b[x];
            } else {
                std::memcpy(&va, a + size_t(x) * 4, 4);
                std::memcpy(&vb, b + size_t(x) * 4, 4);
            }
            if (va == vb) continue;
            const int64_t before = componentDiffs_;
            bool any = false;
            for (uint32_t c = 0; c < samplesPerUnit; ++c) {
                const int32_t d = int32_t((va >> (8 * c)) & 0xFF) - int32_t((vb >> (8 * c)) & 0xFF);
                any = TestSample(c, d) || any;
            }
            foundThisCall += componentDiffs_ - before;
            if (any) {
                ++pixelDiffs_;
                Record(list, int32_t(x), int32_t(y), va, vb);
            }
        }
    }
    return componentDiffs_ == 0 ? 1 : 0;
}

int32_t ImageCompare::AreImagesEqual(const uint8_t* const* first, const uint8_t* const* second, uint32_t width,
                                     uint32_t height, const int32_t* firstPitches, const int32_t* secondPitches,
                                     uint32_t firstFormat, uint32_t secondFormat, std::vector<Miscompare>& list) {
    if (firstFormat != 3 || secondFormat != 3 || !first || !second || !firstPitches || !secondPitches) return -1;
    const int32_t r = AreImagesEqual(first[0], second[0], width, height, firstPitches[0], secondPitches[0], 2, 2, list);
    if (r != 1) return r;
    return AreImagesEqual(first[1], second[1], width, height, firstPitches[1], secondPitches[1], 1, 1, list);
}

}  // namespace Oru
