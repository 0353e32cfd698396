// The sub-pixel blends: the foreground's position split into whole lines and columns to skip and a
// fraction, the shared placement against the background's part, then each middle line interpolated
// and blended.
#include <algorithm>
#include <cstring>
#include <memory>

#include "imaging/composite/overlay/blend_subpixel.h"
#include "imaging/composite/overlay/overlay_placement.h"
#include "imaging/composite/overlay/overlay_processor.h"
#include "imaging/composite/overlay/overlay_renderer.h"

namespace Mixup {

using Lumbo::CPicture;
using Lumbo::CPictureView;
using Lumbo::CRect;

namespace {

// Margins may be empty, and a negative count turned into size_t would be huge, so zero or less
// copies nothing.
void PlainCopy(uint8_t* d, const uint8_t* s, int32_t n) {
    if (n > 0) std::memcpy(d, s, static_cast<size_t>(n));
}

// A line buffer of the call: the renderer's own when it is long enough, else a block of its own.
struct LineBuffer {
    // data is what callers read; block is set only when this object allocated the memory, so the
    // destructor leaves the renderer's own buffer alone. Take is to be called once per object, as
    // a second allocation would overwrite the first block's pointer.
    const uint8_t* data = nullptr;
    uint8_t* block = nullptr;
    ~LineBuffer() {
        if (block) Lumbo::FreeOverlayBlock(block);
    }
    // False when a block was needed and could not be had.
    bool Take(const uint8_t* own, bool ownFits, size_t bytes, uint8_t fill0, uint8_t fill1) {
        if (ownFits) {
            // The borrowed buffer is not filled here: it must already hold the wanted pattern.
            data = own;
            return true;
        }
        block = Lumbo::AllocateOverlayBlock(bytes);
        if (!block) return false;
        // Even bytes get fill0 and odd bytes fill1, so 0x80 and 0x10 make black 4:2:2 pairs.
        for (size_t i = 0; i < bytes; ++i) block[i] = i & 1 ? fill1 : fill0;
        data = block;
        return true;
    }
};

}  // namespace

int32_t COverlay::RenderRGB1(CPicture* dst, CPicture* bg, CPicture* fg, const Lumbo::CRectD* overlap,
                             Lumbo::CPointD target, bool h, bool v, int32_t field) {
    return RenderSubPixel(Kind::Rgb, dst, bg, fg, overlap, target, h, v, field);
}

int32_t COverlay::RenderYUV1(CPicture* dst, CPicture* bg, CPicture* fg, const Lumbo::CRectD* overlap,
                             Lumbo::CPointD target, bool h, bool v, int32_t field) {
    return RenderSubPixel(Kind::Yuv, dst, bg, fg, overlap, target, h, v, field);
}

// Answers 0 when done, 1 (YUV) or 3 (RGB) when the pictures are refused, and 4 when a line buffer
// cannot be had. overlap must not be null. The work runs as a plan of upper, middle and lower
// lines, with the middle ones cut into left, blended and right runs.
int32_t COverlay::RenderSubPixel(Kind kind, CPicture* dst, CPicture* bg, CPicture* fg, const Lumbo::CRectD* overlap,
                                 Lumbo::CPointD target, bool h, bool v, int32_t field) {
    const bool yuv = kind == Kind::Yuv;
    const int32_t refused = yuv ? 1 : 3;
    const uint32_t dBits = dst->GetBitCount(), bBits = bg->GetBitCount(), fBits = fg->GetBitCount();
    auto accepted = [yuv](uint32_t bits) { return yuv ? bits == 16 || bits == 24 : bits == 24 || bits == 32; };
    // The destination must have the background's depth because margins are copied from one to the
    // other byte for byte. The foreground may differ.
    if (!accepted(bBits) || !accepted(fBits) || dBits != bBits) return refused;
    if (!dst->HasMemory() || !bg->HasMemory() || !fg->HasMemory()) return refused;
    // Sharing the first line's address is what marks the destination as the background itself.
    const bool inPlace = dst->GetFirstLine(false) == bg->GetFirstLine(false);

    // Whole lines and columns to skip in each picture, and what remains as a fraction.
    const CRect frame = dst->GetPlacement(), fgFrame = fg->GetPlacement(), bgFrame = bg->GetPlacement();
    const overlay::SubPixelSplit split = overlay::SplitSubPixel(frame, fgFrame, bgFrame, *overlap, target, yuv);
    int32_t lines = split.lines, columns = split.columns;
    int32_t fgSkipLines = split.fgSkipLines, fgSkipColumns = split.fgSkipColumns;
    int32_t bgSkipLines = split.bgSkipLines, bgSkipColumns = split.bgSkipColumns;
    // No line or column outside either picture is used.
    fgSkipColumns = std::max(fgSkipColumns, 0);
    fgSkipLines = std::max(fgSkipLines, 0);
    bgSkipColumns = std::max(bgSkipColumns, 0);
    bgSkipLines = std::max(bgSkipLines, 0);
    // A foreground 100 wide with 10 columns skipped leaves at most 90, whatever the split asked
    // for. The outer max turns a skip beyond the picture into an empty band.
    columns = std::max(0, std::min({columns, fg->GetWidth() - fgSkipColumns, bg->GetWidth() - bgSkipColumns}));
    lines = std::max(0, std::min({lines, fg->GetHeight() - fgSkipLines, bg->GetHeight() - bgSkipLines}));

    CPictureView fv(*fg, fieldOrder_, static_cast<uint32_t>(field), true);
    CPictureView bv(*bg, fieldOrder_, static_cast<uint32_t>(field), false);
    CPictureView dv(*dst, fieldOrder_, static_cast<uint32_t>(field), false);
    // Both rectangles have the same size but lie in their own picture's coordinates, each moved by
    // its own skip.
    CRect fgRect = fgFrame;
    fgRect.Offset(fgSkipColumns, fgSkipLines);
    fgRect.SetRight(fgRect.left + columns);
    fgRect.SetBottom(fgRect.top + lines);
    fv.SetROI(fgRect);
    CRect bgRect = bgFrame;
    bgRect.Offset(bgSkipColumns, bgSkipLines);
    bgRect.SetRight(bgRect.left + columns);
    bgRect.SetBottom(bgRect.top + lines);
    // Within the background's region (the destination's), so that no line or column outside it is
    // written.
    bgRect.Intersect(bv.GetROI());

    // One field uses every second line, so the pitches below are doubled and the line counts are
    // taken at this step.
    const int32_t step = field == 0 ? 1 : 2;
    bool shifted = false;
    // Measured before any shift of bgRect; the shift of two lines further down is made up for
    // through upperExtra.
    const int32_t upper = bv.GetUpperLines(bgRect);
    int32_t middle = bv.GetMiddleLines(bgRect, &shifted);
    int32_t upperExtra = 0;
    // When the background's band had to move to reach its field, the foreground moves a line as
    // well, which keeps the two in register.
    if (shifted) {
        fv.SetLineShift(1);
    } else if (dst->IsTopFieldFirst() && field == 2 && h && !v) {
        // The odd field of an even-first picture, moved horizontally only: the band starts two
        // lines lower, and the foreground is read two lines lower with it.
        const int32_t lower = bv.GetLowerLines(bgRect);
        bgRect.Offset(0, 2);
        bgRect.Intersect(bv.GetPlacement());
        upperExtra = 2;
        // lower was taken before the move. With 0 lines below the band the move pushes two lines
        // out, with 1 it pushes out one, and with 2 or more none.
        if (lower <= 2) middle -= 2 - lower;
        fv.SetLineShift(2);
    }
    // Asked after the line shift, so the lines the shift used up at the foreground's end are not
    // read.
    middle = std::max(0, std::min(middle, fv.GetMiddleLines()));
    overlay::LinePlan plan;
    plan.upper = overlay::WalkedLines(upper + upperExtra, step);
    plan.middle = overlay::WalkedLines(middle, step);
    {
        const CRect roi = bv.GetROI(), placement = bv.GetPlacement();
        const int32_t first = bv.MapLine(roi.top - placement.top);
        // Taken as the remainder of the region's whole walk, so that the three parts add up to it;
        // the max covers bands that already reach the end.
        plan.lower = std::max(0, overlay::WalkedLines(roi.bottom - placement.top - first, step) - plan.upper -
                                     plan.middle);
    }
    plan.left = bv.GetLeftPixels(bgRect);
    plan.width = bv.GetMiddlePixels(bgRect);
    plan.right = bv.GetRightPixels(bgRect);
    // A negative run means the rectangle and the region do not overlap in columns, so the middle
    // band is dropped altogether.
    if (plan.width < 0 || plan.left < 0 || plan.right < 0) plan.middle = plan.width = plan.left = plan.right = 0;

    uint8_t* d = dv.GetAddress();
    const uint8_t* b = bv.GetAddress();
    const uint8_t* f = fv.GetAddress();
    const bool bAlpha = yuv && bg->HasAlpha(), fAlpha = yuv && fg->HasAlpha();
    uint8_t* da = bAlpha ? dv.GetPlaneAddress(3) : nullptr;
    const uint8_t* ba = bAlpha ? bv.GetPlaneAddress(3) : nullptr;
    const uint8_t* fa = fAlpha ? fv.GetPlaneAddress(3) : nullptr;
    // Checked while nothing has been written, so a refusal leaves the destination as it was.
    if ((fBits == 24 && yuv && !fa) || (bBits == 24 && yuv && (!ba || !da))) return refused;
    if (inPlace) {
        // In place, the margins already hold the right pixels. Both pointers therefore start at
        // the band itself and all four margin counts become 0. This has to come before the byte
        // runs are worked out from plan.left and plan.right.
        d = dv.GetAddressOf(bgRect);
        b = d;
        if (bAlpha) {
            da = dv.GetPlaneAddressOf(bgRect, 3);
            ba = da;
        }
        plan.upper = plan.lower = plan.left = plan.right = 0;
    }
    // Widened before the multiplication, so the product is signed and of pointer size.
    const ptrdiff_t dp = ptrdiff_t(dst->GetPitch(false)) * step, bp = ptrdiff_t(bg->GetPitch(false)) * step,
                    fp = ptrdiff_t(fg->GetPitch(false)) * step;
    const ptrdiff_t dap = bAlpha ? ptrdiff_t(dst->GetPlanePitch(3, false)) * step : 0;
    const ptrdiff_t bap = bAlpha ? ptrdiff_t(bg->GetPlanePitch(3, false)) * step : 0;
    const ptrdiff_t fap = fAlpha ? ptrdiff_t(fg->GetPlanePitch(3, false)) * step : 0;
    const int32_t bpp = static_cast<int32_t>(bg->GetBytesPerPixel());
    const int32_t fbpp = static_cast<int32_t>(fg->GetBytesPerPixel());
    const CRect roi = bv.GetROI(), place = bv.GetPlacement();
    const int32_t regionBytes = yuv ? bv.GetLineBytes() : bv.GetROIWidth() * bpp;
    const int32_t regionAlpha = bv.GetPlaneLineBytes(3);
    // A 4:2:2 run is measured from its starting column as well as its length, so each run passes
    // its own start relative to the placement; RGB needs just the pixel count.
    const int32_t leftBytes = yuv ? overlay::RunBytes422(roi.left - place.left, plan.left) : plan.left * bpp;
    const int32_t midBytes = yuv ? overlay::RunBytes422(bgRect.left - place.left, plan.width) : plan.width * bpp;
    const int32_t rightBytes = yuv ? overlay::RunBytes422(bgRect.right - place.left, plan.right) : plan.right * bpp;

    int32_t line = 0;
    auto copyLine = [&](int32_t l) {
        overlay::CopyBytes(processorInfo_, d + l * dp, b + l * bp, regionBytes);
        if (bAlpha) overlay::CopyBytes(processorInfo_, da + l * dap, ba + l * bap, regionAlpha);
    };
    // line runs on through the upper, middle and lower loops, so each loop starts where the
    // previous one stopped.
    for (int32_t i = 0; i < plan.upper; ++i, ++line) copyLine(line);

    // Stand-ins for the foreground line above the first middle line when it has none.
    LineBuffer black, zero;
    const int32_t width = plan.width;
    if (yuv) {
        // The renderer's own black line serves widths up to 998 (2 x 998 + 2 = 1998). A width of
        // 1920 needs 3842 and takes a block of 3840 + 1058 = 4898 bytes, while its alpha line
        // still fits the scratch line. A failure here returns after the upper lines have been
        // copied.
        if (!black.Take(blackLine_, 2 * width + 2 < 2000, size_t(std::max(width, 0)) * 2 + 1058, 0x80, 0x10) ||
            !zero.Take(reinterpret_cast<const uint8_t*>(scratchLine_), width < 4000, size_t(std::max(width, 0)) + 1056,
                       0, 0))
            return 4;
    } else if (!black.Take(reinterpret_cast<const uint8_t*>(scratchLine_), width * 4 < 4000,
                           size_t(std::max(width, 0)) * 4 + 1056, 0, 0)) {
        return 4;
    }

    const overlay::SubWeights w = overlay::SubPixelWeights(h, v, split.fracX, split.fracY);
    // Both also stands when neither flag is set, but the middle loops then skip every line.
    overlay::SubMode mode = overlay::SubMode::Both;
    if (h && !v) mode = overlay::SubMode::Horiz;
    if (v && !h) mode = overlay::SubMode::Vert;

    // Whether the first middle line has a foreground line above it (of its field).
    const int32_t firstRow = fv.MapLine(fgRect.top - fgFrame.top);
    // Within a field the line above is two rows up: row 1 has none, row 2 has row 0.
    const bool lineAbove = firstRow - step >= 0;

    if (!yuv) {
        const auto routines = overlay::SelectRgb1BlendRoutines(overlay::OverlayCpuLevel(processorInfo_));
        overlay::Rgb1Op op;
        // A foreground without alpha needs no shaping. Over a background without alpha the
        // foreground's shaping picks the form; when both have alpha, the background's does.
        if (fBits == 24) op = bBits == 24 ? overlay::kRgb1_24_24 : overlay::kRgb1_32_24;
        else if (bBits == 24) op = fg->IsPremultiplied() ? overlay::kRgb1_24_32_Premul : overlay::kRgb1_24_32;
        else op = bg->IsPremultiplied() ? overlay::kRgb1_32_32_Premul : overlay::kRgb1_32_32;
        const overlay::Rgb1Row row = routines.Choose(mode, op, width);
        static const uint8_t zeroPixel[4] = {0, 0, 0, 0};
        for (int32_t i = 0; i < plan.middle; ++i, ++line) {
            // The counter still advances, which keeps the lower lines in their places.
            if (!(h || v)) continue;
            uint8_t* dl = d + line * dp;
            const uint8_t* bl = b + line * bp;
            const uint8_t* fl = f + i * fp;
            PlainCopy(dl, bl, leftBytes);
            PlainCopy(dl + leftBytes + midBytes, bl + leftBytes + midBytes, rightBytes);
            if (width <= 0) continue;
            overlay::Rgb1Line l;
            l.dst = dl + leftBytes;
            l.bg = bl + leftBytes;
            l.fg = fl;
            // fp includes the field step, so the neighbour comes from the same field. From the
            // second line on there is always a foreground line above.
            l.up = i > 0 || lineAbove ? fl - fp : black.data;
            // With columns skipped, the pixel before the run is real picture data; at the
            // picture's edge a zero pixel, alpha included, stands in.
            l.left = fgSkipColumns > 0 ? fl - fbpp : zeroPixel;
            l.width = width;
            row(l, w);
        }
    } else {
        const auto routines = overlay::SelectYuv1BlendRoutines(overlay::OverlayCpuLevel(processorInfo_));
        overlay::Yuv1Op op;
        // A 16-bit foreground uses this form over either background depth, since its colour
        // replaces the background's without blending. The alpha plane is then handled after the
        // loop.
        if (fBits == 16) op = overlay::kYuv1_16_16;
        else if (bBits == 16) op = fg->IsPremultiplied() ? overlay::kYuv1_16_24_Premul : overlay::kYuv1_16_24;
        else op = bg->IsPremultiplied() ? overlay::kYuv1_24_24_Premul : overlay::kYuv1_24_24;
        const overlay::Yuv1Row row = routines.Choose(mode, op, width);
        // One pair of left context: four colour bytes and two alpha bytes, used when the run
        // starts at the foreground's first column.
        static const uint8_t blackPair[4] = {0x80, 0x10, 0x80, 0x10}, zeroAlphas[2] = {0, 0};
        const bool alphaWalk = bAlpha && fAlpha;
        // Kept because the opaque alpha pass below walks the same lines again after line has moved
        // on.
        const int32_t firstLine = line;
        for (int32_t i = 0; i < plan.middle; ++i, ++line) {
            if (!(h || v)) continue;
            uint8_t* dl = d + line * dp;
            const uint8_t* bl = b + line * bp;
            const uint8_t* fl = f + i * fp;
            const uint8_t* fal = fAlpha ? fa + i * fap : nullptr;
            PlainCopy(dl, bl, leftBytes);
            // The alpha plane has one byte per pixel, so pixel counts serve directly as byte
            // counts.
            if (alphaWalk) PlainCopy(da + line * dap, ba + line * bap, plan.left);
            if (width > 0) {
                const bool above = i > 0 || lineAbove;
                overlay::Yuv1Line l;
                l.dst = dl + leftBytes;
                // Null unless both pictures have alpha, as only then does the row routine produce
                // an output alpha.
                l.dstA = alphaWalk ? da + line * dap + plan.left : nullptr;
                l.bg = bl + leftBytes;
                l.bgA = bAlpha ? ba + line * bap + plan.left : nullptr;
                l.fg = fl;
                l.fgA = fal;
                // The vertical 16-bit form reads its first line itself when nothing lies above it.
                l.up = above ? fl - fp : op == overlay::kYuv1_16_16 && mode == overlay::SubMode::Vert ? fl : black.data;
                // Above the picture the alpha counts as 0, so the first line fades in from
                // transparent when moved vertically.
                l.upA = fAlpha ? (above ? fal - fap : zero.data) : nullptr;
                l.prev = fgSkipColumns > 0 ? fl - 4 : blackPair;
                l.prevA = fAlpha && fgSkipColumns > 0 ? fal - 2 : zeroAlphas;
                l.width = width;
                row(l, w);
            }
            PlainCopy(dl + leftBytes + midBytes, bl + leftBytes + midBytes, rightBytes);
            if (alphaWalk)
                PlainCopy(da + line * dap + plan.left + width, ba + line * bap + plan.left + width, plan.right);
        }
        // A 16-bit foreground over a 24-bit background: opaque under the foreground.
        if (bAlpha && !fAlpha && (h || v)) {
            for (int32_t i = 0; i < plan.middle; ++i) {
                uint8_t* dal = da + (firstLine + i) * dap;
                const uint8_t* bal = ba + (firstLine + i) * bap;
                // In place both margins are 0, and the fill is the only write.
                PlainCopy(dal, bal, plan.left);
                if (width > 0) std::memset(dal + plan.left, 0xFF, static_cast<size_t>(width));
                PlainCopy(dal + plan.left + width, bal + plan.left + width, plan.right);
            }
        }
    }
    // These lines lie below the band and are copied across the region's full width, alpha
    // included.
    for (int32_t i = 0; i < plan.lower; ++i, ++line) copyLine(line);
    return 0;
}

}  // namespace Mixup
