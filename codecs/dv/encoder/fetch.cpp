// Input fetch: picture bytes into 8 x 8 blocks of 16-bit samples, chroma brought to the stream's
// sampling (4:1:1, 4:2:0 or 4:2:2).
#include <algorithm>

#include "codecs/dv/encoder/encoder.h"
#include "codecs/dv/encoder/fetch_taps.h"

namespace dvc::enc {

namespace {

using namespace taps;

inline int Avg(int a, int b) { return (a + b + 1) >> 1; }

// Byte positions inside a pixel pair (packed) or a pixel (32-bit).
struct Roles {
    int step;   // bytes per pixel
    int y;      // luma byte of pixel 0
    int u, v;   // chroma bytes of the pair (packed) or pixel (32-bit)
};
constexpr Roles kRoles[3] = {{2, 0, 1, 3}, {2, 1, 0, 2}, {4, 0, 1, 2}};

inline void LumaRow(const Roles& r, const uint8_t* line, int16_t* a, int16_t* b) {
    for (int x = 0; x < 8; ++x) a[x] = line[r.step * x + r.y];
    for (int x = 0; x < 8; ++x) b[x] = line[r.step * (x + 8) + r.y];
}

// The 4:2:2 chroma sample of pair x on a line: the pair's own byte (packed) or the average of
// the two pixels (32-bit). `off` is u or v.
inline int PairChroma(PixelKind kind, const uint8_t* line, int x, int off) {
    if (kind == kPixYuva) return Avg(line[8 * x + off], line[8 * x + 4 + off]);
    return line[4 * x + off];
}

// One filtered 4:1:1 sample. The sum is clamped into the sample range: a negative sum next to a
// sharp chroma edge must not wrap into a huge value.
inline int Filter(PixelKind kind, const uint8_t* line, int pair0, const TapSet& set, int off) {
    int sum = 0;
    for (int t = 0; t < set.count; ++t)
        sum += set.taps[t].weight * PairChroma(kind, line, pair0 + set.taps[t].offset, off);
    return std::clamp(sum >> 5, 0, 255);
}

// Averaged 4:1:1 sample X of a 32-pixel group starting at `line`.
inline int Average411(PixelKind kind, const uint8_t* line, int X, int off) {
    if (kind == kPixYuva) {
        const uint8_t* p = line + 16 * X + off;
        return Avg(Avg(Avg(p[4], p[8]), p[0]), p[12]);
    }
    return Avg(line[8 * X + off], line[8 * X + 4 + off]);
}

}  // namespace

int32_t FieldDifference(const int16_t* b) {
    int32_t d = 0;
    for (int k = 0; k < 4; ++k)
        for (int y = 0; y < 8; ++y) d += std::abs(b[16 * k + y] - b[16 * k + 8 + y]);
    return d;
}

int32_t HasFieldMotionScalar(const int16_t* b) { return FieldDifference(b) > 200 ? 1 : 0; }



void FetchLumaPlanarScalar(const uint8_t* src, ptrdiff_t s, int16_t* left, int16_t* right, int32_t* modes) {
    for (int z = 0; z < 8; ++z, src += s) {
        for (int x = 0; x < 8; ++x) left[8 * z + x] = src[x];
        for (int x = 0; x < 8; ++x) right[8 * z + x] = src[8 + x];
    }
    modes[0] = HasFieldMotionScalar(left);
    modes[1] = HasFieldMotionScalar(right);
}

int32_t FetchChromaPlanarScalar(const uint8_t* src, ptrdiff_t cs, int16_t* out) {
    for (int z = 0; z < 8; ++z, src += cs)
        for (int x = 0; x < 8; ++x) out[8 * z + x] = src[x];
    return HasFieldMotionScalar(out);
}

void FetchChromaPlanar411Edge(const uint8_t* src, ptrdiff_t cs, int16_t* out) {
    for (int z = 0; z < 8; ++z) {
        for (int x = 0; x < 4; ++x) out[8 * z + x] = src[z * cs + x];
        for (int x = 0; x < 4; ++x) out[8 * z + 4 + x] = src[(z + 8) * cs + x];
    }
}

void FetchChromaPlanar422To420(const uint8_t* src, ptrdiff_t cs, int16_t* out) {
    for (int k = 0; k < 4; ++k)
        for (int f = 0; f < 2; ++f) {
            const uint8_t* a = src + (4 * k + f) * cs;
            const uint8_t* b = a + 2 * cs;
            for (int x = 0; x < 8; ++x) out[8 * (2 * k + f) + x] = int16_t(Avg(a[x], b[x]));
        }
}


void Fetch411Scalar(PixelKind kind, bool filtered, const uint8_t* src, ptrdiff_t s, int edge,
                    int16_t (*blocks)[64]) {
    const Roles& r = kRoles[kind];
    const int groupStep = 16 * r.step;  // bytes of 16 pixels
    for (int z = 0; z < 8; ++z) {
        // The two 16-pixel groups of this block line: side by side, or (right edge) one above the other.
        const uint8_t* g[2] = {src + z * s, edge == kEdgeRight ? src + (z + 8) * s : src + z * s + groupStep};
        LumaRow(r, g[0], blocks[0] + 8 * z, blocks[1] + 8 * z);
        LumaRow(r, g[1], blocks[2] + 8 * z, blocks[3] + 8 * z);
        for (int c = 0; c < 2; ++c) {
            const int off = c == 0 ? r.v : r.u;
            int16_t* out = blocks[4 + c] + 8 * z;
            if (edge == kEdgeRight) {
                // Each 16-pixel group gives four samples (8 pairs, two per sample).
                for (int h = 0; h < 2; ++h)
                    for (int X = 0; X < 4; ++X) {
                        int v;
                        if (filtered) {
                            v = Filter(kind, g[h], 0, kRightSets[X], off);
                        } else if (kind == kPixYuva) {
                            const uint8_t* p = g[h] + 16 * X + off;
                            v = Avg(Avg(Avg(p[4], p[8]), p[0]), p[12]);
                        } else {
                            v = Avg(g[h][8 * X + off], g[h][8 * X + 4 + off]);
                        }
                        out[4 * h + X] = int16_t(v);
                    }
                continue;
            }
            // 32 pixels = 16 pairs; the sample X of a group covers pixels 4X .. 4X + 3 of it.
            const uint8_t* line = src + z * s;
            for (int h = 0; h < 2; ++h) {
                const uint8_t* grp = line + h * groupStep;
                for (int X = 0; X < 4; ++X) {
                    int v;
                    if (!filtered) {
                        v = Average411(kind, grp, X, off);
                    } else if (h == 0 && edge == kEdgeLeft) {
                        v = Filter(kind, grp, 0, kLeftSets[X], off);
                    } else {
                        v = Filter(kind, grp, 0, kPlainSets[X], off);
                    }
                    out[4 * h + X] = int16_t(v);
                }
            }
        }
    }
}



void Fetch420Scalar(PixelKind kind, const uint8_t* src, ptrdiff_t s, int16_t (*blocks)[64]) {
    const Roles& r = kRoles[kind];
    for (int z = 0; z < 16; ++z) {
        const uint8_t* line = src + z * s;
        const int b = z < 8 ? 0 : 2;
        LumaRow(r, line, blocks[b] + 8 * (z & 7), blocks[b + 1] + 8 * (z & 7));
    }
    for (int c = 0; c < 2; ++c) {
        const int off = c == 0 ? r.v : r.u;
        for (int k = 0; k < 4; ++k)
            for (int f = 0; f < 2; ++f) {
                const uint8_t* a = src + (4 * k + f) * s;
                const uint8_t* b = a + 2 * s;
                for (int x = 0; x < 8; ++x)
                    blocks[4 + c][8 * (2 * k + f) + x] =
                        int16_t(Avg(PairChroma(kind, a, x, off), PairChroma(kind, b, x, off)));
            }
    }
}

void Fetch422Scalar(PixelKind kind, const uint8_t* src, ptrdiff_t s, int16_t (*blocks)[64]) {
    const Roles& r = kRoles[kind];
    for (int z = 0; z < 8; ++z) {
        const uint8_t* line = src + z * s;
        LumaRow(r, line, blocks[0] + 8 * z, blocks[1] + 8 * z);
        for (int x = 0; x < 8; ++x) {
            blocks[2][8 * z + x] = int16_t(PairChroma(kind, line, x, r.v));
            blocks[3][8 * z + x] = int16_t(PairChroma(kind, line, x, r.u));
        }
    }
}

}  // namespace dvc::enc
