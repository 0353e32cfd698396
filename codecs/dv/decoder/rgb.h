// YUV-to-RGB conversion of the RGB outputs: five colour coefficients (library-wide), refreshed
// from the outside colour-conversion library when a stream switches to an RGB format, and the
// fixed-point words the store kernels use.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace dvc {

struct ColourCoefficients {
    double cVR, cUB, cY, cVG, cUG;
};

// Fixed-point words: kY (x 16384), kB and kR (x 8192), gU and gV (x 32768).
struct RgbWords {
    int16_t kY, kB, kR, gU, gV, lumaOffset;
};

// Loads ToneMillX (else ToneMillD), reads its coefficients through CSC_ReadCoef_YUVRGB and unloads
// it. Returns the entry point's result, or -1 when no library or entry point is found.
int LoadColourCoefficients();
// LoadColourCoefficients, then rebuilds the words from the coefficients in force.
void BuildRgbCoefficients();

ColourCoefficients CurrentColourCoefficients();
RgbWords CurrentRgbWords();
// Tests: restore the defaults and zero words; replace the library names that are tried.
void ResetColourStateForTesting();
void SetColourLibraryNamesForTesting(const std::vector<std::string>& names);

// One pixel: B, G, R bytes from Y, Cb, Cr with the current words.
void YuvToBgr(int y, int cb, int cr, uint8_t* bgr);

}  // namespace dvc
