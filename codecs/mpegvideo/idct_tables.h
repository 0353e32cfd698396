// Constants of the integer inverse DCT and of the quarter-size RGB output.
#pragma once

#include <cstdint>

namespace mpv {

// Row-pass weights w_k for each of the eight rows (rows 0 and 4 share a table, 1 and 7, ...).
struct IdctRowTables {
    int16_t w[8][8];
};
const IdctRowTables& IdctRows();

// Column-pass constants: tangents and cos(pi/4) - 1 in 16-bit fixed point.
constexpr int kIdctT1 = 13036, kIdctT2 = 27146, kIdctT3 = -21746, kIdctK4 = -19195;

struct RgbConstants {
    int ky, kb, kr, kgb, kgr;
};
// Computed once per process from the BT.601 coefficients.
const RgbConstants& RgbQuarterConstants();

}  // namespace mpv
