// From one render request to one blend: fields, RGB or 4:2:2, the background to use, the overlap.
#include <algorithm>
#include <cstring>
#include <memory>

#include "imaging/composite/overlay/overlay_placement.h"
#include "imaging/composite/overlay/overlay_premultiplier.h"
#include "imaging/composite/overlay/overlay_processor.h"
#include "imaging/composite/overlay/overlay_renderer.h"

namespace Mixup {

using Lumbo::CPicture;
using Lumbo::CRect;

COverlayParams::COverlayParams(uint32_t compression, bool backgroundHasAlpha, uint32_t mode, uint32_t selector,
                               uint32_t fieldOrder, const OverlayImageRecord* backgroundHeader)
    : mode_(mode),
      selector_(selector),
      fieldOrder_(fieldOrder),
      compression_(compression),
      backgroundHasAlpha_(backgroundHasAlpha),
      header_(*backgroundHeader) {}

COverlay::COverlay() : processorInfo_(overlay::GetOverlayProcessorInfo()), fieldOrder_(0) {
    for (int i = 0; i < 500; ++i) {
        const uint32_t black = 0x10801080u;
        std::memcpy(blackLine_ + 4 * i, &black, 4);
    }
    overlay::FillWords(processorInfo_, scratchLine_, 0, 1000);
}

int32_t COverlay::Render(const COverlayParams& params, CPicture* result, CPicture* fg, CPicture* bg, double px,
                         double py, bool h, bool v, uint32_t quality) {
    fieldOrder_ = params.GetFieldOrder();
    if (fg->GetColorspace() == kBiYuv)
        for (CPicture* p : {fg, bg, result})
            if (!p->IsYUV422Packed()) return 2;
    // Pictures keep their origins: bottom-up pictures are walked top line first through their
    // views, so pictures of mixed origins line up as they are seen.
    if (params.IsFrame()) return RenderFrame(result, fg, bg, px, py, h, v, quality);
    if (params.IsBothFields()) {
        if (fg->IsFramePacked()) return RenderFrame(result, fg, bg, px, py, h, v, quality);
        const int32_t first = params.GetFieldOrder() == 1 ? 2 : 1;
        const int32_t status = RenderField(result, fg, bg, px, py, h, v, quality, first);
        if (status != 0) return status;
        return RenderField(result, fg, bg, px, py, h, v, quality, 3 - first);
    }
    return RenderField(result, fg, bg, px, py, h, v, quality, params.IsFirstField() ? 1 : 2);
}

int32_t COverlay::RenderFrame(CPicture* result, CPicture* fg, CPicture* bg, double px, double py, bool h, bool v,
                              uint32_t quality) {
    return RenderField(result, fg, bg, px, py, h, v, quality, 0);
}

int32_t COverlay::RenderField(CPicture* result, CPicture* fg, CPicture* bg, double px, double py, bool h, bool v,
                              uint32_t quality, int32_t field) {
    switch (bg->GetColorspace()) {
        case kBiRgb: return RenderRGB(result, fg, bg, px, py, h, v, quality, field);
        case kBiYuv: return RenderYUV(result, fg, bg, px, py, h, v, quality, field);
        default: return 1;
    }
}

int32_t COverlay::RenderRGB(CPicture* result, CPicture* fg, CPicture* bg, double px, double py, bool h, bool v,
                            uint32_t quality, int32_t field) {
    return RenderKind(Kind::Rgb, result, fg, bg, px, py, h, v, quality, field);
}

int32_t COverlay::RenderYUV(CPicture* result, CPicture* fg, CPicture* bg, double px, double py, bool h, bool v,
                            uint32_t quality, int32_t field) {
    return RenderKind(Kind::Yuv, result, fg, bg, px, py, h, v, quality, field);
}

namespace {

// Placement and region start on a pixel pair: a frame at an odd column moves one column left with
// its region, and a region starting on a pair's second pixel takes the whole pair.
void AlignToPairs(CPicture* p) {
    CRect place = p->GetPlacement(), roi = p->GetROI();
    if (place.left & 1) {
        place.Offset(-1, 0);
        roi.Offset(-1, 0);
    }
    if ((roi.left & 1) && roi.left - 1 >= place.left) roi.left -= 1;
    p->SetPlacement(place);
    p->SetROI(roi);
}

// A premultiplied copy of a straight picture, with its placement and region; the caller's pixels
// stay as they are.
std::unique_ptr<CPicture> PremultipliedCopy(CPicture* p, bool yuv) {
    OverlayImageRecord header;
    p->GetHeader(header);
    auto copy = std::make_unique<CPicture>(header, p->GetOrigin(), nullptr, static_cast<uint32_t>(p->GetPitch(true)),
                                           nullptr, static_cast<uint32_t>(std::max(p->GetPlanePitch(3, true), 0)),
                                           p->GetAlphaAlignment());
    Lumbo::CPremultiplier premultiplier;
    const int32_t status =
        yuv ? premultiplier.PremultiplyYUV(copy.get(), p) : premultiplier.PremultiplyRGB(copy.get(), p);
    if (status != 0 || !copy->HasMemory()) return nullptr;
    copy->SetPlacement(p->GetPlacement());
    copy->SetROI(p->GetROI());
    return copy;
}

// The result's mark says what its pixels are: the kind of the background used, which the blends
// keep (an opaque foreground is the same in both kinds).
void MarkAsBackground(int32_t status, CPicture* result, const CPicture* background) {
    if (status != 0 || !result->HasAlpha() || !background->HasAlpha()) return;
    if (background->IsPremultiplied()) result->SetPremultiplied();
    else result->SetStraightAlpha();
}

uint32_t PitchForRecordOf(const OverlayImageRecord& header) { return Lumbo::PitchForRecord(&header); }

bool SameLayout(const CPicture* a, const CPicture* b) {
    return a->GetWidth() == b->GetWidth() && a->GetHeight() == b->GetHeight() &&
           a->GetBytesPerPixel() == b->GetBytesPerPixel() && a->GetPlacement() == b->GetPlacement() &&
           a->GetROI() == b->GetROI() && a->GetOrigin() == b->GetOrigin();
}

}  // namespace

int32_t COverlay::RenderKind(Kind kind, CPicture* result, CPicture* fg, CPicture* bg, double px, double py, bool h,
                             bool v, uint32_t quality, int32_t field) {
    const bool yuv = kind == Kind::Yuv;
    // A routine takes only pictures of its own kind.
    for (CPicture* p : {fg, bg, result}) {
        if (yuv && !p->IsYUV422Packed()) return 2;
        if (!yuv && p->GetColorspace() != kBiRgb) return 3;
    }
    if (yuv)
        for (CPicture* p : {fg, bg, result}) AlignToPairs(p);

    // The overlap of the result's region and the foreground's, the foreground moved by the
    // position (percent of the result region's size).
    const CRect frame = result->GetPlacement();
    const Lumbo::CCenterRect resultRect = overlay::PlaceInFrame(frame, result->GetROI());
    Lumbo::CCenterRect fgRect = overlay::PlaceInFrame(frame, fg->GetROI());
    const Lumbo::CPointD move = resultRect.GetSize() * Lumbo::CPointD(px, py) / Lumbo::CPointD(100.0, 100.0);
    fgRect.centre += move;
    Lumbo::CRectD overlap;
    Lumbo::IntersectCenterRects(overlap, resultRect, fgRect);
    if (overlap.IsEmpty()) {
        if (result->GetFirstLine(false) == bg->GetFirstLine(false)) return 0;
        const int32_t status = Center(kind, result, bg, field);
        MarkAsBackground(status, result, bg);
        return status;
    }

    // One kind of alpha for both: the straight one is premultiplied, into a temporary.
    std::unique_ptr<CPicture> fgCopy, bgCopy;
    CPicture* fgUse = fg;
    CPicture* bgUse = bg;
    if (bg->HasAlpha() && bg->IsPremultiplied() && fg->HasAlpha() && fg->IsStraightAlpha()) {
        fgCopy = PremultipliedCopy(fg, yuv);
        if (fgCopy) fgUse = fgCopy.get();
    } else if (fg->HasAlpha() && fg->IsPremultiplied() && bg->HasAlpha() && bg->IsStraightAlpha()) {
        bgCopy = PremultipliedCopy(bg, yuv);
        if (bgCopy) bgUse = bgCopy.get();
    }
    const bool inPlace = result->GetFirstLine(false) == bgUse->GetFirstLine(false);

    const bool subPixel = quality != 0 && (h || v);
    auto blend = [&](CPicture* background) {
        if (subPixel)
            return yuv ? RenderYUV1(result, background, fgUse, &overlap, move, h, v, field)
                       : RenderRGB1(result, background, fgUse, &overlap, move, h, v, field);
        return yuv ? RenderYUV0(result, background, fgUse, &overlap, field)
                   : RenderRGB0(result, background, fgUse, &overlap, field);
    };
    int32_t status;
    if (inPlace) {
        status = blend(result);
    } else if (SameLayout(result, bgUse)) {
        status = blend(bgUse);
    } else {
        OverlayImageRecord header;
        result->GetHeader(header);
        std::unique_ptr<CPicture> temporary;
        if (subPixel) {
            // Pitches of the layout itself, not the result's.
            temporary = std::make_unique<CPicture>();
            temporary->Allocate(&header, PitchForRecordOf(header), Lumbo::AlphaPitchForRecord(&header, 64), 64);
            temporary->SetOrigin(result->GetOrigin());
        } else {
            const uint32_t alphaPitch =
                yuv && result->HasAlpha() ? static_cast<uint32_t>(result->GetPlanePitch(3, true)) : 0;
            temporary = std::make_unique<CPicture>(header, result->GetOrigin(), nullptr,
                                                   static_cast<uint32_t>(result->GetPitch(true)), nullptr, alphaPitch,
                                                   yuv ? result->GetAlphaAlignment() : GetTempAlignment());
        }
        temporary->SetROI(result->GetROI());
        temporary->SetPlacement(result->GetPlacement());
        status = Center(kind, temporary.get(), bgUse, field);
        if (status != 0) return status;
        if (bgUse->HasAlpha() && bgUse->IsPremultiplied()) temporary->SetPremultiplied();
        status = blend(temporary.get());
    }
    MarkAsBackground(status, result, bgUse);
    return status;
}

}  // namespace Mixup
