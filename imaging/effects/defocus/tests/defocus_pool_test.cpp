#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "imaging/effects/defocus/deep_defocus.h"
#include "imaging/effects/defocus/tests/defocus_fixture.h"

namespace {

using defocus_test::Picture;
using namespace Oru;

TEST(DefocusPool, Bands) {
    struct Case {
        uint32_t workers, first, end, imageHeight;
        std::vector<std::pair<uint32_t, uint32_t>> bands;
    };
    const Case cases[] = {
        {4, 0, 10, 576, {{0, 2}, {2, 4}, {4, 6}, {6, 10}}},
        {4, 100, 103, 576, {{100, 100}, {100, 100}, {100, 100}, {100, 103}}},
        {3, 7, 7, 576, {{7, 7}, {7, 7}, {7, 7}}},
        {2, 0, 1000, 576, {{0, 288}, {288, 1000}}},
        {2, 0, 288, 576, {{0, 144}, {144, 288}}},
        // An end before the start leaves every band empty.
        {3, 50, 10, 576, {{50, 50}, {50, 50}, {50, 50}}},
    };
    for (const Case& c : cases) {
        for (uint32_t i = 0; i < c.workers; ++i) {
            uint32_t s = 0, e = 0;
            DefocusBand(i, c.workers, c.first, c.end, c.imageHeight, &s, &e);
            EXPECT_EQ(std::make_pair(s, e), c.bands[i]) << "worker " << i << " of " << c.workers;
        }
    }
}

TEST(DefocusPool, EveryWorkerCountWritesWhatOneObjectWrites) {
    Picture src(61, 45), one(61, 45), pooled(61, 45);
    src.Random(21);
    for (int style : {0, 2, 4, 5}) {
        one.Fill(0xDEADBEEF);
        ASSERT_EQ(DeepDefocus().Do(src.view, one.view, 7, 5, 3, 58, 2, 41, ProcessingStyleEnum(style)), 0);
        for (uint32_t workers = 1; workers <= 8; ++workers) {
            DeepDefocusMT pool(workers, 8);
            ASSERT_EQ(pool.GetWorkerCount(), workers);
            pooled.Fill(0xDEADBEEF);
            ASSERT_EQ(pool.Do(src.view, pooled.view, 7, 5, 3, 58, 2, 41, ProcessingStyleEnum(style)), 0);
            ASSERT_EQ(pooled.Pixels(), one.Pixels()) << workers << " workers, style " << style;
        }
    }
    // A refusal comes back from the workers, with nothing written.
    Image yuv(defocus_test::Rgba(61, 45, TopDown, Sampling422), 16, 16);
    ImageView yuvView(&yuv);
    DeepDefocusMT pool(3, 8);
    EXPECT_EQ(pool.Do(yuvView, pooled.view, 3, 3, 0, 61, 0, 45, ProcessingStyleEnum(2)), 4);
    EXPECT_EQ(pool.Do(src.view, pooled.view, 4, 3, 0, 61, 0, 45, ProcessingStyleEnum(0)), -2);
    EXPECT_EQ(pool.Do(src.view, pooled.view, 3, 3, 0, 61, 40, 10, ProcessingStyleEnum(0)), 0);
    EXPECT_EQ(pooled.Pixels(), one.Pixels());
}

// The same view as source and destination, and a destination a few lines below or above its
// source in the same picture: every style, alone and on pools of 1 to 64 workers, writes what it
// writes into a separate picture.
TEST(DefocusPool, InPlaceEqualsOutOfPlace) {
    constexpr uint32_t W = 37, H = 29;
    Picture src(W, H + 3);
    src.Random(5);
    const std::vector<uint32_t> original = src.Pixels();
    const Rectangle whole(0, 0, W, H + 3), upper(0, 0, W, H), lower(0, 3, W, H);
    struct Overlap {
        const char* name;
        Rectangle source, destination;
    };
    const Overlap overlaps[] = {{"same view", whole, whole},
                                {"destination three lines down", upper, lower},
                                {"destination three lines up", lower, upper}};
    auto restore = [&](Picture& p) {
        for (uint32_t y = 0; y < H + 3; ++y) std::copy_n(&original[size_t(y) * W], W, p.Row(y));
    };
    for (int style : {0, 2, 4, 5})
        for (const Overlap& o : overlaps) {
            // Out of place: the source's pixels in a picture of their own.
            Picture copy(W, H + 3), want(W, H + 3);
            restore(copy), restore(want);
            ImageView from(&copy.image, o.source, WholeFrame), to(&want.image, o.destination, WholeFrame);
            ASSERT_EQ(DeepDefocus().Do(from, to, 5, 7, 2, W - 1, 1, H - 2, ProcessingStyleEnum(style)), 0);
            for (uint32_t workers : {0u, 1u, 2u, 3u, 8u, 64u}) {
                SCOPED_TRACE(std::string(o.name) + ", style " + std::to_string(style) + ", " +
                             std::to_string(workers) + " workers");
                restore(src);
                ImageView s(&src.image, o.source, WholeFrame), d(&src.image, o.destination, WholeFrame);
                const int32_t r =
                    workers == 0
                        ? DeepDefocus().Do(s, d, 5, 7, 2, W - 1, 1, H - 2, ProcessingStyleEnum(style))
                        : DeepDefocusMT(workers, 8).Do(s, d, 5, 7, 2, W - 1, 1, H - 2, ProcessingStyleEnum(style));
                ASSERT_EQ(r, 0);
                EXPECT_EQ(src.Pixels(), want.Pixels());
            }
        }
}

size_t ThreadCount() {
    size_t n = 0;
    if (DIR* d = opendir("/proc/self/task")) {
        while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
        closedir(d);
    }
    return n;
}

// The count once threads that ended before (earlier tests' pools) are gone.
size_t SettledThreadCount() {
    size_t last = ThreadCount();
    for (int same = 0, i = 0; same < 5 && i < 200; ++i) {
        usleep(10000);
        const size_t now = ThreadCount();
        same = now == last ? same + 1 : 0;
        last = now;
    }
    return last;
}

TEST(DefocusPool, DestructionEndsEveryThread) {
    const size_t before = SettledThreadCount();
    {
        DeepDefocusMT pool(6, 8);
        EXPECT_EQ(ThreadCount(), before + 6);
    }
    // A thread that has ended may still be listed for a moment while the system reaps it.
    for (int i = 0; i < 200 && ThreadCount() != before; ++i) usleep(10000);
    EXPECT_EQ(ThreadCount(), before);
    // No count means one worker per physical processor.
    DeepDefocusMT byDefault(0, 8);
    EXPECT_GE(byDefault.GetWorkerCount(), 1u);
}

}  // namespace
