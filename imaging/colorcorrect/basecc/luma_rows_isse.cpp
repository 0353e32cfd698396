// Integer-SSE form of the table row: each luma byte is looked up through a word extract and
// insert, two pairs a step, stored past the cache.
#include <xmmintrin.h>

#include <cstring>

#include "imaging/colorcorrect/basecc/luma_rows.h"

namespace BaseCC {

namespace {
// Word k holds chroma in its low byte and luma in its high byte.
template <int k>
inline __m64 MapWord(__m64 v, const uint8_t* table) {
    const int32_t w = _mm_extract_pi16(v, k);
    return _mm_insert_pi16(v, (w & 0xFF) | (table[(w >> 8) & 0xFF] << 8), k);
}
}  // namespace

void lumaTablePackedRow_isse(uint8_t* dst, const uint8_t* src, int32_t pairs, const uint8_t* table) {
    for (int32_t i = 0; i + 2 <= pairs; i += 2, src += 8, dst += 8) {
        __m64 v;
        std::memcpy(&v, src, 8);
        v = MapWord<0>(v, table);
        v = MapWord<1>(v, table);
        v = MapWord<2>(v, table);
        v = MapWord<3>(v, table);
        _mm_stream_pi(reinterpret_cast<__m64*>(dst), v);
    }
    _mm_sfence();
    _mm_empty();
}

}  // namespace BaseCC
