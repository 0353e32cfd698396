/*
 * Quantises each sample to steps about its channel's offset: the distance from the offset is
 * scaled down by levels / 255, rounded to a step number, scaled back and added to the offset
 * again. Posterize does this arithmetic for every byte of a picture, while PosterizeLUT does it
 * once per byte value when levels change and leaves the pictures to LookUpTable::Do. Both clamp
 * levels to 1..255 first, so the reciprocal of the scale stays finite. They round negative
 * distances differently, so their results can differ.
 */
#include "imaging/colorcorrect/posterize.h"

#include <cmath>

namespace Oru {

CPUcapabilities Posterize::CPUinstructionSet;
CPUcapabilities PosterizeLUT::CPUinstructionSet;

namespace {

constexpr double kOneOver255 = 0.00392156862745098;
// Indexed by channel, in the order Cb, luma, Cr.
constexpr int32_t kOffsets[3] = {128, 16, 128};

// Levels limited to 1..255: 0 when they were inside, -1 when clamped.
int32_t ClampLevels(double& levels) {
    if (levels < 1.0) {
        levels = 1.0;
        return -1;
    }
    if (levels > 255.0) {
        levels = 255.0;
        return -1;
    }
    // NaN fails both comparisons above and would otherwise be stored and spoil every later
    // product.
    if (std::isnan(levels)) {
        levels = 255.0;
        return -1;
    }
    return 0;
}

bool IsPackedYcc422(const Image* image) {
    if (!image) return false;
    const AggregateChannelSamplingEnum s = image->GetChannelSampling();
    return (s == Sampling422 || s == Sampling4224) && image->GetColorSpace() == ColorSpaceYCrCb;
}

// Needed because the offset can carry a result past a byte: with 1 level, luma 255 becomes step 1,
// and 255 + 16 = 271 is held at 255.
inline uint8_t Limit(int64_t v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); }

}  // namespace

int32_t Posterize::SetLevels(double levels) {
    const int32_t r = ClampLevels(levels);
    levels_[0] = levels_[1] = levels_[2] = levels;
    return r;
}

int32_t Posterize::SetLevels(WhichChannelEnum channel, double levels) {
    if (channel > Channel2) return -1;
    const int32_t r = ClampLevels(levels);
    levels_[channel] = levels;
    return r;
}

double Posterize::GetLevels(WhichChannelEnum channel) const { return channel > Channel2 ? -1.0 : levels_[channel]; }

int32_t Posterize::Do(ImageView& source, ImageView& destination, ProcessingStyleEnum style) {
    if (!IsPackedYcc422(source.GetImage()) || !IsPackedYcc422(destination.GetImage())) return 4;
    uint8_t* const sc = source.GetMemoryPointer(0);
    uint8_t* const dc = destination.GetMemoryPointer(0);
    if (!sc || !dc) return 1;
    const uint32_t width = source.GetWidth() < destination.GetWidth() ? source.GetWidth() : destination.GetWidth();
    const uint32_t height = source.GetHeight() < destination.GetHeight() ? source.GetHeight() : destination.GetHeight();
    const int64_t sp = source.GetPitch(0), dp = destination.GetPitch(0);
    double q[3], r[3];
    int64_t Q[3], R[3];
    for (int c = 0; c < 3; ++c) {
        q[c] = levels_[c] * kOneOver255;
        r[c] = 1.0 / q[c];
        // Scales the step factor by 65536 and its reciprocal by 256. For 8 levels q is 0.03137 and
        // Q is 2056, while r is 31.875 and R about 8160.
        Q[c] = int64_t(q[c] * 65536.0);
        R[c] = int64_t(r[c] * 256.0);
    }
    const bool fixed = style == 1 || style == 2 || style == 5;
    auto one = [&](uint8_t b, int c) -> uint8_t {
        const int64_t o = kOffsets[c];
        if (fixed) {
            // Divisions truncate toward zero, as the rule has them.
            const int64_t k = ((int64_t(b) - o) * Q[c] + 32768) / 65536;
            return Limit((k * R[c] + 128) / 256 + o);
        }
        const double k = std::trunc((double(b) - double(o)) * q[c] + 0.5);
        return Limit(int64_t(std::trunc(k * r[c] + 0.5)) + o);
    };
    for (uint32_t y = 0; y < height; ++y) {
        const uint8_t* s = sc + sp * y;
        uint8_t* d = dc + dp * y;
        for (int64_t x = 0; x <= int64_t(width) - 2; x += 2, s += 4, d += 4) {
            const uint8_t b0 = s[0], b1 = s[1], b2 = s[2], b3 = s[3];
            d[0] = one(b0, 0);
            d[1] = one(b1, 1);
            d[2] = one(b2, 2);
            d[3] = one(b3, 1);
        }
    }
    return 0;
}

// The identity tables of the base already fit the starting 255 levels, where the scale is about 1,
// so Rebuild can wait for the first SetLevels.
PosterizeLUT::PosterizeLUT() : LookUpTable(4, 256, 8) {}

int32_t PosterizeLUT::SetLevels(double levels) {
    const int32_t r = ClampLevels(levels);
    levels_[0] = levels_[1] = levels_[2] = levels;
    Rebuild();
    return r;
}

int32_t PosterizeLUT::SetLevels(WhichChannelEnum channel, double levels) {
    if (channel > Channel3) return -1;
    const int32_t r = ClampLevels(levels);
    // A level for Channel3 is stored and given back by GetLevels, but Rebuild keeps table 3 the
    // identity.
    levels_[channel] = levels;
    Rebuild();
    return r;
}

double PosterizeLUT::GetLevels(WhichChannelEnum channel) const {
    return channel > Channel3 ? -1.0 : levels_[channel];
}

// Rewrites the first 256 entries of tables 0 to 2 whichever channel changed, so entries set by
// hand there are lost.
void PosterizeLUT::Rebuild() {
    // Rounds halves away from zero. At 8 levels chroma 100 is -28 x 0.03137 = -0.878, which
    // becomes step -1 and gives 96; Posterize::Do adds 0.5 and truncates to step 0, giving 128.
    auto round = [](double v) { return v >= 0 ? std::trunc(v + 0.5) : std::trunc(v - 0.5); };
    for (uint32_t c = 0; c < 3; ++c) {
        const double q = levels_[c] * kOneOver255, r = 1.0 / q;
        const int32_t o = kOffsets[c];
        for (uint32_t i = 0; i < 256; ++i) {
            const double x = double(int32_t(i) - o);
            SetLUT(c, i, Limit(int64_t(round(round(x * q) * r)) + o));
        }
    }
    SetLUTtoIdentity(3);
}

int32_t PosterizeLUT::Do(ImageView& source, ImageView& destination, ProcessingStyleEnum style) {
    if (!IsPackedYcc422(source.GetImage()) || !IsPackedYcc422(destination.GetImage())) return 4;
    return LookUpTable::Do(source, destination, style);
}

}  // namespace Oru
