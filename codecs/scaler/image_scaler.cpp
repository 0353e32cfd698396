#include "codecs/scaler/image_scaler.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <new>

#include "outside/oxelutil/oxelutil.h"

namespace iscl {
namespace {

constexpr PictureDesc kDefaultPicture = {720, 576, 0, nullptr, nullptr, nullptr, PictureFormatYuv422,
                                         PictureLayoutPacked, PictureInterlaced};
// Larger pictures are refused: keeps every line and buffer size far inside 32-bit arithmetic.
constexpr int32_t kMaxDimension = 1 << 15;
constexpr int32_t kMaxStride = 1 << 28;
constexpr int64_t kMaxWorkBytes = int64_t{1} << 30;

bool IsPacked422(const LineRoutineSet* set) {
    return set->kind == LineSetKind::Yuyv || set->kind == LineSetKind::Uyvy;
}

// A packed 4:2:2 line of an odd width ends with a lone pixel, in a pair of its own whose second luma repeats the
// first (PictureLineBytes).
bool HasLonePixel(const LineRoutineSet* set, int32_t w) { return IsPacked422(set) && (w & 1); }

// Bytes of a line of a plane `w` samples wide.
int64_t LineBytesOf(const LineRoutineSet* set, int64_t w) {
    return IsPacked422(set) ? 4 * PicturePairs(w) : w * set->samplesPerPixel;
}

// The lone pixel's second luma, in an accumulator line: its first, as in the pictures' own pairs (what a source's
// pair held there weighs in nowhere, but an accumulator copied out as it is writes it).
void CompleteLonePair(const LineRoutineSet* set, int16_t* line, int32_t w) {
    const bool yuyv = set->kind == LineSetKind::Yuyv;
    int16_t* pair = line + 4 * (w >> 1);
    pair[yuyv ? 2 : 3] = pair[yuyv ? 0 : 1];
}

// Formats with second and third planes; every other format is one plane whatever its layout.
bool HasChromaPlanes(const PictureDesc& d) {
    if (d.layout == PictureLayoutPacked || d.layout == PictureLayoutPackedUFirst) return false;
    return d.format == PictureFormatYuv420 || d.format == PictureFormatYuv411 || d.format == PictureFormatYuv422 ||
           d.format == PictureFormatYuva;
}

// The lines of a picture's first field (its even lines): one more than the second field has when the height is odd.
int32_t FirstFieldLines(int32_t height) { return height - height / 2; }

PictureDesc Field(const PictureDesc& d, bool second) {
    PictureDesc f = d;
    f.height = second ? d.height / 2 : FirstFieldLines(d.height);
    f.stride = d.stride * 2;
    if (second) f.plane0 += d.stride;
    return f;
}

inline uint8_t* Line(const PictureDesc& d, int32_t y) { return d.plane0 + static_cast<ptrdiff_t>(y) * d.stride; }

// The plane record of a chroma plane: chroma geometry, plane0 at the given plane.
PictureDesc ChromaPlane(const PictureDesc& d, uint8_t* plane) {
    PictureChromaGeometry g = PictureChromaOf(d);
    PictureDesc c = d;
    c.width = g.width;
    c.height = g.height;
    c.stride = g.stride;
    c.plane0 = plane;
    return c;
}

bool PlaneFits(const PictureDesc& d, const LineRoutineSet* set) {
    if (!d.plane0 || d.width <= 0 || d.height <= 0) return false;
    const int64_t lineBytes = LineBytesOf(set, d.width);
    const int64_t stride = std::abs(int64_t{d.stride});
    return stride <= kMaxStride && (d.height == 1 || stride >= lineBytes);
}

}  // namespace

bool SameGeometry(const PictureDesc& a, const PictureDesc& b) {
    return a.width == b.width && a.height == b.height && a.format == b.format && a.layout == b.layout &&
           (a.fieldOrder != 0) == (b.fieldOrder != 0);
}

bool ScalableFormat(int32_t f) {
    switch (f) {
        case 4: case 5: case 6: case 7: case 8: case 11: case 17: case 18: return true;
        default: return false;
    }
}

bool ScalableSizes(const PictureDesc& src, const PictureDesc& dst) {
    for (const PictureDesc* p : {&src, &dst}) {
        PictureDesc d = *p;
        if (d.height < 0) d.height = d.height == INT32_MIN ? 0 : -d.height;
        if (d.width <= 0 || d.height <= 0 || d.width > kMaxDimension || d.height > kMaxDimension) return false;
        // Packed 4:2:2 is scaled a pixel pair at a time, from and into pictures of at least one.
        if (PicturePacked422(d.format, d.layout) && d.width < 2) return false;
        // An interlaced source is read a field at a time.
        const bool fields = p == &src && src.fieldOrder != 0;
        if (fields && d.height < 2) return false;
        if (HasChromaPlanes(d)) {
            const PictureChromaGeometry g = PictureChromaOf(d);
            if (g.width < 1 || g.height < (fields ? 2 : 1)) return false;
        }
    }
    return true;
}

CImageScaler::CImageScaler() : source(kDefaultPicture), destination(kDefaultPicture) {}

CImageScaler::~CImageScaler() { Close(); }

void CImageScaler::Close() {
    magic = 0;
    lumaRoutines = chromaRoutines = nullptr;
    accumulator = nullptr;
    ReplaceKernel(hChroma, nullptr);
    ReplaceKernel(vChroma, nullptr);
    ReplaceKernel(hLuma, nullptr);
    ReplaceKernel(vLuma, nullptr);
    std::free(work);
    work = nullptr;
    workSize = 0;
}

HRESULT CImageScaler::SelectLineRoutines() {
    const LineRoutineSet* set = nullptr;
    switch (source.format) {
        case PictureFormatYuv422Alt: set = GetYuyvLineRoutines(); break;
        case PictureFormatYuv420:
        case PictureFormatYuv411:
        case PictureFormatGray8: set = GetPlanarLineRoutines(); break;
        case PictureFormatYuv422:
            if (source.layout == PictureLayoutPacked) set = GetYuyvLineRoutines();
            else if (source.layout == PictureLayoutPackedUFirst) set = GetUyvyLineRoutines();
            else if (source.layout == PictureLayoutPlanar) set = GetPlanarLineRoutines();
            else return E_INVALIDARG;
            break;
        case PictureFormatRgb24:
        case PictureFormatYuv24: set = GetPacked24LineRoutines(); break;
        case PictureFormatRgb32:
        case PictureFormatYuva: set = GetPacked32LineRoutines(); break;
        default: return E_INVALIDARG;
    }
    lumaRoutines = chromaRoutines = set;
    return set ? S_OK : E_INVALIDARG;
}

void CImageScaler::ChooseKernels(int32_t q, bool lp, bool hUp, bool vUp) {
    if (q == kernelQuality && lp == lowPass) return;
    kernelQuality = q;
    lowPass = lp;
    ReplaceKernel(hLuma, MakeKernelForQuality(q, lp, hUp));
    ReplaceKernel(vLuma, MakeKernelForQuality(q, lp, vUp));
    ReplaceKernel(hChroma, MakeKernelForQuality(q, lp, hUp));
    ReplaceKernel(vChroma, MakeKernelForQuality(q, lp, vUp));
}

int32_t CImageScaler::AccumulatorBytes() const {
    // Whole pairs: a lone pixel's pair is completed in the accumulator.
    const int32_t w = std::max(source.width, destination.width) + (IsPacked422(lumaRoutines) ? 1 : 0);
    return (lumaRoutines->LineBytes(w) + 15) & ~15;
}

// The source and destination line counts of a plane's vertical list. An interlaced source is read a field at a
// time, its first field for the list. Deinterlacing puts every line of the frame at its own place between the
// first field's lines (twice their count, of which an odd height uses all but the last); fields into fields scale
// the first fields, whose list the second fields share.
std::pair<int32_t, int32_t> CImageScaler::VerticalCounts(int32_t srcHeight, int32_t dstHeight) const {
    if (source.fieldOrder == 0) return {srcHeight, dstHeight};
    const int32_t field = FirstFieldLines(srcHeight);
    if (mode == 1) return {field, 2 * field};
    return {field, destination.fieldOrder != 0 ? FirstFieldLines(dstHeight) : dstHeight};
}

HRESULT CImageScaler::PrepareBuffers() {
    if (!lumaRoutines) return E_INVALIDARG;
    const PictureChromaGeometry cs = PictureChromaOf(source), cd = PictureChromaOf(destination);
    SizeTapList(hLuma, source.width, destination.width);
    const auto [vls, vld] = VerticalCounts(source.height, destination.height);
    SizeTapList(vLuma, vls, vld);
    SizeTapList(hChroma, cs.width, cd.width);
    const auto [vcs, vcd] = VerticalCounts(cs.height, cd.height);
    SizeTapList(vChroma, vcs, vcd);

    const int64_t accBytes = AccumulatorBytes();
    const int64_t size = hLuma.StorageBytes() + vLuma.StorageBytes() + hChroma.StorageBytes() +
                         vChroma.StorageBytes() + accBytes + 96;
    if (!work || workSize < size) {
        std::free(work);
        work = nullptr;
        workSize = 0;
        if (size > kMaxWorkBytes) return E_OUTOFMEMORY;
        work = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(size)));
        if (!work) return E_OUTOFMEMORY;
        workSize = size;
    }
    // 32 bytes of slack before the accumulator line (lane-table reads) and 32 after it.
    uint8_t* acc = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(work) + 63) & ~uintptr_t{31});
    accumulator = reinterpret_cast<int16_t*>(acc);
    uint8_t* p = acc + accBytes + 32;
    for (TapList* l : {&hLuma, &vLuma, &hChroma, &vChroma}) {
        l->rows = p;
        p += l->StorageBytes();
    }
    return S_OK;
}

HRESULT CImageScaler::Init(const PictureDesc* srcIn, const PictureDesc* dstIn, int32_t q, bool lp) {
    const PictureDesc src = srcIn ? *srcIn : source;
    const PictureDesc dst = dstIn ? *dstIn : destination;
    const bool changed = !SameGeometry(src, source) || !SameGeometry(dst, destination);
    const int32_t newMode = (src.fieldOrder != 0 && dst.fieldOrder == 0 && src.width == dst.width &&
                             (src.height == dst.height || src.height == -dst.height))
                                ? 1
                                : 0;
    const bool paramsChanged = (q != -1 && q != quality) || lp != lowPass || newMode != mode;
    // A failed earlier initialisation left the stored records ahead of the tables: build again.
    if (!changed && !paramsChanged && built_) {
        needsInit = false;
        return S_OK;
    }
    if (src.format != dst.format || src.layout != dst.layout || !ScalableFormat(src.format)) return E_INVALIDARG;
    for (const PictureDesc* d : {&src, &dst})
        if (d->width <= 0 || d->height <= 0 || d->width > kMaxDimension || d->height > kMaxDimension)
            return E_INVALIDARG;
    if (!ScalableSizes(src, dst)) return E_INVALIDARG;

    needsInit = true;
    built_ = false;
    mode = newMode;
    source = src;
    destination = dst;
    HRESULT hr = SelectLineRoutines();
    if (FAILED(hr)) return hr;

    try {
        if (paramsChanged) {
            const int32_t qq = q == -1 ? quality : q;
            quality = qq;
            const int64_t h = (src.fieldOrder != 0 && dst.fieldOrder == 0) ? FirstFieldLines(src.height) : src.height;
            const bool hUp = int64_t{3} * dst.width > int64_t{2} * src.width;
            const bool vUp = int64_t{3} * dst.height > 2 * h;
            if (mode == 0) ChooseKernels(qq / 2, lp, hUp, vUp);
            else if (src.plane0 == dst.plane0) ChooseKernels(qq / 2, false, true, true);
            else ChooseKernels(qq % 2500 + 2500, lp, true, true);
        }
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }

    hr = PrepareBuffers();
    const PictureChromaGeometry cs = PictureChromaOf(source), cd = PictureChromaOf(destination);
    if (SUCCEEDED(hr)) hr = BuildTapList(source.width, hLuma);
    if (SUCCEEDED(hr)) hr = BuildTapList(VerticalCounts(source.height, destination.height).first, vLuma);
    if (SUCCEEDED(hr)) hr = BuildTapList(cs.width, hChroma);
    if (SUCCEEDED(hr)) hr = BuildTapList(VerticalCounts(cs.height, cd.height).first, vChroma);
    if (SUCCEEDED(hr)) {
        try {
            BuildLaneTable(hLuma, lumaRoutines->kind);
            if (HasChromaPlanes(source)) BuildLaneTable(hChroma, chromaRoutines->kind);
        } catch (const std::bad_alloc&) {
            hr = E_OUTOFMEMORY;
        }
    }
    ++rebuilds;
    needsInit = FAILED(hr);
    built_ = SUCCEEDED(hr);
    return hr;
}

HRESULT CImageScaler::Do(const PictureDesc& src, const PictureDesc& dst) {
    if (!needsInit) needsInit = !SameGeometry(src, source) || !SameGeometry(dst, destination);
    if (needsInit) {
        HRESULT hr = Init(&src, &dst, -1, lowPass);
        if (FAILED(hr)) return hr;
    }
    // Every plane the call will touch must be addressable line by line.
    const LineRoutineSet* set = lumaRoutines;
    const PictureDesc& s = src;
    const PictureDesc& d = dst;
    if (!PlaneFits(s, set) || !PlaneFits(d, set)) return E_INVALIDARG;
    const bool chroma = HasChromaPlanes(src);
    // Two-plane layouts have no third plane; every other layout with chroma planes has one.
    const bool third = chroma && src.layout != PictureLayoutTwoPlane && src.layout != PictureLayoutTwoPlaneAlt;
    PictureDesc s1{}, d1{}, s2{}, d2{};
    if (chroma) {
        s1 = ChromaPlane(src, src.plane1);
        d1 = ChromaPlane(dst, dst.plane1);
        if (!PlaneFits(s1, set) || !PlaneFits(d1, set)) return E_INVALIDARG;
        if (third) {
            s2 = ChromaPlane(src, src.plane2);
            d2 = ChromaPlane(dst, dst.plane2);
            if (!PlaneFits(s2, set) || !PlaneFits(d2, set)) return E_INVALIDARG;
        }
    }

    HRESULT hr = ScalePlane(s, d, hLuma, vLuma);
    if (FAILED(hr) || !chroma) return hr;
    hr = ScalePlane(s1, d1, hChroma, vChroma);
    if (FAILED(hr) || !third) return hr;
    return ScalePlane(s2, d2, hChroma, vChroma);
}

void CImageScaler::ClearAccumulator(int32_t bytes) {
    // Whole words: a line of an odd number of samples still gets its last sample cleared
    // (the accumulator has slack past the line).
    oxelmemset(accumulator, 0, static_cast<uint32_t>((bytes + 3) / 4));
}

HRESULT CImageScaler::ApplyPlane(const PictureDesc& src, const PictureDesc& dst, const TapList& h, const TapList& v) {
    const int32_t lines = std::min(dst.height, v.count);
    if (lines <= 0 || src.height <= 0) return S_OK;
    const LineRoutineSet* set = lumaRoutines;
    // Rows address lines of the field or frame the list was built for; a caller's shorter source
    // (the shifted field) keeps its taps inside the picture.
    const int32_t lastLine = src.height - 1;
    auto srcLine = [&](int32_t y) { return Line(src, std::clamp(y, 0, lastLine)); };
    if (v.identity) {
        for (int32_t i = 0; i < lines; ++i) set->ResampleLine(srcLine(i), Line(dst, i), h);
    } else if (v.singleTap) {
        for (int32_t i = 0; i < lines; ++i)
            set->ResampleLine(srcLine(v.row(i).firstIndex()), Line(dst, i), h);
    } else {
        for (int32_t i = 0; i < lines; ++i) {
            TapRowRef r = v.row(i);
            AccumulateRow(r, src.width, srcLine);
            set->ResampleAccumulator(accumulator, Line(dst, i), h);
        }
    }
    return S_OK;
}

HRESULT CImageScaler::ScalePlane(const PictureDesc& src, const PictureDesc& dst, const TapList& h, const TapList& v) {
    if (mode == 1) return DeinterlacePlane(src, dst, h, v);
    const int32_t sf = src.fieldOrder, df = dst.fieldOrder;
    if (sf == 0) return ApplyPlane(src, dst, h, v);
    if (df == 0) return ApplyPlane(Field(src, false), dst, h, v);
    const PictureDesc s1 = Field(src, false), s2 = Field(src, true);
    const PictureDesc d1 = Field(dst, false), d2 = Field(dst, true);
    const size_t lineBytes = static_cast<size_t>(LineBytesOf(lumaRoutines, dst.width));
    if (sf == df || sf == 1 || df == 1) {
        HRESULT hr = ApplyPlane(s1, d1, h, v);
        return FAILED(hr) ? hr : ApplyPlane(s2, d2, h, v);
    }
    if (df == PictureTopFieldFirst) {
        // Down by one line: the first source field becomes the second destination field.
        HRESULT hr = ApplyPlane(s1, d2, h, v);
        if (FAILED(hr)) return hr;
        PictureDesc d = d1;
        d.plane0 = Line(dst, 2);
        d.height = d1.height - 1;
        hr = ApplyPlane(s2, d, h, v);
        if (FAILED(hr)) return hr;
        if (dst.height >= 2) std::copy_n(Line(dst, 1), lineBytes, Line(dst, 0));
        return S_OK;
    }
    // Up by one line: the second source field becomes the first destination field, and the first source field from
    // its second line on the second; each destination field as far as the source has the line below it.
    PictureDesc d = d1;
    d.height = dst.height / 2;
    HRESULT hr = ApplyPlane(s2, d, h, v);
    if (FAILED(hr)) return hr;
    PictureDesc s = s1;
    s.plane0 = Line(src, 2);
    s.height = s1.height - 1;
    d = d2;
    d.height = (dst.height - 1) / 2;
    hr = ApplyPlane(s, d, h, v);
    if (FAILED(hr)) return hr;
    if (dst.height >= 2) std::copy_n(Line(dst, dst.height - 2), lineBytes, Line(dst, dst.height - 1));
    return S_OK;
}

template <typename LineOf>
void CImageScaler::AccumulateRow(const TapRowRef& row, int32_t width, LineOf&& lineOf) {
    const LineRoutineSet* set = lumaRoutines;
    // Packed 4:2:2 lines are whole pairs: the accumulator line of an odd width holds its lone pixel's pair.
    const int32_t lineWidth = IsPacked422(set) ? int32_t(2 * PicturePairs(width)) : width;
    const int32_t taps = row.tapCount();
    if (taps <= 0) {
        ClearAccumulator(set->LineBytes(lineWidth));
        if (HasLonePixel(set, width)) CompleteLonePair(set, accumulator, width);
        return;
    }
    // Clearing and adding every line of the row in one pass over the accumulator (same bytes as
    // clearing, then AccumulateLine per tap).
    const int16_t* w = row.weights();
    const int32_t samples = lineWidth * set->samplesPerPixel;
    const uint8_t* lines[kRowsPerPass];
    for (int32_t t0 = 0; t0 < taps; t0 += kRowsPerPass) {
        const int32_t n = std::min(kRowsPerPass, taps - t0);
        for (int32_t t = 0; t < n; ++t) lines[t] = lineOf(row.firstIndex() + t0 + t);
        set->primitives->AccumulateRows(lines, w + t0, n, accumulator, samples, t0 == 0);
    }
    // The rest of what ClearAccumulator covers (whole words; the 3-byte set's slack) stays zero.
    std::fill(accumulator + samples, accumulator + (set->LineBytes(lineWidth) + 3) / 4 * 2, int16_t{0});
    if (HasLonePixel(set, width)) CompleteLonePair(set, accumulator, width);
}

void CImageScaler::InterpolateRow(const PictureDesc& field, const TapRowRef& row, int32_t width) {
    const int32_t last = field.height - 1;
    AccumulateRow(row, width, [&](int32_t y) { return Line(field, std::clamp(y, 0, last)); });
}

HRESULT CImageScaler::DeinterlacePlane(const PictureDesc& src, const PictureDesc& dst, const TapList& h,
                                       const TapList& v) {
    const bool inPlace = src.plane0 == dst.plane0;
    const PictureDesc f1 = Field(src, false);
    const int32_t lines = std::min(dst.height, v.count);
    if (lines <= 0 || f1.height <= 0) return S_OK;
    const LineRoutineSet* set = lumaRoutines;
    if (quality < 7500 && !inPlace) return ApplyPlane(f1, dst, h, v);
    if (!lowPass || inPlace) {
        // In place the first field is never written: later rows still read it. (The low-pass path
        // below rewrites every line and would read lines it has already replaced.)
        const size_t lineBytes = static_cast<size_t>(LineBytesOf(set, dst.width));
        for (int32_t k = 0; 2 * k < lines; ++k) {
            if (!inPlace) std::copy_n(Line(src, 2 * k), lineBytes, Line(dst, 2 * k));
            if (2 * k + 1 >= lines) break;  // odd height: no second-field line below the last one
            InterpolateRow(f1, v.row(2 * k + 1), src.width);
            BlendOutput(Line(src, 2 * k + 1), Line(dst, 2 * k + 1), h.count);
        }
        return S_OK;
    }
    for (int32_t j = 0; j < lines; ++j) {
        InterpolateRow(f1, v.row(j), src.width);
        // A line of the second field; a lone pixel keeps the interpolated value.
        if (j & 1) set->BlendUpdate(accumulator, Line(src, j), HasLonePixel(set, h.count) ? h.count - 1 : h.count);
        set->ResampleAccumulator(accumulator, Line(dst, j), h);
    }
    return S_OK;
}

// The blends judge whole pixel pairs of packed 4:2:2; a lone pixel's pair takes the interpolated value, as the
// samples left over from a planar line's groups of four do.
void CImageScaler::BlendOutput(const uint8_t* src, uint8_t* dst, int32_t width) {
    const LineRoutineSet* set = lumaRoutines;
    if (!HasLonePixel(set, width)) return set->BlendOutput(accumulator, src, dst, width);
    set->BlendOutput(accumulator, src, dst, width - 1);
    const int32_t last = 2 * (width - 1);
    for (int32_t i = last; i < last + 4; ++i) dst[i] = ClampByte(accumulator[i] >> 5);
}

}  // namespace iscl
