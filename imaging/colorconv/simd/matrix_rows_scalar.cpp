/*
 * Converts one row pixel by pixel through fixed::MatrixStep. Packed 32-bit pixels go through as
 * whole words, while the 4:2:2 sources share one template that differs only in byte positions and
 * output size.
 */
#include "imaging/colorconv/kernel_util.h"
#include "imaging/colorconv/simd/fixed_step.h"
#include "imaging/colorconv/simd/matrix_rows.h"

namespace Oru::matrix_rows {

using kernel::Load32;
using kernel::Store32;

MIVO_COLOR_ROW(Packed32_scalar) {
    for (uint32_t x = begin; x < end; ++x) Store32(out.p[0] + 4 * x, fixed::MatrixStep(*a.block, Load32(in.p[0] + 4 * x)));
}

namespace {

// kCb, kY0, kCr, kY1: byte positions in the pair word.
template <int kCb, int kY0, int kCr, int kY1, int kOutBytes>
void PairsToPixels(const RowIn& in, const RowOut& out, uint32_t begin, uint32_t end, const RowArgs& a) {
    for (uint32_t x = begin; x < end; ++x) {
        // x / 2 selects the pair, so pixels 6 and 7 both read the word at byte 12.
        const uint8_t* pair = in.p[0] + 4 * (x / 2);
        const uint32_t r = fixed::MatrixStep(*a.block, pair[kCb], pair[(x & 1) ? kY1 : kY0], pair[kCr], 0);
        if (kOutBytes == 4) {
            // With integerSse set, a computed byte of 0 and an alpha of 255 give 255; the OR can
            // add bits but never clear them.
            const uint32_t fourth = a.integerSse ? (r >> 24) | a.alpha : a.alpha;
            Store32(out.p[0] + 4 * x, (r & 0xFFFFFFu) | fourth << 24);
        } else {
            uint8_t* d = out.p[0] + 3 * x;
            // Single byte stores keep the last pixel from touching a fourth byte.
            d[0] = uint8_t(r);
            d[1] = uint8_t(r >> 8);
            d[2] = uint8_t(r >> 16);
        }
    }
}

}  // namespace

MIVO_COLOR_ROW(UyvyToRgb32_scalar) { PairsToPixels<0, 1, 2, 3, 4>(in, out, begin, end, a); }
MIVO_COLOR_ROW(Yuy2ToRgb32_scalar) { PairsToPixels<1, 0, 3, 2, 4>(in, out, begin, end, a); }
MIVO_COLOR_ROW(UyvyToRgb24_scalar) { PairsToPixels<0, 1, 2, 3, 3>(in, out, begin, end, a); }
MIVO_COLOR_ROW(Yuy2ToRgb24_scalar) { PairsToPixels<1, 0, 3, 2, 3>(in, out, begin, end, a); }

}  // namespace Oru::matrix_rows
