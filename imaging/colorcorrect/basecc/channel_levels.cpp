#include "imaging/colorcorrect/basecc/channel_levels.h"

#include <cmath>

namespace BaseCC {

using namespace levels;

void BuildLevelsTable(int16_t* t, int32_t black, double scale, double exponent) {
    for (int32_t i = 0; i < 256; ++i) {
        const int32_t x = 2 * i;
        const int32_t n = static_cast<int32_t>(double(x) * scale + double(black) + 0.5);
        if (n < 0) {
            t[512 + x] = 0;
            t[512 - x] = 0;
            continue;
        }
        double v = (std::pow(double(n) / 256.0, exponent) * 256.0 + 0.5) * 0.5;
        const int32_t half = v > 255.0 ? 255 : static_cast<int32_t>(v);
        t[512 + x] = static_cast<int16_t>(2 * half);
        if (x > 0) t[512 - x] = static_cast<int16_t>(-2 * half);
    }
    for (int32_t j = 0; j <= 254; ++j) {
        t[513 + 2 * j] = static_cast<int16_t>((t[512 + 2 * j] + t[514 + 2 * j]) >> 1);
        t[511 - 2 * j] = static_cast<int16_t>(-t[513 + 2 * j]);
    }
}

// Named (not anonymous): the stage templates below use it.
namespace levels_scalar {

// Half away from zero, in single precision as the scalar paths round.
inline int32_t RoundAway(float c) { return static_cast<int32_t>(c > 0 ? c + 0.5f : c - 0.5f); }

// A mapped channel on the scalar paths: the table at 512 + n, or the curve evaluated at n.
struct ScalarMap {
    const int16_t* table[3];  // per component, null when kept
    bool direct;
    int32_t black[3];
    double scale[3], exponent[3];

    float operator()(int component, float c) const {
        if (!table[component]) return float(RoundAway(c));
        const int32_t n = RoundAway(c);
        if (!direct) return float(table[component][512 + n]);
        int32_t x = static_cast<int32_t>(double(n) * scale[component] + double(black[component]) + 0.5);
        if (x < 0) return 0.0f;
        if (x > 255) x = 255;
        return float(static_cast<int32_t>(256.0 * std::pow(double(x) / 256.0, exponent[component])));
    }
};

// One pair by the scalar rule (tables or curves): every channel value rounded half away from zero,
// results likewise, luma clamped to 0..255 and chroma to -128..127 before 128 is added.
inline void ScalarPair(const ScalarMap& map, uint8_t cb, uint8_t y0, uint8_t cr, uint8_t y1, uint8_t& cbOut,
                       uint8_t& y0Out, uint8_t& crOut, uint8_t& y1Out) {
    const float u = float(int32_t(cb) - 128), v = float(int32_t(cr) - 128);
    const float dR = kRu * u + kRv * v, dG = kGu * u + kGv * v, dB = kBu * u + kBv * v;
    float r[2], g[2], b[2];
    const uint8_t ys[2] = {y0, y1};
    for (int k = 0; k < 2; ++k) {
        const float y = float(ys[k]);
        r[k] = map(0, y + dR);
        g[k] = map(1, y + dG);
        b[k] = map(2, y + dB);
    }
    auto luma = [&](int k) { return uint8_t(Clamp(RoundAway(kYr * r[k] + kYg * g[k] + kYb * b[k]), 0, 255)); };
    y0Out = luma(0);
    y1Out = luma(1);
    cbOut = uint8_t(Clamp(RoundAway(kCbR * r[0] + kCbG * g[0] + kCbB * b[0]), -128, 127) + 128);
    crOut = uint8_t(Clamp(RoundAway(kCrR * r[0] + kCrG * g[0] + kCrB * b[0]), -128, 127) + 128);
}

}  // namespace levels_scalar

using namespace levels_scalar;

void ChannelLevelsTableRow(uint8_t* dst, const uint8_t* src, int32_t pairs, const LevelTables& t) {
    const ScalarMap map{{t.red, t.green, t.blue}, false, {}, {}, {}};
    for (int32_t i = 0; i < pairs; ++i, src += 4, dst += 4) {
        const uint8_t cb = src[0], y0 = src[1], cr = src[2], y1 = src[3];
        ScalarPair(map, cb, y0, cr, y1, dst[0], dst[1], dst[2], dst[3]);
    }
}

template <int N>
ChannelLevelsStage<N>::ChannelLevelsStage(const int (&components)[N]) {
    for (int i = 0; i < N; ++i) components_[i] = components[i];
}

template <int N>
bool ChannelLevelsStage<N>::NeutralValues() const {
    if (!active) return true;
    for (int i = 0; i < N; ++i)
        if (!IsNeutralTriple(black_[i], gamma_[i], white_[i])) return false;
    return true;
}

template <int N>
bool ChannelLevelsStage<N>::SameValues(const int32_t (&values)[N][3]) const {
    if (!active) return false;
    for (int i = 0; i < N; ++i)
        if (black_[i] != values[i][0] || gamma_[i] != values[i][1] || white_[i] != values[i][2]) return false;
    return true;
}

template <int N>
int32_t ChannelLevelsStage<N>::SetupValues(const int32_t (&values)[N][3], bool buildNow, int32_t answer) {
    if (SameValues(values)) return 0;
    Activate();
    for (int i = 0; i < N; ++i) {
        black_[i] = values[i][0];
        gamma_[i] = values[i][1];
        white_[i] = values[i][2];
    }
    buildNow_ = buildNow;
    if (NeutralValues()) return answer;
    for (int i = 0; i < N; ++i) {
        black_[i] = ClampSetting(black_[i]);
        gamma_[i] = ClampSetting(gamma_[i]);
        white_[i] = ClampSetting(white_[i]);
        exponent_[i] = 1.0 / (double(gamma_[i]) / (gamma_[i] <= 0 ? 260.0 : 50.0) + 1.0);
        scale_[i] = double(white_[i] - black_[i] + 255) * 0.00392156862745098;
        if (buildNow_) BuildLevelsTable(tables_[i], black_[i], scale_[i], exponent_[i]);
    }
    return answer;
}

template <int N>
LevelTables ChannelLevelsStage<N>::Tables() const {
    const int16_t* t[3] = {};
    for (int i = 0; i < N; ++i) t[components_[i]] = tables_[i];
    return {t[0], t[1], t[2]};
}

template <int N>
int32_t ChannelLevelsStage<N>::Process(const OverlayImageRecord* dstRecord, uint8_t* dst,
                                       const OverlayImageRecord* srcRecord, const uint8_t* src, uint32_t fieldMode) {
    if (!IsActive()) return kStatusNotInitialized;
    if (NeutralValues()) return kStatusIsDefault;
    const LevelTables tables = Tables();
    ScalarMap map{{tables.red, tables.green, tables.blue}, !buildNow_, {}, {}, {}};
    for (int i = 0; i < N; ++i) {
        map.black[components_[i]] = black_[i];
        map.scale[components_[i]] = scale_[i];
        map.exponent[components_[i]] = exponent_[i];
    }
    // The curves without tables, the tables' rule with them: one rule at every processor level.
    WalkPackedLines(dstRecord, dst, srcRecord, src, fieldMode, [&](uint8_t* d, const uint8_t* s, int32_t pairs) {
        for (int32_t i = 0; i < pairs; ++i, s += 4, d += 4) {
            const uint8_t cb = s[0], y0 = s[1], cr = s[2], y1 = s[3];
            ScalarPair(map, cb, y0, cr, y1, d[0], d[1], d[2], d[3]);
        }
    });
    return 0;
}

template <int N>
int32_t ChannelLevelsStage<N>::ProcessPlaneSets(const OverlayImageRecord* dstRecord, uint8_t* dstY, uint8_t* dstCb,
                                                uint8_t* dstCr, const OverlayImageRecord* srcRecord,
                                                const uint8_t* srcY, const uint8_t* srcCb, const uint8_t* srcCr,
                                                uint32_t fieldMode) {
    if (!IsActive()) return kStatusNotInitialized;
    if (NeutralValues()) return kStatusIsDefault;
    const int32_t width = dstRecord->width, height = dstRecord->height;
    if (width <= 0 || height <= 0) return 0;
    const LevelTables tables = Tables();
    ScalarMap map{{tables.red, tables.green, tables.blue}, !buildNow_, {}, {}, {}};
    for (int i = 0; i < N; ++i) {
        map.black[components_[i]] = black_[i];
        map.scale[components_[i]] = scale_[i];
        map.exponent[components_[i]] = exponent_[i];
    }
    const win32::CpuLevel level = buildNow_ ? StageCpuLevel() : win32::CpuLevel::Scalar;
    const bool vector = level >= win32::CpuLevel::Sse;
    const ChannelLevelsRowRoutines r = SelectChannelLevelsRowRoutines(level);
    const int32_t pairs = WholePairs(width);
    const int64_t dyp = dstRecord->pitch, dcp = dstRecord->chromaPitch, syp = srcRecord->pitch,
                  scp = srcRecord->chromaPitch;
    auto row = [&](uint8_t* y, uint8_t* cb, uint8_t* cr, const uint8_t* sy, const uint8_t* scb, const uint8_t* scr,
                   int32_t n) {
        if (vector) {
            RunChannelLevelsPlanar(r, y, cb, cr, sy, scb, scr, n, tables);
            return;
        }
        for (int32_t i = 0; i < n; ++i) {
            const uint8_t b = scb[i], y0 = sy[2 * i], c = scr[i], y1 = sy[2 * i + 1];
            ScalarPair(map, b, y0, c, y1, cb[i], y[2 * i], cr[i], y[2 * i + 1]);
        }
    };
    const FieldWalk walk = WalkOf(fieldMode);
    for (int32_t line = walk.first; line < height; line += walk.step) {
        uint8_t* y = LineAt(dstY, dyp, line);
        uint8_t* cb = LineAt(dstCb, dcp, line);
        uint8_t* cr = LineAt(dstCr, dcp, line);
        const uint8_t* sy = LineAt(srcY, syp, line);
        const uint8_t* scb = LineAt(srcCb, scp, line);
        const uint8_t* scr = LineAt(srcCr, scp, line);
        if (pairs > 0) row(y, cb, cr, sy, scb, scr, pairs);
        if (HasHalfPair(width)) {
            // The line's last luma sample stands in for the one past it, which is neither read nor
            // written.
            const uint8_t inY[2] = {sy[width - 1], sy[width - 1]};
            uint8_t outY[2];
            row(outY, cb + pairs, cr + pairs, inY, scb + pairs, scr + pairs, 1);
            y[width - 1] = outY[0];
        }
    }
    return 0;
}

template class ChannelLevelsStage<1>;
template class ChannelLevelsStage<2>;
template class ChannelLevelsStage<3>;

}  // namespace BaseCC
