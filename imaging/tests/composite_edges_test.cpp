// The compositor and the chroma keyer on client memory at its edges: rows any number of bytes apart
// and planes that start at any byte (the harness is in client_planes.h).
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "imaging/composite/chroma_keyer.h"
#include "imaging/composite/compositor.h"
#include "imaging/tests/client_planes.h"
#include "imaging/tests/composite_images.h"

namespace {

using namespace Oru;
using namespace composetest;
using namespace clientplanes;

// 4:2:2 pictures 16 pixels wide (32-byte rows) and 32-bit pictures 8 pixels wide (32-byte rows),
// so that every pitch of the table is the row plus a few bytes; 16-pixel maps and key views.
constexpr uint32_t kW422 = 16, kW4444 = 8, kH = 5;

// Gives 24 cases, three styles times eight variants. A case holds only plane sizes and a function;
// the function runs later, over planes handed to it, so it has to carry everything else it needs.
std::vector<Case> KeyerCases() {
    std::vector<Case> cases;
    for (ProcessingStyleEnum style : {FloatingPointScalar, IntegerSimd, SseSinglePrecision})
        for (int variant = 0; variant < 8; ++variant) {
            // The bits of variant switch the optional inputs independently: variant 5 (binary 101)
            // has a background and a key view but no source alpha, and variant 0 has none of them.
            const bool background = variant & 1, alpha = variant & 2, key = variant & 4;
            Case c;
            c.name = "chroma keyer style " + std::to_string(style) + (background ? ", background" : "") +
                     (alpha ? ", source alpha" : "") + (key ? ", key view" : "");
            // Each pair is bytes per row and number of rows. All five planes are listed even when
            // the variant leaves some out, so the indexes used in run stay the same.
            c.planes = {{32, kH}, {kW422, kH}, {32, kH}, {32, kH}, {kW422, kH}};  // src, alpha, bg, dst, key
            // The capture is by value because style and the flags are loop locals that are gone
            // when run is called; captured by reference they would dangle.
            c.run = [=](std::vector<Plane>& p) {
                auto src = Over(alpha ? Kind::UyvyAlpha : Kind::Uyvy, kW422, kH, p[0], alpha ? &p[1] : nullptr);
                auto bg = Over(Kind::Uyvy, kW422, kH, p[2]), dst = Over(Kind::Uyvy, kW422, kH, p[3]);
                auto keyImage = Over(Kind::Gray8, kW422, kH, p[4]);
                // The views are made from raw pointers, so the images must stay in their
                // unique_ptr until Do has returned.
                ImageView sv(src.get()), bv(bg.get()), dv(dst.get()), kv(keyImage.get());
                ChromaKeyerYUV keyer;
                keyer.SetHueAngle(230), keyer.SetAcceptanceAngle(120), keyer.SetSpillSuppressionGain(0.5);
                keyer.SetSplitScreenHeight(3, true);
                // A null background or key view asks for the form without that input. Its plane
                // still exists then, but no view of it reaches the keyer.
                return keyer.Do(sv, background ? &bv : nullptr, dv, key ? &kv : nullptr, style);
            };
            cases.push_back(c);
        }
    return cases;
}

// Gives six cases for each of four styles: the border wipe on 32-bit pixels with a one-byte map,
// on 4:2:2 and 4:2:2:4 with maps of one and two bytes, and one colour-converting wipe.
std::vector<Case> WipeCases() {
    std::vector<Case> cases;
    for (ProcessingStyleEnum style : {FloatingPointScalar, FixedPointScalar, IntegerSimd, SseSinglePrecision}) {
        const std::string s = " style " + std::to_string(style);
        for (Kind k : {Kind::Rgba, Kind::Uyvy, Kind::UyvyAlpha})
            for (int mapBytes : {1, 2}) {
                if (k == Kind::Rgba && mapBytes == 2) continue;
                // Both widths make a 32-byte picture row (8 x 4 or 16 x 2). That is why the
                // picture planes below are fixed at 32 bytes while the alpha and map planes follow
                // w.
                const uint32_t w = k == Kind::Rgba ? kW4444 : kW422;
                const bool alpha = k == Kind::UyvyAlpha;
                Case c;
                c.name = std::string("border wipe ") + (k == Kind::Rgba ? "32-bit" : alpha ? "4:2:2:4" : "4:2:2") +
                         ", " + std::to_string(mapBytes) + "-byte map" + s;
                // a, alpha a, b, alpha b, map, dst, alpha dst
                c.planes = {{32, kH}, {w, kH}, {32, kH}, {w, kH}, {w * mapBytes, kH}, {32, kH}, {w, kH}};
                c.run = [=](std::vector<Plane>& p) {
                    auto a = Over(k, w, kH, p[0], alpha ? &p[1] : nullptr);
                    auto b = Over(k, w, kH, p[2], alpha ? &p[3] : nullptr);
                    auto d = Over(k, w, kH, p[5], alpha ? &p[6] : nullptr);
                    // Only channel 0 gets a buffer and a pitch; the other entries of both arrays
                    // are zero-initialised. The pitch comes from the plane and not from w *
                    // mapBytes, so that the map's rows may lie apart too.
                    uint8_t* buffers[4] = {p[4].First()};
                    const uint32_t bpl[4] = {uint32_t(p[4].Pitch())};
                    // Built straight from a descriptor because the depth follows mapBytes, and
                    // Describe takes no depth. The map is a local, so mv must not outlive this
                    // call.
                    Image map(buffers, bpl,
                              ImageDescriptor(w, kH, ColorSpaceAlpha, Sampling4444, OrderRGB, Packed, Progressive,
                                              FieldPackingDefault, TopDown, mapBytes == 2 ? Bits16 : Bits8, 1.0f,
                                              Straight),
                              1, 1);
                    ImageView av(a.get()), bv(b.get()), dv(d.get()), mv(&map);
                    return OruCompositor().CompositeTwoSrcAndAlphaGradientWithBorder(av, bv, mv, dv, 0.5, 20, 30, 40,
                                                                                      0xFF2080E0u, style);
                };
                cases.push_back(c);
            }
        Case csc;
        csc.name = "colour-converting wipe" + s;
        // The sources hold 16 pixels in 32 bytes, two bytes a pixel, while the destination takes
        // four bytes a pixel, 4 * 16 = 64 a row. The map has one byte a pixel.
        csc.planes = {{32, kH}, {32, kH}, {kW422, kH}, {4 * kW422, kH}};  // a, b, map, dst
        csc.run = [=](std::vector<Plane>& p) {
            return OruCompositor().CompositeTwoSrcCSCAndAlphaGradient(
                reinterpret_cast<uint32_t*>(p[0].First()), reinterpret_cast<uint32_t*>(p[1].First()),
                reinterpret_cast<uint32_t*>(p[2].First()), reinterpret_cast<uint32_t*>(p[3].First()), kW422, kH,
                p[0].Pitch(), p[1].Pitch(), p[2].Pitch(), p[3].Pitch(), 0.4, 0.3, style);
        };
        cases.push_back(csc);
    }
    return cases;
}

uint32_t* W(Plane& p) { return p.Words(); }

// The 32-bit word kernels: 19 words a row (vector steps and a tail) on every method's raw form and
// the view forms that have none.
std::vector<Case> WordCases() {
    // 19 words are four steps of four words and a tail of three. A row is 76 bytes, not a multiple
    // of 16, so even in a tightly packed plane the rows start at different distances from a
    // 16-byte boundary.
    constexpr uint32_t n = 19, rb = 4 * n;
    std::vector<Case> cases;
    // Capturing cases by reference is fine as long as add is used only inside this function. The
    // arguments arrive by value and are moved into the case.
    auto add = [&](std::string name, std::vector<std::pair<uint32_t, uint32_t>> planes,
                   std::function<int32_t(std::vector<Plane>&)> run) {
        cases.push_back({std::move(name), std::move(planes), std::move(run)});
    };
    // Style 3 is included although the raw cross-dissolve answers 100 for it: a refused call is
    // also a case, with an answer and planes like the others.
    for (uint32_t style : {0u, 1u, 2u, 3u}) {
        const std::string s = " style " + std::to_string(style);
        // The raw forms take the style as a number and the view forms take the enum, so the same
        // value is kept in both types.
        const auto st = ProcessingStyleEnum(style);
        add("cross-dissolve" + s, {{rb, kH}, {rb, kH}, {rb, kH}}, [=](std::vector<Plane>& p) {
            return OruCompositor().CrossDissolve(W(p[0]), W(p[1]), W(p[2]), n, kH, p[0].Pitch(), p[1].Pitch(),
                                                 p[2].Pitch(), 0.3, style);
        });
        add("two sources" + s, {{rb, kH}, {rb, kH}, {rb, kH}}, [=](std::vector<Plane>& p) {
            return OruCompositor().CompositeTwoSources(W(p[0]), W(p[1]), W(p[2]), n, kH, p[0].Pitch(), p[1].Pitch(),
                                                       p[2].Pitch(), style);
        });
        // The alpha plane has one byte a pixel, n a row, yet the raw form takes it through a word
        // pointer. Its pitch still counts bytes.
        add("two sources and alpha" + s, {{rb, kH}, {rb, kH}, {n, kH}, {rb, kH}}, [=](std::vector<Plane>& p) {
            return OruCompositor().CompositeTwoSrcAndAlpha(W(p[0]), W(p[1]), W(p[2]), W(p[3]), n, kH, p[0].Pitch(),
                                                           p[1].Pitch(), p[2].Pitch(), p[3].Pitch(), style);
        });
        add("gradient wipe" + s, {{rb, kH}, {rb, kH}, {n, kH}, {rb, kH}}, [=](std::vector<Plane>& p) {
            return OruCompositor().CompositeTwoSrcAndAlphaGradient(W(p[0]), W(p[1]), W(p[2]), W(p[3]), n, kH,
                                                                   p[0].Pitch(), p[1].Pitch(), p[2].Pitch(),
                                                                   p[3].Pitch(), 0.4, 0.2, style);
        });
        // 19 pixels of 4:2:2 need ten whole pairs, so a source row is 2 * 19 + 2 = 40 bytes. With
        // 38 the plane would end in the middle of the last pair.
        add("colour-converting wipe, odd width" + s, {{2 * n + 2, kH}, {2 * n + 2, kH}, {n, kH}, {rb, kH}},
            [=](std::vector<Plane>& p) {
                return OruCompositor().CompositeTwoSrcCSCAndAlphaGradient(W(p[0]), W(p[1]), W(p[2]), W(p[3]), n, kH,
                                                                          p[0].Pitch(), p[1].Pitch(), p[2].Pitch(),
                                                                          p[3].Pitch(), 0.4, 0.2, style);
            });
        add("difference map" + s, {{rb, kH}, {rb, kH}, {n, kH}}, [=](std::vector<Plane>& p) {
            return OruCompositor().SumOfAbsDiffs(W(p[0]), W(p[1]), p[2].First(), n, kH, p[0].Pitch(), p[1].Pitch(),
                                                 p[2].Pitch(), style);
        });
        add("sub-pixel shift" + s, {{rb, kH}, {rb, kH}}, [=](std::vector<Plane>& p) {
            return OruCompositor().XSubPixelPosition(W(p[0]), W(p[1]), n, kH, p[0].Pitch(), p[1].Pitch(), 0.3, style);
        });
        for (Kind k : {Kind::Rgba, Kind::Uyvy, Kind::UyvyAlpha}) {
            const bool pairs = k != Kind::Rgba, alpha = k == Kind::UyvyAlpha;
            // 2 * 19 - 1 = 37 pixels take 19 pairs, or 76 bytes, so rb serves both layouts. The
            // alpha plane, at one byte a pixel, has 37 bytes a row.
            const uint32_t w = pairs ? 2 * n - 1 : n;  // an odd 4:2:2 width: its last pair is half in
            const std::string kind = k == Kind::Rgba ? " 32-bit" : alpha ? " 4:2:2:4" : " 4:2:2";
            add("fill" + kind + s, {{rb, kH}, {w, kH}}, [=](std::vector<Plane>& p) {
                auto d = Over(k, w, kH, p[0], alpha ? &p[1] : nullptr);
                ImageView v(d.get());
                OruCompositor c;
                const int32_t r = c.Fill(v, 0x80FF1040u, 0xFFFFFFFFu, st);
                // The second fill works on the result of the first, and its mask replaces only
                // byte 2 and the upper half of byte 0. Scaling r by 1000 keeps the answers apart:
                // 100 from the first call gives 100000, 100 from the second gives 100.
                return r * 1000 + c.Fill(v, 0x11223344u, 0x00FF00F0u, st);
            });
            add("cross-dissolve view" + kind + s, {{rb, kH}, {w, kH}, {rb, kH}, {w, kH}, {rb, kH}, {w, kH}},
                [=](std::vector<Plane>& p) {
                    auto a = Over(k, w, kH, p[0], alpha ? &p[1] : nullptr);
                    auto b = Over(k, w, kH, p[2], alpha ? &p[3] : nullptr);
                    auto d = Over(k, w, kH, p[4], alpha ? &p[5] : nullptr);
                    ImageView av(a.get()), bv(b.get()), dv(d.get());
                    return OruCompositor().CrossDissolve(av, bv, dv, 0.7, st);
                });
            add("probes" + kind + s, {{rb, kH}, {w, kH}, {rb, kH}, {w, kH}, {rb, kH}, {w, kH}, {8, 1}},
                [=](std::vector<Plane>& p) {
                    auto a = Over(k, w, kH, p[0], alpha ? &p[1] : nullptr);
                    auto b = Over(k, w, kH, p[2], alpha ? &p[3] : nullptr);
                    auto d = Over(k, w, kH, p[4], alpha ? &p[5] : nullptr);
                    ImageView av(a.get()), bv(b.get()), dv(d.get());
                    OruCompositor c;
                    uint32_t r[2] = {};
                    // The operands of a sum may be evaluated in any order. That is harmless here
                    // because the calls write to different places: r[0], r[1] and d.
                    const int32_t answer = c.ReadOnlySingleSource(av, r[0], st) +
                                           c.ReadOnlyTwoSources(av, bv, r[1], st) +
                                           c.ReadTwoSourcesWriteDst(av, bv, dv, st);
                    // The two results get a plane of their own, so they are kept with the pixels.
                    // The copy goes through memcpy because the plane may start at any byte, where
                    // a uint32_t store would be misaligned.
                    std::memcpy(p[6].First(), r, 8);
                    return answer;
                });
        }
        add("fade A over B" + s, {{rb, kH}, {rb, kH}, {rb, kH}}, [=](std::vector<Plane>& p) {
            auto a = Over(Kind::Rgba, n, kH, p[0]), b = Over(Kind::Rgba, n, kH, p[1]);
            auto d = Over(Kind::Rgba, n, kH, p[2], nullptr, Shaped);
            ImageView av(a.get()), bv(b.get()), dv(d.get());
            return OruCompositor().CompositeUnshapedAoverBwithFadeOfA(av, bv, dv, 0.6, st);
        });
        add("A over B" + s, {{rb, kH}, {2 * n - 1, kH}, {rb, kH}, {2 * n - 1, kH}, {rb, kH}, {2 * n - 1, kH}},
            [=](std::vector<Plane>& p) {
                auto a = Over(Kind::UyvyAlpha, 2 * n - 1, kH, p[0], &p[1]);
                // AoverB answers 4 when b is straight, so b carries ShapedEnum(2) while a stays
                // straight.
                auto b = Over(Kind::UyvyAlpha, 2 * n - 1, kH, p[2], &p[3], ShapedEnum(2));
                auto d = Over(Kind::UyvyAlpha, 2 * n - 1, kH, p[4], &p[5], ShapedEnum(2));
                ImageView av(a.get()), bv(b.get()), dv(d.get());
                return OruCompositor().AoverB(av, bv, dv, st);
            });
    }
    return cases;
}

// Runs all three lists, 72 word cases, 24 keyer cases and 24 wipe cases, under each layout of
// kMisaligned.
TEST(CompositorEdges, WordKernelsTakePlanesStartingAtAnyByte) {
    std::vector<Case> cases = WordCases();
    for (Case& c : KeyerCases()) cases.push_back(c);
    for (Case& c : WipeCases()) cases.push_back(c);
    // Each check takes the next seed, so a seed belongs to one pair of case and layout. Adding or
    // reordering cases shifts the seeds of those that follow.
    uint32_t seed = 1000;
    for (const Case& c : cases)
        for (const Layout& l : kMisaligned) Check(c, l, seed++);
}

// The word cases are left out here. The keyer and wipe planes have rows of 8, 16, 32 or 64 bytes,
// so a kernel that rounded its step to a multiple of four or eight would drift from the true row
// start whenever the pad is no such multiple.
TEST(CompositorEdges, KeyerAndWipesStepByTheExactPitch) {
    std::vector<Case> cases = KeyerCases();
    for (Case& c : WipeCases()) cases.push_back(c);
    uint32_t seed = 1;
    for (const Case& c : cases)
        for (uint32_t pad : kPads) Check(c, {pad, 0}, seed++);
}

}  // namespace
