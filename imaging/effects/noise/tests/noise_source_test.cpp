/*
 * Checks the noise generator from the outside, through its return codes and the pixels it writes.
 * Settings that leave no randomness (probability 0 or 1, equal bounds, variance 0) are compared
 * byte for byte, and refused arguments must give -1 or -2. Seeding, negative pitches and in-place
 * use are checked by comparing whole buffers. The last test measures mean, variance and flip rate
 * over a large picture, with tolerances derived from the sample count.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "imaging/effects/noise/noise_source.h"
#include "platform/win32/crt.h"

namespace {

using Oru::NoiseSource;

std::vector<uint32_t> Pixels(size_t n, uint32_t v) { return std::vector<uint32_t>(n, v); }

TEST(NoiseSource, BitErrors) {
    NoiseSource noise;
    std::vector<uint32_t> src = Pixels(64, 0xFF00FF00u), dst(64);
    // At probability 1 every bit flips, so each byte, the top one included, becomes its
    // complement. The pitch is in bytes: 8 pixels of 4 bytes make 32.
    ASSERT_EQ(noise.UniformBitErrors(src.data(), dst.data(), 8, 8, 32, 32, 1.0), 0);
    for (uint32_t v : dst) ASSERT_EQ(v, 0x00FF00FFu);
    // The threshold is on a scale of 32768, so one half gives 16384.
    EXPECT_EQ(Oru::BitErrorThreshold(0.5), 16384);
    // Probability 0 flips nothing, not even on a draw of 0.
    ASSERT_EQ(noise.UniformBitErrors(src.data(), dst.data(), 8, 8, 32, 32, 0.0), 0);
    EXPECT_EQ(dst, src);
    // Refusals leave the destination alone.
    std::vector<uint32_t> before = dst;
    // The upper limit is exact: even 1.0000001 is refused.
    for (double p : {1.0000001, -0.1, double(NAN)}) EXPECT_EQ(noise.UniformBitErrors(src.data(), dst.data(), 8, 8, 32, 32, p), -2);
    // Probability 7 is invalid too, yet the answer is -1, so a null pointer takes precedence over
    // a bad range.
    EXPECT_EQ(noise.UniformBitErrors(src.data(), nullptr, 8, 8, 32, 32, 7.0), -1);
    EXPECT_EQ(noise.UniformBitErrors(nullptr, dst.data(), 8, 8, 32, 32, 0.5), -1);
    EXPECT_EQ(dst, before);
}

TEST(NoiseSource, UniformAndGaussianOffsets) {
    NoiseSource noise;
    std::vector<uint32_t> src = {0x00F80A01u, 0xFFFFFFFFu}, dst(2);
    ASSERT_EQ(noise.AddUniform(src.data(), dst.data(), 2, 1, 8, 8, 10, 10), 0);
    // Equal bounds make the offset exactly 10 in each byte: 00 becomes 0A, F8 would pass 255 and
    // stays at FF, 0A becomes 14 and 01 becomes 0B.
    EXPECT_EQ(dst[0], 0x0AFF140Bu);
    EXPECT_EQ(dst[1], 0xFFFFFFFFu);
    EXPECT_EQ(noise.AddUniform(src.data(), dst.data(), 2, 1, 8, 8, -255, 0), 0);
    struct Bad {
        double low, high;
    };
    // The pair -200 and 100 has ordered ends within 255 of zero, but spans 300. The others have an
    // end beyond 255 in size, reversed ends or a NaN.
    for (Bad b : {Bad{-200, 100}, Bad{-256, -250}, Bad{5, 256}, Bad{10, 5}, Bad{NAN, 1}, Bad{1, NAN}})
        EXPECT_EQ(noise.AddUniform(src.data(), dst.data(), 2, 1, 8, 8, b.low, b.high), -2) << b.low << " " << b.high;
    // Variance 0: the mean alone, rounded.
    ASSERT_EQ(noise.AddGaussian(src.data(), dst.data(), 2, 1, 8, 8, 0.0, 0.4), 0);
    // A mean of 0.4 rounds to 0, while the 0.5 below rounds up to 1 and raises each byte that is
    // not yet 255.
    EXPECT_EQ(dst, src);
    ASSERT_EQ(noise.AddGaussian(src.data(), dst.data(), 2, 1, 8, 8, 0.0, 0.5), 0);
    EXPECT_EQ(dst[0], 0x01F90B02u);
    EXPECT_EQ(dst[1], 0xFFFFFFFFu);
    for (double v : {-1.0, double(NAN)}) EXPECT_EQ(noise.AddGaussian(src.data(), dst.data(), 2, 1, 8, 8, v, 0), -2);
    EXPECT_EQ(noise.AddGaussian(src.data(), dst.data(), 2, 1, 8, 8, 4, NAN), -2);
}

TEST(NoiseSource, SeedsAndPitches) {
    NoiseSource noise;
    std::vector<uint32_t> src = Pixels(256, 0x80808080u), a(256), b(256);
    ASSERT_EQ(noise.AddUniform(src.data(), a.data(), 16, 16, 64, 64, -20, 20), 0);
    ASSERT_EQ(noise.AddUniform(src.data(), b.data(), 16, 16, 64, 64, -20, 20), 0);
    // With the default setting, repeated calls give identical noise.
    EXPECT_EQ(a, b);
    noise.EnableSameRandomSeed(false);
    ASSERT_EQ(noise.AddUniform(src.data(), b.data(), 16, 16, 64, 64, -20, 20), 0);
    EXPECT_NE(a, b);
    // A pitch stored as a large unsigned value steps backwards: rows written bottom-up land reversed.
    noise.EnableSameRandomSeed(true);
    std::vector<uint32_t> up(256);
    // The start is row 15 (15 x 16 = 240) and the pitch is -64 modulo 2^32. The source is one flat
    // colour, so only the order in which noise reaches the rows can differ.
    ASSERT_EQ(noise.AddUniform(src.data() + 240, up.data() + 240, 16, 16, uint32_t(-64), uint32_t(-64), -20, 20), 0);
    for (int y = 0; y < 16; ++y)
        ASSERT_EQ(0, std::memcmp(&up[size_t(15 - y) * 16], &a[size_t(y) * 16], 64)) << y;
    // In place, and a zero size touches nothing.
    std::vector<uint32_t> inPlace = src;
    ASSERT_EQ(noise.AddUniform(inPlace.data(), inPlace.data(), 16, 16, 64, 64, -20, 20), 0);
    EXPECT_EQ(inPlace, a);
    EXPECT_EQ(noise.AddUniform(src.data(), b.data(), 0, 16, 64, 64, -20, 20), 0);
}

// Over a million bytes, the noise has the mean and variance it was asked for, within 3 sigma of the
// estimates, and bit errors occur at the asked rate.
TEST(NoiseSource, Statistics) {
    NoiseSource noise;
    const size_t pixels = 1 << 18;  // 1 M bytes
    std::vector<uint32_t> src = Pixels(pixels, 0x80808080u), dst(pixels);
    // Deviations are taken from the flat source value 128, and the variance is the mean square
    // less the squared mean. The settings used below keep values far enough from 0 and 255 for
    // clamping not to distort them.
    auto moments = [&](double* mean, double* variance) {
        const uint8_t* p = reinterpret_cast<const uint8_t*>(dst.data());
        double s = 0, s2 = 0;
        const size_t n = pixels * 4;
        for (size_t i = 0; i < n; ++i) {
            const double d = double(p[i]) - 128.0;
            s += d;
            s2 += d * d;
        }
        *mean = s / n;
        *variance = s2 / n - *mean * *mean;
    };
    const double n = pixels * 4.0;
    double mean = 0, variance = 0;
    ASSERT_EQ(noise.AddGaussian(src.data(), dst.data(), 512, 512, 2048, 2048, 25.0, 3.0), 0);
    moments(&mean, &variance);
    // Rounding to whole bytes adds 1/12 to the variance.
    EXPECT_NEAR(mean, 3.0, 3 * std::sqrt(25.0 / n));
    // The variance estimate of normal noise has a standard error of variance x sqrt(2 / n); the
    // 0.05 is extra slack.
    EXPECT_NEAR(variance, 25.0 + 1.0 / 12, 3 * std::sqrt(2 * 25.0 * 25.0 / n) + 0.05);
    ASSERT_EQ(noise.AddUniform(src.data(), dst.data(), 512, 512, 2048, 2048, -30, 50), 0);
    moments(&mean, &variance);
    const double uniformVariance = 80.0 * 80.0 / 12;
    EXPECT_NEAR(mean, 10.0, 3 * std::sqrt(uniformVariance / n));
    // For a uniform distribution the fourth central moment is 1.8 times the squared variance,
    // which leaves the factor 0.8 here.
    EXPECT_NEAR(variance, uniformVariance, 3 * std::sqrt(0.8 * uniformVariance * uniformVariance / n) + 0.1);
    ASSERT_EQ(noise.UniformBitErrors(src.data(), dst.data(), 512, 512, 2048, 2048, 0.1), 0);
    size_t flips = 0;
    for (size_t i = 0; i < pixels; ++i) flips += __builtin_popcount(dst[i] ^ src[i]);
    // A draw equal to the threshold also flips, hence the + 1 in the expected rate.
    const double p = (Oru::BitErrorThreshold(0.1) + 1) / 32768.0, bits = n * 8;
    EXPECT_NEAR(double(flips), bits * p, 3 * std::sqrt(bits * p * (1 - p)));
}

}  // namespace
