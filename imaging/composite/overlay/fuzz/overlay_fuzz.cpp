// libFuzzer target over the overlay's front end: the first bytes choose the operation (Do or
// Center, or the renderer's own sub-pixel request, which the front end never makes), each image's
// layout, size, origin, shaping, scan style, field packing and line alignment (so pitches from
// tight to padded), each view's region and field, and whether the result is the background itself;
// the rest fills the pixels. An input reaches the overlay when the operation succeeds.
// A fuzzer in the clang fuzz build (scripts/fuzz); the test build replays its seeds.
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "imaging/composite/overlay/mixup.h"
#include "imaging/composite/overlay/overlay_image_record.h"
#include "imaging/composite/overlay/overlay_picture.h"
#include "imaging/composite/overlay/overlay_renderer.h"
#include "imaging/model/image.h"
#include "imaging/model/image_view.h"
#include "testing/fuzz_seeds.h"

namespace {

using namespace Oru;

struct Reader {
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    uint8_t Next() { return at < size ? data[at++] : 0; }
};

std::unique_ptr<Image> MakeImage(Reader& r, bool yuv) {
    const uint8_t layout = r.Next();
    // Mostly the operation's colour space; now and then another one, to reach the refusals.
    const bool other = (layout & 0xF0) == 0xF0;
    const bool asYuv = other ? !yuv : yuv;
    const bool alpha = layout & 1;
    ColorSpaceEnum cs = asYuv ? ColorSpaceYCrCb : ColorSpaceRGB;
    AggregateChannelSamplingEnum s = asYuv ? (alpha ? Sampling4224 : Sampling422) : (alpha ? Sampling4444 : Sampling444);
    if ((layout & 0xF0) == 0xE0) s = Sampling420;
    const uint32_t w = 1 + r.Next() % 48, h = 1 + r.Next() % 40;
    const uint8_t flags = r.Next();
    const OriginEnum origin = (flags & 1) ? BottomUp : TopDown;
    const ShapedEnum shaping = (flags & 2) ? Shaped : Straight;
    const ScanStyleEnum scan = static_cast<ScanStyleEnum>((flags >> 2) % 3);
    const FieldPackingEnum packing = static_cast<FieldPackingEnum>((flags >> 4) % 3);
    const uint32_t alignment = 1u << ((flags >> 6) * 2);  // 1, 4, 16, 64
    ImageDescriptor d(w, h, cs, s, asYuv ? (s == Sampling420 ? OrderPlanar : OrderCbYCr) : OrderRGB,
                      s == Sampling420 ? Planar : Packed, scan, packing, origin, 1.0f, shaping);
    return std::make_unique<Image>(d, alignment, alignment);
}

void Fill(Reader& r, Image& im) {
    for (uint32_t c = 0; c < im.GetNumberOfChannels(); ++c) {
        uint8_t* p = im.GetMemoryPointer(c);
        if (!p) continue;
        const uint32_t bytes = im.GetMemorySize(c);
        for (uint32_t i = 0; i < bytes; ++i) p[i] = r.size ? r.data[(r.at + i) % r.size] : 0;
    }
}

void SetView(Reader& r, ImageView& v, Image* im) {
    const int32_t left = static_cast<int8_t>(r.Next()), top = static_cast<int8_t>(r.Next());
    const int32_t width = r.Next() % 64, height = r.Next() % 64;
    const uint8_t f = r.Next();
    const bool whole = f & 0x80;
    const auto field = static_cast<WhichFieldEnum>(f % 5);
    if (whole) {
        v.Set(im);
        v.SetFieldOfInterest(field);
    } else {
        v.Set(im, Rectangle(left, top, width, height), field);
    }
}

// The renderer called directly, as the front end would build its pictures, with a position in
// percent, sub-pixel flags and a quality.
int32_t RenderSubPixel(Reader& r, Image* fgImage, Image* bgImage, Image* resultImage) {
    OverlayImageRecord records[3];
    Image* images[3] = {fgImage, bgImage, resultImage};
    std::unique_ptr<Lumbo::CPicture> pictures[3];
    for (int i = 0; i < 3; ++i) {
        if (FillOverlayImageRecord(&records[i], images[i]) != 0 || !images[i]->GetMemoryPointer(0)) return -1;
        uint8_t* alpha = nullptr;
        uint32_t alphaPitch = 0;
        if (records[i].compression == kBiYuv && records[i].bitCount == 24) {
            alpha = images[i]->GetMemoryPointer(3);
            alphaPitch = images[i]->GetPitch(3);
            if (!alpha) return -1;
        }
        pictures[i] = std::make_unique<Lumbo::CPicture>(records[i], images[i]->GetOrigin() == BottomUp ? 1u : 0u,
                                                        images[i]->GetMemoryPointer(0), images[i]->GetPitch(0), alpha,
                                                        alphaPitch, 16);
    }
    const int32_t w = pictures[2]->GetWidth(), h = pictures[2]->GetHeight();
    pictures[2]->SetPlacement(Lumbo::CRect(0, 0, w, h));
    pictures[2]->SetROI(Lumbo::CRect(0, 0, w, h));
    for (int i = 0; i < 2; ++i) {
        const int32_t pw = pictures[i]->GetWidth(), ph = pictures[i]->GetHeight();
        const int32_t dx = (w - pw) / 2, dy = (h - ph) / 2;
        pictures[i]->SetPlacement(Lumbo::CRect(dx, dy, dx + pw, dy + ph));
        pictures[i]->SetROI(Lumbo::CRect(dx, dy, dx + pw, dy + ph));
    }
    const uint8_t flags = r.Next();
    const double px = static_cast<int8_t>(r.Next()) * 0.37, py = static_cast<int8_t>(r.Next()) * 0.29;
    const Mixup::COverlayParams params(records[1].compression, pictures[1]->HasAlpha(), flags & 1, (flags >> 1) % 3,
                                       (flags >> 3) & 1, &records[1]);
    Mixup::COverlay renderer;
    return renderer.Render(params, pictures[2].get(), pictures[0].get(), pictures[1].get(), px, py, flags & 16,
                           flags & 32, (flags >> 6) & 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Reader r{data, size};
    const uint8_t op = r.Next();
    const bool yuv = op & 2;
    auto fg = MakeImage(r, yuv), bg = MakeImage(r, yuv), result = MakeImage(r, yuv);
    Fill(r, *fg);
    Fill(r, *bg);
    Fill(r, *result);
    ImageView fv, bv, rv;
    SetView(r, fv, fg.get());
    SetView(r, bv, bg.get());
    // Now and then the result is the background itself (in place).
    SetView(r, rv, (op & 4) ? bg.get() : result.get());
    const auto style = static_cast<ProcessingStyleEnum>(r.Next() % 4);
    MixupPosition::Mixup m;
    int32_t status = -1;
    if (op & 8) {
        try {
            status = RenderSubPixel(r, fg.get(), bg.get(), (op & 4) ? bg.get() : result.get());
        } catch (const std::bad_alloc&) {
        }
    } else if (op & 1) {
        status = m.Center(fv, rv, style);
    } else {
        status = m.Do(fv, bv, rv, style);
    }
    if (status == 0) fuzzing::Reached();
    return 0;
}
