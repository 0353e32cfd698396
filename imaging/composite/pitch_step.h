// The compositing kernels' rows follow one another at signed byte pitches.
#pragma once

#include <cstdint>
#include <type_traits>

namespace Oru {

// `p` moved by `pitch` bytes, keeping its type and constness.
template <class T>
inline T* Step(T* p, int32_t pitch) {
    using Byte = std::conditional_t<std::is_const_v<T>, const uint8_t, uint8_t>;
    return reinterpret_cast<T*>(reinterpret_cast<Byte*>(p) + pitch);
}

}  // namespace Oru
