// The luma stages of the base colour corrector: levels (black, gamma, white), brightness and
// contrast, and both in one table. Chroma passes through unchanged.
//
// Settings are clamped to -255..255. With build-now the set-up fills a 256-byte table kept inside
// the object and the runs look samples up; without it every sample is computed from the settings,
// with the same values.
#pragma once

#include <cstdint>

#include "imaging/colorcorrect/basecc/luma_rows.h"
#include "imaging/colorcorrect/basecc/stage.h"

namespace BaseCC {

// The luma curve of a levels setting and the brightness and contrast mapping, sample by sample.
struct LumaLevelsCurve {
    bool videoRange = false;
    int32_t black = 0;
    double exponent = 1.0, scale = 1.0, offset = 0.0;

    // From clamped settings.
    static LumaLevelsCurve From(int32_t black, int32_t gamma, int32_t white, bool videoRange);
    uint8_t Map(int32_t i) const;
};
// k = (2 x contrast + 255) x F, F the single-precision number nearest 1/255, in double precision.
double BrightnessContrastGain(int32_t contrast);
// rha(x x k - contrast) + brightness, not yet clamped.
int32_t BrightnessContrastValue(int32_t x, double k, int32_t brightness, int32_t contrast);

class CLumaLevels : public CStage {
public:
    CLumaLevels() = default;

    int32_t Process(const OverlayImageRecord* dstRecord, uint8_t* dst, const OverlayImageRecord* srcRecord,
                    const uint8_t* src, uint32_t fieldMode) override;
    virtual int32_t Setup(int32_t black, int32_t gamma, int32_t white, bool buildNow, bool videoRange);
    virtual bool IsNeutral() const;
    virtual bool IsSame(int32_t black, int32_t gamma, int32_t white) const;

    // One plane of luma samples; width, height and the one pitch of both planes from `record`.
    int32_t ProcessPlanar(const OverlayImageRecord* record, uint8_t* dstPlane, const OverlayImageRecord* srcRecord,
                          const uint8_t* srcPlane, uint32_t fieldMode);
    const uint8_t* Table() const { return table_; }

private:
    void BuildTable();
    uint8_t MapSample(int32_t y) const;

    bool videoRange_ = false;
    bool buildNow_ = false;
    int32_t black_ = 0, gamma_ = 0, white_ = 0;
    double exponent_ = 0, scale_ = 0, offset_ = 0;
    alignas(64) uint8_t table_[256] = {};
};

class CBrightnessContrast : public CStage {
public:
    CBrightnessContrast() = default;

    int32_t Process(const OverlayImageRecord* dstRecord, uint8_t* dst, const OverlayImageRecord* srcRecord,
                    const uint8_t* src, uint32_t fieldMode) override;
    // The video-range flag is stored and never applied: this stage clamps to 0..255.
    virtual int32_t Setup(int32_t brightness, int32_t contrast, bool buildNow, bool videoRange);
    virtual bool IsNeutral() const;
    virtual bool IsSame(int32_t brightness, int32_t contrast) const;
    virtual int32_t ProcessPlanar(const OverlayImageRecord* record, uint8_t* dstPlane, const uint8_t* srcPlane,
                                  uint32_t fieldMode);

    static bool IsNeutralSetting(int32_t brightness, int32_t contrast) { return brightness == 0 && contrast == 0; }
    const uint8_t* Table() const { return table_; }

private:
    void BuildTable();
    uint8_t MapSample(int32_t y) const;
    BrightnessContrastCoefficients VectorCoefficients() const;

    int32_t brightness_ = 0, contrast_ = 0;
    bool videoRange_ = false;
    bool buildNow_ = false;
    alignas(64) uint8_t table_[256] = {};
};

class CLumaLevelsBrightnessContrast : public CStage {
public:
    CLumaLevelsBrightnessContrast() = default;

    int32_t Process(const OverlayImageRecord* dstRecord, uint8_t* dst, const OverlayImageRecord* srcRecord,
                    const uint8_t* src, uint32_t fieldMode) override;
    virtual int32_t Setup(int32_t black, int32_t gamma, int32_t white, int32_t brightness, int32_t contrast,
                          bool buildNow, bool videoRange);
    virtual bool IsNeutral() const;
    virtual bool IsSame(int32_t black, int32_t gamma, int32_t white, int32_t brightness, int32_t contrast) const;

    const uint8_t* Table() const { return table_; }

private:
    void BuildTable();
    uint8_t MapSample(int32_t y, double k) const;

    bool videoRange_ = false;
    bool buildNow_ = false;
    int32_t black_ = 0, gamma_ = 0, white_ = 0, brightness_ = 0, contrast_ = 0;
    double exponent_ = 0, scale_ = 0, offset_ = 0;
    alignas(64) uint8_t table_[256] = {};
};

}  // namespace BaseCC
