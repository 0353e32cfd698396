// Bit-stream access shared by the DV decoder and encoder: big-endian 64-bit words and copies of
// bit ranges. Callers keep 8 readable (for writes: writable) bytes from the byte of any bit
// position they pass.
#pragma once

#include <cstdint>
#include <cstring>

namespace dvc {

inline uint64_t LoadBe64(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return __builtin_bswap64(v);
}

inline void StoreBe64(uint8_t* p, uint64_t v) {
    v = __builtin_bswap64(v);
    std::memcpy(p, &v, 8);
}

// n (1..56) bits at bit position pos, right-aligned.
inline uint64_t ReadBits(const uint8_t* data, int pos, int n) {
    return (LoadBe64(data + (pos >> 3)) << (pos & 7)) >> (64 - n);
}

// Writes bits [from, from + n) of src at bit position `to` of dst, up to 56 bits per step, keeping
// the bits before `to` in its first byte and clearing the rest of each word written.
inline void AppendBits(uint8_t* dst, int to, const uint8_t* src, int from, int n) {
    while (n > 0) {
        const int k = n < 56 ? n : 56;
        uint8_t* p = dst + (to >> 3);
        const int used = to & 7;
        const uint64_t keep = uint64_t(p[0] & (0xFF00u >> used)) << 56;
        StoreBe64(p, keep | (ReadBits(src, from, k) << (64 - k - used)));
        to += k;
        from += k;
        n -= k;
    }
}

}  // namespace dvc
