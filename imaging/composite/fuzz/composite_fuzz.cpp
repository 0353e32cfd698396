// libFuzzer target over the compositor's wipes and the chroma keyer: the first bytes choose the
// operation (the plain wipe on views or raw rows, the wipe with a border, the colour-converting wipe,
// the chroma keyer with or without background and key view), each image's layout,
// size, origin and scan, each view's region and field, the style, the MMX-only flag, and the
// parameters (from a palette of edges: NaN, infinities, extremes, or any double); the rest fills
// the pixels. A fuzzer in the clang fuzz build (scripts/fuzz); the test build replays its seeds. An input reaches
// the compositor when the operation succeeds.
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "imaging/composite/chroma_keyer.h"
#include "imaging/composite/compositor.h"
#include "imaging/model/image.h"
#include "imaging/model/image_view.h"
#include "testing/fuzz_seeds.h"

namespace {

using namespace Oru;

// A forward cursor over the fuzz input, which it points at without owning. What a byte means is
// set purely by the order of the reads, so adding, dropping or moving one call to Next shifts the
// meaning of the bytes after it and changes what existing seeds exercise.
struct Reader {
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    // Past the end this yields 0 and stays put, so a short or empty input still decodes into a
    // complete set of choices.
    uint8_t Next() { return at < size ? data[at++] : 0; }
    double Param() {
        static const double edge[] = {0.0,
                                      1.0,
                                      0.5,
                                      -1.0,
                                      1e-300,
                                      -1e300,
                                      1e300,
                                      32768.0,
                                      40000.0,
                                      255.0,
                                      std::numeric_limits<double>::quiet_NaN(),
                                      std::numeric_limits<double>::infinity(),
                                      -std::numeric_limits<double>::infinity(),
                                      std::numeric_limits<double>::denorm_min(),
                                      2.0,
                                      -0.004};
        // Three quarters of the byte values pick from the table and cost one byte: 0x1A is 26, 26
        // % 16 is 10, which is NaN. From 0xC0 up, eight more bytes are taken as the raw bits of a
        // double.
        const uint8_t c = Next();
        if (c < 0xC0) return edge[c % 16];
        uint64_t bits = 0;
        // The first byte read ends up most significant, so 3F F0 followed by six zero bytes gives
        // 1.0.
        for (int i = 0; i < 8; ++i) bits = bits << 8 | Next();
        double d;
        std::memcpy(&d, &bits, 8);
        return d;
    }
};

std::unique_ptr<Image> MakeImage(Reader& r) {
    const uint8_t layout = r.Next();
    ColorSpaceEnum cs = ColorSpaceRGB;
    AggregateChannelSamplingEnum s = Sampling4444;
    ComponentOrderEnum order = OrderRGB;
    AggregateBitsPerChannelEnum bits = Bits8;
    // Remainder 0 keeps the defaults set above, 8-bit RGB at 4444; the alpha layouts override
    // colour space and depth but leave sampling and order alone.
    switch (layout % 8) {
        case 0:
            break;
        case 1:
            cs = ColorSpaceYCrCb, order = OrderCbYCr;
            break;
        case 2:
            cs = ColorSpaceYCrCb, s = Sampling422, order = OrderCbYCr;
            break;
        case 3:
            cs = ColorSpaceYCrCb, s = Sampling4224, order = OrderCbYCr;
            break;
        case 4:
            cs = ColorSpaceAlpha;
            break;
        case 5:
            cs = ColorSpaceAlpha, bits = Bits16;
            break;
        case 6:
            cs = ColorSpaceAlpha, bits = Bits32;
            break;
        default:
            s = Sampling444;
            break;
    }
    // Width runs from 1 to 40 and height from 1 to 12: no image is empty, and odd widths occur
    // with the subsampled layouts too.
    const uint32_t w = 1 + r.Next() % 40, h = 1 + r.Next() % 12;
    // One byte carries several choices: bit 0 the origin, the bits above it modulo 3 the scan,
    // bits 3 and 4 the alignment, bit 6 the alpha description. The scan's remainder uses all seven
    // upper bits, so changing another flag can change the scan as well.
    const uint8_t flags = r.Next();
    const OriginEnum origin = (flags & 1) ? BottomUp : TopDown;
    const ScanStyleEnum scan = static_cast<ScanStyleEnum>((flags >> 1) % 3);
    // The exponent is 0, 2, 4 or 6, giving an alignment of 1, 4, 16 or 64; flags 0x18 gives 3,
    // then 6, then 64.
    const uint32_t alignment = 1u << ((flags >> 3) % 4 * 2);
    ImageDescriptor d(w, h, cs, s, order, Packed, scan, FieldPackingDefault, origin, bits, 1.0f, Straight);
    auto image = std::make_unique<Image>(d, alignment, alignment);
    if (flags & 0x40) image->SetAlphaChannelDescription(AlphaShapingIgnored);
    return image;
}

// Fills each plane from the input at a stride of 7, wrapping round, without advancing the reader.
// With 16 bytes and the cursor at 10, the pixels take bytes 10, 1, 8 and so on. Wrapping also
// brings in the header bytes, and each plane begins at the same offset. The size test keeps an
// empty input from a remainder by zero.
void Fill(Reader& r, Image& im) {
    for (uint32_t c = 0; c < im.GetNumberOfChannels(); ++c) {
        uint8_t* p = im.GetMemoryPointer(c);
        if (!p) continue;
        const uint32_t bytes = im.GetMemorySize(c);
        for (uint32_t i = 0; i < bytes; ++i) p[i] = r.size ? r.data[(r.at + i * 7) % r.size] : 0;
    }
}

void SetView(Reader& r, ImageView& v, Image* im) {
    const uint8_t f = r.Next();
    // The top bit chooses the view of the whole image with a field set afterwards; otherwise four
    // more bytes describe a rectangle.
    if (f & 0x80) {
        v.Set(im);
        v.SetFieldOfInterest(static_cast<WhichFieldEnum>(f % 5));
        return;
    }
    // The signed remainder keeps the sign, so left spans -47 to 47 and top -15 to 15: byte 0xF0 is
    // -16 and puts the corner outside the image. Regions may thus overhang the image or miss it.
    const int32_t left = static_cast<int8_t>(r.Next()) % 48, top = static_cast<int8_t>(r.Next()) % 16;
    v.Set(im, Rectangle(left, top, r.Next() % 48, r.Next() % 16), static_cast<WhichFieldEnum>(f % 5));
}

// Raw rows: `rowBytes` bytes per row, a pitch of that plus a gap, negative now and then.
struct Rows {
    std::vector<uint8_t> mem;
    // Points into `mem`, so a copied Rows would still refer to the buffer of the one it was copied
    // from.
    uint8_t* origin;
    int32_t pitch;
    Rows(Reader& r, uint32_t rowBytes, uint32_t height) {
        const uint8_t f = r.Next();
        // The gap is 0, 4, 8 or 12 bytes, then the sum is rounded up to a multiple of four so that
        // each row starts on a word: 5 bytes with a gap of 4 make a stride of 12.
        const uint32_t stride = (rowBytes + (f % 4) * 4 + 3) & ~3u;
        mem.assign(size_t(stride) * height + 4, 0);
        for (size_t i = 0; i < mem.size(); ++i) mem[i] = r.size ? r.data[(r.at + i * 3) % r.size] : 0;
        const bool up = f & 0x80;
        // For a negative pitch the first row is the last one in memory: three rows of stride 12
        // start at offset 24 and go on to 12 and 0. This needs a height of at least 1, since
        // height - 1 is unsigned.
        origin = mem.data() + (up ? size_t(stride) * (height - 1) : 0);
        pitch = up ? -int32_t(stride) : int32_t(stride);
    }
    uint32_t* Words() { return reinterpret_cast<uint32_t*>(origin); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Reader r{data, size};
    const uint8_t op = r.Next();
    OruCompositor c;
    c.SetMMXonlyStyle(op & 0x80);
    // The signed remainder gives -7 to 7, so style values below zero are tried too.
    const auto style = static_cast<ProcessingStyleEnum>(int8_t(r.Next()) % 8);
    int32_t status = -1;
    switch (op % 5) {
        case 4: {
            // Declared before the views, so the images are destroyed after the views that refer to
            // them.
            std::unique_ptr<Image> images[4];
            ImageView views[4];
            for (int i = 0; i < 4; ++i) images[i] = MakeImage(r);
            for (int i = 0; i < 4; ++i) SetView(r, views[i], images[i].get());
            // Filling does not consume input, so the parameters read next come from the same bytes
            // that the first pixels took. Filling after the views are decoded keeps the pixel
            // start clear of the layout bytes.
            for (auto& im : images) Fill(r, *im);
            ChromaKeyerYUV k;
            k.SetHueAngle(r.Param()), k.SetAcceptanceAngle(r.Param()), k.SetSaturationMinimum(r.Param());
            k.SetSpillSuppressionAngle(r.Param()), k.SetSpillSuppressionGain(r.Param());
            k.SetKeyOffset(r.Param()), k.SetKeyGain(r.Param());
            // Bits 0 and 1 set the two inversions, bit 2 chooses a split height of 0 to 15 over
            // the maximum value, bit 3 is the split's second argument, and bits 4 and 5 decide
            // whether the second and fourth views are passed or left null.
            const uint8_t f = r.Next();
            k.SetInvertKeyBeforePostProcessing(f & 1), k.SetInvertKeyAfterPostProcessing(f & 2);
            k.SetSplitScreenHeight(f & 4 ? r.Next() % 16 : 0xFFFFFFFFu, f & 8);
            status = k.Do(views[0], f & 16 ? &views[1] : nullptr, views[2], f & 32 ? &views[3] : nullptr, style);
            break;
        }
        case 0:
        case 1: {
            std::unique_ptr<Image> images[4];
            ImageView views[4];
            for (int i = 0; i < 4; ++i) images[i] = MakeImage(r);
            for (int i = 0; i < 4; ++i) SetView(r, views[i], images[i].get());
            for (auto& im : images) Fill(r, *im);
            // All four are read for both wipes, though the plain one uses two, so the same input
            // decodes alike up to this point whichever of the two runs.
            const double position = r.Param(), a = r.Param(), b = r.Param(), d = r.Param();
            // The border wipe reads one more byte and spreads it into four differing ones: 2
            // becomes 0x02060A0E.
            if (op % 5 == 0)
                status = c.CompositeTwoSrcAndAlphaGradient(views[0], views[1], views[2], views[3], position, a, style);
            else
                status = c.CompositeTwoSrcAndAlphaGradientWithBorder(views[0], views[1], views[2], views[3], position, a,
                                                                     b, d, uint32_t(r.Next()) * 0x01030507u, style);
            break;
        }
        default: {
            // Width may be 0, up to 69, while height is 1 to 6 because Rows needs at least one
            // row.
            const uint32_t width = r.Next() % 70, height = 1 + r.Next() % 6;
            const bool csc = op % 5 == 3;
            // Converting sources store two pixels in four bytes, an odd width rounding up to a
            // full pair: width 5 takes 12 bytes, against 20 for 32-bit pixels.
            const uint32_t sourceBytes = csc ? 4 * ((width + 1) / 2) : 4 * width;
            Rows a(r, sourceBytes, height), b(r, sourceBytes, height), map(r, width, height), d(r, 4 * width, height);
            const double t = r.Param(), k = r.Param();
            const uint32_t raw = uint32_t(style);
            if (csc)
                status = c.CompositeTwoSrcCSCAndAlphaGradient(a.Words(), b.Words(), map.Words(), d.Words(), width,
                                                              height, a.pitch, b.pitch, map.pitch, d.pitch, t, k, raw);
            else
                status = c.CompositeTwoSrcAndAlphaGradient(a.Words(), b.Words(), map.Words(), d.Words(), width, height,
                                                           a.pitch, b.pitch, map.pitch, d.pitch, t, k, raw);
            break;
        }
    }
    if (status == 0) fuzzing::Reached();
    return 0;
}
