// The compositor's SSE2 kernels. Each writes exactly the bytes of its scalar form; streaming stores
// are fenced before the kernel returns.
#include <emmintrin.h>

#include <type_traits>

#include <cstring>

#include "imaging/composite/compositor_kernels.h"
#include "imaging/composite/pitch_step.h"

namespace Oru {

namespace {

// Runs the fills, blends and probes on blocks of 4 to 32 elements, and finishes each row with
// scalar steps that use the same formula, so no seam shows where the blocks end. Blends widen
// bytes to 16-bit lanes by interleaving with zero, multiply by weights that add up to 255 or 256,
// round, and pack back to bytes. Load and Store accept unaligned addresses; only the two fills use
// aligned streaming stores, and they first step up to a 16-byte boundary. No state outlives a
// call.
inline __m128i Load(const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); }
inline void Store(void* p, __m128i v) { _mm_storeu_si128(static_cast<__m128i*>(p), v); }

// x / 255 rounded to nearest in 16-bit lanes (x up to 255 x 255): t = x + 128, (t + (t >> 8)) >> 8.
inline __m128i Div255(__m128i x) {
    // The largest input, 65025, grows to 65153 and then to 65407, so the unsigned lanes do not
    // wrap. For x = 48769, t is 48897, t >> 8 is 191, and (48897 + 191) >> 8 is 191.
    const __m128i t = _mm_add_epi16(x, _mm_set1_epi16(128));
    return _mm_srli_epi16(_mm_add_epi16(t, _mm_srli_epi16(t, 8)), 8);
}

// Bytes a and b mixed with weight w (out of 256) for a: (a w + b (256 - w) + 128) >> 8.
inline __m128i Mix256(__m128i a, __m128i b, __m128i w, __m128i wb) {
    // w and wb must add up to 256. The sum then stays at or below 65408, which fits an unsigned
    // lane, and the logical shift reads it as unsigned. After the shift the lanes hold at most
    // 255, so the pack never saturates.
    const __m128i z = _mm_setzero_si128(), r = _mm_set1_epi16(128);
    const __m128i lo = _mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(a, z), w),
                                                   _mm_mullo_epi16(_mm_unpacklo_epi8(b, z), wb)),
                                     r);
    const __m128i hi = _mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(a, z), w),
                                                   _mm_mullo_epi16(_mm_unpackhi_epi8(b, z), wb)),
                                     r);
    return _mm_packus_epi16(_mm_srli_epi16(lo, 8), _mm_srli_epi16(hi, 8));
}

// Does for one word what Mix256 does for four, for the words left over at a row's end.
inline uint32_t Mix256Word(uint32_t a, uint32_t b, uint32_t w) {
    uint32_t out = 0;
    for (int i = 0; i < 4; ++i)
        out |= ((((a >> (8 * i)) & 255) * w + ((b >> (8 * i)) & 255) * (256 - w) + 128) >> 8) << (8 * i);
    return out;
}

}  // namespace

int32_t FillRows32Sse2(uint32_t* address, uint32_t value, uint32_t words, uint32_t height, int32_t pitch) {
    const __m128i v = _mm_set1_epi32(int32_t(value));
    for (uint32_t y = 0; y < height; ++y, address = Step(address, pitch)) {
        uint32_t* p = address;
        uint32_t n = words;
        // A row off a word boundary never reaches the streaming stores' alignment: it is stored a word
        // at a time throughout.
        while (n && (reinterpret_cast<uintptr_t>(p) & 15)) StoreWord(p++, value), --n;
        // Here p is on a 16-byte boundary or n is zero, which matters because a streaming store
        // faults on an unaligned address. A row of 21 words that starts 8 bytes past a boundary
        // takes 2 single words, 16 streamed ones and 3 single ones.
        for (; n >= 8; n -= 8, p += 8) {
            _mm_stream_si128(reinterpret_cast<__m128i*>(p), v);
            _mm_stream_si128(reinterpret_cast<__m128i*>(p + 4), v);
        }
        while (n) StoreWord(p++, value), --n;
    }
    // Streaming stores are weakly ordered. The fence makes them visible before later stores, and
    // one after the last row is enough for the whole fill.
    _mm_sfence();
    return 0;
}

int32_t FillRows8Sse2(uint8_t* address, uint8_t byte, uint32_t width, uint32_t height, int32_t pitch) {
    const __m128i v = _mm_set1_epi8(char(byte));
    for (uint32_t y = 0; y < height; ++y, address += pitch) {
        uint8_t* p = address;
        uint32_t n = width;
        while (n && (reinterpret_cast<uintptr_t>(p) & 15)) *p++ = byte, --n;
        // A byte pointer reaches a 16-byte boundary after at most 15 single stores, so any row
        // that is long enough gets streamed.
        for (; n >= 16; n -= 16, p += 16) _mm_stream_si128(reinterpret_cast<__m128i*>(p), v);
        while (n) *p++ = byte, --n;
    }
    _mm_sfence();
    return 0;
}

int32_t CrossDissolveRowsSse2(const uint32_t* a, const uint32_t* b, uint32_t* dst, uint32_t words, uint32_t height,
                              int32_t pitchA, int32_t pitchB, int32_t pitchDst, double factor) {
    const uint32_t w = composite::Weight256(factor);
    // Both weights lie in 0..256 and fit a signed 16-bit lane. They are spread once and used for
    // all rows.
    const __m128i wa = _mm_set1_epi16(int16_t(w)), wb = _mm_set1_epi16(int16_t(256 - w));
    for (uint32_t y = 0; y < height; ++y, a = Step(a, pitchA), b = Step(b, pitchB), dst = Step(dst, pitchDst)) {
        uint32_t i = 0;
        // Both sources' words are loaded before the destination's are stored: dst may be a or b.
        for (; i + 16 <= words; i += 16) {
            __m128i r[4];
            for (int k = 0; k < 4; ++k) r[k] = Mix256(Load(a + i + 4 * k), Load(b + i + 4 * k), wa, wb);
            for (int k = 0; k < 4; ++k) Store(dst + i + 4 * k, r[k]);
        }
        // Takes the last 0 to 15 words with the integer weight w that the lanes were filled from.
        for (; i < words; ++i) StoreWord(dst + i, Mix256Word(LoadWord(a + i), LoadWord(b + i), w));
    }
    return 0;
}

// Reads both source planes and writes dst without null tests, unlike the scalar form, so the three
// planes must exist. Choose asks for allPlanes before it picks this kernel.
int32_t CrossDissolveAlphaRowsSse2(const uint8_t* a, const uint8_t* b, uint8_t* dst, uint32_t width, uint32_t height,
                                   int32_t pitchA, int32_t pitchB, int32_t pitchDst, double factor) {
    const uint32_t w = composite::Weight256(factor);
    const __m128i wa = _mm_set1_epi16(int16_t(w)), wb = _mm_set1_epi16(int16_t(256 - w));
    for (uint32_t y = 0; y < height; ++y, a += pitchA, b += pitchB, dst += pitchDst) {
        uint32_t i = 0;
        for (; i + 32 <= width; i += 32) {
            const __m128i r0 = Mix256(Load(a + i), Load(b + i), wa, wb);
            const __m128i r1 = Mix256(Load(a + i + 16), Load(b + i + 16), wa, wb);
            Store(dst + i, r0);
            Store(dst + i + 16, r1);
        }
        // Takes the last 0 to 31 bytes with the rounding of Mix256, so a pixel's result does not
        // depend on its position in the row.
        for (; i < width; ++i) dst[i] = uint8_t((a[i] * w + b[i] * (256 - w) + 128) >> 8);
    }
    return 0;
}

int32_t CompositeTwoSrcAndAlphaRowsSse2(const uint32_t* a, const uint32_t* b, const uint8_t* alpha, uint32_t* dst,
                                        uint32_t words, uint32_t height, int32_t pitchA, int32_t pitchB,
                                        int32_t pitchAlpha, int32_t pitchDst) {
    const __m128i z = _mm_setzero_si128(), k255 = _mm_set1_epi16(255);
    for (uint32_t y = 0; y < height;
         ++y, a = Step(a, pitchA), b = Step(b, pitchB), alpha += pitchAlpha, dst = Step(dst, pitchDst)) {
        uint32_t i = 0;
        for (; i + 8 <= words; i += 8) {
            // Copies exactly the eight alpha bytes that belong to this block, so nothing beyond
            // the row's alpha is read, whatever the alignment.
            uint64_t al;
            std::memcpy(&al, alpha + i, 8);
            // Each alpha byte repeated over the four bytes of its word.
            const __m128i a2 = _mm_unpacklo_epi8(_mm_cvtsi64_si128(int64_t(al)), _mm_cvtsi64_si128(int64_t(al)));
            // Alphas 10, 20, ... stand in a2 as 10 10 20 20 and become 10 four times, then 20 four
            // times. a4[0] serves words 0 to 3 and a4[1] words 4 to 7, matching the loads by k
            // below.
            const __m128i a4[2] = {_mm_unpacklo_epi8(a2, a2), _mm_unpackhi_epi8(a2, a2)};
            __m128i r[2];
            for (int k = 0; k < 2; ++k) {
                const __m128i va = Load(a + i + 4 * k), vb = Load(b + i + 4 * k);
                const __m128i lo = _mm_unpacklo_epi8(a4[k], z), hi = _mm_unpackhi_epi8(a4[k], z);
                // a gets 255 - alpha and b gets alpha. The two products add up to at most 65025,
                // the limit of Div255.
                const __m128i xl = _mm_add_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(va, z), _mm_sub_epi16(k255, lo)),
                                                 _mm_mullo_epi16(_mm_unpacklo_epi8(vb, z), lo));
                const __m128i xh = _mm_add_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(va, z), _mm_sub_epi16(k255, hi)),
                                                 _mm_mullo_epi16(_mm_unpackhi_epi8(vb, z), hi));
                r[k] = _mm_packus_epi16(Div255(xl), Div255(xh));
            }
            // The eight words of both sources have been read by now, so dst may be a or b.
            Store(dst + i, r[0]);
            Store(dst + i + 4, r[1]);
        }
        for (; i < words; ++i) {
            const uint32_t al = alpha[i], wa = LoadWord(a + i), wb = LoadWord(b + i);
            uint32_t out = 0;
            for (int k = 0; k < 4; ++k) {
                // The 128 and the folding step in the next statement are Div255's rounding,
                // written for a 32-bit value.
                const uint32_t t = (255 - al) * ((wa >> (8 * k)) & 255) + al * ((wb >> (8 * k)) & 255) + 128;
                out |= ((t + (t >> 8)) >> 8) << (8 * k);
            }
            StoreWord(dst + i, out);
        }
    }
    return 0;
}

int32_t FadeAoverBRowsSse2(const uint32_t* a, const uint32_t* b, uint32_t* dst, uint32_t width, uint32_t height,
                           int32_t pitchA, int32_t pitchB, int32_t pitchDst, uint32_t f, bool storedB) {
    const __m128i z = _mm_setzero_si128(), k255 = _mm_set1_epi16(255), k128 = _mm_set1_epi16(128);
    // The arguments run from the highest lane down, so the set lanes are 7 and 3, the alphas of
    // the two pixels.
    const __m128i alphaLanes = _mm_set_epi16(-1, 0, 0, 0, -1, 0, 0, 0);
    const __m128i alpha255 = _mm_and_si128(alphaLanes, k255);
    // The fade product has to fit a 16-bit lane: with f at 256 the largest value is 255 * 256 +
    // 128 = 65408.
    const __m128i fade = _mm_set1_epi16(int16_t(f));
    // Two pixels in 16-bit lanes: A over B with A's alpha faded.
    auto pair = [&](__m128i va, __m128i vb) {
        // The shuffle code 0xFF copies lane 3 of each half, a pixel's alpha, over that pixel's
        // four lanes.
        const __m128i alphaA = _mm_shufflehi_epi16(_mm_shufflelo_epi16(va, 0xFF), 0xFF);
        const __m128i aF = _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(alphaA, fade), k128), 8);
        __m128i bc = vb, ac = va;
        if (!storedB) {
            const __m128i alphaB = _mm_shufflehi_epi16(_mm_shufflelo_epi16(vb, 0xFF), 0xFF);
            // Colour lanes take B's colour times B's alpha over 255, while the alpha lanes keep
            // B's alpha itself. Without the masks alpha would be multiplied by itself.
            bc = _mm_or_si128(_mm_andnot_si128(alphaLanes, Div255(_mm_mullo_epi16(alphaB, vb))),
                              _mm_and_si128(alphaLanes, vb));
            // ORing 255 into A's alpha lanes sets them to 255 whatever they held. The common
            // formula below then yields the scalar form's 255 * aF term for alpha.
            ac = _mm_or_si128(va, alpha255);
        }
        // The weights 255 - aF and aF add up to 255, so the sum stays within Div255's range. With
        // storedB, the alpha lanes go through the same mix as the colours.
        return Div255(_mm_add_epi16(_mm_mullo_epi16(_mm_sub_epi16(k255, aF), bc), _mm_mullo_epi16(aF, ac)));
    };
    for (uint32_t y = 0; y < height; ++y, a = Step(a, pitchA), b = Step(b, pitchB), dst = Step(dst, pitchDst)) {
        uint32_t x = 0;
        for (; x + 8 <= width; x += 8) {
            __m128i r[2];
            for (int k = 0; k < 2; ++k) {
                const __m128i va = Load(a + x + 4 * k), vb = Load(b + x + 4 * k);
                r[k] = _mm_packus_epi16(pair(_mm_unpacklo_epi8(va, z), _mm_unpacklo_epi8(vb, z)),
                                        pair(_mm_unpackhi_epi8(va, z), _mm_unpackhi_epi8(vb, z)));
            }
            Store(dst + x, r[0]);
            Store(dst + x + 4, r[1]);
        }
        // The last 0 to 7 pixels go to the scalar form as a single row, so the pitches are not
        // needed and are passed as 0.
        if (x < width) FadeAoverBRowsC(a + x, b + x, dst + x, width - x, 1, 0, 0, 0, f, storedB);
    }
    return 0;
}

int32_t ReadOnlySingleSourceSse2(const uint32_t* src, uint32_t& result, uint32_t words, uint32_t height,
                                 int32_t pitch) {
    __m128i acc = _mm_setzero_si128();
    uint32_t rest = 0;
    for (uint32_t y = 0; y < height; ++y, src = Step(src, pitch)) {
        uint32_t i = 0;
        for (; i + 16 <= words; i += 16) {
            // Sixteen words are 64 bytes, so the hint points at the next block. Past the end of a
            // row it is harmless, because a prefetch does not fault.
            _mm_prefetch(reinterpret_cast<const char*>(src + i) + 64, _MM_HINT_NTA);
            acc = _mm_or_si128(acc, _mm_or_si128(_mm_or_si128(Load(src + i), Load(src + i + 4)),
                                                 _mm_or_si128(Load(src + i + 8), Load(src + i + 12))));
        }
        for (; i < words; ++i) rest |= LoadWord(src + i);
    }
    // Folds the four words into the lowest one, first by 8 bytes and then by 4. Words 1, 2, 4 and
    // 8 become 5 and 10 in the low half, and then 15.
    acc = _mm_or_si128(acc, _mm_srli_si128(acc, 8));
    acc = _mm_or_si128(acc, _mm_srli_si128(acc, 4));
    // The words left over at the row ends were gathered in rest and join here, which gives the OR
    // of the whole area.
    result = uint32_t(_mm_cvtsi128_si32(acc)) | rest;
    return 0;
}

int32_t ReadOnlyTwoSourcesSse2(const uint32_t* a, const uint32_t* b, uint32_t& result, uint32_t words,
                               uint32_t height, int32_t pitchA, int32_t pitchB) {
    __m128i acc = _mm_setzero_si128();
    uint32_t rest = 0;
    for (uint32_t y = 0; y < height; ++y, a = Step(a, pitchA), b = Step(b, pitchB)) {
        uint32_t i = 0;
        // Each pass reads 64 bytes from both sources, in alternating 16-byte loads.
        for (; i + 16 <= words; i += 16)
            for (int k = 0; k < 4; ++k) acc = _mm_or_si128(acc, _mm_or_si128(Load(a + i + 4 * k), Load(b + i + 4 * k)));
        for (; i < words; ++i) rest |= LoadWord(a + i) | LoadWord(b + i);
    }
    acc = _mm_or_si128(acc, _mm_srli_si128(acc, 8));
    acc = _mm_or_si128(acc, _mm_srli_si128(acc, 4));
    result = uint32_t(_mm_cvtsi128_si32(acc)) | rest;
    return 0;
}

int32_t ReadTwoSourcesWriteDstSse2(const uint32_t* a, const uint32_t* b, uint32_t* dst, uint32_t words,
                                   uint32_t height, int32_t pitchA, int32_t pitchB, int32_t pitchDst) {
    for (uint32_t y = 0; y < height; ++y, a = Step(a, pitchA), b = Step(b, pitchB), dst = Step(dst, pitchDst)) {
        uint32_t i = 0;
        for (; i + 8 <= words; i += 8) {
            // Both results are formed before either is stored, so dst may be one of the sources.
            const __m128i r0 = _mm_or_si128(Load(a + i), Load(b + i));
            const __m128i r1 = _mm_or_si128(Load(a + i + 4), Load(b + i + 4));
            Store(dst + i, r0);
            Store(dst + i + 4, r1);
        }
        for (; i < words; ++i) StoreWord(dst + i, LoadWord(a + i) | LoadWord(b + i));
    }
    return 0;
}

}  // namespace Oru
