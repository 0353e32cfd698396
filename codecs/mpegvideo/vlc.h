// Variable-length code tables of the video syntax, built once from their code lists.
#pragma once

#include <cstdint>

namespace mpv {

// One entry of a look-up table indexed by the next `bits` bits of the stream.
// len 0 marks a bit pattern that starts no valid code.
struct VlcEntry {
    int16_t value;
    uint8_t len;
};

// Coefficient code entry: run 0..63, EOB, escape or invalid.
struct DctEntry {
    uint8_t run;
    uint8_t level;
    uint8_t len;  // code length without the sign bit
};
constexpr uint8_t kDctEob = 64;
constexpr uint8_t kDctEscape = 65;
constexpr uint8_t kDctInvalid = 66;

struct DctTable {
    DctEntry top[256];    // codes that do not start with six zeros, by the next 8 bits
    DctEntry low[1024];   // codes that start with six zeros, by the 10 bits after them
};

// Coefficient codes together with their sign bit, so that a coefficient takes one look-up: e holds
// the codes that do not start with six zeros, by the next 9 bits; low those that do, by the 11 bits
// after the zeros. An entry packs: bits 0-7 the bits to flush, code and sign (0: an escape, an
// invalid code, or in e a code starting with six zeros), bits 8-15 the step of the scan position,
// run + 1 (kDctFastEob at end of block), bits 16-30 the magnitude the dequantiser multiplies
// (|level| in intra blocks, 2 |level| + 1 otherwise), bit 31 the sign.
constexpr uint32_t kDctFastEob = 128;
struct DctFastTable {
    uint32_t e[512];
    uint32_t low[2048];
};

struct VlcTables {
    VlcEntry mbAddressIncrement[2048];  // 11 bits
    VlcEntry mbTypeI[4];                // 2 bits
    VlcEntry mbTypeP[64];               // 6 bits
    VlcEntry mbTypeB[64];               // 6 bits
    VlcEntry codedBlockPattern[512];    // 9 bits
    VlcEntry motionCode[2048];          // 11 bits, sign included in the value
    VlcEntry dcSizeLuma[512];           // 9 bits
    VlcEntry dcSizeChroma[1024];        // 10 bits
    DctTable dctZero;                   // the coefficient table of every non-intra block
    DctTable dctOne;                    // intra blocks with intra_vlc_format 1
    DctFastTable dctZeroIntra;          // short codes of dctZero in intra blocks
    DctFastTable dctZeroNonIntra;       // ... in non-intra blocks after their first coefficient
    DctFastTable dctZeroFirst;          // the first coefficient of non-intra blocks ('1s': run 0, level 1)
    DctFastTable dctOneIntra;           // short codes of dctOne
};

const VlcTables& Vlc();

// Macroblock type flags.
constexpr int kMbIntra = 1, kMbPattern = 2, kMbBackward = 4, kMbForward = 8, kMbQuant = 16;

extern const uint8_t kZigzagScan[64];     // scan position -> raster position
extern const uint8_t kAlternateScan[64];
extern const uint8_t kDefaultIntraMatrix[64];  // raster order
extern const uint8_t kNonLinearQuantScale[32];

}  // namespace mpv
