// The compositing kernels' rows follow one another at signed byte pitches, and a plane may start at
// any byte: 32-bit words are moved through memcpy (one move on x86, and no misaligned access).
#pragma once

#include <cstdint>
#include <cstring>
#include <type_traits>

namespace Oru {

// `p` moved by `pitch` bytes, keeping its type and constness.
template <class T>
inline T* Step(T* p, int32_t pitch) {
    using Byte = std::conditional_t<std::is_const_v<T>, const uint8_t, uint8_t>;
    return reinterpret_cast<T*>(reinterpret_cast<Byte*>(p) + pitch);
}

inline uint32_t LoadWord(const uint32_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
inline void StoreWord(uint32_t* p, uint32_t v) { std::memcpy(p, &v, 4); }

}  // namespace Oru
