// Bit writer, bit reader over ring windows, the start-code search and the time-stamp queue.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "filters/demux/parsers/bitstream.h"
#include "platform/win32/cpu.h"

using namespace demux;

namespace {

// A parser with a small, settable window so boundaries fall where a test wants them.
class WindowParser : public CVideoParser {
public:
    explicit WindowParser(ByteRing* r, uint32_t window) : CVideoParser(r), window_(window) {}
    int64_t NextElement(CParseElement**) override { return -1; }
    int32_t Run() override { return 0; }
    uint32_t ReadSize() override { return window_; }
    int64_t Consumed() const { return consumed_; }

private:
    uint32_t window_;
};

struct Fed {
    ByteRing ring;
    WindowParser parser;
    Fed(const std::vector<uint8_t>& bytes, uint32_t window, uint32_t capacity = 4096)
        : ring(capacity, 64, false), parser(&ring, window) {
        parser.PutData(bytes.data(), uint32_t(bytes.size()));
        ring.Abort();  // all data is in: the last window may be short
    }
};

}  // namespace

TEST(BitWriter, PutBitsPacksMostSignificantFirstAndStopsAtTheBlockEnd) {
    uint8_t block[3] = {0xAA, 0xAA, 0xAA};
    uint8_t after = 0x5A;
    CMemoryBitStream w(block, 2);
    EXPECT_TRUE(w.PutBits(4, 0x2));
    EXPECT_TRUE(w.PutBits(4, 0x3));
    EXPECT_EQ(block[0], 0x23);
    EXPECT_TRUE(w.PutBits(3, 0xFF));  // only the low 3 bits are taken
    EXPECT_TRUE(w.PutBits(5, 0));
    EXPECT_EQ(block[1], 0xE0);
    EXPECT_FALSE(w.PutBits(8, 0x11));
    EXPECT_EQ(block[2], 0xAA);  // nothing beyond the block
    EXPECT_EQ(after, 0x5A);
}

TEST(BitWriter, Writes32BitValuesAndOddSplits) {
    uint8_t block[8] = {};
    CMemoryBitStream w(block, sizeof block);
    w.PutBits(32, 0x000001B3);
    w.PutBits(12, 720);
    w.PutBits(12, 576);
    w.PutBits(4, 2);
    w.PutBits(4, 3);
    const uint8_t expect[8] = {0x00, 0x00, 0x01, 0xB3, 0x2D, 0x02, 0x40, 0x23};
    EXPECT_EQ(0, memcmp(block, expect, 8));
    EXPECT_EQ(w.BytesWritten(), 8u);
}

TEST(BitReader, GetBitsAcrossAWindowBoundaryMatchesOneWindow) {
    std::vector<uint8_t> data(64);
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 37 + 11);
    for (int count : {1, 3, 8, 13, 16, 24, 31, 32}) {
        Fed small(data, 5), big(data, 64);
        for (int i = 0; i < 12; ++i) {
            uint32_t a = 0, b = 0;
            ASSERT_TRUE(small.parser.GetBits(count, &a));
            ASSERT_TRUE(big.parser.GetBits(count, &b));
            ASSERT_EQ(a, b) << count << " #" << i;
        }
        EXPECT_EQ(small.parser.position, big.parser.position);
    }
}

TEST(BitReader, ReadingPastTheEndFails) {
    Fed f({1, 2, 3}, 2);
    uint32_t v;
    EXPECT_TRUE(f.parser.GetBits(16, &v));
    EXPECT_EQ(v, 0x0102u);
    EXPECT_FALSE(f.parser.GetBits(16, &v));
    EXPECT_FALSE(f.parser.SkipBytes(1));
}

TEST(StartCodes, FoundInAndAcrossWindows) {
    struct Case {
        std::vector<uint8_t> bytes;
        uint32_t window;
        int64_t position;
        uint8_t code;
    } cases[] = {
        {{0x12, 0x00, 0x00, 0x01, 0xB3, 0x55}, 64, 1, 0xB3},
        {{0x12, 0x00, 0x00, 0x01, 0xB3, 0x55}, 3, 1, 0xB3},           // window ends after 00 00
        {{0x00, 0x00, 0x00, 0x01, 0xBA}, 64, 1, 0xBA},                  // the second 00 is reported
        {{0x00, 0x00, 0x00, 0x01, 0xBA}, 2, 1, 0xBA},
        {{0x00, 0x00, 0x01}, 64, -1, 0},                                // no code byte
        {{0x01, 0x00, 0x01, 0x00, 0x00, 0x02, 0x00, 0x00, 0x01, 0x00}, 4, 6, 0x00},
    };
    for (auto& c : cases) {
        for (uint32_t w : {c.window, 1u, 7u}) {
            Fed f(c.bytes, w);
            const uint8_t* code = nullptr;
            int32_t len = -1;
            int64_t pos = f.parser.FindSync(&code, &len);
            EXPECT_EQ(pos, c.position) << "window " << w;
            if (pos >= 0) {
                EXPECT_EQ(len, 4);
                EXPECT_EQ(code[3], c.code);
                EXPECT_EQ(f.parser.position, pos + 4);
            } else {
                EXPECT_EQ(len, 0);
                EXPECT_EQ(f.parser.position, int64_t(c.bytes.size()));
            }
        }
    }
}

TEST(StartCodes, OverlappingCodesAreFoundInTurn) {
    // A picture start code followed at once by a pack header.
    Fed f({0x00, 0x00, 0x01, 0x00, 0x00, 0x01, 0xBA, 0x44}, 3);
    const uint8_t* code;
    int32_t len;
    EXPECT_EQ(f.parser.FindSync(&code, &len), 0);
    EXPECT_EQ(code[3], 0x00);
    f.parser.Skip(-1);
    EXPECT_EQ(f.parser.FindSync(&code, &len), 3);
    EXPECT_EQ(code[3], 0xBA);
}

TEST(StartCodes, EveryCodeOfALongStreamAtEachLevel) {
    // Codes, 00 00 00 01, zero runs and lone 01s at random places, read through windows that cut them at
    // every offset, with the processor capped at each level. The oracle walks the bytes one by one and,
    // as a parser does, goes on after a code's byte.
    std::mt19937 rng(49);
    std::vector<uint8_t> bytes(12000);
    for (uint8_t& b : bytes) {
        const uint32_t r = rng() % 64;
        b = r < 16 ? 0 : r < 24 ? 1 : uint8_t(rng());
    }
    const uint8_t tail[] = {0, 0, 0, 1};  // a code without its byte at the very end
    std::copy(std::begin(tail), std::end(tail), bytes.end() - 4);
    std::vector<std::pair<int64_t, uint8_t>> expect;
    for (size_t i = 0; i + 3 < bytes.size();) {
        if (bytes[i] == 0 && bytes[i + 1] == 0 && bytes[i + 2] == 1) {
            expect.emplace_back(int64_t(i), bytes[i + 3]);
            i += 4;
        } else {
            ++i;
        }
    }
    ASSERT_GT(expect.size(), 20u);
    const char* saved = std::getenv("MIVO_CPU");
    const std::string cap = saved ? saved : "";
    for (const char* level : {"scalar", "sse2"}) {
        setenv("MIVO_CPU", level, 1);
        win32::ResetCpuInfoForTesting();
        for (uint32_t window : {1u, 3u, 18u, 19u, 35u, 36u, 100u, 4096u}) {
            Fed f(bytes, window, 16384);
            std::vector<std::pair<int64_t, uint8_t>> got;
            const uint8_t* code;
            int32_t len;
            for (int64_t pos; (pos = f.parser.FindSync(&code, &len)) >= 0;) {
                got.emplace_back(pos, code[3]);
                ASSERT_EQ(f.parser.position, pos + 4);
            }
            EXPECT_EQ(got, expect) << level << ", window " << window;
            EXPECT_EQ(f.parser.position, int64_t(bytes.size())) << level << ", window " << window;
        }
    }
    if (saved) setenv("MIVO_CPU", cap.c_str(), 1);
    else unsetenv("MIVO_CPU");
    win32::ResetCpuInfoForTesting();
}

TEST(BitReader, SkipBackAcrossARefillRereadsTheBytes) {
    std::vector<uint8_t> data(32);
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(0xA0 + i);
    Fed f(data, 4);
    uint32_t v;
    for (int i = 0; i < 5; ++i) f.parser.GetBits(8, &v);  // the fifth byte forced a refill
    EXPECT_EQ(v, 0xA4u);
    f.parser.Skip(-2);
    ASSERT_TRUE(f.parser.GetBits(8, &v));
    EXPECT_EQ(v, 0xA3u);
    // A forward skip consumes from the ring.
    f.parser.Skip(-4);
    EXPECT_EQ(f.parser.position, 0);
    f.parser.Skip(10);
    EXPECT_EQ(f.parser.Consumed(), 10);
    EXPECT_EQ(f.ring.Count(), 22u);
}

TEST(TimeStamps, LookupDropAndFullQueue) {
    ByteRing ring(4096, 0, false);
    WindowParser p(&ring, 64);
    // Positions are bytesFed + offset.
    p.PushTimeStamp(100, 1000, 900, 7);
    p.PushTimeStamp(200, 2000, 1900, 8);
    int64_t pts, dts, src, delta;
    EXPECT_FALSE(p.FindTimeStamp(99, &pts, &dts, &src, &delta));  // the oldest lies after the position
    ASSERT_TRUE(p.FindTimeStamp(150, &pts, &dts, &src, &delta));
    EXPECT_EQ(pts, 1000);
    EXPECT_EQ(delta, 50);
    ASSERT_TRUE(p.FindTimeStamp(250, &pts, &dts, &src, &delta));
    EXPECT_EQ(pts, 2000);
    EXPECT_EQ(src, 8);
    p.DropTimeStamps(100);
    EXPECT_FALSE(p.FindTimeStamp(150, &pts, &dts, &src, &delta));
    ASSERT_TRUE(p.FindTimeStamp(200, &pts, &dts, &src, &delta));
    p.DropTimeStamps(1000);
    EXPECT_FALSE(p.FindTimeStamp(5000, &pts, &dts, &src, &delta));
    for (int i = 0; i < 1030; ++i) p.PushTimeStamp(i, i, i, i);  // the last 6 are dropped
    ASSERT_TRUE(p.FindTimeStamp(5000, &pts, &dts, &src, &delta));
    EXPECT_EQ(pts, 1023);
}

TEST(Conversions, NinetyKilohertzToHundredNanoseconds) {
    struct {
        int64_t in, out;
    } cases[] = {{900000, 100000000}, {1, 111}, {90000, 10000000}, {3003, 333666}, {(1ll << 33) - 1, 954437176777}};
    for (auto c : cases) EXPECT_EQ(Pts90kTo100ns(c.in), c.out) << c.in;
}
