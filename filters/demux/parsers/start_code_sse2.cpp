#include <emmintrin.h>

#include "filters/demux/parsers/start_code.h"

namespace demux {
namespace {

// Bit i set where q[i], q[i + 1], q[i + 2] are 00 00 01, for i in 0..15.
inline uint32_t Codes16(const uint8_t* q, __m128i zero, __m128i one) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + 1));
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + 2));
    const __m128i m = _mm_and_si128(_mm_and_si128(_mm_cmpeq_epi8(a, zero), _mm_cmpeq_epi8(b, zero)),
                                    _mm_cmpeq_epi8(c, one));
    return uint32_t(_mm_movemask_epi8(m));
}

}  // namespace

// Every position is tested at once, 32 and then 16 a step; a step only takes positions whose code byte is
// still in the window (q + i + 3 < end), so the loads end inside it. The rest goes to the scalar form.
const uint8_t* FindStartCodeSse2(const uint8_t* p, const uint8_t* end) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i one = _mm_set1_epi8(1);
    const uint8_t* q = p;
    while (end - q >= 35) {
        // A step first looks for 00 01 where a code's last two bytes would be, rare in coded pictures: four loads
        // a step instead of six (a byte of 1 alone is not rare enough to pay).
        auto pairs = [&](const uint8_t* at) {
            return _mm_and_si128(_mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 1)), zero),
                                 _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 2)), one));
        };
        if (_mm_movemask_epi8(_mm_or_si128(pairs(q), pairs(q + 16)))) {
            const uint32_t m = Codes16(q, zero, one) | Codes16(q + 16, zero, one) << 16;
            if (m) return q + __builtin_ctz(m);
        }
        q += 32;
    }
    if (end - q >= 19) {
        const uint32_t m = Codes16(q, zero, one);
        if (m) return q + __builtin_ctz(m);
        q += 16;
    }
    // A step leaves at least 3 bytes, so the scalar form's "none" (max(q, end - 3)) is end - 3 here too.
    return FindStartCodeScalar(q, end);
}

}  // namespace demux
