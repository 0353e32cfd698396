/*
 * Builds synthetic test pictures in the raw layouts of the format table and judges decoded or
 * converted pictures against expected ones. PlanesOf is the shared description of a frame's
 * memory: sizes, media types, writing and reading all derive from it. A picture starts as a 4:4:4
 * canvas (waves, ramps or a widened decoder frame), which Layout passes through libswscale where
 * the format needs it, then crops and packs. Unpack reverses the packing into component planes,
 * and Compare measures these by PSNR and by largest difference. A change to a format's layout
 * therefore has to be made in PlanesOf, Layout and Unpack together.
 */
#include "filters/transform/tests/picture_oracle.h"

extern "C" {
#include <libavutil/log.h>
#include <libavutil/opt.h>
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cmath>
#include <cstring>
#include <sstream>
#include <stdexcept>

#include "platform/dshow/uuids.h"

namespace sweep {

namespace {

MIVO_FOURCC_GUID(kSubtypeYuva, 0x41565559);
MIVO_FOURCC_GUID(kSubtypeP420, 0x30323450);
MIVO_FOURCC_GUID(kSubtypeP422, 0x32323450);
MIVO_FOURCC_GUID(kSubtypeP411, 0x31313450);

// The first letter goes into the lowest byte, so "P420" gives 0x30323450, the value kSubtypeP420
// is declared with. The array reference accepts only literals of four letters plus the terminator.
constexpr uint32_t Fourcc(const char (&s)[5]) {
    return uint32_t(uint8_t(s[0])) | uint32_t(uint8_t(s[1])) << 8 | uint32_t(uint8_t(s[2])) << 16 |
           uint32_t(uint8_t(s[3])) << 24;
}

// Division rounding up, for v not negative and n positive: Ceil(5, 2) is 6 / 2 = 3. Chroma sizes
// depend on it, as an odd last column or row still needs a chroma sample.
int32_t Ceil(int32_t v, int32_t n) { return (v + n - 1) / n; }

}  // namespace

// Built on first use and unchanged afterwards, so references and pointers into the table stay
// valid for the rest of the program.
const std::vector<Format>& Formats() {
    static const std::vector<Format> formats = [] {
        std::vector<Format> f;
        // Packed 4:2:2 rows name the planar 4:2:2 pixel format; Layout converts to that and
        // interleaves the samples itself. The closing true marks chroma as coming first in each
        // pair.
        f.push_back({"UYVY", &MEDIASUBTYPE_UYVY, Fourcc("UYVY"), 16, Kind::Packed422, AV_PIX_FMT_YUV422P, 2, 1, false, true});
        f.push_back({"YUY2", &MEDIASUBTYPE_YUY2, Fourcc("YUY2"), 16, Kind::Packed422, AV_PIX_FMT_YUV422P, 2, 1});
        f.push_back({"RGB24", &MEDIASUBTYPE_RGB24, 0, 24, Kind::Rgb, AV_PIX_FMT_BGR24});
        f.push_back({"RGB32", &MEDIASUBTYPE_RGB32, 0, 32, Kind::Rgb, AV_PIX_FMT_BGRA});
        // The closing 3 is the index of the alpha byte. An index of zero or more makes Unpack
        // return a fourth component, so Compare judges alpha too.
        f.push_back({"ARGB32", &MEDIASUBTYPE_ARGB32, 0, 32, Kind::Rgb, AV_PIX_FMT_BGRA, 1, 1, false, false, 3});
        f.push_back({"P420", &kSubtypeP420, Fourcc("P420"), 12, Kind::Planar, AV_PIX_FMT_YUV420P, 2, 2});
        f.push_back({"YV12", &MEDIASUBTYPE_YV12, Fourcc("YV12"), 12, Kind::Planar, AV_PIX_FMT_YUV420P, 2, 2, true});
        f.push_back({"P411", &kSubtypeP411, Fourcc("P411"), 12, Kind::Planar, AV_PIX_FMT_YUV411P, 4, 1});
        f.push_back({"P422", &kSubtypeP422, Fourcc("P422"), 16, Kind::Planar, AV_PIX_FMT_YUV422P, 2, 1});
        // Shares subtype and FOURCC with YUY2; the bit count and the 4:4:4 kind tell them apart,
        // and its own name lets FormatNamed find it.
        f.push_back({"YUY2-24", &MEDIASUBTYPE_YUY2, Fourcc("YUY2"), 24, Kind::Packed444, AV_PIX_FMT_YUV444P});
        f.push_back({"YUVA", &kSubtypeYuva, Fourcc("YUVA"), 32, Kind::Packed444, AV_PIX_FMT_YUV444P, 1, 1, false, false, 3});
        f.push_back({"RGB565", &MEDIASUBTYPE_RGB565, 0, 16, Kind::Rgb, AV_PIX_FMT_RGB565LE});
        f.push_back({"RGB555", &MEDIASUBTYPE_RGB555, 0, 15, Kind::Rgb, AV_PIX_FMT_RGB555LE});
        return f;
    }();
    return formats;
}

// Returns a reference into the static table, which callers may keep. An unknown name throws, so a
// misspelt format cannot pass as some other one.
const Format& FormatNamed(const std::string& name) {
    for (const Format& f : Formats())
        if (name == f.name) return f;
    throw std::invalid_argument("no format " + name);
}

// Planes come in memory order with offset, row bytes, width, height and bytes per sample. For
// planar formats the second entry is whichever chroma is stored first, so callers have to apply
// crFirst themselves.
std::vector<Plane> PlanesOf(const Format& f, int32_t w, int32_t h) {
    switch (f.kind) {
        // Four bytes serve two pixels, and an odd width still takes a whole pair: width 5 gives 3
        // pairs, 12 bytes. Bytes per sample is 0 because no single pixel stands alone.
        case Kind::Packed422: return {{0, 4 * Ceil(w, 2), w, h, 0}};
        case Kind::Packed444: return {{0, f.bits / 8 * w, w, h, f.bits / 8}};
        case Kind::Rgb: {
            const int32_t pixel = f.bits == 15 ? 2 : f.bits / 8;
            // Rows are padded to 4 bytes, as in a DIB. At 24 bits and width 5: (120 + 31) / 32 * 4
            // = 16 bytes for 15 bytes of pixels.
            return {{0, (pixel * 8 * w + 31) / 32 * 4, w, h, pixel}};
        }
        case Kind::Planar: {
            // P420 at 5 x 3 has 15 luma bytes and chroma planes of 3 x 2, so the offsets are 0, 15
            // and 21 and the frame is 27 bytes. Rows carry no padding.
            const int32_t cw = Ceil(w, f.chromaX), ch = Ceil(h, f.chromaY);
            const int64_t luma = int64_t(w) * h, chroma = int64_t(cw) * ch;
            return {{0, w, w, h, 1}, {luma, cw, cw, ch, 1}, {luma + chroma, cw, cw, ch, 1}};
        }
    }
    return {};
}

// The end of the last plane is the end of the frame, which holds because PlanesOf lists planes by
// rising offset.
int64_t FrameBytes(const Format& f, int32_t w, int32_t h) {
    const Plane last = PlanesOf(f, w, h).back();
    return last.offset + int64_t(last.rowBytes) * last.height;
}

CMediaType TypeOf(const Format& f, int32_t w, int32_t h, bool info2, REFERENCE_TIME frameTime) {
    VIDEOINFOHEADER2 v{};
    v.rcSource = v.rcTarget = RECT{0, 0, w, h};
    v.AvgTimePerFrame = frameTime;
    v.dwPictAspectRatioX = 4;
    v.dwPictAspectRatioY = 3;
    BITMAPINFOHEADER& b = v.bmiHeader;
    b.biSize = sizeof b;
    b.biWidth = w;
    // A negative height declares RGB rows top-down, the order Layout writes them in; a positive
    // one would mean bottom-up. The YUV types keep a positive height.
    b.biHeight = f.kind == Kind::Rgb ? -h : h;
    b.biPlanes = 1;
    b.biBitCount = f.bits;
    b.biCompression = f.compression;
    const int64_t bytes = FrameBytes(f, w, h);
    b.biSizeImage = DWORD(bytes);
    CMediaType mt;
    mt.SetType(&MEDIATYPE_Video);
    mt.SetSubtype(f.subtype);
    if (info2) {
        mt.SetFormatType(&FORMAT_VideoInfo2);
        mt.SetFormat(reinterpret_cast<const BYTE*>(&v), sizeof v);
    } else {
        // Copies from the larger header, so both format blocks describe the same picture and
        // differ only in the fields VIDEOINFOHEADER lacks.
        VIDEOINFOHEADER h1{};
        h1.rcSource = v.rcSource;
        h1.rcTarget = v.rcTarget;
        h1.AvgTimePerFrame = v.AvgTimePerFrame;
        h1.bmiHeader = b;
        mt.SetFormatType(&FORMAT_VideoInfo);
        mt.SetFormat(reinterpret_cast<const BYTE*>(&h1), sizeof h1);
    }
    // The same byte count as biSizeImage, so the type and its header agree on the size of a
    // sample.
    mt.SetSampleSize(ULONG(bytes));
    mt.SetTemporalCompression(FALSE);
    return mt;
}

namespace {

// A canvas at least as large as the picture, of whole 16 x 16 blocks: libswscale's own sizes, cut afterwards.
int32_t CanvasSide(int32_t v) { return std::max(16, Ceil(v, 16) * 16); }

// Strides are in bytes and can exceed a plane's width, so samples have to be addressed through
// them. The side lengths may exceed the picture's; Layout cuts the picture from the top left.
struct Canvas {
    int32_t w, h;
    Bytes planes[4];  // 4:4:4 Y, Cb, Cr of w x h (or the converted picture's planes)
    int strides[4] = {};
};

// The 4:4:4 studio-range picture: slow waves of luma and slower ones of chroma, different across and down,
// inside the RGB cube.
// The picture's samples at (x, y), its waves running on past its edges.
void Wave(double x, double y, double p, double out[3]) {
    // Luma stays within 126 +/- 82, or 44 to 208, and chroma within 128 +/- 22, or 106 to 150. The
    // results therefore fit a byte without clamping.
    out[0] = 126 + 70 * std::sin(0.23 * x + 0.11 * y + p) + 12 * std::cos(0.05 * x - 0.31 * y);
    out[1] = 128 + 22 * std::sin(0.07 * x - 0.05 * y + 2 * p);
    out[2] = 128 + 22 * std::cos(0.06 * x + 0.045 * y + 3 * p);
}

Canvas Truth(int32_t w, int32_t h, uint32_t seed) {
    Canvas c{CanvasSide(w), CanvasSide(h), {}, {}};
    // The phase runs from 0 to about 6.29, roughly one full turn. Seeds 1000 apart give the same
    // picture.
    const double p = (seed % 1000) * 0.0063;
    for (int k = 0; k < 3; ++k) {
        // The 256 spare bytes leave room for libswscale's vector code to run past the last row.
        c.planes[k].resize(size_t(c.w) * c.h + 256);
        c.strides[k] = c.w;
    }
    for (int32_t y = 0; y < c.h; ++y)
        for (int32_t x = 0; x < c.w; ++x) {
            double v[3];
            Wave(x, y, p, v);
            for (int k = 0; k < 3; ++k) c.planes[k][size_t(y) * c.w + x] = uint8_t(std::lround(v[k]));
        }
    return c;
}

// Ramps across and down a picture of fromW x fromH, sampled for one of w x h made from it as the scaling library
// places pixels: pixel (x, y) at (x x fromW / w, y x fromH / h) of the source (first pixels on first pixels), where
// its kernel, being symmetric, gives a ramp the value it has there (held inside the source, as the kernels hold
// its edges).
Canvas Ramps(int32_t w, int32_t h, int32_t fromW, int32_t fromH) {
    Canvas c{CanvasSide(w), CanvasSide(h), {}, {}};
    for (int k = 0; k < 3; ++k) {
        c.planes[k].resize(size_t(c.w) * c.h + 256);
        c.strides[k] = c.w;
    }
    // Source pixels per picture pixel: 2 when a source 100 wide becomes a picture 50 wide.
    const double rx = double(fromW) / w, ry = double(fromH) / h;
    for (int32_t row = 0; row < c.h; ++row)
        for (int32_t column = 0; column < c.w; ++column) {
            // Pixel centres scaled to between -0.5 and 0.5. Going from 100 to 50 wide, column 10
            // lands on source pixel 20, giving 20.5 / 100 - 0.5 = -0.295. Canvas columns past the
            // picture are held at pixel 99.
            const double u = (std::min(column * rx, double(fromW - 1)) + 0.5) / fromW - 0.5;
            const double v = (std::min(row * ry, double(fromH - 1)) + 0.5) / fromH - 0.5;
            const size_t at = size_t(row) * c.w + column;
            // With u and v within half a unit of zero, luma stays between 30 and 210 and chroma
            // between 93 and 163, so nothing has to be clamped.
            c.planes[0][at] = uint8_t(std::lround(120 + 110 * u + 70 * v));
            c.planes[1][at] = uint8_t(std::lround(128 + 40 * u - 30 * v));
            c.planes[2][at] = uint8_t(std::lround(128 - 30 * u + 40 * v));
        }
    return c;
}

SwsContext* Context(int32_t w, int32_t h, AVPixelFormat from, AVPixelFormat to) {
    // swscale warns at every RGB565 context that it cannot give that format full chroma interpolation
    av_log_set_level(AV_LOG_ERROR);
    // Allocated without being initialised, because the options have to be set before
    // sws_init_context reads them. The caller frees the returned context.
    SwsContext* s = sws_alloc_context();
    av_opt_set_int(s, "srcw", w, 0);
    av_opt_set_int(s, "srch", h, 0);
    av_opt_set_int(s, "dstw", w, 0);
    av_opt_set_int(s, "dsth", h, 0);
    av_opt_set_int(s, "src_format", from, 0);
    av_opt_set_int(s, "dst_format", to, 0);
    // Source and destination sizes are equal, so these flags govern chroma resampling and rounding
    // rather than scaling.
    av_opt_set_int(s, "sws_flags", SWS_BILINEAR | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT | SWS_FULL_CHR_H_INP, 0);
    // Without dithering, a reduced-depth RGB value follows from the colour alone and not from the
    // pixel's position.
    av_opt_set(s, "dither", "none", 0);
    av_opt_set_int(s, "threads", 1, 0);
    if (sws_init_context(s, nullptr, nullptr) < 0) {
        // The context is freed before the throw, as no caller would get the pointer to do it.
        sws_freeContext(s);
        throw std::runtime_error("libswscale refuses the conversion");
    }
    return s;
}

// The canvas in another pixel format, as libswscale converts it; planes of whole canvas rows.
Canvas Convert(const Canvas& in, AVPixelFormat from, AVPixelFormat to) {
    Canvas out{in.w, in.h, {}, {}};
    SwsContext* s = Context(in.w, in.h, from, to);
    uint8_t* dst[4] = {};
    int lines[4] = {};
    // Plane sizes of the destination format at this canvas size.
    const bool planar = to == AV_PIX_FMT_YUV420P || to == AV_PIX_FMT_YUV422P || to == AV_PIX_FMT_YUV411P ||
                        to == AV_PIX_FMT_YUV444P;
    // The fallback of 2 serves 4:2:0 and 4:2:2. Packed RGB formats ignore both divisors, since
    // only planes after the first use them.
    const int cx = to == AV_PIX_FMT_YUV411P ? 4 : to == AV_PIX_FMT_YUV444P ? 1 : 2;
    const int cy = to == AV_PIX_FMT_YUV420P ? 2 : 1;
    const int bytesPerPixel = to == AV_PIX_FMT_BGR24 ? 3 : to == AV_PIX_FMT_BGRA ? 4 : 2;
    // libswscale stores whole vectors: rows of whole 64-byte blocks, and room after the last.
    for (int k = 0; k < (planar ? 3 : 1); ++k) {
        // Rounds the row up to a multiple of 64: a 48 pixel BGR24 row is 144 bytes, and (144 + 63)
        // & ~63 is 192. Readers of the result have to step by the stride.
        out.strides[k] = ((planar ? (k ? Ceil(in.w, cx) : in.w) : in.w * bytesPerPixel) + 63) & ~63;
        out.planes[k].resize(size_t(out.strides[k]) * (planar && k ? Ceil(in.h, cy) : in.h) + 256);
        dst[k] = out.planes[k].data();
        lines[k] = out.strides[k];
    }
    const uint8_t* src[4] = {in.planes[0].data(), in.planes[1].data(), in.planes[2].data(), nullptr};
    // The whole canvas goes through as one slice, from row 0 to in.h.
    sws_scale(s, src, in.strides, 0, in.h, dst, lines);
    sws_freeContext(s);
    return out;
}

// Row y of a plane, `bytes` long, from a canvas plane.
void CopyRows(const Bytes& plane, int stride, int32_t rowBytes, int32_t rows, Bytes* out, int64_t offset,
              int32_t outRowBytes) {
    // Source and destination advance by their own row lengths. Only rowBytes are copied, so
    // padding in the output row keeps what it held.
    for (int32_t y = 0; y < rows; ++y)
        std::memcpy(out->data() + offset + int64_t(y) * outRowBytes, plane.data() + size_t(y) * stride,
                    size_t(rowBytes));
}

}  // namespace

namespace {

// The top left w x h of a 4:4:4 canvas in the format's layout.
Bytes Layout(const Format& f, const Canvas& truth, int32_t w, int32_t h) {
    const std::vector<Plane> planes = PlanesOf(f, w, h);
    // Zero-filled, so the padding at the end of RGB rows has a fixed value.
    Bytes frame(size_t(FrameBytes(f, w, h)), 0);
    switch (f.kind) {
        case Kind::Planar: {
            const Canvas c = Convert(truth, AV_PIX_FMT_YUV444P, AVPixelFormat(f.avFormat));
            for (int k = 0; k < 3; ++k) {
                // Canvas planes are ordered Y, Cb, Cr. For formats storing Cr first, 3 - k swaps 1
                // and 2 and leaves luma in place.
                const int from = f.crFirst && k ? 3 - k : k;
                CopyRows(c.planes[from], c.strides[from], planes[k].width, planes[k].height, &frame, planes[k].offset,
                         planes[k].rowBytes);
            }
            break;
        }
        case Kind::Packed422: {
            // The whole canvas is converted before cropping. Where it extends past the picture,
            // the chroma at an odd edge is computed from the samples that follow, not from a
            // repeated edge.
            const Canvas c = Convert(truth, AV_PIX_FMT_YUV444P, AV_PIX_FMT_YUV422P);
            // Byte offsets within a four-byte pair: YUY2 is Y Cb Y Cr, luma at 0 and chroma at 1;
            // UYVY is Cb Y Cr Y, the other way round.
            const int yo = f.uFirst ? 1 : 0, co = f.uFirst ? 0 : 1;
            for (int32_t y = 0; y < h; ++y) {
                uint8_t* row = frame.data() + int64_t(y) * planes[0].rowBytes;
                for (int32_t pair = 0; pair < Ceil(w, 2); ++pair) {
                    // At width 5 the last pair has x0 = 4 and x1 = min(5, 4) = 4, so the missing
                    // sixth pixel repeats the fifth's luma.
                    const int32_t x0 = 2 * pair, x1 = std::min(x0 + 1, w - 1);
                    row[4 * pair + yo] = c.planes[0][size_t(y) * c.strides[0] + x0];
                    row[4 * pair + yo + 2] = c.planes[0][size_t(y) * c.strides[0] + x1];
                    row[4 * pair + co] = c.planes[1][size_t(y) * c.strides[1] + pair];
                    row[4 * pair + co + 2] = c.planes[2][size_t(y) * c.strides[2] + pair];
                }
            }
            break;
        }
        case Kind::Packed444:
            for (int32_t y = 0; y < h; ++y)
                for (int32_t x = 0; x < w; ++x) {
                    uint8_t* p = frame.data() + int64_t(y) * planes[0].rowBytes + int64_t(x) * (f.bits / 8);
                    // No conversion is needed: the canvas is already 4:4:4, so its samples go
                    // straight in as Y, Cb, Cr, with an opaque fourth byte at 32 bits.
                    for (int k = 0; k < 3; ++k) p[k] = truth.planes[k][size_t(y) * truth.strides[k] + x];
                    if (f.bits == 32) p[3] = 255;
                }
            break;
        case Kind::Rgb: {
            const Canvas c = Convert(truth, AV_PIX_FMT_YUV444P, AVPixelFormat(f.avFormat));
            CopyRows(c.planes[0], c.strides[0], planes[0].sampleBytes * w, h, &frame, 0, planes[0].rowBytes);
            // Sets the fourth byte to opaque for RGB32 and ARGB32 alike, replacing whatever the
            // conversion left there.
            if (f.bits == 32)
                for (int32_t y = 0; y < h; ++y)
                    for (int32_t x = 0; x < w; ++x) frame[size_t(int64_t(y) * planes[0].rowBytes + 4 * x + 3)] = 255;
            break;
        }
    }
    return frame;
}

}  // namespace

// The result depends on nothing but the arguments, so the same seed and size reproduce the same
// bytes.
Bytes Picture(const Format& f, int32_t w, int32_t h, uint32_t seed) { return Layout(f, Truth(w, h, seed), w, h); }

// A source side of 0 means the picture's own side, which makes the ratio 1 and the ramps unscaled.
Bytes RampPicture(const Format& f, int32_t w, int32_t h, int32_t fromW, int32_t fromH) {
    return Layout(f, Ramps(w, h, fromW ? fromW : w, fromH ? fromH : h), w, h);
}

Bytes FromFrame(const Format& f, const uint8_t* const planes[3], const int strides[3], int avFormat, int32_t w,
                int32_t h) {
    // Chroma samples repeated over the pixels they cover, as the decoders here widen them.
    const int cx = avFormat == AV_PIX_FMT_YUV411P ? 4 : avFormat == AV_PIX_FMT_YUV444P ? 1 : 2;
    // Pixel formats not named in these two lines are treated as 4:2:2: two pixels across and one
    // line down for each chroma sample.
    const int cy = avFormat == AV_PIX_FMT_YUV420P ? 2 : 1;
    // The canvas is exactly the picture's size, not whole blocks, as the frame is read only within
    // w x h.
    Canvas c{w, h, {}, {}};
    for (int k = 0; k < 3; ++k) {
        c.strides[k] = (w + 63) & ~63;
        c.planes[k].resize(size_t(c.strides[k]) * h + 256);
        // For 4:2:0, pixel (5, 3) takes chroma sample (2, 1). Reading through the caller's strides
        // allows for decoder rows longer than the picture.
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x)
                c.planes[k][size_t(y) * c.strides[k] + x] =
                    k ? planes[k][size_t(y / cy) * strides[k] + x / cx] : planes[0][size_t(y) * strides[0] + x];
    }
    return Layout(f, c, w, h);
}

// Returns one tightly packed plane per component, in the order Y, Cb, Cr or B, G, R, with alpha
// last where the format has it. Padding is dropped, so it does not affect a comparison.
std::vector<Bytes> Unpack(const Format& f, const Bytes& frame, int32_t w, int32_t h) {
    const std::vector<Plane> planes = PlanesOf(f, w, h);
    std::vector<Bytes> out;
    // A frame too short for the format gives an empty result, which Compare turns into a failure;
    // bytes past the expected size are ignored.
    if (int64_t(frame.size()) < FrameBytes(f, w, h)) return out;
    auto at = [&](int64_t offset) { return frame[size_t(offset)]; };
    switch (f.kind) {
        case Kind::Planar:
            for (int k = 0; k < 3; ++k) {
                const Plane& p = planes[f.crFirst && k ? 3 - k : k];
                Bytes b;
                for (int32_t y = 0; y < p.height; ++y)
                    for (int32_t x = 0; x < p.width; ++x) b.push_back(at(p.offset + int64_t(y) * p.rowBytes + x));
                out.push_back(std::move(b));
            }
            break;
        case Kind::Packed422: {
            const int yo = f.uFirst ? 1 : 0, co = f.uFirst ? 0 : 1;
            Bytes y0, cb, cr;
            for (int32_t y = 0; y < h; ++y) {
                const int64_t row = int64_t(y) * planes[0].rowBytes;
                // Stops at the true width, so the luma byte that fills up an odd last pair is left
                // out.
                for (int32_t x = 0; x < w; ++x) y0.push_back(at(row + 2 * x + yo));
                for (int32_t pair = 0; pair < Ceil(w, 2); ++pair) {
                    cb.push_back(at(row + 4 * pair + co));
                    cr.push_back(at(row + 4 * pair + co + 2));
                }
            }
            out = {y0, cb, cr};
            break;
        }
        case Kind::Packed444:
        case Kind::Rgb: {
            const int pixel = planes[0].sampleBytes;
            const bool words = f.kind == Kind::Rgb && pixel == 2;
            const int components = words ? 3 : f.alpha >= 0 ? 4 : 3;
            out.assign(size_t(components), Bytes());
            for (int32_t y = 0; y < h; ++y)
                for (int32_t x = 0; x < w; ++x) {
                    const int64_t p = int64_t(y) * planes[0].rowBytes + int64_t(x) * pixel;
                    if (words) {
                        // A little-endian word with blue in the lowest bits. Fields are shifted up
                        // without filling the low bits: 0xF81F in RGB565 gives blue 248, green 0,
                        // red 248. One step of a five-bit field thus counts as a difference of 8,
                        // and one of six-bit green as 4.
                        const unsigned v = at(p) | unsigned(at(p + 1)) << 8;
                        const bool g6 = f.bits == 16;
                        out[0].push_back(uint8_t((v & 31) << 3));
                        out[1].push_back(uint8_t(g6 ? ((v >> 5) & 63) << 2 : ((v >> 5) & 31) << 3));
                        out[2].push_back(uint8_t(g6 ? ((v >> 11) & 31) << 3 : ((v >> 10) & 31) << 3));
                    } else {
                        for (int k = 0; k < components; ++k) out[size_t(k)].push_back(at(p + k));
                    }
                }
            break;
        }
    }
    return out;
}

namespace {

// Measures just the samples listed in `at`. An empty list or identical samples give 99, which
// avoids dividing by zero. If every sample is one level off, the mean squared error is 1 and the
// result about 48.1 dB.
double PlanePsnr(const Bytes& a, const Bytes& b, const std::vector<size_t>& at) {
    if (at.empty()) return 99;
    double sum = 0;
    for (size_t i : at) sum += double(int(a[i]) - int(b[i])) * (int(a[i]) - int(b[i]));
    if (sum == 0) return 99;
    return 10 * std::log10(255.0 * 255.0 * at.size() / sum);
}

}  // namespace

Verdict Compare(const Format& f, const Bytes& got, const Bytes& want, int32_t w, int32_t h, double floorDb,
                int maxDiff) {
    Verdict v;
    const std::vector<Bytes> a = Unpack(f, got, w, h), b = Unpack(f, want, w, h);
    if (a.size() != b.size() || a.empty()) {
        v.ok = false;
        v.worstPsnr = 0;
        // One more than two bytes can differ by, so it stands apart from any measured difference.
        v.worstDiff = 256;
        v.where = "a sample of " + std::to_string(got.size()) + " bytes, not " + std::to_string(want.size());
        return v;
    }
    static const char* const yuv[] = {"Y", "Cb", "Cr", "A"};
    static const char* const rgb[] = {"B", "G", "R", "A"};
    for (size_t k = 0; k < a.size(); ++k) {
        // A plane's width: its samples over its rows.
        const int32_t rows = f.kind == Kind::Planar && k ? Ceil(h, f.chromaY) : h;
        const int32_t cols = int32_t(a[k].size()) / rows;
        // The last row and column are also judged alone because a whole-plane average hides them:
        // one bad row in 100 with a mean squared error of 65 reads as 50 dB over the plane, but as
        // 30 dB by itself.
        std::vector<size_t> all(a[k].size()), lastRow, lastColumn;
        for (size_t i = 0; i < all.size(); ++i) all[i] = i;
        for (int32_t x = 0; x < cols; ++x) lastRow.push_back(size_t(rows - 1) * cols + x);
        for (int32_t y = 0; y < rows; ++y) lastColumn.push_back(size_t(y) * cols + cols - 1);
        const char* name = (f.kind == Kind::Rgb ? rgb : yuv)[k];
        const struct {
            const std::vector<size_t>* at;
            const char* what;
        } parts[] = {{&all, ""}, {&lastRow, " last row"}, {&lastColumn, " last column"}};
        for (const auto& part : parts) {
            // A few samples say little in decibels (one level apart in one sample is 48 dB): the largest
            // difference judges them.
            if (part.at != &all && part.at->size() < 16) continue;
            const double db = PlanePsnr(a[k], b[k], *part.at);
            // The worst figure is kept even when it passes, for the caller to report; the text
            // changes only when the figure is under the floor.
            if (db < v.worstPsnr) {
                v.worstPsnr = db;
                if (db < floorDb) v.where = std::string(name) + part.what + " at " + std::to_string(db) + " dB";
            }
        }
        for (size_t i = 0; i < a[k].size(); ++i) {
            const int d = std::abs(int(a[k][i]) - int(b[k][i]));
            // The strict comparison keeps the first sample with the largest difference. Its
            // message replaces a decibel message set earlier, as it names an exact position.
            if (d > v.worstDiff) {
                v.worstDiff = d;
                if (d > maxDiff) {
                    std::ostringstream m;
                    m << name << " row " << i / size_t(cols) << " column " << i % size_t(cols) << ": "
                      << int(a[k][i]) << " where " << int(b[k][i]) << " was expected";
                    v.where = m.str();
                }
            }
        }
    }
    // Both limits are inclusive and cover every plane: exactly floorDb and exactly maxDiff still
    // pass.
    v.ok = v.worstPsnr >= floorDb && v.worstDiff <= maxDiff;
    return v;
}

}  // namespace sweep
