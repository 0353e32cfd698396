// Weighted forward DCTs (8-8 and 2-4-8), scan orders and class numbers.
//
// Both DCTs are separable integer matrix products with the coefficient weighting folded into the
// constants: lines first (13-bit constants, 3 fraction bits kept in 16 bits), then columns
// (15-bit constants). Every SIMD level does exactly this integer arithmetic, so all levels agree
// bit for bit; the results are within 1 of the exact weighted transform.
#include <cmath>
#include <cstdlib>

#include "codecs/dv/encoder/encoder.h"
#include "codecs/dv/encoder/transform_tables.h"
#include "platform/win32/cpu.h"

namespace dvc::enc {

namespace {

double Weight(int k) {
    const double pi = 3.14159265358979323846;
    auto cs = [pi](int m) { return std::cos(m * pi / 16); };
    switch (k) {
    case 0: return 1.0;
    case 1: return cs(4) / (4 * cs(7) * cs(2));
    case 2: return cs(4) / (2 * cs(6));
    case 3: return 1.0 / (2 * cs(5));
    case 4: return 7.0 / 8.0;
    case 5: return cs(4) / cs(3);
    case 6: return cs(4) / cs(2);
    default: return cs(4) / cs(1);
    }
}

DctMatrices BuildMatrices() {
    const double pi = 3.14159265358979323846;
    DctMatrices m{};
    for (int v = 0; v < 8; ++v)
        for (int y = 0; y < 8; ++y) {
            const double c = v == 0 ? std::sqrt(0.5) : 1.0;
            const double a = Weight(v) * c * std::cos((2 * y + 1) * v * pi / 16) / 2;
            m.row[v][y] = int16_t(std::lround(a * 8192));
            m.col[v][y] = int16_t(std::lround(a / 2 * 32768));
        }
    for (int u = 0; u < 4; ++u)
        for (int k = 0; k < 4; ++k) {
            const double c = u == 0 ? std::sqrt(0.5) : 1.0;
            m.col4[u][k] = int16_t(std::lround(Weight(2 * u) * c * std::cos((2 * k + 1) * u * pi / 8) / 4 * 32768));
        }
    return m;
}

const DctMatrices& M() { return Matrices(); }

// Line pass of one row of 8 samples into 8 values with 3 fraction bits.
inline void RowPass(const int16_t* in, int16_t* out, const DctMatrices& m) {
    for (int v = 0; v < 8; ++v) {
        int32_t s = 0;
        for (int y = 0; y < 8; ++y) s += int32_t(in[y]) * m.row[v][y];
        out[v] = int16_t((s + (1 << 9)) >> 10);
    }
}

void Fdct88Scalar(int16_t* b) {
    const DctMatrices& m = M();
    int16_t t[64];
    for (int z = 0; z < 8; ++z) RowPass(b + 8 * z, t + 8 * z, m);
    for (int u = 0; u < 8; ++u)
        for (int v = 0; v < 8; ++v) {
            int32_t s = 0;
            for (int z = 0; z < 8; ++z) s += int32_t(t[8 * z + v]) * m.col[u][z];
            b[8 * u + v] = int16_t((s + (1 << 17)) >> 18);
        }
}

void Fdct248Scalar(int16_t* b) {
    const DctMatrices& m = M();
    int16_t sd[64], t[64];
    for (int k = 0; k < 4; ++k)
        for (int y = 0; y < 8; ++y) {
            sd[8 * k + y] = int16_t(b[16 * k + y] + b[16 * k + 8 + y]);
            sd[8 * (k + 4) + y] = int16_t(b[16 * k + y] - b[16 * k + 8 + y]);
        }
    for (int z = 0; z < 8; ++z) RowPass(sd + 8 * z, t + 8 * z, m);
    for (int half = 0; half < 2; ++half)
        for (int u = 0; u < 4; ++u)
            for (int v = 0; v < 8; ++v) {
                int32_t s = 0;
                for (int k = 0; k < 4; ++k) s += int32_t(t[8 * (4 * half + k) + v]) * m.col4[u][k];
                b[8 * (4 * half + u) + v] = int16_t((s + (1 << 17)) >> 18);
            }
}

const Kernels kScalar = {Fdct88Scalar,         Fdct248Scalar,           QuantiseAndCountScalar, QuantiseScalar, CountBitsScalar, ScanAndClass88Scalar, ScanAndClass248Scalar,
                         FetchLumaPlanarScalar, FetchChromaPlanarScalar, HasFieldMotionScalar,
                         Fetch420Scalar,        Fetch422Scalar, Fetch411Scalar};

}  // namespace

const DctMatrices& Matrices() {
    static const DctMatrices m = BuildMatrices();
    return m;
}

int32_t ClassFor(int32_t m, int kind) {
    static constexpr int8_t kTable[3][3] = {{0, 1, 2}, {1, 2, 3}, {2, 3, 3}};
    if (m > 35) return 3;
    const int row = kind < 4 ? 0 : kind - 3;
    return kTable[row][m > 24 ? 2 : m > 11 ? 1 : 0];
}

namespace {
int32_t ScanAndClass(const uint8_t* order, const int16_t* coef, int16_t* scan, int kind) {
    int32_t m = 0;
    scan[0] = coef[order[0]];
    for (int p = 1; p < 64; ++p) {
        const int16_t c = coef[order[p]];
        scan[p] = c;
        const int32_t a = c == -32768 ? 32767 : std::abs(int32_t(c));
        if (a > m) m = a;
    }
    return ClassFor(m, kind);
}
}  // namespace

int32_t ScanAndClass88Scalar(const int16_t* coef, int16_t* scan, int kind) { return ScanAndClass(kScan88, coef, scan, kind); }
int32_t ScanAndClass248Scalar(const int16_t* coef, int16_t* scan, int kind) {
    return ScanAndClass(kScan248, coef, scan, kind);
}

const Kernels& ScalarKernels() {
    M();
    return kScalar;
}

const Kernels& SelectKernels(win32::CpuLevel level) {
    if (level < win32::CpuLevel::Mmx) return ScalarKernels();
    return Sse2Kernels();
}

}  // namespace dvc::enc
