/*
 * Moves 4:2:2 samples between planes and packed pairs one pair at a time, as the fallback for
 * processors without the faster forms and for the tail those forms leave over.
 */
#include "imaging/colorcorrect/basecc/pack422_rows.h"

namespace BaseCC {

void packRow_scalar(uint8_t* dst, const uint8_t* y, const uint8_t* cb, const uint8_t* cr, int32_t pairs) {
    for (int32_t i = 0; i < pairs; ++i, dst += 4) {
        dst[0] = cb[i];
        dst[1] = y[2 * i];
        dst[2] = cr[i];
        dst[3] = y[2 * i + 1];
    }
}

void unpackRow_scalar(uint8_t* y, uint8_t* cb, uint8_t* cr, const uint8_t* src, int32_t pairs) {
    for (int32_t i = 0; i < pairs; ++i, src += 4) {
        cb[i] = src[0];
        y[2 * i] = src[1];
        cr[i] = src[2];
        y[2 * i + 1] = src[3];
    }
}

}  // namespace BaseCC
