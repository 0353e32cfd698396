// Reference kernels: every table's results are defined by these.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "codecs/mpegvideo/core.h"
#include "codecs/mpegvideo/idct_tables.h"
#include "codecs/mpegvideo/vlc.h"

namespace mpv {

namespace {

inline int16_t Sat16(int v) { return int16_t(std::clamp(v, -32768, 32767)); }
inline int16_t Adds(int a, int b) { return Sat16(a + b); }
inline int16_t Subs(int a, int b) { return Sat16(a - b); }
inline int16_t MulHigh(int v, int k) { return int16_t((v * k) >> 16); }
inline uint8_t Clip8(int v) { return uint8_t(std::clamp(v, 0, 255)); }

}  // namespace

const IdctRowTables& IdctRows() {
    static const IdctRowTables t = [] {
        IdctRowTables r{};
        const double pi = std::acos(-1.0);
        double c[8];
        c[0] = c[4] = 1.0;
        for (int k : {1, 2, 3, 5, 6, 7}) c[k] = std::sqrt(2.0) * std::cos(k * pi / 16);
        const double rowScale[8] = {1.0, c[1], c[2], c[3], 1.0, c[3], c[2], c[1]};
        for (int row = 0; row < 8; ++row)
            for (int k = 0; k < 8; ++k)
                r.w[row][k] = int16_t(std::lround(16384.0 * rowScale[row] * c[k]));
        return r;
    }();
    return t;
}

namespace scalar {

void InverseDct(int16_t* blk) {
    const IdctRowTables& tabs = IdctRows();
    for (int r = 0; r < 8; ++r) {
        int16_t* x = blk + 8 * r;
        const int16_t* w = tabs.w[r];
        // Pair sums fit in 32 bits; beyond that the sums wrap as the vector multiply-add does,
        // so extreme (hostile) inputs give the same bytes on every level.
        auto pair = [&](int i, int wi, int j, int wj) { return uint32_t(wi * x[i] + wj * x[j]); };
        uint32_t a0 = pair(0, w[0], 2, w[2]) + pair(4, w[4], 6, w[6]);
        uint32_t a1 = pair(0, w[0], 2, w[6]) + pair(4, -w[4], 6, -w[2]);
        uint32_t a2 = pair(0, w[0], 2, -w[6]) + pair(4, -w[4], 6, w[2]);
        uint32_t a3 = pair(0, w[0], 2, -w[2]) + pair(4, w[4], 6, -w[6]);
        uint32_t b0 = pair(1, w[1], 3, w[3]) + pair(5, w[5], 7, w[7]);
        uint32_t b1 = pair(1, w[3], 3, -w[7]) + pair(5, -w[1], 7, -w[5]);
        uint32_t b2 = pair(1, w[5], 3, -w[1]) + pair(5, w[7], 7, w[3]);
        uint32_t b3 = pair(1, w[7], 3, -w[5]) + pair(5, w[3], 7, -w[1]);
        auto out = [](uint32_t v) { return Sat16(int32_t(v + 2048u) >> 12); };
        x[0] = out(a0 + b0);
        x[7] = out(a0 - b0);
        x[1] = out(a1 + b1);
        x[6] = out(a1 - b1);
        x[2] = out(a2 + b2);
        x[5] = out(a2 - b2);
        x[3] = out(a3 + b3);
        x[4] = out(a3 - b3);
    }
    for (int col = 0; col < 8; ++col) {
        int x0 = blk[col], x1 = blk[8 + col], x2 = blk[16 + col], x3 = blk[24 + col];
        int x4 = blk[32 + col], x5 = blk[40 + col], x6 = blk[48 + col], x7 = blk[56 + col];
        int D = Adds(x1, MulHigh(x7, kIdctT1));
        int C = Subs(MulHigh(x1, kIdctT1), x7);
        int A = Adds(x3, Adds(x5, MulHigh(x5, kIdctT3)));
        int B = Subs(x5, Adds(x3, MulHigh(x3, kIdctT3)));
        int u0 = Adds(Adds(A, D), 1);
        int u3 = Adds(C, B);
        int dA = Subs(D, A), cB1 = Adds(Subs(C, B), 1);
        int p = Adds(dA, cB1);
        int q = Subs(dA, cB1);
        int u1 = Adds(p, MulHigh(p, kIdctK4)) | 1;
        int u2 = Adds(q, MulHigh(q, kIdctK4)) | 1;
        int E = Adds(x2, MulHigh(x6, kIdctT2));
        int F = Subs(MulHigh(x2, kIdctT2), x6);
        int s04 = Adds(x0, x4), d04 = Subs(x0, x4);
        int e0 = Adds(Adds(s04, E), 16);
        int e3 = Adds(Subs(s04, E), 15);
        int e1 = Adds(Adds(d04, F), 16);
        int e2 = Adds(Subs(d04, F), 15);
        blk[col] = int16_t(Adds(e0, u0) >> 5);
        blk[56 + col] = int16_t(Subs(e0, u0) >> 5);
        blk[8 + col] = int16_t(Adds(e1, u1) >> 5);
        blk[48 + col] = int16_t(Subs(e1, u1) >> 5);
        blk[16 + col] = int16_t(Adds(e2, u2) >> 5);
        blk[40 + col] = int16_t(Subs(e2, u2) >> 5);
        blk[24 + col] = int16_t(Adds(e3, u3) >> 5);
        blk[32 + col] = int16_t(Subs(e3, u3) >> 5);
    }
}

void ClearBlock(int16_t* blk) { std::memset(blk, 0, 64 * sizeof(int16_t)); }

void PackYuy2Line(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, uint8_t* out, int first, int width) {
    for (int k = first; 2 * k < width; ++k) {
        out[4 * k] = y[2 * k];
        out[4 * k + 1] = cb[k];
        out[4 * k + 2] = y[2 * k + 1 < width ? 2 * k + 1 : 2 * k];
        out[4 * k + 3] = cr[k];
    }
}

namespace {

// Full-size lines; chroma row line >> chromaShift (1: 4:2:0; the last line of an odd height has its chroma row of
// its own in the store, which is whole macroblocks).
void Yuy2Lines(const OutputArgs& a, int chromaShift) {
    for (int line = 0; line < a.height; ++line) {
        const ptrdiff_t c = ptrdiff_t(line >> chromaShift) * a.chromaPitch;
        PackYuy2Line(a.y + ptrdiff_t(line) * a.lumaPitch, a.cb + c, a.cr + c, a.bitmap + ptrdiff_t(line) * a.stride, 0,
                     a.width);
    }
}

}  // namespace

void OutputYuy2Frame(const OutputArgs& a) { Yuy2Lines(a, 1); }

void OutputYuy2Frame422(const OutputArgs& a) { Yuy2Lines(a, 0); }

void OutputYuy2Quarter(const OutputArgs& a) {
    const int pairs = a.width / 4;
    const int cs = a.chromaColStep;
    for (int j = 0; j < a.height / 2; ++j) {
        const uint8_t* y = a.y + ptrdiff_t(2 * j) * a.lumaPitch;
        const uint8_t* cb = a.cb + ptrdiff_t(j * a.chromaRowStep) * a.chromaPitch;
        const uint8_t* cr = a.cr + ptrdiff_t(j * a.chromaRowStep) * a.chromaPitch;
        uint8_t* out = a.bitmap + ptrdiff_t(j) * a.stride;
        for (int k = 0; k < pairs; ++k) {
            out[4 * k] = uint8_t((y[4 * k] + y[4 * k + 1]) >> 1);
            out[4 * k + 1] = uint8_t((cb[cs * 2 * k] + cb[cs * (2 * k + 1)]) >> 1);
            out[4 * k + 2] = uint8_t((y[4 * k + 2] + y[4 * k + 3]) >> 1);
            out[4 * k + 3] = uint8_t((cr[cs * 2 * k] + cr[cs * (2 * k + 1)]) >> 1);
        }
    }
}

void Rgb24QuarterPixels(const OutputArgs& a, const RgbConstants& k, int j, int first, int last) {
    const int outHeight = a.height / 2;
    const int cs = a.chromaColStep;
    const uint8_t* y = a.y + ptrdiff_t(2 * j) * a.lumaPitch;
    const uint8_t* cb = a.cb + ptrdiff_t(j * a.chromaRowStep) * a.chromaPitch;
    const uint8_t* cr = a.cr + ptrdiff_t(j * a.chromaRowStep) * a.chromaPitch;
    uint8_t* out = a.bitmap + ptrdiff_t(outHeight - 1 - j) * a.stride;
    for (int p = first; p < last; ++p) {
        int c = cs * 2 * (p / 2);
        int u = cb[c] - 128, v = cr[c] - 128;
        int yt = MulHigh((y[2 * p] - 16) * 128, k.ky);
        int bt = MulHigh(u * 256, k.kb);
        int rt = MulHigh(v * 256, k.kr);
        int gt = Sat16((u * k.kgb + v * k.kgr) >> 10);
        out[3 * p] = Clip8(Adds(Adds(yt, bt), 16) >> 5);
        out[3 * p + 1] = Clip8(Adds(Adds(yt, gt), 16) >> 5);
        out[3 * p + 2] = Clip8(Adds(Adds(yt, rt), 16) >> 5);
    }
}

void OutputRgb24Quarter(const OutputArgs& a) {
    const RgbConstants& k = RgbQuarterConstants();
    for (int j = 0; j < a.height / 2; ++j) Rgb24QuarterPixels(a, k, j, 0, a.width / 2);
}

namespace {

// Places block i of the macroblock at (x, y): its plane, first sample and line step.
inline uint8_t* BlockTarget(const VideoDecoderCore& core, int i, int x, int y, int dctType,
                            ptrdiff_t& step) {
    const StoreGeometry& g = core.geometry();
    const Planes& cur = core.current();
    if (i < 4) {
        if (dctType) {
            step = 2 * ptrdiff_t(g.lumaPitch);
            return cur.y + ptrdiff_t(y + (i >> 1)) * g.lumaPitch + x + 8 * (i & 1);
        }
        step = g.lumaPitch;
        return cur.y + ptrdiff_t(y + 8 * (i >> 1)) * g.lumaPitch + x + 8 * (i & 1);
    }
    uint8_t* plane = (i & 1) ? cur.cr : cur.cb;
    int col = (g.chromaFormat == 3 ? x : x / 2) + (i >= 8 ? 8 : 0);
    if (dctType && g.chromaFormat != 1) {
        step = 2 * ptrdiff_t(g.chromaPitch);
        return plane + ptrdiff_t(y + ((i & 2) ? 1 : 0)) * g.chromaPitch + col;
    }
    int row = (g.chromaFormat == 1 ? y / 2 : y) + ((i & 2) ? 8 : 0);
    step = g.chromaPitch;
    return plane + ptrdiff_t(row) * g.chromaPitch + col;
}

// Writes every sample of the macroblock's blocks as op(picture sample, coefficient).
template <typename Op>
void ReconstructMacroblock(VideoDecoderCore& core, int x, int y, int dctType, Op op) {
    for (int i = 0; i < core.blockCount(); ++i) {
        ptrdiff_t step;
        uint8_t* d = BlockTarget(core, i, x, y, dctType, step);
        const int16_t* b = core.block(i);
        for (int r = 0; r < 8; ++r, d += step, b += 8)
            for (int c = 0; c < 8; ++c) d[c] = op(d[c], b[c]);
    }
}

}  // namespace

void AddMacroblock(VideoDecoderCore& core, int x, int y, int dctType) {
    ReconstructMacroblock(core, x, y, dctType, [](int p, int v) { return Clip8(p + v); });
}

void PutIntraMacroblock(VideoDecoderCore& core, int x, int y, int dctType) {
    ReconstructMacroblock(core, x, y, dctType, [](int, int v) { return Clip8(v + 128); });
}

void CodedBlocks(VideoDecoderCore& core, int x, int y, int dctType, int codedMask, bool intra,
                 InverseDctFn idct) {
    for (int i = 0; i < core.blockCount(); ++i) {
        if (!(codedMask & (1 << i))) continue;
        int16_t* b = core.block(i);
        idct(b);
        ptrdiff_t step;
        uint8_t* d = BlockTarget(core, i, x, y, dctType, step);
        for (int r = 0; r < 8; ++r, d += step)
            for (int c = 0; c < 8; ++c) d[c] = Clip8(b[8 * r + c] + (intra ? 128 : d[c]));
        ClearBlock(b);
    }
}

void AddCodedBlocks(VideoDecoderCore& core, int x, int y, int dctType, int codedMask) {
    CodedBlocks(core, x, y, dctType, codedMask, false, InverseDct);
}

void PutIntraBlocks(VideoDecoderCore& core, int x, int y, int dctType, int codedMask) {
    CodedBlocks(core, x, y, dctType, codedMask, true, InverseDct);
}

namespace {

// Predicts one plane. Reads outside the addressed field are clamped to its edge, so a
// vector pointing off the picture reads only inside the store.
void PredictPlane(const uint8_t* ref, uint8_t* dst, int pitch, int planeRows, int srcField,
                  int dstField, int lineStep, int w, int h, int x, int y, int dx, int dy,
                  int average) {
    const int fieldStep = lineStep / pitch;  // 1 frame, 2 field
    const int fieldRows = planeRows / fieldStep;
    const uint8_t* src = ref + ptrdiff_t(srcField) * pitch;
    uint8_t* out = dst + ptrdiff_t(dstField) * pitch + ptrdiff_t(y) * lineStep + x;
    const int sx = x + (dx >> 1), sy = y + (dy >> 1);
    const int hx = dx & 1, hy = dy & 1;
    const bool inside = sx >= 0 && sy >= 0 && sx + w + hx <= pitch && sy + h + hy <= fieldRows;
    auto at = [&](int col, int row) -> int {
        if (!inside) {
            col = std::clamp(col, 0, pitch - 1);
            row = std::clamp(row, 0, fieldRows - 1);
        }
        return src[ptrdiff_t(row) * lineStep + col];
    };
    for (int j = 0; j < h; ++j, out += lineStep) {
        for (int i = 0; i < w; ++i) {
            int p;
            if (!hx && !hy) p = at(sx + i, sy + j);
            else if (hx && !hy) p = (at(sx + i, sy + j) + at(sx + i + 1, sy + j) + 1) >> 1;
            else if (!hx && hy) p = (at(sx + i, sy + j) + at(sx + i, sy + j + 1) + 1) >> 1;
            else
                p = (at(sx + i, sy + j) + at(sx + i + 1, sy + j) + at(sx + i, sy + j + 1) +
                     at(sx + i + 1, sy + j + 1) + 2) >> 2;
            out[i] = uint8_t(average ? (out[i] + p + 1) >> 1 : p);
        }
    }
}

}  // namespace

void FormPrediction(const StoreGeometry& g, const Planes& ref, int srcField, const Planes& cur,
                    int dstField, int lineStep, int height, int x, int y, int dx, int dy,
                    int average) {
    PredictPlane(ref.y, cur.y, g.lumaPitch, g.lumaHeight, srcField, dstField, lineStep, 16, height,
                 x, y, dx, dy, average);
    int cStep = lineStep, cw = 16, ch = height, cx = x, cy = y, cdx = dx, cdy = dy;
    if (g.chromaFormat != 3) {
        cStep = lineStep / 2;
        cw = 8;
        cx = x / 2;
        cdx = dx / 2;
        if (g.chromaFormat == 1) {
            ch = height / 2;
            cy = y / 2;
            cdy = dy / 2;
        }
    }
    PredictPlane(ref.cb, cur.cb, g.chromaPitch, g.chromaHeight, srcField, dstField, cStep, cw, ch,
                 cx, cy, cdx, cdy, average);
    PredictPlane(ref.cr, cur.cr, g.chromaPitch, g.chromaHeight, srcField, dstField, cStep, cw, ch,
                 cx, cy, cdx, cdy, average);
}

// ---- coefficient decoding ------------------------------------------------------------------

namespace {

enum class Syntax { Mpeg1, Mpeg2 };

// The reader itself, for blocks near the end of the buffer (its end handling applies).
struct ReaderBits {
    BitReader b;
    void Begin() {}
    uint32_t Show(int n) const { return b.Show(n); }
    void Flush(int n) { b.Flush(n); }
    uint32_t Get(int n) { return b.Get(n); }
};

// Bytes a block can take from the reader's position: 64 escapes of at most 28 bits, and the
// 8-byte window loads behind them.
constexpr int64_t kWindowMargin = 256;

// A 64-bit cache filled straight from the bytes, for blocks well inside the buffer. The valid bits
// stand first, followed by one marker bit and zeros, so a flush is a single shift and the count
// is where the marker stands. 32 more bits whenever 31 or fewer are left: after Begin() at least
// 32 bits are there, more than a coefficient takes (at most 28).
struct WindowBits {
    const uint8_t* data;
    const uint8_t* p;  // next byte to load
    uint64_t w;        // next bits, first bit in the most significant position, then the marker

    static uint64_t Load64(const uint8_t* p) {
        uint64_t v;
        std::memcpy(&v, p, 8);
        return __builtin_bswap64(v);
    }
    WindowBits(const uint8_t* d, int64_t bitpos) : data(d), p(d + (bitpos >> 3)) {
        // Seven whole bytes, less the bits already read of the first.
        const int valid = 56 - int(bitpos & 7);
        w = ((Load64(p) >> 8) << (8 + (bitpos & 7))) | (uint64_t(1) << (63 - valid));
        p += 7;
    }
    int Valid() const { return 63 - __builtin_ctzll(w); }
    void Begin() {
        if (uint32_t(w) == 0) {
            const int marker = __builtin_ctzll(w);  // 32 or more: 31 or fewer valid bits
            uint32_t v;
            std::memcpy(&v, p, 4);
            w = (w & (w - 1)) | (((uint64_t(__builtin_bswap32(v)) << 1) | 1) << (marker - 32));
            p += 4;
        }
    }
    uint32_t Show(int n) const { return uint32_t(w >> (64 - n)); }
    void Flush(int n) { w <<= n; }
    uint32_t Get(int n) {
        uint32_t v = Show(n);
        Flush(n);
        return v;
    }
    // The reader's state after the same bits: whole bytes loaded until 25 to 32 bits are
    // buffered, the bits below them zero.
    void Store(BitReader& r) const {
        const int64_t bitpos = 8 * (p - data) - Valid();
        r.pos = (bitpos + 32) >> 3;
        r.count = int(8 * r.pos - bitpos);
        const uint32_t top = uint32_t((Load64(data + (bitpos >> 3)) << (bitpos & 7)) >> 32);
        r.buf = r.count >= 32 ? top : top & ~(0xFFFFFFFFu >> r.count);
    }
};

// Reads one run/level pair the look-up tables leave (escapes and invalid codes) through the
// two-level code table. Returns false on an invalid code; eob set at end of block.
template <Syntax S, typename Bits>
inline bool ReadLongCoefficient(Bits& c, const DctTable& t, int& run, int& level, bool& eob) {
    uint32_t bits = c.Show(16);
    const DctEntry& e = bits >= 0x400 ? t.top[bits >> 8] : t.low[bits & 0x3FF];
    if (e.run < kDctEob) {
        run = e.run;
        // The sign bit follows the code: both go with one flush.
        level = (c.Show(e.len + 1) & 1) ? -int(e.level) : int(e.level);
        c.Flush(e.len + 1);
        return true;
    }
    if (e.run == kDctInvalid) return false;
    c.Flush(e.len);
    if (e.run == kDctEob) {
        eob = true;
        return true;
    }
    // Escape: 6-bit run and a fixed-length level.
    run = int(c.Get(6));
    if constexpr (S == Syntax::Mpeg2) {
        level = int(c.Get(12));
        if (level & 0x800) level -= 4096;
        if (level == 0 || level == -2048) return false;
    } else {
        int l = int(c.Get(8));
        if (l == 0) level = int(c.Get(8));
        else if (l == 128) level = int(c.Get(8)) - 256;
        else if (l > 128) level = l - 256;
        else level = l;
    }
    return true;
}

// One coefficient's value from the magnitude m the table gives (|level| in intra blocks,
// 2 |level| + 1 otherwise), its sign s (0 or -1) and the product k of matrix weight and quantiser.
template <Syntax S, bool Intra>
inline int Dequantise(unsigned m, int32_t s, unsigned k) {
    constexpr int shift = (S == Syntax::Mpeg2 ? 4 : 3) + (Intra ? 0 : 1);
    unsigned mag = (m * k) >> shift;
    if constexpr (S == Syntax::Mpeg2) {
        mag = std::min(mag, 2047u);
    } else {
        if (mag) mag = (mag - 1) | 1;
        mag = std::min(mag, 2047u - unsigned(s));  // 2048 when negative
    }
    return (int(mag) ^ s) - s;
}

// A coefficient the look-up tables leave, as a table entry of length 0 (its bits are already
// flushed); 0 on an invalid code. Kept out of the coefficient loop, which it rarely serves.
template <Syntax S, bool Intra, typename Bits>
__attribute__((noinline)) uint32_t LongEntry(Bits& b, const DctTable& t) {
    int run = 0, level = 0;
    bool eob = false;
    if (!ReadLongCoefficient<S>(b, t, run, level, eob)) return 0;
    if (eob) return kDctFastEob << 8;
    const unsigned a = unsigned(std::abs(level));
    return (unsigned(run + 1) << 8) | ((Intra ? a : 2 * a + 1) << 16) | (level < 0 ? 0x80000000u : 0u);
}

// The run/level pairs of one block up to its end code; false on an invalid code or a position
// past 63 (the reader then stands where the fault was found). qm holds matrix x quantiser in scan
// order; sum collects the values (mismatch).
template <Syntax S, bool Intra, typename Bits>
inline bool Coefficients(Bits& b, int16_t* blk, const uint32_t* qm, const DctFastTable& fast,
                         const DctFastTable* first, const DctTable& t, const uint8_t* scan, int& sum) {
    int pos = Intra ? 0 : -1;
    // One coefficient: false ends the block (end code, or a fault when pos stays below 128).
    auto step = [&](const DctFastTable& f) __attribute__((always_inline)) {
        b.Begin();
        // Both tables are read before the choice, so a code starting with six zeros (common in
        // busy pictures) waits for no second, dependent look-up.
        const uint32_t top = f.e[b.Show(9)], low = f.low[b.Show(17) & 0x7FF];
        // A branch, not a conditional move: predicted, it keeps the select off the chain
        // shift -> look-up -> shift.
        uint32_t e = top;
        if (b.Show(6) == 0) {
            e = low;
            asm("" : "+r"(e));
        }
        if (!(e & 0xFF)) [[unlikely]] {
            Bits c = b;  // a copy, so that b stays in registers
            e = LongEntry<S, Intra>(c, t);
            b = c;
            if (!e) {
                pos = 0;
                e = 64u << 8;  // a position past 63, below the end mark: a fault
            }
        }
        b.Flush(int(e & 63));  // the entry's length byte is below 64
        pos += int((e >> 8) & 0xFF);
        if (pos > 63) return false;
        const int v = Dequantise<S, Intra>((e << 1) >> 17, int32_t(e) >> 31, qm[pos]);
        blk[scan[pos]] = int16_t(v);
        if constexpr (S == Syntax::Mpeg2) sum += v;
        return true;
    };
    if (!Intra && !step(*first)) return false;  // a first code is never the end code
    while (step(fast)) {
    }
    return pos >= int(kDctFastEob);
}

// The DC difference of an intra block, added to its component's predictor.
template <typename Bits>
inline int ReadDc(Bits& b, VideoDecoderCore& c, int i) {
    const VlcTables& v = *c.vlc;
    const VlcEntry& e = i < 4 ? v.dcSizeLuma[b.Show(9)] : v.dcSizeChroma[b.Show(10)];
    b.Flush(e.len);
    const int size = e.value;
    int diff = 0;
    if (size) {
        int bits = int(b.Get(size));
        diff = (bits & (1 << (size - 1))) ? bits : bits - (1 << size) + 1;
    }
    int comp = i < 4 ? 0 : ((i & 1) ? 2 : 1);
    return c.dcPredictor[comp] += diff;
}

// What the blocks of one macroblock share: tables, scan and the scaled matrices.
struct BlockContext {
    const DctTable* t;
    const DctFastTable* fast;
    const DctFastTable* first;
    const uint8_t* scan;
    const uint32_t* qm[2];  // luma, chroma
    int dcShift;
};

template <Syntax S, bool Intra>
inline BlockContext MakeContext(VideoDecoderCore& c) {
    const VlcTables& v = *c.vlc;
    const bool tableOne = S == Syntax::Mpeg2 && Intra && c.intraVlcFormat;
    const bool alternate = S == Syntax::Mpeg2 && c.alternateScan;
    const bool chromaMatrix = S == Syntax::Mpeg2 && c.geometry().chromaFormat != 1;
    BlockContext x;
    x.t = tableOne ? &v.dctOne : &v.dctZero;
    x.fast = Intra ? (tableOne ? &v.dctOneIntra : &v.dctZeroIntra) : &v.dctZeroNonIntra;
    x.first = &v.dctZeroFirst;
    x.scan = alternate ? kAlternateScan : kZigzagScan;
    x.qm[0] = c.ScaledMatrix(Intra ? 0 : 1, alternate);
    x.qm[1] = chromaMatrix ? c.ScaledMatrix(Intra ? 2 : 3, alternate) : x.qm[0];
    x.dcShift = 3 - c.intraDcPrecision;
    return x;
}

// One intra or non-intra block of either syntax: DC, coefficients, mismatch control (MPEG-2).
// False on a fault.
template <Syntax S, bool Intra, typename Bits>
__attribute__((always_inline)) inline bool OneBlock(Bits& b, VideoDecoderCore& c, int i, const BlockContext& x) {
    int16_t* blk = c.block(i);
    int sum = 0;
    if constexpr (Intra) {
        b.Begin();
        const int dc = ReadDc(b, c, i);
        if constexpr (S == Syntax::Mpeg2) {
            blk[0] = int16_t(uint32_t(dc) << x.dcShift);
            sum = blk[0];  // the stored DC, as the block holds it
        } else {
            blk[0] = int16_t(uint32_t(dc) * 8u);
            if (c.dPicture) return true;
        }
    }
    if (!Coefficients<S, Intra>(b, blk, x.qm[i >= 4], *x.fast, x.first, *x.t, x.scan, sum)) return false;
    // Mismatch control: an even sum flips the last coefficient's lowest bit (without a branch:
    // the parity is random).
    if constexpr (S == Syntax::Mpeg2) blk[63] ^= int16_t(~sum & 1);
    return true;
}

// Blocks in a mask of at most 16 (no population-count instruction in the baseline target).
inline int BlockCount(int mask) {
    unsigned x = unsigned(mask);
    x = x - ((x >> 1) & 0x5555u);
    x = (x & 0x3333u) + ((x >> 2) & 0x3333u);
    x = (x + (x >> 4)) & 0x0F0Fu;
    return int((x + (x >> 8)) & 0x1Fu);
}

// Blocks mask (bit i: block i) in order, through the window when every block can be read well
// inside the buffer, else through the reader. Returns 0 on a fault (the reader stands there).
template <Syntax S, bool Intra>
int DecodeBlocks(VideoDecoderCore& c, int mask) {
    const BlockContext x = MakeContext<S, Intra>(c);
    bool ok = true;
    if (!c.bits.endOfData && c.bits.pos + kWindowMargin * BlockCount(mask) <= c.bits.length) {
        WindowBits b{c.bits.data, 8 * c.bits.pos - c.bits.count};
        for (int m = mask; m && ok; m &= m - 1) ok = OneBlock<S, Intra>(b, c, __builtin_ctz(unsigned(m)), x);
        b.Store(c.bits);
    } else {
        ReaderBits b{c.bits};  // kept in registers through the loop
        for (int m = mask; m && ok; m &= m - 1) ok = OneBlock<S, Intra>(b, c, __builtin_ctz(unsigned(m)), x);
        c.bits = b.b;
    }
    if (!ok) return c.fault = 1, 0;
    return 1;
}

template <Syntax S, bool Intra>
int DecodeBlock(VideoDecoderCore& c, int i) {
    return DecodeBlocks<S, Intra>(c, 1 << i);
}

}  // namespace

int DecodeIntraBlockMpeg1(VideoDecoderCore& c, int i) { return DecodeBlock<Syntax::Mpeg1, true>(c, i); }
int DecodeNonIntraBlockMpeg1(VideoDecoderCore& c, int i) { return DecodeBlock<Syntax::Mpeg1, false>(c, i); }
int DecodeIntraBlockMpeg2(VideoDecoderCore& c, int i) { return DecodeBlock<Syntax::Mpeg2, true>(c, i); }
int DecodeNonIntraBlockMpeg2(VideoDecoderCore& c, int i) { return DecodeBlock<Syntax::Mpeg2, false>(c, i); }

int DecodeBlocks(VideoDecoderCore& c, int mask, bool mpeg2, bool intra) {
    if (mpeg2) return intra ? DecodeBlocks<Syntax::Mpeg2, true>(c, mask) : DecodeBlocks<Syntax::Mpeg2, false>(c, mask);
    return intra ? DecodeBlocks<Syntax::Mpeg1, true>(c, mask) : DecodeBlocks<Syntax::Mpeg1, false>(c, mask);
}

}  // namespace scalar

}  // namespace mpv
