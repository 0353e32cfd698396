// DVC_Encode: the encoder library's one entry point (commands, properties, frame encoding).
#include "codecs/dv/encoder/dvenc.h"

#include <cstring>

#include "codecs/dv/common/command.h"
#include "codecs/dv/common/cpu_features.h"
#include "codecs/dv/common/context.h"
#include "codecs/dv/common/frame.h"
#include "codecs/dv/common/geometry.h"
#include "codecs/dv/encoder/encoder.h"

namespace dvc::enc {

namespace {

DVC_Context* Ctx(DVC_Params* p) { return static_cast<DVC_Context*>(p->context); }

constexpr uint32_t kStale = DVC_FLAG_OFFSETS_STALE | DVC_FLAG_ADDRESSES_STALE;

uint32_t FrameBytes(uint8_t type) {
    switch (type) {
    case 0:
    case 3:
    case 5: return 120000;
    case 1:
    case 4:
    case 6: return 144000;
    case 7: return 288000;
    case 8: return 240000;
    default: return 0;
    }
}

int32_t Open(DVC_Params* p) {
    p->quality = DVC_QUALITY_UNSET;
    p->result = 63;
    DVC_Context* ctx = AllocateContext();
    p->context = ctx;
    if (!ctx) return DVC_E_ALLOC;
    ctx->picture = static_cast<uint8_t*>(p->input);
    ctx->format = 0;
    ctx->layout = DVC_LAYOUT_PLANAR;
    if (p->type == DVC_TYPE_DETECT || p->type > DVC_TYPE_DVCPRO50_525) return DVC_E_UNSUPPORTED;
    if (p->type == DVC_TYPE_DC525) p->type = DVC_TYPE_DV525;
    if (p->type == DVC_TYPE_DC625) p->type = DVC_TYPE_DV625;
    TypeDimensions(p->type, &p->width, &p->height);
    ComputeStride(p);
    // The bytes command 3 reads with the format in force: the native 4:2:2 of types 7 and 8 until a format
    // is set (4:2:0 bytes there would let it read past the caller's picture).
    const int32_t format = ctx->format != 0 ? ctx->format : NativeFormat(p->type);
    p->pictureBytes = int32_t(720 * p->height / 8 * (format == 7 ? 16 : 12));
    return DVC_OK;
}

int32_t Get(DVC_Params* p, uint32_t prop) {
    DVC_Context* ctx = Ctx(p);
    if (!ctx) return DVC_E_NOCONTEXT;
    switch (prop) {
    case DVC_PROP_ID: {
        p->value = 0;
        const char* id = p->type > 8 ? "ERR " : "MMX ";
        std::memcpy(&p->result, id, 4);
        return DVC_OK;
    }
    case DVC_PROP_CONSTANT: p->value = 1; return DVC_OK;
    case DVC_PROP_OUTPUT_BYTES: {
        const uint32_t n = FrameBytes(p->type);
        if (!n) return DVC_E_UNSUPPORTED;
        p->result = n;
        return DVC_OK;
    }
    case DVC_PROP_FORMAT: p->value = uint16_t(ctx->format); return DVC_OK;
    case DVC_PROP_LAYOUT: p->value = uint16_t(ctx->layout); return DVC_OK;
    case DVC_PROP_STRIDE: p->value = uint16_t(ctx->requestedStride ? ctx->requestedStride : ctx->stride); return DVC_OK;
    case DVC_PROP_BOTTOM_UP: p->value = (ctx->flags & DVC_FLAG_BOTTOM_UP) ? 1 : 0; return DVC_OK;
    case DVC_PROP_DIVISOR: p->value = uint16_t(ctx->divisor); return DVC_OK;
    case DVC_PROP_LINE_SHIFT: p->value = (ctx->flags & DVC_FLAG_LINE_SHIFT) ? 1 : 0; return DVC_OK;
    default: return DVC_E_PROPERTY;
    }
}

int32_t SetFormat(DVC_Params* p, DVC_Context* ctx, int32_t v) {
    const uint8_t t = p->type;
    if (v == ctx->format) return DVC_OK;
    if (v == 0 && ((t == 0 && ctx->format == 6) || (t == 1 && ctx->format == 5))) return DVC_OK;
    ctx->flags |= kStale;
    switch (v) {
    case 0:
        ctx->layout = DVC_LAYOUT_PLANAR;
        if (t == 0 || t == 3 || t == 5 || t == 6) {
            ctx->format = 6;
        } else {
            ctx->format = 5;
            if (t == DVC_TYPE_DETECT) return DVC_E_VALUE;
        }
        break;
    case 5:
        if (t != 1) return DVC_E_UNSUPPORTED;
        ctx->format = 5;
        break;
    case 6:
        if (t != 0) return DVC_E_UNSUPPORTED;
        ctx->format = 6;
        break;
    case 7:
    case 17: ctx->format = v; break;
    default: return DVC_E_UNSUPPORTED;
    }
    ComputeStride(p);
    return DVC_OK;
}

int32_t Set(DVC_Params* p, uint32_t prop) {
    DVC_Context* ctx = Ctx(p);
    if (!ctx) return DVC_E_NOCONTEXT;
    const uint16_t v = p->value;
    switch (prop) {
    case DVC_PROP_FORMAT: return SetFormat(p, ctx, int32_t(v));
    case DVC_PROP_LAYOUT: {
        const int32_t layout = int16_t(v);
        if (layout != ctx->layout) {
            ctx->layout = layout;
            ctx->flags |= kStale;
            ComputeStride(p);
        }
        return DVC_OK;
    }
    default: {
        int32_t rc;
        return SetSharedProperty(p, ctx, prop, 4, &rc) ? rc : DVC_E_PROPERTY;
    }
    }
}

int32_t Process(DVC_Params* p) {
    if (!p->context) return DVC_E_NULL;
    DVC_Context* ctx = Ctx(p);
    // The first preparation makes the native format explicit and keeps the stored layout.
    if (ctx->format == 0 && NativeFormat(p->type) != 0) {
        ctx->format = NativeFormat(p->type);
        ctx->flags |= kStale;
    }
    if (!p->input || !p->output) return DVC_E_NULL;
    const int32_t rc = PrepareFrame(p);
    if (rc < 0) return rc;
    if (p->type != 0 && p->type != 1 && (p->type < 5 || p->type > 8)) return DVC_E_TYPE;
    // Reduced input would make every macroblock read full-size blocks past the smaller picture.
    if (ctx->divisor != 1) return DVC_E_COMMAND;
    switch (p->type) {
    case 0:
    case 5:
    case 6: return EncodeFrame411(p, ctx);
    case 1: return EncodeFrame420And422(p, ctx, 0);
    case 7: return EncodeFrame420And422(p, ctx, 4);
    default: return EncodeFrame420And422(p, ctx, 5);
    }
}

}  // namespace

void AttachEncoder() {
    GetCpuFeatures();
    AttachDvCommon();
    BuildVlcTables();
    BuildQuantiserTables();
}

void DetachEncoder() { DetachDvCommon(); }

int32_t EncodeCommand(uint32_t command, uint32_t property, DVC_Params* params) {
    static constexpr CommandSteps kSteps{Open, Get, Set, Process};
    return RunCommand(kSteps, command, property, params);
}

}  // namespace dvc::enc

extern "C" DVC_EXPORT int32_t DVC_Encode(uint32_t command, uint32_t propertyId, DVC_Params* params) {
    return dvc::enc::EncodeCommand(command, propertyId, params);
}

namespace {
__attribute__((constructor)) void DvEncoderAttach() { dvc::enc::AttachEncoder(); }
__attribute__((destructor)) void DvEncoderDetach() { dvc::enc::DetachEncoder(); }
}  // namespace
