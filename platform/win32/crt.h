// The C runtime's 15-bit pseudo-random generator, reproduced so seeded sequences match the platform.
#pragma once

#include <cstdint>

namespace win32 {

constexpr int kRandMax = 0x7FFF;

// Per thread, seeded with 1 until crt_srand is called, as the platform's runtime does.
int crt_rand();
void crt_srand(uint32_t seed);

// The same generator as a value, for code that must not share the thread's state.
class Rand15 {
public:
    explicit Rand15(uint32_t seed = 1) : state_(seed) {}
    int Next() {
        state_ = state_ * 214013u + 2531011u;
        return static_cast<int>((state_ >> 16) & 0x7FFF);
    }
    void Seed(uint32_t seed) { state_ = seed; }

private:
    uint32_t state_;
};

}  // namespace win32
