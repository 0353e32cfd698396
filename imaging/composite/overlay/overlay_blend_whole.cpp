// The whole-pixel blends: the shared placement, then the chosen form on every middle line.
#include <algorithm>
#include <cstring>

#include "imaging/composite/overlay/blend_rgb0.h"
#include "imaging/composite/overlay/blend_yuv0.h"
#include "imaging/composite/overlay/overlay_placement.h"
#include "imaging/composite/overlay/overlay_processor.h"
#include "imaging/composite/overlay/overlay_renderer.h"
#include "imaging/composite/overlay/overlay_trace.h"

namespace Mixup {

using Lumbo::CPicture;
using Lumbo::CPictureView;
using Lumbo::CRect;

namespace {

// The rectangle under the foreground: the background's region within the foreground's, kept
// inside the foreground's placement so that no foreground line or column outside it is read.
CRect ResultRect(const CPicture* background, const CPicture* foreground) {
    CRect r = background->GetROI();
    // All three rectangles are intersected as they stand, so they share one coordinate system. A
    // background region of columns 0 to 720, a foreground region of 100 to 300 and a placement of
    // 0 to 200 leave columns 100 to 200.
    r.Intersect(foreground->GetROI());
    r.Intersect(foreground->GetPlacement());
    return r;
}

void PlainCopy(uint8_t* d, const uint8_t* s, int32_t n) {
    // A count of zero or less copies nothing; without the test a negative count would turn into a
    // huge size_t.
    if (n > 0) std::memcpy(d, s, static_cast<size_t>(n));
}

// Where both whole-pixel blends start: the three views of the field, the rectangle under the
// foreground, the walked line plan and each picture's first line and line step in bytes.
struct WholePlacement {
    // Field 0 walks every line; any other field walks every second line, so the pitches are
    // doubled. GetPitch(false) is negative for a bottom-left picture: with 2880 bytes per line and
    // field 1, dp is -5760, which still moves down the image.
    WholePlacement(CPicture* dst, CPicture* bg, CPicture* fg, uint32_t fieldOrder, int32_t field)
        : inPlace(dst->GetFirstLine(false) == bg->GetFirstLine(false)),
          fv(*fg, fieldOrder, static_cast<uint32_t>(field), true),
          bv(*bg, fieldOrder, static_cast<uint32_t>(field), false),
          dv(*dst, fieldOrder, static_cast<uint32_t>(field), false),
          result(ResultRect(bg, fg)),
          step(field == 0 ? 1 : 2),
          dp(ptrdiff_t(dst->GetPitch(false)) * step),
          bp(ptrdiff_t(bg->GetPitch(false)) * step),
          fp(ptrdiff_t(fg->GetPitch(false)) * step) {}

    // False when nothing lies under the foreground: the destination then holds the background.
    bool Plan(CPicture* dst, CPicture* bg, const Lumbo::CRectD* overlap, int32_t field) {
        // Either rectangle can be empty without the other, so both are tested before any line is
        // planned.
        if (overlap->IsEmpty() || result.IsEmpty()) {
            if (!inPlace) CopyPicture(dst, bg, field);
            return false;
        }
        // The foreground view is narrowed before its address is taken, so f points at the first
        // blended pixel, while d and b start at the background region's first line. The render
        // loops rely on this difference.
        fv.SetROI(result);
        plan = overlay::PlanLines(bv, fv, result, step, true);
        d = dv.GetAddress();
        b = bv.GetAddress();
        f = fv.GetAddress();
        return true;
    }

    // Members are initialised in the order declared here: result needs nothing from the others,
    // but step must stay ahead of dp, bp and fp, which multiply by it.
    const bool inPlace;
    CPictureView fv, bv, dv;
    const CRect result;
    const int32_t step;
    const ptrdiff_t dp, bp, fp;
    overlay::LinePlan plan;
    uint8_t* d = nullptr;
    const uint8_t* b = nullptr;
    const uint8_t* f = nullptr;
};

}  // namespace

// Returns 0 when the field is done and 3 when the pictures are refused. Every refusal comes before
// the first write, so a refused destination is unchanged.
int32_t COverlay::RenderRGB0(CPicture* dst, CPicture* bg, CPicture* fg, const Lumbo::CRectD* overlap, int32_t field) {
    const uint32_t dBits = dst->GetBitCount(), bBits = bg->GetBitCount(), fBits = fg->GetBitCount();
    if (bBits != 24 && bBits != 32) {
        OVERLAY_TRACE(2, "**Mixup::COverlay::RenderRGB0() background bitcount=%u != 24/32 not supported\n", bBits);
        return 3;
    }
    if (fBits != 24 && fBits != 32) return 3;
    // Background pixels are copied to the destination byte for byte, which needs equal depths.
    if (dBits != bBits) return 3;
    if (!dst->HasMemory() || !bg->HasMemory() || !fg->HasMemory()) return 3;
    WholePlacement w(dst, bg, fg, fieldOrder_, field);
    if (!w.Plan(dst, bg, overlap, field)) return 0;
    overlay::LinePlan& plan = w.plan;
    uint8_t* d = w.d;
    const uint8_t* b = w.b;
    const uint8_t* f = w.f;
    // In place, everything outside the rectangle already holds the right pixels. The pointers move
    // to the rectangle's first pixel and the margins become zero, so the copy loops below do
    // nothing and just the middle is blended.
    if (w.inPlace) {
        d = w.dv.GetAddressOf(w.result);
        b = d;
        plan.upper = plan.lower = plan.left = plan.right = 0;
    }
    const ptrdiff_t dp = w.dp, bp = w.bp, fp = w.fp;
    const int32_t bpp = static_cast<int32_t>(bg->GetBytesPerPixel());
    const int32_t fbpp = static_cast<int32_t>(fg->GetBytesPerPixel());
    const int32_t regionBytes = w.bv.GetROIWidth() * bpp;

    // The form, once per call.
    const auto routines = overlay::SelectRgb0BlendRoutines(overlay::OverlayCpuLevel(processorInfo_));
    // A null row means 24 over 24: there is no alpha, so the foreground simply replaces the
    // background, and both have 3 bytes per pixel. The other three depth pairs get a routine,
    // chosen also by the width.
    overlay::Rgb0Row row = nullptr;
    if (bBits == 24 && fBits == 32)
        row = routines.Choose(fg->IsPremultiplied() ? overlay::kRgb0_24_32_Premul : overlay::kRgb0_24_32, plan.width);
    else if (bBits == 32 && fBits == 24)
        row = routines.Choose(overlay::kRgb0_32_24, plan.width);
    else if (bBits == 32)
        row = routines.Choose(bg->IsPremultiplied() ? overlay::kRgb0_32_32_Premul : overlay::kRgb0_32_32, plan.width);

    // This counter runs on through all three loops and indexes d and b from their first line. The
    // foreground is indexed by i instead, because f already starts at the rectangle's top.
    int32_t line = 0;
    for (int32_t i = 0; i < plan.upper; ++i, ++line)
        overlay::CopyBytes(processorInfo_, d + line * dp, b + line * bp, regionBytes);
    if (plan.width > 0) {
        for (int32_t i = 0; i < plan.middle; ++i, ++line) {
            uint8_t* dl = d + line * dp;
            const uint8_t* bl = b + line * bp;
            const uint8_t* fl = f + i * fp;
            // With left 10, width 100, right 20 and 4 bytes per pixel, 40 bytes are copied, the
            // blend starts at byte 40, and the last 80 bytes are copied from byte 440.
            PlainCopy(dl, bl, plan.left * bpp);
            uint8_t* dm = dl + plan.left * bpp;
            const uint8_t* bm = bl + plan.left * bpp;
            if (row) row(dm, bm, fl, plan.width);
            else overlay::CopyBytes(processorInfo_, dm, fl, plan.width * fbpp);
            const int32_t after = (plan.left + plan.width) * bpp;
            PlainCopy(dl + after, bl + after, plan.right * bpp);
        }
    } else {
        // No pixel of these lines is written, but the counter must still pass them or the lower
        // lines would land too high.
        line += plan.middle;
    }
    for (int32_t i = 0; i < plan.lower; ++i, ++line)
        overlay::CopyBytes(processorInfo_, d + line * dp, b + line * bp, regionBytes);
    return 0;
}

// Follows the same walk as RenderRGB0, with two additions: a separate alpha plane moves in step
// with the packed plane, and byte counts depend on whether a run starts on an even or odd pixel. A
// refusal returns 1 here, not 3.
int32_t COverlay::RenderYUV0(CPicture* dst, CPicture* bg, CPicture* fg, const Lumbo::CRectD* overlap, int32_t field) {
    const uint32_t dBits = dst->GetBitCount(), bBits = bg->GetBitCount(), fBits = fg->GetBitCount();
    if (bBits != 16 && bBits != 24) {
        OVERLAY_TRACE(2, "**Mixup::COverlay::RenderYUV0() background bitcount=%u != 16/24 not supported\n", bBits);
        return 1;
    }
    if (fBits != 16 && fBits != 24) return 1;
    if (dBits != bBits) return 1;
    if (!dst->HasMemory() || !bg->HasMemory() || !fg->HasMemory()) return 1;
    WholePlacement w(dst, bg, fg, fieldOrder_, field);
    if (!w.Plan(dst, bg, overlap, field)) return 0;
    const bool inPlace = w.inPlace;
    CPictureView &fv = w.fv, &bv = w.bv, &dv = w.dv;
    const CRect& result = w.result;
    const int32_t step = w.step;
    overlay::LinePlan& plan = w.plan;
    uint8_t* d = w.d;
    const uint8_t* b = w.b;
    const uint8_t* f = w.f;
    const bool bAlpha = bg->HasAlpha(), fAlpha = fg->HasAlpha();
    uint8_t* da = bAlpha ? dv.GetPlaneAddress(3) : nullptr;
    const uint8_t* ba = bAlpha ? bv.GetPlaneAddress(3) : nullptr;
    const uint8_t* fa = fAlpha ? fv.GetPlaneAddress(3) : nullptr;
    // A 24-bit picture without its alpha plane has nothing to blend with.
    if ((fBits == 24 && !fa) || (bBits == 24 && (!ba || !da))) return 1;
    // As in RenderRGB0, but the alpha pointers have to move to the rectangle together with the
    // pixel pointers.
    if (inPlace) {
        d = dv.GetAddressOf(result);
        b = d;
        if (bAlpha) {
            da = dv.GetPlaneAddressOf(result, 3);
            ba = da;
        }
        plan.upper = plan.lower = plan.left = plan.right = 0;
    }
    const ptrdiff_t dp = w.dp, bp = w.bp, fp = w.fp;
    // The alpha plane has one byte per pixel and its own pitch, so it needs its own line step,
    // doubled for a single field like the others.
    const ptrdiff_t dap = bAlpha ? ptrdiff_t(dst->GetPlanePitch(3, false)) * step : 0;
    const ptrdiff_t bap = bAlpha ? ptrdiff_t(bg->GetPlanePitch(3, false)) * step : 0;
    const ptrdiff_t fap = fAlpha ? ptrdiff_t(fg->GetPlanePitch(3, false)) * step : 0;

    // Byte counts by the 4:2:2 run rule, from each part's first pixel (placement-relative).
    const CRect roi = bv.GetROI(), place = bv.GetPlacement();
    const int32_t regionBytes = bv.GetLineBytes();
    const int32_t regionAlpha = bv.GetPlaneLineBytes(3);
    const int32_t leftX = (inPlace ? result.left : roi.left) - place.left;
    const int32_t midX = result.left - place.left;
    const int32_t rightX = result.right - place.left;
    // An odd start gives a lone luma byte, a pair takes 4 bytes, and a last half pair takes 3.
    // Four pixels from x = 1 are 1 + 4 + 3 = 8 bytes, while four from x = 0 are also 8; three from
    // x = 0 are 7. Each part is therefore counted from its own start.
    const int32_t leftBytes = overlay::RunBytes422(leftX, plan.left);
    const int32_t midBytes = overlay::RunBytes422(midX, plan.width);
    const int32_t rightBytes = overlay::RunBytes422(rightX, plan.right);

    const auto routines = overlay::SelectYuv0BlendRoutines(overlay::OverlayCpuLevel(processorInfo_));
    overlay::Yuv0Row row = nullptr;
    // A 16-bit foreground has no alpha plane, so row stays null and the middle is copied as
    // opaque.
    if (fBits == 24) {
        if (bBits == 16)
            row = routines.Choose(fg->IsPremultiplied() ? overlay::kYuv0_16_24_Premul : overlay::kYuv0_16_24, plan.width);
        else
            row = routines.Choose(bg->IsPremultiplied() ? overlay::kYuv0_24_24_Premul : overlay::kYuv0_24_24, plan.width);
    }

    int32_t line = 0;
    auto copyLine = [&](int32_t l) {
        overlay::CopyBytes(processorInfo_, d + l * dp, b + l * bp, regionBytes);
        if (bAlpha) overlay::CopyBytes(processorInfo_, da + l * dap, ba + l * bap, regionAlpha);
    };
    for (int32_t i = 0; i < plan.upper; ++i, ++line) copyLine(line);
    if (plan.width > 0) {
        for (int32_t i = 0; i < plan.middle; ++i, ++line) {
            uint8_t* dl = d + line * dp;
            const uint8_t* bl = b + line * bp;
            uint8_t* dal = bAlpha ? da + line * dap : nullptr;
            const uint8_t* bal = bAlpha ? ba + line * bap : nullptr;
            PlainCopy(dl, bl, leftBytes);
            if (bAlpha) PlainCopy(dal, bal, plan.left);
            uint8_t* dm = dl + leftBytes;
            uint8_t* dam = bAlpha ? dal + plan.left : nullptr;
            if (row) {
                // The alpha pointer fa cannot be null here: row is set just for 24-bit
                // foregrounds, and those without an alpha plane were refused above.
                row(dm, dam, bl + leftBytes, bAlpha ? bal + plan.left : nullptr, f + i * fp, fa + i * fap, plan.width);
            } else {
                overlay::CopyBytes(processorInfo_, dm, f + i * fp, midBytes);
                if (bAlpha) {
                    // FillWords writes whole 32-bit words: a width of 720 is 180 words, while 722
                    // would leave two bytes unset and goes to memset. Alpha 255 marks the copied
                    // pixels as opaque.
                    if (plan.width % 4 == 0)
                        overlay::FillWords(processorInfo_, dam, 0xFFFFFFFFu, static_cast<uint32_t>(plan.width / 4));
                    else
                        std::memset(dam, 0xFF, static_cast<size_t>(plan.width));
                }
            }
            // The background is skipped by midBytes too, since both pictures' runs start at the
            // same pixel parity.
            PlainCopy(dm + midBytes, bl + leftBytes + midBytes, rightBytes);
            if (bAlpha) PlainCopy(dam + plan.width, bal + plan.left + plan.width, plan.right);
        }
    } else {
        line += plan.middle;
    }
    for (int32_t i = 0; i < plan.lower; ++i, ++line) copyLine(line);
    return 0;
}

}  // namespace Mixup
