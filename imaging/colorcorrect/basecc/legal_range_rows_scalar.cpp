// Scalar forms of the legal-range rows.
#include "imaging/colorcorrect/basecc/legal_range_rows.h"

namespace BaseCC {

namespace {
// Position must be 0 to 3. For position 2 of a low pattern 0x102C102C, the shift by 16 leaves 0x2C
// in the low byte, so a value of 30 becomes 44.
inline uint8_t Hold(uint8_t v, uint32_t low, uint32_t high, int32_t position) {
    const uint8_t lo = static_cast<uint8_t>(low >> (8 * position)), hi = static_cast<uint8_t>(high >> (8 * position));
    return v < lo ? lo : v > hi ? hi : v;
}
}  // namespace

void clampBytesRow_scalar(uint8_t* dst, const uint8_t* src, int32_t bytes, uint32_t low, uint32_t high) {
    // The limit position counts from the start of this call, so src must begin at a multiple of 4
    // within its row.
    for (int32_t i = 0; i < bytes; ++i) dst[i] = Hold(src[i], low, high, i & 3);
}

void clampPlanarTo422Row_scalar(uint8_t* dst, const uint8_t* y, const uint8_t* cb, const uint8_t* cr, int32_t pairs,
                                uint32_t low, uint32_t high) {
    for (int32_t i = 0; i < pairs; ++i, dst += 4) {
        dst[0] = Hold(cb[i], low, high, 0);
        dst[1] = Hold(y[2 * i], low, high, 1);
        dst[2] = Hold(cr[i], low, high, 2);
        dst[3] = Hold(y[2 * i + 1], low, high, 3);
    }
}

}  // namespace BaseCC
