// DC-only pictures: every 8 x 8 block becomes one pixel whose value is the block's DC, read
// straight from the compressed macroblock (1/8 size, no variable-length decoding).
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "codecs/dv/common/geometry.h"
#include "codecs/dv/decoder/decoder.h"
#include "codecs/dv/decoder/rgb.h"
#include "platform/win32/guard.h"

namespace dvc {

namespace {

// One output pixel: byte offsets (from the frame start) of its luma DC and its macroblock's
// chroma DCs. HD lower-line pixels also carry the upper line's offsets, used when the
// macroblock is a field macroblock (its first block's DCT mode bit is set).
struct DcPixel {
    uint32_t y, cb, cr;
    uint32_t yAlt, cbAlt, crAlt;
    uint32_t modeByte;  // frame offset of the byte holding the DCT mode bit (bit 6)
};

struct DcTable {
    int width = 0, height = 0, pictures = 1;
    std::vector<DcPixel> pixels;  // pictures x height x width
};

enum TableId { T411_10, T411_12, T420, T422_10, T422_12, THD1080, THD720, THD1080_50, T_COUNT };

std::mutex g_dcLock;
DcTable* g_tables[T_COUNT] = {};

uint32_t DifOffset(int index, int m) {
    int seq = m / 135;
    const int v = m % 135;
    // 1080/50: channels of 12 sequences, of which channels 1-3 use the first 11.
    if (index == GEO_HD1080_50 && m >= 1620) seq = 12 * (1 + (m - 1620) / 1485) + ((m - 1620) % 1485) / 135;
    return uint32_t(kDifSequenceBytes * seq + VideoBlockOffset(v));
}

// Built from the same storage-order positions as the full decode, inverted into picture order.
DcTable* Build(TableId id) {
    auto* t = new (win32::noted) DcTable;
    if (!t) return nullptr;
    int index;
    switch (id) {
    case T411_10: index = GEO_411_525; t->width = 90; t->height = 60; break;
    case T411_12: index = GEO_411_625; t->width = 90; t->height = 72; break;
    case T420: index = GEO_420_625; t->width = 90; t->height = 72; break;
    case T422_10: index = GEO_422_525; t->width = 90; t->height = 60; break;
    case T422_12: index = GEO_422_625; t->width = 90; t->height = 72; break;
    case THD1080: index = GEO_HD1080_60; t->width = 160; t->height = 135; break;
    case THD1080_50: index = GEO_HD1080_50; t->width = 180; t->height = 135; break;
    default: index = GEO_HD720; t->width = 120; t->height = 90; t->pictures = 2; break;
    }
    const int count = MacroblockCount(index);
    std::vector<PositionEntry> pos(static_cast<size_t>(count));
    BuildPositionTable(index, KIND_PACKED16, false, pos.data());
    t->pixels.assign(size_t(t->pictures) * t->width * t->height, DcPixel{});
    const bool hd = id == THD1080 || id == THD720 || id == THD1080_50;
    const int perPicture = count / t->pictures;
    for (int m = 0; m < count; ++m) {
        const uint32_t dif = DifOffset(index, m);
        const int x8 = pos[m].lumaCol / 2 / 8, y8 = pos[m].lumaRow / 8;
        DcPixel* pic = t->pixels.data() + size_t(m / perPicture) * t->width * t->height;
        auto put = [&](int x, int y, int yOff, int cbOff, int crOff) {
            if (x < 0 || y < 0 || x >= t->width || y >= t->height) return;
            DcPixel& p = pic[size_t(y) * t->width + x];
            p.y = p.yAlt = dif + uint32_t(yOff);
            p.cb = p.cbAlt = dif + uint32_t(cbOff);
            p.cr = p.crAlt = dif + uint32_t(crOff);
            p.modeByte = dif + 5;
        };
        switch (id) {
        case T411_10:
        case T411_12:
            if (x8 == 88) {
                put(88, y8, 4, 70, 60);
                put(89, y8, 18, 70, 60);
                put(88, y8 + 1, 32, 70, 60);
                put(89, y8 + 1, 46, 70, 60);
            } else {
                for (int b = 0; b < 4; ++b) put(x8 + b, y8, 4 + 14 * b, 70, 60);
            }
            break;
        case T420:
            put(x8, y8, 4, 70, 60);
            put(x8 + 1, y8, 18, 70, 60);
            put(x8, y8 + 1, 32, 70, 60);
            put(x8 + 1, y8 + 1, 46, 70, 60);
            break;
        case T422_10:
        case T422_12:
            put(x8, y8, 4, 70, 60);
            put(x8 + 1, y8, 32, 70, 60);
            break;
        default:
            if (y8 == 134) {
                // The half-height bottom row: one line of four pixels.
                put(x8, y8, 4, 64, 44);
                put(x8 + 1, y8, 14, 64, 44);
                put(x8 + 2, y8, 24, 72, 54);
                put(x8 + 3, y8, 34, 72, 54);
            } else {
                put(x8, y8, 4, 64, 44);
                put(x8 + 1, y8, 14, 64, 44);
                put(x8, y8 + 1, 24, 72, 54);
                put(x8 + 1, y8 + 1, 34, 72, 54);
                for (int i = 0; i < 2; ++i) {
                    DcPixel& p = pic[size_t(y8 + 1) * t->width + x8 + i];
                    p.yAlt = dif + (i ? 14 : 4);
                    p.cbAlt = dif + 64;
                    p.crAlt = dif + 44;
                }
            }
            break;
        }
        (void)hd;
    }
    return t;
}

const DcTable* GetTable(TableId id) {
    // Built under a lock: two streams may reach a missing table at the same moment.
    std::lock_guard<std::mutex> guard(g_dcLock);
    if (!g_tables[id]) g_tables[id] = Build(id);
    return g_tables[id];
}

inline uint8_t Dc(const uint8_t* frame, uint32_t off) { return uint8_t(frame[off] + 128); }

int32_t Write(DVC_Params* params, const DcTable* t, int picture, bool hd) {
    auto* ctx = static_cast<DVC_Context*>(params->context);
    const uint8_t* frame = static_cast<const uint8_t*>(params->input);
    if (!frame || !params->output) return DVC_E_NULL;
    const int32_t fmt = ctx->format;
    const int32_t layout = ctx->layout;
    int bpp;
    switch (fmt) {
    case DVC_FMT_YUV422:
        if (layout == DVC_LAYOUT_PLANAR) return DVC_E_COMMAND;
        if (layout != DVC_LAYOUT_UYVY && layout != DVC_LAYOUT_YUYV) return DVC_E_COMMAND;
        bpp = 2;
        break;
    case DVC_FMT_RGB24: bpp = 3; break;
    case DVC_FMT_RGB32:
    case DVC_FMT_YUVA: bpp = 4; break;
    default: return DVC_E_COMMAND;
    }
    // Dimensions of the picture the table describes; the record's width and height are those of
    // the open type and may be smaller (types 3 and 4) or larger (the HD types at divisor 8).
    const int w = t->width, h = t->height;
    const bool bottomUp = (ctx->flags & DVC_FLAG_BOTTOM_UP) != 0;
    const ptrdiff_t stride = bottomUp ? -ptrdiff_t(ctx->stride) : ptrdiff_t(ctx->stride);
    uint8_t* base = static_cast<uint8_t*>(params->output);
    uint8_t* line0 = bottomUp ? base + ptrdiff_t(h - 1) * ctx->stride : base;
    const uint8_t alpha = uint8_t(ctx->alpha);
    const DcPixel* pix = t->pixels.data() + size_t(picture) * w * h;
    for (int y = 0; y < h; ++y) {
        uint8_t* d = line0 + y * stride;
        const DcPixel* row = pix + size_t(y) * w;
        for (int x = 0; x < w; x += 2) {
            // Both pixels of a pair belong to one macroblock: its chroma serves both.
            const DcPixel& c = row[x];
            const bool alt = hd && (frame[c.modeByte] & 0x40);
            const uint8_t U = Dc(frame, alt ? c.cbAlt : c.cb), V = Dc(frame, alt ? c.crAlt : c.cr);
            for (int i = 0; i < 2 && x + i < w; ++i) {
                const DcPixel& p = row[x + i];
                const uint8_t Y = Dc(frame, (hd && (frame[p.modeByte] & 0x40)) ? p.yAlt : p.y);
                uint8_t* o = d + (x + i) * bpp;
                switch (fmt) {
                case DVC_FMT_YUV422:
                    o[layout == DVC_LAYOUT_UYVY ? 1 : 0] = Y;
                    break;
                case DVC_FMT_YUVA: o[0] = Y, o[1] = U, o[2] = V, o[3] = alpha; break;
                case DVC_FMT_RGB24: YuvToBgr(Y, U, V, o); break;
                default:
                    YuvToBgr(Y, U, V, o);
                    o[3] = alpha;
                    break;
                }
            }
            if (fmt == DVC_FMT_YUV422) {
                uint8_t* o = d + x * 2;
                if (layout == DVC_LAYOUT_UYVY) o[0] = U, o[2] = V;
                else o[1] = U, o[3] = V;
            }
        }
    }
    return DVC_FRAME_DONE;
}

}  // namespace

int32_t DecodeDcOnly(DVC_Params* params, bool twoChannel) {
    const uint8_t* frame = static_cast<const uint8_t*>(params->input);
    if (!frame) return DVC_E_NULL;
    const uint8_t type = params->type;
    TableId id;
    int picture = 0;
    bool hd = false;
    if (type == DVC_TYPE_DC525 || type == DVC_TYPE_DC625) {
        const bool apt = (frame[4] & 1) != 0;
        if (apt && twoChannel) id = type == DVC_TYPE_DC525 ? T422_10 : T422_12;
        else if (type == DVC_TYPE_DC525) id = T411_10;
        else if (apt) id = T411_12;
        else id = T420;
    } else if (type == DVC_TYPE_HD1080_60) {
        id = THD1080;
        hd = true;
    } else if (type == DVC_TYPE_HD720) {
        id = THD720;
        hd = true;
        auto* ctx = static_cast<DVC_Context*>(params->context);
        picture = (ctx->flags & DVC_FLAG_SECOND_HALF) ? 1 : 0;
    } else if (type == DVC_TYPE_HD1080_50) {
        id = THD1080_50;
        hd = true;
    } else {
        return DVC_E_TYPE;
    }
    const DcTable* t = GetTable(id);
    if (!t) return DVC_E_TABLE;
    return Write(params, t, picture, hd);
}

void ReleaseDcTables() {
    std::lock_guard<std::mutex> guard(g_dcLock);
    for (auto*& t : g_tables) {
        delete t;
        t = nullptr;
    }
}

}  // namespace dvc
