// The table keyers: the trapezoid key table, the luma and linear keyers' checks, and their row kernels.
#include "imaging/composite/keyers.h"

#include <cstring>

#include "imaging/model/image.h"

namespace Oru {

CPUcapabilities LumaKeyer::CPUinstructionSet;
CPUcapabilities LinearKeyer::CPUinstructionSet;
CPUcapabilities KeyerRGB::CPUinstructionSet;

namespace keying {

namespace {

// Clamps `v` to [lo, hi]; NaN takes the lower bound. Records `code` when the value was moved.
double ClampArg(double v, double lo, double hi, int32_t code, int32_t& result) {
    // Written as a negation because comparisons with NaN are false: `v < lo` would let NaN through
    // to the integer conversions of the table builder.
    if (!(v >= lo)) {
        result = code;
        return lo;
    }
    if (v > hi) {
        result = code;
        return hi;
    }
    return v;
}

// Rounds half up after limiting, so a ramp that has run below zero yields 0 instead of wrapping.
uint8_t EdgeEntry(double v) {
    if (v < 0.0) v = 0.0;
    if (v > 255.0) v = 255.0;
    return uint8_t(int32_t(v + 0.5));
}

// Divides by 255 to the nearest integer without a division, for products of two bytes: 128 x 255 =
// 32640 becomes 32768, plus 128 is 32896, shifted down 128.
uint8_t Round255(uint32_t t) { return uint8_t((t + 128 + ((t + 128) >> 8)) >> 8); }

}  // namespace

int32_t BuildKeyTable(uint8_t table[256], double centre, double halfWidth, double softness, double level,
                      double offset, bool invert) {
    int32_t result = 0;
    // Clamping goes on after a bad argument and a later code replaces an earlier one: a NaN centre
    // with level 2.0 builds the table from centre 0 and level 1 and answers -4.
    centre = ClampArg(centre, 0.0, 1.0, -1, result);
    halfWidth = ClampArg(halfWidth, 0.0, 1.0, -2, result);
    softness = ClampArg(softness, 0.0, 1.0, -3, result);
    level = ClampArg(level, 0.0, 1.0, -4, result);
    offset = ClampArg(offset, -1.0, 1.0, -5, result);

    std::memset(table, 0, 256);
    double lo = centre - halfWidth, hi = centre + halfWidth;
    if (lo < 0.0) lo = 0.0;
    if (hi > 1.0) hi = 1.0;
    // The plateau's ends as table indices: centre 0.5 and half width 0.25 give 64 to 191. Since
    // the half width is not negative, the low index does not pass the high one and at least one
    // entry is at full level.
    int32_t loIdx = int32_t(lo * 255.0 + 0.5), hiIdx = int32_t(hi * 255.0 + 0.5);
    if (loIdx > 255) loIdx = 255;
    if (hiIdx > 255) hiIdx = 255;
    // The half for rounding is added here, so the plain truncation below rounds: level 0.5 gives
    // 128, and level 1 is held at 255.
    double L = level * 255.0 + 0.5;
    if (L < 0.0) L = 0.0;
    if (L > 255.0) L = 255.0;
    for (int32_t i = loIdx; i <= hiIdx; ++i) table[i] = uint8_t(int32_t(L));
    // The added 1 avoids a division by zero and makes softness 0 a hard edge, as the step is then
    // the whole level. At level 1 and softness 0.2 the step is 255 / 52, about 4.9, so the first
    // entry outside the plateau is 250.
    const double step = L / (softness * 255.0 + 1.0);
    double v = L - step;
    for (int32_t i = loIdx - 1; i >= 0; --i, v -= step) table[i] = EdgeEntry(v);
    v = L - step;
    for (int32_t i = hiIdx + 1; i <= 255; ++i, v -= step) table[i] = EdgeEntry(v);
    // Inversion comes before the offset, so a positive offset raises the inverted key. With offset
    // 0.2, an entry of 255 turns into 0 and then 51; the other order would clamp to 255 and end at
    // 0.
    if (invert)
        for (int32_t i = 0; i < 256; ++i) table[i] = uint8_t(255 - table[i]);
    const double scaled = offset * 255.0;
    // Conversion truncates toward zero, so the half takes the sign of the offset: -0.25 gives
    // -63.75, then -64.
    const int32_t o = int32_t(scaled >= 0.0 ? scaled + 0.5 : scaled - 0.5);
    for (int32_t i = 0; i < 256; ++i) {
        // Summed in 32 bits and limited before narrowing; 250 + 51 stored directly in a byte would
        // wrap to 45.
        int32_t e = table[i] + o;
        table[i] = uint8_t(e < 0 ? 0 : e > 255 ? 255 : e);
    }
    return result;
}

// Maps four bytes a step, then the rest singly. Each group is read whole before it is written, so
// a plane can be mapped onto itself at equal pitches; memcpy lets rows start at any address.
int32_t LookUpBytes(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height, int32_t srcPitch,
                    int32_t dstPitch, const uint8_t table[256]) {
    for (uint32_t y = 0; y < height; ++y, src += srcPitch, dst += dstPitch) {
        uint32_t x = 0;
        for (; x + 4 <= width; x += 4) {
            uint32_t in, out;
            std::memcpy(&in, src + x, 4);
            out = uint32_t(table[in & 0xFF]) | uint32_t(table[(in >> 8) & 0xFF]) << 8 |
                  uint32_t(table[(in >> 16) & 0xFF]) << 16 | uint32_t(table[in >> 24]) << 24;
            std::memcpy(dst + x, &out, 4);
        }
        for (; x < width; ++x) dst[x] = table[src[x]];
    }
    return 0;
}

// Four pixels (two words) per step, then a pair; an odd width's last pixel takes Y0 of its pair.
int32_t LumaKeyPlane(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height, int32_t srcPitch,
                     int32_t dstPitch, const uint8_t table[256]) {
    for (uint32_t y = 0; y < height; ++y, src += srcPitch, dst += dstPitch) {
        uint32_t x = 0;
        for (; x + 4 <= width; x += 4) {
            uint32_t w0, w1;
            std::memcpy(&w0, src + 2 * x, 4);
            std::memcpy(&w1, src + 2 * x + 4, 4);
            // On a little-endian load, luma sits in bits 8 to 15 and 24 to 31 of each word, so the
            // shifts pick Y0 and Y1 and skip the chroma.
            const uint32_t out = uint32_t(table[(w0 >> 8) & 0xFF]) | uint32_t(table[w0 >> 24]) << 8 |
                                 uint32_t(table[(w1 >> 8) & 0xFF]) << 16 | uint32_t(table[w1 >> 24]) << 24;
            std::memcpy(dst + x, &out, 4);
        }
        for (; x + 2 <= width; x += 2) {
            dst[x] = table[src[2 * x + 1]];
            dst[x + 1] = table[src[2 * x + 3]];
        }
        // Reads just the first two bytes' worth of the pair, so nothing past an odd row's last
        // luma is touched: at width 7 this is source byte 13.
        if (x < width) dst[x] = table[src[2 * x + 1]];
    }
    return 0;
}

// The destination is an input too: it must already hold a key, and a second run multiplies the key
// again. A table value of 128 over a key of 128 gives 64, over 255 gives 128.
int32_t LumaKeyMultiply(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height, int32_t srcPitch,
                        int32_t dstPitch, const uint8_t table[256]) {
    for (uint32_t y = 0; y < height; ++y, src += srcPitch, dst += dstPitch) {
        uint32_t x = 0;
        for (; x + 4 <= width; x += 4) {
            uint32_t w0, w1, key;
            std::memcpy(&w0, src + 2 * x, 4);
            std::memcpy(&w1, src + 2 * x + 4, 4);
            // The old key has to be loaded before the store further down replaces these four
            // bytes.
            std::memcpy(&key, dst + x, 4);
            const uint32_t out = uint32_t(Round255(table[(w0 >> 8) & 0xFF] * (key & 0xFF))) |
                                 uint32_t(Round255(table[w0 >> 24] * ((key >> 8) & 0xFF))) << 8 |
                                 uint32_t(Round255(table[(w1 >> 8) & 0xFF] * ((key >> 16) & 0xFF))) << 16 |
                                 uint32_t(Round255(table[w1 >> 24] * (key >> 24))) << 24;
            std::memcpy(dst + x, &out, 4);
        }
        for (; x + 2 <= width; x += 2) {
            dst[x] = Round255(table[src[2 * x + 1]] * dst[x]);
            dst[x + 1] = Round255(table[src[2 * x + 3]] * dst[x + 1]);
        }
        if (x < width) dst[x] = Round255(table[src[2 * x + 1]] * dst[x]);
    }
    return 0;
}

}  // namespace keying

namespace {

uint32_t Smallest(uint32_t a, uint32_t b) { return a < b ? a : b; }

// The two views' common region and the planes the keyers read and write; 4 for formats they do not
// key, 1 for a plane without memory.
int32_t KeyPlanes(ImageView& src, ImageView& dst, uint32_t srcChannel, bool alphaOnly, const uint8_t*& s,
                  uint8_t*& d, uint32_t& width, uint32_t& height, int32_t& srcPitch, int32_t& dstPitch,
                  AggregateChannelSamplingEnum& sampling) {
    const Image* si = src.GetImage();
    const Image* di = dst.GetImage();
    if (!si || !di) return 4;
    sampling = si->GetChannelSampling();
    // The linear keyer needs the alpha plane and so takes 4:2:2:4 alone; the luma keyer accepts
    // both samplings and later picks its kernel by the value returned here.
    const bool samplingOk = alphaOnly ? sampling == Sampling4224 : sampling == Sampling422 || sampling == Sampling4224;
    if (!samplingOk || si->GetColorSpace() != ColorSpaceYCrCb || di->GetColorSpace() != ColorSpaceAlpha) return 4;
    s = src.GetMemoryPointer(srcChannel);
    d = dst.GetMemoryPointer(0);
    if (!s || !d) return 1;
    srcPitch = src.GetPitch(srcChannel);
    dstPitch = dst.GetPitch(0);
    // Views of different sizes are not scaled: the shared extent is keyed from each view's own
    // starting pointer.
    width = Smallest(src.GetWidth(), dst.GetWidth());
    height = Smallest(src.GetHeight(), dst.GetHeight());
    return 0;
}

}  // namespace

// Starts with the identity table, so until Set or SetLUT is called the key equals the luma.
LumaKeyer::LumaKeyer() : mmxOnly(false) {
    for (int32_t i = 0; i < 256; ++i) keyTable[i] = uint8_t(i);
}

// A negative answer means an argument was clamped, not that nothing happened: the table is rebuilt
// either way, replacing entries made with SetLUT.
int32_t LumaKeyer::Set(double centre, double halfWidth, double softness, double level, double offset, bool invert) {
    return keying::BuildKeyTable(keyTable, centre, halfWidth, softness, level, offset, invert);
}

// 4:2:2 overwrites the destination with the key, while 4:2:2:4 multiplies into it, so there the
// destination must hold a key beforehand, such as one LinearKeyer::Do wrote. The style argument
// has no effect.
int32_t LumaKeyer::Do(ImageView& src, ImageView& dst, ProcessingStyleEnum) {
    const uint8_t* s = nullptr;
    uint8_t* d = nullptr;
    uint32_t width = 0, height = 0;
    int32_t srcPitch = 0, dstPitch = 0;
    AggregateChannelSamplingEnum sampling{};
    if (int32_t r = KeyPlanes(src, dst, 0, false, s, d, width, height, srcPitch, dstPitch, sampling)) return r;
    if (sampling == Sampling422) return keying::LumaKeyPlane(s, d, width, height, srcPitch, dstPitch, keyTable);
    return keying::LumaKeyMultiply(s, d, width, height, srcPitch, dstPitch, keyTable);
}

LinearKeyer::LinearKeyer() : mmxOnly(false) {
    for (int32_t i = 0; i < 256; ++i) keyTable[i] = uint8_t(i);
}

int32_t LinearKeyer::Set(double centre, double halfWidth, double softness, double level, double offset,
                         bool invert) {
    return keying::BuildKeyTable(keyTable, centre, halfWidth, softness, level, offset, invert);
}

// Passes channel 3, the alpha plane, through the table and overwrites the destination; the style
// argument has no effect.
int32_t LinearKeyer::Do(ImageView& src, ImageView& dst, ProcessingStyleEnum) {
    const uint8_t* s = nullptr;
    uint8_t* d = nullptr;
    uint32_t width = 0, height = 0;
    int32_t srcPitch = 0, dstPitch = 0;
    AggregateChannelSamplingEnum sampling{};
    if (int32_t r = KeyPlanes(src, dst, 3, true, s, d, width, height, srcPitch, dstPitch, sampling)) return r;
    return keying::LookUpBytes(s, d, width, height, srcPitch, dstPitch, keyTable);
}

}  // namespace Oru
