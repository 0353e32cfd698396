// SSE2 form of the full-size block routines: eight 16-bit lanes carry eight rows (or columns)
// through the same saturating steps as the scalar reference, so the bytes are identical.
#include <emmintrin.h>

#include <cstring>

#include "codecs/dv/common/transpose_sse2.h"
#include "codecs/dv/decoder/idct.h"
#include "codecs/dv/decoder/idct_ops.h"

namespace dvc::sse2 {

namespace {

using V = __m128i;

inline V Add(V a, V b) { return _mm_adds_epi16(a, b); }
inline V Sub(V a, V b) { return _mm_subs_epi16(a, b); }
inline V Mul(V a, V k) { return _mm_mulhi_epi16(a, k); }

// The 8-point step on eight lanes at once: F[i] in, f[i] out (in place).
void Step8(V F[8]) {
    const V ka = _mm_set1_epi16(idctops::KA), kb = _mm_set1_epi16(idctops::KB);
    const V kc = _mm_set1_epi16(idctops::KC), kd = _mm_set1_epi16(idctops::KD);
    const V ke = _mm_set1_epi16(idctops::KE);
    const V p = Sub(_mm_slli_epi16(F[1], 2), Mul(F[1], ka));
    const V q = Mul(_mm_slli_epi16(F[3], 2), kb);
    const V r1 = Mul(_mm_slli_epi16(Add(p, F[7]), 1), kc);
    const V s1 = Mul(_mm_slli_epi16(Add(q, F[5]), 2), kd);
    const V t1 = Sub(Sub(p, F[7]), r1);
    const V t2 = Sub(Sub(q, F[5]), s1);
    const V u = Mul(_mm_slli_epi16(Add(r1, s1), 1), kb);
    const V v = Sub(r1, s1);
    const V w = Mul(_mm_slli_epi16(Add(t1, t2), 1), kb);
    const V x = Sub(Sub(t1, t2), u);
    const V y = Sub(v, w);
    const V g4 = Mul(_mm_slli_epi16(F[4], 2), ke);
    const V e0 = Add(F[0], g4);
    const V e1 = Sub(F[0], g4);
    const V h = _mm_slli_epi16(F[2], 1);
    const V z = Mul(_mm_slli_epi16(Add(h, F[6]), 1), kb);
    const V g = Sub(Sub(h, F[6]), z);
    F[0] = Add(Add(e0, z), u);
    F[1] = Add(Add(e1, g), w);
    F[2] = Add(Sub(e1, g), y);
    F[3] = Add(Sub(e0, z), x);
    F[4] = Sub(Sub(e0, z), x);
    F[5] = Sub(Sub(e1, g), y);
    F[6] = Sub(Add(e1, g), w);
    F[7] = Sub(Add(e0, z), u);
}

void Step4(const V c[4], V o[4]) {
    const V kb = _mm_set1_epi16(idctops::KB), ke = _mm_set1_epi16(idctops::KE);
    const V g2 = Mul(_mm_slli_epi16(c[2], 2), ke);
    const V t = _mm_slli_epi16(c[1], 1);
    const V P = Mul(_mm_slli_epi16(Add(t, c[3]), 1), kb);
    const V Q = Sub(P, Sub(t, c[3]));
    o[0] = Add(Add(c[0], g2), P);
    o[1] = Sub(Sub(c[0], g2), Q);
    o[2] = Add(Sub(c[0], g2), Q);
    o[3] = Sub(Add(c[0], g2), P);
}

// Rows of frequencies in, rows of horizontal results out (transposed twice around the step).
void HorizontalPass(const int16_t* f, V rows[8]) {
    for (int u = 0; u < 8; ++u) rows[u] = _mm_loadu_si128(reinterpret_cast<const V*>(f + 8 * u));
    Transpose8x8Words(rows);  // rows[i] = frequency i of every row
    Step8(rows);       // rows[j] = column j of every row
    Transpose8x8Words(rows);  // rows[u] = the eight columns of row u
}

void StoreRow(V v, uint8_t* dst) {
    const V s = _mm_srai_epi16(v, 5);
    _mm_storel_epi64(reinterpret_cast<V*>(dst), _mm_packus_epi16(s, s));
}

}  // namespace

void IdctFull88(BlockSlot* slot, int r, uint32_t mode, uint8_t* dst, ptrdiff_t stride) {
    if (slot->state == kDcOnlyState) {
        const uint8_t v = idctops::Clamp255(slot->coef[0] >> 1);
        for (int y = 0; y < 8; ++y, dst += stride) std::memset(dst, v, 8);
        return;
    }
    alignas(16) int16_t f[64];
    idctops::Dequantise(slot, r, mode, f);
    V rows[8];
    HorizontalPass(f, rows);
    rows[0] = Add(rows[0], _mm_set1_epi16(16));
    Step8(rows);  // rows[y] = output line y
    for (int y = 0; y < 8; ++y, dst += stride) StoreRow(rows[y], dst);
}

void IdctFull248(BlockSlot* slot, int r, uint32_t mode, uint8_t* dst, ptrdiff_t stride) {
    alignas(16) int16_t f[64];
    idctops::Dequantise(slot, r, mode, f);
    V rows[8];
    HorizontalPass(f, rows);
    V a[4], b[4], oa[4], ob[4];
    for (int u = 0; u < 4; ++u) {
        a[u] = Sub(rows[u], rows[u + 4]);
        b[u] = Add(rows[u], rows[u + 4]);
    }
    const V k16 = _mm_set1_epi16(16);
    a[0] = Add(a[0], k16);
    b[0] = Add(b[0], k16);
    Step4(b, ob);
    Step4(a, oa);
    for (int m = 0; m < 4; ++m) {
        StoreRow(ob[m], dst);
        dst += stride;
        StoreRow(oa[m], dst);
        dst += stride;
    }
}

}  // namespace dvc::sse2
