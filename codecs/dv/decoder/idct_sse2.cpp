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

// Per DCT mode, for the transposed frequency order (8 x horizontal + vertical, so that the horizontal
// pass loads its columns directly): the scan position each frequency comes from, and the lowest
// position of each column (a column whose lowest position lies past the block's last written one is
// zero).
struct TransposedScans {
    uint8_t from[2][64];
    alignas(16) int16_t position[2][64];
    int minimum[2][8];
    constexpr TransposedScans() : from{}, position{}, minimum{} {
        for (int m = 0; m < 2; ++m) {
            const uint8_t* scan = m ? kScan248 : kScan88;
            for (int k = 0; k < 64; ++k) {
                const int t = ((scan[k] & 7) << 3) | (scan[k] >> 3);
                from[m][t] = uint8_t(k);
                position[m][t] = int16_t(k);
            }
            for (int v = 0; v < 8; ++v) {
                minimum[m][v] = 64;
                for (int u = 0; u < 8; ++u)
                    if (from[m][8 * v + u] < minimum[m][v]) minimum[m][v] = from[m][8 * v + u];
            }
        }
    }
};
constexpr TransposedScans kScansT;

// 2^shift of each frequency's scan position, in transposed frequency order, per DCT mode, class-3 flag
// and quantisation row: a 16-bit multiply keeps the low 16 bits, exactly as the wrapping shift does.
struct Multipliers {
    alignas(16) int16_t m[2][2][22][64];
    Multipliers() {
        for (int mode = 0; mode < 2; ++mode)
            for (int c3 = 0; c3 < 2; ++c3)
                for (int r = 0; r < 22; ++r)
                    for (int t = 0; t < 64; ++t) {
                        const int k = kScansT.from[mode][t];
                        m[mode][c3][r][t] = int16_t(k == 0 ? 16 : 1 << QuantShift(r, c3 != 0, k));
                    }
    }
};
const Multipliers kMultipliers;

// Eight coefficients of the slot, from the scan positions in ix, into one register.
inline V Gather(const int16_t* c, const uint8_t* ix) {
    V g = _mm_cvtsi32_si128(uint16_t(c[ix[0]]));
    g = _mm_insert_epi16(g, c[ix[1]], 1);
    g = _mm_insert_epi16(g, c[ix[2]], 2);
    g = _mm_insert_epi16(g, c[ix[3]], 3);
    g = _mm_insert_epi16(g, c[ix[4]], 4);
    g = _mm_insert_epi16(g, c[ix[5]], 5);
    g = _mm_insert_epi16(g, c[ix[6]], 6);
    g = _mm_insert_epi16(g, c[ix[7]], 7);
    return g;
}

// The dequantisation of idctops::Dequantise, straight into registers in transposed frequency order
// (cols[v] lane u holds frequency (u, v)); positions past the last written one count as zero, as
// there. Clears the same slot words.
void DequantiseColumns(BlockSlot* slot, int r, uint32_t mode, V cols[8]) {
    const int m = (mode >> 2) & 1;
    if (r < 0) r = 0;
    if (r > 21) r = 21;
    const int16_t* mul = kMultipliers.m[m][(mode & 3) == 3][r];
    int last = slot->state < 0 ? slot->state + 66 : slot->state;
    if (last < 0 || last > 63) last = 63;
    const V lastV = _mm_set1_epi16(int16_t(last));
    for (int v = 0; v < 8; ++v) {
        if (kScansT.minimum[m][v] > last) {
            cols[v] = _mm_setzero_si128();
            continue;
        }
        const V c = Gather(slot->coef, kScansT.from[m] + 8 * v);
        const V p = _mm_mullo_epi16(c, _mm_load_si128(reinterpret_cast<const V*>(mul + 8 * v)));
        const V beyond = _mm_cmpgt_epi16(_mm_load_si128(reinterpret_cast<const V*>(kScansT.position[m] + 8 * v)), lastV);
        cols[v] = _mm_andnot_si128(beyond, p);
    }
    // Clear positions 0..last and nothing after them.
    const V lane = _mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7);
    for (int i = 0; i <= last; i += 8) {
        V* p = reinterpret_cast<V*>(slot->coef + i);
        const V keep = _mm_cmpgt_epi16(_mm_add_epi16(lane, _mm_set1_epi16(int16_t(i))), lastV);
        _mm_store_si128(p, _mm_and_si128(keep, _mm_load_si128(p)));
    }
}

// Columns of frequencies in (rows[v] = horizontal frequency v of every row), rows of horizontal
// results out.
void HorizontalPass(V rows[8]) {
    Step8(rows);              // rows[j] = column j of every row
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
    V rows[8];
    DequantiseColumns(slot, r, mode, rows);
    HorizontalPass(rows);
    rows[0] = Add(rows[0], _mm_set1_epi16(16));
    Step8(rows);  // rows[y] = output line y
    for (int y = 0; y < 8; ++y, dst += stride) StoreRow(rows[y], dst);
}

void IdctFull248(BlockSlot* slot, int r, uint32_t mode, uint8_t* dst, ptrdiff_t stride) {
    V rows[8];
    DequantiseColumns(slot, r, mode, rows);
    HorizontalPass(rows);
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
