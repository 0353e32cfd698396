// Every level's compositor kernels against the scalar forms, through the shared parity harness.
// The MMX dissolve weighs out of 255 where the scalar form weighs out of 256: within 1 of it.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <sstream>
#include <vector>

#include "imaging/composite/compositor_kernels.h"
#include "testing/parity.h"

namespace {

using namespace Oru;
namespace parity = mivo::parity;
using composite::CompositorRoutines;
using Areas = std::vector<std::unique_ptr<parity::Area>>;

// Rows of 32-bit words start on 4-byte boundaries (as the image model's planes do).
parity::Layout WordAligned(parity::Layout l) {
    l.gap &= ~3;
    l.misalign &= ~3;
    return l;
}

// Every row byte within 1, everything else as each side's fill left it.
::testing::AssertionResult WithinOne(const parity::Area& a, const parity::Area& b) {
    const uint8_t *p = a.RegionStart(), *q = b.RegionStart();
    for (size_t i = 0; i < a.Initial().size(); ++i) {
        int row, column;
        if (a.IsRowByte(i, &row, &column)) {
            if (std::abs(int(p[i]) - int(q[i])) > 1)
                return ::testing::AssertionFailure()
                       << "row " << row << " byte " << column << ": scalar " << int(p[i]) << ", level " << int(q[i]);
        } else if (p[i] != a.Initial()[i] || q[i] != b.Initial()[i]) {
            return ::testing::AssertionFailure() << "a write outside the rows at region byte " << i;
        }
    }
    return ::testing::AssertionSuccess();
}

// Runs `call(fn, sources, destination, shape)` for both routines over the harness's shapes: sources
// of `inBytes[k]` bytes per unit, a destination of `outBytes` per unit.
template <class Fn, class Call>
void Compare(Fn reference, Fn candidate, parity::Rng& rng, int step, std::vector<int> inBytes, int outBytes,
             bool words, Call call, bool withinOne = false) {
    for (parity::Shape s : parity::Shapes(step)) {
        if (words) s.src = WordAligned(s.src), s.dst = WordAligned(s.dst);
        Areas in;
        for (int b : inBytes) {
            in.push_back(std::make_unique<parity::Area>(b * s.width, s.height, s.src));
            in.back()->Fill(s.pattern, rng);
        }
        parity::Area a(outBytes * s.width, s.height, s.dst, parity::kReferenceFill);
        parity::Area b(outBytes * s.width, s.height, s.dst, parity::kCandidateFill);
        const uint32_t seed = rng();
        call(reference, in, a, s, seed);
        call(candidate, in, b, s, seed);
        if (withinOne)
            ASSERT_TRUE(WithinOne(a, b)) << s;
        else
            ASSERT_TRUE(parity::SameOutput(a, b)) << s;
    }
}

template <class T = uint32_t>
T* W(parity::Area& a) {
    return reinterpret_cast<T*>(a.Origin());
}
int32_t P(const parity::Area& a) { return int32_t(a.Pitch()); }

// Factors that hit 0, 1, halves and values between.
double FactorOf(uint32_t seed) {
    static const double f[] = {0.0, 1.0, 0.5, 0.25, 0.7, 0.999, 0.001, 1.5, -0.5};
    return seed % 3 == 0 ? f[seed / 3 % 9] : (seed % 10007) / 10007.0;
}

TEST(CompositorParity, EveryLevelAgainstTheScalarForms) {
    const int checked = parity::CheckLevels<CompositorRoutines>(
        "compositor", composite::SelectCompositorRoutines,
        [](const CompositorRoutines& sc, const CompositorRoutines& t, parity::Level& level) {
            level.Slot("fillRows32", sc.fillRows32, t.fillRows32, [](auto ref, auto fn, parity::Rng& rng) {
                Compare(ref, fn, rng, 8, {}, 4, true, [](auto f, Areas&, parity::Area& d, const parity::Shape& s, uint32_t v) {
                    f(W(d), v, uint32_t(s.width), uint32_t(s.height), P(d), true);
                });
            });
            level.Slot("fillRows8", sc.fillRows8, t.fillRows8, [](auto ref, auto fn, parity::Rng& rng) {
                Compare(ref, fn, rng, 16, {}, 1, false, [](auto f, Areas&, parity::Area& d, const parity::Shape& s, uint32_t v) {
                    f(d.Origin(), uint8_t(v), uint32_t(s.width), uint32_t(s.height), P(d), true);
                });
            });
            const bool mmxDissolve = t.crossDissolveRows == &CrossDissolveRowsMmx;
            level.Slot("crossDissolveRows", sc.crossDissolveRows, t.crossDissolveRows,
                       [mmxDissolve](auto ref, auto fn, parity::Rng& rng) {
                           Compare(ref, fn, rng, 16, {4, 4}, 4, true,
                                   [](auto f, Areas& in, parity::Area& d, const parity::Shape& s, uint32_t seed) {
                                       f(W(*in[0]), W(*in[1]), W(d), uint32_t(s.width), uint32_t(s.height), P(*in[0]),
                                         P(*in[1]), P(d), FactorOf(seed), seed & 1);
                                   },
                                   mmxDissolve);
                       });
            level.Slot("crossDissolveAlphaRows", sc.crossDissolveAlphaRows, t.crossDissolveAlphaRows,
                       [](auto ref, auto fn, parity::Rng& rng) {
                           Compare(ref, fn, rng, 32, {1, 1}, 1, false,
                                   [](auto f, Areas& in, parity::Area& d, const parity::Shape& s, uint32_t seed) {
                                       f(in[0]->Origin(), in[1]->Origin(), d.Origin(), uint32_t(s.width),
                                         uint32_t(s.height), P(*in[0]), P(*in[1]), P(d), FactorOf(seed));
                                   });
                       });
            level.Slot("twoSourcesRows", sc.twoSourcesRows, t.twoSourcesRows, [](auto ref, auto fn, parity::Rng& rng) {
                Compare(ref, fn, rng, 4, {4, 4}, 4, true,
                        [](auto f, Areas& in, parity::Area& d, const parity::Shape& s, uint32_t seed) {
                            f(W(*in[0]), W(*in[1]), W(d), uint32_t(s.width), uint32_t(s.height), P(*in[0]), P(*in[1]),
                              P(d), seed & 1);
                        });
            });
            level.Slot("twoSrcAndAlphaRows", sc.twoSrcAndAlphaRows, t.twoSrcAndAlphaRows,
                       [](auto ref, auto fn, parity::Rng& rng) {
                           Compare(ref, fn, rng, 8, {4, 4, 1}, 4, true,
                                   [](auto f, Areas& in, parity::Area& d, const parity::Shape& s, uint32_t seed) {
                                       f(W(*in[0]), W(*in[1]), in[2]->Origin(), W(d), uint32_t(s.width),
                                         uint32_t(s.height), P(*in[0]), P(*in[1]), P(*in[2]), P(d), seed & 1);
                                   });
                       });
            level.Slot("sumOfAbsDiffsRows", sc.sumOfAbsDiffsRows, t.sumOfAbsDiffsRows,
                       [](auto ref, auto fn, parity::Rng& rng) {
                           Compare(ref, fn, rng, 8, {4, 4}, 1, true,
                                   [](auto f, Areas& in, parity::Area& d, const parity::Shape& s, uint32_t) {
                                       f(W(*in[0]), W(*in[1]), d.Origin(), uint32_t(s.width), uint32_t(s.height),
                                         P(*in[0]), P(*in[1]), P(d));
                                   });
                       });
            level.Slot("fadeRows", sc.fadeRows, t.fadeRows, [](auto ref, auto fn, parity::Rng& rng) {
                Compare(ref, fn, rng, 8, {4, 4}, 4, true,
                        [](auto f, Areas& in, parity::Area& d, const parity::Shape& s, uint32_t seed) {
                            const uint32_t fade = seed % 4 == 0 ? 256 : seed % 4 == 1 ? 0 : seed % 257;
                            f(W(*in[0]), W(*in[1]), W(d), uint32_t(s.width), uint32_t(s.height), P(*in[0]), P(*in[1]),
                              P(d), fade, (seed >> 9) & 1);
                        });
            });
        });
    std::printf("[ parity ] compositor: %d routines checked\n", checked);
}

// The probes have no scalar form: the SSE2 ones against the OR of every word, and the writing probe
// against a word-by-word OR, on the same shapes.
TEST(CompositorParity, ProbesAgainstWordByWordOr) {
    if (win32::GetCpuInfo().level < win32::CpuLevel::Sse2) {
        std::printf("[ parity ] the probes exist at SSE2 only; this run stops below it\n");
        return;
    }
    parity::Rng rng(parity::Seed());
    for (parity::Shape s : parity::Shapes(16)) {
        s.src = WordAligned(s.src), s.dst = WordAligned(s.dst);
        parity::Area a(4 * s.width, s.height, s.src), b(4 * s.width, s.height, s.src);
        // Sparse words, so that a word left out shows in the result.
        for (parity::Area* x : {&a, &b})
            for (int y = 0; y < s.height; ++y) std::memset(x->Row(y), 0, 4 * s.width);
        uint32_t expectOne = 0, expectTwo = 0;
        for (int k = 0; k < 3; ++k) {
            const int y = int(rng() % s.height), i = int(rng() % s.width);
            const uint32_t va = 1u << (rng() % 32), vb = 1u << (rng() % 32);
            std::memcpy(a.Row(y) + 4 * i, &va, 4);
            std::memcpy(b.Row(int(rng() % s.height)) + 4 * (rng() % s.width), &vb, 4);
        }
        for (int y = 0; y < s.height; ++y)
            for (int i = 0; i < s.width; ++i) {
                uint32_t va, vb;
                std::memcpy(&va, a.Row(y) + 4 * i, 4);
                std::memcpy(&vb, b.Row(y) + 4 * i, 4);
                expectOne |= va, expectTwo |= va | vb;
            }
        uint32_t r = 0;
        ReadOnlySingleSourceSse2(W(a), r, uint32_t(s.width), uint32_t(s.height), P(a));
        ASSERT_EQ(r, expectOne) << s;
        ReadOnlyTwoSourcesSse2(W(a), W(b), r, uint32_t(s.width), uint32_t(s.height), P(a), P(b));
        ASSERT_EQ(r, expectTwo) << s;
        parity::Area d(4 * s.width, s.height, s.dst, parity::kReferenceFill);
        parity::Area e(4 * s.width, s.height, s.dst, parity::kCandidateFill);
        for (int y = 0; y < s.height; ++y)
            for (int i = 0; i < s.width; ++i) {
                uint32_t va, vb;
                std::memcpy(&va, a.Row(y) + 4 * i, 4);
                std::memcpy(&vb, b.Row(y) + 4 * i, 4);
                const uint32_t o = va | vb;
                std::memcpy(d.Row(y) + 4 * i, &o, 4);
            }
        ReadTwoSourcesWriteDstSse2(W(a), W(b), W(e), uint32_t(s.width), uint32_t(s.height), P(a), P(b), P(e));
        ASSERT_TRUE(parity::SameOutput(d, e)) << s;
    }
}

}  // namespace
