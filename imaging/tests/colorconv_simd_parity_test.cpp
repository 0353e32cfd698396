// Every variant of the integer SIMD kernels (both loops, twins, one-buffer forms) at every
// processor level against its scalar model.
#include <random>

#include "imaging/colorconv/simd/color_kernels.h"
#include "imaging/colorconv/simd_parameter_block.h"
#include "imaging/tests/colorconv_parity.h"

namespace {

using namespace Oru;
using colortest::KernelVariant;
using colortest::PlaneKind;
using F = FormatCode;

constexpr PlaneKind N = PlaneKind::None;

// A caller's matrix and offsets that are not multiples of 1/8192 (bodies and double tails differ)
// and push the fixed-point lanes and sums into saturation.
SimdParameterBlock CallersBlock(F s, F d, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> coefficient(-3.9, 3.9), offset(-300, 300);
    double m[16], o[8];
    for (double& c : m) c = coefficient(rng);
    for (double& c : o) c = offset(rng);
    return BuildSimdParameterBlock(s, d, m, o);
}

// The matrix kernels with the pair's default block and with a caller's block.
void AddMatrixVariants(std::vector<KernelVariant>& v, const std::string& name, F s, F d, PlaneKind from, PlaneKind to,
                       std::function<void(const PlaneSet&, const PlaneSet&, uint32_t, uint32_t,
                                          const SimdParameterBlock&)> run) {
    for (int caller = 0; caller < 2; ++caller) {
        const SimdParameterBlock b = caller ? CallersBlock(s, d, 7) : BuildSimdParameterBlock(s, d, nullptr, nullptr);
        v.push_back({name + (caller ? " (caller's matrix)" : ""), {{from, N, N, N}}, {{to, N, N, N}},
                     [run, b](const PlaneSet& src, const PlaneSet& dst, uint32_t w, uint32_t h) {
                         run(src, dst, w, h, b);
                     }});
    }
}

TEST(ColorKernelParity, PackedAndFourTwoTwoToRgb) {
    std::vector<KernelVariant> v;
    for (bool isse : {true, false}) {
        const std::string loop = isse ? " integer-SSE loop" : " plain loop";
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
    AddMatrixVariants(v, "ConvertPacked32Sse2", F::Uyva, F::Rgb32, PlaneKind::Words, PlaneKind::Words,
                      [](auto& s, auto& d, uint32_t w, uint32_t h, auto& b) {
                          ConvertPacked32Sse2(s.plane[0], d.plane[0], w, h, s.pitch[0], d.pitch[0], b);
                      });
    AddMatrixVariants(v, "ConvertUyvyToRgb32Sse2", F::Uyvy, F::Rgb32, PlaneKind::Pairs, PlaneKind::Words,
                      [](auto& s, auto& d, uint32_t w, uint32_t h, auto& b) {
                          ConvertUyvyToRgb32Sse2(s.plane[0], d.plane[0], w, h, s.pitch[0], d.pitch[0], b, 200);
                      });
    colortest::CheckParity(v);
}

TEST(ColorKernelParity, LayoutKernels) {
    using K = PlaneKind;
    std::vector<KernelVariant> v;
    for (bool isse : {true, false}) {
        const std::string loop = isse ? " integer-SSE loop" : " plain loop";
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
        packed("CopyPixelRowsMmx", K::Words, K::Words, [](auto s, auto d, auto w, auto h, auto sp, auto dp, bool i) {
            CopyPixelRowsMmx(s, d, w, h, sp, dp, i, true);
        });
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
    colortest::CheckParity(v);
}

}  // namespace
