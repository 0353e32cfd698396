// The chroma stages of the base colour corrector: hue turns the (Cb, Cr) offset from 128 by an
// angle, saturation scales it, and the combined stage does both in one pass. Luma is copied.
//
// Two rules: the tables and the per-sample path round every product half away from zero and hold
// the offsets to -127..127 in between; the vector paths (taken with tables built, SSE and a
// 16-byte aligned destination) round once, to nearest even, and saturate last. Coefficients live
// in the call, so stages on different threads do not disturb each other.
#pragma once

#include <cstdint>

#include "imaging/colorcorrect/basecc/chroma_rows.h"
#include "imaging/colorcorrect/basecc/stage.h"

namespace BaseCC {

// Hue x 180 / 256 whole degrees (truncated), held to -180..180.
int32_t HueAngleDegrees(int32_t hue);
// s' = trunc((e^(s/128) - 1 + s/128) x 128) for s > 0 (s the value held to -255..255), else s.
int32_t SaturationValue(int32_t saturation);

class CHue : public CStage {
public:
    CHue() = default;

    int32_t Process(const OverlayImageRecord* dstRecord, uint8_t* dst, const OverlayImageRecord* srcRecord,
                    const uint8_t* src, uint32_t fieldMode) override;
    virtual bool IsNeutral() const;
    virtual int32_t Setup(int32_t hue, bool buildNow, bool videoRange);
    virtual bool IsSame(int32_t hue) const;
    // Cb and Cr planes of ceil(width / 2) samples a line; width and height from the destination
    // record; each side's planes step by its record's chroma pitch.
    virtual int32_t ProcessPlanar(const OverlayImageRecord* dstRecord, uint8_t* dstCb, uint8_t* dstCr,
                                  const OverlayImageRecord* srcRecord, const uint8_t* srcCb, const uint8_t* srcCr,
                                  uint32_t fieldMode);

    static bool IsNeutralSetting(int32_t value) { return value == 0; }
    double CosAngle() const { return cosAngle_; }
    double SinAngle() const { return sinAngle_; }

private:
    void BuildTables();

    int32_t hue_ = 0;
    bool videoRange_ = false;
    bool buildNow_ = false;
    int16_t cosTable_[256] = {};
    int16_t sinTable_[256] = {};
    double cosAngle_ = 1.0, sinAngle_ = 0.0;
};

class CSaturation : public CStage {
public:
    CSaturation() = default;

    int32_t Process(const OverlayImageRecord* dstRecord, uint8_t* dst, const OverlayImageRecord* srcRecord,
                    const uint8_t* src, uint32_t fieldMode) override;
    virtual int32_t Setup(int32_t saturation, bool buildNow, bool videoRange);
    virtual bool IsNeutral() const;
    virtual bool IsSame(int32_t saturation) const;
    virtual int32_t ProcessPlanar(const OverlayImageRecord* dstRecord, uint8_t* dstCb, uint8_t* dstCr,
                                  const OverlayImageRecord* srcRecord, const uint8_t* srcCb, const uint8_t* srcCr,
                                  uint32_t fieldMode);

    // After Setup: the transformed value s'.
    int32_t StoredSaturation() const { return saturation_; }
    double Gain() const { return gain_; }

private:
    void BuildTables();

    int32_t saturation_ = 0;
    uint32_t videoRange_ = 0;
    uint32_t buildNow_ = 0;
    double gain_ = 1.0;
    int16_t gainTable_[256] = {};
};

class CHueSaturation : public CStage {
public:
    CHueSaturation() = default;

    int32_t Process(const OverlayImageRecord* dstRecord, uint8_t* dst, const OverlayImageRecord* srcRecord,
                    const uint8_t* src, uint32_t fieldMode) override;
    virtual int32_t Setup(int32_t hue, int32_t saturation, bool buildNow, bool videoRange);
    virtual bool IsNeutral() const;
    virtual bool IsSame(int32_t hue, int32_t saturation) const;

private:
    void BuildTables();

    int32_t hue_ = 0;
    int32_t saturation_ = 0;
    bool videoRange_ = false;
    bool buildNow_ = false;
    double gain_ = 1.0;
    int16_t cosTable_[256] = {};
    int16_t sinTable_[256] = {};
    int16_t gainTable_[256] = {};
    double cosAngle_ = 1.0, sinAngle_ = 0.0;
};

}  // namespace BaseCC
