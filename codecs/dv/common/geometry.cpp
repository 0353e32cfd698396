// Macroblock positions of every stream geometry, their library-wide cache, and the DVCPRO HD step
// table.
#include "codecs/dv/common/geometry.h"

#include <cstdlib>
#include <mutex>

namespace dvc {

namespace {

constexpr int kMbCount[GEO_COUNT] = {1620, 1350, 1620, 1350, 3240, 2700, 6075, 5400, 5400};

struct CacheSlot {
    PositionEntry* table = nullptr;
    bool lineShift = false;
};

// Library-wide (one per DV library: the common code is linked with hidden symbols).
std::mutex g_lock;
CacheSlot g_cache[int(GEO_COUNT) * int(KIND_COUNT)];
int16_t g_hdSteps[4 * kHdStepSetWords];

int PositiveMod(int a, int n) {
    int r = a % n;
    return r < 0 ? r + n : r;
}

// ---- 4:1:1 rule (indices 1, 2): rows in units of 8 lines, columns in units of 32 pixels.

void Shape411(char shape, int k, int* row, int* col) {
    if (shape == 'B') {
        if (k < 3) {
            *col = 0;
            *row = 3 + k;
            return;
        }
        int j = k - 3;
        *col = 1 + j / 6;
        *row = (*col & 1) ? 5 - j % 6 : j % 6;
        return;
    }
    if (k < 24) {
        *col = k / 6;
        *row = (*col & 1) ? 5 - k % 6 : k % 6;
        return;
    }
    *col = 4;
    *row = shape == 'A' ? k - 24 : 2 * (k - 24);
}

void Build411(int n, StoreKind kind, bool shift, PositionEntry* out) {
    static constexpr char kShape[5] = {'A', 'B', 'B', 'A', 'C'};
    static constexpr int kRowSeq[5] = {2, 6, 8, 0, 4};
    static constexpr int kColAdd[5] = {9, 4, 13, 0, 18};
    int m = 0;
    for (int s = 0; s < n; ++s) {
        for (int k = 0; k < kSegmentsPerSequence; ++k) {
            for (int i = 0; i < 5; ++i, ++m) {
                int row, col;
                Shape411(kShape[i], k, &row, &col);
                int r = row + 6 * ((s + kRowSeq[i]) % n);
                int c = col + kColAdd[i];
                PositionEntry e{};
                e.lumaRow = int16_t(8 * r);
                e.chromaRow = int16_t(8 * r);
                switch (kind) {
                case KIND_PLANAR:
                case KIND_PLANAR422:
                    // Planar 4:2:2 from 4:1:1 decodes the 4:1:1 chroma into the left half of
                    // each 4:2:2 chroma line and widens it in place afterwards.
                    e.lumaCol = int16_t(32 * c);
                    e.chromaCol = int16_t(8 * c);
                    break;
                case KIND_PACKED16: e.lumaCol = int16_t(64 * c); break;
                case KIND_RGB24: e.lumaCol = int16_t(96 * c); break;
                case KIND_PIXEL32: e.lumaCol = int16_t(128 * c); break;
                default: break;
                }
                if (shift) {
                    bool bottom = r == 6 * n - 1 || (r == 6 * n - 2 && c == 22);
                    e.lumaRow = int16_t(e.lumaRow + (bottom ? -1 : 1));
                }
                out[m] = e;
            }
        }
    }
}

// ---- 4:2:0 / 4:2:2 rule (indices 0, 4, 5): rows in macroblock rows, columns of 16 pixels.

void Build420422(int index, StoreKind kind, bool shift, PositionEntry* out) {
    const int n = index == GEO_422_525 ? 10 : 12;
    const int p = index == GEO_420_625 ? 1 : 2;
    const int q = index == GEO_420_625 ? 2 : 1;
    const int count = kMbCount[index];
    static constexpr int kOffset[5] = {2, 6, 8, 0, 4};
    static constexpr int kFirstCol[5] = {18, 9, 27, 0, 36};
    const int lumaColUnit = kind == KIND_PACKED16 ? 32 : kind == KIND_RGB24 ? 48 : kind == KIND_PIXEL32 ? 64 : 16;
    const int lastRow8 = index == GEO_420_625 ? 71 : 6 * n - 1;  // bottom row in units of 8 lines
    for (int m = 0; m < count / p; ++m) {
        int s = m / 135, k = (m % 135) / 5, j = m % 5;
        int zc = k / 3;
        int zr = (zc & 1) ? 2 - k % 3 : k % 3;
        int r = 3 * p * ((s + kOffset[j]) % n) + zr;
        int c = kFirstCol[j] + zc;
        PositionEntry e{};
        if (kind == KIND_PLANAR) {
            e = {int16_t(16 * r), int16_t(16 * c), int16_t(8 * r), int16_t(8 * c)};
        } else {
            e.lumaRow = int16_t(8 * q * r);
            e.lumaCol = int16_t(lumaColUnit * c);
            if (kind == KIND_PLANAR422) {
                e.chromaRow = int16_t(8 * q * r);
                e.chromaCol = int16_t(8 * c);
            }
        }
        PositionEntry second = e;
        second.lumaRow = int16_t(e.lumaRow + 24);
        if (kind == KIND_PLANAR422) second.chromaRow = int16_t(e.chromaRow + 24);
        if (shift) {
            // The one-line shift moves every macroblock down a line, except the bottom row, which
            // moves up so that nothing leaves the picture (the edge pass fills the gaps).
            if (p == 1) {
                e.lumaRow = int16_t(e.lumaRow + (r == 35 ? -1 : 1));
            } else {
                int row8 = e.lumaRow / 8;
                e.lumaRow = int16_t(e.lumaRow + (row8 == lastRow8 ? -1 : 1));
                int row8b = second.lumaRow / 8;
                second.lumaRow = int16_t(second.lumaRow + (row8b == lastRow8 ? -1 : 1));
            }
        }
        out[m] = e;
        if (p == 2 && kind != KIND_PLANAR) out[count / 2 + m] = second;
        if (p == 2 && kind == KIND_PLANAR) out[count / 2 + m] = PositionEntry{};
    }
}

// ---- DVCPRO HD rule (indices 7, 8): rows of 16 lines, columns of 16 pixels.

void BuildHd(int index, StoreKind kind, bool shift, PositionEntry* out) {
    static constexpr int kSlot[5] = {2, 1, 3, 0, 4};
    static constexpr int kRowDelta[5] = {-4, 0, 2, -6, -2};
    const int colUnit = kind == KIND_PACKED16 ? 32 : kind == KIND_RGB24 ? 48 : kind == KIND_PIXEL32 ? 64 : 16;
    const bool planar = kind == KIND_PLANAR || kind == KIND_PLANAR422;
    for (int h = 0; h < 4; ++h) {
        const int hh = index == GEO_HD720 ? h % 2 : h;  // 720 lines: channels 2, 3 are picture two
        const int d0 = 6 + 4 * hh;
        for (int u = 0; u < 2; ++u) {
            for (int g = 0; g < 5; ++g) {
                const int e = d0 + u + 2 * g;
                for (int k = 0; k < 27; ++k) {
                    const int l = 675 * u + 5 * g + 25 * k;
                    for (int t = 0; t < 5; ++t) {
                        const int f = kSlot[t];
                        const int s = PositiveMod(e + kRowDelta[t], 10);
                        int row, col;
                        if (index == GEO_HD720) {
                            int kk = (s & 1) ? k + 3 : k;
                            row = 9 * (s / 2) + kk / 6 + ((s & 1) ? 4 : 0);
                            col = kk % 6 + 6 * (2 * f + hh % 2);
                        } else {
                            int t1 = 6 * s + 2 * (k / 9) + hh / 2;
                            int c0 = 9 * (2 * f + hh % 2) + k % 9;
                            if (c0 < 80) {
                                row = t1 + 4;
                                col = c0;
                            } else if (t1 < 32) {
                                row = t1 % 4;
                                col = c0 + 10 * (t1 / 4) - 80;
                            } else if (t1 < 56) {
                                row = 64 + (t1 - 32) % 3;
                                col = c0 + 10 * ((t1 - 32) / 3) - 80;
                            } else {
                                row = 67;
                                col = 2 * c0 + 20 * t1 - 1280;
                            }
                        }
                        PositionEntry en{};
                        en.lumaRow = int16_t(16 * row);
                        en.lumaCol = int16_t(colUnit * col);
                        if (planar) {
                            en.chromaRow = int16_t(16 * row);
                            en.chromaCol = int16_t(8 * col);
                        }
                        if (shift && index == GEO_HD1080_60) en.lumaRow = int16_t(en.lumaRow + (row == 67 ? -1 : 1));
                        out[1350 * h + l + t] = en;
                    }
                }
            }
        }
    }
}

// 1080 lines at 50 Hz (index 6): channel 0 holds 12 DIF sequences, channels 1-3 hold 11 (their
// twelfth carries no picture). The first 297 segments of each channel follow the pattern of the
// 60 Hz rule over 11 superblock rows and 90 columns; channel 0's last 27 segments hold the top
// macroblock row and the half-height bottom row (32 x 8 macroblocks at even columns).
void BuildHd1080_50(StoreKind kind, bool shift, PositionEntry* out) {
    static constexpr int kSlot[5] = {2, 1, 3, 0, 4};
    static constexpr int kRowOffset[5] = {2, 6, 8, 0, 4};
    const int colUnit = kind == KIND_PACKED16 ? 32 : kind == KIND_RGB24 ? 48 : kind == KIND_PIXEL32 ? 64 : 16;
    const bool planar = kind == KIND_PLANAR || kind == KIND_PLANAR422;
    int m = 0;
    for (int h = 0; h < 4; ++h) {
        const int segments = h == 0 ? 12 * 27 : 11 * 27;
        for (int sigma = 0; sigma < segments; ++sigma) {
            for (int t = 0; t < 5; ++t, ++m) {
                int row, col;
                if (sigma < 297) {
                    const int k = sigma / 11, g = sigma % 11;
                    row = 1 + h / 2 + 6 * ((g + kRowOffset[t] + 4 * h) % 11) + 2 * (k / 9);
                    col = 9 * (2 * kSlot[t] + h % 2) + k % 9;
                } else {
                    const int x = sigma - 297;
                    if (t < 3 || (t == 3 && x < 9)) {
                        row = 0;
                        col = 27 * t + x;
                    } else {
                        row = 67;
                        col = t == 3 ? 2 * (x - 9) : 36 + 2 * x;
                    }
                }
                PositionEntry en{};
                en.lumaRow = int16_t(16 * row);
                en.lumaCol = int16_t(colUnit * col);
                if (planar) {
                    en.chromaRow = int16_t(16 * row);
                    en.chromaCol = int16_t(8 * col);
                }
                if (shift) en.lumaRow = int16_t(en.lumaRow + (row == 67 ? -1 : 1));
                out[m] = en;
            }
        }
    }
}

void BuildHdSteps() {
    static constexpr int16_t kW[4][8] = {
        {16, 2, 2, 4, 4, 4, 4, 8},
        {16, 2, 3, 4, 8, 8, 16, 16},
        {16, 2, 2, 4, 6, 8, 8, 16},
        {16, 3, 4, 8, 16, 16, 32, 32},
    };
    static constexpr int16_t kQ[16][4] = {
        {1, 1, 1, 1}, {1, 2, 4, 8}, {2, 4, 8, 8}, {3, 6, 12, 12},
        {4, 8, 8, 8}, {5, 10, 10, 10}, {6, 12, 12, 12}, {7, 14, 14, 14},
        {8, 8, 8, 8}, {16, 32, 64, 64}, {18, 36, 72, 72}, {20, 40, 80, 80},
        {22, 44, 88, 88}, {24, 48, 96, 96}, {28, 56, 112, 112}, {52, 104, 104, 104},
    };
    // Weight index of each scan position.
    auto band = [](int pos) {
        if (pos == 0) return 0;
        if (pos <= 5) return 1;
        if (pos <= 20) return 2;
        if (pos <= 35) return 3;
        if (pos <= 42) return 4;
        if (pos <= 48) return 5;
        if (pos <= 53) return 6;
        return 7;
    };
    int16_t* p = g_hdSteps;
    for (int w = 0; w < 4; ++w)
        for (int q = 0; q < 16; ++q)
            for (int j = 0; j < 4; ++j)
                for (int pos = 0; pos < 64; ++pos) {
                    int b = band(pos);
                    *p++ = b == 0 ? kW[w][0] : int16_t(kW[w][b] * kQ[q][j]);
                }
}

}  // namespace

int MacroblockCount(int geometryIndex) {
    return geometryIndex >= 0 && geometryIndex < GEO_COUNT ? kMbCount[geometryIndex] : 0;
}

int GeometryIndexForType(uint8_t type) {
    switch (type) {
    case 0:
    case 5: return GEO_411_525;
    case 6: return GEO_411_625;
    case 1: return GEO_420_625;
    case 7: return GEO_422_625;
    case 8: return GEO_422_525;
    case 9: return GEO_HD1080_50;
    case 10: return GEO_HD1080_60;
    case 11: return GEO_HD720;
    default: return -1;
    }
}

StoreKind StoreKindFor(int32_t format, int32_t layout) {
    const bool packed = layout == 1 || layout == -1;
    switch (format) {
    case 0:
    case 5:
    case 6: return KIND_PLANAR;
    case 7: return layout == 3 ? KIND_PLANAR422 : packed ? KIND_PACKED16 : KIND_NONE;
    case 9:
    case 10: return packed ? KIND_PACKED16 : KIND_NONE;
    case 8:
    case 12: return packed ? KIND_RGB24 : KIND_NONE;
    case 11:
    case 17: return packed ? KIND_PIXEL32 : KIND_NONE;
    default: return KIND_NONE;
    }
}

bool BuildPositionTable(int geometryIndex, StoreKind kind, bool lineShift, PositionEntry* out) {
    switch (geometryIndex) {
    case GEO_411_525: Build411(10, kind, lineShift, out); return true;
    case GEO_411_625: Build411(12, kind, lineShift, out); return true;
    case GEO_420_625:
    case GEO_422_625:
    case GEO_422_525: Build420422(geometryIndex, kind, lineShift, out); return true;
    case GEO_HD1080_50: BuildHd1080_50(kind, lineShift, out); return true;
    case GEO_HD1080_60:
    case GEO_HD720: BuildHd(geometryIndex, kind, lineShift, out); return true;
    default: return false;
    }
}

PositionCache::PositionCache() : guard_(g_lock) {}

const PositionEntry* PositionCache::Get(int index, StoreKind kind, bool lineShift, int32_t* rc) {
    const int count = MacroblockCount(index);
    CacheSlot& slot = g_cache[index * KIND_COUNT + kind];
    if (!slot.table || slot.lineShift != lineShift) {
        std::free(slot.table);
        slot.table = static_cast<PositionEntry*>(std::malloc(size_t(count) * sizeof(PositionEntry)));
        if (!slot.table) {
            *rc = DVC_E_ALLOC;
            return nullptr;
        }
        if (!BuildPositionTable(index, kind, lineShift, slot.table)) {
            std::free(slot.table);
            slot.table = nullptr;
            *rc = DVC_E_TYPE;
            return nullptr;
        }
        slot.lineShift = lineShift;
    }
    return slot.table;
}

void EnsureHdStepTable() {
    std::lock_guard<std::mutex> guard(g_lock);
    if (g_hdSteps[0] == 0) BuildHdSteps();
}

const int16_t* HdStepTable() { return g_hdSteps; }

void AttachDvCommon() {
    std::lock_guard<std::mutex> guard(g_lock);
    for (auto& slot : g_cache) slot = CacheSlot{};
}

void DetachDvCommon() {
    std::lock_guard<std::mutex> guard(g_lock);
    for (auto& slot : g_cache) {
        std::free(slot.table);
        slot = CacheSlot{};
    }
}

}  // namespace dvc
