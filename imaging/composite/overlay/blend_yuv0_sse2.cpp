// Vector whole-pixel 4:2:2 blends: eight pixels (16 packed bytes, 8 alpha bytes) a block, sums in
// 32-bit lanes (pairs of 16-bit products added by madd), results saturated when packed to bytes.
// The pixels after the last block take the same rule one at a time.
#include <emmintrin.h>

#include "imaging/composite/overlay/blend_rgb0.h"
#include "imaging/composite/overlay/blend_yuv0.h"
#include "imaging/composite/overlay/sse2_words.h"

namespace overlay {

namespace {

// Words rather than bytes are held because the blends take differences that can be negative. Each
// f and b entry covers four pixels, while a and ab cover all eight and are split later by Weights.
struct Block {
    __m128i f[2], b[2];   // the 16 packed bytes as words, pixels 0-3 and 4-7
    __m128i a, ab;        // the 8 alpha bytes as words
};

// Always reads 16 colour bytes and 8 alpha bytes, so eight whole pixels must remain. A null bgA
// counts as alpha 0 for the block, which matters just to the forms that compute an output alpha.
inline Block LoadBlock(const uint8_t* bg, const uint8_t* bgA, const uint8_t* fg, const uint8_t* fgA) {
    const __m128i z = _mm_setzero_si128();
    Block k;
    const __m128i f = Load16(fg), b = Load16(bg);
    k.f[0] = _mm_unpacklo_epi8(f, z);
    k.f[1] = _mm_unpackhi_epi8(f, z);
    k.b[0] = _mm_unpacklo_epi8(b, z);
    k.b[1] = _mm_unpackhi_epi8(b, z);
    k.a = _mm_unpacklo_epi8(Load8(fgA), z);
    k.ab = bgA ? _mm_unpacklo_epi8(Load8(bgA), z) : z;
    return k;
}

// _mm_set_epi16 lists the highest word first, so word 0 is 128 and word 1 is 16: chroma in even
// bytes, luma in odd ones. Subtracting them leaves a byte's distance from black.
inline __m128i Offsets() { return _mm_set_epi16(16, 128, 16, 128, 16, 128, 16, 128); }
// Half a block is four pixels, so the shift brings alphas 4-7 down to where PairWords finds alphas
// 0-3 for the first half.
inline __m128i Weights(__m128i eight, int half) { return PairWords(half ? _mm_srli_si128(eight, 8) : eight); }

// ao = a + b - scale255(a b) on eight words (a b fits 16 unsigned bits).
inline __m128i AlphaOver(__m128i a, __m128i b) {
    // Adding 128 and then the sum's own high byte divides by 255 with rounding inside 16 bits; the
    // largest case is 65025 + 128 + 254 = 65407. For a = b = 128, t is 16512, s is 64 and the
    // result 256 - 64 = 192.
    const __m128i t = _mm_add_epi16(_mm_mullo_epi16(a, b), _mm_set1_epi16(128));
    const __m128i s = _mm_srli_epi16(_mm_add_epi16(t, _mm_srli_epi16(t, 8)), 8);
    return _mm_sub_epi16(_mm_add_epi16(a, b), s);
}

// wr = a x 255 / (ao + 0.0001) in single precision, to nearest even, on eight words.
inline __m128i RoundedWeights(__m128i a, __m128i ao) {
    const __m128i z = _mm_setzero_si128();
    // Avoids 0 / 0 when both alphas are 0, giving weight 0. With a = 128 and ao = 192 the quotient
    // 32640 / 192.0001 still rounds to 170.
    const __m128 eps = _mm_set1_ps(0.0001f);
    const __m128i a255 = _mm_mullo_epi16(a, _mm_set1_epi16(255));  // up to 65025: read as unsigned
    const __m128i lo = _mm_cvtps_epi32(_mm_div_ps(_mm_cvtepi32_ps(_mm_unpacklo_epi16(a255, z)),
                                                  _mm_add_ps(_mm_cvtepi32_ps(_mm_unpacklo_epi16(ao, z)), eps)));
    const __m128i hi = _mm_cvtps_epi32(_mm_div_ps(_mm_cvtepi32_ps(_mm_unpackhi_epi16(a255, z)),
                                                  _mm_add_ps(_mm_cvtepi32_ps(_mm_unpackhi_epi16(ao, z)), eps)));
    // ao is at least a, so weights stay within 0 to 255 and the signed saturation changes nothing.
    return _mm_packs_epi32(lo, hi);
}

enum class Op { Straight16, Premul16, Premul24, Four24, Eight24 };

template <Op op>
void Rows(uint8_t* dst, uint8_t* dstA, const uint8_t* bg, const uint8_t* bgA, const uint8_t* fg, const uint8_t* fgA,
          int32_t width) {
    const __m128i o = Offsets(), full = _mm_set1_epi16(255), z = _mm_setzero_si128();
    int32_t x = 0;
    for (; x + 8 <= width; x += 8) {
        const Block k = LoadBlock(bg + 2 * x, bgA ? bgA + x : nullptr, fg + 2 * x, fgA + x);
        __m128i alphaOut = z, weight = k.a;
        // Premultiplied alpha keeps the foreground's own alpha as the weight; the straight 24-bit
        // forms must divide by the combined alpha.
        if (op == Op::Premul24) {
            alphaOut = _mm_add_epi16(k.a, Blend2(_mm_sub_epi16(full, k.a), k.ab, z, z));
        } else if (op == Op::Four24 || op == Op::Eight24) {
            alphaOut = AlphaOver(k.a, k.ab);
            weight = RoundedWeights(k.a, alphaOut);
        }
        __m128i out[2];
        for (int h = 0; h < 2; ++h) {
            const __m128i w = Weights(weight, h);
            const __m128i F = k.f[h], B = k.b[h];
            switch (op) {
                case Op::Straight16:
                    out[h] = _mm_add_epi16(o, Blend2(_mm_sub_epi16(B, o), _mm_sub_epi16(full, w), _mm_sub_epi16(F, o), w));
                    break;
                case Op::Premul16:
                case Op::Premul24:
                    // A premultiplied F already carries the black offset, so just the background's
                    // distance from black is scaled by 255 - w. At w = 255 the result is F.
                    out[h] = _mm_add_epi16(F, Blend2(_mm_sub_epi16(B, o), _mm_sub_epi16(full, w), z, z));
                    break;
                case Op::Four24:
                    out[h] = _mm_add_epi16(B, Blend2(_mm_sub_epi16(F, B), w, z, z));
                    break;
                case Op::Eight24:
                    // Algebraically equal to the Four24 sum, but built from two distances from
                    // black instead of one difference.
                    out[h] = _mm_add_epi16(o, Blend2(_mm_sub_epi16(F, o), w, _mm_sub_epi16(B, o), _mm_sub_epi16(full, w)));
                    break;
            }
        }
        // The block's inputs were all loaded before this store, so dst may be the same row as bg.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 2 * x), _mm_packus_epi16(out[0], out[1]));
        if (op == Op::Premul24 || op == Op::Four24 || op == Op::Eight24)
            _mm_storel_epi64(reinterpret_cast<__m128i*>(dstA + x), _mm_packus_epi16(alphaOut, z));
    }
    // A width of 21 leaves x = 16 and five pixels for the scalar routine; a width under 8 goes to
    // it whole.
    if (x == width) return;
    // Rows start on a pair and blocks are whole pairs, so the remainder starts on one too.
    const int32_t r = width - x;
    uint8_t* d = dst + 2 * x;
    // A null plane must stay null: offsetting it would hand the scalar routine a bogus pointer.
    uint8_t* da = dstA ? dstA + x : nullptr;
    const uint8_t* b = bg + 2 * x;
    const uint8_t* ba = bgA ? bgA + x : nullptr;
    const uint8_t* f = fg + 2 * x;
    const uint8_t* fa = fgA + x;
    switch (op) {
        case Op::Straight16: yuv0_16_24_scalar(d, da, b, ba, f, fa, r); break;
        case Op::Premul16: yuv0_16_24_premul_scalar(d, da, b, ba, f, fa, r); break;
        case Op::Premul24: yuv0_24_24_premul_scalar(d, da, b, ba, f, fa, r); break;
        case Op::Four24: yuv0_24_24_four_scalar(d, da, b, ba, f, fa, r); break;
        case Op::Eight24: yuv0_24_24_eight_scalar(d, da, b, ba, f, fa, r); break;
    }
}

}  // namespace

// In the two 16-bit forms the vector blocks leave da untouched.
void yuv0_16_24_sse2(uint8_t* d, uint8_t* da, const uint8_t* b, const uint8_t* ba, const uint8_t* f,
                     const uint8_t* fa, int32_t w) {
    Rows<Op::Straight16>(d, da, b, ba, f, fa, w);
}
void yuv0_16_24_premul_sse2(uint8_t* d, uint8_t* da, const uint8_t* b, const uint8_t* ba, const uint8_t* f,
                            const uint8_t* fa, int32_t w) {
    Rows<Op::Premul16>(d, da, b, ba, f, fa, w);
}
void yuv0_24_24_premul_sse2(uint8_t* d, uint8_t* da, const uint8_t* b, const uint8_t* ba, const uint8_t* f,
                            const uint8_t* fa, int32_t w) {
    Rows<Op::Premul24>(d, da, b, ba, f, fa, w);
}
void yuv0_24_24_four_sse2(uint8_t* d, uint8_t* da, const uint8_t* b, const uint8_t* ba, const uint8_t* f,
                          const uint8_t* fa, int32_t w) {
    Rows<Op::Four24>(d, da, b, ba, f, fa, w);
}
void yuv0_24_24_eight_sse2(uint8_t* d, uint8_t* da, const uint8_t* b, const uint8_t* ba, const uint8_t* f,
                           const uint8_t* fa, int32_t w) {
    Rows<Op::Eight24>(d, da, b, ba, f, fa, w);
}

}  // namespace overlay
