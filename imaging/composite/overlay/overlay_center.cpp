// Centring: the source's part over the destination's region is copied, the rest of the region is
// filled with black (RGB zeros with alpha 0; 4:2:2 Cb 128, Y 16, Cr 128 with alpha 0).
#include <cstring>

#include "imaging/composite/overlay/overlay_placement.h"
#include "imaging/composite/overlay/overlay_processor.h"
#include "imaging/composite/overlay/overlay_renderer.h"

namespace Mixup {

using Lumbo::CPicture;
using Lumbo::CPictureView;
using Lumbo::CRect;

namespace {

// k black 4:2:2 pixels from placement-relative pixel x: a lone luma for an odd first pixel, whole
// pairs, then the Cb, Y, Cr of a last pair whose second luma belongs to the next pixel.
void FillBlack422(const CProcessorInfo* info, uint8_t* d, int32_t x, int32_t k) {
    if (k <= 0) return;
    if (x & 1) {
        *d++ = 0x10;
        --k;
    }
    overlay::FillWords(info, d, 0x10801080u, static_cast<uint32_t>(k / 2));
    d += (k / 2) * 4;
    if (k & 1) {
        d[0] = 0x80;
        d[1] = 0x10;
        d[2] = 0x80;
    }
}

void Zero(uint8_t* d, int32_t n) {
    if (n > 0) std::memset(d, 0, static_cast<size_t>(n));
}

}  // namespace

int32_t COverlay::CenterRGB(CPicture* destination, CPicture* source, int32_t field) {
    return Center(Kind::Rgb, destination, source, field);
}

int32_t COverlay::CenterYUV(CPicture* destination, CPicture* source, int32_t field) {
    return Center(Kind::Yuv, destination, source, field);
}

int32_t COverlay::Center(Kind kind, CPicture* dst, CPicture* src, int32_t field) {
    const uint32_t dBits = dst->GetBitCount(), sBits = src->GetBitCount();
    auto accepted = [kind](uint32_t bits) { return kind == Kind::Rgb ? bits == 24 || bits == 32 : bits == 16 || bits == 24; };
    if (!accepted(dBits) || !accepted(sBits) || dBits != sBits) return 3;
    // Pictures without pixels (or planes their layout needs) are refused before anything is written.
    if (!dst->HasMemory() || !src->HasMemory()) return 3;
    CPictureView dv(*dst, fieldOrder_, static_cast<uint32_t>(field), false);
    CPictureView sv(*src, fieldOrder_, static_cast<uint32_t>(field), false);
    CRect result = dst->GetROI();
    result.Intersect(src->GetROI());
    result.Intersect(src->GetPlacement());
    const int32_t step = field == 0 ? 1 : 2;
    // Regions that share no line or column: the whole region is border, nothing is copied.
    const bool shared = !result.IsEmpty() && sv.SetROI(result);
    const overlay::LinePlan plan = shared ? overlay::PlanLines(dv, sv, result, step, false) : overlay::PlanRegionOnly(dv, step);
    uint8_t* d = dv.GetAddress();
    const uint8_t* s = shared ? sv.GetAddress() : nullptr;
    const ptrdiff_t dp = ptrdiff_t(dst->GetPitch(false)) * step, sp = ptrdiff_t(src->GetPitch(false)) * step;
    const CRect roi = dv.GetROI(), place = dv.GetPlacement();
    const int32_t bpp = static_cast<int32_t>(dst->GetBytesPerPixel());
    const bool alpha = kind == Kind::Yuv && dst->HasAlpha() && src->HasAlpha() && dst->GetPlanes() == 2 &&
                       src->GetPlanes() == 2;
    uint8_t* da = alpha ? dv.GetPlaneAddress(3) : nullptr;
    const uint8_t* sa = alpha && shared ? sv.GetPlaneAddress(3) : nullptr;
    const ptrdiff_t dap = alpha ? ptrdiff_t(dst->GetPlanePitch(3, false)) * step : 0;
    const ptrdiff_t sap = alpha ? ptrdiff_t(src->GetPlanePitch(3, false)) * step : 0;
    const int32_t roiX = roi.left - place.left, roiWidth = dv.GetROIWidth();
    const int32_t midX = result.left - place.left, rightX = result.right - place.left;

    auto border = [&](uint8_t* line, int32_t x, int32_t pixels) {
        if (kind == Kind::Rgb) Zero(line, pixels * bpp);
        else FillBlack422(processorInfo_, line, x, pixels);
    };
    auto wholeLine = [&](int32_t l) {
        border(d + l * dp, roiX, roiWidth);
        if (alpha) Zero(da + l * dap, roiWidth);
    };
    int32_t line = 0;
    for (int32_t i = 0; i < plan.upper; ++i, ++line) wholeLine(line);
    for (int32_t i = 0; i < plan.middle; ++i, ++line) {
        uint8_t* dl = d + line * dp;
        const int32_t leftBytes = kind == Kind::Rgb ? plan.left * bpp : overlay::RunBytes422(roiX, plan.left);
        const int32_t midBytes = kind == Kind::Rgb ? plan.width * bpp : overlay::RunBytes422(midX, plan.width);
        border(dl, roiX, plan.left);
        overlay::CopyBytes(processorInfo_, dl + leftBytes, s + i * sp, midBytes);
        border(dl + leftBytes + midBytes, rightX, plan.right);
        if (alpha) {
            uint8_t* dal = da + line * dap;
            Zero(dal, plan.left);
            overlay::CopyBytes(processorInfo_, dal + plan.left, sa + i * sap, plan.width);
            Zero(dal + plan.left + plan.width, plan.right);
        }
    }
    for (int32_t i = 0; i < plan.lower; ++i, ++line) wholeLine(line);
    // The destination holds the source's kind of alpha (the border is the same in both kinds).
    if (src->HasAlpha() && dst->HasAlpha()) {
        if (src->IsPremultiplied()) dst->SetPremultiplied();
        else dst->SetStraightAlpha();
    }
    return 0;
}

}  // namespace Mixup
