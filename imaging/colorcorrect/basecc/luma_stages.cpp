/*
 * Remaps luma bytes in three stages that share one pattern. Setup stores and clamps the settings
 * and, if asked, fills the 256-entry table; Process then walks the lines of a field mode and maps
 * the luma samples. Setup has to come first: a run returns kStatusNotInitialized before activation
 * and kStatusIsDefault for neutral settings, in both cases without touching the destination. The
 * curve and the gain arithmetic sit outside the classes, so the combined stage applies the same
 * formulas as the two single ones.
 */
#include "imaging/colorcorrect/basecc/luma_stages.h"

#include <bit>
#include <cmath>

#include "imaging/model/processor_info.h"

namespace BaseCC {

namespace {

// The single-precision number nearest 1/255 (bits 0x3B808081), as the contrast gain uses it.
const double kInv255Single = static_cast<double>(std::bit_cast<float>(0x3B808081u));

// Gives 1 for gamma 0, less than 1 (lighter mid-tones) for positive gamma and more than 1 for
// negative. Gamma 50 gives 1 / (1 + 1) = 0.5, and -255 gives 1 / (5 / 260) = 52. The divisor 260
// keeps the sum above zero down to -255; -260 would divide by zero, so settings must be clamped
// before they get here.
double GammaExponent(int32_t gamma) { return 1.0 / (double(gamma) / (gamma <= 0 ? 260.0 : 50.0) + 1.0); }

bool IsZeroTriple(int32_t a, int32_t b, int32_t c) { return a == 0 && b == 0 && c == 0; }

}  // namespace

// Prepares the straight line that Map applies before the power; black and white move its two ends,
// gamma bends what lies between them.
LumaLevelsCurve LumaLevelsCurve::From(int32_t black, int32_t gamma, int32_t white, bool videoRange) {
    LumaLevelsCurve c;
    c.videoRange = videoRange;
    c.black = black;
    c.exponent = GammaExponent(gamma);
    if (videoRange) {
        // The factor is 1/219, for the span 16..235. The line sends 16 to 16 + black and 235 to
        // 235 + white: with black 10 and white 0 the scale is 209/219, 16 becomes 26 and 235 stays
        // 235.
        c.scale = double(white - black + 219) * 0.0045662100456621;
        c.offset = double(black + 16) - 16.0 * c.scale;
    } else {
        c.scale = double(white - black + 255) * 0.00392156862745098;
        // Map adds black itself in this range, so the offset is not needed. 0 goes to black and
        // 255 to 255 + white.
        c.offset = 0.0;
    }
    return c;
}

// Applies the line, rounds, limits the result to the range and then bends it with the power. The
// final cast truncates.
uint8_t LumaLevelsCurve::Map(int32_t i) const {
    if (videoRange) {
        int32_t v = static_cast<int32_t>(double(i) * scale + offset + 0.5);
        // Leaving before the power keeps its base from going negative, which would give NaN with a
        // fractional exponent.
        if (v < 16) return 16;
        if (v > 235) v = 235;
        // The base is at most 219/220, so with a positive exponent the result stays below 236 and
        // truncates to 235 at most.
        return static_cast<uint8_t>(std::pow(double(v - 16) * 0.004545454545454545, exponent) * 220.0 + 16.0);
    }
    int32_t v = static_cast<int32_t>(double(i) * scale + double(black) + 0.5);
    if (v < 0) return 0;
    if (v > 255) v = 255;
    // Scaling by 1/256 keeps the base below 1, so the product stays below 256 and fits the byte.
    // With exponent 0.5, v = 64 gives 0.25, then 0.5, then 128.
    return static_cast<uint8_t>(std::pow(double(v) * 0.00390625, exponent) * 256.0);
}

// Contrast 0 gives a gain of about 1 and 255 about 3. Below -127 the gain turns negative and the
// picture inverts: at -255 it is about -1, so 0 maps to 255 and 255 to 0.
double BrightnessContrastGain(int32_t contrast) { return double(2 * contrast + 255) * kInv255Single; }

// Subtracting contrast after the gain makes 127.5 the pivot. With contrast 255 and brightness 10,
// x = 100 gives 300 - 255 + 10 = 55. The result can fall well outside a byte, so callers clamp
// before they narrow it.
int32_t BrightnessContrastValue(int32_t x, double k, int32_t brightness, int32_t contrast) {
    return RoundHalfAway(double(x) * k - double(contrast)) + brightness;
}

// ---- CLumaLevels ------------------------------------------------------------------------------

bool CLumaLevels::IsNeutral() const { return !active || IsZeroTriple(black_, gamma_, white_); }

// An inactive stage matches nothing, so the first Setup goes through even when its settings equal
// the zero defaults.
bool CLumaLevels::IsSame(int32_t black, int32_t gamma, int32_t white) const {
    return active && black_ == black && gamma_ == gamma && white_ == white;
}

// Returns 0 on every path; whether the settings have an effect shows up later, in the status of
// Process.
int32_t CLumaLevels::Setup(int32_t black, int32_t gamma, int32_t white, bool buildNow, bool videoRange) {
    // The stored values are the clamped ones, so a repeated 300 is compared with 255 and goes
    // through the set-up again.
    if (IsSame(black, gamma, white)) return 0;
    Activate();
    black_ = black;
    gamma_ = gamma;
    white_ = white;
    buildNow_ = buildNow;
    videoRange_ = videoRange;
    // Clamping never turns a non-zero setting into zero, so testing before it gives the same
    // answer. A neutral setting leaves the old curve and table in place; the runs stop at
    // kStatusIsDefault before reading them.
    if (IsNeutral()) return 0;
    black_ = ClampSetting(black_);
    gamma_ = ClampSetting(gamma_);
    white_ = ClampSetting(white_);
    const LumaLevelsCurve c = LumaLevelsCurve::From(black_, gamma_, white_, videoRange_);
    exponent_ = c.exponent;
    scale_ = c.scale;
    offset_ = c.offset;
    if (buildNow_) BuildTable();
    return 0;
}

// Rebuilds the curve from the stored coefficients, so the table and the direct runs use the same
// Map and the power is the one costly step per sample.
uint8_t CLumaLevels::MapSample(int32_t y) const {
    LumaLevelsCurve c;
    c.videoRange = videoRange_;
    c.black = black_;
    c.exponent = exponent_;
    c.scale = scale_;
    c.offset = offset_;
    return c.Map(y);
}

void CLumaLevels::BuildTable() {
    for (int32_t i = 0; i < 256; ++i) table_[i] = MapSample(i);
}

// The checks come before the line walk, so a caller that gets a non-zero status still has to
// supply the output picture itself.
int32_t CLumaLevels::Process(const OverlayImageRecord* dstRecord, uint8_t* dst, const OverlayImageRecord* srcRecord,
                             const uint8_t* src, uint32_t fieldMode) {
    if (!IsActive()) return kStatusNotInitialized;
    if (IsNeutral()) return kStatusIsDefault;
    const LumaRowRoutines r = SelectLumaRowRoutines(win32::CpuLevel::Scalar);
    // Also called with pairs = 1 and two 4-byte local arrays for the half pair of an odd width, so
    // a row may touch no more than 4 x pairs bytes.
    WalkPackedLines(dstRecord, dst, srcRecord, src, fieldMode, [&](uint8_t* d, const uint8_t* s, int32_t pairs) {
        if (buildNow_) {
            RunLumaTablePacked(r, d, s, pairs, table_);
            return;
        }
        for (int32_t i = 0; i < pairs; ++i) {
            // The four bytes are read before any is written, which keeps this correct when source
            // and destination are one buffer.
            const uint8_t cb = s[4 * i], y0 = s[4 * i + 1], cr = s[4 * i + 2], y1 = s[4 * i + 3];
            d[4 * i] = cb;
            d[4 * i + 1] = MapSample(y0);
            d[4 * i + 2] = cr;
            d[4 * i + 3] = MapSample(y1);
        }
    });
    return 0;
}

int32_t CLumaLevels::ProcessPlanar(const OverlayImageRecord* record, uint8_t* dstPlane, const OverlayImageRecord*,
                                   const uint8_t* srcPlane, uint32_t fieldMode) {
    if (!IsActive()) return kStatusNotInitialized;
    if (IsNeutral()) return kStatusIsDefault;
    const int32_t width = record->width, height = record->height;
    const int64_t pitch = record->pitch;
    const FieldWalk walk = WalkOf(fieldMode);
    // The width test sits in the loop condition, so an empty picture writes nothing and still
    // returns 0.
    for (int32_t y = walk.first; y < height && width > 0; y += walk.step) {
        uint8_t* d = LineAt(dstPlane, pitch, y);
        const uint8_t* s = LineAt(srcPlane, pitch, y);
        for (int32_t x = 0; x < width; ++x) d[x] = buildNow_ ? table_[s[x]] : MapSample(s[x]);
    }
    return 0;
}

// ---- CBrightnessContrast ----------------------------------------------------------------------

bool CBrightnessContrast::IsNeutral() const { return !active || IsNeutralSetting(brightness_, contrast_); }

bool CBrightnessContrast::IsSame(int32_t brightness, int32_t contrast) const {
    return active && brightness_ == brightness && contrast_ == contrast;
}

// Follows the same order as CLumaLevels::Setup: compare, activate, store, test for neutral, clamp,
// then build. The table has to come last because it is computed from the clamped members.
int32_t CBrightnessContrast::Setup(int32_t brightness, int32_t contrast, bool buildNow, bool videoRange) {
    if (IsSame(brightness, contrast)) return 0;
    Activate();
    brightness_ = brightness;
    contrast_ = contrast;
    buildNow_ = buildNow;
    videoRange_ = videoRange;
    if (IsNeutral()) return 0;
    brightness_ = ClampSetting(brightness_);
    contrast_ = ClampSetting(contrast_);
    if (buildNow_) BuildTable();
    return 0;
}

// Clamps before narrowing, since a cast alone would wrap: 260 would become 4 instead of 255.
void CBrightnessContrast::BuildTable() {
    const double k = BrightnessContrastGain(contrast_);
    for (int32_t i = 0; i < 256; ++i)
        table_[i] = static_cast<uint8_t>(Clamp(BrightnessContrastValue(i, k, brightness_, contrast_), 0, 255));
}

uint8_t CBrightnessContrast::MapSample(int32_t y) const {
    // Without the table k is first rounded to single precision, as the vector forms take it.
    const double k = static_cast<float>(BrightnessContrastGain(contrast_));
    return static_cast<uint8_t>(Clamp(BrightnessContrastValue(y, k, brightness_, contrast_), 0, 255));
}

BrightnessContrastCoefficients CBrightnessContrast::VectorCoefficients() const {
    return {static_cast<float>(BrightnessContrastGain(contrast_)), brightness_, contrast_};
}

int32_t CBrightnessContrast::Process(const OverlayImageRecord* dstRecord, uint8_t* dst,
                                     const OverlayImageRecord* srcRecord, const uint8_t* src, uint32_t fieldMode) {
    if (!IsActive()) return kStatusNotInitialized;
    if (IsNeutral()) return kStatusIsDefault;
    const FieldWalk walk = WalkOf(fieldMode);
    const bool vector = buildNow_ && StageCpuLevel() >= win32::CpuLevel::Sse2 &&
                        LinesAligned16(LineAt(dst, dstRecord->pitch, walk.first), dstRecord->pitch, walk);
    const LumaRowRoutines r = SelectLumaRowRoutines(vector ? win32::CpuLevel::Sse2 : win32::CpuLevel::Scalar);
    const BrightnessContrastCoefficients c = VectorCoefficients();
    WalkPackedLines(dstRecord, dst, srcRecord, src, fieldMode, [&](uint8_t* d, const uint8_t* s, int32_t pairs) {
        if (vector) {
            RunBrightnessContrastPacked(r, d, s, pairs, c);
        } else if (buildNow_) {
            RunLumaTablePacked(r, d, s, pairs, table_);
        } else {
            for (int32_t i = 0; i < pairs; ++i) {
                const uint8_t cb = s[4 * i], y0 = s[4 * i + 1], cr = s[4 * i + 2], y1 = s[4 * i + 3];
                d[4 * i] = cb;
                d[4 * i + 1] = MapSample(y0);
                d[4 * i + 2] = cr;
                d[4 * i + 3] = MapSample(y1);
            }
        }
    });
    return 0;
}

int32_t CBrightnessContrast::ProcessPlanar(const OverlayImageRecord* record, uint8_t* dstPlane,
                                           const uint8_t* srcPlane, uint32_t fieldMode) {
    if (!IsActive()) return kStatusNotInitialized;
    if (IsNeutral()) return kStatusIsDefault;
    const int32_t width = record->width, height = record->height;
    const int64_t pitch = record->pitch;
    // Here the vector form serves the case without a table, the reverse of Process; a built table
    // takes precedence whatever the processor.
    const bool vector = !buildNow_ && StageCpuLevel() >= win32::CpuLevel::Sse;
    const LumaRowRoutines r = SelectLumaRowRoutines(vector ? win32::CpuLevel::Sse : win32::CpuLevel::Scalar);
    const BrightnessContrastCoefficients c = VectorCoefficients();
    const FieldWalk walk = WalkOf(fieldMode);
    for (int32_t y = walk.first; y < height && width > 0; y += walk.step) {
        uint8_t* d = LineAt(dstPlane, pitch, y);
        const uint8_t* s = LineAt(srcPlane, pitch, y);
        if (buildNow_) {
            for (int32_t x = 0; x < width; ++x) d[x] = table_[s[x]];
        } else if (vector) {
            RunBrightnessContrastPlane(r, d, s, width, c);
        } else {
            for (int32_t x = 0; x < width; ++x) d[x] = MapSample(s[x]);
        }
    }
    return 0;
}

// ---- CLumaLevelsBrightnessContrast ------------------------------------------------------------

bool CLumaLevelsBrightnessContrast::IsNeutral() const {
    return !active || (IsZeroTriple(black_, gamma_, white_) && brightness_ == 0 && contrast_ == 0);
}

bool CLumaLevelsBrightnessContrast::IsSame(int32_t black, int32_t gamma, int32_t white, int32_t brightness,
                                           int32_t contrast) const {
    return active && black_ == black && gamma_ == gamma && white_ == white && brightness_ == brightness &&
           contrast_ == contrast;
}

int32_t CLumaLevelsBrightnessContrast::Setup(int32_t black, int32_t gamma, int32_t white, int32_t brightness,
                                             int32_t contrast, bool buildNow, bool videoRange) {
    if (IsSame(black, gamma, white, brightness, contrast)) return 0;
    Activate();
    black_ = black;
    gamma_ = gamma;
    white_ = white;
    brightness_ = brightness;
    contrast_ = contrast;
    buildNow_ = buildNow;
    videoRange_ = videoRange;
    if (IsNeutral()) return 0;
    black_ = ClampSetting(black_);
    gamma_ = ClampSetting(gamma_);
    white_ = ClampSetting(white_);
    brightness_ = ClampSetting(brightness_);
    contrast_ = ClampSetting(contrast_);
    // The curve is computed just when MapSample will apply it. Both use the same test, so
    // coefficients left from an earlier setting are never read; the two tests must change
    // together.
    if (!IsZeroTriple(black_, gamma_, white_)) {
        const LumaLevelsCurve c = LumaLevelsCurve::From(black_, gamma_, white_, videoRange_);
        exponent_ = c.exponent;
        scale_ = c.scale;
        offset_ = c.offset;
    }
    if (buildNow_) BuildTable();
    return 0;
}

// Levels come first, and brightness and contrast work on their result. The caller passes k so that
// it is computed once per table or run, not once per sample.
uint8_t CLumaLevelsBrightnessContrast::MapSample(int32_t y, double k) const {
    int32_t t = y;
    if (!IsZeroTriple(black_, gamma_, white_)) {
        LumaLevelsCurve c;
        c.videoRange = videoRange_;
        c.black = black_;
        c.exponent = exponent_;
        c.scale = scale_;
        c.offset = offset_;
        t = c.Map(y);
    }
    if (brightness_ != 0 || contrast_ != 0) {
        const int32_t r = BrightnessContrastValue(t, k, brightness_, contrast_);
        // Video range is enforced here: with brightness 10 and contrast 0, a sample of 230 becomes
        // 240 and is held at 235. The clamp is skipped when both settings are zero, as the curve
        // has its own limits.
        t = videoRange_ ? Clamp(r, 16, 235) : Clamp(r, 0, 255);
    }
    return static_cast<uint8_t>(t);
}

void CLumaLevelsBrightnessContrast::BuildTable() {
    const double k = BrightnessContrastGain(contrast_);
    for (int32_t i = 0; i < 256; ++i) table_[i] = MapSample(i, k);
}

int32_t CLumaLevelsBrightnessContrast::Process(const OverlayImageRecord* dstRecord, uint8_t* dst,
                                               const OverlayImageRecord* srcRecord, const uint8_t* src,
                                               uint32_t fieldMode) {
    if (!IsActive()) return kStatusNotInitialized;
    if (IsNeutral()) return kStatusIsDefault;
    // With SSE2 the plain lookups; below it the streaming word-insert form when integer SSE is there.
    const win32::CpuLevel level = StageCpuLevel();
    const LumaRowRoutines r = SelectLumaRowRoutines(level >= win32::CpuLevel::Sse2 ? win32::CpuLevel::Scalar : level);
    // Taken outside the walk because it depends on the contrast alone; only the branch without a
    // table uses it.
    const double k = static_cast<float>(BrightnessContrastGain(contrast_));
    WalkPackedLines(dstRecord, dst, srcRecord, src, fieldMode, [&](uint8_t* d, const uint8_t* s, int32_t pairs) {
        if (buildNow_) {
            RunLumaTablePacked(r, d, s, pairs, table_);
            return;
        }
        for (int32_t i = 0; i < pairs; ++i) {
            const uint8_t cb = s[4 * i], y0 = s[4 * i + 1], cr = s[4 * i + 2], y1 = s[4 * i + 3];
            d[4 * i] = cb;
            d[4 * i + 1] = MapSample(y0, k);
            d[4 * i + 2] = cr;
            d[4 * i + 3] = MapSample(y1, k);
        }
    });
    return 0;
}

}  // namespace BaseCC
