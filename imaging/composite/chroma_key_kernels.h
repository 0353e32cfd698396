// The chroma keyer's kernels: double-precision, fixed-point and single-precision forms, and the
// table of the single-precision form's SIMD levels.
#pragma once

#include <cstdint>

#include "platform/win32/cpu.h"

namespace Oru::chromakey {

struct Settings {
    double hue, acceptance, saturationMinimum, spillAngle, spillGain, keyOffset, keyGain;
    bool invertBefore, invertAfter;
    uint32_t splitHeight;
    bool keyUpper;
};

// One call's planes (null where absent), region and signed byte pitches; every plane steps by its own
// exact pitch (a client's row may be any number of bytes long).
struct Job {
    const uint8_t* src;
    const uint8_t* background;
    uint8_t* dst;
    uint8_t* key;
    const uint8_t* srcAlpha;  // 4:2:2:4 source alpha plane, for the forms that weigh by it
    uint32_t width, height;
    int32_t pitchSrc, pitchBackground, pitchDst, pitchKey, pitchAlpha;
    Settings settings;
};

// Whether row y of a picture of `height` rows is keyed (else it shows the key).
inline bool KeyedRow(const Settings& s, uint32_t y, uint32_t height) {
    const uint32_t split = s.splitHeight < height ? s.splitHeight : height;
    return s.keyUpper ? y < split : y >= split;
}

// Each answers 0, 1 (source or destination plane missing) or 2 (a packed pitch that is not whole
// words, for the forms that check it).
int32_t ChromaKey444Float(const Job& job);
int32_t ChromaKey444Fixed(const Job& job);
int32_t ChromaKey422Float(const Job& job);
int32_t ChromaKey422Fixed(const Job& job);
// Single precision, two pairs a step; a last pair and an odd last pixel in double precision. The
// portable form and the SSE2 one write the same bytes.
int32_t ChromaKey422SingleC(const Job& job);
int32_t ChromaKey422Sse(const Job& job);

// Once-per-call values of the double-precision and single-precision arithmetic.
struct FloatParams {
    double c, s, T, SC, SS;
    Settings set;
};
FloatParams FloatParamsOf(const Settings& set);
struct SingleParams {
    float c, s, T, SC, SS, sat, offset, gain;
    bool invertBefore, invertAfter;
};
SingleParams SingleParamsOf(const FloatParams& p);
// A row of the single-precision kernel from pair `from` on: two pairs a step in single precision, a
// last pair and an odd last pixel in double precision. Display rows are double precision and do not
// weigh by the alpha plane. Planes point at the row's start; null where absent.
void SingleRow(const FloatParams& p, const SingleParams& sp, bool keyed, uint32_t width, uint32_t from,
               const uint8_t* s, const uint8_t* bg, uint8_t* d, uint8_t* key, const uint8_t* alpha);

// The kernel of a call: format 0 (4:4:4:4) or 2 (4:2:2 family) and the style as given. The SIMD
// styles take the single-precision rule on every processor (its portable form below SSE2, the same
// bytes), so that the key does not change with the processor.
enum class Kernel { Float444, Fixed444, Float422, Fixed422, Single422 };
inline Kernel ChooseKernel(int format, int64_t style) {
    if (format == 0) return style == 1 ? Kernel::Fixed444 : Kernel::Float444;
    if (style == 1) return Kernel::Fixed422;
    return style == 2 || style == 3 || style == 5 ? Kernel::Single422 : Kernel::Float422;
}

struct ChromaKeyRoutines {
    int32_t (*chromaKey422Single)(const Job& job);
};
ChromaKeyRoutines SelectChromaKeyRoutines(win32::CpuLevel level);

}  // namespace Oru::chromakey
