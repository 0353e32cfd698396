// Scalar forms of the channel-levels rows: the references of the vector and fixed-point rules.
#include <cmath>

#include "imaging/colorcorrect/basecc/channel_levels_rows.h"

namespace BaseCC {

using namespace levels;

namespace {

inline int32_t RoundEven(float v) { return static_cast<int32_t>(std::nearbyint(v)); }
inline int32_t Clamp(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : v > hi ? hi : v; }

inline float Map(const int16_t* table, float c) { return table ? float(table[RoundEven(c + 512.0f)]) : c; }

// One pair by the vector rule; planar chroma is rounded first and held to -128..127.
inline void FloatPair(uint8_t& cbOut, uint8_t& y0Out, uint8_t& crOut, uint8_t& y1Out, uint8_t cb, uint8_t y0,
                      uint8_t cr, uint8_t y1, const LevelTables& t, bool planarChroma) {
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
    if (planarChroma) {
        cbOut = uint8_t(Clamp(RoundEven(cbf), -128, 127) + 128);
        crOut = uint8_t(Clamp(RoundEven(crf), -128, 127) + 128);
    } else {
        cbOut = uint8_t(Clamp(RoundEven(cbf + 128.0f), 0, 255));
        crOut = uint8_t(Clamp(RoundEven(crf + 128.0f), 0, 255));
    }
}

}  // namespace

void channelLevelsPackedRow_scalar(uint8_t* dst, const uint8_t* src, int32_t pairs, const LevelTables& t) {
    for (int32_t i = 0; i < pairs; ++i, src += 4, dst += 4) {
        const uint8_t cb = src[0], y0 = src[1], cr = src[2], y1 = src[3];
        FloatPair(dst[0], dst[1], dst[2], dst[3], cb, y0, cr, y1, t, false);
    }
}

void channelLevelsPlanarRow_scalar(uint8_t* dstY, uint8_t* dstCb, uint8_t* dstCr, const uint8_t* srcY,
                                   const uint8_t* srcCb, const uint8_t* srcCr, int32_t pairs, const LevelTables& t) {
    for (int32_t i = 0; i < pairs; ++i) {
        const uint8_t cb = srcCb[i], y0 = srcY[2 * i], cr = srcCr[i], y1 = srcY[2 * i + 1];
        FloatPair(dstCb[i], dstY[2 * i], dstCr[i], dstY[2 * i + 1], cb, y0, cr, y1, t, true);
    }
}

void channelLevelsPackedFixedRow_scalar(uint8_t* dst, const uint8_t* src, int32_t pairs, const LevelTables& t) {
    for (int32_t i = 0; i < pairs; ++i, src += 4, dst += 4) {
        const int32_t u = int32_t(src[0]) - 128, v = int32_t(src[2]) - 128;
        const int32_t ys[2] = {src[1], src[3]};
        int32_t r[2], g[2], b[2];
        for (int k = 0; k < 2; ++k) {
            const int32_t y = 256 * ys[k];
            r[k] = t.red[512 + ((y + u + 359 * v + 128) >> 8)];
            g[k] = (y - 88 * u - 183 * v + 128) >> 8;
            b[k] = (y + 454 * u - v + 128) >> 8;
        }
        dst[0] = uint8_t(Clamp((-11 * r[0] - 21 * g[0] + 32 * b[0] + 32) >> 6, -128, 127) + 128);
        dst[1] = uint8_t(Clamp((19 * r[0] + 38 * g[0] + 7 * b[0] + 32) >> 6, 0, 255));
        dst[2] = uint8_t(Clamp((32 * r[0] - 27 * g[0] - 5 * b[0] + 32) >> 6, -128, 127) + 128);
        dst[3] = uint8_t(Clamp((19 * r[1] + 38 * g[1] + 7 * b[1] + 32) >> 6, 0, 255));
    }
}

}  // namespace BaseCC
