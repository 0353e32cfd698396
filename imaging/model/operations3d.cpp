#include "imaging/model/operations3d.h"

#include <xmmintrin.h>

#include <cmath>
#include <cstring>

namespace Oru {

CPUcapabilities Operations3D::CPUinstructionSet;
CPUcapabilities Transform3D::CPUinstructionSet;

namespace {

using Ext = long double;  // the extended precision of the scalar code
const float kEpsilon = 1e-9f;

inline void NormalizeScalar(const float* in, float* out) {
    const Ext x = in[0], y = in[1], z = in[2];
    Ext length = std::sqrt(x * x + y * y + z * z);
    if (length <= Ext(kEpsilon)) length = kEpsilon;
    const Ext f = Ext(1) / length;
    out[0] = float(x * f);
    out[1] = float(y * f);
    out[2] = float(z * f);
}

// Four AoS vectors into x, y, z registers.
inline void Load4(const float* v, __m128& x, __m128& y, __m128& z) {
    x = _mm_setr_ps(v[0], v[3], v[6], v[9]);
    y = _mm_setr_ps(v[1], v[4], v[7], v[10]);
    z = _mm_setr_ps(v[2], v[5], v[8], v[11]);
}

inline void Store4(float* v, __m128 x, __m128 y, __m128 z) {
    alignas(16) float a[4], b[4], c[4];
    _mm_store_ps(a, x);
    _mm_store_ps(b, y);
    _mm_store_ps(c, z);
    for (int i = 0; i < 4; ++i) {
        v[3 * i] = a[i];
        v[3 * i + 1] = b[i];
        v[3 * i + 2] = c[i];
    }
}

inline __m128 SquaredLength(__m128 x, __m128 y, __m128 z) {
    return _mm_add_ps(_mm_add_ps(_mm_mul_ps(x, x), _mm_mul_ps(y, y)), _mm_mul_ps(z, z));
}

}  // namespace

int32_t Operations3D::LengthOfVectors(const float* v, float* lengths, uint32_t n, ProcessingStyleEnum style) {
    uint32_t i = 0;
    if (style == SseSinglePrecision && CPUinstructionSet.IsSIMDsupported()) {
        for (; i + 4 <= n; i += 4) {
            __m128 x, y, z;
            Load4(v + 3 * i, x, y, z);
            _mm_storeu_ps(lengths + i, _mm_sqrt_ps(SquaredLength(x, y, z)));
        }
    }
    for (; i < n; ++i) {
        const Ext x = v[3 * i], y = v[3 * i + 1], z = v[3 * i + 2];
        lengths[i] = float(std::sqrt(x * x + y * y + z * z));
    }
    return 0;
}

int32_t Operations3D::NormalizeVectors(float* v, uint32_t n, ProcessingStyleEnum) {
    for (uint32_t i = 0; i < n; ++i) NormalizeScalar(v + 3 * i, v + 3 * i);
    return 0;
}

int32_t Operations3D::NormalizeVectors(const float* in, float* out, uint32_t n, ProcessingStyleEnum style) {
    if (!(style == SseSinglePrecision && CPUinstructionSet.IsSIMDsupported())) {
        for (uint32_t i = 0; i < n; ++i) NormalizeScalar(in + 3 * i, out + 3 * i);
        return 0;
    }
    const __m128 eps = _mm_set1_ps(kEpsilon);
    uint32_t i = 0;
    for (; n - i >= 8; i += 4) {
        __m128 x, y, z;
        Load4(in + 3 * i, x, y, z);
        const __m128 f = _mm_rcp_ps(_mm_max_ps(_mm_sqrt_ps(SquaredLength(x, y, z)), eps));
        Store4(out + 3 * i, _mm_mul_ps(x, f), _mm_mul_ps(y, f), _mm_mul_ps(z, f));
    }
    for (; i < n; ++i) {
        const Ext x = in[3 * i], y = in[3 * i + 1], z = in[3 * i + 2];
        const Ext length = std::sqrt(x * x + y * y + z * z);
        const Ext f = length >= Ext(kEpsilon) ? Ext(1) / length : Ext(1);
        out[3 * i] = float(x * f);
        out[3 * i + 1] = float(y * f);
        out[3 * i + 2] = float(z * f);
    }
    return 0;
}

int32_t Operations3D::NormalizeVectors(SoA_3D v, ProcessingStyleEnum style) { return NormalizeVectors(v, v, style); }

int32_t Operations3D::NormalizeVectors(SoA_3D in, SoA_3D out, ProcessingStyleEnum style) {
    const uint32_t n = in.count < out.count ? in.count : out.count;
    uint32_t i = 0;
    if (style == SseSinglePrecision && CPUinstructionSet.IsSIMDsupported()) {
        const __m128 eps = _mm_set1_ps(kEpsilon);
        for (; i + 4 <= n; i += 4) {
            const __m128 x = _mm_loadu_ps(in.x + i), y = _mm_loadu_ps(in.y + i), z = _mm_loadu_ps(in.z + i);
            const __m128 f = _mm_rsqrt_ps(_mm_max_ps(SquaredLength(x, y, z), eps));
            _mm_storeu_ps(out.x + i, _mm_mul_ps(x, f));
            _mm_storeu_ps(out.y + i, _mm_mul_ps(y, f));
            _mm_storeu_ps(out.z + i, _mm_mul_ps(z, f));
        }
    }
    for (; i < n; ++i) {
        const float a[3] = {in.x[i], in.y[i], in.z[i]};
        float b[3];
        NormalizeScalar(a, b);
        out.x[i] = b[0];
        out.y[i] = b[1];
        out.z[i] = b[2];
    }
    return 0;
}

int32_t Operations3D::NormalizeVectors_SoAoS(const float* in, float* out, uint32_t n, ProcessingStyleEnum style) {
    const uint32_t blocks = n / 4;
    const bool sse = style == SseSinglePrecision && CPUinstructionSet.IsSIMDsupported();
    const __m128 eps = _mm_set1_ps(kEpsilon);
    for (uint32_t b = 0; b < blocks; ++b) {
        const float* s = in + 12 * b;
        float* d = out + 12 * b;
        if (sse) {
            const __m128 x = _mm_loadu_ps(s), y = _mm_loadu_ps(s + 4), z = _mm_loadu_ps(s + 8);
            const __m128 f = _mm_rsqrt_ps(_mm_max_ps(SquaredLength(x, y, z), eps));
            _mm_storeu_ps(d, _mm_mul_ps(x, f));
            _mm_storeu_ps(d + 4, _mm_mul_ps(y, f));
            _mm_storeu_ps(d + 8, _mm_mul_ps(z, f));
        } else {
            for (int k = 0; k < 4; ++k) {
                const float a[3] = {s[k], s[4 + k], s[8 + k]};
                float r[3];
                NormalizeScalar(a, r);
                d[k] = r[0];
                d[4 + k] = r[1];
                d[8 + k] = r[2];
            }
        }
    }
    return 0;
}

int32_t Operations3D::ScaleVectors(float factor, float* v, uint32_t n, ProcessingStyleEnum) {
    for (uint32_t i = 0; i < 3 * n; ++i) v[i] = float(Ext(v[i]) * factor);
    return 0;
}

int32_t Operations3D::DotProduct(const float* a, const float* b, float* out, uint32_t n, ProcessingStyleEnum) {
    for (uint32_t i = 0; i < n; ++i) {
        const float* p = a + 3 * i;
        const float* q = b + 3 * i;
        out[i] = float(Ext(p[0]) * q[0] + Ext(p[1]) * q[1] + Ext(p[2]) * q[2]);
    }
    return 0;
}

int32_t Operations3D::CrossProduct(const float* a, const float* b, float* out, uint32_t n, ProcessingStyleEnum) {
    for (uint32_t i = 0; i < n; ++i) {
        const Ext ax = a[3 * i], ay = a[3 * i + 1], az = a[3 * i + 2];
        const Ext bx = b[3 * i], by = b[3 * i + 1], bz = b[3 * i + 2];
        out[3 * i] = float(ay * bz - az * by);
        out[3 * i + 1] = float(az * bx - ax * bz);
        out[3 * i + 2] = float(ax * by - ay * bx);
    }
    return 0;
}

int32_t Operations3D::AddConstantVector(const float* v, const float* c, float* out, uint32_t n, ProcessingStyleEnum) {
    for (uint32_t i = 0; i < n; ++i)
        for (int k = 0; k < 3; ++k) out[3 * i + k] = float(Ext(v[3 * i + k]) + c[k]);
    return 0;
}

int32_t Operations3D::SubtractConstantVector(const float* v, const float* c, float* out, uint32_t n,
                                             ProcessingStyleEnum) {
    for (uint32_t i = 0; i < n; ++i)
        for (int k = 0; k < 3; ++k) out[3 * i + k] = float(Ext(v[3 * i + k]) - c[k]);
    return 0;
}

int32_t Operations3D::AddVectors(const float* a, const float* b, float* out, uint32_t n, ProcessingStyleEnum) {
    for (uint32_t i = 0; i < 3 * n; ++i) out[i] = float(Ext(a[i]) + b[i]);
    return 0;
}

namespace {
void AddScaled(const float* fa, float ca, const float* a, const float* fb, float cb, const float* b, float* out,
               uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) {
        const Ext x = fa ? fa[i] : ca, y = fb ? fb[i] : cb;
        for (int k = 0; k < 3; ++k) out[3 * i + k] = float(x * a[3 * i + k] + y * b[3 * i + k]);
    }
}
}  // namespace

int32_t Operations3D::AddScaledVectors(const float* fa, const float* a, const float* fb, const float* b, float* out,
                                       uint32_t n, ProcessingStyleEnum) {
    AddScaled(fa, 0, a, fb, 0, b, out, n);
    return 0;
}
int32_t Operations3D::AddScaledVectors(float fa, const float* a, const float* fb, const float* b, float* out,
                                       uint32_t n, ProcessingStyleEnum) {
    AddScaled(nullptr, fa, a, fb, 0, b, out, n);
    return 0;
}
int32_t Operations3D::AddScaledVectors(const float* fa, const float* a, float fb, const float* b, float* out,
                                       uint32_t n, ProcessingStyleEnum) {
    AddScaled(fa, 0, a, nullptr, fb, b, out, n);
    return 0;
}
int32_t Operations3D::AddScaledVectors(float fa, const float* a, float fb, const float* b, float* out, uint32_t n,
                                       ProcessingStyleEnum) {
    AddScaled(nullptr, fa, a, nullptr, fb, b, out, n);
    return 0;
}

Transform3D::Transform3D() : matrix_(new double[16]), columns_(4), rows_(4) { SetMatrix(nullptr, 0, 0); }

Transform3D::~Transform3D() { delete[] matrix_; }

Transform3D::Transform3D(const Transform3D& other) : matrix_(new double[16]), columns_(4), rows_(4) {
    std::memcpy(matrix_, other.matrix_, 16 * sizeof(double));
}

Transform3D& Transform3D::operator=(const Transform3D& other) {
    if (this != &other) std::memcpy(matrix_, other.matrix_, 16 * sizeof(double));
    return *this;
}

void Transform3D::SetMatrix(const double* values, uint32_t columns, uint32_t rows) {
    for (int i = 0; i < 16; ++i) matrix_[i] = (i % 5 == 0) ? 1.0 : 0.0;
    if (!values) return;
    for (uint32_t r = 0; r < rows && r < 4; ++r)
        for (uint32_t c = 0; c < columns && c < 4; ++c) matrix_[4 * r + c] = values[r * columns + c];
}

int32_t Transform3D::Do(const float* in, float* out, uint32_t n, ProcessingStyleEnum style) {
    const double* M = matrix_;
    const bool lastRowAffine = M[12] == 0.0 && M[13] == 0.0 && M[14] == 0.0 && M[15] == 1.0;
    const bool linear = lastRowAffine && M[3] == 0.0 && M[7] == 0.0 && M[11] == 0.0;
    if (linear && style == SseSinglePrecision && CPUinstructionSet.IsSIMDsupported()) {
        float m[9];
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c) m[3 * r + c] = float(M[4 * r + c]);
        uint32_t i = 0;
        for (; i + 4 <= n; i += 4) {
            __m128 x, y, z;
            Load4(in + 3 * i, x, y, z);
            __m128 o[3];
            for (int r = 0; r < 3; ++r)
                o[r] = _mm_add_ps(_mm_add_ps(_mm_mul_ps(_mm_set1_ps(m[3 * r]), x), _mm_mul_ps(_mm_set1_ps(m[3 * r + 1]), y)),
                                  _mm_mul_ps(_mm_set1_ps(m[3 * r + 2]), z));
            Store4(out + 3 * i, o[0], o[1], o[2]);
        }
        for (; i < n; ++i) {
            const float x = in[3 * i], y = in[3 * i + 1], z = in[3 * i + 2];
            float r3[3];
            for (int r = 0; r < 3; ++r) r3[r] = (m[3 * r] * x + m[3 * r + 1] * y) + m[3 * r + 2] * z;
            out[3 * i] = r3[0];
            out[3 * i + 1] = r3[1];
            out[3 * i + 2] = r3[2];
        }
        return 0;
    }
    for (uint32_t i = 0; i < n; ++i) {
        const Ext x = in[3 * i], y = in[3 * i + 1], z = in[3 * i + 2];
        Ext r[3];
        for (int k = 0; k < 3; ++k) {
            r[k] = Ext(M[4 * k]) * x + Ext(M[4 * k + 1]) * y + Ext(M[4 * k + 2]) * z;
            if (!linear) r[k] += M[4 * k + 3];
        }
        if (!lastRowAffine) {
            const Ext w = Ext(M[12]) * x + Ext(M[13]) * y + Ext(M[14]) * z + Ext(M[15]);
            const Ext f = w == 0 ? Ext(1) : Ext(1) / w;
            for (Ext& v : r) v *= f;
        }
        out[3 * i] = float(r[0]);
        out[3 * i + 1] = float(r[1]);
        out[3 * i + 2] = float(r[2]);
    }
    return 0;
}

}  // namespace Oru
