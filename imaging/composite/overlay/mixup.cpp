/*
 * Turns image views into placed pictures and hands them to the renderer, either to blend a
 * foreground over a background or to centre one image in another. The public calls wrap an
 * unguarded body that checks memory, colour space and format before it builds any picture. The
 * output image supplies the frame at (0, 0); the other pictures are centred on it and their
 * regions move with them. The output view alone chooses the field. The output image's shaping is
 * updated only after a render that returns 0.
 */
#include "imaging/composite/overlay/mixup.h"

#include <algorithm>
#include <memory>
#include <new>

#include "imaging/composite/overlay/overlay_image_record.h"
#include "imaging/composite/overlay/overlay_picture.h"
#include "imaging/composite/overlay/overlay_processor.h"
#include "imaging/composite/overlay/overlay_renderer.h"
#include "imaging/composite/overlay/overlay_status.h"
#include "imaging/model/processor_info.h"

namespace Oru::MixupPosition {

namespace {

using Lumbo::CPicture;
using Lumbo::CRect;

// Region edges are summed in 64 bits, since an origin plus a size can pass the 32-bit range; this
// pins such a sum to the limit instead of letting it wrap.
int32_t Clamp32(int64_t v) {
    return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

// Must pass before KnownColorSpace is asked, because that one uses the image pointer unchecked.
bool HasImageAndMemory(const ImageView& v) { return v.GetImage() && v.GetImage()->GetMemoryPointer(0); }

bool KnownColorSpace(const ImageView& v) {
    const ColorSpaceEnum c = v.GetImage()->GetColorSpace();
    return c == ColorSpaceRGB || c == ColorSpaceYCrCb;
}

// The picture over a view's image: its first channel, and for 4:2:2 + alpha its alpha channel.
int32_t MakePicture(const ImageView& view, const OverlayImageRecord& record, std::unique_ptr<CPicture>& out) {
    Image* image = view.GetImage();
    uint8_t* alpha = nullptr;
    uint32_t alphaPitch = 0;
    if (record.compression == kBiYuv && record.bitCount == 24) {
        alpha = image->GetMemoryPointer(3);
        // A one-line plane keeps no pitch; its line is the picture's width.
        alphaPitch = image->GetHeight(3) > 1 ? image->GetPitch(3) : image->GetWidth(3);
        // Refused here, before the picture exists, so a 4:2:2 + alpha picture is built only with
        // an alpha pointer and a pitch that is not 0.
        if (!alpha || alphaPitch == 0) return kStatusAlphaPlaneMissing;
    }
    out = std::make_unique<CPicture>(record, image->GetOrigin() == BottomUp ? Lumbo::kBottomLeft : Lumbo::kTopLeft,
                                     image->GetMemoryPointer(0), image->GetPitch(0), alpha, alphaPitch, 16);
    return kOverlayOk;
}

// The frame picture: frame (0, 0, w, h), region the view's clipped to it.
void PlaceFrame(CPicture* p, const ImageView& view) {
    const int64_t w = p->GetWidth(), h = p->GetHeight();
    const Rectangle r = view.GetRegionOfInterest();
    p->SetPlacement(CRect(0, 0, Clamp32(w), Clamp32(h)));
    // In a frame 80 wide, a region with left -10 and width 100 becomes 0 to min(80, 90) = 80.
    p->SetROI(CRect(Clamp32(std::max<int64_t>(r.getLeft(), 0)), Clamp32(std::max<int64_t>(r.getTop(), 0)),
                    Clamp32(std::min<int64_t>(w, int64_t(r.getLeft()) + r.getWidth())),
                    Clamp32(std::min<int64_t>(h, int64_t(r.getTop()) + r.getHeight()))));
}

// A picture centred on the frame picture (negative offsets when it is larger), its region moved
// with it and clipped to its frame.
void PlaceCentred(CPicture* p, const ImageView& view, const CPicture* frame) {
    const int64_t w = frame->GetWidth(), h = frame->GetHeight();
    const int64_t wp = p->GetWidth(), hp = p->GetHeight();
    // Division truncates toward zero: 640 columns in 720 give dx = 40, while 103 in 100 give -3 /
    // 2 = -1, so the odd spare column falls on the right.
    const int64_t dx = (w - wp) / 2, dy = (h - hp) / 2;
    const Rectangle r = view.GetRegionOfInterest();
    const int64_t l = r.getLeft(), t = r.getTop();
    p->SetPlacement(CRect(Clamp32(dx), Clamp32(dy), Clamp32(dx + wp), Clamp32(dy + hp)));
    // The view's region is relative to its own image, hence the added offset. With dx = 40, a
    // picture 640 wide and a region from 10 of width 700, the result runs from 50 to min(680, 750)
    // = 680.
    p->SetROI(CRect(Clamp32(std::max(dx, l + dx)), Clamp32(std::max(dy, t + dy)),
                    Clamp32(std::min(dx + wp, l + r.getWidth() + dx)), Clamp32(std::min(dy + hp, t + r.getHeight() + dy))));
}

// Moves a picture that starts on an odd column one column left, so that it starts on a 4:2:2 pair.
// The region moves by the same amount, which keeps it over the same pixels; a left of -1 becomes
// -2.
void EvenColumn(CPicture* p) {
    CRect place = p->GetPlacement(), roi = p->GetROI();
    if (!(place.left & 1)) return;
    place.Offset(-1, 0);
    roi.Offset(-1, 0);
    p->SetPlacement(place);
    p->SetROI(roi);
}

// After a render: the result image's shaping says what its pixels are now.
void SetShaping(Image* image, const CPicture& picture) {
    // An image without alpha keeps the shaping it had.
    if (picture.HasAlpha()) image->SetPixelShaping(picture.IsPremultiplied() ? Shaped : Straight);
}

int32_t DoUnguarded(ImageView& fgView, ImageView& bgView, ImageView& resultView) {
    if (!overlay::GetOverlayProcessorInfo()) return kProcessorInfoMissing;
    if (!HasImageAndMemory(fgView) || !HasImageAndMemory(bgView) || !HasImageAndMemory(resultView))
        return kMissingImageOrPlane;
    if (!KnownColorSpace(fgView) || !KnownColorSpace(bgView) || !KnownColorSpace(resultView))
        return kUnsupportedPacking;
    // The foreground's colour space is the reference for the other two.
    const ColorSpaceEnum cs = fgView.GetImage()->GetColorSpace();
    if (bgView.GetImage()->GetColorSpace() != cs || resultView.GetImage()->GetColorSpace() != cs)
        return kImagesDisagree;
    OverlayImageRecord fgRecord, bgRecord, resultRecord;
    for (auto [record, view] : {std::pair{&fgRecord, &fgView}, {&bgRecord, &bgView}, {&resultRecord, &resultView}})
        if (const int32_t s = FillOverlayImageRecord(record, view->GetImage())) return s;
    // Equal colour spaces do not settle it: the records' formats must match as well, as one
    // renderer path serves all three pictures.
    if (resultRecord.compression != fgRecord.compression || bgRecord.compression != fgRecord.compression)
        return kImagesDisagree;
    std::unique_ptr<CPicture> fg, bg, result;
    if (const int32_t s = MakePicture(fgView, fgRecord, fg)) return s;
    if (const int32_t s = MakePicture(bgView, bgRecord, bg)) return s;
    if (const int32_t s = MakePicture(resultView, resultRecord, result)) return s;
    PlaceFrame(result.get(), resultView);
    PlaceCentred(bg.get(), bgView, result.get());
    PlaceCentred(fg.get(), fgView, result.get());
    const WhichFieldEnum field = resultView.GetFieldOfInterest();
    // Other field choices are refused before anything is drawn.
    if (field != WholeFrame && field != EvenLinesField && field != OddLinesField) return kStatusUnknownFormat;
    const uint32_t mode = field == WholeFrame ? 0 : 1;
    // The selector is 2 for the frame, 0 for the even lines and 1 for the odd ones; Center numbers
    // the same choices differently.
    const uint32_t selector = field == WholeFrame ? 2 : field == EvenLinesField ? 0 : 1;
    // In field mode every scan style except InterlacedEvenFirst gives 1; a whole frame always
    // gives 0.
    const uint32_t fieldOrder = mode == 1 && resultView.GetImage()->GetScanStyle() != InterlacedEvenFirst ? 1 : 0;
    const ::Mixup::COverlayParams params(bgRecord.compression, bg->HasAlpha(), mode, selector, fieldOrder, &bgRecord);
    EvenColumn(fg.get());
    EvenColumn(result.get());
    ::Mixup::COverlay renderer;
    // Zero offsets and both sub-pixel flags off: this entry asks for whole-pixel placement only.
    const int32_t status = renderer.Render(params, result.get(), fg.get(), bg.get(), 0.0, 0.0, false, false, 0);
    if (status == 0) SetShaping(resultView.GetImage(), *result);
    return status;
}

int32_t CenterUnguarded(ImageView& srcView, ImageView& dstView) {
    if (!overlay::GetOverlayProcessorInfo()) return kProcessorInfoMissing;
    if (!HasImageAndMemory(srcView) || !HasImageAndMemory(dstView)) return kMissingImageOrPlane;
    if (!KnownColorSpace(srcView) || !KnownColorSpace(dstView)) return kUnsupportedPacking;
    if (srcView.GetImage()->GetColorSpace() != dstView.GetImage()->GetColorSpace()) return kImagesDisagree;
    OverlayImageRecord srcRecord, dstRecord;
    if (const int32_t s = FillOverlayImageRecord(&srcRecord, srcView.GetImage())) return s;
    if (const int32_t s = FillOverlayImageRecord(&dstRecord, dstView.GetImage())) return s;
    if (srcRecord.compression != dstRecord.compression) return kImagesDisagree;
    std::unique_ptr<CPicture> src, dst;
    if (const int32_t s = MakePicture(srcView, srcRecord, src)) return s;
    if (const int32_t s = MakePicture(dstView, dstRecord, dst)) return s;
    PlaceFrame(dst.get(), dstView);
    PlaceCentred(src.get(), srcView, dst.get());
    const WhichFieldEnum which = dstView.GetFieldOfInterest();
    if (which != WholeFrame && which != EvenLinesField && which != OddLinesField) return kStatusUnknownFormat;
    // CenterRGB and CenterYUV take 0 for the frame, 1 for the even lines and 2 for the odd ones.
    const int32_t field = which == WholeFrame ? 0 : which == EvenLinesField ? 1 : 2;
    ::Mixup::COverlay renderer;
    int32_t status;
    // Pair alignment is applied on the YUV path alone; RGB pictures keep an odd starting column
    // here.
    if (srcRecord.compression == kBiYuv) {
        EvenColumn(src.get());
        EvenColumn(dst.get());
        status = renderer.CenterYUV(dst.get(), src.get(), field);
    } else {
        status = renderer.CenterRGB(dst.get(), src.get(), field);
    }
    if (status == 0) SetShaping(dstView.GetImage(), *dst);
    return status;
}

}  // namespace

int32_t Mixup::Do(ImageView& foreground, ImageView& background, ImageView& result, ProcessingStyleEnum) {
    try {
        // A local object, so it lasts through the whole render and is destroyed on every way out,
        // exceptions included.
        const LibraryFloatMode floatMode(overlay::GetOverlayProcessorInfo());
        return DoUnguarded(foreground, background, result);
    } catch (const std::bad_alloc&) {
        // This handler has to stand before the catch-all, which would otherwise take the
        // allocation failure and report the general status.
        return kStatusOutOfMemory;
    } catch (...) {
        return kStatusCatastrophicFailure;
    }
}

int32_t Mixup::Center(ImageView& source, ImageView& destination, ProcessingStyleEnum) {
    try {
        // Same guard and same order of handlers as in Do.
        const LibraryFloatMode floatMode(overlay::GetOverlayProcessorInfo());
        return CenterUnguarded(source, destination);
    } catch (const std::bad_alloc&) {
        return kStatusOutOfMemory;
    } catch (...) {
        return kStatusCatastrophicFailure;
    }
}

}  // namespace Oru::MixupPosition
