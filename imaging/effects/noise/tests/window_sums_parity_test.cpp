// The window statistics at every processor level against the scalar sums.
#include <gtest/gtest.h>

#include <vector>

#include "imaging/effects/noise/window_sums.h"
#include "testing/parity.h"

namespace {

namespace parity = mivo::parity;
using Oru::WindowSumRoutines;

// Each level's routines get the same words as the scalar ones, and the three lane totals must
// match exactly. Both slots run through each fill pattern and each count, so a failure names the
// count and the lane.
TEST(WindowSumsParity, EveryLevel) {
    parity::CheckLevels<WindowSumRoutines>(
        "window sums", Oru::SelectWindowSumRoutines,
        [](const WindowSumRoutines& scalar, const WindowSumRoutines& t, parity::Level& level) {
            // Counts 1 to 2 x the step plus tails, and windows past the 16-bit range (9 x 9 x 5 and
            // larger) where the sums must not wrap.
            std::vector<uint32_t> counts;
            // With four words per vector step, 1 to 13 covers inputs shorter than a step, whole
            // steps, and tails of one to three words.
            for (uint32_t n = 1; n <= 13; ++n) counts.push_back(n);
            // 257 words of 255 sum to 65535, the largest 16-bit value; 259 words reach 66045 and
            // 2049 reach 522495.
            for (uint32_t n : {75u, 245u, 257u, 259u, 405u, 2049u}) counts.push_back(n);
            level.Slot("laneSums", scalar.laneSums, t.laneSums, [&](auto ref, auto fn, parity::Rng& rng) {
                for (parity::Pattern p : parity::kPatterns) {
                    for (uint32_t n : counts) {
                        // One extra word lets the calls start at the second word and still have n
                        // words to read.
                        std::vector<uint32_t> words(n + 1);
                        parity::FillBytes(reinterpret_cast<uint8_t*>(words.data()), 4 * words.size(), p, rng);
                        // The fourth byte of a packed word is zero by the format, so the random
                        // fill is masked to match.
                        for (uint32_t& w : words) w &= 0x00FFFFFFu;
                        uint32_t a[3], b[3];
                        ref(words.data() + 1, n, a);  // off the 16-byte alignment
                        fn(words.data() + 1, n, b);
                        for (int c = 0; c < 3; ++c) ASSERT_EQ(a[c], b[c]) << "n " << n << " lane " << c;
                    }
                }
            });
            level.Slot("distanceSums", scalar.distanceSums, t.distanceSums, [&](auto ref, auto fn, parity::Rng& rng) {
                for (parity::Pattern p : parity::kPatterns) {
                    for (uint32_t n : counts) {
                        std::vector<uint32_t> words(n);
                        parity::FillBytes(reinterpret_cast<uint8_t*>(words.data()), 4 * n, p, rng);
                        for (uint32_t& w : words) w &= 0x00FFFFFFu;
                        // Means of 0 and 255 allow the largest distance, 255, with the sample on
                        // either side of the mean.
                        const int32_t means[2][3] = {{0, 128, 255}, {255, 0, 17}};
                        for (const int32_t* mean : means) {
                            uint32_t a[3], b[3];
                            ref(words.data(), n, mean, a);
                            fn(words.data(), n, mean, b);
                            for (int c = 0; c < 3; ++c) ASSERT_EQ(a[c], b[c]) << "n " << n << " lane " << c;
                        }
                    }
                }
            });
        });
}

}  // namespace
