// Keyers driven by a 256-entry key table: the luma keyer (a key from the luma of packed 4:2:2, or
// multiplied into a key plane for 4:2:2:4), the linear keyer (the alpha plane through the table), and
// the RGB keyer's settings.
#pragma once

#include <cstdint>

#include "imaging/model/cpu_capabilities.h"
#include "imaging/model/image_view.h"

namespace Oru {

class LumaKeyer {
public:
    LumaKeyer();
    ~LumaKeyer() {}
    LumaKeyer& operator=(const LumaKeyer& other) = default;
    void SetMMXonlyStyle(bool value) { mmxOnly = value; }

    void SetLUT(uint8_t index, uint8_t value) { keyTable[index] = value; }
    uint8_t GetLUT(uint8_t index) const { return keyTable[index]; }
    int32_t Set(double centre, double halfWidth, double softness, double level, double offset, bool invert);
    int32_t Do(ImageView& src, ImageView& dst, ProcessingStyleEnum style);

    static CPUcapabilities CPUinstructionSet;

    uint8_t keyTable[256];
    bool mmxOnly;
};

class LinearKeyer {
public:
    LinearKeyer();
    ~LinearKeyer() {}
    LinearKeyer& operator=(const LinearKeyer& other) = default;
    void SetMMXonlyStyle(bool value) { mmxOnly = value; }

    void SetLUT(uint8_t index, uint8_t value) { keyTable[index] = value; }
    uint8_t GetLUT(uint8_t index) const { return keyTable[index]; }
    int32_t Set(double centre, double halfWidth, double softness, double level, double offset, bool invert);
    int32_t Do(ImageView& src, ImageView& dst, ProcessingStyleEnum style);

    static CPUcapabilities CPUinstructionSet;

    uint8_t keyTable[256];
    bool mmxOnly;
};

// Holds only its MMX-only setting; it offers no keying operation.
class KeyerRGB {
public:
    KeyerRGB& operator=(const KeyerRGB& other) = default;
    void SetMMXonlyStyle(bool value) { mmxOnly = value; }

    static CPUcapabilities CPUinstructionSet;

    bool mmxOnly = false;
};

namespace keying {

// The trapezoid table shared by both keyers; answers 0 or the code of the last clamped argument.
int32_t BuildKeyTable(uint8_t table[256], double centre, double halfWidth, double softness, double level,
                      double offset, bool invert);

// Row kernels; each answers 0. Rows follow one another at the given signed byte pitches.
int32_t LookUpBytes(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height, int32_t srcPitch,
                    int32_t dstPitch, const uint8_t table[256]);
// Packed Cb Y0 Cr Y1 words in, one key byte per pixel out.
int32_t LumaKeyPlane(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height, int32_t srcPitch,
                     int32_t dstPitch, const uint8_t table[256]);
// Each key byte becomes table[Y] x key / 255, rounded to nearest.
int32_t LumaKeyMultiply(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height, int32_t srcPitch,
                        int32_t dstPitch, const uint8_t table[256]);

}  // namespace keying

}  // namespace Oru
