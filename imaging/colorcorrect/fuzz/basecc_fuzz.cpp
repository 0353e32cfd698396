// libFuzzer target over the base colour corrector: the parameter record (any `size`, any values),
// picture sizes, pitches, start offsets, sampling, fields of interest, and the engine's planar run
// and copy back with odd widths. Every picture gets an exactly sized buffer, so a read or write
// outside the described lines is caught. An input reaches the corrector when the operation succeeds.
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "imaging/colorcorrect/basecc/color_corrector.h"
#include "testing/fuzz_seeds.h"

namespace {

// Hands out the input as a run of values in memory order. A value that would cross the end reads
// as zero, and the position still advances past the end, so each later read gives zero too and a
// short input still makes a complete, repeatable case.
struct Reader {
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    template <class T>
    T Next() {
        T v{};
        if (at + sizeof(T) <= size) std::memcpy(&v, data + at, sizeof(T));
        at += sizeof(T);
        return v;
    }
};

// A picture whose buffer holds exactly `pitch` x height bytes after `offset` bytes of lead.
struct Picture {
    // Declared before the image that points into it, so it is destroyed after that image.
    std::vector<uint8_t> memory;
    std::unique_ptr<Oru::Image> image;
    Oru::ImageView view;
    Picture(Reader& in, uint32_t width, uint32_t height) {
        const uint8_t kind = in.Next<uint8_t>();
        // Two bytes a pixel with the width rounded up to even, as 4:2:2 pixels share chroma in
        // pairs: width 5 gives 12 bytes.
        const uint32_t line = 2 * (width + (width & 1));
        const uint32_t shorter = in.Next<uint8_t>() % 3;
        const uint32_t pitch = kind & 1 ? line + in.Next<uint8_t>() % 40 : line > shorter ? line - shorter : 0;
        const size_t offset = in.Next<uint8_t>() % 16;
        memory.assign(offset + size_t(pitch) * height + (height ? 0 : 1), 0x5A);
        const Oru::AggregateChannelSamplingEnum sampling = kind & 2 ? Oru::Sampling4224 : Oru::Sampling422;
        const Oru::ColorSpaceEnum space = kind & 4 ? Oru::ColorSpaceRGB : Oru::ColorSpaceYCrCb;
        const Oru::ImageDescriptor d(width, height, space, kind & 4 ? Oru::Sampling4444 : sampling,
                                     kind & 4 ? Oru::OrderRGB : Oru::OrderCbYCr, Oru::Packed, Oru::Progressive,
                                     Oru::FieldPackingDefault, Oru::TopDown, 1.0f, Oru::Straight);
        image = std::make_unique<Oru::Image>(memory.data() + offset, pitch, d, 1, 1);
        view.Set(image.get());
        view.SetFieldOfInterest(static_cast<Oru::WhichFieldEnum>(in.Next<uint8_t>() % 6));
    }
};

int32_t RunPlanes(Reader& in, const Oru::BaseCC::tagBASECOLORCORRINFO& info) {
    const int32_t width = in.Next<uint8_t>() % 70, height = in.Next<uint8_t>() % 12;
    const int32_t chroma = (width + 1) / 2;
    OverlayImageRecord r{};
    r.size = 160;
    r.width = width;
    r.height = height;
    r.planes = 3;
    r.compression = in.Next<uint8_t>() & 1 ? kBiYuv : kBiRgb;
    r.pitch = uint32_t(width + in.Next<uint8_t>() % 9);
    // The remainder of a signed byte runs from -2 to 2, so the pitch can be less than a chroma
    // line and, at widths up to 4, zero or negative.
    r.chromaPitch = uint32_t(chroma + in.Next<int8_t>() % 3);
    const int32_t mode = in.Next<uint8_t>() % 4;
    // Sizes the buffers only; the record keeps the raw pitch. Width 1 with a remainder of -2
    // stores -1 as 0xFFFFFFFF, which the signed cast recognises, so the chroma planes get 1 byte a
    // line instead of some 4 billion.
    const int32_t cp = int32_t(r.chromaPitch) > 0 ? int32_t(r.chromaPitch) : 1;
    std::vector<uint8_t> y(size_t(r.pitch) * height + 1), cb(size_t(cp) * height + 1), cr(cb.size());
    std::vector<uint8_t> oy(y.size()), ocb(cb.size()), ocr(cb.size());
    BaseCC::CColorCorrector engine;
    if (in.Next<uint8_t>() & 1)
        engine.SetupSeparate(info, in.Next<uint8_t>() & 1);
    else
        engine.Setup(info, in.Next<uint8_t>() & 1);
    const bool inPlace = in.Next<uint8_t>() & 1;
    if (inPlace) return engine.ProcessPlanes(&r, y.data(), cb.data(), cr.data(), y.data(), cb.data(), cr.data(), mode);
    return engine.ProcessPlanes(&r, oy.data(), ocb.data(), ocr.data(), y.data(), cb.data(), cr.data(), mode);
}

int32_t RunCopyBack(Reader& in) {
    const int32_t width = in.Next<uint8_t>() % 70, height = in.Next<uint8_t>() % 12;
    OverlayImageRecord t{};
    t.size = 160;
    t.width = width;
    t.height = height;
    t.planes = 1;
    t.bitCount = 16;
    t.compression = kBiYuv;
    t.yuvLayout = kYuvLayoutPacked422;
    // Width 5 gives 11 to 15 bytes, so the smallest pitch ends one byte short of three whole pixel
    // pairs.
    t.pitch = uint32_t(2 * width + (width & 1) + in.Next<uint8_t>() % 5);
    OverlayImageRecord d = t;
    // The target may be one pixel narrower than the source, which makes its width -1 when the
    // source width is 0. Its pitch still follows the source width.
    d.width = width - in.Next<uint8_t>() % 2;
    d.pitch = uint32_t(2 * width + (width & 1) + in.Next<uint8_t>() % 5);
    std::vector<uint8_t> from(size_t(t.pitch) * height + 1), to(size_t(d.pitch) * height + 1);
    BaseCC::CColorCorrector engine;
    return engine.CopyBack(&d, to.data(), &t, from.data(), in.Next<uint8_t>() % 4);
}

}  // namespace

// The first byte picks the path and its options, the record comes next and the remaining bytes
// feed the chosen path. Changing the order of the reads gives saved inputs another meaning.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Reader in{data, size};
    const uint8_t which = in.Next<uint8_t>();
    Oru::BaseCC::tagBASECOLORCORRINFO info{};
    // With too few bytes left the copy length is 0 and the record keeps its zeros.
    std::memcpy(&info, data + in.at, in.at + sizeof info <= size ? sizeof info : 0);
    in.at += sizeof info;
    // Mostly sizes near the record's own, so the values count.
    if (which & 1) info.size = 38 + (info.size & 3) - 1;
    // A record read up to its `size` lies inside a buffer that long.
    if (info.size >= 4096) info.size = 38 + (info.size & 0xFF);
    std::vector<uint8_t> record(info.size > 38 ? info.size : 38, 0);
    std::memcpy(record.data(), &info, sizeof info);
    const auto& rec = *reinterpret_cast<const Oru::BaseCC::tagBASECOLORCORRINFO*>(record.data());
    int32_t status = -1;
    // Bits 1 and 2 choose the path, with two of their four values going to pictures; bits 3 to 5
    // matter only there. For 0x28 the shift gives 20, hence case 0, with a destination 0 to 7
    // pixels wider.
    switch ((which >> 1) % 4) {
        case 0:
        case 1: {
            const uint32_t sw = in.Next<uint8_t>() % 90, sh = in.Next<uint8_t>() % 20;
            const uint32_t dw = which & 8 ? sw + in.Next<uint8_t>() % 8 : sw, dh = which & 16 ? sh + in.Next<uint8_t>() % 3 : sh;
            Picture src(in, sw, sh), dst(in, dw, dh);
            // Sharing one view needs equal sizes, so 0x28 works in place only when the extra width
            // came out as 0. The destination is built either way, which keeps the next read at the
            // same position.
            const bool same = (which & 32) && sw == dw && sh == dh;
            const auto processing = static_cast<Oru::ProcessingStyleEnum>(in.Next<uint8_t>() % 5);
            status = Oru::BaseCC::BaseColorCorrection().Do(src.view, same ? src.view : dst.view, rec, processing);
            break;
        }
        case 2: status = RunPlanes(in, rec); break;
        default: status = RunCopyBack(in); break;
    }
    if (status == 0) fuzzing::Reached();
    return 0;
}
