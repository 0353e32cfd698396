#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "imaging/model/operations3d.h"
#include "imaging/tests/model_cpu_access.h"
#include "testing/parity.h"

namespace Oru {

// Both classes' processor descriptions at a level, for the lifetime of the object.
struct Operations3DTestAccess {
    explicit Operations3DTestAccess(win32::CpuLevel level)
        : ops_(Operations3D::CPUinstructionSet), transform_(Transform3D::CPUinstructionSet) {
        Operations3D::CPUinstructionSet = Transform3D::CPUinstructionSet =
            CPUcapabilitiesTestAccess::WithLevel(CPUinstructionSetEnum(int(level)));
    }
    ~Operations3DTestAccess() {
        Operations3D::CPUinstructionSet = ops_;
        Transform3D::CPUinstructionSet = transform_;
    }
    CPUcapabilities ops_, transform_;
};

}  // namespace Oru

namespace {

using namespace Oru;

std::vector<float> RandomVectors(uint32_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> d(-100.0f, 100.0f);
    std::vector<float> v(3 * n);
    for (float& f : v) f = d(rng);
    return v;
}

TEST(Operations3D, ScalarNormalisationExamples) {
    Operations3D ops;
    struct Case {
        float in[3], out[3];
    };
    const Case cases[] = {
        {{3, 4, 0}, {0.6f, 0.8f, 0}},
        {{0, 0, 0}, {0, 0, 0}},
        {{1e-12f, 0, 0}, {0.001f, 0, 0}},  // scaled by 1/epsilon
    };
    for (const Case& c : cases) {
        float v[3] = {c.in[0], c.in[1], c.in[2]};
        ops.NormalizeVectors(v, 1, FloatingPointScalar);
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(v[k], c.out[k], 1e-6f) << c.in[0];
    }
}

TEST(Operations3D, SseAgreesWithScalarWithinItsApproximation) {
    Operations3D ops;
    for (uint32_t n : {1u, 4u, 5u, 8u, 9u, 13u}) {
        const std::vector<float> in = RandomVectors(n, n);
        std::vector<float> scalar(3 * n), sse(3 * n, -7.0f), lenS(n), lenE(n);
        ops.NormalizeVectors(in.data(), scalar.data(), n, FloatingPointScalar);
        ops.NormalizeVectors(in.data(), sse.data(), n, SseSinglePrecision);
        for (uint32_t i = 0; i < 3 * n; ++i) EXPECT_NEAR(sse[i], scalar[i], 1e-3f) << n << " " << i;
        // Up to 7 vectors everything goes the single way: exact.
        if (n < 8) {
            for (uint32_t i = 0; i < 3 * n; ++i) EXPECT_FLOAT_EQ(sse[i], scalar[i]);
        }
        ops.LengthOfVectors(in.data(), lenS.data(), n, FloatingPointScalar);
        ops.LengthOfVectors(in.data(), lenE.data(), n, SseSinglePrecision);
        for (uint32_t i = 0; i < n; ++i) {
            EXPECT_NEAR(lenE[i], lenS[i], lenS[i] * 1e-6f);
            const double x = in[3 * i], y = in[3 * i + 1], z = in[3 * i + 2];
            EXPECT_NEAR(lenS[i], std::sqrt(x * x + y * y + z * z), 1e-4);
        }
    }
}

TEST(Operations3D, StructureOfArraysForms) {
    Operations3D ops;
    const uint32_t n = 10;
    const std::vector<float> aos = RandomVectors(n, 3);
    std::vector<float> x(n), y(n), z(n), ox(n, 9), oy(n, 9), oz(n, 9);
    for (uint32_t i = 0; i < n; ++i) x[i] = aos[3 * i], y[i] = aos[3 * i + 1], z[i] = aos[3 * i + 2];
    std::vector<float> ref(3 * n);
    ops.NormalizeVectors(aos.data(), ref.data(), n, FloatingPointScalar);
    for (ProcessingStyleEnum style : {FloatingPointScalar, SseSinglePrecision}) {
        std::fill(ox.begin(), ox.end(), 9.0f);
        ops.NormalizeVectors(SoA_3D{x.data(), y.data(), z.data(), 10}, SoA_3D{ox.data(), oy.data(), oz.data(), 7},
                             style);
        for (uint32_t i = 0; i < 7; ++i) EXPECT_NEAR(ox[i], ref[3 * i], 1e-3f);
        EXPECT_EQ(ox[7], 9.0f);  // seven vectors only
    }
    // Blocked layout: whole blocks of four; a final partial block stays as it was.
    std::vector<float> blocks(24), out(24, 5.0f);
    for (uint32_t b = 0; b < 2; ++b)
        for (uint32_t k = 0; k < 4; ++k)
            for (uint32_t c = 0; c < 3; ++c) blocks[12 * b + 4 * c + k] = aos[3 * (4 * b + k) + c];
    for (ProcessingStyleEnum style : {FloatingPointScalar, SseSinglePrecision}) {
        std::fill(out.begin(), out.end(), 5.0f);
        ops.NormalizeVectors_SoAoS(blocks.data(), out.data(), 7, style);
        for (uint32_t k = 0; k < 4; ++k)
            for (uint32_t c = 0; c < 3; ++c) EXPECT_NEAR(out[4 * c + k], ref[3 * k + c], 1e-3f);
        EXPECT_EQ(out[12], 5.0f);
    }
}

TEST(Operations3D, ArithmeticAgainstDoubleModel) {
    Operations3D ops;
    const uint32_t n = 6;
    const std::vector<float> a = RandomVectors(n, 11), b = RandomVectors(n, 12);
    std::vector<float> dot(n), cross(3 * n), sum(3 * n), scaled(3 * n), fa(n), fb(n);
    for (uint32_t i = 0; i < n; ++i) fa[i] = 0.5f + i, fb[i] = -1.0f * i;
    ops.DotProduct(a.data(), b.data(), dot.data(), n, FloatingPointScalar);
    ops.CrossProduct(a.data(), b.data(), cross.data(), n, SseSinglePrecision);
    ops.AddVectors(a.data(), b.data(), sum.data(), n, FloatingPointScalar);
    ops.AddScaledVectors(fa.data(), a.data(), fb.data(), b.data(), scaled.data(), n, FloatingPointScalar);
    for (uint32_t i = 0; i < n; ++i) {
        const double ax = a[3 * i], ay = a[3 * i + 1], az = a[3 * i + 2];
        const double bx = b[3 * i], by = b[3 * i + 1], bz = b[3 * i + 2];
        EXPECT_FLOAT_EQ(dot[i], float(ax * bx + ay * by + az * bz));
        EXPECT_FLOAT_EQ(cross[3 * i], float(ay * bz - az * by));
        EXPECT_FLOAT_EQ(cross[3 * i + 2], float(ax * by - ay * bx));
        EXPECT_FLOAT_EQ(sum[3 * i + 1], float(ay + by));
        EXPECT_FLOAT_EQ(scaled[3 * i], float(fa[i] * ax + fb[i] * bx));
    }
    const float c[3] = {1, 2, 3};
    std::vector<float> v = a, w(3 * n);
    ops.AddConstantVector(v.data(), c, w.data(), n, FloatingPointScalar);
    ops.SubtractConstantVector(w.data(), c, w.data(), n, FloatingPointScalar);
    for (uint32_t i = 0; i < 3 * n; ++i) EXPECT_NEAR(w[i], a[i], 1e-4f);
    ops.ScaleVectors(2.0f, v.data(), n, FloatingPointScalar);
    EXPECT_EQ(v[4], 2.0f * a[4]);
}

TEST(Transform3D, LinearAffineAndProjective) {
    Transform3D t;
    const std::vector<float> in = RandomVectors(6, 21);
    std::vector<float> out(18);
    for (ProcessingStyleEnum style : {FloatingPointScalar, SseSinglePrecision}) {
        t.Do(in.data(), out.data(), 6, style);
        EXPECT_EQ(out, in);  // identity, every path, all six vectors
    }
    const double m3[9] = {0, -1, 0, 1, 0, 0, 0, 0, 2};
    t.SetMatrix(m3, 3, 3);
    EXPECT_EQ(t.GetMatrix()[15], 1.0);
    std::vector<float> s(18), e(18);
    t.Do(in.data(), s.data(), 6, FloatingPointScalar);
    t.Do(in.data(), e.data(), 6, SseSinglePrecision);
    for (uint32_t i = 0; i < 6; ++i) {
        EXPECT_FLOAT_EQ(s[3 * i], -in[3 * i + 1]);
        EXPECT_FLOAT_EQ(s[3 * i + 2], 2 * in[3 * i + 2]);
    }
    EXPECT_EQ(s, e);  // exact products: both paths agree bit for bit
    const double affine[16] = {1, 0, 0, 5, 0, 1, 0, -5, 0, 0, 1, 0.5, 0, 0, 0, 1};
    t.SetMatrix(affine, 4, 4);
    const float p[3] = {1, 2, 3};
    float q[3];
    t.Do(p, q, 1, SseSinglePrecision);
    EXPECT_FLOAT_EQ(q[0], 6);
    EXPECT_FLOAT_EQ(q[1], -3);
    EXPECT_FLOAT_EQ(q[2], 3.5f);
    const double projective[16] = {1, 0, 0, 1, 0, 1, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
    t.SetMatrix(projective, 4, 4);
    const float zero[3] = {0, 0, 0};
    t.Do(zero, q, 1, FloatingPointScalar);  // w = 0: unscaled
    EXPECT_FLOAT_EQ(q[0], 1);
    const float two[3] = {0, 0, 2};
    t.Do(two, q, 1, FloatingPointScalar);  // w = 2
    EXPECT_FLOAT_EQ(q[0], 0.5f);
    EXPECT_FLOAT_EQ(q[2], 1.5f);
}

// Every call of both classes in every style at every level against the scalar level, on random
// vectors and matrices: equal, but for the single-precision forms of style 3 with SSE, which keep to
// the parity harness's table of known differences (and need them).
TEST(Operations3DParity, EveryCallInEveryStyleAtEveryLevel) {
    std::mt19937 rng(mivo::parity::Seed());
    std::uniform_real_distribution<float> factor(-3.0f, 3.0f);
    for (const int32_t style : {-1, 0, 1, 2, 3, 4, 5, 6})
        for (const uint32_t n : {1u, 4u, 5u, 8u, 9u, 13u, 33u}) {
            const std::vector<float> a = RandomVectors(n, rng()), b = RandomVectors(n, rng());
            std::vector<float> fa(n), fb(n);
            for (uint32_t i = 0; i < n; ++i) fa[i] = factor(rng), fb[i] = factor(rng);
            const float c[3] = {factor(rng), factor(rng), factor(rng)}, f = factor(rng);
            double m[16];
            for (double& v : m) v = factor(rng);
            const ProcessingStyleEnum st = ProcessingStyleEnum(style);
            const std::string at = " at style " + std::to_string(style) + ", " + std::to_string(n) + " vectors";
            auto check = [&](const std::string& what, auto call) {
                mivo::parity::CloseAtEveryLevel(what + at, [&](mivo::parity::CpuLevel level) {
                    Operations3DTestAccess access(level);
                    return call();
                });
            };
            Operations3D ops;
            check("Operations3D LengthOfVectors", [&] {
                std::vector<float> out(n, -1.0f);
                out.push_back(float(ops.LengthOfVectors(a.data(), out.data(), n, st)));
                return out;
            });
            check("Operations3D NormalizeVectors", [&] {
                std::vector<float> in = a, out(3 * n, -1.0f), inPlace = a;
                out.push_back(float(ops.NormalizeVectors(in.data(), out.data(), n, st)));
                out.push_back(float(ops.NormalizeVectors(inPlace.data(), n, st)));
                out.insert(out.end(), inPlace.begin(), inPlace.end());
                std::vector<float> x(n), y(n), z(n), blocks(3 * n, -1.0f);
                for (uint32_t i = 0; i < n; ++i) x[i] = a[3 * i], y[i] = a[3 * i + 1], z[i] = a[3 * i + 2];
                out.push_back(float(ops.NormalizeVectors(SoA_3D{x.data(), y.data(), z.data(), n}, st)));
                out.insert(out.end(), x.begin(), x.end());
                out.insert(out.end(), y.begin(), y.end());
                out.insert(out.end(), z.begin(), z.end());
                out.push_back(float(ops.NormalizeVectors_SoAoS(a.data(), blocks.data(), n, st)));
                out.insert(out.end(), blocks.begin(), blocks.end());
                return out;
            });
            check("Operations3D arithmetic", [&] {
                std::vector<float> out, r(3 * n);
                auto keep = [&](int32_t answer, uint32_t count) {
                    out.push_back(float(answer));
                    out.insert(out.end(), r.begin(), r.begin() + count);
                };
                keep(ops.DotProduct(a.data(), b.data(), r.data(), n, st), n);
                keep(ops.CrossProduct(a.data(), b.data(), r.data(), n, st), 3 * n);
                keep(ops.AddConstantVector(a.data(), c, r.data(), n, st), 3 * n);
                keep(ops.SubtractConstantVector(a.data(), c, r.data(), n, st), 3 * n);
                keep(ops.AddVectors(a.data(), b.data(), r.data(), n, st), 3 * n);
                keep(ops.AddScaledVectors(fa.data(), a.data(), fb.data(), b.data(), r.data(), n, st), 3 * n);
                keep(ops.AddScaledVectors(f, a.data(), fb.data(), b.data(), r.data(), n, st), 3 * n);
                keep(ops.AddScaledVectors(fa.data(), a.data(), f, b.data(), r.data(), n, st), 3 * n);
                keep(ops.AddScaledVectors(f, a.data(), -f, b.data(), r.data(), n, st), 3 * n);
                r = a;
                keep(ops.ScaleVectors(f, r.data(), n, st), 3 * n);
                return out;
            });
            for (const uint32_t size : {3u, 4u}) {
                const bool linear = size == 3;
                check(std::string("Transform3D ") + (linear ? "linear" : "projective"), [&] {
                    Transform3D t;
                    t.SetMatrix(m, size, size);
                    std::vector<float> out(3 * n, -1.0f);
                    out.push_back(float(t.Do(a.data(), out.data(), n, st)));
                    return out;
                });
            }
        }
    // The entries were needed at the levels this run reached.
    EXPECT_EQ(mivo::parity::EntriesNeverNeeded("Operations3D"), std::vector<std::string>{});
    EXPECT_EQ(mivo::parity::EntriesNeverNeeded("Transform3D"), std::vector<std::string>{});
}

}  // namespace
