// The wipe-pattern generator: greyscale gradient maps by pattern code, their grey TGA writer and the
// soft mask generator. Exported free functions of the image library.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace GradientGenerator {

// One pattern request. The buffer pointer keeps its natural alignment, so the smallest record a
// client can pass is sizeof(WexGradientData); a longer record is accepted and only this much is read.
struct WexGradientData {
    uint32_t size;
    uint32_t width;
    uint32_t height;
    int32_t pitch;             // signed bytes from one line to the next; line 0 is the top
    uint32_t bitDepth;         // 8 or 16 (little-endian words)
    uint32_t significantBits;  // at most bitDepth
    uint32_t maxValue;         // sample value of fraction 1.0; at most 2^significantBits - 1
    void* buffer;              // first sample of line 0
    float aspect;              // clamped to [0.01, 100]
    float cellSize;            // clamped to [0.001, 1]
    uint32_t flags;            // bit 0: validate only
};

constexpr uint32_t kValidateOnly = 1;

// Result codes shared by the generator, the TGA writer and the mask generator.
enum PatternResult : int32_t {
    kPatternOk = 0,
    kPatternNullRecord = 1,    // also a null buffer
    kPatternRecordTooSmall = 2,
    kPatternBadBitDepth = 3,   // also a TGA sample size other than 1 or 2, and a 16-bit mask
    kPatternBadRange = 4,      // significantBits / maxValue; also a NaN mask coordinate
    kPatternBadSize = 5,       // width, height or pitch; also sizes that do not fit
    kPatternUnsupported = 9,   // pattern code or mask type
    kPatternFileError = 10,
    kPatternNoMemory = 11,
};

// Draws pattern `code` (1..353, or the pick codes 409 and 501..504) into the record's buffer.
int32_t WexGenerateGradient(const WexGradientData* data, uint32_t code);

// Draws `code` at width x height and writes it as an uncompressed grey TGA file of 1 or 2 bytes
// per sample (a 4:3 aspect and a cell size of one twelfth).
int32_t writeGradientPatternToTGAfile(const char* path, uint32_t code, uint32_t width, uint32_t height,
                                      uint32_t bytesPerSample);

// Mask request: a soft ramp (type 1), rectangle (2) or ellipse (3) of one byte per sample.
struct WexMaskData {
    uint32_t size;
    uint32_t width;
    uint32_t height;
    int32_t pitch;
    uint32_t bitDepth;         // 8 (16 is refused: a mask has one byte per sample)
    uint32_t significantBits;
    uint32_t maxValue;
    void* buffer;
    float aspect;              // clamped, otherwise unused
    uint32_t flags;            // MaskFlags
    float x0, y0, x1, y1;      // ramp: two points; rectangle and ellipse: the box
    float softness;            // clamped to [0, 1]
    float softnessY;           // rectangle: vertical band, clamped to [0, 1]
};

enum MaskFlags : uint32_t {
    MaskClearOutside = 1,
    MaskBottomUp = 2,
    MaskRoundCorners = 4,
    MaskMultiplyEdges = 8,
    MaskCosineProfile = 16,
};

enum MaskType : uint32_t { MaskRamp = 1, MaskRectangle = 2, MaskEllipse = 3 };

int32_t WexGenerateMask(const WexMaskData* data, uint32_t type);

// The raised-cosine profile of the masks: T[i] = trunc(32768 (1 - cos(pi i / 256))), T[128] = 32768,
// T[256] = 65535.
extern const std::array<int32_t, 257> MaskCosineTable;

}  // namespace GradientGenerator
