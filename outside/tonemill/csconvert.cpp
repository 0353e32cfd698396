// CSConvert and CSCFrameSize: the colour-conversion entry points of the stand-in library.
//
// Colour: BT.601 (Kr 0.299, Kb 0.114), studio-range YCbCr (Y 16..235, Cb/Cr 16..240), full-range
// RGB. Chroma is upsampled by repeating samples and downsampled by averaging; 4:2:0 pictures with a
// non-zero field order keep each field's chroma (a chroma line serves lines 4p + f and 4p + 2 + f
// of field f), as interlaced video stores it. Planar chroma of an odd width or height rounds up
// (PictureChromaOf), as other tools write such pictures.
//
// Byte orders: RGB24 B G R; RGB32 B G R A; RGB555/565 little-endian words with blue in the low
// bits; packed 4:2:2 Y0 U Y1 V (layout 1) or U Y0 V Y1 (layout -1) in whole pairs, an odd width's last pair
// its last pixel's alone (PictureLineBytes); 3-byte YUV Y U V or U Y V;
// YUVA Y U V A (the DV decoder's order) or U Y V A. Planar: luma, Cb (plane1), Cr (plane2). A record without a
// stride has natural lines, RGB ones padded to whole 32-bit words as a DIB's are.
//
// Only the pairs that the callers use are served (table below); any other pair, a record that does
// not describe a picture, or sizes that differ give a negative result and nothing is written.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>

#include "platform/dshow/picture_desc.h"

#define TONEMILL_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

enum : int32_t {
    kOk = 0,
    kBadRecord = -1,
    kBadFormat = -2,
    kBadPair = -3,
    kBadSize = -4,
    kNoMemory = -5,
};

// The picture classes the library tells apart.
enum Class : int {
    kUYVY, kYUY2, kRGB24, kRGB32, kP420, kP411, kP422, kYUY2_24, kYUVA, kRGB565, kRGB555, kGray8, kClassCount,
    kNoClass = -1,
};

Class ClassOf(int32_t format, int32_t layout) {
    switch (format) {
    case PictureFormatYuv422Alt:
    case PictureFormatYuv422:
        return layout == PictureLayoutPacked ? kYUY2
             : layout == PictureLayoutPackedUFirst ? kUYVY
             : layout == PictureLayoutPlanar ? kP422 : kNoClass;
    case PictureFormatYuv420: return layout == PictureLayoutPlanar ? kP420 : kNoClass;
    case PictureFormatYuv411: return layout == PictureLayoutPlanar ? kP411 : kNoClass;
    case PictureFormatRgb24: return kRGB24;
    case PictureFormatRgb32: return kRGB32;
    case PictureFormatRgb565: return kRGB565;
    case PictureFormatRgb555: return kRGB555;
    case PictureFormatYuv24: return layout == PictureLayoutPacked ? kYUY2_24 : kNoClass;
    case PictureFormatYuva: return layout == PictureLayoutPacked ? kYUVA : kNoClass;
    case PictureFormatGray8: return kGray8;
    default: return kNoClass;
    }
}

// Source class x destination class: the pairs served. RGB32 stands for both 32-bit RGB outputs.
constexpr bool kServed[kClassCount][kClassCount] = {
    //         UYVY  YUY2   RGB24  RGB32  P420   P411   P422   Y24    YUVA   565    555    Gray
    /*UYVY */ {true, true,  true,  true,  false, false, false, false, true,  false, false, false},
    /*YUY2 */ {true, false, true,  true,  false, false, false, false, true,  false, false, false},
    /*RGB24*/ {true, true,  true,  true,  true,  true,  false, false, false, false, false, false},
    /*RGB32*/ {true, true,  true,  true,  true,  true,  true,  false, false, false, false, false},
    /*P420 */ {true, true,  true,  true,  true,  true,  true,  false, true,  true,  false, false},
    /*P411 */ {true, true,  true,  true,  true,  false, true,  false, true,  true,  false, false},
    /*P422 */ {true, true,  true,  true,  true,  true,  true,  false, true,  false, false, false},
    /*Y24  */ {},
    /*YUVA */ {true, true,  false, false, false, false, false, false, false, false, false, false},
    /*565  */ {},
    /*555  */ {},
    /*Gray */ {},
};

bool IsRgb(Class c) { return c == kRGB24 || c == kRGB32 || c == kRGB565 || c == kRGB555; }
bool IsPlanar(Class c) { return c == kP420 || c == kP411 || c == kP422; }

// Natural bytes per line of the first plane, and the stride a record without one gets (RGB lines those of a DIB).
int64_t NaturalStride(int32_t format, int32_t layout, int64_t w) { return PictureLineBytes(format, layout, w); }
int64_t DefaultStride(int32_t format, int32_t layout, int64_t w) { return PictureStoredLineBytes(format, layout, w); }

// One plane in display order: line y starts at top + y * step.
struct Plane {
    uint8_t* top = nullptr;
    ptrdiff_t step = 0;
    uint8_t* Line(int y) const { return top + static_cast<ptrdiff_t>(y) * step; }
};

struct Picture {
    Class cls = kNoClass;
    int w = 0, h = 0;          // h positive
    int cw = 0, ch = 0;        // chroma plane size (planar)
    bool interlaced = false;
    Plane luma, cb, cr;
};

// A plane given by its record pointer: for a bottom-up record (height < 0) the pointer is the
// first line in memory, which is the last displayed one.
Plane PlaneFrom(uint8_t* p, ptrdiff_t stride, int lines, bool bottomUp) {
    if (bottomUp) return {p + (lines - 1) * stride, -stride};
    return {p, stride};
}

// A chroma plane placed directly behind the previous block: it runs in the same direction as
// the luma plane (a bottom-up picture's chroma is bottom-up too).
Plane PlaneBehind(uint8_t* blockStart, ptrdiff_t absStep, int lines, bool downward) {
    if (downward) return {blockStart, absStep};
    return {blockStart + (lines - 1) * absStep, -absStep};
}

// The lowest address a plane touches.
uint8_t* PlaneLow(const Plane& p, int lines) {
    return p.step >= 0 ? p.top : p.top + static_cast<ptrdiff_t>(lines - 1) * p.step;
}

int32_t Describe(const PictureDesc* d, Picture* out) {
    if (!d || !d->plane0 || d->width <= 0 || d->height == 0) return kBadRecord;
    const Class cls = ClassOf(d->format, d->layout);
    if (cls == kNoClass) return kBadFormat;
    const int64_t w = d->width, h = std::llabs(static_cast<int64_t>(d->height));
    const int64_t natural = NaturalStride(d->format, d->layout, w);
    const int64_t stride = d->stride ? d->stride : DefaultStride(d->format, d->layout, w);
    // Lines that overlap, or a picture beyond what an int32 byte count describes, are refused.
    if (std::llabs(stride) < natural || std::llabs(stride) * h > INT32_MAX || w > INT32_MAX / 4) return kBadRecord;
    Picture p;
    p.cls = cls;
    p.w = static_cast<int>(w);
    p.h = static_cast<int>(h);
    p.interlaced = d->fieldOrder != 0;
    const bool bottomUp = d->height < 0;
    p.luma = PlaneFrom(d->plane0, static_cast<ptrdiff_t>(stride), p.h, bottomUp);
    if (IsPlanar(cls)) {
        PictureDesc geometry = *d;
        geometry.format = d->format == PictureFormatYuv422Alt ? PictureFormatYuv422 : d->format;
        geometry.stride = static_cast<int32_t>(stride);
        geometry.height = p.h;
        const PictureChromaGeometry g = PictureChromaOf(geometry);
        p.cw = g.width;
        p.ch = g.height;
        const ptrdiff_t cs = g.stride;
        const ptrdiff_t absCs = cs < 0 ? -cs : cs;
        const bool downward = p.luma.step >= 0;
        uint8_t* behindLuma = PlaneLow(p.luma, p.h) + std::llabs(stride) * h;
        p.cb = d->plane1 ? PlaneFrom(d->plane1, cs, p.ch, bottomUp) : PlaneBehind(behindLuma, absCs, p.ch, downward);
        uint8_t* behindCb = PlaneLow(p.cb, p.ch) + absCs * p.ch;
        p.cr = d->plane2 ? PlaneFrom(d->plane2, cs, p.ch, bottomUp) : PlaneBehind(behindCb, absCs, p.ch, downward);
    }
    *out = p;
    return kOk;
}

// ---- colour arithmetic: BT.601, 16 fractional bits ----

constexpr int kShift = 16;
constexpr double kOne = 1 << kShift;
constexpr int Fix(double v) { return static_cast<int>(v * kOne + (v < 0 ? -0.5 : 0.5)); }

constexpr double kKr = 0.299, kKb = 0.114, kKg = 1 - kKr - kKb;
constexpr double kYs = 219.0 / 255.0, kCs = 224.0 / 255.0;
// RGB -> YCbCr
constexpr int kYR = Fix(kYs * kKr), kYG = Fix(kYs * kKg), kYB = Fix(kYs * kKb);
constexpr int kUR = Fix(-kCs * kKr / (2 * (1 - kKb))), kUG = Fix(-kCs * kKg / (2 * (1 - kKb))), kUB = Fix(kCs * 0.5);
constexpr int kVR = Fix(kCs * 0.5), kVG = Fix(-kCs * kKg / (2 * (1 - kKr))), kVB = Fix(-kCs * kKb / (2 * (1 - kKr)));
// YCbCr -> RGB
constexpr int kRY = Fix(1 / kYs), kRV = Fix(2 * (1 - kKr) / kCs);
constexpr int kGU = Fix(-2 * (1 - kKb) * kKb / kKg / kCs), kGV = Fix(-2 * (1 - kKr) * kKr / kKg / kCs);
constexpr int kBU = Fix(2 * (1 - kKb) / kCs);
constexpr int kHalf = 1 << (kShift - 1);

inline uint8_t Clamp8(int v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }
inline int RoundShift(int v) { return (v + kHalf) >> kShift; }  // arithmetic shift: rounds half up

inline void RgbToYuv(int r, int g, int b, uint8_t* y, uint8_t* u, uint8_t* v) {
    *y = Clamp8(16 + RoundShift(kYR * r + kYG * g + kYB * b));
    *u = Clamp8(128 + RoundShift(kUR * r + kUG * g + kUB * b));
    *v = Clamp8(128 + RoundShift(kVR * r + kVG * g + kVB * b));
}

inline void YuvToRgb(int y, int u, int v, uint8_t* r, uint8_t* g, uint8_t* b) {
    const int ly = kRY * (y - 16);
    u -= 128;
    v -= 128;
    *r = Clamp8(RoundShift(ly + kRV * v));
    *g = Clamp8(RoundShift(ly + kGU * u + kGV * v));
    *b = Clamp8(RoundShift(ly + kBU * u));
}

// ---- the 4:4:4 working picture: three planes of w x h samples (Y, Cb, Cr or R, G, B) ----

// ReadPicture writes every sample of every plane before anything reads one: the planes are not cleared first.
struct Work {
    int w = 0, h = 0;
    std::unique_ptr<uint8_t[]> c[3];
    bool rgb = false;
    uint8_t* Row(int k, int y) { return c[k].get() + static_cast<size_t>(y) * w; }
};

// The chroma line that serves picture line y of a 4:2:0 picture.
inline int ChromaLine420(int y, bool interlaced) { return interlaced ? 2 * (y / 4) + (y % 2) : y / 2; }

void ReadPicture(const Picture& s, Work& wk) {
    const int w = s.w;
    for (int y = 0; y < s.h; ++y) {
        uint8_t* c0 = wk.Row(0, y);
        uint8_t* c1 = wk.Row(1, y);
        uint8_t* c2 = wk.Row(2, y);
        const uint8_t* p = s.luma.Line(y);
        switch (s.cls) {
        case kYUY2:
        case kUYVY: {
            const int yo = s.cls == kYUY2 ? 0 : 1, uo = s.cls == kYUY2 ? 1 : 0;
            for (int x = 0; x < w; ++x) {
                c0[x] = p[2 * x + yo];
                c1[x] = p[4 * (x / 2) + uo];
                c2[x] = p[4 * (x / 2) + uo + 2];
            }
            break;
        }
        case kRGB24:
            for (int x = 0; x < w; ++x) c2[x] = p[3 * x], c1[x] = p[3 * x + 1], c0[x] = p[3 * x + 2];
            break;
        case kRGB32:
            for (int x = 0; x < w; ++x) c2[x] = p[4 * x], c1[x] = p[4 * x + 1], c0[x] = p[4 * x + 2];
            break;
        case kYUVA:
            for (int x = 0; x < w; ++x) c0[x] = p[4 * x], c1[x] = p[4 * x + 1], c2[x] = p[4 * x + 2];
            break;
        case kP420:
        case kP411:
        case kP422: {
            std::copy(p, p + w, c0);
            const int cl = s.cls == kP420 ? ChromaLine420(y, s.interlaced) : y;
            const int cy = std::min(cl, s.ch - 1);
            const int sub = s.cls == kP411 ? 4 : 2;
            if (cy < 0 || s.cw == 0) {
                std::fill(c1, c1 + w, uint8_t(128));
                std::fill(c2, c2 + w, uint8_t(128));
                break;
            }
            const uint8_t* u = s.cb.Line(cy);
            const uint8_t* v = s.cr.Line(cy);
            for (int x = 0; x < w; ++x) {
                const int cx = std::min(x / sub, s.cw - 1);
                c1[x] = u[cx];
                c2[x] = v[cx];
            }
            break;
        }
        default:
            break;
        }
    }
}

void ToSpace(Work& wk, bool rgb) {
    if (wk.rgb == rgb) return;
    const size_t n = static_cast<size_t>(wk.w) * wk.h;
    uint8_t* a = wk.c[0].get();
    uint8_t* b = wk.c[1].get();
    uint8_t* c = wk.c[2].get();
    if (rgb) {
        for (size_t i = 0; i < n; ++i) YuvToRgb(a[i], b[i], c[i], &a[i], &b[i], &c[i]);
    } else {
        for (size_t i = 0; i < n; ++i) RgbToYuv(a[i], b[i], c[i], &a[i], &b[i], &c[i]);
    }
    wk.rgb = rgb;
}

void WritePicture(const Picture& d, Work& wk, uint8_t alpha) {
    const int w = d.w;
    for (int y = 0; y < d.h; ++y) {
        const uint8_t* c0 = wk.Row(0, y);
        const uint8_t* c1 = wk.Row(1, y);
        const uint8_t* c2 = wk.Row(2, y);
        uint8_t* p = d.luma.Line(y);
        switch (d.cls) {
        case kYUY2:
        case kUYVY: {
            const int yo = d.cls == kYUY2 ? 0 : 1, uo = d.cls == kYUY2 ? 1 : 0;
            for (int x = 0; x < w; x += 2) {
                // The last pair of an odd width is its pixel's alone: the second luma repeats the first.
                const int x1 = x + 1 < w ? x + 1 : x;
                p[2 * x + yo] = c0[x];
                p[2 * x + yo + 2] = c0[x1];
                p[2 * x + uo] = static_cast<uint8_t>((c1[x] + c1[x1] + 1) >> 1);
                p[2 * x + uo + 2] = static_cast<uint8_t>((c2[x] + c2[x1] + 1) >> 1);
            }
            break;
        }
        case kRGB24:
            for (int x = 0; x < w; ++x) p[3 * x] = c2[x], p[3 * x + 1] = c1[x], p[3 * x + 2] = c0[x];
            break;
        case kRGB32:
            for (int x = 0; x < w; ++x)
                p[4 * x] = c2[x], p[4 * x + 1] = c1[x], p[4 * x + 2] = c0[x], p[4 * x + 3] = alpha;
            break;
        case kRGB565:
        case kRGB555:
            for (int x = 0; x < w; ++x) {
                const unsigned r = c0[x], g = c1[x], b = c2[x];
                const unsigned v = d.cls == kRGB565 ? ((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3)
                                                    : ((r >> 3) << 10) | ((g >> 3) << 5) | (b >> 3);
                p[2 * x] = static_cast<uint8_t>(v);
                p[2 * x + 1] = static_cast<uint8_t>(v >> 8);
            }
            break;
        case kYUVA:
            for (int x = 0; x < w; ++x)
                p[4 * x] = c0[x], p[4 * x + 1] = c1[x], p[4 * x + 2] = c2[x], p[4 * x + 3] = alpha;
            break;
        case kP420:
        case kP411:
        case kP422:
            std::copy(c0, c0 + w, p);
            break;
        default:
            break;
        }
    }
    if (!IsPlanar(d.cls)) return;
    const int sub = d.cls == kP411 ? 4 : 2;
    for (int cy = 0; cy < d.ch; ++cy) {
        // The picture lines that this chroma line serves.
        int y0 = cy, y1 = cy;
        if (d.cls == kP420) {
            y0 = d.interlaced ? 4 * (cy / 2) + (cy % 2) : 2 * cy;
            y1 = d.interlaced ? y0 + 2 : y0 + 1;
            y1 = std::min(y1, d.h - 1);
        }
        for (int k = 1; k <= 2; ++k) {
            const uint8_t* a = wk.Row(k, y0);
            const uint8_t* b = wk.Row(k, y1);
            uint8_t* out = (k == 1 ? d.cb : d.cr).Line(cy);
            for (int cx = 0; cx < d.cw; ++cx) {
                // The last chroma sample of an odd width covers fewer pixels: the last one stands in for the rest.
                int sum = 0;
                for (int i = 0; i < sub; ++i) {
                    const int x = std::min(sub * cx + i, w - 1);
                    sum += a[x] + b[x];
                }
                out[cx] = static_cast<uint8_t>((sum + sub) / (2 * sub));
            }
        }
    }
}

bool CarriesAlpha(Class c) { return c == kRGB32 || c == kYUVA; }

}  // namespace

TONEMILL_EXPORT int32_t CSConvert(const PictureDesc* src, const PictureDesc* dst, int32_t /*quality*/) {
    Picture s, d;
    int32_t rc = Describe(src, &s);
    if (rc != kOk) return rc;
    rc = Describe(dst, &d);
    if (rc != kOk) return rc;
    if (!kServed[s.cls][d.cls]) return kBadPair;
    if (s.w != d.w || s.h != d.h) return kBadSize;
    // A packed destination carries the caller's alpha in its third-plane word.
    uint8_t alpha = 0;
    if (CarriesAlpha(d.cls)) {
        const intptr_t a = reinterpret_cast<intptr_t>(dst->plane2);
        alpha = static_cast<uint8_t>(a < 0 ? 0 : a > 255 ? 255 : a);
    }
    Work wk;
    wk.w = s.w;
    wk.h = s.h;
    const size_t n = static_cast<size_t>(s.w) * s.h;
    for (auto& plane : wk.c) {
        plane.reset(new (std::nothrow) uint8_t[n]);
        if (!plane) return kNoMemory;
    }
    wk.rgb = IsRgb(s.cls);
    ReadPicture(s, wk);
    ToSpace(wk, IsRgb(d.cls));
    WritePicture(d, wk, alpha);
    return kOk;
}

TONEMILL_EXPORT int32_t CSCFrameSize(PictureDesc* desc, int32_t* bytes) {
    if (!desc || desc->width <= 0) return kBadRecord;
    const int64_t natural = DefaultStride(desc->format, desc->layout, desc->width);
    if (natural == 0 || natural > INT32_MAX) return kBadFormat;
    if (desc->stride == 0) desc->stride = static_cast<int32_t>(natural);
    if (bytes) {
        const int64_t total = PictureBlocksOf(*desc).total;
        if (total > INT32_MAX) return kBadSize;
        *bytes = static_cast<int32_t>(total);
    }
    return kOk;
}
