// The channel-levels stages: a levels adjustment (black, gamma, white) of one, two or all three of
// the red, green and blue components of a YCbCr 4:2:2 picture, through RGB and back.
//
// A levels table has 1024 signed 16-bit entries; entry 512 + x holds the mapped value of the
// channel value x. With build-now the tables are filled at set-up; without it the runs evaluate the
// curve for every mapped channel value (and never map below 0 or above 255).
#pragma once

#include <cstdint>

#include "imaging/colorcorrect/basecc/channel_levels_rows.h"
#include "imaging/colorcorrect/basecc/stage.h"

namespace BaseCC {

// True when all three values are 0.
inline bool IsNeutralTriple(int32_t black, int32_t gamma, int32_t white) {
    return black == 0 && gamma == 0 && white == 0;
}

// Pairs by the scalar table rule: every channel value, and every result, rounded half away from
// zero in single precision; a mapped channel takes T[512 + n]; luma clamped to 0..255, chroma to
// -128..127 before 128 is added.
void ChannelLevelsTableRow(uint8_t* dst, const uint8_t* src, int32_t pairs, const LevelTables& t);

// Fills T[2..1022] (T[0], T[1] and T[1023] are never read) from black b, scale s and exponent e.
void BuildLevelsTable(int16_t* table, int32_t black, double scale, double exponent);

// What the seven classes share; N triples, each driving one of the components (0 red, 1 green,
// 2 blue).
template <int N>
class ChannelLevelsStage : public CStage {
public:
    int32_t Process(const OverlayImageRecord* dstRecord, uint8_t* dst, const OverlayImageRecord* srcRecord,
                    const uint8_t* src, uint32_t fieldMode) override;
    // Destination planes step by the destination record's pitches (luma 132, chroma 136), source
    // planes by the source record's; width and height from the destination record.
    int32_t ProcessPlaneSets(const OverlayImageRecord* dstRecord, uint8_t* dstY, uint8_t* dstCb, uint8_t* dstCr,
                             const OverlayImageRecord* srcRecord, const uint8_t* srcY, const uint8_t* srcCb,
                             const uint8_t* srcCr, uint32_t fieldMode);

    bool TablesBuilt() const { return buildNow_; }
    const int16_t* Table(int triple) const { return tables_[triple]; }
    double Scale(int triple) const { return scale_[triple]; }
    double Exponent(int triple) const { return exponent_[triple]; }

protected:
    explicit ChannelLevelsStage(const int (&components)[N]);

    bool NeutralValues() const;
    bool SameValues(const int32_t (&values)[N][3]) const;
    // The set-up steps shared by every class; `answer` is the class's result.
    int32_t SetupValues(const int32_t (&values)[N][3], bool buildNow, int32_t answer);

private:
    LevelTables Tables() const;

    int components_[N];
    int32_t black_[N] = {}, gamma_[N] = {}, white_[N] = {};
    bool buildNow_ = false;
    double exponent_[N] = {}, scale_[N] = {};
    alignas(64) int16_t tables_[N][1024] = {};
};

#define BASECC_CHANNEL_LEVELS_PLANES                                                                              \
    virtual int32_t ProcessPlanes(const OverlayImageRecord* record, uint8_t* dstY, uint8_t* dstCb, uint8_t* dstCr, \
                                  const uint8_t* srcY, const uint8_t* srcCb, const uint8_t* srcCr,                 \
                                  uint32_t fieldMode) {                                                            \
        return ProcessPlaneSets(record, dstY, dstCb, dstCr, record, srcY, srcCb, srcCr, fieldMode);              \
    }

// One triple: Setup answers 1 (0 when the values are the stored ones).
template <int Component>
class CChannelLevelsOne : public ChannelLevelsStage<1> {
public:
    CChannelLevelsOne() : ChannelLevelsStage<1>({Component}) {}
    virtual int32_t Setup(int32_t black, int32_t gamma, int32_t white, bool buildNow) {
        return SetupValues({{black, gamma, white}}, buildNow, 1);
    }
    virtual bool IsNeutral() const { return NeutralValues(); }
    virtual bool IsSame(int32_t black, int32_t gamma, int32_t white) const { return SameValues({{black, gamma, white}}); }
    BASECC_CHANNEL_LEVELS_PLANES
};

template <int First, int Second>
class CChannelLevelsTwo : public ChannelLevelsStage<2> {
public:
    CChannelLevelsTwo() : ChannelLevelsStage<2>({First, Second}) {}
    virtual int32_t Setup(int32_t black1, int32_t gamma1, int32_t white1, int32_t black2, int32_t gamma2,
                          int32_t white2, bool buildNow) {
        return SetupValues({{black1, gamma1, white1}, {black2, gamma2, white2}}, buildNow, 0);
    }
    virtual bool IsNeutral() const { return NeutralValues(); }
    virtual bool IsSame(int32_t black1, int32_t gamma1, int32_t white1, int32_t black2, int32_t gamma2,
                        int32_t white2) const {
        return SameValues({{black1, gamma1, white1}, {black2, gamma2, white2}});
    }
    BASECC_CHANNEL_LEVELS_PLANES
};

class CChannelLevels123 : public ChannelLevelsStage<3> {
public:
    CChannelLevels123() : ChannelLevelsStage<3>({0, 1, 2}) {}
    virtual int32_t Setup(int32_t redBlack, int32_t redGamma, int32_t redWhite, int32_t greenBlack, int32_t greenGamma,
                          int32_t greenWhite, int32_t blueBlack, int32_t blueGamma, int32_t blueWhite, bool buildNow) {
        return SetupValues({{redBlack, redGamma, redWhite}, {greenBlack, greenGamma, greenWhite},
                            {blueBlack, blueGamma, blueWhite}},
                           buildNow, 0);
    }
    virtual bool IsNeutral() const { return NeutralValues(); }
    virtual bool IsSame(int32_t redBlack, int32_t redGamma, int32_t redWhite, int32_t greenBlack, int32_t greenGamma,
                        int32_t greenWhite, int32_t blueBlack, int32_t blueGamma, int32_t blueWhite) const {
        return SameValues({{redBlack, redGamma, redWhite}, {greenBlack, greenGamma, greenWhite},
                           {blueBlack, blueGamma, blueWhite}});
    }
    BASECC_CHANNEL_LEVELS_PLANES
};

#undef BASECC_CHANNEL_LEVELS_PLANES

using CChannelLevels1 = CChannelLevelsOne<0>;
using CChannelLevels2 = CChannelLevelsOne<1>;
using CChannelLevels3 = CChannelLevelsOne<2>;
using CChannelLevels12 = CChannelLevelsTwo<0, 1>;
using CChannelLevels13 = CChannelLevelsTwo<0, 2>;
using CChannelLevels23 = CChannelLevelsTwo<1, 2>;

extern template class ChannelLevelsStage<1>;
extern template class ChannelLevelsStage<2>;
extern template class ChannelLevelsStage<3>;

}  // namespace BaseCC
