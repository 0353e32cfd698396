// The start-code scan at every processor level against the scalar form.
#include <gtest/gtest.h>

#include <vector>

#include "filters/demux/parsers/start_code.h"
#include "testing/parity.h"

namespace {

namespace parity = mivo::parity;
using demux::StartCodeRoutines;

// Window contents that put codes, near-codes and zero runs wherever a step or a tail could miss them.
enum class Content { Pattern, Dense, OneCode, LongCode, ZerosAtEnd, CodeWithoutItsByte, LoneOnes };

void Make(std::vector<uint8_t>& w, size_t from, Content c, parity::Pattern pattern, parity::Rng& rng) {
    uint8_t* p = w.data() + from;
    const size_t n = w.size() - from;
    parity::FillBytes(p, n, pattern, rng);
    auto at = [&](size_t k) { return n > k ? size_t(rng() % (n - k + 1)) : 0; };
    auto plant = [&](size_t i, std::initializer_list<uint8_t> bytes) {
        for (uint8_t b : bytes)
            if (i < n) p[i++] = b;
    };
    switch (c) {
        case Content::Pattern: break;
        case Content::Dense:  // 00 half the time, 01 a sixth: codes, 00 00 00 01 and near-misses everywhere
            for (size_t i = 0; i < n; ++i) {
                const uint32_t r = rng() % 6;
                p[i] = r < 3 ? 0 : r == 3 ? 1 : uint8_t(rng());
            }
            break;
        case Content::OneCode: plant(at(4), {0, 0, 1, uint8_t(rng())}); break;
        case Content::LongCode: plant(at(5), {0, 0, 0, 1, 0xB3}); break;
        case Content::ZerosAtEnd: plant(n >= 2 ? n - 2 : 0, {0, 0}); break;
        case Content::CodeWithoutItsByte: plant(n >= 3 ? n - 3 : 0, {0, 0, 1}); break;
        case Content::LoneOnes:
            for (size_t i = 0; i < n; ++i)
                if (rng() % 4 == 0) p[i] = 1;
            break;
    }
}

TEST(StartCodeParity, EveryLevel) {
    parity::CheckLevels<StartCodeRoutines>(
        "start codes", demux::SelectStartCodeRoutines,
        [](const StartCodeRoutines& scalar, const StartCodeRoutines& t, parity::Level& level) {
            level.Slot("find", scalar.find, t.find, [](auto ref, auto fn, parity::Rng& rng) {
                // Lengths 0 to 2 x the 32-byte step plus tails, some long ones; every start in the window.
                std::vector<size_t> lengths;
                for (size_t n = 0; n <= 75; ++n) lengths.push_back(n);
                for (size_t n : {95u, 127u, 200u, 1000u}) lengths.push_back(n);
                const Content contents[] = {Content::Pattern,  Content::Dense,      Content::OneCode,
                                            Content::LongCode, Content::ZerosAtEnd, Content::CodeWithoutItsByte,
                                            Content::LoneOnes};
                int round = 0;
                for (size_t n : lengths) {
                    for (Content c : contents) {
                        for (size_t misalign = 0; misalign < 16; ++misalign, ++round) {
                            const parity::Pattern pattern = parity::kPatterns[round % 4];
                            // Exactly as large as the window: a read past its end is a heap overflow.
                            std::vector<uint8_t> w(misalign + n);
                            Make(w, misalign, c, pattern, rng);
                            const uint8_t* begin = w.data() + misalign;
                            const uint8_t* end = begin + n;
                            for (size_t s = 0; s <= n; s += n > 200 ? 7 : 1) {
                                const uint8_t* a = ref(begin + s, end);
                                const uint8_t* b = fn(begin + s, end);
                                ASSERT_EQ(a - begin, b - begin)
                                    << "length " << n << ", start " << s << ", misalign " << misalign
                                    << ", content " << int(c) << ", pattern " << int(pattern);
                            }
                        }
                    }
                }
            });
        });
}

}  // namespace
