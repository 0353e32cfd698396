// Row routines of the luma stages: packed 4:2:2 rows whose luma goes through a mapping and whose
// chroma is copied, and planes of luma samples.
//
// Counts are whole pixel pairs (packed rows) or samples (planes); nothing is read or written past
// the last one, no alignment is promised, and source and destination may be the same row.
#pragma once

#include <cstdint>

#include "platform/win32/cpu.h"

namespace BaseCC {

// Brightness and contrast as the vector forms compute them: k rounded to single precision.
struct BrightnessContrastCoefficients {
    float k;
    int32_t brightness;
    int32_t contrast;
};

// Luma through a 256-byte table, chroma copied.
using LumaTablePackedRow = void (*)(uint8_t* dst, const uint8_t* src, int32_t pairs, const uint8_t* table);
// Packed rows: y' = rhe(y x k) - contrast + brightness, saturated to 0..255 (single precision).
using BrightnessContrastPackedRow = void (*)(uint8_t* dst, const uint8_t* src, int32_t pairs,
                                             const BrightnessContrastCoefficients& c);
// Planes: y' = rhe(y x k - contrast + brightness), saturated to 0..255 (single precision).
using BrightnessContrastPlaneRow = void (*)(uint8_t* dst, const uint8_t* src, int32_t samples,
                                            const BrightnessContrastCoefficients& c);

struct LumaRowRoutines {
    // The isse form streams its stores past the cache (8-byte groups, two pairs a step).
    LumaTablePackedRow tablePacked;
    int32_t tablePackedStep;  // pairs
    BrightnessContrastPackedRow brightnessContrastPacked;
    int32_t brightnessContrastPackedStep;  // pairs
    BrightnessContrastPlaneRow brightnessContrastPlane;
    int32_t brightnessContrastPlaneStep;  // samples
};

LumaRowRoutines SelectLumaRowRoutines(win32::CpuLevel level);

// Whole steps through the table's routine, the rest through the scalar form at the same offsets.
void RunLumaTablePacked(const LumaRowRoutines& r, uint8_t* dst, const uint8_t* src, int32_t pairs,
                        const uint8_t* table);
void RunBrightnessContrastPacked(const LumaRowRoutines& r, uint8_t* dst, const uint8_t* src, int32_t pairs,
                                 const BrightnessContrastCoefficients& c);
void RunBrightnessContrastPlane(const LumaRowRoutines& r, uint8_t* dst, const uint8_t* src, int32_t samples,
                                const BrightnessContrastCoefficients& c);

void lumaTablePackedRow_scalar(uint8_t* dst, const uint8_t* src, int32_t pairs, const uint8_t* table);
void lumaTablePackedRow_isse(uint8_t* dst, const uint8_t* src, int32_t pairs, const uint8_t* table);  // step 2
void brightnessContrastPackedRow_scalar(uint8_t* dst, const uint8_t* src, int32_t pairs,
                                        const BrightnessContrastCoefficients& c);
void brightnessContrastPackedRow_sse2(uint8_t* dst, const uint8_t* src, int32_t pairs,
                                      const BrightnessContrastCoefficients& c);  // step 4
void brightnessContrastPlaneRow_scalar(uint8_t* dst, const uint8_t* src, int32_t samples,
                                       const BrightnessContrastCoefficients& c);
void brightnessContrastPlaneRow_sse(uint8_t* dst, const uint8_t* src, int32_t samples,
                                    const BrightnessContrastCoefficients& c);  // step 4

}  // namespace BaseCC
