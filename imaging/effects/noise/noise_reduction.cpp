/*
 * Reduces noise in 8-bit pictures in two ways. DoFilterSSF mixes each pixel with the mean of a
 * window over space and frames: the flatter the window against the base noise level, the more of
 * the mean is used. FilterExact gathers each window anew, FilterRing slides it and also measures
 * the frame's noise, and both pass their statistics to BlendOutputs. With automatic adjustment the
 * measurement enters a three-row history that sets the base level of later calls, so the order of
 * calls matters. DoFilterSAT keeps no state and blends three frames position by position,
 * depending on motion.
 */
#include "imaging/effects/noise/noise_reduction.h"

#include "imaging/effects/noise/window_sums.h"
#include "imaging/model/cpu_capabilities.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace Oru {
namespace {

constexpr int32_t kBadArgument = -1;
constexpr int32_t kEvenWindow = -2;
constexpr int32_t kNoMemory = -3;

// Rows sit any number of bytes apart and planes may start at any byte: words move through memcpy.
const uint8_t* Row(const uint32_t* base, uint32_t pitch, uint32_t y) {
    return reinterpret_cast<const uint8_t*>(base) + uint64_t(y) * pitch;
}
uint8_t* Row(uint32_t* base, uint32_t pitch, uint32_t y) {
    return reinterpret_cast<uint8_t*>(base) + uint64_t(y) * pitch;
}
uint32_t WordAt(const uint8_t* row, uint64_t i) {
    uint32_t w;
    std::memcpy(&w, row + 4 * i, 4);
    return w;
}
void SetWord(uint8_t* row, uint64_t i, uint32_t w) { std::memcpy(row + 4 * i, &w, 4); }

// A motion measure against thresholds of 0..255: values past -1 and 256 compare as those do.
int64_t Motion(double m) { return int64_t(m < -1 ? -1 : m > 256 ? 256 : m); }

// size must not be 0, since size - 1 would wrap to 0xFFFFFFFF. The filters call this from inside
// their loops over width and height, which do not run for an empty picture.
uint32_t Clamp(int64_t v, uint32_t size) { return v < 0 ? 0 : v >= int64_t(size) ? size - 1 : uint32_t(v); }

// Cb, Y, Cr of pixel px of a packed 4:2:2 row.
void Sample422(const uint8_t* row, uint32_t px, int32_t* cb, int32_t* y, int32_t* cr) {
    const uint32_t w = WordAt(row, px >> 1);
    *cb = int32_t(w & 0xFF);
    *y = int32_t(px & 1 ? w >> 24 : (w >> 8) & 0xFF);
    *cr = int32_t((w >> 16) & 0xFF);
}

// Writes pixel x's results into its pair's word: the even pixel sets the chroma and both lumas,
// the odd one only its own luma.
void Put422(uint8_t* row, uint32_t x, int32_t cb, int32_t y, int32_t cr) {
    if (x & 1) {
        // Reads back what the even pixel wrote, so x has to rise along the row. With an odd width
        // no odd pixel follows the last one, and its luma stays in both places.
        SetWord(row, x >> 1, (WordAt(row, x >> 1) & 0x00FFFFFFu) | uint32_t(y) << 24);
    } else {
        SetWord(row, x >> 1, uint32_t(cb) | uint32_t(y) << 8 | uint32_t(cr) << 16 | uint32_t(y) << 24);
    }
}

// Index c follows the component order of the calling filter: Y, Cb, Cr for packed 4:2:2 in
// FilterExact, the bytes from the low one up in the four-sample layout, and Cb, Y, Cr in
// FilterRing. base holds whole levels from 0 to 255.
struct BlendSettings {
    int32_t base[3];
    double weights[3];
    AlphaControlEnum mode;
    bool limit;
    double detail;
    bool singleRatios;  // the combined ratio is held in single precision
};

// From the flatness ratios to the outputs, with the centre samples and the window means.
void BlendOutputs(const BlendSettings& s, double r[3], const int32_t centre[3], const int32_t mean[3],
                  int32_t out[3]) {
    // In these three modes one combined ratio replaces all three, so the components are smoothed
    // equally; otherwise each keeps its own.
    if (s.mode == AlphaMinimum || s.mode == AlphaMaximum || s.mode == AlphaWeightedSum) {
        double w = s.weights[0] * r[0];
        for (int c = 1; c < 3; ++c) {
            const double v = s.weights[c] * r[c];
            if (s.mode == AlphaMinimum) w = v < w ? v : w;
            else if (s.mode == AlphaMaximum) w = v > w ? v : w;
            else w += v;
        }
        if (w <= 0) w = 0;
        if (w > 1) w = 1;
        if (s.singleRatios) w = float(w);
        r[0] = r[1] = r[2] = w;
    }
    for (int c = 0; c < 3; ++c) {
        // A ratio of 1 gives the mean; a ratio of 0 with detail 1 gives the centre sample. With
        // centre 120, mean 100, ratio 0.25 and detail 1, k is 0.75 and 115.5 becomes 115; the
        // limit with a base level of 3 then pulls it back to 117.
        double k = (1.0 - r[c]) * s.detail;
        if (k > 1) k = 1;
        // A negative detail preservation extrapolates past the range: saturate, never wrap.
        double blended = k * centre[c] + (1.0 - k) * mean[c] + 0.5;
        // The clamp has to come before the cast, because converting a double that int64_t cannot
        // hold is undefined.
        blended = blended < 0 ? 0 : blended > 256 ? 256 : blended;
        int64_t o = int64_t(blended);
        const int64_t b = s.base[c];
        if (s.limit) {
            if (o >= centre[c] && o - centre[c] > b) o = centre[c] + b;
            else if (o < centre[c] && centre[c] - o > b) o = centre[c] - b;
        }
        out[c] = int32_t(o < 0 ? 0 : o > 255 ? 255 : o);
    }
}

// Styles 0 to 2 of packed 4:2:2 and the four-sample variant: every window gathered anew, exact
// integer statistics. `packed422` selects the layout (and the Y, Cb, Cr component order).
int32_t FilterExact(const uint32_t* const* frames, uint32_t* destination, uint32_t width, uint32_t height,
                    uint32_t sourcePitch, uint32_t destinationPitch, uint32_t ww, uint32_t wh, uint32_t wf,
                    const BlendSettings& s, bool packed422) {
    const uint64_t n = uint64_t(ww) * wh * wf;
    std::unique_ptr<int32_t[]> store(new (std::nothrow) int32_t[3 * n]);
    if (!store) return kNoMemory;
    int32_t* plane[3] = {store.get(), store.get() + n, store.get() + 2 * n};
    const double inverse = 1.0 / double(n);
    const int64_t hx = ww / 2, hy = wh / 2;
    const uint32_t* centreFrame = frames[wf / 2];
    for (uint32_t y = 0; y < height; ++y) {
        uint8_t* out = Row(destination, destinationPitch, y);
        for (uint32_t x = 0; x < width; ++x) {
            size_t e = 0;
            for (uint32_t t = 0; t < wf; ++t) {
                for (int64_t j = -hy; j <= hy; ++j) {
                    const int64_t py = int64_t(y) + j;
                    // The layouts differ at the borders. Packed 4:2:2 repeats the edge pixel,
                    // while the four-sample layout takes 0 for samples outside, and these still
                    // count in n. In the corner of a uniform 90 with a 3 x 3 x 1 window, four
                    // samples lie inside and the mean is 360 / 9 = 40.
                    if (packed422) {
                        const uint8_t* row = Row(frames[t], sourcePitch, Clamp(py, height));
                        for (int64_t i = -hx; i <= hx; ++i, ++e)
                            Sample422(row, Clamp(int64_t(x) + i, width), &plane[1][e], &plane[0][e], &plane[2][e]);
                    } else {
                        const bool rowInside = py >= 0 && py < int64_t(height);
                        const uint8_t* row = rowInside ? Row(frames[t], sourcePitch, uint32_t(py)) : nullptr;
                        for (int64_t i = -hx; i <= hx; ++i, ++e) {
                            const int64_t px = int64_t(x) + i;
                            const uint32_t p = rowInside && px >= 0 && px < int64_t(width) ? WordAt(row, uint64_t(px)) : 0;
                            plane[0][e] = int32_t(p & 0xFF);
                            plane[1][e] = int32_t((p >> 8) & 0xFF);
                            plane[2][e] = int32_t((p >> 16) & 0xFF);
                        }
                    }
                }
            }
            int32_t centre[3], mean[3], out3[3];
            double r[3];
            if (packed422) {
                Sample422(Row(centreFrame, sourcePitch, y), x, &centre[1], &centre[0], &centre[2]);
            } else {
                const uint32_t p = WordAt(Row(centreFrame, sourcePitch, y), x);
                for (int c = 0; c < 3; ++c) centre[c] = int32_t((p >> (8 * c)) & 0xFF);
            }
            // The deviation is the mean absolute distance from the mean, and both are rounded to
            // whole numbers before the comparison. With a base level of 4, a deviation of 10 gives
            // the ratio 0.4, and one of 4 or less gives 1.
            for (int c = 0; c < 3; ++c) {
                uint64_t sum = 0;
                for (uint64_t k = 0; k < n; ++k) sum += uint32_t(plane[c][k]);
                mean[c] = int32_t(double(sum) * inverse + 0.5);
                uint64_t deviationSum = 0;
                for (uint64_t k = 0; k < n; ++k) deviationSum += uint32_t(std::abs(plane[c][k] - mean[c]));
                const int64_t deviation = int64_t(double(deviationSum) * inverse + 0.5);
                const int32_t b = s.base[c];
                // The test for 0 comes first: a perfectly flat window would otherwise pass 0 <= 0
                // and get a ratio of 1.
                r[c] = b == 0 ? 0.0 : deviation <= b ? 1.0 : double(b) / double(deviation);
            }
            BlendOutputs(s, r, centre, mean, out3);
            if (packed422) {
                Put422(out, x, out3[1], out3[0], out3[2]);
            } else {
                // The fourth byte is not filtered: it comes from the centre frame's own pixel.
                const uint32_t alpha = WordAt(Row(centreFrame, sourcePitch, y), x) & 0xFF000000u;
                SetWord(out, x, uint32_t(out3[0]) | uint32_t(out3[1]) << 8 | uint32_t(out3[2]) << 16 | alpha);
            }
        }
    }
    return 0;
}

// Style 3: a ring of packed (Cb, Y, Cr) words over the window's columns, renewed one column per
// pixel; statistics in single precision. The median interior window deviation is the frame's noise.
int32_t FilterRing(const uint32_t* const* frames, uint32_t* destination, uint32_t width, uint32_t height,
                   uint32_t sourcePitch, uint32_t destinationPitch, uint32_t ww, uint32_t wh, uint32_t wf,
                   const BlendSettings& s, float measured[3]) {
    const uint64_t n = uint64_t(ww) * wh * wf;
    std::unique_ptr<uint32_t[]> ring(new (std::nothrow) uint32_t[n]);
    if (!ring) return kNoMemory;
    const float inverse = float(1.0 / double(n));
    const int64_t hx = ww / 2, hy = wh / 2;
    const uint32_t* centreFrame = frames[wf / 2];
    static const CPUcapabilities processor;
    const WindowSumRoutines sums =
        SelectWindowSumRoutines(win32::CpuLevel(int(processor.WhichInstructionSetIsSupported())));
    // The interior windows' deviations; the frame's noise is their median per component. The
    // flattest window (the smallest sum) measures a fraction of the noise, the less the larger the
    // frame, and detail raises only the upper half.
    std::vector<float> interior[3];
    // Matches the interior test below, which accepts columns 6 to width - 6, that is width - 11 of
    // them. The guard keeps the unsigned subtraction from wrapping for small frames.
    if (width > 11 && height > 11)
        for (auto& v : interior) v.reserve(size_t(width - 11) * (height - 11));
    // Puts the pixel's own luma in byte 1 and leaves the top byte 0: 0xD0806010 gives 0x00806010
    // for the even pixel and 0x0080D010 for the odd one.
    auto packed = [](const uint8_t* row, uint32_t px) {
        const uint32_t w = WordAt(row, px >> 1);
        return (w & 0x00FF00FFu) | (px & 1 ? (w >> 16) & 0xFF00u : w & 0xFF00u);
    };
    for (uint32_t y = 0; y < height; ++y) {
        uint8_t* out = Row(destination, destinationPitch, y);
        for (uint32_t x = 0; x < width; ++x) {
            for (uint32_t t = 0; t < wf; ++t) {
                for (int64_t j = 0; j < int64_t(wh); ++j) {
                    const uint8_t* row = Row(frames[t], sourcePitch, Clamp(int64_t(y) - hy + j, height));
                    uint32_t* slots = ring.get() + (uint64_t(t) * wh + uint64_t(j)) * ww;
                    // Each row starts with a full load, in which slot i holds column i - hx; the
                    // replacement rule below relies on that placement.
                    if (x == 0) {
                        for (int64_t i = 0; i < int64_t(ww); ++i) slots[i] = packed(row, Clamp(i - hx, width));
                    } else {
                        // Slot (x - 1) % ww holds the column that has just left the window. With
                        // ww = 5, x = 6 overwrites slot 0, which held column 3, with column 8,
                        // leaving columns 4 to 8. The columns end up rotated in the ring, which
                        // does not matter to sums.
                        slots[(x - 1) % ww] = packed(row, Clamp(int64_t(x) + hx, width));
                    }
                }
            }
            // Sums per lane (Cb, Y, Cr) in 32 bits: no window is too large for them.
            uint32_t sum[3];
            sums.laneSums(ring.get(), uint32_t(n), sum);
            int32_t mean[3];
            for (int c = 0; c < 3; ++c) mean[c] = int32_t(std::nearbyintf(float(sum[c]) * inverse));
            uint32_t deviationSum[3];
            sums.distanceSums(ring.get(), uint32_t(n), mean, deviationSum);
            float deviation[3];
            double r[3];
            for (int c = 0; c < 3; ++c) {
                deviation[c] = float(deviationSum[c]) * inverse;
                const float b = float(s.base[c]);
                // Dividing by the larger of the two caps the ratio at 1, and the test for 0 avoids
                // 0 / 0 in a flat window.
                r[c] = s.base[c] == 0 ? 0.0f : b / (deviation[c] > b ? deviation[c] : b);
            }
            // Leaves out the first six and last five columns and lines, so windows of up to 11
            // samples a side that are counted here hold no repeated edge samples.
            if (x > 5 && x + 5 < width && y > 5 && y + 5 < height)
                for (int c = 0; c < 3; ++c) interior[c].push_back(deviation[c]);
            int32_t centre[3], out3[3];
            Sample422(Row(centreFrame, sourcePitch, y), x, &centre[0], &centre[1], &centre[2]);
            BlendOutputs(s, r, centre, mean, out3);
            Put422(out, x, out3[0], out3[1], out3[2]);
        }
    }
    for (int c = 0; c < 3; ++c) {
        std::vector<float>& v = interior[c];
        float median = 255.0f;  // no interior pixel
        if (!v.empty()) {
            // Puts just the middle value in place, without a full sort. With an even count it is
            // the upper of the two middle values: 1, 2, 3, 8 gives 3.
            std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
            median = v[v.size() / 2];
        }
        measured[c] = median < 255.0f ? median : 255.0f;
    }
    return 0;
}

}  // namespace

// A history of zeros gives base levels of 0 until SetBaseNoiseLevel or an automatic measurement
// fills it.
NoiseReduction::NoiseReduction() : automaticAdjustment_(false), measuredNoiseLevel_{}, noiseLevelHistory_{} {}

// Fills the three history rows alike, so that their average is the given level at once. A level of
// 255 or more is stored as 0. The caller must pass three values.
void NoiseReduction::SetBaseNoiseLevel(const float* levels) {
    for (auto& row : noiseLevelHistory_) {
        for (int c = 0; c < 3; ++c) row[c] = double(levels[c]) >= 255.0 ? 0.0f : levels[c];
        row[3] = 0.0f;
    }
}

void NoiseReduction::GetMeasuredNoiseLevel(float* levels) const {
    std::memcpy(levels, measuredNoiseLevel_, sizeof measuredNoiseLevel_);
}

// Averages the three history rows and rounds to whole levels: 6, 3 and 3 give 4.
void NoiseReduction::BaseNoiseLevels(int32_t levels[3]) const {
    for (int c = 0; c < 3; ++c) {
        double v = (double(noiseLevelHistory_[0][c]) + noiseLevelHistory_[1][c] + noiseLevelHistory_[2][c]) *
                   (1.0 / 3.0);
        // Written so that a NaN level acts as 0.
        v = v > 255.0 ? 255.0 : v >= 0.0 ? v : 0.0;
        levels[c] = int32_t(v + 0.5);
    }
}

// Shifts the oldest row first; in the opposite order the new value would land in all three rows.
// After a history of zeros, steady measurements of 9 give base levels of 3, 6 and 9 on the
// following calls.
void NoiseReduction::AdvanceHistory() {
    for (int c = 0; c < 3; ++c) {
        noiseLevelHistory_[2][c] = noiseLevelHistory_[1][c];
        noiseLevelHistory_[1][c] = noiseLevelHistory_[0][c];
        noiseLevelHistory_[0][c] = measuredNoiseLevel_[c];
    }
}

// Checks the arguments, copies frames that overlap the destination, then runs one filter. Sampling
// 2 is packed 4:2:2, where style 3 selects FilterRing and the lower styles FilterExact; sampling 0
// is the four-sample layout, which goes to FilterExact whatever the style. The base levels are
// read before filtering, so a measurement made here counts from the next call on.
int32_t NoiseReduction::DoFilterSSF(const uint32_t* const* frames, uint32_t* destination, uint32_t width,
                                    uint32_t height, uint32_t sourcePitch, uint32_t destinationPitch,
                                    const double* componentWeights, uint32_t windowWidth, uint32_t windowHeight,
                                    uint32_t windowFrames, AlphaControlEnum alphaControl, bool limitToNoiseLevel,
                                    double detailPreservation, uint32_t sampling, uint32_t style) {
    if (sampling != 0 && sampling != 2) return kBadArgument;
    if (sampling == 2 && style > 3) return kBadArgument;
    BlendSettings s{};
    BaseNoiseLevels(s.base);
    if (!destination || !frames) return kBadArgument;
    if (!std::isfinite(detailPreservation)) return kBadArgument;
    if (componentWeights)
        for (int c = 0; c < 3; ++c)
            if (!std::isfinite(componentWeights[c])) return kBadArgument;
    // A side of 0 is even too and is refused here, so the sample count that the filters divide by
    // is at least 1.
    if (windowWidth % 2 == 0 || windowHeight % 2 == 0 || windowFrames % 2 == 0) return kEvenWindow;
    const double defaults[3] = {alphaControl == AlphaWeightedSum ? 0.2 : 1.0, alphaControl == AlphaWeightedSum ? 0.4 : 1.0,
                                alphaControl == AlphaWeightedSum ? 0.4 : 1.0};
    const double* weights = componentWeights ? componentWeights : defaults;
    for (int c = 0; c < 3; ++c) s.weights[c] = weights[c];
    s.mode = alphaControl;
    s.limit = limitToNoiseLevel;
    s.detail = detailPreservation;
    s.singleRatios = sampling == 2 && style == 3;
    // A window of more than 2^32 samples cannot be held.
    const uint64_t area = uint64_t(windowWidth) * windowHeight;
    // The area is tested first, because the product of three 32-bit numbers could wrap even in 64
    // bits and then pass.
    if (area > 0xFFFFFFFFull || area * windowFrames > 0xFFFFFFFFull) return kNoMemory;
    // A destination that shares memory with a frame would have its written samples read back by
    // the windows of later rows: such frames are read from copies.
    std::vector<std::unique_ptr<uint8_t[]>> copies;
    std::vector<const uint32_t*> own;
    if (width && height) {
        const size_t rowBytes = 4 * size_t(sampling == 2 ? (width + 1) / 2 : width);
        // The last row counts with its samples alone and not its full pitch, as the plane's memory
        // may end there. A 4:2:2 row of width 5 takes 3 words, 12 bytes.
        const size_t frameBytes = size_t(sourcePitch) * (height - 1) + rowBytes;
        const uintptr_t d = reinterpret_cast<uintptr_t>(destination);
        const uintptr_t dEnd = d + size_t(destinationPitch) * (height - 1) + rowBytes;
        for (uint32_t t = 0; t < windowFrames; ++t) {
            const uintptr_t f = reinterpret_cast<uintptr_t>(frames[t]);
            if (!frames[t] || f >= dEnd || d >= f + frameBytes) continue;
            // The caller's pointer array is left as it is: the first overlap makes a private
            // table, which, like the copies, must live until the filter returns.
            if (own.empty()) own.assign(frames, frames + windowFrames);
            copies.emplace_back(new (std::nothrow) uint8_t[frameBytes]);
            if (!copies.back()) return kNoMemory;
            std::memcpy(copies.back().get(), frames[t], frameBytes);
            own[t] = reinterpret_cast<const uint32_t*>(copies.back().get());
        }
        if (!own.empty()) frames = own.data();
    }
    if (!s.singleRatios) {
        if (width == 0 || height == 0) return 0;
        return FilterExact(frames, destination, width, height, sourcePitch, destinationPitch, windowWidth,
                           windowHeight, windowFrames, s, sampling == 2);
    }
    float measured[3];
    const int32_t result = FilterRing(frames, destination, width, height, sourcePitch, destinationPitch, windowWidth,
                                      windowHeight, windowFrames, s, measured);
    // A failed run leaves the measured levels and the history as they were.
    if (result != 0) return result;
    for (int c = 0; c < 3; ++c) measuredNoiseLevel_[c] = measured[c];
    if (automaticAdjustment_) AdvanceHistory();
    return 0;
}

// Blends the same position of three packed 4:2:2 frames, using their weighted average where little
// moves and the current sample where much moves. The three input words are read before the output
// word is written, so the destination may be one of the frames if the pitches are equal.
int32_t NoiseReduction::DoFilterSAT(const uint32_t* previous, const uint32_t* current, const uint32_t* next,
                                    uint32_t* destination, uint32_t width, uint32_t height, uint32_t sourcePitch,
                                    uint32_t destinationPitch, uint8_t lowThreshold, uint8_t highThreshold,
                                    const double* frameWeights, const double* componentGains, uint32_t) {
    if (!previous || !current || !next || !destination) return kBadArgument;
    for (const double* given : {frameWeights, componentGains})
        if (given)
            for (int k = 0; k < 3; ++k)
                if (!std::isfinite(given[k])) return kBadArgument;
    const double third = 1.0 / 3.0;
    const double w[3] = {frameWeights ? frameWeights[0] : third, frameWeights ? frameWeights[1] : third,
                         frameWeights ? frameWeights[2] : third};
    const double g[3] = {componentGains ? componentGains[0] : 1.0, componentGains ? componentGains[1] : 1.0,
                         componentGains ? componentGains[2] : 1.0};
    const int32_t low = lowThreshold, high = highThreshold;
    // Between the thresholds the result slides from the average to the current sample: with low
    // 10, high 30 and motion 15, f is 0.25, and an average of 100 and a current sample of 120 give
    // 105. The division is reached only when low < motion < high, so equal thresholds cannot
    // divide by 0.
    auto filter = [&](int32_t a, int32_t b, int32_t c, int64_t motion) -> uint32_t {
        double average = w[0] * a + w[1] * b + w[2] * c;
        // Huge weights of both signs can meet as inf - inf: a NaN counts as 0.
        average = average >= 0 ? (average > 255 ? 255 : average) : 0;
        if (motion <= low) return uint32_t(average + 0.5);
        if (motion >= high) return uint32_t(b);
        const double f = double(motion - low) / double(high - low);
        return uint32_t((1.0 - f) * average + f * b + 0.5);
    };
    auto byte = [](uint32_t word, int k) { return int32_t((word >> (8 * k)) & 0xFF); };
    for (uint32_t y = 0; y < height; ++y) {
        const uint8_t* pa = Row(previous, sourcePitch, y);
        const uint8_t* pb = Row(current, sourcePitch, y);
        const uint8_t* pc = Row(next, sourcePitch, y);
        uint8_t* out = Row(destination, destinationPitch, y);
        // An odd width's last pixel is filtered as the first of a pair and repeated as Y1.
        for (uint32_t x = 0; x < width; x += 2) {
            const uint32_t A = WordAt(pa, x / 2), B = WordAt(pb, x / 2), C = WordAt(pc, x / 2);
            auto difference = [&](uint32_t N) {
                double d = g[0] * std::abs(byte(B, 0) - byte(N, 0));
                d = std::fmax(d, g[1] * std::abs(byte(B, 1) - byte(N, 1)));
                return std::fmax(d, g[2] * std::abs(byte(B, 2) - byte(N, 2)));
            };
            // Cb, Y0 and Cr share one measure, the largest weighted difference from either
            // neighbouring frame; Y1 gets its own below, from luma alone.
            const int64_t m0 = Motion(std::fmax(difference(A), difference(C)));
            uint32_t word = 0;
            for (int k = 0; k < 3; ++k) word |= filter(byte(A, k), byte(B, k), byte(C, k), m0) << (8 * k);
            if (x + 1 < width) {
                const int64_t m1 = Motion(std::fmax(g[1] * std::abs(byte(B, 3) - byte(A, 3)),
                                                    g[1] * std::abs(byte(B, 3) - byte(C, 3))));
                word |= filter(byte(A, 3), byte(B, 3), byte(C, 3), m1) << 24;
            } else {
                // Copies Y0 into the top byte: 0x00806010 becomes 0x60806010.
                word |= (word & 0xFF00u) << 16;
            }
            SetWord(out, x / 2, word);
        }
    }
    return 0;
}

}  // namespace Oru
