#include "imaging/colorconv/row_frame.h"

namespace Oru {

namespace {

inline uint8_t* RowOf(const PlaneSet& s, int plane, uint32_t row) {
    return s.plane[plane] + int64_t(row) * s.pitch[plane];
}

inline void RunRow(const RowKernel& k, const RowIn& in, const RowOut& out, uint32_t width, const RowArgs& args) {
    if (k.step <= 1 || !k.tail) {
        k.body(in, out, 0, width, args);
        return;
    }
    const uint32_t whole = width / k.step * k.step;
    if (whole) k.body(in, out, 0, whole, args);
    if (whole < width) k.tail(in, out, whole, width, args);
}

// Lines and the two planar-source geometries: every slot a row of its own plane.
void RunLines(const RowKernel& k, const RowForm& f, const PlaneSet& s, const PlaneSet& d, uint32_t w, uint32_t h,
              const RowArgs& args) {
    const uint32_t lastChromaRow = (h + 1) / 2 - 1;
    for (uint32_t y = 0; y < h; ++y) {
        uint32_t chromaRow = y;
        if (f.geometry == RowGeometry::Chroma420) chromaRow = y / 2;
        if (f.geometry == RowGeometry::Chroma420Interlaced) {
            chromaRow = 2 * (y / 4) + (y % 2);
            if (chromaRow > lastChromaRow) chromaRow = lastChromaRow;
        }
        RowIn in{};
        RowOut out{};
        for (int i = 0; i < 4; ++i) {
            const uint32_t row = (i == 1 || i == 2) ? chromaRow : y;
            if (f.sourcePlanes & (1u << i)) in.p[i] = RowOf(s, i, row);
            if (f.destinationPlanes & (1u << i)) out.p[i] = RowOf(d, i, y);
        }
        RunRow(k, in, out, w, args);
    }
}

// One step: two source lines into two luma lines and one chroma row.
void RunLinePair(const RowKernel& k, const PlaneSet& s, const PlaneSet& d, uint32_t w, uint32_t h, uint32_t y0,
                 uint32_t y1, uint32_t chromaRow, const RowArgs& args) {
    RowIn in{};
    RowOut out{};
    in.p[0] = RowOf(s, 0, y0);
    out.p[0] = RowOf(d, 0, y0);
    if (y1 < h) {
        in.p[1] = RowOf(s, 0, y1);
        out.p[1] = RowOf(d, 0, y1);
    }
    if (chromaRow < (h + 1) / 2) {
        out.p[2] = RowOf(d, 1, chromaRow);
        out.p[3] = RowOf(d, 2, chromaRow);
    }
    RunRow(k, in, out, w, args);
}

}  // namespace

void RunRows(const RowKernel& k, const RowForm& f, const PlaneSet& s, const PlaneSet& d, uint32_t w, uint32_t h,
             const RowArgs& args) {
    switch (f.geometry) {
        case RowGeometry::Lines:
        case RowGeometry::Chroma420:
        case RowGeometry::Chroma420Interlaced:
            RunLines(k, f, s, d, w, h, args);
            break;
        case RowGeometry::LinePairs420:
            for (uint32_t y = 0; y < h; y += 2) RunLinePair(k, s, d, w, h, y, y + 1, y / 2, args);
            break;
        case RowGeometry::LinePairs420Interlaced:
            // Groups of four lines: one field's pair (y, y + 2), then the other's (y + 1, y + 3).
            for (uint32_t y = 0; y < h; y += 4) {
                RunLinePair(k, s, d, w, h, y, y + 2, y / 2, args);
                if (y + 1 < h) RunLinePair(k, s, d, w, h, y + 1, y + 3, y / 2 + 1, args);
            }
            break;
    }
}

PlaneSet OneBufferPlanes(OneBufferLayout layout, const uint8_t* buffer, uint32_t w, uint32_t h, int32_t p) {
    // Products and quarters are unsigned 32-bit, as the layouts define them.
    const uint64_t wh = uint32_t(w * h), hp = uint32_t(h * uint32_t(p));
    uint64_t cb = wh, cr = wh + (wh >> 2);
    int32_t chromaPitch = p / 2;
    switch (layout) {
        case OneBufferLayout::None:
        case OneBufferLayout::Yuv420:
            break;
        case OneBufferLayout::Yuv420WidthPitch:
            chromaPitch = int32_t(w / 2);
            break;
        case OneBufferLayout::Yuv420PitchOffsets:
            cb = hp, cr = hp + (hp >> 2);
            break;
        case OneBufferLayout::Yuv411PitchOffsets:
            cb = hp, cr = hp + (hp >> 2), chromaPitch = p / 4;
            break;
        case OneBufferLayout::Yuv411:
            chromaPitch = p / 4;
            break;
        case OneBufferLayout::Yuv422:
            cr = wh + (wh >> 1);
            break;
    }
    uint8_t* b = const_cast<uint8_t*>(buffer);
    return {{b, b + cb, b + cr, nullptr}, {p, chromaPitch, chromaPitch, 0}};
}

bool OneBufferImageFits(FormatCode f, uint32_t w, uint32_t h, int32_t pitch) {
    if (pitch < 0 || uint32_t(pitch) != w) return false;
    switch (f) {
        case FormatCode::Yuv420p:
        case FormatCode::Yuv420pInterlaced:
            return w % 2 == 0 && h % 2 == 0;
        case FormatCode::Yuv422p:
            return w % 2 == 0;
        case FormatCode::Yuv411p:
            return w % 4 == 0;
        default:
            return true;
    }
}

}  // namespace Oru
