// Frame drivers: the DIF frame walk, the non-video DIF blocks, and the segment routines that
// fetch and transform the five macroblocks of a video segment.
#include <cstring>

#include "codecs/dv/common/cpu_features.h"
#include "codecs/dv/common/geometry.h"
#include "codecs/dv/encoder/encoder.h"

namespace dvc::enc {

namespace {

struct Variant {
    uint8_t byte3;
    uint8_t apt;  // header bytes 4-7
    uint8_t pc3;  // VS pack
    bool syncIds;
    bool is625;
};
constexpr Variant kVariants[6] = {
    {0xFF, 0xF8, 0xE0, false, true}, {0x3F, 0xF8, 0xC0, false, false}, {0xFF, 0xF9, 0xE0, true, true},
    {0x3F, 0xF9, 0xC0, true, false}, {0xFF, 0xF9, 0xE4, true, true},  {0x3F, 0xF9, 0xC4, true, false},
};

// Transforms block k of the work record with the given DCT mode and kind.
inline void Transform(SegmentWork* w, int k, int32_t mode, int kind) {
    const Kernels& K = *w->kernels;
    int16_t* b = w->blocks[k];
    w->dctMode[k] = mode;
    if (mode) {
        K.fdct248(b);
        w->classNo[k] = K.scanAndClass248(b, w->scan[k], kind);
    } else {
        K.fdct88(b);
        w->classNo[k] = K.scanAndClass88(b, w->scan[k], kind);
    }
}

struct Source {
    const MbAddress* mb;  // first macroblock record of the frame
    ptrdiff_t stride;     // signed luma stride
    int format, layout;
    PixelKind pix;
    bool filtered;
};

int EdgeClass(int segmentIndex, int i) {
    const int p = (5 * segmentIndex + i) % 135;
    if (p == 124 || p == 129 || p == 134) return kEdgeRight;
    if (p <= 28 && p % 5 == 3) return kEdgeLeft;
    return kEdgeInterior;
}

void TransformSegment411(SegmentWork* w, const Source& src) {
    const Kernels& K = *w->kernels;
    for (int i = 0; i < 5; ++i) {
        const MbAddress& a = src.mb[5 * w->segmentIndex + i];
        const int edge = EdgeClass(w->segmentIndex, i);
        int16_t (*blk)[64] = w->blocks + 6 * i;
        int32_t modes[6];
        if (src.format == DVC_FMT_YUV411P) {
            const ptrdiff_t s = src.stride, cs = s / 4;
            K.fetchLuma(a.luma, s, blk[0], blk[1], modes);
            K.fetchLuma(edge == kEdgeRight ? a.luma + 8 * s : a.luma + 16, s, blk[2], blk[3], modes + 2);
            if (edge == kEdgeRight) {
                FetchChromaPlanar411Edge(a.plane2, cs, blk[4]);
                FetchChromaPlanar411Edge(a.plane1, cs, blk[5]);
                modes[4] = K.fieldMotion(blk[4]);
                modes[5] = K.fieldMotion(blk[5]);
            } else {
                modes[4] = K.fetchChroma(a.plane2, cs, blk[4]);
                modes[5] = K.fetchChroma(a.plane1, cs, blk[5]);
            }
        } else {
            K.fetch411(src.pix, src.filtered, a.luma, src.stride, edge, blk);
            for (int b = 0; b < 6; ++b) modes[b] = K.fieldMotion(blk[b]);
        }
        for (int b = 0; b < 6; ++b) Transform(w, 6 * i + b, modes[b], b);
    }
}

void TransformSegment420And422(SegmentWork* w, const Source& src) {
    const Kernels& K = *w->kernels;
    const int bpm = w->blocksPerMb;
    static constexpr int kKinds4[4] = {0, 1, 4, 5};
    for (int i = 0; i < 5; ++i) {
        const MbAddress& a = src.mb[5 * w->segmentIndex + i];
        int16_t (*blk)[64] = w->blocks + bpm * i;
        int32_t modes[6];
        const ptrdiff_t s = src.stride;
        if (src.layout == DVC_LAYOUT_PLANAR && (src.format == DVC_FMT_YUV420P || src.format == DVC_FMT_YUV422)) {
            K.fetchLuma(a.luma, s, blk[0], blk[1], modes);
            if (bpm == 6) {
                K.fetchLuma(a.luma + 8 * s, s, blk[2], blk[3], modes + 2);
                if (src.format == DVC_FMT_YUV420P) {
                    modes[4] = K.fetchChroma(a.plane2, s / 2, blk[4]);
                    modes[5] = K.fetchChroma(a.plane1, s / 2, blk[5]);
                } else {
                    // Planar 4:2:2 into a 4:2:0 stream: same-field vertical average.
                    FetchChromaPlanar422To420(a.plane2, s / 2, blk[4]);
                    FetchChromaPlanar422To420(a.plane1, s / 2, blk[5]);
                    modes[4] = K.fieldMotion(blk[4]);
                    modes[5] = K.fieldMotion(blk[5]);
                }
            } else {
                modes[2] = K.fetchChroma(a.plane2, s / 2, blk[2]);
                modes[3] = K.fetchChroma(a.plane1, s / 2, blk[3]);
            }
        } else {
            if (bpm == 6) K.fetch420(src.pix, a.luma, s, blk);
            else K.fetch422(src.pix, a.luma, s, blk);
            for (int b = 0; b < bpm; ++b) modes[b] = K.fieldMotion(blk[b]);
        }
        for (int b = 0; b < bpm; ++b) Transform(w, bpm * i + b, modes[b], bpm == 6 ? b : kKinds4[b]);
    }
}

using SegmentRoutine = void (*)(SegmentWork*, const Source&);

int32_t Walk(DVC_Params* params, DVC_Context* ctx, int sequences, int channels, int variant, SegmentRoutine routine,
             const Source& src) {
    alignas(32) SegmentWork w;
    const uint32_t q = params->quality;
    w.quality = (q == DVC_QUALITY_UNSET || q >= 64) ? 63 : int32_t(q);
    w.segmentIndex = 0;
    w.blocksPerMb = channels == 2 ? 4 : 6;
    w.kernels = &SelectKernels(KernelLevelOf(GetCpuFeatures()));
    uint8_t* p = const_cast<uint8_t*>(ctx->dvCursor);
    for (int c = 0; c < channels; ++c)
        for (int s = 0; s < sequences; ++s) {
            p = WriteSequenceHead(p, c, s, variant);
            w.startQno = 9;
            for (int j = 0; j < 9; ++j) {
                p = WriteAudioId(p, c, s, j);
                for (int t = 0; t < 3; ++t) {
                    routine(&w, src);
                    SearchSegmentQuantiser(&w);
                    const int k = 3 * j + t;
                    if (channels == 2) PackSegmentDv50(w, p, c, 5 * k, s);
                    else PackSegment(w, p, c, 5 * k, s);
                    p += 400;
                    ++w.segmentIndex;
                }
            }
        }
    ctx->dvCursor = p;
    return DVC_FRAME_DONE;
}

bool PixelKindFor(int format, int layout, PixelKind* kind) {
    if (format == 17) {
        *kind = kPixYuva;
        return true;
    }
    if (format == DVC_FMT_YUV422 && layout == DVC_LAYOUT_YUYV) {
        *kind = kPixYuyv;
        return true;
    }
    if (format == DVC_FMT_YUV422 && layout == DVC_LAYOUT_UYVY) {
        *kind = kPixUyvy;
        return true;
    }
    return false;
}

Source MakeSource(const DVC_Params* params, const DVC_Context* ctx) {
    Source src{};
    src.mb = ctx->mbAddresses;
    src.stride = (ctx->flags & DVC_FLAG_BOTTOM_UP) ? -ptrdiff_t(ctx->stride) : ptrdiff_t(ctx->stride);
    src.format = ctx->format;
    src.layout = ctx->layout;
    const uint32_t q = params->quality;
    src.filtered = q != DVC_QUALITY_UNSET && q < 64 ? q > 44 : true;
    return src;
}

}  // namespace

uint8_t* WriteSequenceHead(uint8_t* p, int channel, int sequence, int variant) {
    const Variant& v = kVariants[variant];
    const uint8_t id1 = uint8_t((sequence << 4) | (channel ? 0x0F : 0x07));
    std::memset(p + 8, 0xFF, 560 - 8);
    p[0] = 0x1F;
    p[1] = id1;
    p[2] = 0;
    p[3] = v.byte3;
    std::memset(p + 4, v.apt, 4);
    if (v.syncIds) {
        const bool firstHalf = sequence <= (v.is625 ? 5 : 4);
        for (int b = 1; b <= 2; ++b)
            for (int sb = 0; sb < 6; ++sb) p[80 * b + 3 + 8 * sb] = sb == 0 ? (firstHalf ? 0x1F : 0x9F) : (firstHalf ? 0x7F : 0xFF);
    }
    for (int b = 0; b < 2; ++b) {
        p[80 * (1 + b)] = 0x3F;
        p[80 * (1 + b) + 1] = id1;
        p[80 * (1 + b) + 2] = uint8_t(b);
    }
    for (int b = 0; b < 3; ++b) {
        p[80 * (3 + b)] = 0x5F;
        p[80 * (3 + b) + 1] = id1;
        p[80 * (3 + b) + 2] = uint8_t(b);
    }
    uint8_t* packs = (sequence & 1) ? p + 80 * 3 + 3 : p + 80 * 5 + 48;
    const uint8_t vs[5] = {0x60, 0xFF, 0xFF, v.pc3, 0xFF};
    const uint8_t vsc[5] = {0x61, 0x3F, 0xC8, 0xFC, 0xFF};
    std::memcpy(packs, vs, 5);
    std::memcpy(packs + 5, vsc, 5);
    return p + 480;
}

uint8_t* WriteAudioId(uint8_t* p, int channel, int sequence, int number) {
    p[0] = 0x7F;
    p[1] = uint8_t((sequence << 4) | (channel ? 0x0F : 0x07));
    p[2] = uint8_t(number);
    return p + 80;
}

int32_t EncodeFrame411(DVC_Params* params, DVC_Context* ctx) {
    Source src = MakeSource(params, ctx);
    if (src.format != DVC_FMT_YUV411P && !PixelKindFor(src.format, src.layout, &src.pix)) return DVC_E_COMMAND;
    const int variant = params->type == DVC_TYPE_DV525 ? 1 : params->type == DVC_TYPE_DVCPRO25_525 ? 3 : 2;
    const int sequences = params->type == DVC_TYPE_DVCPRO25_625 ? 12 : 10;
    return Walk(params, ctx, sequences, 1, variant, TransformSegment411, src);
}

int32_t EncodeFrame420And422(DVC_Params* params, DVC_Context* ctx, int variant) {
    Source src = MakeSource(params, ctx);
    const bool dv50 = params->type != DVC_TYPE_DV625;
    const bool planar = src.layout == DVC_LAYOUT_PLANAR || src.format == DVC_FMT_YUV420P;
    if (src.format == DVC_FMT_YUV420P) {
        // 4:2:0 planes carry half the chroma lines a 4:2:2 stream needs.
        if (dv50) return DVC_E_COMMAND;
        src.layout = DVC_LAYOUT_PLANAR;
    } else if (src.format == DVC_FMT_YUV422 && planar) {
    } else if (!PixelKindFor(src.format, src.layout, &src.pix)) {
        return DVC_E_COMMAND;
    }
    const int sequences = params->type == DVC_TYPE_DVCPRO50_525 ? 10 : 12;
    return Walk(params, ctx, sequences, dv50 ? 2 : 1, variant, TransformSegment420And422, src);
}

}  // namespace dvc::enc
