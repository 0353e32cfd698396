/*
 * Rearranges rows 8 or 16 pixels at a time with SSE2 and leaves the remainder to the scalar
 * routine of the same conversion. Each routine carries one index x from its vector loop into the
 * scalar call, so no pixel is skipped. The loops run only while a full step fits before end, which
 * keeps loads and stores inside the row. Byte positions in the masks and shifts assume
 * little-endian words.
 */
#include <emmintrin.h>

#include "imaging/colorconv/simd/layout_rows.h"

namespace Oru::layout_rows {

namespace {

// Unaligned forms, because neither row pointers nor pitches are required to be multiples of 16.
inline __m128i Load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void Store(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
inline void Store8(uint8_t* p, __m128i v) { _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v); }

// Even and odd bytes of 32 bytes, each as 16 bytes.
inline void Deinterleave(__m128i a, __m128i b, __m128i& even, __m128i& odd) {
    const __m128i low = _mm_set1_epi16(0x00FF);
    // Both inputs are reduced to words of 0 to 255 first, so the saturating pack never clips.
    even = _mm_packus_epi16(_mm_and_si128(a, low), _mm_and_si128(b, low));
    odd = _mm_packus_epi16(_mm_srli_epi16(a, 8), _mm_srli_epi16(b, 8));
}

// Floored mean of bytes: the rounded-up average less the carry of the odd sums.
inline __m128i FloorAverage(__m128i a, __m128i b) {
    // For 100 and 103 the rounded average is 102 and the low bit of the xor is 1, giving 101. For
    // 100 and 102 the bit is 0 and 101 stands.
    return _mm_sub_epi8(_mm_avg_epu8(a, b), _mm_and_si128(_mm_xor_si128(a, b), _mm_set1_epi8(1)));
}

}  // namespace

// Pixels past the last whole step go to the scalar routine, which writes the same bytes.

MIVO_COLOR_ROW(UyvyToYuy2_sse2) {
    uint32_t x = begin;
    // begin must be even, since 2 * x has to land on the start of a pair word. Steps of 8 then
    // keep x even, and the scalar tail starts on a whole pair.
    for (; x + 8 <= end; x += 8) {
        const __m128i v = Load(in.p[0] + 2 * x);
        Store(out.p[0] + 2 * x, _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8)));
    }
    if (x < end) UyvyToYuy2_scalar(in, out, x, end, a);
}

MIVO_COLOR_ROW(UyvaToUyvy_sse2) {
    const __m128i chroma = _mm_set_epi32(0, 0x00FF00FF, 0, 0x00FF00FF);
    const __m128i evenLuma = _mm_set_epi32(0, 0x0000FF00, 0, 0x0000FF00);
    const __m128i oddLuma = _mm_set_epi32(0xFF00, 0, 0xFF00, 0);
    // Shifting each 64-bit half right by 32 lines the odd pixel up with the even one. The upper
    // half of the mean is meaningless and the chroma mask drops it. The odd luma moves from byte 5
    // to byte 3, completing Cb, Y0, Cr, Y1.
    auto pairs = [&](__m128i v) {  // four pixels to two words, in the low 8 bytes
        // Each even pixel's Cb and Cr with its odd neighbour's, floored mean; the two lumas as they are.
        const __m128i mean = FloorAverage(v, _mm_srli_epi64(v, 32));
        const __m128i w = _mm_or_si128(_mm_or_si128(_mm_and_si128(mean, chroma), _mm_and_si128(v, evenLuma)),
                                       _mm_srli_epi64(_mm_and_si128(v, oddLuma), 16));
        // The finished words sit in 32-bit lanes 0 and 2; the shuffle brings them together in the
        // low 8 bytes, ready for the 64-bit unpack.
        return _mm_shuffle_epi32(w, _MM_SHUFFLE(3, 1, 2, 0));
    };
    uint32_t x = begin;
    for (; x + 8 <= end; x += 8) {
        const uint8_t* s = in.p[0] + 4 * x;
        Store(out.p[0] + 2 * x, _mm_unpacklo_epi64(pairs(Load(s)), pairs(Load(s + 16))));
    }
    if (x < end) UyvaToUyvy_scalar(in, out, x, end, a);
}

MIVO_COLOR_ROW(UyvyToUyva_sse2) {
    // The shift is done unsigned, as an alpha of 255 would reach the sign bit of an int.
    const __m128i alpha = _mm_set1_epi32(int32_t(uint32_t(a.alpha) << 24));
    const __m128i evenKeep = _mm_set1_epi32(0x00FFFFFF), chroma = _mm_set1_epi32(0x00FF00FF);
    const __m128i y1 = _mm_set1_epi32(int32_t(0xFF000000u));
    uint32_t x = begin;
    for (; x + 8 <= end; x += 8) {
        const __m128i w = Load(in.p[0] + 2 * x);
        const __m128i even = _mm_or_si128(_mm_and_si128(w, evenKeep), alpha);
        // The odd pixel keeps the word's chroma, while Y1 drops from byte 3 to byte 1, where Y0
        // was. Byte 3 is then free for the alpha.
        const __m128i odd = _mm_or_si128(_mm_or_si128(_mm_and_si128(w, chroma), _mm_srli_epi32(_mm_and_si128(w, y1), 16)), alpha);
        // Interleaving the even and odd pixels restores their order: 0 to 3 here, 4 to 7 in the
        // next store.
        Store(out.p[0] + 4 * x, _mm_unpacklo_epi32(even, odd));
        Store(out.p[0] + 4 * x + 16, _mm_unpackhi_epi32(even, odd));
    }
    if (x < end) UyvyToUyva_scalar(in, out, x, end, a);
}

MIVO_COLOR_ROW(ForceMonoChroma_sse2) {
    const __m128i luma = _mm_set1_epi16(int16_t(0xFF00)), neutral = _mm_set1_epi16(0x0080);
    uint32_t x = begin;
    for (; x + 8 <= end; x += 8) {
        const __m128i v = Load(in.p[0] + 2 * x);
        // In each 16-bit word the high byte is luma and the low byte chroma, so 0x5A33 becomes
        // 0x5A80.
        Store(out.p[0] + 2 * x, _mm_or_si128(_mm_and_si128(v, luma), neutral));
    }
    if (x < end) ForceMonoChroma_scalar(in, out, x, end, a);
}

MIVO_COLOR_ROW(UyvyToYuv422_sse2) {
    uint32_t x = begin;
    // A row of 37 pixels takes two steps, and pixels 32 to 36 go to the scalar routine.
    for (; x + 16 <= end; x += 16) {
        const uint8_t* s = in.p[0] + 2 * x;
        __m128i chroma, luma, cb, cr;
        Deinterleave(Load(s), Load(s + 16), chroma, luma);
        // The chroma bytes still alternate Cb, Cr. A second split against zero leaves eight of
        // each in the low halves.
        Deinterleave(chroma, _mm_setzero_si128(), cb, cr);
        Store(out.p[0] + x, luma);
        // Sixteen pixels have only eight bytes per chroma plane; a full 16-byte store could run
        // past the end of the row.
        Store8(out.p[1] + x / 2, cb);
        Store8(out.p[2] + x / 2, cr);
    }
    if (x < end) UyvyToYuv422_scalar(in, out, x, end, a);
}

MIVO_COLOR_ROW(UyvyToYuv420_sse2) {
    uint32_t x = begin;
    // Without a second line the loop is skipped and the scalar routine does the whole row,
    // repeating the first line.
    if (in.p[1]) {
        for (; x + 16 <= end; x += 16) {
            const uint8_t* s = in.p[0] + 2 * x;
            const uint8_t* t = in.p[1] + 2 * x;
            __m128i chroma0, luma0, chroma1, luma1, cb, cr;
            Deinterleave(Load(s), Load(s + 16), chroma0, luma0);
            Deinterleave(Load(t), Load(t + 16), chroma1, luma1);
            // The two lines are averaged while Cb and Cr are still interleaved, so one average
            // serves both.
            Deinterleave(FloorAverage(chroma0, chroma1), _mm_setzero_si128(), cb, cr);
            Store(out.p[0] + x, luma0);
            // Stored without a test: a second source line must come with a second luma row.
            Store(out.p[1] + x, luma1);
            Store8(out.p[2] + x / 2, cb);
            Store8(out.p[3] + x / 2, cr);
        }
    }
    if (x < end) UyvyToYuv420_scalar(in, out, x, end, a);
}

MIVO_COLOR_ROW(Yuv422ToUyvy_sse2) {
    uint32_t x = begin;
    for (; x + 16 <= end; x += 16) {
        const __m128i luma = Load(in.p[0] + x);
        const __m128i chroma = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(in.p[1] + x / 2)),
                                                 _mm_loadl_epi64(reinterpret_cast<const __m128i*>(in.p[2] + x / 2)));
        // Chroma is the first operand so that it lands on the even bytes, giving Cb, Y0, Cr, Y1.
        Store(out.p[0] + 2 * x, _mm_unpacklo_epi8(chroma, luma));
        Store(out.p[0] + 2 * x + 16, _mm_unpackhi_epi8(chroma, luma));
    }
    if (x < end) Yuv422ToUyvy_scalar(in, out, x, end, a);
}

}  // namespace Oru::layout_rows
