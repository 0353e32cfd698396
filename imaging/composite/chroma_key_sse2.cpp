// The chroma keyer's single-precision kernel in SSE2: four pairs a step on keyed rows, each value
// computed in the order of the portable form, so that both write the same bytes; the rest of a row
// goes through the portable row.
#include <emmintrin.h>

#include "imaging/composite/chroma_key_kernels.h"

namespace Oru::chromakey {

namespace {

// Keys packed 4:2:2 rows four 32-bit pairs at a time, each word holding Cb, Y0, Cr and Y1 from the
// low byte up. ChromaKey422Sse spreads the parameters over Lanes once; then, for a keyed row,
// FourPairs loads 16 source bytes, takes opacity and new chroma from Key, and either stores that
// chroma beside the source luma or blends with the background through Mix. SingleRow takes over at
// the pair index where the vector loop stopped.
inline __m128i Load(const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); }
// The operand order matters: _mm_max_ps returns its second operand when x is not a number, so such
// a lane becomes lo.
inline __m128 Clamp(__m128 x, __m128 lo, __m128 hi) { return _mm_min_ps(_mm_max_ps(x, lo), hi); }
// Lanes of 32 bits holding -32768..32767, clamped to 0..255.
inline __m128i Bytes(__m128i x) { return _mm_min_epi16(_mm_max_epi16(x, _mm_setzero_si128()), _mm_set1_epi32(255)); }
inline __m128 Float(__m128i x) { return _mm_cvtepi32_ps(x); }
inline __m128i Byte(__m128i words, int shift) {
    return _mm_and_si128(_mm_srli_epi32(words, shift), _mm_set1_epi32(0xFF));
}

struct Lanes {
    __m128 c, s, T, SC, SS, sat, offset, gain, one, zero, half, c128, c255, scale;
    bool invertBefore, invertAfter;
};

// Four pairs' opacity and spill-suppressed chroma.
inline void Key(const Lanes& l, __m128i words, __m128& A, __m128i& cb, __m128i& cr) {
    const __m128i b0 = Byte(words, 0), b2 = Byte(words, 16), m128 = _mm_set1_epi32(128);
    // Chroma centred on zero: byte 0 gives -1, 128 gives 0 and 255 gives 0.9921875.
    const __m128 u = _mm_mul_ps(Float(_mm_sub_epi32(b0, m128)), l.scale);
    const __m128 v = _mm_mul_ps(Float(_mm_sub_epi32(b2, m128)), l.scale);
    const __m128 X = _mm_add_ps(_mm_mul_ps(u, l.c), _mm_mul_ps(v, l.s));
    const __m128 Z = _mm_sub_ps(_mm_mul_ps(v, l.c), _mm_mul_ps(u, l.s));
    const __m128 absZ = _mm_and_ps(Z, _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF)));
    // Falls with the distance from the axis (c, s): X = 0.5, Z = -0.25 and T = 1 give 0.25, and
    // the result is 0 once T * |Z| reaches X.
    const __m128 wedge = Clamp(_mm_sub_ps(X, _mm_mul_ps(l.T, absZ)), l.zero, l.one);
    // Lanes with X below sat are zeroed; X equal to sat keeps its wedge.
    const __m128 k = _mm_andnot_ps(_mm_cmplt_ps(X, l.sat), wedge);
    const __m128 k1 = l.invertBefore ? _mm_sub_ps(l.one, k) : k;
    A = Clamp(_mm_mul_ps(_mm_add_ps(k1, l.offset), l.gain), l.zero, l.one);
    if (l.invertAfter) A = _mm_sub_ps(l.one, A);
    // Taken from k, before inversion, offset and gain, so those change the opacity but not the
    // chroma.
    const __m128 pull = _mm_mul_ps(l.c128, k);
    // With half added, truncation rounds to nearest: b0 = 100, k = 0.25 and SC = 1 give 68.5,
    // stored as 68. The clamp keeps each lane within one byte, so the callers can shift it into
    // place unmasked.
    cb = _mm_cvttps_epi32(Clamp(_mm_sub_ps(_mm_add_ps(Float(b0), l.half), _mm_mul_ps(pull, l.SC)), l.zero, l.c255));
    cr = _mm_cvttps_epi32(Clamp(_mm_sub_ps(_mm_add_ps(Float(b2), l.half), _mm_mul_ps(pull, l.SS)), l.zero, l.c255));
}

inline __m128i Mix(__m128 w, __m128i fg, __m128i bg, const Lanes& l) {
    return Bytes(_mm_cvtps_epi32(_mm_add_ps(_mm_mul_ps(w, Float(fg)), _mm_mul_ps(_mm_sub_ps(l.one, w), Float(bg)))));
}

// Four pairs of a keyed row.
inline void FourPairs(const Lanes& l, const uint8_t* s, const uint8_t* bg, uint8_t* d, uint8_t* key,
                      const uint8_t* alpha) {
    const __m128i words = Load(s);
    __m128 A;
    __m128i cb, cr;
    Key(l, words, A, cb, cr);
    __m128 w0 = A, w1 = A;
    __m128i k0, k1;
    if (alpha) {
        const __m128i a16 =
            _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(alpha)), _mm_setzero_si128());
        const __m128 a0 = Float(_mm_and_si128(a16, _mm_set1_epi32(0xFFFF))), a1 = Float(_mm_srli_epi32(a16, 16));
        // Source alpha scales each pixel's opacity: a0 = 128 and A = 0.5 give the weight 64 / 255,
        // about 0.251, and the key byte 64.
        w0 = _mm_div_ps(_mm_mul_ps(a0, A), l.c255), w1 = _mm_div_ps(_mm_mul_ps(a1, A), l.c255);
        k0 = _mm_cvtps_epi32(_mm_mul_ps(a0, A)), k1 = _mm_cvtps_epi32(_mm_mul_ps(a1, A));
    } else {
        k0 = k1 = _mm_cvtps_epi32(_mm_mul_ps(l.c255, A));
    }
    __m128i out;
    if (!bg) {
        out = _mm_or_si128(_mm_and_si128(words, _mm_set1_epi32(int32_t(0xFF00FF00u))),
                           _mm_or_si128(cb, _mm_slli_epi32(cr, 16)));
    } else {
        const __m128i b = Load(bg);
        // Chroma and the first luma share w0; only the second luma is weighted by w1.
        out = _mm_or_si128(
            _mm_or_si128(Mix(w0, cb, Byte(b, 0), l), _mm_slli_epi32(Mix(w0, Byte(words, 8), Byte(b, 8), l), 8)),
            _mm_or_si128(_mm_slli_epi32(Mix(w0, cr, Byte(b, 16), l), 16),
                         _mm_slli_epi32(Mix(w1, Byte(words, 24), Byte(b, 24), l), 24)));
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d), out);
    if (key) {
        // k0 of the four pairs, then k1; interleaved into the pairs' two key bytes.
        const __m128i both = _mm_packus_epi16(_mm_packs_epi32(Bytes(k0), Bytes(k1)), _mm_setzero_si128());
        _mm_storel_epi64(reinterpret_cast<__m128i*>(key), _mm_unpacklo_epi8(both, _mm_srli_si128(both, 4)));
    }
}

}  // namespace

int32_t ChromaKey422Sse(const Job& j) {
    if (!j.src || !j.dst) return 1;
    const FloatParams p = FloatParamsOf(j.settings);
    const SingleParams sp = SingleParamsOf(p);
    Lanes l;
    l.c = _mm_set1_ps(sp.c), l.s = _mm_set1_ps(sp.s), l.T = _mm_set1_ps(sp.T), l.SC = _mm_set1_ps(sp.SC);
    l.SS = _mm_set1_ps(sp.SS), l.sat = _mm_set1_ps(sp.sat), l.offset = _mm_set1_ps(sp.offset);
    l.gain = _mm_set1_ps(sp.gain), l.one = _mm_set1_ps(1.0f), l.zero = _mm_setzero_ps(), l.half = _mm_set1_ps(0.5f);
    l.c128 = _mm_set1_ps(128.0f), l.c255 = _mm_set1_ps(255.0f), l.scale = _mm_set1_ps(0.0078125f);
    l.invertBefore = sp.invertBefore, l.invertAfter = sp.invertAfter;
    const uint32_t pairs = j.width / 2;
    const uint8_t *s = j.src, *bg = j.background, *alpha = j.srcAlpha;
    uint8_t *d = j.dst, *key = j.key;
    for (uint32_t y = 0; y < j.height; ++y) {
        const bool keyed = KeyedRow(j.settings, y, j.height);
        uint32_t i = 0;
        // Width 11 has 5 whole pairs: the loop takes pairs 0 to 3 and SingleRow starts at 4. A row
        // that is not keyed leaves i at 0, so SingleRow gets all of it.
        if (keyed)
            for (; i + 4 <= pairs; i += 4)
                FourPairs(l, s + 4 * i, bg ? bg + 4 * i : nullptr, d + 4 * i, key ? key + 2 * i : nullptr,
                          alpha ? alpha + 2 * i : nullptr);
        SingleRow(p, sp, keyed, j.width, i, s, bg, d, key, alpha);
        s += j.pitchSrc, d += j.pitchDst;
        // An absent plane must stay null, since an advanced null pointer would pass the null tests
        // on the next row.
        if (bg) bg += j.pitchBackground;
        if (key) key += j.pitchKey;
        if (alpha) alpha += j.pitchAlpha;
    }
    return 0;
}

ChromaKeyRoutines SelectChromaKeyRoutines(win32::CpuLevel level) {
    ChromaKeyRoutines t{};
    t.chromaKey422Single = ChromaKey422SingleC;
    if (level >= win32::CpuLevel::Sse2) t.chromaKey422Single = ChromaKey422Sse;
    return t;
}

}  // namespace Oru::chromakey
