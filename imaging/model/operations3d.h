// Arithmetic on arrays of 3-component single-precision vectors; style 3 uses SSE where it exists.
#pragma once

#include <cstdint>

#include "imaging/model/cpu_capabilities.h"

namespace Oru {

struct SoA_3D {
    float* x;
    float* y;
    float* z;
    uint32_t count;
};

class Operations3D {
public:
    Operations3D() {}
    int32_t LengthOfVectors(const float* vectors, float* lengths, uint32_t n, ProcessingStyleEnum style);
    int32_t NormalizeVectors(float* vectors, uint32_t n, ProcessingStyleEnum style);
    int32_t NormalizeVectors(const float* in, float* out, uint32_t n, ProcessingStyleEnum style);
    int32_t NormalizeVectors(SoA_3D vectors, ProcessingStyleEnum style);
    int32_t NormalizeVectors(SoA_3D in, SoA_3D out, ProcessingStyleEnum style);
    // Blocks of twelve floats: four x, four y, four z; whole blocks only.
    int32_t NormalizeVectors_SoAoS(const float* in, float* out, uint32_t n, ProcessingStyleEnum style);
    int32_t ScaleVectors(float factor, float* vectors, uint32_t n, ProcessingStyleEnum style);
    int32_t DotProduct(const float* a, const float* b, float* out, uint32_t n, ProcessingStyleEnum style);
    int32_t CrossProduct(const float* a, const float* b, float* out, uint32_t n, ProcessingStyleEnum style);
    int32_t AddConstantVector(const float* vectors, const float* constant, float* out, uint32_t n,
                              ProcessingStyleEnum style);
    int32_t SubtractConstantVector(const float* vectors, const float* constant, float* out, uint32_t n,
                                   ProcessingStyleEnum style);
    int32_t AddVectors(const float* a, const float* b, float* out, uint32_t n, ProcessingStyleEnum style);
    int32_t AddScaledVectors(const float* factorsA, const float* a, const float* factorsB, const float* b, float* out,
                             uint32_t n, ProcessingStyleEnum style);
    int32_t AddScaledVectors(float factorA, const float* a, const float* factorsB, const float* b, float* out,
                             uint32_t n, ProcessingStyleEnum style);
    int32_t AddScaledVectors(const float* factorsA, const float* a, float factorB, const float* b, float* out,
                             uint32_t n, ProcessingStyleEnum style);
    int32_t AddScaledVectors(float factorA, const float* a, float factorB, const float* b, float* out, uint32_t n,
                             ProcessingStyleEnum style);

private:
    friend struct Operations3DTestAccess;
    static CPUcapabilities CPUinstructionSet;
};

class Transform3D {
public:
    Transform3D();
    ~Transform3D();
    // Each transform owns its own copy of the matrix.
    Transform3D(const Transform3D& other);
    Transform3D& operator=(const Transform3D& other);
    // Identity, then M[r][c] = values[r * columns + c] inside the 4 x 4.
    void SetMatrix(const double* values, uint32_t columns, uint32_t rows);
    int32_t Do(const float* in, float* out, uint32_t n, ProcessingStyleEnum style);
    const double* GetMatrix() const { return matrix_; }

private:
    friend struct Operations3DTestAccess;
    static CPUcapabilities CPUinstructionSet;
    double* matrix_;
    uint32_t columns_;
    uint32_t rows_;
};

}  // namespace Oru
