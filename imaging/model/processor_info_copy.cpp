// Fast copy and fill. Every path copies or stores exactly the requested bytes and touches
// nothing outside them; the MMX paths leave the MMX state cleared.
#include <emmintrin.h>
#include <mmintrin.h>
#include <xmmintrin.h>

#include <cstdint>
#include <cstring>

#include "imaging/model/processor_info.h"

namespace Oru::detail {
namespace {

constexpr int32_t kVideoLine = 1440;  // one 720-pixel line of 4:2:2 video

bool Aligned(const void* p, uintptr_t a) { return (reinterpret_cast<uintptr_t>(p) & (a - 1)) == 0; }

void CopyWordsThenBytes(uint8_t* d, const uint8_t* s, int32_t n) {
    const int32_t words = n & ~3;
    for (int32_t i = 0; i < words; i += 4) std::memcpy(d + i, s + i, 4);
    for (int32_t i = words; i < n; ++i) d[i] = s[i];
}

void CopyVideoLinesSse2(uint8_t* d, const uint8_t* s, int32_t n) {
    for (int32_t chunk = 0; chunk < n; chunk += kVideoLine) {
        const uint8_t* src = s + chunk;
        uint8_t* dst = d + chunk;
        int32_t off = 0;
        for (int round = 0; round < 11; ++round, off += 128) {
            // Prefetch is a hint: it never faults, even past the end of the source.
            _mm_prefetch(reinterpret_cast<const char*>(src + off + 256), _MM_HINT_NTA);
            for (int k = 0; k < 128; k += 16) {
                const __m128i v = _mm_load_si128(reinterpret_cast<const __m128i*>(src + off + k));
                _mm_stream_si128(reinterpret_cast<__m128i*>(dst + off + k), v);
            }
        }
        for (int k = 0; k < 32; k += 16) {
            const __m128i v = _mm_load_si128(reinterpret_cast<const __m128i*>(src + off + k));
            _mm_stream_si128(reinterpret_cast<__m128i*>(dst + off + k), v);
        }
    }
    _mm_sfence();
}

// 16-byte stores of the whole words inside the count; the partial last block is copied on its own
// so that neither buffer is touched past its end.
void CopyMaskedSse2(uint8_t* d, const uint8_t* s, int32_t n) {
    const int32_t words = n & ~3;
    int32_t i = 0;
    for (; i + 16 <= words; i += 16)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i)));
    // The last whole words go with a plain copy: a masked store still touches the 16 bytes it
    // spans, and past the end of the destination they may lie on a page that is not mapped.
    if (i < words) std::memcpy(d + i, s + i, static_cast<size_t>(words - i));
    for (int32_t k = words; k < n; ++k) d[k] = s[k];
}

// Reads `bytes` (a multiple of 32) through a 64-byte aligned staging buffer in 64-byte steps and
// writes them with non-temporal 8-byte stores.
void CopyStagedMmx(uint8_t* d, const uint8_t* s, int32_t bytes) {
    alignas(64) uint8_t stage[64];
    for (int32_t off = 0; off < bytes; off += 64) {
        const int32_t step = bytes - off >= 64 ? 64 : bytes - off;
        _mm_prefetch(reinterpret_cast<const char*>(s + off + 256), _MM_HINT_NTA);
        for (int32_t k = 0; k < step; k += 8) {
            __m64 v;
            std::memcpy(&v, s + off + k, 8);
            std::memcpy(stage + k, &v, 8);
        }
        for (int32_t k = 0; k < step; k += 8) {
            __m64 v;
            std::memcpy(&v, stage + k, 8);
            _mm_stream_pi(reinterpret_cast<__m64*>(d + off + k), v);
        }
    }
}

void CopyMaskedMmx(uint8_t* d, const uint8_t* s, int32_t n) {
    const int32_t words = n & ~3;
    int32_t i = 0;
    for (; i + 8 <= words; i += 8) {
        __m64 v;
        std::memcpy(&v, s + i, 8);
        _mm_maskmove_si64(v, _mm_set1_pi8(static_cast<char>(0x80)), reinterpret_cast<char*>(d + i));
    }
    if (i < words) std::memcpy(d + i, s + i, 4);  // one whole word left, stored on its own as above
    for (int32_t k = words; k < n; ++k) d[k] = s[k];
}

}  // namespace

void FastCopyWith(bool sse2, bool mmx, void* destination, const void* source, int32_t n) {
    if (n <= 0) return;
    uint8_t* d = static_cast<uint8_t*>(destination);
    const uint8_t* s = static_cast<const uint8_t*>(source);
    if (sse2) {
        if (n % kVideoLine == 0 && Aligned(d, 16) && Aligned(s, 16))
            CopyVideoLinesSse2(d, s, n);
        else
            CopyMaskedSse2(d, s, n);
        return;
    }
    if (mmx) {
        if (Aligned(d, 8) && Aligned(s, 8)) {
            if (n % kVideoLine == 0) {
                for (int32_t chunk = 0; chunk < n; chunk += kVideoLine) CopyStagedMmx(d + chunk, s + chunk, kVideoLine);
            } else {
                const int32_t blocks = n & ~2047;
                CopyStagedMmx(d, s, blocks);
                CopyWordsThenBytes(d + blocks, s + blocks, n - blocks);
            }
        } else {
            CopyMaskedMmx(d, s, n);
        }
        _mm_sfence();
        _mm_empty();
        return;
    }
    CopyWordsThenBytes(d, s, n);
}

void FastFill32With(bool sse2, bool mmx, void* destination, uint32_t value, uint32_t count) {
    if (count == 0) return;
    uint8_t* d = static_cast<uint8_t*>(destination);
    uint32_t done = 0;
    if (sse2 && Aligned(d, 16) && count >= 8) {
        const __m128i v = _mm_set1_epi32(static_cast<int>(value));
        for (; done + 8 <= count; done += 8) {
            _mm_store_si128(reinterpret_cast<__m128i*>(d + done * 4), v);
            _mm_store_si128(reinterpret_cast<__m128i*>(d + done * 4 + 16), v);
        }
    } else if (mmx && count >= 4) {
        const __m64 v = _mm_set1_pi32(static_cast<int>(value));
        for (; done + 4 <= count; done += 4) {
            _mm_stream_pi(reinterpret_cast<__m64*>(d + done * 4), v);
            _mm_stream_pi(reinterpret_cast<__m64*>(d + done * 4 + 8), v);
        }
        _mm_sfence();
        _mm_empty();
    }
    for (; done < count; ++done) std::memcpy(d + done * 4, &value, 4);
}

}  // namespace Oru::detail
