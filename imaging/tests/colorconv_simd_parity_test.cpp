// Every variant of the integer SIMD kernels (both loops, twins, one-buffer forms) at every
// processor level against its scalar model.
#include <algorithm>
#include <cstdio>
#include <random>

#include "imaging/colorconv/simd/color_kernels.h"
#include "imaging/colorconv/scalar_kernels.h"
#include "imaging/colorconv/simd/alpha_rows.h"
#include "imaging/colorconv/simd/layout_rows.h"
#include "imaging/colorconv/simd/matrix_rows.h"
#include "imaging/colorconv/simd/subsample_rows.h"
#include "imaging/colorconv/simd_parameter_block.h"
#include "imaging/tests/colorconv_images.h"
#include "imaging/tests/colorconv_parity.h"

namespace {

using namespace Oru;
using colortest::KernelVariant;
using colortest::PlaneKind;
using F = FormatCode;

// Fills the unused slots of a side. A side always names four plane slots, so a packed format is
// {kind, N, N, N} and a colour-plus-alpha format keeps slots 1 and 2 at N and uses slots 0 and 3.
constexpr PlaneKind N = PlaneKind::None;

// A level with no routine of its own in any colour family checks nothing new.
template <class Table>
bool Differs(const Table& (*select)(CPUinstructionSetEnum), CPUinstructionSetEnum level) {
    // The two tables are compared byte for byte, so a single entry that changes from the level
    // just below is enough to make the level count. The level passed in must have a predecessor,
    // because level - 1 is cast straight back to the enum and handed to the selector.
    return std::memcmp(&select(level), &select(CPUinstructionSetEnum(level - 1)), sizeof(Table)) != 0;
}
// One family with a routine of its own is enough to have the level checked. A new family of row
// routines needs its selector added to this chain, otherwise a level that differs only in that
// family is taken for one that brings nothing new.
bool OwnRoutines(CPUinstructionSetEnum level) {
    return Differs(SelectMatrixRowRoutines, level) || Differs(SelectLayoutRowRoutines, level) ||
           Differs(SelectSubsampleRowRoutines, level) || Differs(SelectAlphaRowRoutines, level);
}
// Returns a fresh copy on each call, so a test may change widths or heights (as SubsamplingKernels
// does) without touching the shapes of the others.
colortest::ParityShapes Shapes() {
    colortest::ParityShapes s = colortest::DefaultShapes();
    s.levelHasOwnRoutines = OwnRoutines;
    return s;
}

// A caller's matrix and offsets that are not multiples of 1/8192 (bodies and double tails differ)
// and push the fixed-point lanes and sums into saturation.
SimdParameterBlock CallersBlock(F s, F d, uint32_t seed) {
    // A fixed seed keeps the block the same from run to run of one build, so a failing variant
    // fails again with the same numbers. The callers pass 7, 13 and 17, which gives each group of
    // kernels a matrix of its own.
    std::mt19937 rng(seed);
    // At the scale of 8192 mentioned above, 3.9 becomes 31948.8, still below the signed 16-bit
    // limit of 32767, while 4.0 would give 32768 and pass it. A single coefficient therefore fits,
    // and it is the products and sums, with offsets of up to 300 either way, that go out of range.
    std::uniform_real_distribution<double> coefficient(-3.9, 3.9), offset(-300, 300);
    double m[16], o[8];
    // All sixteen coefficients are drawn before the eight offsets, from one generator. Swapping
    // the loops or adding a draw between them changes each value that follows for the same seed.
    for (double& c : m) c = coefficient(rng);
    for (double& c : o) c = offset(rng);
    return BuildSimdParameterBlock(s, d, m, o);
}

// The matrix kernels with the pair's default block and with a caller's block.
void AddMatrixVariants(std::vector<KernelVariant>& v, const std::string& name, F s, F d, PlaneKind from, PlaneKind to,
                       std::function<void(const PlaneSet&, const PlaneSet&, uint32_t, uint32_t,
                                          const SimdParameterBlock&)> run) {
    // Each call adds two variants, the pair's default block first and the caller's block second,
    // so the number of variants is twice the number of calls.
    for (int caller = 0; caller < 2; ++caller) {
        // The block is built once, while the list is being filled, and not inside the run
        // function. Every processor level and size of this variant therefore works from identical
        // parameters, and a difference can only come from the kernel. Null matrix and offset
        // pointers select the pair's default.
        const SimdParameterBlock b = caller ? CallersBlock(s, d, 7) : BuildSimdParameterBlock(s, d, nullptr, nullptr);
        // The run function and the block are captured by value because the variant is called
        // later, from CheckParity, when this loop's locals are gone. A reference to b would
        // dangle.
        v.push_back({name + (caller ? " (caller's matrix)" : ""), {{from, N, N, N}}, {{to, N, N, N}},
                     [run, b](const PlaneSet& src, const PlaneSet& dst, uint32_t w, uint32_t h) {
                         run(src, dst, w, h, b);
                     }});
    }
}

// The list is only filled here; nothing runs until CheckParity at the end. Five kernels in two
// loops with two blocks give 20 variants, and the two SSE2 kernels with two blocks add 4, so 24 in
// all.
TEST(ColorKernelParity, PackedAndFourTwoTwoToRgb) {
    std::vector<KernelVariant> v;
    // The flag is the last argument of each Mmx kernel and picks one of its two loops. Both are
    // forced here, whatever the processor would prefer, so the plain loop is covered on a machine
    // that would normally take the other one.
    for (bool isse : {true, false}) {
        const std::string loop = isse ? " integer-SSE loop" : " plain loop";
        // This packed kernel learns its direction only from the parameter block. It is exercised
        // from RGB to Uyva here, and its SSE2 counterpart below in the opposite direction, from
        // Uyva to RGB.
        AddMatrixVariants(v, "ConvertPacked32Mmx" + loop, F::Rgb32, F::Uyva, PlaneKind::Words, PlaneKind::Words,
                          [isse](auto& s, auto& d, uint32_t w, uint32_t h, auto& b) {
                              ConvertPacked32Mmx(s.plane[0], d.plane[0], w, h, s.pitch[0], d.pitch[0], b, isse);
                          });
        AddMatrixVariants(v, "ConvertUyvyToRgb32Mmx" + loop, F::Uyvy, F::Rgb32, PlaneKind::Pairs, PlaneKind::Words,
                          [isse](auto& s, auto& d, uint32_t w, uint32_t h, auto& b) {
                              ConvertUyvyToRgb32Mmx(s.plane[0], d.plane[0], w, h, s.pitch[0], d.pitch[0], b, 77, isse);
                          });
        AddMatrixVariants(v, "ConvertYuy2ToRgb32Mmx" + loop, F::Yuy2, F::Rgb32, PlaneKind::Pairs, PlaneKind::Words,
                          [isse](auto& s, auto& d, uint32_t w, uint32_t h, auto& b) {
                              ConvertYuy2ToRgb32Mmx(s.plane[0], d.plane[0], w, h, s.pitch[0], d.pitch[0], b, 77, isse);
                          });
        AddMatrixVariants(v, "ConvertUyvyToRgb24Mmx" + loop, F::Uyvy, F::Rgb24, PlaneKind::Pairs, PlaneKind::Bytes3,
                          [isse](auto& s, auto& d, uint32_t w, uint32_t h, auto& b) {
                              ConvertUyvyToRgb24Mmx(s.plane[0], d.plane[0], w, h, s.pitch[0], d.pitch[0], b, isse);
                          });
        AddMatrixVariants(v, "ConvertYuy2ToRgb24Mmx" + loop, F::Yuy2, F::Rgb24, PlaneKind::Pairs, PlaneKind::Bytes3,
                          [isse](auto& s, auto& d, uint32_t w, uint32_t h, auto& b) {
                              ConvertYuy2ToRgb24Mmx(s.plane[0], d.plane[0], w, h, s.pitch[0], d.pitch[0], b, isse);
                          });
    }
    // The SSE2 kernels take no loop flag, so they are added once, outside the loop above. Inside
    // it they would only be listed twice with the same behaviour.
    AddMatrixVariants(v, "ConvertPacked32Sse2", F::Uyva, F::Rgb32, PlaneKind::Words, PlaneKind::Words,
                      [](auto& s, auto& d, uint32_t w, uint32_t h, auto& b) {
                          ConvertPacked32Sse2(s.plane[0], d.plane[0], w, h, s.pitch[0], d.pitch[0], b);
                      });
    AddMatrixVariants(v, "ConvertUyvyToRgb32Sse2", F::Uyvy, F::Rgb32, PlaneKind::Pairs, PlaneKind::Words,
                      [](auto& s, auto& d, uint32_t w, uint32_t h, auto& b) {
                          ConvertUyvyToRgb32Sse2(s.plane[0], d.plane[0], w, h, s.pitch[0], d.pitch[0], b, 200);
                      });
    colortest::CheckParity(v, Shapes());
}

// Kernels that take no parameter block, hence no default and caller's variants. Twelve kernels in
// two loops plus the SSE2 copy make 25 variants.
TEST(ColorKernelParity, LayoutKernels) {
    using K = PlaneKind;
    std::vector<KernelVariant> v;
    for (bool isse : {true, false}) {
        const std::string loop = isse ? " integer-SSE loop" : " plain loop";
        // Wraps a kernel with one plane on each side. The kernels differ in their extra arguments,
        // so each one comes as a small lambda with a common seven-argument shape that slips its
        // own constants in before the flag. The call and the flag are copied into the variant,
        // which outlives this helper.
        auto packed = [&](const char* name, K from, K to, auto call) {
            v.push_back({name + loop, {{from, N, N, N}}, {{to, N, N, N}},
                         [call, isse](const PlaneSet& s, const PlaneSet& d, uint32_t w, uint32_t h) {
                             call(s.plane[0], d.plane[0], w, h, s.pitch[0], d.pitch[0], isse);
                         }});
        };
        packed("ConvertUyvyToYuy2Mmx", K::Pairs, K::Pairs, [](auto s, auto d, auto w, auto h, auto sp, auto dp, bool i) {
            ConvertUyvyToYuy2Mmx(s, d, w, h, sp, dp, 0, i);
        });
        packed("ConvertUyvaToUyvyMmx", K::Words, K::Pairs, [](auto s, auto d, auto w, auto h, auto sp, auto dp, bool i) {
            ConvertUyvaToUyvyMmx(s, d, w, h, sp, dp, i);
        });
        packed("ConvertUyvyToUyvaMmx", K::Pairs, K::Words, [](auto s, auto d, auto w, auto h, auto sp, auto dp, bool i) {
            ConvertUyvyToUyvaMmx(s, d, w, h, sp, dp, 99, i);
        });
        packed("ConvertRgb32ToRgb24Mmx", K::Words, K::Bytes3, [](auto s, auto d, auto w, auto h, auto sp, auto dp, bool i) {
            ConvertRgb32ToRgb24Mmx(s, d, w, h, sp, dp, i);
        });
        packed("ConvertRgb24ToRgb32Mmx", K::Bytes3, K::Words, [](auto s, auto d, auto w, auto h, auto sp, auto dp, bool i) {
            ConvertRgb24ToRgb32Mmx(s, d, w, h, sp, dp, 99, i);
        });
        packed("ForceMonoChromaMmx", K::Pairs, K::Pairs, [](auto s, auto d, auto w, auto h, auto sp, auto dp, bool i) {
            ForceMonoChromaMmx(s, d, w, h, sp, dp, i);
        });
        // The flag is not the last argument of this kernel: i goes second to last and a fixed true
        // follows it. Both are plain bools, so exchanging them would still compile.
        packed("CopyPixelRowsMmx", K::Words, K::Words, [](auto s, auto d, auto w, auto h, auto sp, auto dp, bool i) {
            CopyPixelRowsMmx(s, d, w, h, sp, dp, i, true);
        });
        // Planar kernels receive the whole array of plane pointers and the array of pitches on
        // their planar side, but a single pointer and pitch on the packed side. For 4:2:2 the two
        // chroma planes are HalfRow; the 4:2:0 form below uses Half420 instead.
        v.push_back({"ConvertUyvyToYuv422pMmx" + loop, {{K::Pairs, N, N, N}}, {{K::Bytes1, K::HalfRow, K::HalfRow, N}},
                     [isse](const PlaneSet& s, const PlaneSet& d, uint32_t w, uint32_t h) {
                         ConvertUyvyToYuv422pMmx(s.plane[0], d.plane, w, h, s.pitch[0], d.pitch, isse);
                     }});
        v.push_back({"ConvertUyvyToYuv420pMmx" + loop, {{K::Pairs, N, N, N}}, {{K::Bytes1, K::Half420, K::Half420, N}},
                     [isse](const PlaneSet& s, const PlaneSet& d, uint32_t w, uint32_t h) {
                         ConvertUyvyToYuv420pMmx(s.plane[0], d.plane, w, h, s.pitch[0], d.pitch, isse);
                     }});
        v.push_back({"ConvertYuv422pToUyvyMmx" + loop, {{K::Bytes1, K::HalfRow, K::HalfRow, N}}, {{K::Pairs, N, N, N}},
                     [isse](const PlaneSet& s, const PlaneSet& d, uint32_t w, uint32_t h) {
                         ConvertYuv422pToUyvyMmx(s.plane, d.plane[0], w, h, s.pitch, d.pitch[0], isse);
                     }});
        // The one-buffer form gets only the first pointer and the first pitch, so it must work out
        // the position of its chroma from these and the image size. That is why the destination is
        // a single plane of kind OneBuffer422 and not three separate ones.
        v.push_back({"ConvertUyvyToYuv422pOneBufferMmx" + loop, {{K::Pairs, N, N, N}}, {{K::OneBuffer422, N, N, N}},
                     [isse](const PlaneSet& s, const PlaneSet& d, uint32_t w, uint32_t h) {
                         ConvertUyvyToYuv422pOneBufferMmx(s.plane[0], d.plane[0], w, h, s.pitch[0], d.pitch[0], isse);
                     }});
        v.push_back({"ConvertUyvyToYuv420pOneBufferMmx" + loop, {{K::Pairs, N, N, N}}, {{K::OneBuffer420, N, N, N}},
                     [isse](const PlaneSet& s, const PlaneSet& d, uint32_t w, uint32_t h) {
                         ConvertUyvyToYuv420pOneBufferMmx(s.plane[0], d.plane[0], w, h, s.pitch[0], d.pitch[0], isse);
                     }});
    }
    v.push_back({"CopyPixelRowsSse2", {{K::Words, N, N, N}}, {{K::Words, N, N, N}},
                 [](const PlaneSet& s, const PlaneSet& d, uint32_t w, uint32_t h) {
                     CopyPixelRowsSse2(s.plane[0], d.plane[0], w, h, s.pitch[0], d.pitch[0]);
                 }});
    colortest::CheckParity(v, Shapes());
}

// The subsampling kernels: widths 1 to 70, 719, 721 and 1366, each at three of the heights 1 to 9
// (4:2:0 line pairs and interlaced groups of four lines cut short at every place).
TEST(ColorKernelParity, SubsamplingKernels) {
    using K = PlaneKind;
    // Fifteen kernels take a parameter block and so give two variants each, and two more take
    // none. That is 32 variants per loop and 64 in all.
    std::vector<KernelVariant> v;
    for (bool isse : {true, false}) {
        const std::string loop = isse ? " integer-SSE loop" : " plain loop";
        AddMatrixVariants(v, "ConvertRgb32ToUyvyMmx" + loop, F::Rgb32, F::Uyvy, K::Words, K::Pairs,
                          [isse](auto& s, auto& d, uint32_t w, uint32_t h, auto& b) {
                              ConvertRgb32ToUyvyMmx(s.plane[0], d.plane[0], w, h, s.pitch[0], d.pitch[0], b, isse);
                          });
        AddMatrixVariants(v, "ConvertRgb24ToUyvyMmx" + loop, F::Rgb24, F::Uyvy, K::Bytes3, K::Pairs,
                          [isse](auto& s, auto& d, uint32_t w, uint32_t h, auto& b) {
                              ConvertRgb24ToUyvyMmx(s.plane[0], d.plane[0], w, h, s.pitch[0], d.pitch[0], b, isse);
                          });
        AddMatrixVariants(v, "ConvertRgb24ToYuy2Mmx" + loop, F::Rgb24, F::Yuy2, K::Bytes3, K::Pairs,
                          [isse](auto& s, auto& d, uint32_t w, uint32_t h, auto& b) {
                              ConvertRgb24ToYuy2Mmx(s.plane[0], d.plane[0], w, h, s.pitch[0], d.pitch[0], b, isse);
                          });
        // Planar sides: their own plane kinds, with the pair's default block and a caller's block.
        auto planar = [&](const std::string& name, F s, F d, colortest::Side from, colortest::Side to, auto call) {
            // Does for planar sides what AddMatrixVariants does for one-plane sides. It appends
            // the loop suffix to the name itself, so callers pass the bare kernel name, and it
            // hands the flag on to the call as its last argument.
            for (int caller = 0; caller < 2; ++caller) {
                // Built before the variant is stored and copied into it, so each level sees the
                // same block. The formats s and d matter only here: the kernel itself is told
                // nothing about them except through b.
                const SimdParameterBlock b = caller ? CallersBlock(s, d, 13) : BuildSimdParameterBlock(s, d, nullptr, nullptr);
                v.push_back({name + loop + (caller ? " (caller's matrix)" : ""), from, to,
                             [call, b, isse](const PlaneSet& src, const PlaneSet& dst, uint32_t w, uint32_t h) {
                                 call(src, dst, w, h, b, isse);
                             }});
            }
        };
        // Sides shared by the calls below. A side must match the pointers its kernel is given:
        // with s.plane the kernel may touch each slot listed, with s.plane[0] only the first. The
        // one-buffer kernels therefore take one420 where their twins take p420.
        const colortest::Side words{{K::Words, N, N, N}}, p420{{K::Bytes1, K::Half420, K::Half420, N}},
            p411{{K::Bytes1, K::Bytes1, K::Bytes1, N}}, block{{K::Bytes1, K::Block, N, N}},
            one420{{K::OneBuffer420, N, N, N}};
        planar("ConvertYuv420pToRgb32Mmx", F::Yuv420p, F::Rgb32, p420, words, [](auto& s, auto& d, auto w, auto h, auto& b, bool i) {
            ConvertYuv420pToRgb32Mmx(s.plane, d.plane[0], w, h, s.pitch, d.pitch[0], b, 255, i);
        });
        // Unlike the SSE2 kernels of the first test, this one also takes the loop flag, so it
        // belongs inside the loop. Its destination is Rgb32Studio, which puts the studio range
        // through the default block as well.
        planar("ConvertYuv420pToRgb32Sse2", F::Yuv420p, F::Rgb32Studio, p420, words, [](auto& s, auto& d, auto w, auto h, auto& b, bool i) {
            ConvertYuv420pToRgb32Sse2(s.plane, d.plane[0], w, h, s.pitch, d.pitch[0], b, 255, i);
        });
        planar("ConvertYuv420pToRgb32OneBufferMmx", F::Yuv420p, F::Rgb32, one420, words, [](auto& s, auto& d, auto w, auto h, auto& b, bool i) {
            ConvertYuv420pToRgb32OneBufferMmx(s.plane[0], d.plane[0], w, h, s.pitch[0], d.pitch[0], b, 255, i);
        });
        // The interlaced kernels use the same plane kinds as the progressive ones; only the format
        // code of the block and the kernel differ. The lines are grouped by four here instead of
        // by two, which is why the heights further down run to 9: two full groups and one line
        // over.
        planar("ConvertYuv420pInterlacedToRgb32Mmx", F::Yuv420pInterlaced, F::Rgb32, p420, words,
               [](auto& s, auto& d, auto w, auto h, auto& b, bool i) {
                   ConvertYuv420pInterlacedToRgb32Mmx(s.plane, d.plane[0], w, h, s.pitch, d.pitch[0], b, 255, i);
               });
        planar("ConvertYuv420pInterlacedToRgb32OneBufferMmx", F::Yuv420pInterlaced, F::Rgb32, one420, words,
               [](auto& s, auto& d, auto w, auto h, auto& b, bool i) {
                   ConvertYuv420pInterlacedToRgb32OneBufferMmx(s.plane[0], d.plane[0], w, h, s.pitch[0], d.pitch[0], b, 255, i);
               });
        planar("ConvertRgb32ToYuv420pMmx", F::Rgb32, F::Yuv420p, words, p420, [](auto& s, auto& d, auto w, auto h, auto& b, bool i) {
            ConvertRgb32ToYuv420pMmx(s.plane[0], d.plane, w, h, s.pitch[0], d.pitch, b, i);
        });
        planar("ConvertRgb32ToYuv420pOneBufferMmx", F::Rgb32, F::Yuv420p, words, one420,
               [](auto& s, auto& d, auto w, auto h, auto& b, bool i) {
                   ConvertRgb32ToYuv420pOneBufferMmx(s.plane[0], d.plane[0], w, h, s.pitch[0], d.pitch[0], b, i);
               });
        planar("ConvertRgb32ToYuv420pInterlacedMmx", F::Rgb32, F::Yuv420pInterlaced, words, p420,
               [](auto& s, auto& d, auto w, auto h, auto& b, bool i) {
                   ConvertRgb32ToYuv420pInterlacedMmx(s.plane[0], d.plane, w, h, s.pitch[0], d.pitch, b, i);
               });
        planar("ConvertRgb32ToYuv420pInterlacedOneBufferMmx", F::Rgb32, F::Yuv420pInterlaced, words, one420,
               [](auto& s, auto& d, auto w, auto h, auto& b, bool i) {
                   ConvertRgb32ToYuv420pInterlacedOneBufferMmx(s.plane[0], d.plane[0], w, h, s.pitch[0], d.pitch[0], b, i);
               });
        planar("ConvertRgb32ToYuv411pMmx", F::Rgb32Studio, F::Yuv411p, words, p411, [](auto& s, auto& d, auto w, auto h, auto& b, bool i) {
            ConvertRgb32ToYuv411pMmx(s.plane[0], d.plane, w, h, s.pitch[0], d.pitch, b, i);
        });
        planar("ConvertYuv411pToRgb32Mmx", F::Yuv411p, F::Rgb32, p411, words, [](auto& s, auto& d, auto w, auto h, auto& b, bool i) {
            ConvertYuv411pToRgb32Mmx(s.plane, d.plane[0], w, h, s.pitch, d.pitch[0], b, 255, i);
        });
        planar("ConvertRgb32ToYuv422BlockMmx", F::Rgb32Studio, F::Yuv422Block, words, block,
               [](auto& s, auto& d, auto w, auto h, auto& b, bool i) {
                   ConvertRgb32ToYuv422BlockMmx(s.plane[0], d.plane, w, h, s.pitch[0], d.pitch, b, i);
               });
        // No parameter block is involved in going between Uyvy and the block layout, so these two
        // are added directly and not through the planar helper, which would list each of them
        // twice.
        v.push_back({"ConvertUyvyToYuv422BlockMmx" + loop, {{K::Pairs, N, N, N}}, block,
                     [isse](const PlaneSet& s, const PlaneSet& d, uint32_t w, uint32_t h) {
                         ConvertUyvyToYuv422BlockMmx(s.plane[0], d.plane, w, h, s.pitch[0], d.pitch, isse);
                     }});
        v.push_back({"ConvertYuv422BlockToUyvyMmx" + loop, block, {{K::Pairs, N, N, N}},
                     [isse](const PlaneSet& s, const PlaneSet& d, uint32_t w, uint32_t h) {
                         ConvertYuv422BlockToUyvyMmx(s.plane, d.plane[0], w, h, s.pitch, d.pitch[0], isse);
                     }});
    }
    colortest::ParityShapes shapes = Shapes();
    // The default widths are dropped, not extended. The new list holds 70 + 3 = 73 widths; at
    // three heights each that makes 219 sizes per variant, where all nine heights would make 657.
    shapes.widths.clear();
    for (uint32_t w = 1; w <= 70; ++w) shapes.widths.push_back(w);
    for (uint32_t w : {719u, 721u, 1366u}) shapes.widths.push_back(w);
    shapes.maxHeight = 9;
    shapes.heightsPerWidth = 3;  // every height meets many widths without the whole product
    colortest::CheckParity(v, shapes);
}

// Premultiply, un-premultiply, 4:2:2 + alpha to and from RGB32, re-packing and plus functions. The
// alpha-plane kernels write the destination alpha plane too (slot 3 of the destination side).
TEST(ColorKernelParity, AlphaKernels) {
    using K = PlaneKind;
    // In colourAlpha the alpha plane sits in slot 3, with slots 1 and 2 empty, and the helpers
    // below read plane[3] and pitch[3] to match. Moving it to slot 1 would have to be done in all
    // of them together.
    const colortest::Side words{{K::Words, N, N, N}}, colourAlpha{{K::Pairs, N, N, K::Bytes1}};
    std::vector<KernelVariant> v;
    // Takes a kernel with exactly six arguments, so the SSE2 functions can be passed by name. A
    // kernel with a trailing flag is first wrapped in a lambda that supplies it.
    auto packed = [&](const std::string& name, auto call) {
        v.push_back({name, words, words, [call](const PlaneSet& s, const PlaneSet& d, uint32_t w, uint32_t h) {
                         call(s.plane[0], d.plane[0], w, h, s.pitch[0], d.pitch[0]);
                     }});
    };
    // The argument order is source colour, source alpha, destination colour, destination alpha,
    // the size, and then the four pitches in that same order. Keep pointers and pitches in step
    // when adding a kernel, since a swapped pair of pitches has the same type and compiles.
    auto alphaBoth = [&](const std::string& name, auto call) {
        v.push_back({name, colourAlpha, colourAlpha, [call](const PlaneSet& s, const PlaneSet& d, uint32_t w, uint32_t h) {
                         call(s.plane[0], s.plane[3], d.plane[0], d.plane[3], w, h, s.pitch[0], s.pitch[3], d.pitch[0],
                              d.pitch[3]);
                     }});
    };
    packed("ShapePackedSse2", ShapePackedSse2);
    packed("UnshapeRgb32Sse2", UnshapeRgb32Sse2);
    alphaBoth("ShapePlanarAlphaSse2", ShapePlanarAlphaSse2);
    alphaBoth("UnshapeUyvyAlphaSse2", UnshapeUyvyAlphaSse2);
    alphaBoth("UnshapeUyvyAlphaSse", UnshapeUyvyAlphaSse);
    // Five variants were added above without a flag. Each pass of this loop adds 2 shaping
    // kernels, 13 block-driven kernels with two blocks each and 3 re-packing kernels, or 31, so
    // the full list has 67.
    for (bool flag : {true, false}) {
        const std::string loop = flag ? " (flag set)" : " (flag clear)";
        // The generic lambda forwards whatever the helper passes and appends the flag, which gives
        // a seven-argument kernel the six-argument shape the helper calls. The flag is captured by
        // value because the loop variable is gone when the variants run.
        packed("ShapeRgb32Mmx" + loop, [flag](auto... a) { ShapeRgb32Mmx(a..., flag); });
        alphaBoth("ShapeUyvyAlphaMmx" + loop, [flag](auto... a) { ShapeUyvyAlphaMmx(a..., flag); });
        for (int caller = 0; caller < 2; ++caller) {
            const std::string block = loop + (caller ? " (caller's matrix)" : "");
            // Captures by reference, which is fine because it is called only within this
            // iteration, from the two helpers and the plus loop, and its result is copied into
            // each variant. It must not be stored in a variant itself.
            auto make = [&](F s, F d) {
                return caller ? CallersBlock(s, d, 17) : BuildSimdParameterBlock(s, d, nullptr, nullptr);
            };
            // For kernels that read colour and alpha and write packed pixels. The names s and d
            // stand for format codes in the helper and for plane sets in the stored lambda, so the
            // block has to be built before that lambda, where the codes are still visible.
            auto alphaIn = [&](const std::string& name, F s, F d, auto call) {
                const SimdParameterBlock b = make(s, d);
                v.push_back({name + block, colourAlpha, words,
                             [call, b, flag](const PlaneSet& s, const PlaneSet& d, uint32_t w, uint32_t h) {
                                 call(s.plane[0], s.plane[3], d.plane[0], w, h, s.pitch[0], s.pitch[3], d.pitch[0], b,
                                      flag);
                             }});
            };
            // The mirror of alphaIn: one source plane and two destination planes. Both the colour
            // plane and the alpha plane are listed on the destination side, so an error in either
            // is seen by the comparison.
            auto alphaOut = [&](const std::string& name, F s, F d, auto call) {
                const SimdParameterBlock b = make(s, d);
                v.push_back({name + block, words, colourAlpha,
                             [call, b, flag](const PlaneSet& s, const PlaneSet& d, uint32_t w, uint32_t h) {
                                 call(s.plane[0], d.plane[0], d.plane[3], w, h, s.pitch[0], d.pitch[0], d.pitch[3], b,
                                      flag);
                             }});
            };
            alphaIn("ConvertUyvyAlphaPremulToRgb32Mmx", F::UyvyAlphaPremul, F::Rgb32, ConvertUyvyAlphaPremulToRgb32Mmx);
            alphaIn("ConvertUyvyAlphaToRgb32Mmx", F::UyvyAlpha, F::Rgb32Studio, ConvertUyvyAlphaToRgb32Mmx);
            alphaIn("ConvertUyvyAlphaToRgb32PremulMmx", F::UyvyAlpha, F::Rgb32Premul, ConvertUyvyAlphaToRgb32PremulMmx);
            alphaOut("ConvertRgb32ToUyvyAlphaMmx", F::Rgb32, F::UyvyAlpha, ConvertRgb32ToUyvyAlphaMmx);
            alphaOut("ConvertRgb32ToUyvyAlphaPremulMmx", F::Rgb32Studio, F::UyvyAlphaPremul,
                     ConvertRgb32ToUyvyAlphaPremulMmx);
            alphaOut("ConvertRgb32PremulToUyvyAlphaMmx", F::Rgb32Premul, F::UyvyAlpha, ConvertRgb32PremulToUyvyAlphaMmx);
            // The index in this array is the plus function's number and goes into the variant's
            // name, so the order of the entries matters: exchanging two would leave the test
            // passing but name the wrong function on a failure.
            const PlusFunctionKernel plus[7] = {
                ConvertRgb32ClampedToUyvaPlus0Mmx, ConvertRgb32ClampedToUyvaPlus1Mmx, ConvertRgb32ClampedToUyvaPlus2Mmx,
                ConvertRgb32ClampedToUyvaPlus3Mmx, ConvertRgb32ClampedToUyvaPlus4Mmx, ConvertRgb32ClampedToUyvaPlus5Mmx,
                ConvertRgb32ClampedToUyvaPlus6Mmx};
            for (int n = 0; n < 7; ++n) {
                // Even numbers start from Rgb32Clamped and odd ones from Rgb32StudioClamped, so
                // both sources are covered without doubling the variants: 0, 2, 4 and 6 use the
                // first, 1, 3 and 5 the second.
                const SimdParameterBlock b = make(n % 2 ? F::Rgb32StudioClamped : F::Rgb32Clamped, F::Uyva);
                // The pointer is copied out of the array because the array ends with this
                // iteration, while the variant is called only after the loops have finished.
                const PlusFunctionKernel kernel = plus[n];
                v.push_back({"plus function " + std::to_string(n) + block, words, words,
                             [kernel, b, flag](const PlaneSet& s, const PlaneSet& d, uint32_t w, uint32_t h) {
                                 kernel(s.plane[0], d.plane[0], w, h, s.pitch[0], d.pitch[0], b, flag);
                             }});
            }
        }
        // These three re-packing kernels take no parameter block, so they stand outside the loop
        // over the caller's matrix and are added once for each state of the flag.
        v.push_back({"ConvertUyvaToUyvyAlphaMmx" + loop, words, colourAlpha,
                     [flag](const PlaneSet& s, const PlaneSet& d, uint32_t w, uint32_t h) {
                         ConvertUyvaToUyvyAlphaMmx(s.plane[0], d.plane[0], d.plane[3], w, h, s.pitch[0], d.pitch[0],
                                                   d.pitch[3], flag);
                     }});
        v.push_back({"ConvertYuvaToUyvyAlphaMmx" + loop, words, colourAlpha,
                     [flag](const PlaneSet& s, const PlaneSet& d, uint32_t w, uint32_t h) {
                         ConvertYuvaToUyvyAlphaMmx(s.plane[0], d.plane[0], d.plane[3], w, h, s.pitch[0], d.pitch[0],
                                                   d.pitch[3], flag);
                     }});
        v.push_back({"ConvertUyvyAlphaToUyvaMmx" + loop, colourAlpha, words,
                     [flag](const PlaneSet& s, const PlaneSet& d, uint32_t w, uint32_t h) {
                         ConvertUyvyAlphaToUyvaMmx(s.plane[0], s.plane[3], d.plane[0], w, h, s.pitch[0], s.pitch[3],
                                                   d.pitch[0], flag);
                     }});
    }
    colortest::CheckParity(v, Shapes());
}

// The plain forms that hand the whole call to a scalar routine give exactly its bytes; the forms
// whose scalar twin computes otherwise keep their own rule with the flag clear (their two forms give
// the same bytes), so that a conversion does not change with the processor level.
TEST(ColorKernelParity, FlagClearFormsGiveTheBytesOfTheFlagSetOnes) {
    using K = PlaneKind;
    const colortest::Side words{{K::Words, N, N, N}}, colourAlpha{{K::Pairs, N, N, K::Bytes1}};
    // The three blocks are captured by reference in the cases below. They have to stay declared
    // ahead of the cases and in the same scope, since the runs happen in the loop at the end of
    // the test.
    const SimdParameterBlock premulToRgb = BuildSimdParameterBlock(F::UyvyAlphaPremul, F::Rgb32, nullptr, nullptr);
    const SimdParameterBlock toPremul = BuildSimdParameterBlock(F::Rgb32, F::UyvyAlphaPremul, nullptr, nullptr);
    const SimdParameterBlock fromPremul = BuildSimdParameterBlock(F::Rgb32Premul, F::UyvyAlpha, nullptr, nullptr);
    // One kernel with both of its forms behind a single function. The last argument chooses the
    // form: false for the one under test, true for its reference.
    struct Pair {
        const char* name;
        colortest::Side from, to;
        // form(false) the flag-clear form, form(true) the form it must equal: the scalar routine or the
        // flag-set form.
        std::function<void(const PlaneSet&, const PlaneSet&, uint32_t, uint32_t, bool)> run;
    };
    // The first three cases compare the flag-clear form with the separate scalar routine. The last
    // three pass the argument straight on as the kernel's flag, so there the two forms of the same
    // kernel are compared with each other. Extra constants, such as the 9 in the first case, must
    // be equal in both branches.
    const Pair cases[] = {
        {"ConvertUyvyToUyvaMmx", {{K::Pairs, N, N, N}}, words, [](auto& s, auto& d, auto w, auto h, bool other) {
             if (!other) ConvertUyvyToUyvaMmx(s.plane[0], d.plane[0], w, h, s.pitch[0], d.pitch[0], 9, false);
             else ConvertUyvyToUyvaScalar(s.plane[0], d.plane[0], w, h, s.pitch[0], d.pitch[0], 9);
         }},
        {"ConvertUyvyAlphaToUyvaMmx", colourAlpha, words, [](auto& s, auto& d, auto w, auto h, bool other) {
             if (!other) ConvertUyvyAlphaToUyvaMmx(s.plane[0], s.plane[3], d.plane[0], w, h, s.pitch[0], s.pitch[3], d.pitch[0], false);
             else ConvertUyvyAlphaToUyvaScalar(s.plane[0], s.plane[3], d.plane[0], w, h, s.pitch[0], s.pitch[3], d.pitch[0]);
         }},
        {"ShapeUyvyAlphaMmx", colourAlpha, colourAlpha, [](auto& s, auto& d, auto w, auto h, bool other) {
             if (!other) ShapeUyvyAlphaMmx(s.plane[0], s.plane[3], d.plane[0], d.plane[3], w, h, s.pitch[0], s.pitch[3], d.pitch[0], d.pitch[3], false);
             else ShapeUyvyAlphaScalar(s.plane[0], s.plane[3], d.plane[0], d.plane[3], w, h, s.pitch[0], s.pitch[3], d.pitch[0], d.pitch[3]);
         }},
        {"ConvertUyvyAlphaPremulToRgb32Mmx", colourAlpha, words, [&](auto& s, auto& d, auto w, auto h, bool other) {
             ConvertUyvyAlphaPremulToRgb32Mmx(s.plane[0], s.plane[3], d.plane[0], w, h, s.pitch[0], s.pitch[3], d.pitch[0], premulToRgb, other);
         }},
        {"ConvertRgb32ToUyvyAlphaPremulMmx", words, colourAlpha, [&](auto& s, auto& d, auto w, auto h, bool other) {
             ConvertRgb32ToUyvyAlphaPremulMmx(s.plane[0], d.plane[0], d.plane[3], w, h, s.pitch[0], d.pitch[0], d.pitch[3], toPremul, other);
         }},
        {"ConvertRgb32PremulToUyvyAlphaMmx", words, colourAlpha, [&](auto& s, auto& d, auto w, auto h, bool other) {
             ConvertRgb32PremulToUyvyAlphaMmx(s.plane[0], d.plane[0], d.plane[3], w, h, s.pitch[0], d.pitch[0], d.pitch[3], fromPremul, other);
         }},
    };
    for (const Pair& c : cases)
        for (uint32_t w : {1u, 2u, 7u, 16u, 33u})
            for (uint32_t h : {1u, 3u}) {
                const mivo::parity::Layout in{h == 3, 3, 5}, out{false, 2, 1};
                colortest::SideBuffers src(c.from, w, h, in);
                // Both destinations are built from the same arguments, including the same 0x5A, so
                // a byte that neither form writes is equal in both, and a byte that only one form
                // writes shows up as a difference unless it happens to be 0x5A.
                colortest::SideBuffers a(c.to, w, h, out, 0x5A), b(c.to, w, h, out, 0x5A);
                // The seed comes from the size alone, for example 33 * 7 + 3 = 234 for 33x3, so a
                // failure repeats with the same pixels without noting any seed. The ten sizes give
                // ten different seeds.
                mivo::parity::Rng rng(w * 7 + h);
                src.Fill(mivo::parity::Pattern::Random, rng);
                // The reference runs first, then the flag-clear form, both from the same source
                // buffers. The comparison relies on neither of them changing the source.
                c.run(src.set, a.set, w, h, true);
                c.run(src.set, b.set, w, h, false);
                EXPECT_TRUE(SameOutput(a, b)) << c.name << " " << w << "x" << h;
            }
}


// RGB into packed 4:2:2 (and into the 4:2:2 colour plane of 4:2:2:4) in every style that converts the pair, at
// every processor level, widths 1 to 64 of random pixels (flat colour would hide a pair that takes another rule):
// every pair's Cb and Cr, vector steps and tails alike, are those of the pair's mean colour by the BT.601 model (a
// lone last pixel's are its own), within the engines' flooring (less than 1.5 below: style 0 floors each pixel's
// value before the mean); every level gives the scalar level's bytes.
TEST(ColorKernelParity, RgbToFourTwoTwoPairsTakeTheChromaOfTheirMeanColour) {
    struct Row {
        F s, d;
        std::vector<int32_t> styles;  // those that convert the pair
    };
    // Each style listed has to serve its pair, because the conversion is asserted to return 0. A
    // style that refuses the pair would fail the test, so the lists must follow what the engines
    // support.
    const Row rows[] = {
        {F::Rgb32, F::Uyvy, {0, 2, 5, 6}},        {F::Rgb32Premul, F::Uyvy, {0, 2, 5, 6}},
        {F::Rgb32Studio, F::Uyvy, {0, 2, 5, 6}},  {F::Rgb24, F::Uyvy, {0, 2, 5, 6}},
        {F::Rgb24, F::Yuy2, {0, 2, 5, 6}},        {F::Rgb32, F::Yuy2, {5, 6}},
        {F::Rgb32Studio, F::Yuy2, {5, 6}},        {F::Rgb32, F::UyvyAlpha, {0, 2, 5}},
        {F::Rgb32Studio, F::UyvyAlpha, {0, 2, 5}},
    };
    std::vector<mivo::parity::CpuLevel> levels = mivo::parity::LevelsToCheck();
    // Scalar has to come first: its pass checks the model and fills scalarBytes, which the later
    // levels are compared with. Placed later, the levels before it would be compared with an empty
    // vector.
    levels.insert(levels.begin(), mivo::parity::CpuLevel::Scalar);
    constexpr uint32_t kHeight = 2;
    mivo::parity::Rng rng(mivo::parity::Seed());
    double low = 0, high = 0;  // the furthest any chroma byte lies below and above the model
    for (const Row& row : rows)
        for (const int32_t style : row.styles)
            for (uint32_t w = 1; w <= 64; ++w) {
                SCOPED_TRACE(testing::Message() << int(row.s) << " -> " << int(row.d) << ", style " << style << ", width "
                                                << w << ", seed " << mivo::parity::Seed());
                // The source is made once per width and shared by all levels, so differing output
                // cannot come from differing input.
                auto src = colortest::MakeImage(row.s, w, kHeight);
                uint8_t* bytes = src->GetMemoryPointer(0);
                mivo::parity::FillBytes(bytes, src->GetMemorySize(0), mivo::parity::Pattern::Random, rng);
                // Studio RGB holds 16..235: beyond it a pixel's own chroma may leave 0..255, where the engines
                // clamp it before (style 0) or after (the others) taking the pair's mean.
                if (colortest::IsStudioRgb(row.s))
                    for (size_t i = 0; i < src->GetMemorySize(0); ++i) bytes[i] = uint8_t(16 + bytes[i] * 219 / 255);
                const colortest::Access sa = colortest::AccessOf(*src);
                std::vector<uint8_t> scalarBytes;
                for (const mivo::parity::CpuLevel l : levels) {
                    const auto level = CPUinstructionSetEnum(int(l));
                    // A named object, so that it lives until the end of the iteration and the
                    // conversion below runs while it is in force. An unnamed temporary would be
                    // destroyed at once, before the conversion.
                    colortest::ProcessorLevel at{level};
                    auto dst = colortest::MakeImage(row.d, w, kHeight);
                    ImageView sv(src.get()), dv(dst.get());
                    ColorSpaceConverter cc;
                    ASSERT_EQ(cc.Do(sv, dv, ProcessingStyleEnum(style), nullptr, nullptr), 0) << colortest::LevelName(level);
                    const colortest::Access da = colortest::AccessOf(*dst);
                    std::vector<uint8_t> bytes;
                    // Only the bytes of whole pairs are collected, not whatever follows them in
                    // the row. Width 5 takes 4 * 3 = 12 bytes, since the lone last pixel still
                    // fills a pair; width 4 takes 8. For UyvyAlpha this is the colour plane alone.
                    for (uint32_t y = 0; y < kHeight; ++y) bytes.insert(bytes.end(), da.at(0, 0, y), da.at(0, 4 * ((w + 1) / 2), y));
                    // The faster levels are not measured against the model again. Equality with
                    // the scalar bytes, which did pass the model, carries the same bound over to
                    // them.
                    if (level != ScalarOnly) {
                        ASSERT_EQ(bytes, scalarBytes) << colortest::LevelName(level) << " against scalar";
                        continue;
                    }
                    scalarBytes = bytes;
                    // The model reads the source bytes as the kernels do: a premultiplied colour unchanged.
                    auto colour = [&](uint32_t x, uint32_t y) {
                        // The colour bytes lie in the order blue, green, red, so p[2] is red. The
                        // pixel step is 3 bytes for Rgb24 and 4 for the other sources in the
                        // table.
                        const uint8_t* p = sa.at(0, (row.s == F::Rgb24 ? 3 : 4) * x, y);
                        colortest::Rgba c{double(p[2]), double(p[1]), double(p[0]), 255};
                        // Studio values are stretched to the full range before they enter the
                        // model: 16 becomes 0 and 235 becomes 255. The arithmetic is done in
                        // double, so this step adds no rounding loss that the tolerance would have
                        // to cover.
                        if (colortest::IsStudioRgb(row.s))
                            for (double* v : {&c.r, &c.g, &c.b}) *v = (*v - 16) * 255 / 219;
                        return c;
                    };
                    // Yuy2 stores luma first, which puts Cb at byte 1 and Cr at byte 3 of a pair.
                    // The other destinations start with Cb, so there the two are at bytes 0 and 2.
                    const int cb = row.d == F::Yuy2 ? 1 : 0, cr = cb + 2;
                    for (uint32_t y = 0; y < kHeight; ++y)
                        for (uint32_t x = 0; x < w; x += 2) {
                            double yp, cbp, crp, yq, cbq, crq;
                            colortest::RgbToYcc(colour(x, y), yp, cbp, crp);
                            // With an odd width the last pixel has no partner and is taken twice,
                            // so the mean is its own chroma. At width 3, the pair at x = 2 uses
                            // pixel 2 for both halves. The lumas yp and yq are only by-products
                            // here.
                            colortest::RgbToYcc(colour(x + 1 < w ? x + 1 : x, y), yq, cbq, crq);
                            // A pair takes four bytes for two pixels, hence two bytes per pixel:
                            // the pair at x = 4 begins at byte 8. This works only because x is
                            // even.
                            const uint8_t* pair = da.at(0, 2 * x, y);
                            const double offBy[2] = {pair[cb] - (cbp + cbq) / 2, pair[cr] - (crp + crq) / 2};
                            for (const double d : offBy) {
                                low = std::min(low, d);
                                high = std::max(high, d);
                                // The range is lopsided because flooring can only lower a value.
                                // For a mean of 128.7, the byte 128 is 0.7 below and passes, 127
                                // is 1.7 below and fails, and 129 is 0.3 above and also fails, so
                                // rounding up instead of flooring is caught.
                                ASSERT_TRUE(d >= -1.6 && d <= 0.25)
                                    << "pair at " << x << "," << y << ": " << int(pair[cb]) << " " << int(pair[cr])
                                    << " for " << (cbp + cbq) / 2 << " " << (crp + crq) / 2;
                            }
                        }
                }
            }
    // Reached only if no assertion stopped the test. Both limits start at 0, so the printed range
    // always includes 0, and it shows how much of the allowed -1.6 to 0.25 the engines use.
    std::printf("[ chroma ] every pair within %.2f .. %.2f of its mean colour's chroma\n", low, high);
}

// YCbCr 4:4:4 into packed 4:2:2 (and into the 4:2:2 colour plane of 4:2:2:4) in every style that converts the
// pair, at every processor level, widths 1 to 40 of random pixels: every pair holds its two lumas and the floored
// mean of its two Cb and of its two Cr (a lone last pixel its own), whatever the source's byte order, the
// destination's, the style or the level; the alpha plane holds every pixel's alpha.
TEST(ColorKernelParity, YccFourFourFourToFourTwoTwoPairsTakeTheMeanOfTheirChroma) {
    struct Row {
        F s, d;
        std::vector<int32_t> styles;  // those that convert the pair
    };
    // As in the RGB table, a listed style must serve its pair, since the conversion is asserted to
    // succeed. UyvyMono destinations are held to the same rule as coloured ones: their chroma
    // bytes must still carry the means.
    const Row rows[] = {
        {F::Uyva, F::Uyvy, {0, 2, 5, 6}},       {F::Uyva, F::UyvyAlpha, {0, 2, 5}},
        {F::Uyva, F::Yuy2, {5, 6}},             {F::Uyva, F::UyvyMono, {5, 6}},
        {F::UyvaPremul, F::UyvyAlphaPremul, {0, 2, 5}},
        {F::Yuva, F::Uyvy, {5, 6}},             {F::Yuva, F::UyvyAlpha, {0, 2, 5}},
        {F::Yuva, F::Yuy2, {5, 6}},             {F::YuvaPremul, F::Uyvy, {5, 6}},
        {F::Yuv24, F::Uyvy, {0, 5, 6}},         {F::Yuv24, F::Yuy2, {5, 6}},
        {F::Uyv24, F::Uyvy, {0, 5, 6}},         {F::Uyv24, F::Yuy2, {5, 6}},
    };
    // Where Cb, Y and Cr sit in a source pixel of each layout, and its bytes.
    auto layout = [](F c, int& bytes, int& cb, int& y, int& cr) {
        // Two orders are covered. Luma-first layouts hold Y, Cb, Cr at bytes 0, 1, 2, and the
        // others hold Cb, Y, Cr, so Cr is at byte 2 in both. The three-byte codes have no alpha
        // byte after them.
        const bool yFirst = c == F::Yuva || c == F::YuvaPremul || c == F::Yuv24;
        bytes = c == F::Yuv24 || c == F::Uyv24 ? 3 : 4;
        y = yFirst ? 0 : 1, cb = yFirst ? 1 : 0, cr = 2;
    };
    std::vector<mivo::parity::CpuLevel> levels = mivo::parity::LevelsToCheck();
    // Unlike in the RGB test, the order of the levels does not matter here. Each level is checked
    // directly against the source pixels, not against bytes kept from the scalar pass.
    levels.insert(levels.begin(), mivo::parity::CpuLevel::Scalar);
    constexpr uint32_t kHeight = 2;
    mivo::parity::Rng rng(mivo::parity::Seed());
    for (const Row& row : rows)
        for (const int32_t style : row.styles)
            for (uint32_t w = 1; w <= 40; ++w) {
                SCOPED_TRACE(testing::Message() << int(row.s) << " -> " << int(row.d) << ", style " << style << ", width "
                                                << w << ", seed " << mivo::parity::Seed());
                auto src = colortest::MakeImage(row.s, w, kHeight);
                mivo::parity::FillBytes(src->GetMemoryPointer(0), src->GetMemorySize(0), mivo::parity::Pattern::Random, rng);
                const colortest::Access sa = colortest::AccessOf(*src);
                int bytes, cb, yy, cr;
                layout(row.s, bytes, cb, yy, cr);
                for (const mivo::parity::CpuLevel l : levels) {
                    const auto level = CPUinstructionSetEnum(int(l));
                    colortest::ProcessorLevel at{level};
                    // A monochrome destination is made as a plain Uyvy image and then marked
                    // through its colour attribute. The marking has to come before the view is
                    // created and the conversion runs.
                    auto dst = colortest::MakeImage(row.d == F::UyvyMono ? F::Uyvy : row.d, w, kHeight);
                    if (row.d == F::UyvyMono) dst->SetColor(ColorMonochrome);
                    ImageView sv(src.get()), dv(dst.get());
                    ColorSpaceConverter cc;
                    ASSERT_EQ(cc.Do(sv, dv, ProcessingStyleEnum(style), nullptr, nullptr), 0) << colortest::LevelName(level);
                    const colortest::Access da = colortest::AccessOf(*dst);
                    const int dcb = row.d == F::Yuy2 ? 1 : 0, dy = row.d == F::Yuy2 ? 0 : 1, dcr = dcb + 2;
                    for (uint32_t y = 0; y < kHeight; ++y)
                        for (uint32_t x = 0; x < w; x += 2) {
                            const uint8_t* p = sa.at(0, bytes * x, y);
                            // For a lone last pixel the neighbour is the pixel itself, so the
                            // expected mean reduces to its own value, (v + v) >> 1 = v, and
                            // nothing past the end of the row is read.
                            const uint8_t* n = x + 1 < w ? p + bytes : p;
                            const uint8_t* pair = da.at(0, 2 * x, y);
                            // An exact match with no tolerance: Cb values of 100 and 103 must give
                            // 203 >> 1 = 101. A rounding average would give 102, so a kernel that
                            // averages with rounding and does not correct for it fails here.
                            ASSERT_EQ(int(pair[dcb]), (p[cb] + n[cb]) >> 1) << colortest::LevelName(level) << ", pair " << x;
                            ASSERT_EQ(int(pair[dcr]), (p[cr] + n[cr]) >> 1) << colortest::LevelName(level) << ", pair " << x;
                            ASSERT_EQ(pair[dy], p[yy]) << colortest::LevelName(level) << ", pair " << x;
                            // With an odd width the last pair has a second luma byte that belongs
                            // to no pixel. It is left unchecked, and n points back at the pixel
                            // itself in that case.
                            if (x + 1 < w) {
                                ASSERT_EQ(pair[dy + 2], n[yy]) << colortest::LevelName(level) << ", pair " << x;
                            }
                            // The format test stands in the loop condition, so plane 3 is never
                            // touched for a destination without alpha. The bound on w leaves out
                            // the missing second pixel of an odd row.
                            for (uint32_t k = x; colortest::HasAlpha(row.d) && k < x + 2 && k < w; ++k) {
                                ASSERT_EQ(*da.at(3, k, y), bytes == 4 ? sa.at(0, 4 * k, y)[3] : 255);
                            }
                        }
                }
            }
}

// ---- Whole conversions at every processor level ----

// Every plane's bytes of an image, in memory order.
std::vector<uint8_t> PlaneBytes(Image& image) {
    std::vector<uint8_t> all;
    // At most four channels are visited, and a channel that reports the same pointer as the one
    // before it is skipped, so packed formats whose channels share one buffer contribute their
    // bytes once.
    for (uint32_t c = 0; c < image.GetNumberOfChannels() && c < 4; ++c) {
        const uint8_t* p = image.GetMemoryPointer(c);
        if (!p || (c > 0 && p == image.GetMemoryPointer(c - 1))) continue;
        // Takes the full memory size, so any bytes between rows are compared too. Callers need
        // those bytes to start out equal at each level, which is why the tests fill the
        // destination or copy it from one input.
        all.insert(all.end(), p, p + image.GetMemorySize(c));
    }
    return all;
}

// Random contents; premultiplied codes get valid premultiplied data (no component beyond what its
// alpha allows), as the un-premultiplying rules assume.
void FillConversionSource(Image& image, F code, mivo::parity::Rng& rng) {
    // The random fill covers every plane, alpha included, and must come first: the pass below
    // reads the alpha that was drawn and scales the colour to match it.
    for (uint32_t c = 0; c < image.GetNumberOfChannels() && c < 4; ++c) {
        uint8_t* p = image.GetMemoryPointer(c);
        if (p) mivo::parity::FillBytes(p, image.GetMemorySize(c), mivo::parity::Pattern::Random, rng);
    }
    const colortest::Access a = colortest::AccessOf(image);
    const uint32_t w = image.GetWidth(), h = image.GetHeight();
    // Moves a value towards its neutral point o in proportion to alpha. With o = 0, 200 at alpha
    // 128 becomes 25600 / 255 = 100. With o = 128, 28 at alpha 51 becomes 128 - 20 = 108. Alpha 0
    // gives o and alpha 255 leaves the value alone, so the result always fits a byte.
    auto scale = [](uint8_t& v, int o, int al) { v = uint8_t(o + (int(v) - o) * al / 255); };
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            if (code == F::Rgb32Premul) {
                uint8_t* q = a.at(0, 4 * x, y);
                // Black is the neutral point for RGB, so the three colours are scaled towards 0
                // and none ends up above the alpha in byte 3. The alpha byte itself is not
                // changed.
                for (int k = 0; k < 3; ++k) scale(q[k], 0, q[3]);
            } else if (code == F::UyvaPremul || code == F::YuvaPremul) {
                uint8_t* q = a.at(0, 4 * x, y);
                const int luma = code == F::UyvaPremul ? 1 : 0;
                // Luma shrinks towards 16 and both chroma bytes towards 128, so a fully
                // transparent pixel becomes black without a tint. Scaling towards 0 instead would
                // turn transparent pixels into a strong colour.
                for (int k = 0; k < 3; ++k) scale(q[k], k == luma ? 16 : 128, q[3]);
            } else if ((code == F::UyvyAlphaPremul || code == F::UyvyAlphaPremulMono) && !(x & 1)) {
                uint8_t* q = a.at(0, 2 * x, y);
                // Handled once per pair, at even x. The shared chroma follows the first pixel's
                // alpha, and each luma follows its own. A missing second pixel counts as alpha 0,
                // so its luma byte becomes 16.
                const int a0 = *a.at(3, x, y), a1 = x + 1 < w ? *a.at(3, x + 1, y) : 0;
                scale(q[0], 128, a0), scale(q[1], 16, a0), scale(q[2], 128, a0), scale(q[3], 16, a1);
            }
        }
}

std::unique_ptr<Image> ImageOfCode(F code, uint32_t w, uint32_t h) {
    // The two monochrome alpha codes are built as their colour twins, while UyvyMono is passed on
    // unchanged. All three are then marked monochrome, and that mark is what tells such an image
    // from its twin.
    const F twin = code == F::UyvyAlphaMono ? F::UyvyAlpha : code == F::UyvyAlphaPremulMono ? F::UyvyAlphaPremul : code;
    auto image = colortest::MakeImage(twin, w, h);
    if (code == F::UyvyMono || code == F::UyvyAlphaMono || code == F::UyvyAlphaPremulMono) image->SetColor(ColorMonochrome);
    return image;
}

// The styles whose engines choose kernels by the processor (2, the others' integer engine, and 5,
// which tries it first), every pair of codes, at every level the machine has: the answer and every
// byte of the destination equal the scalar level's. Each pair runs with its own matrix, the alpha
// byte opaque and a straight destination, and with a caller's matrix and offsets, alpha byte 100 and
// a 4:2:2 destination marked premultiplied; the clamped pairs with every plus function. Widths from
// one pixel past four vector steps.
TEST(ColorEngineParity, EveryConversionAtEveryLevelGivesTheScalarLevelsBytes) {
    struct Size {
        uint32_t w, h;
    };
    // The first entry doubles as a probe: if a style refuses 1x1, the remaining sizes are skipped
    // for that pair and variant. It should stay a size that each serving engine accepts, or whole
    // pairs would drop out of the test silently.
    const Size sizes[] = {{1, 1}, {3, 2}, {9, 3}, {17, 2}, {67, 2}};
    // One caller's matrix and offset set serves all the pairs. It is drawn from a fixed seed of
    // its own, apart from the generator that fills the images, so changing the image seed does not
    // change it.
    double m[16], o[8];
    {
        std::mt19937 rng(11);
        std::uniform_real_distribution<double> c(-1.2, 1.2), off(-40, 40);
        for (double& v : m) v = c(rng);
        for (double& v : o) v = off(rng);
    }
    mivo::parity::Rng rng(mivo::parity::Seed());
    // Together these detect a refused pair. servedBefore keeps the count from before the first
    // size; if the count is still the same when the second size begins, say 40 and 40, the first
    // was refused and the loop ends. After a served first size it is 41 against 40 and the rest
    // run.
    int compared = 0, servedBefore = 0;
    for (uint32_t s = 0; s <= uint32_t(F::Single8); ++s)
        for (uint32_t d = 0; d <= uint32_t(F::Single8); ++d) {
            if (s == uint32_t(F::Rgb32PremulDesc2) || d == uint32_t(F::Rgb32PremulDesc2)) continue;
            const F sc = F(s), dc = F(d);
            // The clamped pairs go through seven variants, one for each plus function from 0 to 6,
            // and the other pairs through two. In the plus case the variant number is the
            // function's number, not the choice of matrix.
            const bool plus = (sc == F::Rgb32Clamped || sc == F::Rgb32StudioClamped) && dc == F::Uyva;
            for (const int32_t style : {-1, 0, 1, 2, 3, 4, 5, 6})
                for (int variant = 0; variant < (plus ? 7 : 2); ++variant)
                    for (const Size& z : sizes) {
                        // A pair the style does not serve: its answer at every level, once.
                        if (&z != sizes && compared == servedBefore) break;
                        if (&z == sizes) servedBefore = compared;
                        auto src = ImageOfCode(sc, z.w, z.h);
                        // Filled once, outside the conversion lambda, so each level converts the
                        // same pixels.
                        FillConversionSource(*src, sc, rng);
                        auto dst = ImageOfCode(dc, z.w, z.h);
                        // One destination image is reused for all levels, so its original shaping
                        // is remembered here and put back before each run. Otherwise a mark left
                        // by one level's run would carry over into the next.
                        const ShapedEnum shaping = dst->GetPixelShaping();
                        bool served = false;
                        auto convert = [&](mivo::parity::CpuLevel level) {
                            colortest::ProcessorLevel at{CPUinstructionSetEnum(int(level))};
                            dst->SetPixelShaping(shaping);
                            // The fixed fill wipes out the previous level's result. Without it a
                            // level that failed to write some bytes would still show the right
                            // ones left by the level before, and the comparison would pass.
                            std::memset(dst->GetMemoryPointer(0), 0x5A, dst->GetMemorySize(0));
                            if (dst->GetNumberOfChannels() == 4 && dst->GetMemoryPointer(3))
                                std::memset(dst->GetMemoryPointer(3), 0x5A, dst->GetMemorySize(3));
                            // Has to follow the reset of the shaping a few lines up, which would
                            // otherwise undo it.
                            if (dc == F::Uyvy && variant == 1) dst->SetPixelShaping(Shaped);
                            ImageView sv(src.get()), dv(dst.get());
                            ColorSpaceConverter cc;
                            if (plus) cc.SetPlusFunction(uint32_t(variant));
                            cc.SetAlphaChannel(variant == 1 ? 100 : 255);
                            // The clamped pairs never get the caller's matrix, not even in variant
                            // 1, where they do still run with the alpha byte 100 set just above.
                            const bool callers = !plus && variant == 1;
                            const int32_t r = cc.Do(sv, dv, ProcessingStyleEnum(style), callers ? m : nullptr,
                                                    callers ? o : nullptr);
                            std::vector<uint8_t> bytes = r == kSuccess ? PlaneBytes(*dst) : std::vector<uint8_t>{};
                            // The answer is appended as one more byte, so two levels that refuse
                            // are compared by their return codes, and a refusal never equals a
                            // success. Only the low eight bits are kept: -1 is stored as 255.
                            bytes.push_back(uint8_t(r));
                            // Written on each run and read after all levels are done, so it holds
                            // the answer of the last level. As the answers are compared too, it
                            // stands for all of them when the check passes.
                            served = r == kSuccess;
                            return bytes;
                        };
                        mivo::parity::SameAtEveryLevel((testing::Message() << s << " -> " << d << " at style "
                                                                           << style << ", variant " << variant << ", "
                                                                           << z.w << "x" << z.h)
                                                           .GetString(),
                                                       convert);
                        compared += served;
                    }
        }
    std::printf("[ parity ] colour engine: %d conversions compared\n", compared);
    // Guards against an empty success: if each style refused each pair, the comparisons of the
    // answers alone would still agree.
    EXPECT_GT(compared, 0);
}

// The raw-pointer conversion (one buffer a side, planar sides in their one-buffer layouts) of every
// pair of codes in every style, refused ones too, at every level: the answer and every byte of the
// destination buffer equal the scalar level's.
TEST(ColorEngineParity, RawPointerConversionsAtEveryLevelGiveTheScalarLevelsBytes) {
    auto pitchOf = [](F code, uint32_t w) {
        // Pitches are in bytes and tightly packed. Planar codes give the luma row's pitch, one
        // byte per pixel. At width 16 that is 16 for Yuv420p, 32 for Uyvy, 48 for Rgb24 and 64 for
        // the four-byte formats.
        switch (code) {
            case F::Yuv420p: case F::Yuv420pInterlaced: case F::Yuv422p: case F::Yuv411p: case F::Yuv422Block:
            case F::Single8:
                return w;
            case F::Uyvy: case F::Yuy2: case F::UyvyMono: return 2 * w;
            case F::Rgb24: case F::Uyv24: case F::Yuv24: return 3 * w;
            default: return 4 * w;
        }
    };
    mivo::parity::Rng rng(mivo::parity::Seed());
    int converted = 0;
    for (uint32_t s = 0; s <= uint32_t(F::Single8); ++s)
        for (uint32_t d = 0; d <= uint32_t(F::Single8); ++d)
            for (const uint32_t style : {0u, 1u, 2u, 3u, 4u, 5u, 6u, 0xFFFFFFFFu})
                for (const auto& [w, h] : {std::pair{16u, 4u}, std::pair{9u, 3u}}) {
                    // The buffer holds two 32-bit words per pixel and 16 spare ones. For 16x4 that
                    // is 144 words or 576 bytes, while the largest pitch needs 64 * 4 = 256, so
                    // the layout of any code fits with room left over.
                    std::vector<uint32_t> src(2 * w * h + 16);
                    for (uint32_t& v : src) v = uint32_t(rng());
                    bool served = false;
                    mivo::parity::SameAtEveryLevel(
                        (testing::Message() << "raw " << s << " -> " << d << " at style " << style << ", " << w << "x"
                                            << h)
                            .GetString(),
                        [&](mivo::parity::CpuLevel level) {
                            colortest::ProcessorLevel at{CPUinstructionSetEnum(int(level))};
                            // A new buffer with the same fill for each level, so nothing carries
                            // over from one run to the next.
                            std::vector<uint32_t> dst(2 * w * h + 16, 0x5A5A5A5Au);
                            ColorSpaceConverter cc;
                            // Here the formats and the style go in as plain numbers. The style
                            // list includes 0xFFFFFFFF, which is -1 as an unsigned value, and
                            // refused combinations are run as well.
                            const int32_t r = cc.Do(src.data(), dst.data(), w, h, int32_t(pitchOf(F(s), w)),
                                                    int32_t(pitchOf(F(d), w)), s, d, style, nullptr, nullptr);
                            served = r == kSuccess;
                            // The whole buffer is compared, beyond the image and after a refusal
                            // too. A level that writes past the rows, or touches the destination
                            // before refusing, is caught if the scalar level does not do the same.
                            std::vector<uint8_t> bytes(reinterpret_cast<const uint8_t*>(dst.data()),
                                                       reinterpret_cast<const uint8_t*>(dst.data() + dst.size()));
                            bytes.push_back(uint8_t(r));
                            return bytes;
                        });
                    converted += served;
                }
    std::printf("[ parity ] raw-pointer conversions: %d compared\n", converted);
    EXPECT_GT(converted, 0);
}

// Shape and Unshape at a SIMD style at every level: the scalar level's bytes.
TEST(ColorEngineParity, ShapeAndUnshapeAtEveryLevelGiveTheScalarLevelsBytes) {
    mivo::parity::Rng rng(mivo::parity::Seed());
    for (const F straight : {F::Rgb32, F::UyvyAlpha})
        for (const bool shape : {true, false})
            for (uint32_t w : {1u, 2u, 7u, 8u, 9u, 15u, 16u, 17u, 31u, 33u, 67u}) {
                // Shape starts from straight data and Unshape from the premultiplied twin of the
                // same layout, so that each receives the kind of input it is meant to convert.
                const F code = shape ? straight : straight == F::Rgb32 ? F::Rgb32Premul : F::UyvyAlphaPremul;
                auto input = colortest::MakeImage(code, w, 3);
                FillConversionSource(*input, code, rng);
                mivo::parity::SameAtEveryLevel(
                    (testing::Message() << (shape ? "Shape" : "Unshape") << " of " << int(code) << ", width " << w)
                        .GetString(),
                    [&](mivo::parity::CpuLevel level) {
                        colortest::ProcessorLevel at{CPUinstructionSetEnum(int(level))};
                        // Shape and Unshape work in place, so each level gets a new image copied
                        // from the untouched input. Running two levels on one image would apply
                        // the operation twice.
                        auto image = colortest::MakeImage(code, w, 3);
                        for (uint32_t c = 0; c < image->GetNumberOfChannels() && c < 4; ++c)
                            if (image->GetMemoryPointer(c))
                                std::memcpy(image->GetMemoryPointer(c), input->GetMemoryPointer(c), image->GetMemorySize(c));
                        ImageView v(image.get());
                        ColorSpaceConverter cc;
                        // Taken before the call. The compared bytes are the image before, the
                        // one-byte answer and the image after, in that order, so the call must
                        // stay between the two snapshots.
                        std::vector<uint8_t> bytes = PlaneBytes(*image);
                        bytes.push_back(uint8_t(shape ? cc.Shape(v, IntegerSimd) : cc.Unshape(v, IntegerSimd)));
                        const std::vector<uint8_t> after = PlaneBytes(*image);
                        bytes.insert(bytes.end(), after.begin(), after.end());
                        return bytes;
                    });
            }
}

}  // namespace
