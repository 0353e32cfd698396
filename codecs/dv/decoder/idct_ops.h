// The 16-bit arithmetic of the inverse transforms, one operation at a time.
#pragma once

#include <cstdint>

#include "codecs/dv/decoder/vlc.h"

namespace dvc::idctops {

constexpr int16_t KA = 19955;  // 4a - mul(a, KA) = 4 cos(pi/8) a
constexpr int16_t KB = 23170;  // mul(4a, KB) = sqrt(2) a
constexpr int16_t KC = 17734;  // mul(2a, KC) = sqrt(2) cos(3pi/8) a
constexpr int16_t KD = 21407;  // mul(4a, KD) = sqrt(2) cos(pi/8) a
constexpr int16_t KE = 18725;  // mul(4a, KE) = 8/7 a

inline int16_t Sat(int32_t v) { return int16_t(v < -32768 ? -32768 : v > 32767 ? 32767 : v); }
inline int16_t Add(int16_t a, int16_t b) { return Sat(int32_t(a) + b); }
inline int16_t Sub(int16_t a, int16_t b) { return Sat(int32_t(a) - b); }
inline int16_t Shl(int16_t a, int n) { return int16_t(uint16_t(uint32_t(uint16_t(a)) << n)); }
inline int16_t Mul(int16_t a, int16_t k) { return int16_t((int32_t(a) * k) >> 16); }
inline uint8_t Clamp255(int v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); }

// 8-point step: frequencies F0..F7 (at in[i * inStep]) to positions f0..f7 (at out[i * outStep]).
inline void Step8(const int16_t* in, int inStep, int16_t* out, int outStep) {
    const int16_t F0 = in[0], F1 = in[inStep], F2 = in[2 * inStep], F3 = in[3 * inStep];
    const int16_t F4 = in[4 * inStep], F5 = in[5 * inStep], F6 = in[6 * inStep], F7 = in[7 * inStep];
    const int16_t p = Sub(Shl(F1, 2), Mul(F1, KA));
    const int16_t q = Mul(Shl(F3, 2), KB);
    const int16_t r1 = Mul(Shl(Add(p, F7), 1), KC);
    const int16_t s1 = Mul(Shl(Add(q, F5), 2), KD);
    const int16_t t1 = Sub(Sub(p, F7), r1);
    const int16_t t2 = Sub(Sub(q, F5), s1);
    const int16_t u = Mul(Shl(Add(r1, s1), 1), KB);
    const int16_t v = Sub(r1, s1);
    const int16_t w = Mul(Shl(Add(t1, t2), 1), KB);
    const int16_t x = Sub(Sub(t1, t2), u);
    const int16_t y = Sub(v, w);
    const int16_t g4 = Mul(Shl(F4, 2), KE);
    const int16_t e0 = Add(F0, g4);
    const int16_t e1 = Sub(F0, g4);
    const int16_t h = Shl(F2, 1);
    const int16_t z = Mul(Shl(Add(h, F6), 1), KB);
    const int16_t g = Sub(Sub(h, F6), z);
    out[0] = Add(Add(e0, z), u);
    out[outStep] = Add(Add(e1, g), w);
    out[2 * outStep] = Add(Sub(e1, g), y);
    out[3 * outStep] = Add(Sub(e0, z), x);
    out[4 * outStep] = Sub(Sub(e0, z), x);
    out[5 * outStep] = Sub(Sub(e1, g), y);
    out[6 * outStep] = Sub(Add(e1, g), w);
    out[7 * outStep] = Sub(Add(e0, z), u);
}

// 4-point step: c0..c3 to o0..o3.
inline void Step4(const int16_t* c, int16_t* o) {
    const int16_t g2 = Mul(Shl(c[2], 2), KE);
    const int16_t t = Shl(c[1], 1);
    const int16_t P = Mul(Shl(Add(t, c[3]), 1), KB);
    const int16_t Q = Sub(P, Sub(t, c[3]));
    o[0] = Add(Add(c[0], g2), P);
    o[1] = Sub(Sub(c[0], g2), Q);
    o[2] = Add(Sub(c[0], g2), Q);
    o[3] = Sub(Add(c[0], g2), P);
}

// Dequantises the slot into frequency order (freq[8 * vertical + horizontal]) and clears it.
void Dequantise(BlockSlot* slot, int r, uint32_t mode, int16_t* freq);

}  // namespace dvc::idctops
