/*
 * Rotates and scales the chroma of 4:2:2 pictures and leaves luma as it is. Setup turns a setting
 * into an angle or a gain and, on request, into 256-entry tables; it has to run before Process or
 * ProcessPlanar, which return a status without writing when the stage is inactive or neutral.
 * Packed pictures take the scalar rule, with or without tables. The planar methods use the vector
 * rows when the CPU level allows and no tables were asked for, and the scalar rule otherwise. The
 * combined stage rotates first and applies the gain to the clamped result.
 */
#include "imaging/colorcorrect/basecc/chroma_stages.h"

#include <cmath>

namespace BaseCC {

namespace {

const double kPi = 4.0 * std::atan(1.0);

inline int32_t Offset(uint8_t b) { return int32_t(b) - 128; }
// Symmetric limits keep 128 + v within 1..255, so the casts to a byte below cannot wrap.
inline int32_t Clamp127(int32_t v) { return Clamp(v, -127, 127); }
// The table entry of offset t: its low byte.
inline uint8_t Index(int32_t t) { return static_cast<uint8_t>(t & 0xFF); }

// The factor is 1/180, from degrees to radians. Hue 128 becomes 90 degrees, so the cosine is about
// 0 and the sine 1.
void Angle(int32_t hue, double& cosine, double& sine) {
    const double theta = (kPi * double(HueAngleDegrees(hue))) * 0.005555555555555556;
    cosine = std::cos(theta);
    sine = std::sin(theta);
}

// The factor is 1/255: a transformed value of 0 gives gain 1, -51 gives 0.8 and -255 gives 0.
double GainOf(int32_t transformed) { return double(transformed + 255) * 0.00392156862745098; }

// The planar walk: ceil(width / 2) chroma samples a line, the destination record's size.
template <class Row>
void WalkChromaPlanes(const OverlayImageRecord* dstRecord, uint8_t* dstCb, uint8_t* dstCr,
                      const OverlayImageRecord* srcRecord, const uint8_t* srcCb, const uint8_t* srcCr,
                      uint32_t fieldMode, Row row) {
    // The size comes from the destination record alone and the source record gives only its pitch,
    // so the source planes must hold at least as many lines and samples.
    const int32_t width = dstRecord->width, height = dstRecord->height;
    if (width <= 0 || height <= 0) return;
    // An odd width keeps its last half pair: 5 pixels have 3 chroma samples. The sum is 64-bit so
    // that the largest width does not overflow.
    const int32_t samples = int32_t((int64_t(width) + 1) / 2);
    const int64_t dp = dstRecord->chromaPitch, sp = srcRecord->chromaPitch;
    const FieldWalk walk = WalkOf(fieldMode);
    // Chroma has one line for each picture line in 4:2:2, so y runs to the full height. The field
    // mode sets the first line and the step.
    for (int32_t y = walk.first; y < height; y += walk.step)
        row(LineAt(dstCb, dp, y), LineAt(dstCr, dp, y), LineAt(srcCb, sp, y), LineAt(srcCr, sp, y), samples);
}

ChromaCoefficients VectorCoefficients(double cosine, double sine, double gain) {
    return {static_cast<float>(cosine), static_cast<float>(sine), static_cast<float>(gain)};
}

}  // namespace

// The result is in whole degrees, cut toward zero: hue 100 gives 70.3 and so 70. The product is
// formed in 64 bits, and the quotient of any 32-bit hue fits the cast that precedes the clamp.
int32_t HueAngleDegrees(int32_t hue) { return Clamp(static_cast<int32_t>(int64_t(hue) * 180 / 256), -180, 180); }

// Zero and negative settings stay linear, while positive ones grow faster: 64 gives f = 0.5,
// (1.6487 - 1 + 0.5) * 128 = 147.04 and so 147, which GainOf turns into about 1.576.
int32_t SaturationValue(int32_t saturation) {
    const int32_t s = ClampSetting(saturation);
    if (s <= 0) return s;
    const double f = double(s) / 128.0;
    return static_cast<int32_t>((std::exp(f) - 1.0 + f) * 128.0);
}

// ---- CHue ---------------------------------------------------------------------------------------

bool CHue::IsNeutral() const { return !active || hue_ == 0; }
// An inactive stage matches no hue, so Setup then goes on even if the stored value is equal.
bool CHue::IsSame(int32_t hue) const { return active && hue_ == hue; }

// A neutral hue returns before the angle and the tables are computed. What they held before stays,
// but the Process methods check IsNeutral before they read them.
int32_t CHue::Setup(int32_t hue, bool buildNow, bool videoRange) {
    if (IsSame(hue)) return 0;
    Activate();
    hue_ = hue;
    buildNow_ = buildNow;
    videoRange_ = videoRange;
    if (IsNeutral()) return 0;
    Angle(hue_, cosAngle_, sinAngle_);
    // The tables are made from cosAngle_ and sinAngle_, so Angle has to run first.
    if (buildNow_) BuildTables();
    return 0;
}

void CHue::BuildTables() {
    for (int32_t b = 0; b < 256; ++b) {
        // Entries are indexed by the low byte of the signed offset: b = 200 stands for -56, and
        // Index(-56) is 200 again.
        const int32_t t = static_cast<int8_t>(b);
        // Single products are not clamped here. They stay within -128..128, and the limit applies
        // to the sum of two entries.
        cosTable_[b] = static_cast<int16_t>(RoundHalfAway(t * cosAngle_));
        sinTable_[b] = static_cast<int16_t>(RoundHalfAway(t * sinAngle_));
    }
}

int32_t CHue::Process(const OverlayImageRecord* dstRecord, uint8_t* dst, const OverlayImageRecord* srcRecord,
                      const uint8_t* src, uint32_t fieldMode) {
    if (!IsActive()) return kStatusNotInitialized;
    if (IsNeutral()) return kStatusIsDefault;
    WalkPackedLines(dstRecord, dst, srcRecord, src, fieldMode, [&](uint8_t* d, const uint8_t* s, int32_t pairs) {
        for (int32_t i = 0; i < pairs; ++i, s += 4, d += 4) {
            // Both chroma bytes are read before d is written, since each output needs both of them
            // and d may be the same memory as s.
            const int32_t u = Offset(s[0]), v = Offset(s[2]);
            const uint8_t y0 = s[1], y1 = s[3];
            int32_t p, q;
            // Both branches give the same numbers, because a table entry is the same rounded
            // product; the tables only save the multiplications.
            if (buildNow_) {
                p = cosTable_[Index(u)] + sinTable_[Index(v)];
                q = cosTable_[Index(v)] - sinTable_[Index(u)];
            } else {
                p = RoundHalfAway(u * cosAngle_) + RoundHalfAway(v * sinAngle_);
                q = RoundHalfAway(v * cosAngle_) - RoundHalfAway(u * sinAngle_);
            }
            // The sum can leave the byte range: at 45 degrees u = v = 127 gives 90 + 90 = 180,
            // which is held to 127 and stored as 255.
            d[0] = static_cast<uint8_t>(128 + Clamp127(p));
            d[1] = y0;
            d[2] = static_cast<uint8_t>(128 + Clamp127(q));
            d[3] = y1;
        }
    });
    return 0;
}

int32_t CHue::ProcessPlanar(const OverlayImageRecord* dstRecord, uint8_t* dstCb, uint8_t* dstCr,
                            const OverlayImageRecord* srcRecord, const uint8_t* srcCb, const uint8_t* srcCr,
                            uint32_t fieldMode) {
    if (!IsActive()) return kStatusNotInitialized;
    if (IsNeutral()) return kStatusIsDefault;
    // The vector rows know nothing of the tables, so a stage set up with tables is kept on the
    // scalar path.
    const win32::CpuLevel level = buildNow_ ? win32::CpuLevel::Scalar : StageCpuLevel();
    const bool vector = level >= win32::CpuLevel::Sse;
    const ChromaRowRoutines r = SelectChromaRowRoutines(level);
    // The hue rows do not read the gain; 1.0 only fills the field.
    const ChromaCoefficients c = VectorCoefficients(cosAngle_, sinAngle_, 1.0);
    // The SSE2 form saturates like the packed rows; the SSE form holds the offset to -127..127.
    const bool clamp127 = level < win32::CpuLevel::Sse2;
    WalkChromaPlanes(dstRecord, dstCb, dstCr, srcRecord, srcCb, srcCr, fieldMode,
                     [&](uint8_t* dcb, uint8_t* dcr, const uint8_t* scb, const uint8_t* scr, int32_t n) {
                         if (vector) {
                             // The tail is the scalar form of the vector rule, not the loop below,
                             // so that the end of a line matches the rest. The two rules differ:
                             // at 45 degrees u = v = 1 gives 1.41 and so 129 here, but 1 + 1 and
                             // so 130 below.
                             RunChromaPlanar(r.huePlanar, r.planarStep, huePlanarRow_scalar, dcb, dcr, scb, scr, n,
                                             c, clamp127);
                             return;
                         }
                         // The same rule as in Process, so packed and planar pictures agree
                         // whenever this path is taken.
                         for (int32_t i = 0; i < n; ++i) {
                             const int32_t u = Offset(scb[i]), v = Offset(scr[i]);
                             int32_t p, q;
                             if (buildNow_) {
                                 p = cosTable_[Index(u)] + sinTable_[Index(v)];
                                 q = cosTable_[Index(v)] - sinTable_[Index(u)];
                             } else {
                                 p = RoundHalfAway(u * cosAngle_) + RoundHalfAway(v * sinAngle_);
                                 q = RoundHalfAway(v * cosAngle_) - RoundHalfAway(u * sinAngle_);
                             }
                             dcb[i] = static_cast<uint8_t>(128 + Clamp127(p));
                             dcr[i] = static_cast<uint8_t>(128 + Clamp127(q));
                         }
                     });
    return 0;
}

// ---- CSaturation --------------------------------------------------------------------------------

bool CSaturation::IsNeutral() const { return !active || saturation_ == 0; }
bool CSaturation::IsSame(int32_t saturation) const { return active && saturation_ == saturation; }

// The order matters: the neutral test sees the setting as given, the curve is applied next, the
// gain is taken from the curve's result, and the tables need the gain.
int32_t CSaturation::Setup(int32_t saturation, bool buildNow, bool videoRange) {
    if (IsSame(saturation)) return 0;
    Activate();
    saturation_ = saturation;
    buildNow_ = buildNow;
    videoRange_ = videoRange;
    if (IsNeutral()) return 0;
    saturation_ = SaturationValue(saturation_);
    gain_ = GainOf(saturation_);
    if (buildNow_) BuildTables();
    return 0;
}

void CSaturation::BuildTables() {
    for (int32_t b = 0; b < 256; ++b)
        gainTable_[b] = static_cast<int16_t>(Clamp127(RoundHalfAway(static_cast<int8_t>(b) * gain_)));
}

int32_t CSaturation::Process(const OverlayImageRecord* dstRecord, uint8_t* dst, const OverlayImageRecord* srcRecord,
                             const uint8_t* src, uint32_t fieldMode) {
    if (!IsActive()) return kStatusNotInitialized;
    if (IsNeutral()) return kStatusIsDefault;
    auto scale = [&](int32_t o) {
        // Raising -128 to -127 makes the input range symmetric before the gain is applied.
        o = o < -127 ? -127 : o;
        // With gain 1.576 an offset of 50 gives 78.8, rounds to 79 and is stored as 207.
        return static_cast<uint8_t>(128 + (buildNow_ ? gainTable_[Index(o)] : Clamp127(RoundHalfAway(o * gain_))));
    };
    WalkPackedLines(dstRecord, dst, srcRecord, src, fieldMode, [&](uint8_t* d, const uint8_t* s, int32_t pairs) {
        for (int32_t i = 0; i < pairs; ++i, s += 4, d += 4) {
            const uint8_t cb = s[0], y0 = s[1], cr = s[2], y1 = s[3];
            d[0] = scale(Offset(cb));
            d[1] = y0;
            d[2] = scale(Offset(cr));
            d[3] = y1;
        }
    });
    return 0;
}

int32_t CSaturation::ProcessPlanar(const OverlayImageRecord* dstRecord, uint8_t* dstCb, uint8_t* dstCr,
                                   const OverlayImageRecord* srcRecord, const uint8_t* srcCb, const uint8_t* srcCr,
                                   uint32_t fieldMode) {
    if (!IsActive()) return kStatusNotInitialized;
    if (IsNeutral()) return kStatusIsDefault;
    // Tables force the scalar path here too, as the vector rows work from the gain alone.
    const win32::CpuLevel level = buildNow_ ? win32::CpuLevel::Scalar : StageCpuLevel();
    const bool vector = level >= win32::CpuLevel::Sse;
    const ChromaRowRoutines r = SelectChromaRowRoutines(level);
    // The saturation rows read only the gain; cosine 1 and sine 0 fill the other fields.
    const ChromaCoefficients c = VectorCoefficients(1.0, 0.0, gain_);
    auto scale = [&](int32_t o) {
        o = o < -127 ? -127 : o;
        return static_cast<uint8_t>(128 + (buildNow_ ? gainTable_[Index(o)] : Clamp127(RoundHalfAway(o * gain_))));
    };
    WalkChromaPlanes(dstRecord, dstCb, dstCr, srcRecord, srcCb, srcCr, fieldMode,
                     [&](uint8_t* dcb, uint8_t* dcr, const uint8_t* scb, const uint8_t* scr, int32_t n) {
                         if (vector) {
                             // Both planar vector forms hold the offset to -127..127.
                             RunChromaPlanar(r.saturationPlanar, r.planarStep, saturationPlanarRow_scalar, dcb, dcr,
                                             scb, scr, n, c, true);
                             return;
                         }
                         // Each plane is scaled on its own, by the same steps as the packed form.
                         for (int32_t i = 0; i < n; ++i) {
                             const uint8_t cb = scb[i], cr = scr[i];
                             dcb[i] = scale(Offset(cb));
                             dcr[i] = scale(Offset(cr));
                         }
                     });
    return 0;
}

// ---- CHueSaturation -----------------------------------------------------------------------------

bool CHueSaturation::IsNeutral() const { return !active || (hue_ == 0 && saturation_ == 0); }
bool CHueSaturation::IsSame(int32_t hue, int32_t saturation) const {
    return active && hue_ == hue && saturation_ == saturation;
}

// It is enough for one setting to be nonzero. With hue 0 the cosine is 1 and the sine 0, so the
// rotation passes the offsets through and only the gain acts.
int32_t CHueSaturation::Setup(int32_t hue, int32_t saturation, bool buildNow, bool videoRange) {
    if (IsSame(hue, saturation)) return 0;
    Activate();
    hue_ = hue;
    saturation_ = saturation;
    buildNow_ = buildNow;
    videoRange_ = videoRange;
    if (IsNeutral()) return 0;
    Angle(hue_, cosAngle_, sinAngle_);
    saturation_ = SaturationValue(saturation_);
    gain_ = GainOf(saturation_);
    if (buildNow_) BuildTables();
    return 0;
}

void CHueSaturation::BuildTables() {
    for (int32_t b = 0; b < 256; ++b) {
        const int32_t t = static_cast<int8_t>(b);
        cosTable_[b] = static_cast<int16_t>(RoundHalfAway(t * cosAngle_));
        sinTable_[b] = static_cast<int16_t>(RoundHalfAway(t * sinAngle_));
        // Only the gain entries are clamped, as they end the calculation; the rotation entries are
        // summed first and Process limits that sum.
        gainTable_[b] = static_cast<int16_t>(Clamp127(RoundHalfAway(t * gain_)));
    }
}

int32_t CHueSaturation::Process(const OverlayImageRecord* dstRecord, uint8_t* dst,
                                const OverlayImageRecord* srcRecord, const uint8_t* src, uint32_t fieldMode) {
    if (!IsActive()) return kStatusNotInitialized;
    if (IsNeutral()) return kStatusIsDefault;
    WalkPackedLines(dstRecord, dst, srcRecord, src, fieldMode, [&](uint8_t* d, const uint8_t* s, int32_t pairs) {
        for (int32_t i = 0; i < pairs; ++i, s += 4, d += 4) {
            const int32_t u = Offset(s[0]), v = Offset(s[2]);
            const uint8_t y0 = s[1], y1 = s[3];
            int32_t p, q;
            if (buildNow_) {
                // The clamp must precede the gain lookup. A sum of 180 would otherwise be indexed
                // by its low byte and read as the entry for -76.
                p = Clamp127(cosTable_[Index(u)] + sinTable_[Index(v)]);
                q = Clamp127(cosTable_[Index(v)] - sinTable_[Index(u)]);
                p = gainTable_[Index(p)];
                q = gainTable_[Index(q)];
            } else {
                p = Clamp127(RoundHalfAway(u * cosAngle_) + RoundHalfAway(v * sinAngle_));
                q = Clamp127(RoundHalfAway(v * cosAngle_) - RoundHalfAway(u * sinAngle_));
                // The gain acts on the clamped rotation, as in the table branch: a sum of 180 with
                // gain 0.8 becomes 127 and then 102, not 144.
                p = Clamp127(RoundHalfAway(p * gain_));
                q = Clamp127(RoundHalfAway(q * gain_));
            }
            // Either branch leaves p and q within -127..127, so no further clamp is needed.
            d[0] = static_cast<uint8_t>(128 + p);
            d[1] = y0;
            d[2] = static_cast<uint8_t>(128 + q);
            d[3] = y1;
        }
    });
    return 0;
}

}  // namespace BaseCC
