// The compositor's scalar kernels, and the MMX forms of the fills and the dissolve, which run only on
// processors without SSE2: those keep their own arithmetic (the dissolve's weights out of 255) in
// portable code; their store kinds and prefetches, which change no byte, are left out.
#include <cstring>
#include <type_traits>

#include "imaging/composite/compositor_kernels.h"
#include "imaging/composite/pitch_step.h"

namespace Oru {

namespace {

// Fills, blends, probes and compares pixel planes in portable C++, one row at a time. The kernels
// share one shape: an outer loop moves the row pointers by signed pitches, an inner loop loads a
// word, works on its bytes through ByteOf, packs the results back with shifts and stores the word.
// The small inline helpers hold the arithmetic, so a kernel is mostly its loops plus a choice of
// weights. The Mmx-named functions here forward to the scalar ones. Nothing is kept between calls,
// and each kernel returns 0, also for a zero width or height.
inline uint8_t ByteOf(uint32_t w, int i) { return uint8_t(w >> (8 * i)); }

// A word of the dissolve with weights out of 256.
inline uint32_t Mix256(uint32_t a, uint32_t b, uint32_t w) {
    // The weight w belongs to a and must lie in 0..256. The largest sum is 255 * 256 + 128 =
    // 65408, so a result stays within its byte and cannot spill into the next one. With a = 200, b
    // = 100 and w = 64: 12800 + 19200 + 128 = 32128, and >> 8 gives 125.
    uint32_t out = 0;
    for (int i = 0; i < 4; ++i) out |= ((ByteOf(a, i) * w + ByteOf(b, i) * (256 - w) + 128) >> 8) << (8 * i);
    return out;
}

// Byte c of a two-source composite: b over a by b's alpha. `r` is the form's round255.
template <class R>
inline uint32_t TwoSources(uint32_t a, uint32_t b, R r) {
    // The two weights add up to 255, so r receives at most 255 * 255.
    const uint32_t ab = b >> 24, aa = a >> 24;
    uint32_t out = 0;
    for (int i = 0; i < 3; ++i) out |= r((255 - ab) * ByteOf(a, i) + ab * ByteOf(b, i)) << (8 * i);
    // Alpha is mixed with the same weights as colour, so b's alpha is weighted by itself. With a's
    // alpha 255 and b's 128 the sum is 127 * 255 + 128 * 128 = 48769, which is stored as 191 and
    // not as 255.
    return out | r((255 - ab) * aa + ab * ab) << 24;
}

// Here alpha weighs b, the other way round from Mix256, whose w weighs a. The top byte is mixed
// like the three colour bytes, and the alpha stored in the pixels has no say in the weights.
template <class R>
inline uint32_t MixByAlpha(uint32_t a, uint32_t b, uint32_t alpha, R r) {
    uint32_t out = 0;
    for (int i = 0; i < 4; ++i) out |= r((255 - alpha) * ByteOf(a, i) + alpha * ByteOf(b, i)) << (8 * i);
    return out;
}

// Sums the differences of the three low bytes and leaves the top byte out. The larger byte comes
// first in each subtraction, so no term is negative. The sum can reach 765 and is capped: three
// differences of 100 give 255, not 300 wrapped to 44.
inline uint8_t Sad(uint32_t a, uint32_t b) {
    uint32_t d = 0;
    for (int i = 0; i < 3; ++i) d += uint32_t(ByteOf(a, i) > ByteOf(b, i) ? ByteOf(a, i) - ByteOf(b, i)
                                                                          : ByteOf(b, i) - ByteOf(a, i));
    return uint8_t(d > 255 ? 255 : d);
}

}  // namespace

int32_t FillRows32C(uint32_t* address, uint32_t value, uint32_t words, uint32_t height, int32_t pitch) {
    for (uint32_t y = 0; y < height; ++y, address = Step(address, pitch))
        for (uint32_t i = 0; i < words; ++i) StoreWord(address + i, value);
    return 0;
}

// The unnamed bool is not read. It gives the function the signature that the routine table's
// fillRows32 slot is called with.
int32_t FillRows32Mmx(uint32_t* address, uint32_t value, uint32_t words, uint32_t height, int32_t pitch, bool) {
    return FillRows32C(address, value, words, height, pitch);
}

int32_t FillRows8C(uint8_t* address, uint8_t byte, uint32_t width, uint32_t height, int32_t pitch) {
    // The multiplication repeats the byte four times: 0x2A becomes 0x2A2A2A2A.
    const uint32_t word = byte * 0x01010101u;
    for (uint32_t y = 0; y < height; ++y, address += pitch) {
        uint32_t i = 0;
        // memcpy allows a word store at an unaligned address. A width of 7 takes one word here and
        // leaves bytes 4 to 6 to the loop below.
        for (; i + 4 <= width; i += 4) std::memcpy(address + i, &word, 4);
        for (; i < width; ++i) address[i] = byte;
    }
    return 0;
}

int32_t FillRows8Mmx(uint8_t* address, uint8_t byte, uint32_t width, uint32_t height, int32_t pitch, bool) {
    return FillRows8C(address, byte, width, height, pitch);
}

// A word covers two pixels. For an odd width the last word gets just its first three bytes, and
// its fourth, the second pixel's luma, keeps its old content. With pixelWidth 5 a row gets two
// whole words and then bytes 8 to 10, while byte 11 is untouched.
int32_t FillRows422OddC(uint32_t* address, uint32_t value, uint32_t pixelWidth, uint32_t height, int32_t pitch) {
    for (uint32_t y = 0; y < height; ++y, address = Step(address, pitch)) {
        const uint32_t pairs = pixelWidth / 2;
        for (uint32_t i = 0; i < pairs; ++i) StoreWord(address + i, value);
        if (pixelWidth & 1) std::memcpy(address + pairs, &value, 3);
    }
    return 0;
}

// Bits set in mask come from value, and clear bits keep what the destination holds, so the
// destination is read as well as written. An old word 0x11223344 with value 0xAABBCCDD and mask
// 0x00FF0000 becomes 0x11BB3344.
int32_t FillRowsMasked32C(uint32_t* address, uint32_t value, uint32_t mask, uint32_t words, uint32_t height,
                          int32_t pitch) {
    for (uint32_t y = 0; y < height; ++y, address = Step(address, pitch))
        for (uint32_t i = 0; i < words; ++i) StoreWord(address + i, (LoadWord(address + i) & ~mask) | (value & mask));
    return 0;
}

int32_t FillRowsMasked8C(uint8_t* address, uint8_t byte, uint8_t mask, uint32_t width, uint32_t height,
                         int32_t pitch) {
    for (uint32_t y = 0; y < height; ++y, address += pitch)
        for (uint32_t i = 0; i < width; ++i) address[i] = uint8_t((address[i] & ~mask) | (byte & mask));
    return 0;
}

int32_t FillRowsMasked422C(uint32_t* address, uint32_t value, uint32_t mask, uint32_t pixelWidth, uint32_t height,
                           int32_t pitch) {
    for (uint32_t y = 0; y < height; ++y, address = Step(address, pitch)) {
        // One row per call with a pitch of 0, because the loop here already does the stepping.
        FillRowsMasked32C(address, value, mask, pixelWidth / 2, 1, 0);
        if (pixelWidth & 1) {
            uint8_t* last = reinterpret_cast<uint8_t*>(address + pixelWidth / 2);
            // The odd pixel is masked byte by byte with the low three bytes of mask and value. A
            // whole-word update would also read and rewrite the fourth byte, which is not part of
            // the fill.
            for (int i = 0; i < 3; ++i) last[i] = uint8_t((last[i] & ~ByteOf(mask, i)) | (ByteOf(value, i) & ByteOf(mask, i)));
        }
    }
    return 0;
}

int32_t CrossDissolveRowsFloat(const uint32_t* a, const uint32_t* b, uint32_t* dst, uint32_t words, uint32_t height,
                               int32_t pitchA, int32_t pitchB, int32_t pitchDst, double factor) {
    // f weighs a and g weighs b. Packing the bytes below relies on f lying in 0..1, since a mixed
    // value outside 0..255 would disturb the neighbouring bytes.
    const double f = composite::ClampFactor(factor), g = 1.0 - f;
    for (uint32_t y = 0; y < height; ++y, a = Step(a, pitchA), b = Step(b, pitchB), dst = Step(dst, pitchDst))
        for (uint32_t i = 0; i < words; ++i) {
            const uint32_t wa = LoadWord(a + i), wb = LoadWord(b + i);
            uint32_t out = 0;
            // Adding 0.5 before the truncating cast rounds to nearest. With f = 0.25, bytes 200
            // and 100 give 50 + 75 + 0.5 = 125.5, stored as 125.
            for (int k = 0; k < 4; ++k) out |= uint32_t(ByteOf(wa, k) * f + ByteOf(wb, k) * g + 0.5) << (8 * k);
            StoreWord(dst + i, out);
        }
    return 0;
}

int32_t CrossDissolveRowsInt(const uint32_t* a, const uint32_t* b, uint32_t* dst, uint32_t words, uint32_t height,
                             int32_t pitchA, int32_t pitchB, int32_t pitchDst, double factor) {
    // The factor becomes an integer weight once per call, so the pixel loop has no floating point.
    // Each word pair is loaded before the store at the same index, so dst may be a or b itself.
    const uint32_t w = composite::Weight256(factor);
    for (uint32_t y = 0; y < height; ++y, a = Step(a, pitchA), b = Step(b, pitchB), dst = Step(dst, pitchDst))
        for (uint32_t i = 0; i < words; ++i) StoreWord(dst + i, Mix256(LoadWord(a + i), LoadWord(b + i), w));
    return 0;
}

// The MMX level's dissolve weighs out of 256 as the SSE2 one does (not out of 255), so that style 2
// gives one picture on every processor.
int32_t CrossDissolveRowsMmx(const uint32_t* a, const uint32_t* b, uint32_t* dst, uint32_t words, uint32_t height,
                             int32_t pitchA, int32_t pitchB, int32_t pitchDst, double factor, bool) {
    return CrossDissolveRowsInt(a, b, dst, words, height, pitchA, pitchB, pitchDst, factor);
}

int32_t CrossDissolveAlphaRowsC(const uint8_t* a, const uint8_t* b, uint8_t* dst, uint32_t width, uint32_t height,
                                int32_t pitchA, int32_t pitchB, int32_t pitchDst, double factor) {
    // Without a destination plane there is nothing to do, and the call still returns 0.
    if (!dst) return 0;
    const uint32_t w = composite::Weight256(factor);
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t i = 0; i < width; ++i) {
            // A missing source plane counts as fully opaque. If both are missing, the result is
            // (255 * 256 + 128) >> 8 = 255 for any weight.
            const uint32_t va = a ? a[i] : 255, vb = b ? b[i] : 255;
            dst[i] = uint8_t((va * w + vb * (256 - w) + 128) >> 8);
        }
        // A null source must not be advanced: after one row it would no longer be null, and the
        // test above would read through it.
        if (a) a += pitchA;
        if (b) b += pitchB;
        dst += pitchDst;
    }
    return 0;
}

int32_t CompositeTwoSourcesRowsC(const uint32_t* a, const uint32_t* b, uint32_t* dst, uint32_t words, uint32_t height,
                                 int32_t pitchA, int32_t pitchB, int32_t pitchDst) {
    for (uint32_t y = 0; y < height; ++y, a = Step(a, pitchA), b = Step(b, pitchB), dst = Step(dst, pitchDst))
        for (uint32_t i = 0; i < words; ++i) StoreWord(dst + i, TwoSources(LoadWord(a + i), LoadWord(b + i), composite::Round255));
    return 0;
}

// The alpha plane holds one byte per pixel word and has its own pitch in bytes, so index i serves
// both the words and the alpha bytes.
int32_t CompositeTwoSrcAndAlphaRowsC(const uint32_t* a, const uint32_t* b, const uint8_t* alpha, uint32_t* dst,
                                     uint32_t words, uint32_t height, int32_t pitchA, int32_t pitchB,
                                     int32_t pitchAlpha, int32_t pitchDst) {
    for (uint32_t y = 0; y < height;
         ++y, a = Step(a, pitchA), b = Step(b, pitchB), alpha += pitchAlpha, dst = Step(dst, pitchDst))
        for (uint32_t i = 0; i < words; ++i) StoreWord(dst + i, MixByAlpha(LoadWord(a + i), LoadWord(b + i), alpha[i], composite::Round255));
    return 0;
}

namespace {

// X / 255 rounded to nearest for X >= 0, truncated toward zero below: floor((trunc(2X / 255) + 1) / 2).
inline int32_t AoverBReduce(int32_t x) {
    // For x = 1000, q is 7 and s is 8, giving 4 (3.92 rounded). For x = -1000, q is -7 and s is
    // -6, giving -3 (-3.92 truncated).
    const int32_t q = (2 * x) / 255;
    const int32_t s = q + 1;
    // Integer division truncates toward zero, so a negative s needs its own expression to get the
    // floor: s = -5 gives -3, where s / 2 would give -2.
    return s >= 0 ? s / 2 : -((-s + 1) / 2);
}
inline uint8_t ClampByte(int32_t v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); }

}  // namespace

// Puts A over B by A's alpha plane, two pixels to a word. B's alpha plane and its pitch are
// unnamed and unread: B counts as opaque, which is why the destination alpha is written as 255.
int32_t AoverBRowsC(const uint32_t* colourA, const uint8_t* alphaA, const uint32_t* colourB, const uint8_t*,
                    uint32_t* colourDst, uint8_t* alphaDst, uint32_t width, uint32_t height, int32_t pitchColourA,
                    int32_t pitchAlphaA, int32_t pitchColourB, int32_t, int32_t pitchColourDst,
                    int32_t pitchAlphaDst) {
    // Samples are blended without their video offsets (luma 16, chroma 128) and stored with them,
    // clamped; an odd last pixel's pair keeps its second luma sample and alpha byte.
    static const int32_t kOffset[4] = {128, 16, 128, 16};
    for (uint32_t y = 0; y < height; ++y) {
        const uint8_t* ca = reinterpret_cast<const uint8_t*>(colourA);
        const uint8_t* cb = reinterpret_cast<const uint8_t*>(colourB);
        uint8_t* cd = reinterpret_cast<uint8_t*>(colourDst);
        for (uint32_t x = 0; x < width; x += 2) {
            const bool both = x + 1 < width;
            for (int k = 0; k < (both ? 4 : 3); ++k) {
                // The first three bytes, both chroma samples and the first luma, follow the first
                // pixel's alpha. The fourth byte, the second luma, follows the second pixel's.
                const int32_t alpha = alphaA[x + (k == 3 ? 1 : 0)];
                // x is even and a pixel takes two bytes, so 2 * x is the start of the pair's word.
                // Luma 200 over 100 with alpha 128: 184 * 128 + 84 * 127 = 34220, reduced to 134,
                // and with the offset 150.
                const int32_t v = (ca[2 * x + k] - kOffset[k]) * alpha + (cb[2 * x + k] - kOffset[k]) * (255 - alpha);
                cd[2 * x + k] = ClampByte(AoverBReduce(v) + kOffset[k]);
            }
            alphaDst[x] = 255;
            if (both) alphaDst[x + 1] = 255;
        }
        colourA = Step(colourA, pitchColourA);
        colourB = Step(colourB, pitchColourB);
        colourDst = Step(colourDst, pitchColourDst);
        alphaA += pitchAlphaA;
        alphaDst += pitchAlphaDst;
    }
    return 0;
}

int32_t FadeAoverBRowsC(const uint32_t* a, const uint32_t* b, uint32_t* dst, uint32_t width, uint32_t height,
                        int32_t pitchA, int32_t pitchB, int32_t pitchDst, uint32_t f, bool storedB) {
    using composite::Round255;
    for (uint32_t y = 0; y < height; ++y, a = Step(a, pitchA), b = Step(b, pitchB), dst = Step(dst, pitchDst))
        for (uint32_t x = 0; x < width; ++x) {
            const uint32_t wa = LoadWord(a + x), wb = LoadWord(b + x);
            // A's alpha is scaled by f out of 256: f = 256 leaves it unchanged, and f = 128 turns
            // 255 into 128. This faded alpha weighs A's colours.
            const uint32_t aF = ((wa >> 24) * f + 128) >> 8, alphaB = wb >> 24;
            uint32_t out = 0;
            for (int i = 0; i < 3; ++i) {
                // With storedB, B's colour bytes enter the mix as they are. Otherwise they are
                // first multiplied by B's own alpha.
                const uint32_t bc = storedB ? ByteOf(wb, i) : Round255(alphaB * ByteOf(wb, i));
                out |= Round255((255 - aF) * bc + aF * ByteOf(wa, i)) << (8 * i);
            }
            // With storedB, alpha is mixed like a colour byte; otherwise A contributes 255 * aF.
            // With A's alpha 128, f = 256 and B's alpha 255, the first form gives 191 and the
            // second 255.
            const uint32_t alpha = storedB ? Round255((255 - aF) * alphaB + aF * (wa >> 24))
                                           : Round255((255 - aF) * alphaB + 255 * aF);
            StoreWord(dst + x, out | alpha << 24);
        }
    return 0;
}

// The probes' scalar forms, for processors below SSE2: the same words read (and written), one at a time.
int32_t ReadOnlySingleSourceC(const uint32_t* src, uint32_t& result, uint32_t words, uint32_t height, int32_t pitch) {
    // OR does not depend on order, so this form and the SSE2 one, which reads in blocks, reach the
    // same result. An empty area gives 0.
    uint32_t acc = 0;
    for (uint32_t y = 0; y < height; ++y, src = Step(src, pitch))
        for (uint32_t i = 0; i < words; ++i) acc |= LoadWord(src + i);
    result = acc;
    return 0;
}

int32_t ReadOnlyTwoSourcesC(const uint32_t* a, const uint32_t* b, uint32_t& result, uint32_t words, uint32_t height,
                            int32_t pitchA, int32_t pitchB) {
    uint32_t acc = 0;
    for (uint32_t y = 0; y < height; ++y, a = Step(a, pitchA), b = Step(b, pitchB))
        for (uint32_t i = 0; i < words; ++i) acc |= LoadWord(a + i) | LoadWord(b + i);
    result = acc;
    return 0;
}

// The stored word is the OR of the two sources, so the destination depends on both reads.
int32_t ReadTwoSourcesWriteDstC(const uint32_t* a, const uint32_t* b, uint32_t* dst, uint32_t words, uint32_t height,
                                int32_t pitchA, int32_t pitchB, int32_t pitchDst) {
    for (uint32_t y = 0; y < height; ++y, a = Step(a, pitchA), b = Step(b, pitchB), dst = Step(dst, pitchDst))
        for (uint32_t i = 0; i < words; ++i) StoreWord(dst + i, LoadWord(a + i) | LoadWord(b + i));
    return 0;
}

int32_t SumOfAbsDiffsRowsC(const uint32_t* a, const uint32_t* b, uint8_t* map, uint32_t width, uint32_t height,
                           int32_t pitchA, int32_t pitchB, int32_t pitchMap) {
    for (uint32_t y = 0; y < height; ++y, a = Step(a, pitchA), b = Step(b, pitchB), map += pitchMap)
        for (uint32_t x = 0; x < width; ++x) map[x] = Sad(LoadWord(a + x), LoadWord(b + x));
    return 0;
}

int32_t XSubPixelPositionRowsC(const uint32_t* src, uint32_t* dst, uint32_t width, uint32_t height,
                               int32_t pitchSrc, int32_t pitchDst, double shift) {
    double p = shift * 256.0;
    p = p >= 0.0 ? (p > 255.0 ? 255.0 : p) : 0.0;  // NaN -> 0
    // p is at most 255, so t2 is an even number from 0 to 510 and 512 - t2 is never zero or
    // negative.
    const uint32_t t2 = 2 * uint32_t(p);
    for (uint32_t y = 0; y < height; ++y, src = Step(src, pitchSrc), dst = Step(dst, pitchDst)) {
        // The first word is loaded before the inner loop tests the width, so an empty row has to
        // be skipped here.
        if (width == 0) continue;
        uint32_t c = LoadWord(src);
        for (uint32_t x = 0; x < width; ++x) {
            // The last pixel has no right neighbour and is mixed with zero in all four bytes.
            // Carrying n over into c lets dst be src, because no word is read again after its
            // store.
            const uint32_t n = x + 1 < width ? LoadWord(src + x + 1) : 0;  // read before dst[x] is written
            uint32_t out = 0;
            // The shift weighs the current pixel: a shift of 0 yields the next pixel alone. For
            // shift 0.5, t2 is 256, and bytes 100 and 51 give 38656 >> 8 = 151, then (151 + 1) >>
            // 1 = 76, which is 75.5 rounded up.
            for (int i = 0; i < 4; ++i) out |= ((((ByteOf(c, i) * t2 + ByteOf(n, i) * (512 - t2)) >> 8) + 1) >> 1) << (8 * i);
            StoreWord(dst + x, out);
            c = n;
        }
    }
    return 0;
}

}  // namespace Oru
