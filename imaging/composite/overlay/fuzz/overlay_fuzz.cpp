// libFuzzer target over the overlay's front end: the first bytes choose the operation (Do or
// Center), each image's layout, size, origin, shaping, scan style, field packing and line
// alignment (so pitches from tight to padded), each view's region and field, and whether the
// result is the background itself; the rest fills the pixels.
// Built only with -DMIVO_FUZZ=ON (clang).
#include <cstdint>
#include <cstring>
#include <memory>

#include "imaging/composite/overlay/mixup.h"
#include "imaging/model/image.h"
#include "imaging/model/image_view.h"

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
    if (op & 1) m.Center(fv, rv, style);
    else m.Do(fv, bv, rv, style);
    return 0;
}
