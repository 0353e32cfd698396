// Vector sub-pixel RGB forms, premultiplied 32 over 32: two pixels a step, every byte in a 16-bit
// lane (the weighted sums stay below 65536), 8-byte loads and stores without alignment.
#include <emmintrin.h>

#include <cstring>

#include "imaging/composite/overlay/blend_subpixel.h"
#include "imaging/composite/overlay/sse2_words.h"

namespace overlay {

namespace {

// Loads exactly eight bytes, so with x + 2 <= width the last step stays inside the row.
inline __m128i Load2(const uint8_t* p) {
    return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), _mm_setzero_si128());
}

// An odd width would leave its last pixel unwritten, so the table offers these rows only for
// multiples of two.
template <SubMode M>
void Rows(const Rgb1Line& l, const SubWeights& w) {
    const __m128i wh = _mm_set1_epi16(static_cast<int16_t>(w.h)), wv = _mm_set1_epi16(static_cast<int16_t>(w.v));
    const __m128i wc = _mm_set1_epi16(static_cast<int16_t>(w.c)), full = _mm_set1_epi16(255);
    for (int32_t x = 0; x + 2 <= l.width; x += 2) {
        const uint8_t* c = l.fg + 4 * x;
        const __m128i C = Load2(c);
        __m128i L = _mm_setzero_si128();
        if (M != SubMode::Vert) {
            // Loading from c - 4 here would read before the row, so the first step joins l.left
            // and the first pixel by hand.
            if (x == 0) {
                uint8_t pair[8];
                std::memcpy(pair, l.left, 4);
                std::memcpy(pair + 4, c, 4);
                L = Load2(pair);
            } else {
                L = Load2(c - 4);
            }
        }
        const __m128i U = M == SubMode::Horiz ? _mm_setzero_si128() : Load2(l.up + 4 * x);
        // Products and their sum peak at 255 * 256 = 65280, so the low 16 bits are exact and the
        // shift must be logical.
        __m128i sum = _mm_mullo_epi16(C, wc);
        if (M != SubMode::Vert) sum = _mm_add_epi16(sum, _mm_mullo_epi16(L, wh));
        if (M != SubMode::Horiz) sum = _mm_add_epi16(sum, _mm_mullo_epi16(U, wv));
        const __m128i F = _mm_srli_epi16(sum, 8);
        __m128i inv;
        // With wh = wc = 128, L3 = 255 and C3 = 0, the mixed alpha is 127 and 255 - 127 is 128,
        // but this branch gives 32640 >> 8 = 127.
        if (M == SubMode::Horiz) {
            // The background weight from the neighbours' inverse alphas, not 255 - A.
            inv = _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(_mm_sub_epi16(full, AlphaWords(L)), wh),
                                               _mm_mullo_epi16(_mm_sub_epi16(full, AlphaWords(C)), wc)),
                                 8);
        } else {
            inv = _mm_sub_epi16(full, AlphaWords(F));
        }
        const __m128i B = Load2(l.bg + 4 * x);
        // B * inv is at most 65025 and fits an unsigned lane. The limit to 255 comes from the pack
        // below, not from this addition.
        const __m128i D = _mm_adds_epu16(Scale255Words(_mm_mullo_epi16(B, inv)), F);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(l.dst + 4 * x), _mm_packus_epi16(D, D));
    }
}

}  // namespace

void rgb1_both_32_32_premul_sse2(const Rgb1Line& l, const SubWeights& w) { Rows<SubMode::Both>(l, w); }
void rgb1_horiz_32_32_premul_sse2(const Rgb1Line& l, const SubWeights& w) { Rows<SubMode::Horiz>(l, w); }
void rgb1_vert_32_32_premul_sse2(const Rgb1Line& l, const SubWeights& w) { Rows<SubMode::Vert>(l, w); }

}  // namespace overlay
