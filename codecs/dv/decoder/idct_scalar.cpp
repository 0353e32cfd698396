// Scalar reference of the block routines: plain code whose every 16-bit step (saturating add and
// subtract, wrapping shift, high-half multiply) is the one the SIMD forms must reproduce exactly.
#include <cstring>

#include "codecs/dv/decoder/idct.h"
#include "codecs/dv/decoder/idct_ops.h"

namespace dvc {

namespace {

// Shifts by quantisation row (rows 15..21 are all 3) and coefficient area.
constexpr uint8_t kShiftRows[16][4] = {
    {6, 6, 7, 7}, {6, 6, 7, 7}, {5, 6, 6, 7}, {5, 6, 6, 7}, {5, 5, 6, 6}, {5, 5, 6, 6},
    {4, 5, 5, 6}, {4, 5, 5, 6}, {4, 4, 5, 5}, {4, 4, 5, 5}, {3, 4, 4, 5}, {3, 4, 4, 5},
    {3, 3, 4, 4}, {3, 3, 4, 4}, {3, 3, 3, 4}, {3, 3, 3, 3},
};

constexpr int AreaOf(int k) { return k <= 5 ? 0 : k <= 20 ? 1 : k <= 42 ? 2 : 3; }

}  // namespace

int QuantShift(int r, bool classThree, int k) {
    if (r < 0) r = 0;
    if (r > 15) r = 15;
    return kShiftRows[r][AreaOf(k)] + (classThree ? 1 : 0);
}

namespace idctops {

namespace {
// Shift of every scan position for each quantisation row (0..21) and class-3 flag.
struct ShiftTable {
    uint8_t s[2][22][64];
    ShiftTable() {
        for (int c3 = 0; c3 < 2; ++c3)
            for (int r = 0; r < 22; ++r)
                for (int k = 0; k < 64; ++k) s[c3][r][k] = uint8_t(QuantShift(r, c3 != 0, k));
    }
};
const ShiftTable kShifts;
}  // namespace

void Dequantise(BlockSlot* slot, int r, uint32_t mode, int16_t* freq) {
    const uint8_t* scan = (mode & 4) ? kScan248 : kScan88;
    if (r < 0) r = 0;
    if (r > 21) r = 21;
    const uint8_t* shift = kShifts.s[(mode & 3) == 3][r];
    // Coefficients beyond the last position the segment decoder wrote are zero already.
    int last = slot->state < 0 ? slot->state + 66 : slot->state;
    if (last < 0 || last > 63) last = 63;
    std::memset(freq, 0, 64 * sizeof(int16_t));
    freq[0] = Shl(slot->coef[0], 4);
    // Unconditional stores: zeros stay zero, and there is no branch to mispredict.
    for (int k = 1; k <= last; ++k) freq[scan[k]] = Shl(slot->coef[k], shift[k]);
    std::memset(slot->coef, 0, size_t(last + 1) * sizeof(int16_t));
}

}  // namespace idctops

using namespace idctops;

namespace scalar {

namespace {

// Full-size transform of a dequantised block into 64 words (before the >> 5 and clamp).
void Transform88(int16_t* f, int16_t* out) {
    int16_t tmp[64];
    for (int u = 0; u < 8; ++u) Step8(f + 8 * u, 1, tmp + 8 * u, 1);
    for (int x = 0; x < 8; ++x) {
        int16_t col[8];
        for (int u = 0; u < 8; ++u) col[u] = tmp[8 * u + x];
        col[0] = Add(col[0], 16);
        Step8(col, 1, out + x, 8);
    }
}

void Transform248(int16_t* f, int16_t* out) {
    int16_t tmp[64];
    for (int u = 0; u < 8; ++u) Step8(f + 8 * u, 1, tmp + 8 * u, 1);
    for (int x = 0; x < 8; ++x) {
        int16_t a[4], b[4], oa[4], ob[4];
        for (int u = 0; u < 4; ++u) {
            a[u] = Sub(tmp[8 * u + x], tmp[8 * (u + 4) + x]);
            b[u] = Add(tmp[8 * u + x], tmp[8 * (u + 4) + x]);
        }
        a[0] = Add(a[0], 16);
        b[0] = Add(b[0], 16);
        Step4(b, ob);
        Step4(a, oa);
        for (int m = 0; m < 4; ++m) {
            out[8 * (2 * m) + x] = ob[m];
            out[8 * (2 * m + 1) + x] = oa[m];
        }
    }
}

void StoreClamped(const int16_t* v, uint8_t* dst, ptrdiff_t stride, int w, int h, int pitch) {
    for (int y = 0; y < h; ++y, dst += stride)
        for (int x = 0; x < w; ++x) dst[x] = Clamp255(v[y * pitch + x] >> 5);
}

// Half-size core on the 4 x 4 low frequencies already transformed horizontally into rows.
void HalfVertical(int16_t rows[4][4], int16_t out[16]) {
    for (int x = 0; x < 4; ++x) {
        int16_t c[4] = {Add(rows[0][x], 16), rows[1][x], rows[2][x], rows[3][x]};
        int16_t o[4];
        Step4(c, o);
        for (int y = 0; y < 4; ++y) out[4 * y + x] = o[y];
    }
}

void Half88Words(BlockSlot* slot, int r, uint32_t mode, int16_t out[16]) {
    int16_t f[64];
    Dequantise(slot, r, mode, f);
    int16_t rows[4][4];
    for (int u = 0; u < 4; ++u) Step4(f + 8 * u, rows[u]);
    HalfVertical(rows, out);
}

void Half248Words(BlockSlot* slot, int r, uint32_t mode, int16_t out[16]) {
    int16_t f[64];
    Dequantise(slot, r, mode, f);
    int16_t rows[4][4];
    for (int u = 0; u < 4; ++u) {
        int16_t s[4], d[4];
        Step4(f + 8 * u, s);
        Step4(f + 8 * (u + 4), d);
        for (int v = 0; v < 4; ++v) rows[u][v] = Add(s[v], d[v]);
    }
    HalfVertical(rows, out);
}

void QuarterWords(int16_t a, int16_t b, int16_t c, int16_t d, int16_t out[4]) {
    out[0] = Add(Add(Add(a, b), c), d);
    out[1] = Sub(Sub(Add(a, b), c), d);
    out[2] = Sub(Add(Sub(a, b), c), d);
    out[3] = Add(Sub(Sub(a, b), c), d);
}

}  // namespace

void IdctFull88(BlockSlot* slot, int r, uint32_t mode, uint8_t* dst, ptrdiff_t stride) {
    if (slot->state == kDcOnlyState) {
        const uint8_t v = Clamp255(slot->coef[0] >> 1);
        for (int y = 0; y < 8; ++y, dst += stride) std::memset(dst, v, 8);
        return;
    }
    int16_t f[64], out[64];
    Dequantise(slot, r, mode, f);
    Transform88(f, out);
    StoreClamped(out, dst, stride, 8, 8, 8);
}

void IdctFull248(BlockSlot* slot, int r, uint32_t mode, uint8_t* dst, ptrdiff_t stride) {
    int16_t f[64], out[64];
    Dequantise(slot, r, mode, f);
    Transform248(f, out);
    StoreClamped(out, dst, stride, 8, 8, 8);
}

void IdctSplit(BlockSlot* slot, int r, uint32_t mode, uint8_t* dst0, uint8_t* dst1, ptrdiff_t stride) {
    int16_t f[64], out[64];
    Dequantise(slot, r, mode, f);
    if (mode & 4) Transform248(f, out);
    else Transform88(f, out);
    StoreClamped(out, dst0, stride, 4, 8, 8);
    StoreClamped(out + 4, dst1, stride, 4, 8, 8);
}

void IdctHalf88(BlockSlot* slot, int r, uint32_t mode, uint8_t* dst, ptrdiff_t stride) {
    int16_t out[16];
    Half88Words(slot, r, mode, out);
    StoreClamped(out, dst, stride, 4, 4, 4);
}

void IdctHalf248(BlockSlot* slot, int r, uint32_t mode, uint8_t* dst, ptrdiff_t stride) {
    int16_t out[16];
    Half248Words(slot, r, mode, out);
    StoreClamped(out, dst, stride, 4, 4, 4);
}

void IdctQuarter88(BlockSlot* slot, int r, uint32_t mode, uint8_t* dst, ptrdiff_t) {
    int16_t f[64], o[4];
    Dequantise(slot, r, mode, f);
    QuarterWords(f[0], f[8], f[1], f[9], o);
    for (int i = 0; i < 4; ++i) dst[i] = Clamp255(o[i] >> 5);
}

void IdctQuarter248(BlockSlot* slot, int r, uint32_t mode, uint8_t* dst, ptrdiff_t) {
    int16_t f[64], o[4];
    Dequantise(slot, r, mode, f);
    // Sum plus difference of the same frequencies: the even (first-field) lines.
    QuarterWords(Add(f[0], f[32]), Add(f[8], f[40]), Add(f[1], f[33]), Add(f[9], f[41]), o);
    for (int i = 0; i < 4; ++i) dst[i] = Clamp255(o[i] >> 5);
}

// DVCPRO HD: step-word dequantisation (8-8 scan), unshifted 16-bit results.
namespace {
void HdDequantise(BlockSlot* slot, const int16_t* steps, int16_t* f) {
    std::memset(f, 0, 64 * sizeof(int16_t));
    for (int k = 0; k < 64; ++k) {
        const int16_t c = slot->coef[k];
        if (c) f[kScan88[k]] = int16_t(uint16_t(uint32_t(int32_t(c) * steps[k])));
    }
    std::memset(slot->coef, 0, sizeof(slot->coef));
}
}  // namespace

void HdIdctFull(BlockSlot* slot, const int16_t* steps, int16_t* out) {
    if (slot->state == kDcOnlyState) {
        const int16_t v = int16_t(uint16_t(uint32_t(int32_t(slot->coef[0]) * 16)));
        for (int i = 0; i < 64; ++i) out[i] = v;
        return;
    }
    int16_t f[64];
    HdDequantise(slot, steps, f);
    Transform88(f, out);
}

void HdIdctHalf(BlockSlot* slot, const int16_t* steps, int16_t* out) {
    int16_t f[64];
    HdDequantise(slot, steps, f);
    int16_t rows[4][4], o[16];
    for (int u = 0; u < 4; ++u) Step4(f + 8 * u, rows[u]);
    HalfVertical(rows, o);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) out[8 * y + x] = o[4 * y + x];
}

void HdIdctQuarter(BlockSlot* slot, const int16_t* steps, int16_t* out) {
    int16_t f[64];
    HdDequantise(slot, steps, f);
    QuarterWords(f[0], f[8], f[1], f[9], out);
}

void HdBlockSkip(BlockSlot* slot, const int16_t*, int16_t*) { std::memset(slot->coef, 0, sizeof(slot->coef)); }

}  // namespace scalar

const IdctRoutines& ScalarIdctRoutines() {
    static const IdctRoutines table = [] {
        IdctRoutines t{};
        for (int m = 0; m < 8; ++m) {
            const bool f248 = (m & 4) != 0;
            t.block[0][m] = f248 ? scalar::IdctFull248 : scalar::IdctFull88;
            t.block[1][m] = f248 ? scalar::IdctHalf248 : scalar::IdctHalf88;
            t.block[2][m] = f248 ? scalar::IdctQuarter248 : scalar::IdctQuarter88;
            t.split[m] = scalar::IdctSplit;
        }
        const HdBlockRoutine full = scalar::HdIdctFull, half = scalar::HdIdctHalf, quarter = scalar::HdIdctQuarter,
                             skip = scalar::HdBlockSkip;
        const HdBlockRoutine hd[14] = {full, half, quarter, full, half, quarter, skip,
                                       skip, full, full, half, full, skip, skip};
        for (int i = 0; i < 14; ++i) t.hd[i] = hd[i];
        return t;
    }();
    return table;
}

const IdctRoutines& SelectIdctRoutines(win32::CpuLevel level) {
    static const IdctRoutines sse2Table = [] {
        IdctRoutines t = ScalarIdctRoutines();
        for (int m = 0; m < 8; ++m) t.block[0][m] = (m & 4) ? sse2::IdctFull248 : sse2::IdctFull88;
        return t;
    }();
    return level >= win32::CpuLevel::Sse2 ? sse2Table : ScalarIdctRoutines();
}

}  // namespace dvc
