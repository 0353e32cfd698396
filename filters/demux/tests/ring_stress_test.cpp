// Producer/consumer stress of the byte ring: random sizes, aborts from either side and resets between rounds.
// Also built into the ThreadSanitizer target.
#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>
#include <vector>

#include "filters/demux/parsers/ring.h"

using namespace demux;

TEST(RingStress, RandomSizesAbortsAndResets) {
    ByteRing ring(8192, 1024, false);
    std::mt19937 control(99);
    for (int round = 0; round < 60; ++round) {
        ring.Clear();
        const bool producerEnds = round % 2 == 0;  // else the consumer aborts part way
        const uint64_t limit = 20000 + control() % 200000;
        const uint32_t seed = control();
        std::atomic<uint64_t> written{0};
        std::thread producer([&] {
            std::mt19937 rng(seed);
            std::vector<uint8_t> buf(3000);
            uint64_t sent = 0;
            for (;;) {
                if (producerEnds && sent >= limit) break;
                uint32_t n = 1 + rng() % 3000;
                for (uint32_t i = 0; i < n; ++i) buf[i] = uint8_t((sent + i) * 7 + (sent + i) / 251);
                uint32_t in = 0;
                const bool whole = ring.Put(buf.data(), n, &in);  // a large put may end part way at an abort
                sent += in;
                written = sent;
                if (!whole) break;
            }
            if (producerEnds) ring.Abort();  // end of data: the reader drains what is left
        });
        std::mt19937 rng(seed ^ 0x5555);
        uint64_t got = 0;
        bool aborted = false;
        for (;;) {
            if (!producerEnds && !aborted && got >= limit) {
                ring.Abort();
                aborted = true;
            }
            uint32_t n = 1 + rng() % 5000;
            uint8_t* p = ring.GetReadPointer(&n);
            if (!p) break;
            for (uint32_t i = 0; i < n; ++i) {
                uint64_t k = got + i;
                ASSERT_EQ(p[i], uint8_t(k * 7 + k / 251)) << "round " << round << " byte " << k;
            }
            // Sometimes step back over what was just read before consuming it.
            if (n > 4 && rng() % 4 == 0) {
                ASSERT_TRUE(ring.MoveCursor(-4));
                uint32_t again = 4;
                uint8_t* q = ring.GetReadPointer(&again);
                ASSERT_EQ(q, p + n - 4);
            }
            ASSERT_TRUE(ring.Consume(int32_t(n)));
            got += n;
        }
        producer.join();
        if (producerEnds) EXPECT_EQ(got, written.load()) << round;
        else EXPECT_LE(got, written.load()) << round;
    }
}
