// The per-stream context: allocation, the picture format and layout in force, the stride rule and
// the properties both libraries take alike; and the facts of each stream type.
#include "codecs/dv/common/context.h"

#include <cstdlib>

namespace dvc {

// Averages over the whole picture, chroma included, so 12 is not a byte step along a row;
// ComputeStride derives that separately. An unlisted format gives 0.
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

// Returns false for the detect type or one past the table, leaving both outputs untouched. Type 2
// is in range, so it returns true with 0 x 0.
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

int32_t FormatInForce(const DVC_Params* params, const DVC_Context* ctx) {
    return ctx->format != 0 ? ctx->format : NativeFormat(params->type);
}

// Tests the format, not the layout: a stored layout counts only once a format is stored too, so
// both come from the context or both from the stream type.
int32_t LayoutInForce(const DVC_Params* params, const DVC_Context* ctx) {
    return ctx->format != 0 ? ctx->layout : NativeLayout(params->type);
}

// Needs the width, type and context filled in, and must run again when the divisor, format, layout
// or requested stride changes.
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
    // Packed rows carry luma and chroma together, 2 bytes per pixel; otherwise the stride is that
    // of the luma plane, 1 byte per pixel.
    case 10: b = (layout == 1 || layout == -1) ? 2 : 1; break;
    case 8:
    case 12: b = 3; break;
    case 11:
    case 17: b = 4; break;
    // An unknown format still stores a stride, at one byte per pixel, but the caller gets the
    // error code.
    default: b = 1; rc = DVC_E_COMMAND; break;
    }
    ctx->stride = w * b;
    // A requested stride wider than the natural one replaces it. Only its magnitude is used:
    // the picture grows from the buffer start, and bottom-up storage is chosen by property 103.
    const int32_t req = ctx->requestedStride < 0 ? -ctx->requestedStride : ctx->requestedStride;
    // Width 720, divisor 2 and 2 bytes per pixel give 720; a request of -1024 makes it 1024, while
    // 600 is ignored.
    if (req > ctx->stride) ctx->stride = req;
    return rc;
}

// Zeroed memory matters: format 0 selects the stream's native format and layout, and requested
// stride 0 keeps the natural one. Both stale flags start set because nothing has been computed
// yet. Returns null when memory runs out.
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
    // The context owns this table, so it goes first, while the pointer to it can still be read.
    std::free(ctx->mbAddresses);
    std::free(ctx);
}

// Returns true when the property is one of the shared ones, even if its value was refused; the
// verdict on the value is in rc. False leaves the property to the caller, with rc at DVC_OK.
bool SetSharedProperty(DVC_Params* params, DVC_Context* ctx, uint32_t prop, int32_t maxDivisor, int32_t* rc) {
    constexpr uint32_t kStale = DVC_FLAG_OFFSETS_STALE | DVC_FLAG_ADDRESSES_STALE;
    const uint16_t v = params->value;
    *rc = DVC_OK;
    switch (prop) {
    case DVC_PROP_STRIDE: {
        // The 16-bit value is read as signed: 0xFC00 becomes -1024.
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
        // Only a real change marks the tables stale, so setting the same value again costs no
        // rebuild.
        if (on != ((ctx->flags & bit) != 0)) {
            ctx->flags = on ? (ctx->flags | bit) : (ctx->flags & ~bit);
            ctx->flags |= kStale;
        }
        return true;
    }
    case DVC_PROP_DIVISOR:
        // With maxDivisor 4, a value of 8 is refused and the old divisor stays in force.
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
