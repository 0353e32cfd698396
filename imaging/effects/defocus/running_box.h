// The running-sum walk shared by the defocus kernels. A policy supplies the sums' representation
// (four 32-bit integers or one vector of four floats) and how a mean is written.
//
// One column entry per image column holds the column's sum over the window's lines. The first line
// fills the entries from whole columns; each later line moves every entry down by one line (add the
// entering line's sample, take away the leaving one) before the window slides along the line, one
// column out and one in per pixel. Window columns outside the image read their mirror's entry.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>

namespace Oru::defocus {

// An index outside [0, n) reflected about the edge, the edge itself not repeated.
inline uint32_t Mirror(int64_t i, uint32_t n) {
    if (i < 0) i = -i;
    if (i >= int64_t(n)) i = 2 * int64_t(n) - 2 - i;
    return uint32_t(i);
}

// Pixel x of a row. Client rows may start at any byte and lie any number of bytes apart, so pixels
// are moved through memcpy, never loaded or stored as words in place.
inline uint32_t PixelAt(const uint32_t* row, uint32_t x) {
    uint32_t v;
    std::memcpy(&v, reinterpret_cast<const uint8_t*>(row) + 4 * size_t(x), 4);
    return v;
}
inline void SetPixel(uint32_t* row, uint32_t x, uint32_t v) {
    std::memcpy(reinterpret_cast<uint8_t*>(row) + 4 * size_t(x), &v, 4);
}

inline const uint32_t* Line(const uint32_t* base, int32_t pitch, uint32_t y) {
    return reinterpret_cast<const uint32_t*>(reinterpret_cast<const uint8_t*>(base) + ptrdiff_t(pitch) * y);
}
inline uint32_t* Line(uint32_t* base, int32_t pitch, uint32_t y) {
    return reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(base) + ptrdiff_t(pitch) * y);
}

// The checks every kernel makes before it writes anything.
inline int32_t CheckWindow(uint32_t width, uint32_t height, uint32_t sx, uint32_t sy) {
    if (sx == 0 || sy == 0) return -1;
    if (sx % 2 == 0 || sy % 2 == 0) return -2;
    if (sx >= width || sy >= height) return -3;
    if (width > 0x80000000u || height > 0x80000000u) return -4;
    return 0;
}

struct Box {
    const uint32_t* source;
    uint32_t* destination;
    uint32_t width, height;
    int32_t sourcePitch, destinationPitch;
    uint32_t hx, hy;
    uint32_t x0, x1, y0, y1;  // processed rectangle, already cut and non-empty
};

// Policy P:
//   using Sum;                               a pixel's four sums
//   Sum Zero();  Sum Load(uint32_t pixel);   Sum Add(Sum, Sum);  Sum Sub(Sum, Sum);
//   void MoveColumns(Sum* entries, const uint32_t* entering, const uint32_t* leaving, uint32_t from, uint32_t to);
//   uint32_t Mean(Sum);
//   void Done();                             after the last pixel (clears MMX state where used)
template <typename P>
void WalkBox(const Box& b, typename P::Sum* entries, P& p) {
    using Sum = typename P::Sum;
    const uint32_t cFirst = b.x0 > b.hx ? b.x0 - b.hx : 0;
    const uint32_t cLast = b.x1 - 1 + b.hx < b.width ? b.x1 - 1 + b.hx : b.width - 1;
    const int64_t hx = b.hx, hy = b.hy;

    for (uint32_t c = cFirst; c <= cLast; ++c) entries[c] = p.Zero();
    for (int64_t j = -hy; j <= hy; ++j) {
        const uint32_t* row = Line(b.source, b.sourcePitch, Mirror(b.y0 + j, b.height));
        for (uint32_t c = cFirst; c <= cLast; ++c) entries[c] = p.Add(entries[c], p.Load(PixelAt(row, c)));
    }

    for (uint32_t y = b.y0; y < b.y1; ++y) {
        if (y > b.y0) {
            p.MoveColumns(entries, Line(b.source, b.sourcePitch, Mirror(y + hy, b.height)),
                          Line(b.source, b.sourcePitch, Mirror(int64_t(y) - hy - 1, b.height)), cFirst, cLast + 1);
        }
        uint32_t* out = Line(b.destination, b.destinationPitch, y);
        Sum window = p.Zero();
        for (int64_t i = -hx; i <= hx; ++i) window = p.Add(window, entries[Mirror(b.x0 + i, b.width)]);
        SetPixel(out, b.x0, p.Mean(window));
        uint32_t x = b.x0 + 1;
        // Left border: the leaving column is mirrored.
        for (; x < b.x1 && x <= b.hx; ++x) {
            window = p.Add(p.Sub(window, entries[Mirror(int64_t(x) - hx - 1, b.width)]),
                           entries[Mirror(x + hx, b.width)]);
            SetPixel(out, x, p.Mean(window));
        }
        // Interior: both columns are real.
        const uint32_t interiorEnd = b.width - b.hx < b.x1 ? b.width - b.hx : b.x1;
        for (; x < interiorEnd; ++x) {
            window = p.Add(p.Sub(window, entries[x - b.hx - 1]), entries[x + b.hx]);
            SetPixel(out, x, p.Mean(window));
        }
        // Right border: the entering column is mirrored.
        for (; x < b.x1; ++x) {
            window = p.Add(p.Sub(window, entries[Mirror(int64_t(x) - hx - 1, b.width)]),
                           entries[Mirror(x + hx, b.width)]);
            SetPixel(out, x, p.Mean(window));
        }
    }
    p.Done();
}

// Checks, cuts the rectangle and walks it with a table of `width` entries from the heap.
template <typename P>
int32_t RunBox(const uint32_t* source, uint32_t* destination, uint32_t width, uint32_t height, int32_t sourcePitch,
               int32_t destinationPitch, uint32_t sx, uint32_t sy, uint32_t firstColumn, uint32_t endColumn,
               uint32_t firstLine, uint32_t endLine, P& p) {
    const int32_t check = CheckWindow(width, height, sx, sy);
    if (check != 0) return check;
    const uint32_t x1 = endColumn < width ? endColumn : width;
    const uint32_t y1 = endLine < height ? endLine : height;
    if (firstColumn >= x1 || firstLine >= y1) return 0;
    using Sum = typename P::Sum;
    Sum* entries = new (std::nothrow) Sum[width];
    if (!entries) return 1;
    const Box box{source, destination, width, height, sourcePitch, destinationPitch, (sx - 1) / 2, (sy - 1) / 2,
                  firstColumn, x1, firstLine, y1};
    WalkBox(box, entries, p);
    delete[] entries;
    return 0;
}

}  // namespace Oru::defocus
