// Every level's compositor kernels against the scalar forms, through the shared parity harness, and
// every method, keyer and wipe as a whole call at every level against the scalar level.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <cmath>
#include <algorithm>
#include <memory>
#include <sstream>
#include <vector>

#include "imaging/composite/chroma_keyer.h"
#include "imaging/composite/compositor_kernels.h"
#include "imaging/composite/keyers.h"
#include "imaging/tests/colorconv_parity.h"
#include "imaging/tests/composite_images.h"
#include "testing/parity.h"

namespace {

using namespace Oru;
namespace parity = mivo::parity;
using composite::CompositorRoutines;
using Areas = std::vector<std::unique_ptr<parity::Area>>;

// Rows of 32-bit words start on 4-byte boundaries (as the image model's planes do).
parity::Layout WordAligned(parity::Layout l) {
    // Clearing the two low bits rounds down to a multiple of 4: a gap of 7 becomes 4, and a
    // misalignment of 1 to 3 becomes 0. Without this, W() would hand out uint32_t pointers to
    // addresses that are not word boundaries.
    l.gap &= ~3;
    l.misalign &= ~3;
    return l;
}

// Runs `call(fn, sources, destination, shape)` for both routines over the harness's shapes: sources
// of `inBytes[k]` bytes per unit, a destination of `outBytes` per unit.
template <class Fn, class Call>
void Compare(Fn reference, Fn candidate, parity::Rng& rng, int step, std::vector<int> inBytes, int outBytes,
             bool words, Call call) {
    // The shape is taken by value because its layouts may be rounded below. Sizes in the shape are
    // in units, so each area's row length is the unit's byte count times the width.
    for (parity::Shape s : parity::Shapes(step)) {
        if (words) s.src = WordAligned(s.src), s.dst = WordAligned(s.dst);
        Areas in;
        for (int b : inBytes) {
            // The sources are built and filled once per shape and then read by both routines, so a
            // kernel has to leave them unchanged: the candidate's call sees whatever the
            // reference's call left in them.
            in.push_back(std::make_unique<parity::Area>(b * s.width, s.height, s.src));
            in.back()->Fill(s.pattern, rng);
        }
        // Both destinations have the same size and layout, but each starts from its own fill
        // constant, so neither begins as a copy of the other.
        parity::Area a(outBytes * s.width, s.height, s.dst, parity::kReferenceFill);
        parity::Area b(outBytes * s.width, s.height, s.dst, parity::kCandidateFill);
        // One seed is drawn per shape and given to both calls. The lambdas derive factors, flags
        // and colours from it, so drawing inside them instead would give the two routines
        // different parameters.
        const uint32_t seed = rng();
        call(reference, in, a, s, seed);
        call(candidate, in, b, s, seed);
        // ASSERT_TRUE returns from Compare at the first mismatch, which ends the remaining shapes
        // for this routine. The shape is printed so that the failing case can be found again.
        ASSERT_TRUE(parity::SameOutput(a, b)) << s;
    }
}

// Views an area's first pixel as words. The area's layout must have gone through WordAligned,
// which Compare does when its `words` argument is true.
template <class T = uint32_t>
T* W(parity::Area& a) {
    return reinterpret_cast<T*>(a.Origin());
}
// The kernels are called here with 32-bit signed pitches, so the area's pitch is narrowed in this
// one place.
int32_t P(const parity::Area& a) { return int32_t(a.Pitch()); }

// Factors that hit 0, 1, halves and values between.
double FactorOf(uint32_t seed) {
    // The values outside 0 to 1, and 1.0 itself, come from this table alone, since the random
    // branch below stays at or above 0 and below 1.
    static const double f[] = {0.0, 1.0, 0.5, 0.25, 0.7, 0.999, 0.001, 1.5, -0.5};
    // A third of the seeds take a table entry: seed 6 gives f[2] = 0.5 and seed 21 gives f[7] =
    // 1.5. Other seeds become a fraction, so seed 7 gives 7/10007, about 0.0007.
    return seed % 3 == 0 ? f[seed / 3 % 9] : (seed % 10007) / 10007.0;
}
// A wipe's softness, a raw wipe's ramp and a border's band widths in map levels, from their edges
// (0, negative, past their ranges) to random values between.
double SoftnessOf(uint32_t seed) {
    static const double f[] = {0.0, 0.1, 200.5, 254.0, 300.0, 40000.0, -1.0};
    // The random branch is spread evenly on a logarithmic scale from 0 up to just below 1000, so
    // small softnesses turn up as often as large ones. Seed 5003 gives a fraction near 0.5 and so
    // a softness of about 30.6, not 500.
    return seed % 3 == 0 ? f[seed / 3 % 7] : std::exp((seed % 10007) / 10007.0 * std::log(1001.0)) - 1;
}
double RampOf(uint32_t seed) {
    static const double f[] = {1.0, 0.1, 0.001, 1.5, -0.5, 0.0};
    // Also logarithmic, from 0.001 to just below 2.0: seed 5003 gives about 0.0447. Zero and the
    // negative ramp are reached through the table alone.
    return seed % 3 == 0 ? f[seed / 3 % 6] : std::exp((seed % 10007) / 10007.0 * std::log(2000.0)) / 1000.0;
}
double WidthOf(uint32_t seed) {
    static const double f[] = {0.0, -3.0, 0.5, 40000.0};
    // Random widths are spread evenly from 0 to just below 60, so seed 5003 gives about 30. The
    // negative and the huge width come from the table.
    return seed % 3 == 0 ? f[seed / 3 % 4] : (seed % 10007) / 10007.0 * 60.0;
}

// Each slot pairs the scalar table's routine with the same routine in the level's table and runs
// both through Compare. The lambdas take `auto` parameters because the routines' signatures
// differ, and the inner one maps the common (sources, destination, shape, seed) call onto one
// signature.
TEST(CompositorParity, EveryLevelAgainstTheScalarForms) {
    // CheckLevels picks the tables through the selector passed here and returns the number of
    // routines it checked, which is printed at the end of the test.
    const int checked = parity::CheckLevels<CompositorRoutines>(
        "compositor", composite::SelectCompositorRoutines,
        [](const CompositorRoutines& sc, const CompositorRoutines& t, parity::Level& level) {
            // The empty list means no source areas. The seed itself serves as the fill colour, so
            // each shape gets a new one, and the last argument is held at true.
            level.Slot("fillRows32", sc.fillRows32, t.fillRows32, [](auto ref, auto fn, parity::Rng& rng) {
                Compare(ref, fn, rng, 8, {}, 4, true, [](auto f, Areas&, parity::Area& d, const parity::Shape& s, uint32_t v) {
                    f(W(d), v, uint32_t(s.width), uint32_t(s.height), P(d), true);
                });
            });
            // Bytes have no alignment rule, so `words` is false and the harness's gaps and
            // misalignments are used unrounded. The fill value is the low byte of the seed.
            level.Slot("fillRows8", sc.fillRows8, t.fillRows8, [](auto ref, auto fn, parity::Rng& rng) {
                Compare(ref, fn, rng, 16, {}, 1, false, [](auto f, Areas&, parity::Area& d, const parity::Shape& s, uint32_t v) {
                    f(d.Origin(), uint8_t(v), uint32_t(s.width), uint32_t(s.height), P(d), true);
                });
            });
            level.Slot("crossDissolveRows", sc.crossDissolveRows, t.crossDissolveRows,
                       [](auto ref, auto fn, parity::Rng& rng) {
                           // The flag is the seed's parity, while the factor depends on the seed
                           // modulo 3 and on its quotient by 3, so each edge factor can meet both
                           // values of the flag.
                           Compare(ref, fn, rng, 16, {4, 4}, 4, true,
                                   [](auto f, Areas& in, parity::Area& d, const parity::Shape& s, uint32_t seed) {
                                       f(W(*in[0]), W(*in[1]), W(d), uint32_t(s.width), uint32_t(s.height), P(*in[0]),
                                         P(*in[1]), P(d), FactorOf(seed), seed & 1);
                                   });
                       });
            level.Slot("crossDissolveAlphaRows", sc.crossDissolveAlphaRows, t.crossDissolveAlphaRows,
                       [](auto ref, auto fn, parity::Rng& rng) {
                           // Here the sources and the destination hold one byte per unit and keep
                           // their odd gaps and misalignments. This routine takes no flag, so the
                           // seed supplies the factor alone.
                           Compare(ref, fn, rng, 32, {1, 1}, 1, false,
                                   [](auto f, Areas& in, parity::Area& d, const parity::Shape& s, uint32_t seed) {
                                       f(in[0]->Origin(), in[1]->Origin(), d.Origin(), uint32_t(s.width),
                                         uint32_t(s.height), P(*in[0]), P(*in[1]), P(d), FactorOf(seed));
                                   });
                       });
            // The step handed to parity::Shapes differs from slot to slot: 4 here, against 16 for
            // the dissolve and 32 for its alpha form. A new slot has to choose its own.
            level.Slot("twoSourcesRows", sc.twoSourcesRows, t.twoSourcesRows, [](auto ref, auto fn, parity::Rng& rng) {
                Compare(ref, fn, rng, 4, {4, 4}, 4, true,
                        [](auto f, Areas& in, parity::Area& d, const parity::Shape& s, uint32_t seed) {
                            f(W(*in[0]), W(*in[1]), W(d), uint32_t(s.width), uint32_t(s.height), P(*in[0]), P(*in[1]),
                              P(d), seed & 1);
                        });
            });
            level.Slot("twoSrcAndAlphaRows", sc.twoSrcAndAlphaRows, t.twoSrcAndAlphaRows,
                       [](auto ref, auto fn, parity::Rng& rng) {
                           // The third source has one byte per pixel and is passed with its own
                           // pitch. It shares the source layout with the two word images, so its
                           // gap and misalignment are rounded to multiples of 4 as well.
                           Compare(ref, fn, rng, 8, {4, 4, 1}, 4, true,
                                   [](auto f, Areas& in, parity::Area& d, const parity::Shape& s, uint32_t seed) {
                                       f(W(*in[0]), W(*in[1]), in[2]->Origin(), W(d), uint32_t(s.width),
                                         uint32_t(s.height), P(*in[0]), P(*in[1]), P(*in[2]), P(d), seed & 1);
                                   });
                       });
            level.Slot("sumOfAbsDiffsRows", sc.sumOfAbsDiffsRows, t.sumOfAbsDiffsRows,
                       [](auto ref, auto fn, parity::Rng& rng) {
                           // The destination holds one byte for each pair of 4-byte source pixels,
                           // hence 1 as the output size. The seed goes unnamed in the lambda
                           // because the routine takes neither a factor nor a flag.
                           Compare(ref, fn, rng, 8, {4, 4}, 1, true,
                                   [](auto f, Areas& in, parity::Area& d, const parity::Shape& s, uint32_t) {
                                       f(W(*in[0]), W(*in[1]), d.Origin(), uint32_t(s.width), uint32_t(s.height),
                                         P(*in[0]), P(*in[1]), P(d));
                                   });
                       });
            level.Slot("fadeRows", sc.fadeRows, t.fadeRows, [](auto ref, auto fn, parity::Rng& rng) {
                Compare(ref, fn, rng, 8, {4, 4}, 4, true,
                        [](auto f, Areas& in, parity::Area& d, const parity::Shape& s, uint32_t seed) {
                            // Half the seeds land on the two ends, 256 and 0. The rest give any
                            // value from 0 to 256: seed 1030 has remainder 2 modulo 4, and 1030 %
                            // 257 is 2.
                            const uint32_t fade = seed % 4 == 0 ? 256 : seed % 4 == 1 ? 0 : seed % 257;
                            // The flag comes from bit 9, not bit 0, because the low two bits
                            // already choose the fade. With seed & 1, a fade of 256 forced by seed
                            // % 4 == 0 would always come with the flag at 0, and the forced 0 with
                            // the flag at 1.
                            f(W(*in[0]), W(*in[1]), W(d), uint32_t(s.width), uint32_t(s.height), P(*in[0]), P(*in[1]),
                              P(d), fade, (seed >> 9) & 1);
                        });
            });
        });
    std::printf("[ parity ] compositor: %d routines checked\n", checked);
}

// The probes' scalar and SSE2 forms against the OR of every word, and the writing probe against a
// word-by-word OR, on the harness's shapes.
TEST(CompositorParity, ProbesAgainstWordByWordOr) {
    // The scalar table is tested as well, because the expected values here are worked out in the
    // test itself and not taken from the scalar routines.
    std::vector<CompositorRoutines> tables = {composite::SelectCompositorRoutines(win32::CpuLevel::Scalar)};
    // The SSE2 table is added only when the processor reports that level, since running its
    // routines on a lesser one could stop the test with an illegal instruction.
    if (win32::GetCpuInfo().level >= win32::CpuLevel::Sse2)
        tables.push_back(composite::SelectCompositorRoutines(win32::CpuLevel::Sse2));
    for (const CompositorRoutines& t : tables) {
        // Each table gets a new generator started from parity::Seed(), so the draws made for the
        // scalar table do not shift the data that the SSE2 table is tested on.
        parity::Rng rng(parity::Seed());
        for (parity::Shape s : parity::Shapes(16)) {
            s.src = WordAligned(s.src), s.dst = WordAligned(s.dst);
            // Both sources have the same size and layout. The destinations further down use the
            // shape's other layout.
            parity::Area a(4 * s.width, s.height, s.src), b(4 * s.width, s.height, s.src);
            // Sparse words, so that a word left out shows in the result.
            for (parity::Area* x : {&a, &b})
                for (int y = 0; y < s.height; ++y) std::memset(x->Row(y), 0, 4 * s.width);
            uint32_t expectOne = 0, expectTwo = 0;
            // Three rounds each put one word into `a` and one into `b`. A later round may hit the
            // same place and replace the earlier word, so the expected values are read back from
            // the areas afterwards and not gathered here.
            for (int k = 0; k < 3; ++k) {
                const int y = int(rng() % s.height), i = int(rng() % s.width);
                // Each word has a single bit set, for example 1u << 5 = 32. With so few bits in
                // the area, skipping one of these words normally clears a bit of the result,
                // whereas the OR of dense random words would be all ones either way.
                const uint32_t va = 1u << (rng() % 32), vb = 1u << (rng() % 32);
                std::memcpy(a.Row(y) + 4 * i, &va, 4);
                // The place in `b` is drawn apart from the one in `a`. C++ does not fix which of
                // the two draws in this expression comes first, which does not matter because the
                // expectation is read back from memory.
                std::memcpy(b.Row(int(rng() % s.height)) + 4 * (rng() % s.width), &vb, 4);
            }
            // The reference is a plain loop over the pixels of each row, reading through memcpy.
            // It leaves out the gap between rows, so a probe that strayed into the gap could
            // return bits that are not expected here.
            for (int y = 0; y < s.height; ++y)
                for (int i = 0; i < s.width; ++i) {
                    uint32_t va, vb;
                    std::memcpy(&va, a.Row(y) + 4 * i, 4);
                    std::memcpy(&vb, b.Row(y) + 4 * i, 4);
                    // The two-source expectation takes in the words of `a` too, so it contains
                    // each bit of expectOne.
                    expectOne |= va, expectTwo |= va | vb;
                }
            // The result is not cleared between the two probes. Whether a probe overwrites it or
            // ORs into it, the second check still holds, because expectTwo contains whatever bits
            // the first probe left.
            uint32_t r = 0;
            t.readOnlySingleSource(W(a), r, uint32_t(s.width), uint32_t(s.height), P(a));
            ASSERT_EQ(r, expectOne) << s;
            t.readOnlyTwoSources(W(a), W(b), r, uint32_t(s.width), uint32_t(s.height), P(a), P(b));
            ASSERT_EQ(r, expectTwo) << s;
            // `d` is the expected picture, written word by word below, and `e` receives the
            // routine's output. They share a layout, so SameOutput can compare them directly.
            parity::Area d(4 * s.width, s.height, s.dst, parity::kReferenceFill);
            parity::Area e(4 * s.width, s.height, s.dst, parity::kCandidateFill);
            for (int y = 0; y < s.height; ++y)
                for (int i = 0; i < s.width; ++i) {
                    uint32_t va, vb;
                    std::memcpy(&va, a.Row(y) + 4 * i, 4);
                    std::memcpy(&vb, b.Row(y) + 4 * i, 4);
                    // The writing probe is checked by the words it stores, each the OR of the two
                    // source words at that position. With sources this sparse most of them are 0,
                    // which still has to be written over the destination's fill.
                    const uint32_t o = va | vb;
                    std::memcpy(d.Row(y) + 4 * i, &o, 4);
                }
            t.readTwoSourcesWriteDst(W(a), W(b), W(e), uint32_t(s.width), uint32_t(s.height), P(a), P(b), P(e));
            ASSERT_TRUE(parity::SameOutput(d, e)) << s;
        }
    }
}

// ---- Whole methods at every processor level ----

// An image of random contents, a map image of 8-bit levels, and a premultiplied picture (every colour
// byte at most its alpha), for the methods' calls.
std::unique_ptr<Image> Random(composetest::Kind k, uint32_t w, uint32_t h, uint32_t seed, ShapedEnum shaping = Straight) {
    // The same seed and size are meant to give the same picture on each call, which lets a method
    // be rerun on equal inputs at each level. Premultiplying applies to Shaped 4:4:4:4 images
    // alone; other kinds keep their random bytes whatever the shaping argument.
    auto image = composetest::Make(k, w, h, TopDown, shaping);
    composetest::Randomize(*image, seed);
    if (shaping == Shaped && k == composetest::Kind::Rgba)
        for (uint32_t i = 0; i + 3 < image->GetMemorySize(0); i += 4) {
            uint8_t* p = image->GetMemoryPointer(0) + i;
            // Integer division rounds down, so the product can never exceed the alpha in p[3]: a
            // colour of 200 under alpha 128 becomes 25600 / 255 = 100. The alpha byte itself stays
            // as it was drawn.
            for (int c = 0; c < 3; ++c) p[c] = uint8_t(p[c] * p[3] / 255);
        }
    return image;
}
// Makes the one-byte-per-pixel picture used as wipe map, as separate alpha, as key output and as
// the destination of SumOfAbsDiffs. Its pitch differs from that of a 32-bit image, so raw calls
// have to pass it separately.
std::unique_ptr<Image> MapImage(uint32_t w, uint32_t h, uint32_t seed) {
    auto image = std::make_unique<Image>(ImageDescriptor(w, h, ColorSpaceAlpha, Sampling4444, OrderRGB, Packed,
                                                         Progressive, FieldPackingDefault, TopDown, Bits8, 1.0f, Straight),
                                         16, 4);
    composetest::Randomize(*image, seed);
    return image;
}

// Every compositor method, in every style (those it refuses too), at every level against the scalar
// level: the answer and every byte of the destination, with records drawn from the seed (factors,
// softness, ramps and band widths from their edges and past them to values between). Widths around
// the kernels' steps, odd ones too; 4:4:4:4, 4:2:2 and 4:2:2:4 layouts.
TEST(CompositorMethodParity, EveryLevelGivesTheScalarLevelsBytes) {
    using composetest::Kind;
    // std::function lets lambdas of different types share one array. The name starts the failure
    // message, and the gradient wipes' "4:4:4:4" and "raw" names are the same strings that the
    // wipe test below looks up with KnownDifferenceOf, so keep the spellings in step.
    struct Call {
        const char* name;
        // Runs the method on fresh images made from `seed`, returns the destination's planes.
        std::function<std::vector<uint8_t>(OruCompositor&, uint32_t w, ProcessingStyleEnum style, uint32_t seed)> run;
    };
    // Adding the answer as one last byte lets a single vector comparison cover both the picture
    // and the return value. The cast keeps the low 8 bits, so an answer of -1 is stored as 255.
    auto answerAnd = [](int32_t r, Image& d) {
        std::vector<uint8_t> out = composetest::Planes(d);
        out.push_back(uint8_t(r));
        return out;
    };
    // Three rows make the methods step from row to row by the pitch, which a single row would not
    // exercise.
    const uint32_t h = 3;
    const Call calls[] = {
        {"Fill 4:4:4:4", [&](OruCompositor& c, uint32_t w, ProcessingStyleEnum st, uint32_t seed) {
             // The destination starts as random bytes from the seed and not blank. Bytes that a
             // method leaves alone, or a whole picture it refuses to touch, therefore take part in
             // the comparison as well.
             auto d = Random(Kind::Rgba, w, h, seed);
             ImageView dv(d.get());
             // The argument after the colour alternates between 0 and a pattern with the seed's
             // parity, so over the widths and styles both forms are run.
             return answerAnd(c.Fill(dv, 0x80402010u, seed % 2 ? 0u : 0x00FF00FFu, st), *d);
         }},
        {"Fill 4:2:2:4 and its alpha", [&](OruCompositor& c, uint32_t w, ProcessingStyleEnum st, uint32_t seed) {
             auto d = Random(Kind::UyvyAlpha, w, h, seed);
             ImageView dv(d.get());
             const int32_t r = c.Fill(dv, 0x80402010u, 0, st);
             // Both answers are packed into one: 1 from Fill and 2 from FillAlpha give 10. The
             // first is stored before this line, so Fill has finished before FillAlpha writes to
             // the same image.
             return answerAnd(r * 8 + c.FillAlpha(dv, 0x99, st), *d);
         }},
        {"Fill 8-bit", [&](OruCompositor& c, uint32_t w, ProcessingStyleEnum st, uint32_t seed) {
             auto d = Random(Kind::Gray8, w, h, seed);
             ImageView dv(d.get());
             return answerAnd(c.Fill(dv, 0x37, 0, st), *d);
         }},
        {"CrossDissolve 4:4:4:4", [&](OruCompositor& c, uint32_t w, ProcessingStyleEnum st, uint32_t seed) {
             // The seeds differ by one so that the two sources and the destination hold different
             // pictures. With equal sources, a kernel that mixed them in the wrong proportion or
             // order could go unnoticed.
             auto a = Random(Kind::Rgba, w, h, seed), b = Random(Kind::Rgba, w, h, seed + 1), d = Random(Kind::Rgba, w, h, seed + 2);
             ImageView av(a.get()), bv(b.get()), dv(d.get());
             return answerAnd(c.CrossDissolve(av, bv, dv, FactorOf(seed), st), *d);
         }},
        {"CrossDissolve 4:2:2:4 with 4:2:2", [&](OruCompositor& c, uint32_t w, ProcessingStyleEnum st, uint32_t seed) {
             // The second source has no alpha plane while the first and the destination do, so
             // this covers the mixed case that the calls with matching layouts miss.
             auto a = Random(Kind::UyvyAlpha, w, h, seed), b = Random(Kind::Uyvy, w, h, seed + 1),
                  d = Random(Kind::UyvyAlpha, w, h, seed + 2);
             ImageView av(a.get()), bv(b.get()), dv(d.get());
             return answerAnd(c.CrossDissolve(av, bv, dv, FactorOf(seed), st), *d);
         }},
        {"CrossDissolve 4:2:2", [&](OruCompositor& c, uint32_t w, ProcessingStyleEnum st, uint32_t seed) {
             auto a = Random(Kind::Uyvy, w, h, seed), b = Random(Kind::Uyvy, w, h, seed + 1), d = Random(Kind::Uyvy, w, h, seed + 2);
             ImageView av(a.get()), bv(b.get()), dv(d.get());
             return answerAnd(c.CrossDissolve(av, bv, dv, FactorOf(seed), st), *d);
         }},
        {"CrossDissolve raw", [&](OruCompositor& c, uint32_t w, ProcessingStyleEnum st, uint32_t seed) {
             auto a = Random(Kind::Rgba, w, h, seed), b = Random(Kind::Rgba, w, h, seed + 1), d = Random(Kind::Rgba, w, h, seed + 2);
             auto word = [](Image& i) { return reinterpret_cast<uint32_t*>(i.GetMemoryPointer(0)); };
             // The raw form takes one pitch per image. All three are the same kind and width and
             // are made the same way, so the first one's pitch serves for each of them.
             const int32_t p = int32_t(a->GetPitch(0));
             // The raw form takes the style as an unsigned number, so the style -1 from the loop
             // below arrives as 0xFFFFFFFF.
             return answerAnd(c.CrossDissolve(word(*a), word(*b), word(*d), w, h, p, p, p, FactorOf(seed), uint32_t(st)), *d);
         }},
        {"CompositeTwoSources", [&](OruCompositor& c, uint32_t w, ProcessingStyleEnum st, uint32_t seed) {
             auto a = Random(Kind::Rgba, w, h, seed), b = Random(Kind::Rgba, w, h, seed + 1), d = Random(Kind::Rgba, w, h, seed + 2);
             ImageView av(a.get()), bv(b.get()), dv(d.get());
             return answerAnd(c.CompositeTwoSources(av, bv, dv, st), *d);
         }},
        {"CompositeTwoSrcAndAlpha", [&](OruCompositor& c, uint32_t w, ProcessingStyleEnum st, uint32_t seed) {
             auto a = Random(Kind::Rgba, w, h, seed), b = Random(Kind::Rgba, w, h, seed + 1), m = MapImage(w, h, seed + 3),
                  d = Random(Kind::Rgba, w, h, seed + 2);
             ImageView av(a.get()), bv(b.get()), mv(m.get()), dv(d.get());
             return answerAnd(c.CompositeTwoSrcAndAlpha(av, bv, mv, dv, st), *d);
         }},
        {"CompositeUnshapedAoverBwithFadeOfA", [&](OruCompositor& c, uint32_t w, ProcessingStyleEnum st, uint32_t seed) {
             // Only the destination is made Shaped, and so starts premultiplied; the two sources
             // stay Straight with unrelated colour and alpha bytes.
             auto a = Random(Kind::Rgba, w, h, seed), b = Random(Kind::Rgba, w, h, seed + 1),
                  d = Random(Kind::Rgba, w, h, seed + 2, Shaped);
             ImageView av(a.get()), bv(b.get()), dv(d.get());
             return answerAnd(c.CompositeUnshapedAoverBwithFadeOfA(av, bv, dv, FactorOf(seed), st), *d);
         }},
        {"CompositeTwoSrcAndAlphaGradient 4:4:4:4", [&](OruCompositor& c, uint32_t w, ProcessingStyleEnum st, uint32_t seed) {
             auto a = Random(Kind::Rgba, w, h, seed), b = Random(Kind::Rgba, w, h, seed + 1), m = MapImage(w, h, seed + 3),
                  d = Random(Kind::Rgba, w, h, seed + 2);
             ImageView av(a.get()), bv(b.get()), mv(m.get()), dv(d.get());
             // Position and softness come from one seed. When it is a multiple of 3 both take
             // table entries, with indexes modulo 9 and 7 that can meet in any pairing: seed 30
             // gives position 1.0 with softness 254.0.
             return answerAnd(c.CompositeTwoSrcAndAlphaGradient(av, bv, mv, dv, FactorOf(seed), SoftnessOf(seed), st), *d);
         }},
        {"CompositeTwoSrcAndAlphaGradient 4:2:2:4", [&](OruCompositor& c, uint32_t w, ProcessingStyleEnum st, uint32_t seed) {
             auto a = Random(Kind::UyvyAlpha, w, h, seed), b = Random(Kind::UyvyAlpha, w, h, seed + 1),
                  m = MapImage(w, h, seed + 3), d = Random(Kind::UyvyAlpha, w, h, seed + 2);
             ImageView av(a.get()), bv(b.get()), mv(m.get()), dv(d.get());
             return answerAnd(c.CompositeTwoSrcAndAlphaGradient(av, bv, mv, dv, FactorOf(seed), SoftnessOf(seed), st), *d);
         }},
        {"CompositeTwoSrcAndAlphaGradient raw", [&](OruCompositor& c, uint32_t w, ProcessingStyleEnum st, uint32_t seed) {
             // The map here is a 4:4:4:4 image, so the same pitch serves for all four pointers.
             // The wipe test below passes an 8-bit map with a pitch of its own to the same
             // overload.
             auto a = Random(Kind::Rgba, w, h, seed), b = Random(Kind::Rgba, w, h, seed + 1), m = Random(Kind::Rgba, w, h, seed + 3),
                  d = Random(Kind::Rgba, w, h, seed + 2);
             auto word = [](Image& i) { return reinterpret_cast<uint32_t*>(i.GetMemoryPointer(0)); };
             const int32_t p = int32_t(a->GetPitch(0));
             return answerAnd(c.CompositeTwoSrcAndAlphaGradient(word(*a), word(*b), word(*m), word(*d), w, h, p, p, p, p,
                                                                FactorOf(seed), RampOf(seed), uint32_t(st)),
                              *d);
         }},
        {"CompositeTwoSrcAndAlphaGradientWithBorder", [&](OruCompositor& c, uint32_t w, ProcessingStyleEnum st, uint32_t seed) {
             auto a = Random(Kind::Rgba, w, h, seed), b = Random(Kind::Rgba, w, h, seed + 1), m = MapImage(w, h, seed + 3),
                  d = Random(Kind::Rgba, w, h, seed + 2);
             ImageView av(a.get()), bv(b.get()), mv(m.get()), dv(d.get());
             // Dividing the seed by 7 and 49 keeps the three widths from moving together. Seed 147
             // gives -3.0, then 40000.0 from 21, then -3.0 again from 3, so edge widths of
             // different bands meet in one call.
             return answerAnd(c.CompositeTwoSrcAndAlphaGradientWithBorder(av, bv, mv, dv, FactorOf(seed), WidthOf(seed),
                                                                          WidthOf(seed / 7), WidthOf(seed / 49),
                                                                          0x00FF0000u, st),
                              *d);
         }},
        {"CompositeTwoSrcCSCAndAlphaGradient", [&](OruCompositor& c, uint32_t w, ProcessingStyleEnum st, uint32_t seed) {
             auto a = Random(Kind::Rgba, w, h, seed), b = Random(Kind::Rgba, w, h, seed + 1), m = Random(Kind::Rgba, w, h, seed + 3),
                  d = Random(Kind::Rgba, w, h, seed + 2);
             auto word = [](Image& i) { return reinterpret_cast<uint32_t*>(i.GetMemoryPointer(0)); };
             const int32_t p = int32_t(a->GetPitch(0));
             // The third value after the pitches is a ramp and not a softness, so it comes from
             // RampOf, as in the raw gradient call above.
             return answerAnd(c.CompositeTwoSrcCSCAndAlphaGradient(word(*a), word(*b), word(*m), word(*d), w, h, p, p, p,
                                                                   p, FactorOf(seed), RampOf(seed), uint32_t(st)),
                              *d);
         }},
        {"CompositeTwoSrcAndAlphaGradientWithBorder 4:2:2:4", [&](OruCompositor& c, uint32_t w, ProcessingStyleEnum st, uint32_t seed) {
             auto a = Random(Kind::UyvyAlpha, w, h, seed), b = Random(Kind::UyvyAlpha, w, h, seed + 1),
                  m = MapImage(w, h, seed + 3), d = Random(Kind::UyvyAlpha, w, h, seed + 2);
             ImageView av(a.get()), bv(b.get()), mv(m.get()), dv(d.get());
             return answerAnd(c.CompositeTwoSrcAndAlphaGradientWithBorder(av, bv, mv, dv, FactorOf(seed), WidthOf(seed),
                                                                          WidthOf(seed / 7), WidthOf(seed / 49),
                                                                          0x8040C020u, st),
                              *d);
         }},
        {"AoverB 4:2:2:4", [&](OruCompositor& c, uint32_t w, ProcessingStyleEnum st, uint32_t seed) {
             // The background and the destination carry shaping value 2 while the foreground stays
             // Straight. Random does not premultiply this kind, so their bytes remain plain random
             // ones.
             auto a = Random(Kind::UyvyAlpha, w, h, seed), b = Random(Kind::UyvyAlpha, w, h, seed + 1, ShapedEnum(2)),
                  d = Random(Kind::UyvyAlpha, w, h, seed + 2, ShapedEnum(2));
             ImageView av(a.get()), bv(b.get()), dv(d.get());
             return answerAnd(c.AoverB(av, bv, dv, st), *d);
         }},
        {"CompositeTwoSources raw", [&](OruCompositor& c, uint32_t w, ProcessingStyleEnum st, uint32_t seed) {
             auto a = Random(Kind::Rgba, w, h, seed), b = Random(Kind::Rgba, w, h, seed + 1), d = Random(Kind::Rgba, w, h, seed + 2);
             auto word = [](Image& i) { return reinterpret_cast<uint32_t*>(i.GetMemoryPointer(0)); };
             const int32_t p = int32_t(a->GetPitch(0));
             return answerAnd(c.CompositeTwoSources(word(*a), word(*b), word(*d), w, h, p, p, p, uint32_t(st)), *d);
         }},
        {"CompositeTwoSrcAndAlpha raw", [&](OruCompositor& c, uint32_t w, ProcessingStyleEnum st, uint32_t seed) {
             auto a = Random(Kind::Rgba, w, h, seed), b = Random(Kind::Rgba, w, h, seed + 1), m = MapImage(w, h, seed + 3),
                  d = Random(Kind::Rgba, w, h, seed + 2);
             auto word = [](Image& i) { return reinterpret_cast<uint32_t*>(i.GetMemoryPointer(0)); };
             const int32_t p = int32_t(a->GetPitch(0));
             // The 8-bit map has shorter rows than the word images, so its own pitch goes in the
             // third place; using `p` there would step past its rows.
             return answerAnd(c.CompositeTwoSrcAndAlpha(word(*a), word(*b), word(*m), word(*d), w, h, p, p,
                                                        int32_t(m->GetPitch(0)), p, uint32_t(st)),
                              *d);
         }},
        {"SumOfAbsDiffs", [&](OruCompositor& c, uint32_t w, ProcessingStyleEnum st, uint32_t seed) {
             // The 8-bit image is the output here, filled with random bytes beforehand, and its
             // planes are what answerAnd compares.
             auto a = Random(Kind::Rgba, w, h, seed), b = Random(Kind::Rgba, w, h, seed + 1), m = MapImage(w, h, seed + 3);
             auto word = [](Image& i) { return reinterpret_cast<uint32_t*>(i.GetMemoryPointer(0)); };
             const int32_t p = int32_t(a->GetPitch(0));
             return answerAnd(c.SumOfAbsDiffs(word(*a), word(*b), m->GetMemoryPointer(0), w, h, p, p,
                                              int32_t(m->GetPitch(0)), uint32_t(st)),
                              *m);
         }},
        {"XSubPixelPosition", [&](OruCompositor& c, uint32_t w, ProcessingStyleEnum st, uint32_t seed) {
             auto a = Random(Kind::Rgba, w, h, seed), d = Random(Kind::Rgba, w, h, seed + 2);
             auto word = [](Image& i) { return reinterpret_cast<uint32_t*>(i.GetMemoryPointer(0)); };
             const int32_t p = int32_t(a->GetPitch(0));
             // FactorOf also supplies positions outside 0 to 1, such as 1.5 and -0.5, so the
             // handling of those has to agree between levels too.
             return answerAnd(c.XSubPixelPosition(word(*a), word(*d), w, h, p, p, FactorOf(seed), uint32_t(st)), *d);
         }},
        {"memory probes", [&](OruCompositor& c, uint32_t w, ProcessingStyleEnum st, uint32_t seed) {
             auto a = Random(Kind::Rgba, w, h, seed), b = Random(Kind::Rgba, w, h, seed + 1), d = Random(Kind::Rgba, w, h, seed + 2);
             ImageView av(a.get()), bv(b.get()), dv(d.get());
             // Both results start at 7, so a probe that refuses its style and leaves them alone
             // yields the same known value at each level instead of an uninitialised one.
             uint32_t one = 7, two = 7;
             // The three answers are joined in decimal places: 1, 1 and 1 give 1011. The order of
             // the calls does not matter, since each writes to its own output and they share
             // nothing but the sources they read.
             const int32_t r = c.ReadOnlySingleSource(av, one, st) * 1000 + c.ReadOnlyTwoSources(av, bv, two, st) * 10 +
                               c.ReadTwoSourcesWriteDst(av, bv, dv, st);
             std::vector<uint8_t> out = answerAnd(r % 251, *d);
             // The single answer byte holds just r % 251, which is 7 for 1011, so the full value
             // is added here with the two probe results, each as four bytes with the lowest first.
             for (const uint32_t v : {one, two, uint32_t(r)})
                 for (int k = 0; k < 4; ++k) out.push_back(uint8_t(v >> (8 * k)));
             return out;
         }},
    };
    for (const Call& call : calls)
        for (const int32_t style : {-1, 0, 1, 2, 3, 4, 5, 6})
            for (const uint32_t w : {1u, 3u, 8u, 15u, 17u, 33u, 70u}) {
                // The seed depends on width and style but not on the level, so each level works on
                // the same pictures and parameters. The sum is unsigned: style -1 wraps and simply
                // takes one off.
                const uint32_t seed = parity::Seed() + w * 31 + uint32_t(style);
                parity::SameAtEveryLevel(std::string(call.name) + " at style " + std::to_string(style) + ", width " +
                                             std::to_string(w),
                                         [&](parity::CpuLevel level) {
                                             // The capability setting is declared before the
                                             // compositor, so it is in place when the object is
                                             // built and, as locals are destroyed in reverse
                                             // order, is still there when the object goes.
                                             // Swapping the two lines would construct the
                                             // compositor under another setting.
                                             colortest::CapabilitiesAt at{OruCompositor::CPUinstructionSet, level};
                                             OruCompositor c;
                                             return call.run(c, w, ProcessingStyleEnum(style), seed);
                                         });
            }
}

// The one exception in the table of known differences, held to its bound and reaching it: the 32-bit
// wipe's 8-pixel rule at integer SSE and SSE2 against the float rule the scalar level runs, with A
// black, B white and a map of every level, so that each byte lies as far from the scalar level's as its
// weight does. Records from the worst case (3 levels at softness 200.5, position 0.1), the 2 levels of
// a softness of 0 or 0.1, to those past the rule's range (a softness above 254 at low positions, raw
// thresholds below -1, ramps above 1 or below 1/255 under a negative threshold, NaN), and random ones.
TEST(GradientWipeParity, TheMmxRuleKeepsToTheTablesBoundAndReachesIt) {
    using composetest::Kind;
    // One type serves both forms of the wipe, with `raw` deciding how the two numbers are read and
    // which overload is called.
    struct Record {
        bool raw;
        double a, b;  // views: position and softness; raw: threshold and ramp
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    std::vector<Record> records = {{false, 0.1, 200.5}, {false, 0.02, 0.0},   {false, 0.0, 0.1},   {false, 0.3, 300.0},
                                   {false, 0.0, 1000.0}, {false, 0.0, 32768.0}, {false, 0.9, 40000.0}, {true, 0.5, 0.1},
                                   {true, -1.2, 0.5},   {true, -0.5, 0.001},  {true, 0.2, 1.5},    {true, nan, 0.5},
                                   {true, 0.0, 1.0}};
    parity::Rng rng(parity::Seed());
    // The 300 rounds below add one view record and one raw record each, 600 on top of the 13 fixed
    // ones.
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    for (int i = 0; i < 300; ++i) {
        // Softness runs logarithmically from 0 to just under 40000; a draw of 0.5 gives about 199.
        // Draws inside braces are evaluated left to right, so the records are repeatable for a
        // given seed.
        records.push_back({false, unit(rng), std::exp(unit(rng) * std::log(40001.0)) - 1});
        // Thresholds run evenly from -1.2 up to 1.0, a draw of 0.5 giving -0.1, and ramps
        // logarithmically from 0.001 to 2.0. Both ranges thus reach beyond the limits named above.
        records.push_back({true, unit(rng) * 2.2 - 1.2, std::exp(unit(rng) * std::log(2000.0)) / 1000.0});
    }
    auto run = [](const Record& r, parity::CpuLevel level) {
        colortest::CapabilitiesAt at{OruCompositor::CPUinstructionSet, level};
        // One row of 256 pixels gives one pixel to each possible map level. The 1024 used below is
        // that row's size in bytes, 256 pixels of 4.
        auto a = composetest::Make(Kind::Rgba, 256, 1), b = composetest::Make(Kind::Rgba, 256, 1),
             d = composetest::Make(Kind::Rgba, 256, 1), m = MapImage(256, 1, 0);
        std::memset(a->GetMemoryPointer(0), 0, 1024);
        std::memset(b->GetMemoryPointer(0), 0xFF, 1024);
        // Replaces the random map contents with a ramp, so pixel g is blended by map level g and a
        // single call goes through the whole range of levels.
        for (int g = 0; g < 256; ++g) m->GetMemoryPointer(0)[g] = uint8_t(g);
        OruCompositor c;
        int32_t answer;
        if (r.raw) {
            auto word = [](Image& i) { return reinterpret_cast<uint32_t*>(i.GetMemoryPointer(0)); };
            // The word images have a pitch of 1024 and the 8-bit map one of 256. The style is
            // given as the number 2 here, where the view form below names IntegerSimd.
            answer = c.CompositeTwoSrcAndAlphaGradient(word(*a), word(*b), word(*m), word(*d), 256, 1, 1024, 1024, 256,
                                                       1024, r.a, r.b, 2);
        } else {
            ImageView av(a.get()), bv(b.get()), mv(m.get()), dv(d.get());
            answer = c.CompositeTwoSrcAndAlphaGradient(av, bv, mv, dv, r.a, r.b, IntegerSimd);
        }
        std::vector<uint8_t> out = composetest::Planes(*d);
        out.push_back(uint8_t(answer));
        return out;
    };
    int worst = 0;
    for (const Record& r : records) {
        // The scalar result is worked out once per record and serves as the reference for each
        // level in the inner loop.
        const std::vector<uint8_t> scalar = run(r, parity::CpuLevel::Scalar);
        for (const parity::CpuLevel l : parity::LevelsToCheck()) {
            const std::vector<uint8_t> got = run(r, l);
            ASSERT_EQ(got.size(), scalar.size());
            // The answer is the last byte and must match exactly. It is checked before the
            // tolerant comparison, where a difference within the bound would otherwise pass.
            ASSERT_EQ(got.back(), scalar.back()) << "the answers differ";
            // The entry depends on both the form of the wipe and the level. A null result means no
            // difference is allowed there, and the bound below falls to 0.
            const parity::KnownDifference* known = parity::KnownDifferenceOf(
                r.raw ? "CompositeTwoSrcAndAlphaGradient raw" : "CompositeTwoSrcAndAlphaGradient 4:4:4:4", l);
            int apart = 0;
            // The bytes are widened to int before subtracting, so the distance is right in both
            // directions: 3 against 5 gives 2.
            for (size_t i = 0; i < got.size(); ++i) apart = std::max(apart, std::abs(int(got[i]) - int(scalar[i])));
            EXPECT_LE(apart, known ? known->bound : 0)
                << (r.raw ? "threshold " : "position ") << r.a << (r.raw ? ", ramp " : ", softness ") << r.b
                << " at level " << win32::CpuLevelName(l);
            worst = std::max(worst, apart);
            // An entry is reported as seen only for a real difference. The check at the end of the
            // test relies on these reports to find entries that were not needed.
            if (apart) parity::NoteDifferenceSeen(known);
        }
    }
    // On a processor below this level nothing is expected to differ, so the check is skipped.
    // Elsewhere the worst distance must equal the bound, which keeps the table from being looser
    // than needed. The pointer is dereferenced, so this entry has to stay in the table.
    if (win32::GetCpuInfo().level >= win32::CpuLevel::Isse) {
        EXPECT_EQ(worst, parity::KnownDifferenceOf("CompositeTwoSrcAndAlphaGradient 4:4:4:4", win32::CpuLevel::Isse)->bound);
    }
    // Both forms' entries were needed at the levels this run reached.
    EXPECT_EQ(parity::EntriesNeverNeeded("CompositeTwoSrcAndAlphaGradient"), std::vector<std::string>{});
}

// The keyers in every style (refused ones too) at every level against the scalar level: the chroma
// keyer on 4:2:2 and 4:2:2:4 sources with and without a background and a key, the luma and linear
// keyers.
TEST(KeyerParity, EveryLevelGivesTheScalarLevelsBytes) {
    using composetest::Kind;
    for (const int32_t style : {-1, 0, 1, 2, 3, 4, 5, 6})
        for (const uint32_t w : {1u, 3u, 8u, 15u, 17u, 33u}) {
            // As in the method test, the level plays no part in the seed, so the pictures and the
            // hue angle are the same at each level for a given width and style.
            const uint32_t h = 3, seed = parity::Seed() + w * 7 + uint32_t(style);
            for (const Kind kind : {Kind::Uyvy, Kind::UyvyAlpha})
                for (const bool background : {false, true})
                    parity::SameAtEveryLevel(
                        "ChromaKeyerYUV of " + std::string(kind == Kind::Uyvy ? "4:2:2" : "4:2:2:4") +
                            (background ? " over a background" : "") + " at style " + std::to_string(style) +
                            ", width " + std::to_string(w),
                        [&](parity::CpuLevel level) {
                            // The keyer and the compositor each have their own instruction set
                            // setting. Both are put at the level under test for the whole call, so
                            // that neither is left at the processor's own level.
                            colortest::CapabilitiesAt at{ChromaKeyerYUV::CPUinstructionSet, level};
                            colortest::CapabilitiesAt fill{OruCompositor::CPUinstructionSet, level};
                            // The background picture is made even when it is not passed, which
                            // keeps the source and destination the same in both cases.
                            auto s = Random(kind, w, h, seed), bg = Random(kind, w, h, seed + 1), d = Random(kind, w, h, seed + 2);
                            auto key = MapImage(w, h, seed + 3);
                            ImageView sv(s.get()), bv(bg.get()), dv(d.get()), kv(key.get());
                            ChromaKeyerYUV k;
                            // The hue angle varies with the seed from 100 to 189, so seed 95 gives
                            // 105, while the other settings stay fixed.
                            k.SetHueAngle(100 + seed % 90);
                            k.SetAcceptanceAngle(40);
                            k.SetSpillSuppressionAngle(20);
                            k.SetSpillSuppressionGain(0.7);
                            k.SetKeyGain(1.5);
                            std::vector<uint8_t> out = composetest::Planes(*d);
                            out.clear();
                            // The background is optional and goes in by pointer, null for keying
                            // without one. The key goes in by pointer as well, and its image is
                            // compared below as a second output.
                            const int32_t r = k.Do(sv, background ? &bv : nullptr, dv, &kv, ProcessingStyleEnum(style));
                            out = composetest::Planes(*d);
                            const std::vector<uint8_t> keyBytes = composetest::Planes(*key);
                            // The result is the destination's planes, then the key's, then the
                            // answer, so a level that differs in the key alone still fails.
                            out.insert(out.end(), keyBytes.begin(), keyBytes.end());
                            out.push_back(uint8_t(r));
                            return out;
                        });
            for (const bool linear : {false, true})
                parity::SameAtEveryLevel(std::string(linear ? "LinearKeyer" : "LumaKeyer") + " at style " +
                                             std::to_string(style) + ", width " + std::to_string(w),
                                         [&](parity::CpuLevel level) {
                                             // Both keyers' settings are put at the level
                                             // whichever one this round runs, so the lambda needs
                                             // no separate set-up for each.
                                             colortest::CapabilitiesAt a{LumaKeyer::CPUinstructionSet, level};
                                             colortest::CapabilitiesAt b{LinearKeyer::CPUinstructionSet, level};
                                             auto s = Random(Kind::UyvyAlpha, w, h, seed), d = Random(Kind::UyvyAlpha, w, h, seed + 2);
                                             ImageView sv(s.get()), dv(d.get());
                                             int32_t r;
                                             if (linear) {
                                                 LinearKeyer k;
                                                 // The two keyers get the same six values, here and
                                                 // in the other branch, and run on the same pictures.
                                                 // Each is compared with its own scalar result, not
                                                 // with the other keyer.
                                                 k.Set(0.4, 0.2, 0.1, 0.9, 0.05, false);
                                                 r = k.Do(sv, dv, ProcessingStyleEnum(style));
                                             } else {
                                                 LumaKeyer k;
                                                 k.Set(0.4, 0.2, 0.1, 0.9, 0.05, false);
                                                 r = k.Do(sv, dv, ProcessingStyleEnum(style));
                                             }
                                             std::vector<uint8_t> out = composetest::Planes(*d);
                                             // The answer goes in as the last byte here too, so a
                                             // style refused at one level and accepted at another
                                             // shows up even if the pictures happen to match.
                                             out.push_back(uint8_t(r));
                                             return out;
                                         });
        }
}

}  // namespace
