// Frame preparation, the preamble of every command 3: plane pointers, quality, the DV cursor and the
// address of every macroblock in the picture.
#include "codecs/dv/common/frame.h"

#include <cstdlib>

#include "codecs/dv/common/context.h"
#include "codecs/dv/common/geometry.h"

namespace dvc {

namespace {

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

// Byte offsets (when stale) and addresses of every macroblock for the context's picture.
int32_t BuildGeometry(int index, DVC_Context* ctx) {
    const int count = MacroblockCount(index);
    if (ctx->geometryIndex != index) ctx->flags |= DVC_FLAG_OFFSETS_STALE | DVC_FLAG_ADDRESSES_STALE;
    int32_t rc = EnsureContextTables(ctx, count);
    if (rc != DVC_OK) return rc;
    ctx->geometryIndex = index;
    if (ctx->flags & DVC_FLAG_OFFSETS_STALE) {
        StoreKind kind = StoreKindFor(ctx->format, ctx->layout);
        if (kind == KIND_NONE) return DVC_E_NOCONTEXT;
        const bool shift = (ctx->flags & DVC_FLAG_LINE_SHIFT) != 0;
        // The cached positions may be rebuilt by another stream: read them under the lock.
        PositionCache cache;
        const PositionEntry* e = cache.Get(index, kind, shift, &rc);
        if (!e) return rc;
        int t = 0;
        for (int d = ctx->divisor; d > 1; d >>= 1) ++t;
        int32_t m = int16_t(ctx->stride);
        if (ctx->flags & DVC_FLAG_BOTTOM_UP) m = -m;
        // 4:1:1 chroma lines are a quarter of the luma stride, except planar 4:2:2 output, where
        // the 4:1:1 chroma is placed in the left half of each 4:2:2 chroma line.
        const bool quarter = (index == GEO_411_525 || index == GEO_411_625) && kind != KIND_PLANAR422;
        const int32_t mc = quarter ? m / 4 : m / 2;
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
    if (type >= DVC_TYPE_HD1080_50) EnsureHdStepTable();
    return BuildGeometry(index, ctx);
}

}  // namespace dvc
