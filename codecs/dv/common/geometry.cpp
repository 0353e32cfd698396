#include "codecs/dv/common/geometry.h"

#include <cstdlib>
#include <cstring>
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

// Ensures the context's table allocation holds `count` macroblocks.
int32_t EnsureContextTables(DVC_Context* ctx, int count) {
    if (ctx->mbAddresses && ctx->mbCount >= count) return DVC_OK;
    std::free(ctx->mbAddresses);
    ctx->mbAddresses = nullptr;
    ctx->mbOffsets = nullptr;
    ctx->mbCount = 0;
    void* mem = std::calloc(size_t(count), sizeof(MbAddress) + sizeof(MbOffset));
    if (!mem) return DVC_E_ALLOC;
    ctx->mbAddresses = static_cast<MbAddress*>(mem);
    ctx->mbOffsets = reinterpret_cast<MbOffset*>(ctx->mbAddresses + count);
    ctx->mbCount = count;
    ctx->flags |= DVC_FLAG_OFFSETS_STALE | DVC_FLAG_ADDRESSES_STALE;
    return DVC_OK;
}

// Called with the lock held.
int32_t BuildGeometry(int index, DVC_Context* ctx) {
    const int count = kMbCount[index];
    if (ctx->geometryIndex != index) ctx->flags |= DVC_FLAG_OFFSETS_STALE | DVC_FLAG_ADDRESSES_STALE;
    int32_t rc = EnsureContextTables(ctx, count);
    if (rc != DVC_OK) return rc;
    ctx->geometryIndex = index;
    if (ctx->flags & DVC_FLAG_OFFSETS_STALE) {
        StoreKind kind = StoreKindFor(ctx->format, ctx->layout);
        if (kind == KIND_NONE) return DVC_E_NOCONTEXT;
        const bool shift = (ctx->flags & DVC_FLAG_LINE_SHIFT) != 0;
        CacheSlot& slot = g_cache[index * KIND_COUNT + kind];
        if (!slot.table || slot.lineShift != shift) {
            std::free(slot.table);
            slot.table = static_cast<PositionEntry*>(std::malloc(size_t(count) * sizeof(PositionEntry)));
            if (!slot.table) return DVC_E_ALLOC;
            if (!BuildPositionTable(index, kind, shift, slot.table)) {
                std::free(slot.table);
                slot.table = nullptr;
                return DVC_E_TYPE;
            }
            slot.lineShift = shift;
        }
        int t = 0;
        for (int d = ctx->divisor; d > 1; d >>= 1) ++t;
        int32_t m = int16_t(ctx->stride);
        if (ctx->flags & DVC_FLAG_BOTTOM_UP) m = -m;
        // 4:1:1 chroma lines are a quarter of the luma stride, except planar 4:2:2 output, where
        // the 4:1:1 chroma is placed in the left half of each 4:2:2 chroma line.
        const bool quarter = (index == GEO_411_525 || index == GEO_411_625) && kind != KIND_PLANAR422;
        const int32_t mc = quarter ? m / 4 : m / 2;
        const PositionEntry* e = slot.table;
        for (int i = 0; i < count; ++i) {
            ctx->mbOffsets[i].luma = (e[i].lumaRow >> t) * m + (e[i].lumaCol >> t);
            ctx->mbOffsets[i].chroma = (e[i].chromaRow >> t) * mc + (e[i].chromaCol >> t);
        }
        ctx->flags &= ~DVC_FLAG_OFFSETS_STALE;
    }
    for (int i = 0; i < count; ++i) {
        ctx->mbAddresses[i].luma = ctx->plane0 + ctx->mbOffsets[i].luma;
        ctx->mbAddresses[i].plane2 = ctx->plane2 + ctx->mbOffsets[i].chroma;
        ctx->mbAddresses[i].plane1 = ctx->plane1 + ctx->mbOffsets[i].chroma;
    }
    ctx->flags &= ~DVC_FLAG_ADDRESSES_STALE;
    return DVC_OK;
}

}  // namespace

int32_t BitsPerPixel(int32_t format) {
    switch (format) {
    case 5:
    case 6: return 12;
    case 7:
    case 9:
    case 10: return 16;
    case 8:
    case 12: return 24;
    case 11:
    case 17: return 32;
    default: return 0;
    }
}

int32_t NativeFormat(uint8_t type) {
    switch (type) {
    case 0:
    case 5:
    case 6: return DVC_FMT_YUV411P;
    case 1: return DVC_FMT_YUV420P;
    case 3:
    case 4:
    case 7:
    case 8:
    case 9:
    case 10:
    case 11: return DVC_FMT_YUV422;
    default: return 0;
    }
}

int32_t NativeLayout(uint8_t type) {
    switch (type) {
    case 0:
    case 1:
    case 5:
    case 6:
    case 9:
    case 10:
    case 11: return DVC_LAYOUT_PLANAR;
    case 3:
    case 4:
    case 7:
    case 8: return DVC_LAYOUT_UYVY;
    default: return 0;
    }
}

bool TypeDimensions(uint8_t type, uint16_t* width, uint16_t* height) {
    static constexpr uint16_t kSize[DVC_TYPE_COUNT][2] = {
        {720, 480}, {720, 576}, {0, 0}, {90, 60}, {90, 72}, {720, 480},
        {720, 576}, {720, 576}, {720, 480}, {1440, 1080}, {1280, 1080}, {960, 720},
    };
    if (type >= DVC_TYPE_COUNT || type == DVC_TYPE_DETECT) return false;
    *width = kSize[type][0];
    *height = kSize[type][1];
    return true;
}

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

int32_t FormatInForce(const DVC_Params* params, const DVC_Context* ctx) {
    return ctx->format != 0 ? ctx->format : NativeFormat(params->type);
}

int32_t LayoutInForce(const DVC_Params* params, const DVC_Context* ctx) {
    return ctx->format != 0 ? ctx->layout : NativeLayout(params->type);
}

int32_t ComputeStride(DVC_Params* params) {
    if (!params || !params->context) return DVC_E_NULL;
    auto* ctx = static_cast<DVC_Context*>(params->context);
    const int32_t format = FormatInForce(params, ctx);
    const int32_t layout = LayoutInForce(params, ctx);
    const int32_t w = params->width / (ctx->divisor > 0 ? ctx->divisor : 1);
    int32_t rc = DVC_OK;
    int32_t b;
    switch (format) {
    case 5:
    case 6: b = 1; break;
    case 7:
    case 9:
    case 10: b = (layout == 1 || layout == -1) ? 2 : 1; break;
    case 8:
    case 12: b = 3; break;
    case 11:
    case 17: b = 4; break;
    default: b = 1; rc = DVC_E_COMMAND; break;
    }
    ctx->stride = w * b;
    // A requested stride wider than the natural one replaces it. Only its magnitude is used:
    // the picture grows from the buffer start, and bottom-up storage is chosen by property 103.
    const int32_t req = ctx->requestedStride < 0 ? -ctx->requestedStride : ctx->requestedStride;
    if (req > ctx->stride) ctx->stride = req;
    return rc;
}

DVC_Context* AllocateContext() {
    auto* ctx = static_cast<DVC_Context*>(std::calloc(1, sizeof(DVC_Context)));
    if (!ctx) return nullptr;
    ctx->alpha = 255;
    ctx->divisor = 1;
    ctx->quality = 63;
    ctx->geometryIndex = -1;
    ctx->flags = DVC_FLAG_OFFSETS_STALE | DVC_FLAG_ADDRESSES_STALE;
    return ctx;
}

void FreeContext(DVC_Context* ctx) {
    if (!ctx) return;
    std::free(ctx->mbAddresses);
    std::free(ctx);
}

int32_t PrepareFrame(DVC_Params* params) {
    if (!params || !params->context) return DVC_E_NULL;
    auto* ctx = static_cast<DVC_Context*>(params->context);
    uint8_t* dv = static_cast<uint8_t*>((ctx->flags & DVC_FLAG_DV_IS_INPUT) ? params->input : params->output);
    uint8_t* pic = static_cast<uint8_t*>((ctx->flags & DVC_FLAG_DV_IS_INPUT) ? params->output : params->input);
    ctx->dvCursor = dv;
    ctx->format = FormatInForce(params, ctx);
    ctx->layout = LayoutInForce(params, ctx);
    if (params->secondHalf) ctx->flags |= DVC_FLAG_SECOND_HALF;
    else ctx->flags &= ~DVC_FLAG_SECOND_HALF;
    ctx->quality = (params->quality > 63) ? 63 : int32_t(params->quality);
    const uint8_t type = params->type;
    if (type == DVC_TYPE_DC525 || type == DVC_TYPE_DC625) {
        ctx->picture = pic;
        ctx->plane0 = pic;
        if (ctx->flags & DVC_FLAG_BOTTOM_UP) ctx->plane0 = pic + ptrdiff_t(params->height - 1) * ctx->stride;
        return DVC_OK;
    }
    if (type == DVC_TYPE_HD720 && (ctx->flags & DVC_FLAG_SECOND_HALF)) ctx->dvCursor = dv + 240000;
    if (pic != ctx->picture) {
        ctx->picture = pic;
        ctx->flags |= DVC_FLAG_ADDRESSES_STALE;
    }
    if (!(ctx->flags & (DVC_FLAG_ADDRESSES_STALE | DVC_FLAG_OFFSETS_STALE))) return DVC_OK;
    ComputeStride(params);
    const int32_t divisor = ctx->divisor > 0 ? ctx->divisor : 1;
    const ptrdiff_t stride = ctx->stride;
    const ptrdiff_t l = ptrdiff_t(params->height) * stride / divisor;
    ptrdiff_t c, cs;
    // Planar 4:2:0 and 4:1:1 stay planar whatever layout is stored: sizing their chroma planes as
    // packed lines would place them beyond the picture the caller allocated.
    const bool planarFormat = ctx->format == 5 || ctx->format == 6;
    if ((ctx->layout == 1 || ctx->layout == -1) && !planarFormat) {
        c = l;
        cs = stride;
    } else if (ctx->format == 5) {
        c = l / 4;
        cs = stride / 2;
    } else if (ctx->format == 6) {
        c = l / 4;
        cs = stride / 4;
    } else if (ctx->format == 7) {
        c = l / 2;
        cs = stride / 2;
    } else {
        c = l;
        cs = stride;
    }
    ctx->plane0 = pic;
    ctx->plane1 = pic + l;
    ctx->plane2 = pic + l + c;
    if (ctx->flags & DVC_FLAG_BOTTOM_UP) {
        ctx->plane0 = pic + l - stride;
        ctx->plane1 = pic + l + c - cs;
        ctx->plane2 = pic + l + 2 * c - cs;
    }
    const int index = GeometryIndexForType(type);
    if (index < 0) return DVC_E_TYPE;
    std::lock_guard<std::mutex> guard(g_lock);
    if (type >= DVC_TYPE_HD1080_50 && g_hdSteps[0] == 0) BuildHdSteps();
    return BuildGeometry(index, ctx);
}

uint8_t DetectDvFormat(const uint8_t* frame, uint32_t* bytes) {
    const uint32_t avail = *bytes;
    if (!frame || avail < 120000) return DVC_TYPE_DETECT;
    auto word = [frame](uint32_t off) {
        uint32_t w;
        std::memcpy(&w, frame + off, 4);
        return w & 0xBFFFFFF0u;
    };
    const uint32_t h = word(0);
    uint8_t result;
    uint32_t size;
    if (h == 0xBF000710u) {
        result = DVC_TYPE_DV625;
        size = 144000;
    } else if (h == 0x3F000710u) {
        result = DVC_TYPE_DV525;
        size = 120000;
    } else {
        return DVC_TYPE_DETECT;
    }
    if (avail < size) return DVC_TYPE_DETECT;
    if (avail >= 2 * size) {
        uint32_t w = word(size);
        if (w != h && (w == 0xBF000F10u || w == 0x3F000F10u)) size *= 2;
    }
    if (avail >= 2 * size) {
        uint32_t w = word(size);
        if (w != h && (w == 0xBF000310u || w == 0x3F000310u)) size *= 2;
    }
    if (frame[4] & 1) {
        switch (size) {
        case 120000: result = DVC_TYPE_DVCPRO25_525; break;
        case 144000: result = DVC_TYPE_DVCPRO25_625; break;
        case 240000: result = DVC_TYPE_DVCPRO50_525; break;
        case 288000: result = DVC_TYPE_DVCPRO50_625; break;
        case 576000: result = DVC_TYPE_HD1080_50; break;
        case 480000: result = (frame[451] & 0x1F) == 0x18 ? DVC_TYPE_HD720 : DVC_TYPE_HD1080_60; break;
        default: result = DVC_TYPE_DETECT; break;
        }
    }
    *bytes = size;
    return result;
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

bool SetSharedProperty(DVC_Params* params, DVC_Context* ctx, uint32_t prop, int32_t maxDivisor, int32_t* rc) {
    constexpr uint32_t kStale = DVC_FLAG_OFFSETS_STALE | DVC_FLAG_ADDRESSES_STALE;
    const uint16_t v = params->value;
    *rc = DVC_OK;
    switch (prop) {
    case DVC_PROP_STRIDE: {
        const int32_t s = int16_t(v);
        if (s != ctx->requestedStride) {
            ctx->requestedStride = s;
            ctx->flags |= kStale;
            ComputeStride(params);
        }
        return true;
    }
    case DVC_PROP_BOTTOM_UP:
    case DVC_PROP_LINE_SHIFT: {
        const uint32_t bit = prop == DVC_PROP_BOTTOM_UP ? DVC_FLAG_BOTTOM_UP : DVC_FLAG_LINE_SHIFT;
        const bool on = (v & 1) != 0;
        if (on != ((ctx->flags & bit) != 0)) {
            ctx->flags = on ? (ctx->flags | bit) : (ctx->flags & ~bit);
            ctx->flags |= kStale;
        }
        return true;
    }
    case DVC_PROP_DIVISOR:
        if ((v != 1 && v != 2 && v != 4 && v != 8) || int32_t(v) > maxDivisor) {
            *rc = DVC_E_VALUE;
        } else if (int32_t(v) != ctx->divisor) {
            ctx->divisor = v;
            ctx->flags |= kStale;
            ComputeStride(params);
        }
        return true;
    default: return false;
    }
}

}  // namespace dvc
