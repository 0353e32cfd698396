// Integer constants of the weighted forward DCTs, shared by every kernel level.
#pragma once

#include <cstdint>

namespace dvc::enc {

struct DctMatrices {
    int16_t row[8][8];   // [v][y]: w(v) C(v) cos((2y + 1) v pi / 16) / 2, scale 2^13
    int16_t col[8][8];   // [u][z]: the same / 2, scale 2^15
    int16_t col4[4][4];  // [u][k]: w(2u) C(u) cos((2k + 1) u pi / 8) / 4, scale 2^15 (2-4-8)
};
const DctMatrices& Matrices();

}  // namespace dvc::enc
