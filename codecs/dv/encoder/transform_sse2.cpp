// SSE2 forward DCTs: the same integer matrix products as the scalar path (16-bit products summed
// in 32 bits with pmaddwd), so both give identical coefficients. The constants are symmetric
// (m[k][7 - j] = +-m[k][j]), so each product pairs the sum or difference of mirrored inputs with
// half the constants; for samples 0..255 those sums stay within 16 bits (at most 2 x 11539 in
// the column pass), so the 32-bit sums are exactly the scalar ones.
#include <emmintrin.h>

#include "codecs/dv/common/transpose_sse2.h"
#include "codecs/dv/encoder/encoder.h"
#include "codecs/dv/encoder/transform_tables.h"

namespace dvc::enc {

namespace {

// Constant pairs (m[k][j], m[k][j + 1]) for j = 0, 2 of every row k, as pmaddwd operands.
struct PairTables {
    __m128i row[8][2];
    __m128i col[8][2];
    __m128i col4[4];  // j = 0 only
};

inline __m128i Pair(int16_t a, int16_t b) {
    return _mm_set1_epi32(int32_t(uint32_t(uint16_t(a)) | (uint32_t(uint16_t(b)) << 16)));
}

PairTables BuildPairs() {
    const DctMatrices& m = Matrices();
    PairTables t;
    for (int k = 0; k < 8; ++k)
        for (int j = 0; j < 2; ++j) {
            t.row[k][j] = Pair(m.row[k][2 * j], m.row[k][2 * j + 1]);
            t.col[k][j] = Pair(m.col[k][2 * j], m.col[k][2 * j + 1]);
        }
    for (int k = 0; k < 4; ++k) t.col4[k] = Pair(m.col4[k][0], m.col4[k][1]);
    return t;
}

const PairTables& Pairs() {
    static const PairTables t = BuildPairs();
    return t;
}

// Interleaved halves of two vectors, the pmaddwd inputs of one constant pair.
struct Lanes {
    __m128i lo, hi;
};
inline Lanes Interleave(__m128i a, __m128i b) { return {_mm_unpacklo_epi16(a, b), _mm_unpackhi_epi16(a, b)}; }

template <int Round, int Shift>
inline __m128i Finish(__m128i lo, __m128i hi) {
    const __m128i r = _mm_set1_epi32(Round);
    return _mm_packs_epi32(_mm_srai_epi32(_mm_add_epi32(lo, r), Shift), _mm_srai_epi32(_mm_add_epi32(hi, r), Shift));
}

// out = (x01 . c[0] + x23 . c[1] + round) >> shift, 8 lanes.
template <int Round, int Shift>
inline __m128i Dot4(const Lanes& x01, const Lanes& x23, const __m128i* c) {
    const __m128i lo = _mm_add_epi32(_mm_madd_epi16(x01.lo, c[0]), _mm_madd_epi16(x23.lo, c[1]));
    const __m128i hi = _mm_add_epi32(_mm_madd_epi16(x01.hi, c[0]), _mm_madd_epi16(x23.hi, c[1]));
    return Finish<Round, Shift>(lo, hi);
}

// Eight-point products over x[0..7] with mirrored constants: out[k] for k = 0..7.
template <int Round, int Shift>
inline void Transform8(const __m128i* x, const __m128i (*c)[2], __m128i* out) {
    const Lanes e01 = Interleave(_mm_add_epi16(x[0], x[7]), _mm_add_epi16(x[1], x[6]));
    const Lanes e23 = Interleave(_mm_add_epi16(x[2], x[5]), _mm_add_epi16(x[3], x[4]));
    const Lanes o01 = Interleave(_mm_sub_epi16(x[0], x[7]), _mm_sub_epi16(x[1], x[6]));
    const Lanes o23 = Interleave(_mm_sub_epi16(x[2], x[5]), _mm_sub_epi16(x[3], x[4]));
#pragma GCC unroll 4
    for (int k = 0; k < 8; k += 2) {
        out[k] = Dot4<Round, Shift>(e01, e23, c[k]);
        out[k + 1] = Dot4<Round, Shift>(o01, o23, c[k + 1]);
    }
}

// Line pass: rows r[z] (8 samples each) -> r[z] = their 8 weighted frequencies (3 fraction bits).
__attribute__((always_inline)) inline void Lines(__m128i* r, const PairTables& p) {
    Transpose8x8Words(r);  // r[y] = column y over the lines
    __m128i t[8];
    Transform8<1 << 9, 10>(r, p.row, t);  // t[v] over the lines
    Transpose8x8Words(t);
    for (int z = 0; z < 8; ++z) r[z] = t[z];
}

void Fdct88Sse2(int16_t* b) {
    const PairTables& p = Pairs();
    __m128i r[8];
    for (int z = 0; z < 8; ++z) r[z] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + 8 * z));
    Lines(r, p);
    __m128i out[8];
    Transform8<1 << 17, 18>(r, p.col, out);
    for (int u = 0; u < 8; ++u) _mm_storeu_si128(reinterpret_cast<__m128i*>(b + 8 * u), out[u]);
}

void Fdct248Sse2(int16_t* b) {
    const PairTables& p = Pairs();
    __m128i r[8];
    for (int k = 0; k < 4; ++k) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + 16 * k));
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + 16 * k + 8));
        r[k] = _mm_add_epi16(a, c);
        r[k + 4] = _mm_sub_epi16(a, c);
    }
    Lines(r, p);
    for (int h = 0; h < 2; ++h) {
        const __m128i* x = r + 4 * h;
        const Lanes e = Interleave(_mm_add_epi16(x[0], x[3]), _mm_add_epi16(x[1], x[2]));
        const Lanes o = Interleave(_mm_sub_epi16(x[0], x[3]), _mm_sub_epi16(x[1], x[2]));
        for (int u = 0; u < 4; ++u) {
            const Lanes& s = u % 2 ? o : e;
            const __m128i v = Finish<1 << 17, 18>(_mm_madd_epi16(s.lo, p.col4[u]), _mm_madd_epi16(s.hi, p.col4[u]));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(b + 8 * (4 * h + u)), v);
        }
    }
}

// Coefficients into scan order (eight word inserts per vector, the order known at compile time)
// and the largest AC magnitude (saturating, so -32768 counts as 32767) for the class.
template <const uint8_t (&Order)[64]>
int32_t ScanAndClassSse2(const int16_t* coef, int16_t* scan, int kind) {
    const __m128i zero = _mm_setzero_si128();
    __m128i top = zero;
#pragma GCC unroll 8
    for (int g = 0; g < 8; ++g) {
        // One set of eight words rather than eight inserts at a loop index, which only GCC takes as constants.
        const uint8_t* o = Order + 8 * g;
        const __m128i v = _mm_setr_epi16(coef[o[0]], coef[o[1]], coef[o[2]], coef[o[3]], coef[o[4]], coef[o[5]],
                                         coef[o[6]], coef[o[7]]);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(scan + 8 * g), v);
        __m128i a = _mm_max_epi16(v, _mm_subs_epi16(zero, v));
        if (g == 0) a = _mm_and_si128(a, _mm_setr_epi16(0, -1, -1, -1, -1, -1, -1, -1));  // not the DC
        top = _mm_max_epi16(top, a);
    }
    top = _mm_max_epi16(top, _mm_shuffle_epi32(top, _MM_SHUFFLE(1, 0, 3, 2)));
    top = _mm_max_epi16(top, _mm_shuffle_epi32(top, _MM_SHUFFLE(2, 3, 0, 1)));
    top = _mm_max_epi16(top, _mm_shufflelo_epi16(top, _MM_SHUFFLE(2, 3, 0, 1)));
    return ClassFor(_mm_extract_epi16(top, 0), kind);
}

const Kernels kSse2 = {Fdct88Sse2,          Fdct248Sse2,           QuantiseAndCountSse2, QuantiseSse2, CountBitsSse2, ScanAndClassSse2<kScan88>, ScanAndClassSse2<kScan248>,
                       FetchLumaPlanarSse2, FetchChromaPlanarSse2, HasFieldMotionSse2,
                       Fetch420Sse2,        Fetch422Sse2, Fetch411Sse2};

}  // namespace

int32_t ScanAndClass88Sse2(const int16_t* coef, int16_t* scan, int kind) { return ScanAndClassSse2<kScan88>(coef, scan, kind); }
int32_t ScanAndClass248Sse2(const int16_t* coef, int16_t* scan, int kind) {
    return ScanAndClassSse2<kScan248>(coef, scan, kind);
}

const Kernels& Sse2Kernels() {
    Pairs();
    return kSse2;
}

}  // namespace dvc::enc
