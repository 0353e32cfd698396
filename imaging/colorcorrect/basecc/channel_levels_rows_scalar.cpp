// Scalar form of the channel-levels rows: the reference of the vector rule.
#include <cmath>

#include "imaging/colorcorrect/basecc/channel_levels_rows.h"

namespace BaseCC {

using namespace levels;

namespace {

// nearbyint follows the current rounding mode, so ties go to even only while that mode is the
// default: 2.5 gives 2 and 3.5 gives 4.
inline int32_t RoundEven(float v) { return static_cast<int32_t>(std::nearbyint(v)); }
inline int32_t Clamp(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : v > hi ? hi : v; }

// No bounds check is needed: byte inputs keep c between about -227.2 and 480.4 (both in blue), so
// the index stays within 285..992. A null table hands c on unrounded.
inline float Map(const int16_t* table, float c) { return table ? float(table[RoundEven(c + 512.0f)]) : c; }

// One pair by the vector rule; chroma is rounded first and held to -128..127.
inline void FloatPair(uint8_t& cbOut, uint8_t& y0Out, uint8_t& crOut, uint8_t& y1Out, uint8_t cb, uint8_t y0,
                      uint8_t cr, uint8_t y1, const LevelTables& t) {
    const float u = float(int32_t(cb) - 128), v = float(int32_t(cr) - 128);
    const float dR = kRu * u + kRv * v, dG = kGu * u + kGv * v, dB = kBu * u + kBv * v;
    float r[2], g[2], b[2];
    const uint8_t ys[2] = {y0, y1};
    for (int k = 0; k < 2; ++k) {
        const float y = float(ys[k]);
        r[k] = Map(t.red, y + dR);
        g[k] = Map(t.green, y + dG);
        b[k] = Map(t.blue, y + dB);
    }
    auto luma = [&](int k) { return uint8_t(Clamp(RoundEven(kYr * r[k] + kYg * g[k] + kYb * b[k]), 0, 255)); };
    const float cbf = kCbR * r[0] + kCbG * g[0] + kCbB * b[0], crf = kCrR * r[0] + kCrG * g[0] + kCrB * b[0];
    y0Out = luma(0);
    y1Out = luma(1);
    // The hold must come before the 128 is added: R' = G' = 0, B' = 255 gives 127.5, which rounds
    // to 128 and is held to 127, so the byte is 255 instead of wrapping to 0.
    cbOut = uint8_t(Clamp(RoundEven(cbf), -128, 127) + 128);
    crOut = uint8_t(Clamp(RoundEven(crf), -128, 127) + 128);
}

}  // namespace

void channelLevelsPlanarRow_scalar(uint8_t* dstY, uint8_t* dstCb, uint8_t* dstCr, const uint8_t* srcY,
                                   const uint8_t* srcCb, const uint8_t* srcCr, int32_t pairs, const LevelTables& t) {
    for (int32_t i = 0; i < pairs; ++i) {
        // The four bytes are copied out before FloatPair writes, which keeps the row correct in
        // place.
        const uint8_t cb = srcCb[i], y0 = srcY[2 * i], cr = srcCr[i], y1 = srcY[2 * i + 1];
        FloatPair(dstCb[i], dstY[2 * i], dstCr[i], dstY[2 * i + 1], cb, y0, cr, y1, t);
    }
}

}  // namespace BaseCC
