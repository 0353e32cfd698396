// DVC_Decode: the decoder library's one entry point (commands, properties, frame decoding).
#include "codecs/dv/decoder/dvdec.h"

#include <cstring>

#include "codecs/dv/common/command.h"
#include "codecs/dv/common/cpu_features.h"
#include "codecs/dv/common/context.h"
#include "codecs/dv/common/detect.h"
#include "codecs/dv/common/frame.h"
#include "codecs/dv/common/geometry.h"
#include "codecs/dv/decoder/decoder.h"
#include "codecs/dv/decoder/rgb.h"
#include "codecs/dv/decoder/segment_threads.h"
#include "codecs/dv/decoder/vlc.h"

namespace dvc {

namespace {

DVC_Context* Ctx(DVC_Params* p) { return static_cast<DVC_Context*>(p->context); }

int32_t Open(DVC_Params* p) {
    p->quality = DVC_QUALITY_UNSET;
    DVC_Context* ctx = AllocateContext();
    p->context = ctx;
    p->secondHalf = 0;
    if (!ctx) return DVC_E_ALLOC;
    ctx->dvCursor = static_cast<const uint8_t*>(p->input);
    ctx->flags |= DVC_FLAG_DV_IS_INPUT;
    if (p->type == DVC_TYPE_DETECT) {
        uint32_t bytes = p->result;
        p->type = DetectDvFormat(static_cast<const uint8_t*>(p->input), &bytes);
    }
    p->result = 63;
    if (!TypeDimensions(p->type, &p->width, &p->height)) return DVC_E_UNSUPPORTED;
    ctx->layout = NativeLayout(p->type);
    ctx->format = NativeFormat(p->type);
    ComputeStride(p);
    p->pictureBytes = int32_t(uint32_t(p->width) * p->height / 8 * uint32_t(BitsPerPixel(ctx->format) ? BitsPerPixel(ctx->format) : 1));
    return DVC_OK;
}

int32_t Get(DVC_Params* p, uint32_t prop) {
    DVC_Context* ctx = Ctx(p);
    if (!ctx) return DVC_E_NOCONTEXT;
    switch (prop) {
    case DVC_PROP_ID: {
        p->value = 0;
        const char* id = (p->type == 3 || p->type == 4) ? "PICN" : p->type > 8 ? "ERR " : "MMX ";
        std::memcpy(&p->result, id, 4);
        return DVC_OK;
    }
    case DVC_PROP_CONSTANT: p->value = 1; return DVC_OK;
    case DVC_PROP_OUTPUT_BYTES: {
        const int32_t fmt = FormatInForce(p, ctx);
        const uint32_t d = uint32_t(ctx->divisor);
        uint32_t n = uint32_t(p->height) * p->width / (d * d);
        switch (fmt) {
        case 7:
        case 9:
        case 10: n *= 2; break;
        case 8:
        case 12: n *= 3; break;
        case 11:
        case 17: n *= 4; break;
        default: n = n * 3 / 2; break;
        }
        p->result = n;
        return DVC_OK;
    }
    case DVC_PROP_FORMAT: p->value = uint16_t(FormatInForce(p, ctx)); return DVC_OK;
    case DVC_PROP_LAYOUT: p->value = uint16_t(LayoutInForce(p, ctx)); return DVC_OK;
    case DVC_PROP_STRIDE: p->value = uint16_t(ctx->requestedStride ? ctx->requestedStride : ctx->stride); return DVC_OK;
    case DVC_PROP_BOTTOM_UP: p->value = (ctx->flags & DVC_FLAG_BOTTOM_UP) ? 1 : 0; return DVC_OK;
    case DVC_PROP_ALPHA: p->value = uint16_t(ctx->alpha); return DVC_OK;
    case DVC_PROP_DIVISOR: p->value = uint16_t(ctx->divisor); return DVC_OK;
    case DVC_PROP_LINE_SHIFT: p->value = (ctx->flags & DVC_FLAG_LINE_SHIFT) ? 1 : 0; return DVC_OK;
    default: return DVC_E_PROPERTY;
    }
}

constexpr uint32_t kStale = DVC_FLAG_OFFSETS_STALE | DVC_FLAG_ADDRESSES_STALE;

int32_t SetFormat(DVC_Params* p, DVC_Context* ctx, int32_t v) {
    const int32_t current = FormatInForce(p, ctx);
    if (v == current) return DVC_OK;
    ctx->flags |= kStale;
    const uint8_t t = p->type;
    switch (v) {
    case 0:
        // Keeps the format and layout in force.
        ctx->layout = LayoutInForce(p, ctx);
        ctx->format = current;
        break;
    case 5:
        if (t != 1) return DVC_E_UNSUPPORTED;
        ctx->format = 5;
        ctx->layout = DVC_LAYOUT_PLANAR;
        break;
    case 6:
        if (t != 0 && t != 6) return DVC_E_UNSUPPORTED;
        ctx->format = 6;
        ctx->layout = DVC_LAYOUT_PLANAR;
        break;
    case 7:
    case 17:
        ctx->layout = LayoutInForce(p, ctx);
        ctx->format = v;
        break;
    case 8:
    case 11:
        ctx->layout = LayoutInForce(p, ctx);
        ctx->format = v;
        BuildRgbCoefficients();
        break;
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
        if (layout != LayoutInForce(p, ctx)) {
            // The stored format becomes explicit so that the new layout is the one in force.
            ctx->format = FormatInForce(p, ctx);
            ctx->layout = layout;
            ctx->flags |= kStale;
            ComputeStride(p);
        }
        return DVC_OK;
    }
    case DVC_PROP_ALPHA: ctx->alpha = v; return DVC_OK;
    case DVC_PROP_ID:
    case DVC_PROP_CONSTANT:
    case DVC_PROP_OUTPUT_BYTES: return DVC_E_PROPERTY;
    default: {
        int32_t rc;
        return SetSharedProperty(p, ctx, prop, 8, &rc) ? rc : DVC_E_PROPERTY;
    }
    }
}

int32_t Process(DVC_Params* p) {
    if (!p->context) return DVC_E_NULL;
    if (p->type >= DVC_TYPE_COUNT || p->type == DVC_TYPE_DETECT) return DVC_E_TYPE;
    if (!p->input || !p->output) return DVC_E_NULL;
    const int32_t rc = PrepareFrame(p);
    if (rc < 0) return rc;
    return DecodeFrame(p);
}

}  // namespace

void AttachDecoder() {
    GetCpuFeatures();
    AttachDvCommon();
    InitVlcTables();
}

void DetachDecoder() {
    StopPartThreads();
    DetachDvCommon();
    ReleaseDcTables();
}

int32_t DecodeCommand(uint32_t command, uint32_t property, DVC_Params* params) {
    static constexpr CommandSteps kSteps{Open, Get, Set, Process};
    return RunCommand(kSteps, command, property, params);
}

}  // namespace dvc

extern "C" DVC_EXPORT int32_t DVC_Decode(uint32_t command, uint32_t propertyId, DVC_Params* params) {
    return dvc::DecodeCommand(command, propertyId, params);
}

namespace {
// Process attach and detach of the shared object.
__attribute__((constructor)) void DvDecoderAttach() { dvc::AttachDecoder(); }
__attribute__((destructor)) void DvDecoderDetach() { dvc::DetachDecoder(); }
}  // namespace
