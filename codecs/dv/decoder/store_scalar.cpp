// Scalar store kernels, generated from one template per (source shape, output, size): the source
// says which sample covers each pixel, the output says how pixels become bytes.
#include <cstring>

#include "codecs/dv/decoder/idct_ops.h"
#include "codecs/dv/decoder/rgb.h"
#include "codecs/dv/decoder/store.h"

namespace dvc {

namespace {

using idctops::Clamp255;

// Sample j of an SD scratch area at size n (quarter size: the four packed bytes, pitch 2).
template <int N>
inline uint8_t Sd(const uint8_t* s, int area, int x, int y) {
    return s[area * 64 + y * (N == 2 ? 2 : 8) + x];
}

// ---- SD sources. Y(x, y), chroma per pixel (Cb, Cr), chroma per pixel pair j.

template <int N>
struct Src411 {
    static constexpr int W = 4 * N, H = N;
    static constexpr bool kRgbUsesPair = false;
    const uint8_t* s;
    uint8_t Y(int x, int y) const { return Sd<N>(s, x / N, x % N, y); }
    uint8_t Cb(int x, int y) const { return Sd<N>(s, 5, x / 4, y); }
    uint8_t Cr(int x, int y) const { return Sd<N>(s, 4, x / 4, y); }
    uint8_t CbPair(int j, int y) const { return Cb(2 * j, y); }
    uint8_t CrPair(int j, int y) const { return Cr(2 * j, y); }
};

template <int N>
struct Src411Edge {
    static constexpr int W = 2 * N, H = 2 * N;
    static constexpr bool kRgbUsesPair = false;
    const uint8_t* s;
    uint8_t Y(int x, int y) const { return y < N ? Sd<N>(s, x / N, x % N, y) : Sd<N>(s, 2 + x / N, x % N, y - N); }
    uint8_t C(int area, int x, int y) const {
        return y < N ? Sd<N>(s, area, x / 4, y) : Sd<N>(s, area, N / 2 + x / 4, y - N);
    }
    uint8_t Cb(int x, int y) const { return C(5, x, y); }
    uint8_t Cr(int x, int y) const { return C(4, x, y); }
    uint8_t CbPair(int j, int y) const { return Cb(2 * j, y); }
    uint8_t CrPair(int j, int y) const { return Cr(2 * j, y); }
};

template <int N>
struct Src420 {
    static constexpr int W = 2 * N, H = 2 * N;
    static constexpr bool kRgbUsesPair = false;
    const uint8_t* s;
    uint8_t Y(int x, int y) const { return Sd<N>(s, (y / N) * 2 + x / N, x % N, y % N); }
    // Full size: each field's chroma line serves two lines of its own field.
    static int CLine(int y) { return N == 8 ? 2 * (y / 4) + (y % 2) : y / 2; }
    uint8_t Cb(int x, int y) const { return Sd<N>(s, 5, x / 2, CLine(y)); }
    uint8_t Cr(int x, int y) const { return Sd<N>(s, 4, x / 2, CLine(y)); }
    uint8_t CbPair(int j, int y) const { return Cb(2 * j, y); }
    uint8_t CrPair(int j, int y) const { return Cr(2 * j, y); }
};

template <int N>
struct Src422 {
    static constexpr int W = 2 * N, H = N;
    static constexpr bool kRgbUsesPair = false;
    const uint8_t* s;
    uint8_t Y(int x, int y) const { return Sd<N>(s, x / N, x % N, y); }
    uint8_t Cb(int x, int y) const { return Sd<N>(s, 3, x / 2, y); }
    uint8_t Cr(int x, int y) const { return Sd<N>(s, 2, x / 2, y); }
    uint8_t CbPair(int j, int y) const { return Cb(2 * j, y); }
    uint8_t CrPair(int j, int y) const { return Cr(2 * j, y); }
};

// ---- DVCPRO HD sources: 16-bit words, group g areas 4g + (0 Y left, 1 Y right, 2 Cr, 3 Cb).

template <int N>
inline int16_t Hw(const int16_t* s, int area, int x, int y) {
    return s[area * 64 + y * (N == 2 ? 2 : 8) + x];
}
inline uint8_t Px(int16_t w) { return Clamp255(w >> 5); }
inline uint8_t PairPx(int16_t a, int16_t b) { return Clamp255(idctops::Add(a, b) >> 6); }

template <int N>
struct SrcHdFrame {
    static constexpr int W = 2 * N, H = 2 * N;
    static constexpr bool kRgbUsesPair = false;
    const int16_t* s;
    uint8_t Y(int x, int y) const { return Px(Hw<N>(s, 4 * (y / N) + x / N, x % N, y % N)); }
    uint8_t Cb(int x, int y) const { return Px(Hw<N>(s, 4 * (y / N) + 3, x / 2, y % N)); }
    uint8_t Cr(int x, int y) const { return Px(Hw<N>(s, 4 * (y / N) + 2, x / 2, y % N)); }
    uint8_t CbPair(int j, int y) const { return Cb(2 * j, y); }
    uint8_t CrPair(int j, int y) const { return Cr(2 * j, y); }
};

template <int N>
struct SrcHdFrameHalf {
    static constexpr int W = 4 * N, H = N;
    static constexpr bool kRgbUsesPair = false;
    const int16_t* s;
    uint8_t Y(int x, int y) const {
        const int g = x / (2 * N), xx = x % (2 * N);
        return Px(Hw<N>(s, 4 * g + xx / N, xx % N, y));
    }
    uint8_t Cb(int x, int y) const { return Px(Hw<N>(s, 4 * (x / (2 * N)) + 3, (x % (2 * N)) / 2, y)); }
    uint8_t Cr(int x, int y) const { return Px(Hw<N>(s, 4 * (x / (2 * N)) + 2, (x % (2 * N)) / 2, y)); }
    uint8_t CbPair(int j, int y) const { return Cb(2 * j, y); }
    uint8_t CrPair(int j, int y) const { return Cr(2 * j, y); }
};

// Field macroblock at full size: even lines from the first field, odd from the second.
struct SrcHdField {
    static constexpr int W = 16, H = 16;
    static constexpr bool kRgbUsesPair = false;
    const int16_t* s;
    uint8_t Y(int x, int y) const { return Px(Hw<8>(s, 4 * (y & 1) + x / 8, x % 8, y / 2)); }
    uint8_t Cb(int x, int y) const { return Px(Hw<8>(s, 4 * (y & 1) + 3, x / 2, y / 2)); }
    uint8_t Cr(int x, int y) const { return Px(Hw<8>(s, 4 * (y & 1) + 2, x / 2, y / 2)); }
    uint8_t CbPair(int j, int y) const { return Cb(2 * j, y); }
    uint8_t CrPair(int j, int y) const { return Cr(2 * j, y); }
};

struct SrcHdFieldHalf {
    static constexpr int W = 32, H = 8;
    static constexpr bool kRgbUsesPair = false;
    const int16_t* s;
    static int Line(int x, int y) { return y / 2 + (x >= 16 ? 4 : 0); }
    uint8_t Y(int x, int y) const { return Px(Hw<8>(s, 4 * (y & 1) + (x % 16) / 8, x % 8, Line(x, y))); }
    uint8_t Cb(int x, int y) const { return Px(Hw<8>(s, 4 * (y & 1) + 3, (x % 16) / 2, Line(x, y))); }
    uint8_t Cr(int x, int y) const { return Px(Hw<8>(s, 4 * (y & 1) + 2, (x % 16) / 2, Line(x, y))); }
    uint8_t CbPair(int j, int y) const { return Cb(2 * j, y); }
    uint8_t CrPair(int j, int y) const { return Cr(2 * j, y); }
};

// Field macroblock at reduced size: the first field only, halved horizontally. Source blocks are
// B = 2N words wide (full-size blocks at divisor 2, half-size at divisor 4), pitch 8.
// Half height: the left half of each output line from source line y, the right half from y + 2N / 2.
template <int N, bool Half>
struct SrcHdFieldReduced {
    static constexpr int B = 2 * N;
    static constexpr int W = Half ? 4 * N : 2 * N, H = Half ? N : 2 * N;
    static constexpr bool kRgbUsesPair = true;
    const int16_t* s;
    static int Line(int x, int y) { return Half && x >= 2 * N ? y + N : y; }
    static int Col(int x) { return Half ? x % (2 * N) : x; }
    int16_t Word(int area, int i, int line) const { return s[area * 64 + line * 8 + i]; }
    int16_t LumaWord(int i, int line) const { return Word(i / B, i % B, line); }
    uint8_t Y(int x, int y) const {
        const int c = Col(x), l = Line(x, y);
        return PairPx(LumaWord(2 * c, l), LumaWord(2 * c + 1, l));
    }
    uint8_t Cb(int x, int y) const { return Px(Word(3, Col(x), Line(x, y))); }
    uint8_t Cr(int x, int y) const { return Px(Word(2, Col(x), Line(x, y))); }
    uint8_t CbPair(int j, int y) const {
        const int x = 2 * j, c = Col(x), l = Line(x, y);
        return PairPx(Word(3, c, l), Word(3, c + 1, l));
    }
    uint8_t CrPair(int j, int y) const {
        const int x = 2 * j, c = Col(x), l = Line(x, y);
        return PairPx(Word(2, c, l), Word(2, c + 1, l));
    }
};

// ---- Outputs.

template <int Out, class S>
void StoreMb(const S& src, uint8_t* luma, uint8_t* plane2, uint8_t* plane1, ptrdiff_t stride, uint32_t alpha4) {
    const uint8_t alpha = uint8_t(alpha4);
    for (int y = 0; y < S::H; ++y) {
        uint8_t* d = luma + y * stride;
        if constexpr (Out == OUT_UYVY || Out == OUT_YUYV) {
            for (int j = 0; j < S::W / 2; ++j, d += 4) {
                const uint8_t cb = src.CbPair(j, y), cr = src.CrPair(j, y);
                const uint8_t y0 = src.Y(2 * j, y), y1 = src.Y(2 * j + 1, y);
                if constexpr (Out == OUT_UYVY) {
                    d[0] = cb, d[1] = y0, d[2] = cr, d[3] = y1;
                } else {
                    d[0] = y0, d[1] = cb, d[2] = y1, d[3] = cr;
                }
            }
        } else if constexpr (Out == OUT_YUVA) {
            for (int x = 0; x < S::W; ++x, d += 4) {
                d[0] = src.Y(x, y), d[1] = src.Cb(x, y), d[2] = src.Cr(x, y), d[3] = alpha;
            }
        } else if constexpr (Out == OUT_RGB24 || Out == OUT_RGB32) {
            constexpr int bpp = Out == OUT_RGB24 ? 3 : 4;
            for (int x = 0; x < S::W; ++x, d += bpp) {
                const uint8_t cb = S::kRgbUsesPair ? src.CbPair(x / 2, y) : src.Cb(x, y);
                const uint8_t cr = S::kRgbUsesPair ? src.CrPair(x / 2, y) : src.Cr(x, y);
                YuvToBgr(src.Y(x, y), cb, cr, d);
                if constexpr (bpp == 4) d[3] = alpha;
            }
        } else {
            // Planar 4:2:2: chroma planes at half the stride (sign kept), one byte per pixel pair.
            const ptrdiff_t cs = stride / 2;
            uint8_t* cbLine = plane1 + y * cs;
            uint8_t* crLine = plane2 + y * cs;
            for (int x = 0; x < S::W; ++x) d[x] = src.Y(x, y);
            for (int j = 0; j < S::W / 2; ++j) {
                cbLine[j] = src.CbPair(j, y);
                crLine[j] = src.CrPair(j, y);
            }
        }
    }
}

template <template <int> class S, int Out, int N>
void SdKernel(const void* scratch, uint8_t* luma, uint8_t* p2, uint8_t* p1, ptrdiff_t stride, uint32_t alpha4) {
    StoreMb<Out>(S<N>{static_cast<const uint8_t*>(scratch)}, luma, p2, p1, stride, alpha4);
}

template <class S, int Out>
void HdKernel(const void* scratch, uint8_t* luma, uint8_t* p2, uint8_t* p1, ptrdiff_t stride, uint32_t alpha4) {
    StoreMb<Out>(S{static_cast<const int16_t*>(scratch)}, luma, p2, p1, stride, alpha4);
}

template <int Out>
void FillOutput(StoreRoutines& t) {
    t.sd411[Out][0][0] = SdKernel<Src411, Out, 8>;
    t.sd411[Out][1][0] = SdKernel<Src411, Out, 4>;
    t.sd411[Out][2][0] = SdKernel<Src411, Out, 2>;
    t.sd411[Out][0][1] = SdKernel<Src411Edge, Out, 8>;
    t.sd411[Out][1][1] = SdKernel<Src411Edge, Out, 4>;
    t.sd411[Out][2][1] = SdKernel<Src411Edge, Out, 2>;
    t.sd420[Out][0] = SdKernel<Src420, Out, 8>;
    t.sd420[Out][1] = SdKernel<Src420, Out, 4>;
    t.sd420[Out][2] = SdKernel<Src420, Out, 2>;
    t.sd422[Out][0] = SdKernel<Src422, Out, 8>;
    t.sd422[Out][1] = SdKernel<Src422, Out, 4>;
    t.sd422[Out][2] = SdKernel<Src422, Out, 2>;
    t.hd[Out][0][HD_FRAME] = HdKernel<SrcHdFrame<8>, Out>;
    t.hd[Out][1][HD_FRAME] = HdKernel<SrcHdFrame<4>, Out>;
    t.hd[Out][2][HD_FRAME] = HdKernel<SrcHdFrame<2>, Out>;
    t.hd[Out][0][HD_FRAME_HALF] = HdKernel<SrcHdFrameHalf<8>, Out>;
    t.hd[Out][1][HD_FRAME_HALF] = HdKernel<SrcHdFrameHalf<4>, Out>;
    t.hd[Out][2][HD_FRAME_HALF] = HdKernel<SrcHdFrameHalf<2>, Out>;
    t.hd[Out][0][HD_FIELD] = HdKernel<SrcHdField, Out>;
    t.hd[Out][1][HD_FIELD] = HdKernel<SrcHdFieldReduced<4, false>, Out>;
    t.hd[Out][2][HD_FIELD] = HdKernel<SrcHdFieldReduced<2, false>, Out>;
    t.hd[Out][0][HD_FIELD_HALF] = HdKernel<SrcHdFieldHalf, Out>;
    t.hd[Out][1][HD_FIELD_HALF] = HdKernel<SrcHdFieldReduced<4, true>, Out>;
    t.hd[Out][2][HD_FIELD_HALF] = HdKernel<SrcHdFieldReduced<2, true>, Out>;
}

}  // namespace

const StoreRoutines& ScalarStoreRoutines() {
    static const StoreRoutines table = [] {
        StoreRoutines t{};
        FillOutput<OUT_UYVY>(t);
        FillOutput<OUT_YUYV>(t);
        FillOutput<OUT_YUVA>(t);
        FillOutput<OUT_RGB24>(t);
        FillOutput<OUT_RGB32>(t);
        FillOutput<OUT_PLANAR>(t);
        return t;
    }();
    return table;
}

const StoreRoutines& SelectStoreRoutines(win32::CpuLevel level) {
    static const StoreRoutines sse2Table = [] {
        StoreRoutines t = ScalarStoreRoutines();
        t.sd420[OUT_YUYV][0] = Store420YuyvFull_sse2;
        t.sd420[OUT_UYVY][0] = Store420UyvyFull_sse2;
        t.sd422[OUT_YUYV][0] = Store422YuyvFull_sse2;
        t.sd422[OUT_UYVY][0] = Store422UyvyFull_sse2;
        t.sd420[OUT_RGB24][0] = Store420Rgb24Full_sse2;
        t.sd420[OUT_RGB32][0] = Store420Rgb32Full_sse2;
        t.sd422[OUT_RGB24][0] = Store422Rgb24Full_sse2;
        t.sd422[OUT_RGB32][0] = Store422Rgb32Full_sse2;
        return t;
    }();
    return level >= win32::CpuLevel::Sse2 ? sse2Table : ScalarStoreRoutines();
}

}  // namespace dvc
