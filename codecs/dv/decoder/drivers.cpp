// Frame drivers and macroblock reconstruction loops: walk the DV frame's video segments, decode each one's
// five macroblocks, reconstruct them and place them through the address records; the segments of a frame are
// spread over the engine threads.
#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "codecs/dv/common/cpu_features.h"
#include "codecs/dv/common/geometry.h"
#include "codecs/dv/decoder/decoder.h"
#include "codecs/dv/decoder/idct.h"
#include "codecs/dv/decoder/segment_threads.h"
#include "codecs/dv/decoder/store.h"
#include "codecs/dv/decoder/vlc.h"

namespace dvc {

namespace {

inline void RunBlock(const IdctRoutines& idct, int size, BlockSlot& slot, int qno, uint8_t* dst, ptrdiff_t stride) {
    const uint32_t m = slot.mode & 7;
    idct.block[size][m](&slot, qno + kClassOffset[m & 3], m, dst, stride);
}

// Direct planar 4:1:1: 32 x 8 luma, chroma at `cs` bytes a line. With `edge`, the fifth
// macroblock is the 16 x 16 one of the right picture edge.
void ReconstructPlanar411(const IdctRoutines& idct, SegmentBuffer* seg, const MbAddress* a, ptrdiff_t stride,
                          ptrdiff_t cs, bool edge) {
    for (int i = 0; i < 5; ++i) {
        MacroblockRecord& mb = seg->mb[i];
        if (edge && i == 4) {
            RunBlock(idct, 0, mb.blocks[0], mb.qno, a[i].luma, stride);
            RunBlock(idct, 0, mb.blocks[1], mb.qno, a[i].luma + 8, stride);
            RunBlock(idct, 0, mb.blocks[2], mb.qno, a[i].luma + 8 * stride, stride);
            RunBlock(idct, 0, mb.blocks[3], mb.qno, a[i].luma + 8 * stride + 8, stride);
            for (int b = 4; b < 6; ++b) {
                BlockSlot& s = mb.blocks[b];
                const uint32_t m = s.mode & 7;
                uint8_t* dst = b == 4 ? a[i].plane2 : a[i].plane1;
                idct.split[m](&s, mb.qno + kClassOffset[m & 3], m, dst, dst + 8 * cs, cs);
            }
            continue;
        }
        for (int b = 0; b < 4; ++b) RunBlock(idct, 0, mb.blocks[b], mb.qno, a[i].luma + 8 * b, stride);
        RunBlock(idct, 0, mb.blocks[4], mb.qno, a[i].plane2, cs);
        RunBlock(idct, 0, mb.blocks[5], mb.qno, a[i].plane1, cs);
    }
}

void ReconstructPlanar420(const IdctRoutines& idct, SegmentBuffer* seg, const MbAddress* a, ptrdiff_t stride,
                          ptrdiff_t cs) {
    for (int i = 0; i < 5; ++i) {
        MacroblockRecord& mb = seg->mb[i];
        RunBlock(idct, 0, mb.blocks[0], mb.qno, a[i].luma, stride);
        RunBlock(idct, 0, mb.blocks[1], mb.qno, a[i].luma + 8, stride);
        RunBlock(idct, 0, mb.blocks[2], mb.qno, a[i].luma + 8 * stride, stride);
        RunBlock(idct, 0, mb.blocks[3], mb.qno, a[i].luma + 8 * stride + 8, stride);
        RunBlock(idct, 0, mb.blocks[4], mb.qno, a[i].plane2, cs);
        RunBlock(idct, 0, mb.blocks[5], mb.qno, a[i].plane1, cs);
    }
}

struct alignas(64) SdScratch {
    uint8_t area[6][64];
};

void ReconstructStore(const IdctRoutines& idct, int size, SegmentBuffer* seg, const MbAddress* a, ptrdiff_t stride,
                      SdScratch* scratch, uint32_t alpha4, StoreKernel kernel, StoreKernel edgeKernel) {
    for (int i = 0; i < 5; ++i) {
        MacroblockRecord& mb = seg->mb[i];
        for (int b = 0; b < 6; ++b) RunBlock(idct, size, mb.blocks[b], mb.qno, scratch->area[b], 8);
        StoreKernel k = (edgeKernel && i == 4) ? edgeKernel : kernel;
        k(scratch->area, a[i].luma, a[i].plane2, a[i].plane1, stride, alpha4);
    }
}

void ReconstructStore422(const IdctRoutines& idct, int size, SegmentBuffer* seg, const MbAddress* a,
                         ptrdiff_t stride, SdScratch* scratch, uint32_t alpha4, StoreKernel kernel) {
    static constexpr int kArea[6] = {0, -1, 1, -1, 2, 3};
    for (int i = 0; i < 5; ++i) {
        MacroblockRecord& mb = seg->mb[i];
        for (int b = 0; b < 6; ++b) {
            if (kArea[b] < 0) {
                // Not part of the picture; cleared so the next segment starts from a clean slot.
                std::memset(mb.blocks[b].coef, 0, sizeof(mb.blocks[b].coef));
                continue;
            }
            RunBlock(idct, size, mb.blocks[b], mb.qno, scratch->area[kArea[b]], 8);
        }
        kernel(scratch->area, a[i].luma, a[i].plane2, a[i].plane1, stride, alpha4);
    }
}

void ReconstructHd(const IdctRoutines& idct, int size, SegmentBuffer* seg, const MbAddress* a, ptrdiff_t stride,
                   uint32_t alpha4, const StoreKernel kernels[4], const uint8_t* flags, const int16_t* steps) {
    alignas(32) int16_t scratch[8][64];
    static constexpr int kArea[8] = {0, 1, 4, 5, 2, 6, 3, 7};
    static constexpr bool kSecond[8] = {false, false, true, true, false, true, false, true};
    for (int i = 0; i < 5; ++i) {
        MacroblockRecord& mb = seg->mb[i];
        const int f = (mb.blocks[0].mode >> 2) & 1;
        for (int b = 0; b < 8; ++b) {
            BlockSlot& s = mb.blocks[b];
            const int16_t* group = steps + (b >= 4 ? kHdStepSetWords : 0) + (mb.qno * 4 + (s.mode & 3)) * 64;
            idct.hd[size + 8 * f + (kSecond[b] ? 3 : 0)](&s, group, scratch[kArea[b]]);
        }
        kernels[2 * f + (flags[i] == 4 ? 1 : 0)](scratch, a[i].luma, a[i].plane2, a[i].plane1, stride, alpha4);
    }
}

// DIF sequences of a frame whose macroblocks take consecutive address records from `firstRecord`.
struct SegmentRun {
    const uint8_t* dif;
    int sequences;
    int firstRecord;
};

// What each thread of a frame keeps: a segment buffer (clear at the start; the segment decoders leave it clear
// for the next segment) and the scratch area of the reconstructions that collect blocks for a store kernel.
struct WorkerState {
    SegmentBuffer seg;
    SdScratch scratch;
};

// Segments a thread takes at a time: a DIF sequence, whose segments fill five whole super blocks of the picture, so
// that threads write the same cache lines only where their super blocks meet (parts of nine segments, their
// macroblocks beside other threads' everywhere, cost a sixth more processor time).
constexpr int kSegmentsPerPart = 27;

// Calls fn(segment, first address record, segment number 1..27, thread's state) for every video segment of the
// runs, each once, on as many threads as engines may use; leaves ctx->dvCursor after the last run.
template <class Fn>
void WalkSegments(DVC_Context* ctx, std::initializer_list<SegmentRun> runs, Fn fn) {
    int total = 0;
    for (const SegmentRun& r : runs) total += 27 * r.sequences;
    const int parts = (total + kSegmentsPerPart - 1) / kSegmentsPerPart;
    const int threads = std::max(1, std::min(win32::EngineThreads(), parts));
    std::vector<WorkerState> states(size_t(threads), WorkerState{});
    auto part = [&](int index, int worker) {
        WorkerState& state = states[size_t(worker)];
        const int end = std::min(total, (index + 1) * kSegmentsPerPart);
        for (int i = index * kSegmentsPerPart; i < end; ++i) {
            auto r = runs.begin();
            int j = i;
            for (; j >= 27 * r->sequences; ++r) j -= 27 * r->sequences;
            // 560 bytes open a sequence (header, subcode, video-auxiliary and the first audio block), and an
            // audio block follows every third segment.
            const int k = j % 27;
            const uint8_t* p = r->dif + ptrdiff_t(j / 27) * kDifSequenceBytes + 560 + 400 * k + 80 * (k / 3);
            fn(p, r->firstRecord + 5 * j, k + 1, state);
        }
    };
    RunParts(parts, threads, part);
    const SegmentRun& last = *(runs.end() - 1);
    ctx->dvCursor = last.dif + ptrdiff_t(last.sequences) * kDifSequenceBytes;
}

int OutputOf(int32_t format, int32_t layout) {
    switch (format) {
    case DVC_FMT_YUV422: return layout == DVC_LAYOUT_UYVY ? OUT_UYVY : layout == DVC_LAYOUT_YUYV ? OUT_YUYV : OUT_PLANAR;
    case DVC_FMT_YUVA: return OUT_YUVA;
    case DVC_FMT_RGB24: return OUT_RGB24;
    case DVC_FMT_RGB32: return OUT_RGB32;
    default: return -1;
    }
}

SegmentDecoder PickDecoder(int divisor, int quality, bool hd) {
    if (divisor == 1) return hd ? DecodeSegmentHdFull : DecodeSegmentFull;
    if (divisor == 2) {
        if (quality >= 44) return hd ? DecodeSegmentHdFull : DecodeSegmentFull;
        return hd ? DecodeSegmentHdHalf : DecodeSegmentHalf;
    }
    return hd ? DecodeSegmentHdQuarter : DecodeSegmentQuarter;
}

struct FrameSetup {
    DVC_Context* ctx;
    const IdctRoutines* idct;
    const StoreRoutines* store;
    ptrdiff_t stride;  // negated when bottom-up
    int size;          // 0, 1, 2 for divisors 1, 2, 4
    uint32_t alpha4;
};

// Widens 4:1:1 chroma decoded into the left half of each 4:2:2 chroma line, in place.
void WidenChroma(uint8_t* plane, ptrdiff_t cs, int lines, int width411) {
    for (int y = 0; y < lines; ++y) {
        uint8_t* l = plane + y * cs;
        for (int x = width411 - 1; x >= 0; --x) l[2 * x] = l[2 * x + 1] = l[x];
    }
}

// 4:2:0 chroma decoded into the first 8 lines of each 16-line band: each field's line pair is
// repeated, filling the band from the bottom upwards.
void RepeatChromaLines(uint8_t* plane, ptrdiff_t step, int bands, int width) {
    for (int b = 0; b < bands; ++b) {
        uint8_t* band = plane + ptrdiff_t(16) * b * step;
        for (int out = 15; out >= 0; --out) {
            const int src = 2 * (out / 4) + (out % 2);
            if (src != out) std::memmove(band + out * step, band + src * step, size_t(width));
        }
    }
}

int32_t Drive411(const FrameSetup& f, DVC_Params* params, int sequences) {
    DVC_Context* ctx = f.ctx;
    const int32_t format = ctx->format;
    if (format == DVC_FMT_YUV411P || (format == DVC_FMT_YUV422 && ctx->layout == DVC_LAYOUT_PLANAR)) {
        const bool widen = format == DVC_FMT_YUV422;
        if (widen && ctx->stride != 720) return DVC_E_VALUE;
        // Full-size planar reconstruction only: reduced planar pictures are refused.
        if (ctx->divisor != 1) return DVC_E_COMMAND;
        const ptrdiff_t cs = widen ? f.stride / 2 : f.stride / 4;
        WalkSegments(ctx, {{ctx->dvCursor, sequences, 0}}, [&](const uint8_t* p, int rec, int k, WorkerState& w) {
            DecodeSegmentFull(p, &w.seg);
            ReconstructPlanar411(*f.idct, &w.seg, ctx->mbAddresses + rec, f.stride, cs, k >= 25);
        });
        if (widen) {
            WidenChroma(ctx->plane1, cs, params->height, 180);
            WidenChroma(ctx->plane2, cs, params->height, 180);
        }
        return DVC_FRAME_DONE;
    }
    const int out = OutputOf(format, ctx->layout);
    if (out < 0 || out == OUT_PLANAR) return DVC_E_COMMAND;
    if (ctx->divisor > 4) return DVC_E_COMMAND;
    const StoreKernel normal = f.store->sd411[out][f.size][0], edge = f.store->sd411[out][f.size][1];
    const SegmentDecoder decode = PickDecoder(ctx->divisor, ctx->quality, false);
    WalkSegments(ctx, {{ctx->dvCursor, sequences, 0}}, [&](const uint8_t* p, int rec, int k, WorkerState& w) {
        decode(p, &w.seg);
        ReconstructStore(*f.idct, f.size, &w.seg, ctx->mbAddresses + rec, f.stride, &w.scratch, f.alpha4, normal,
                         k >= 25 ? edge : nullptr);
    });
    return DVC_FRAME_DONE;
}

int32_t Drive420(const FrameSetup& f, DVC_Params*) {
    DVC_Context* ctx = f.ctx;
    const int32_t format = ctx->format;
    if (format == DVC_FMT_YUV420P || (format == DVC_FMT_YUV422 && ctx->layout == DVC_LAYOUT_PLANAR)) {
        if (ctx->divisor != 1) return DVC_E_COMMAND;
        const ptrdiff_t cs = f.stride / 2;
        WalkSegments(ctx, {{ctx->dvCursor, 12, 0}}, [&](const uint8_t* p, int rec, int, WorkerState& w) {
            DecodeSegmentFull(p, &w.seg);
            ReconstructPlanar420(*f.idct, &w.seg, ctx->mbAddresses + rec, f.stride, cs);
        });
        if (format == DVC_FMT_YUV422) {
            RepeatChromaLines(ctx->plane1, cs, 36, 360);
            RepeatChromaLines(ctx->plane2, cs, 36, 360);
        }
        return DVC_FRAME_DONE;
    }
    const int out = OutputOf(format, ctx->layout);
    if (out < 0 || out == OUT_PLANAR) return DVC_E_COMMAND;
    if (ctx->divisor > 4) return DVC_E_COMMAND;
    const StoreKernel kernel = f.store->sd420[out][f.size];
    const SegmentDecoder decode = PickDecoder(ctx->divisor, ctx->quality, false);
    WalkSegments(ctx, {{ctx->dvCursor, 12, 0}}, [&](const uint8_t* p, int rec, int, WorkerState& w) {
        decode(p, &w.seg);
        ReconstructStore(*f.idct, f.size, &w.seg, ctx->mbAddresses + rec, f.stride, &w.scratch, f.alpha4, kernel,
                         nullptr);
    });
    return DVC_FRAME_DONE;
}

int32_t Drive422(const FrameSetup& f, int sequences) {
    DVC_Context* ctx = f.ctx;
    const int out = OutputOf(ctx->format, ctx->layout);
    if (out < 0) return DVC_E_COMMAND;
    if (ctx->divisor > 4) return DVC_E_COMMAND;
    const StoreKernel kernel = f.store->sd422[out][f.size];
    const SegmentDecoder decode = PickDecoder(ctx->divisor, ctx->quality, false);
    WalkSegments(ctx, {{ctx->dvCursor, sequences, 0}}, [&](const uint8_t* p, int rec, int, WorkerState& w) {
        decode(p, &w.seg);
        ReconstructStore422(*f.idct, f.size, &w.seg, ctx->mbAddresses + rec, f.stride, &w.scratch, f.alpha4, kernel);
    });
    return DVC_FRAME_DONE;
}

std::vector<uint8_t> HalfHeightFlags(int index) {
    const int count = MacroblockCount(index);
    std::vector<PositionEntry> pos(static_cast<size_t>(count));
    BuildPositionTable(index, KIND_PACKED16, false, pos.data());
    std::vector<uint8_t> fl(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) fl[size_t(i)] = pos[size_t(i)].lumaRow > 1070 ? 4 : 0;
    return fl;
}

int32_t DriveHd(const FrameSetup& f, DVC_Params* params) {
    DVC_Context* ctx = f.ctx;
    const uint8_t type = params->type;
    const int out = OutputOf(ctx->format, ctx->layout);
    if (out < 0) return DVC_E_COMMAND;
    const int index = GeometryIndexForType(type);
    const int count = MacroblockCount(index);
    // Half-height macroblocks: the bottom row of a 1080-line picture.
    static const std::vector<uint8_t> flags50 = HalfHeightFlags(GEO_HD1080_50);
    static const std::vector<uint8_t> flags60 = HalfHeightFlags(GEO_HD1080_60);
    std::vector<uint8_t> noFlags;
    const uint8_t* flags = nullptr;
    if (index == GEO_HD1080_50) {
        flags = flags50.data();
    } else if (index == GEO_HD1080_60) {
        flags = flags60.data();
    } else {
        noFlags.assign(size_t(count), 0);
        flags = noFlags.data();
    }
    const StoreKernel* kernels = f.store->hd[out][f.size];
    const SegmentDecoder decode = PickDecoder(ctx->divisor, ctx->quality, true);
    const int16_t* steps = HdStepTable() + (type == DVC_TYPE_HD720 ? 2 * kHdStepSetWords : 0);
    auto segment = [&](const uint8_t* p, int rec, int, WorkerState& w) {
        decode(p, &w.seg);
        ReconstructHd(*f.idct, f.size, &w.seg, ctx->mbAddresses + rec, f.stride, f.alpha4, kernels, flags + rec, steps);
    };
    const uint8_t* frame = ctx->dvCursor;
    constexpr int kChannel = 10 * kDifSequenceBytes;
    if (type == DVC_TYPE_HD1080_50) {
        // Each channel takes 12 DIF sequences; channels 1-3 leave their twelfth without picture.
        constexpr int kLong = 12 * kDifSequenceBytes;
        WalkSegments(ctx, {{frame, 12, 0}, {frame + kLong, 11, 1620}, {frame + 2 * kLong, 11, 3105},
                           {frame + 3 * kLong, 11, 4590}}, segment);
        ctx->dvCursor = frame + 4 * kLong;
    } else if (type == DVC_TYPE_HD720) {
        const int first = (ctx->flags & DVC_FLAG_SECOND_HALF) ? 2700 : 0;
        WalkSegments(ctx, {{frame, 10, first}, {frame + kChannel, 10, first + 1350}}, segment);
    } else {
        WalkSegments(ctx, {{frame, 10, 0}, {frame + kChannel, 10, 1350}, {frame + 2 * kChannel, 10, 2700},
                           {frame + 3 * kChannel, 10, 4050}}, segment);
    }
    return DVC_FRAME_DONE;
}

// Copies memory row 1 over row 0 and row h-2 over row h-1 in each plane, after a one-line shift.
void ReplicateEdgeLines(DVC_Params* params, DVC_Context* ctx) {
    const int d = ctx->divisor;
    const int w = params->width / d, h = params->height / d;
    const ptrdiff_t s = ctx->stride;
    if (h < 2) return;
    const int32_t fmt = ctx->format;
    const bool planar = ctx->layout == DVC_LAYOUT_PLANAR || fmt == 5 || fmt == 6;
    int bytes;
    switch (fmt) {
    case 7: bytes = planar ? w : 2 * w; break;
    case 8:
    case 12: bytes = 3 * w; break;
    case 11:
    case 17: bytes = 4 * w; break;
    default: bytes = w; break;
    }
    uint8_t* top = ctx->picture;
    auto fix = [](uint8_t* base, ptrdiff_t stride, int lines, int n) {
        std::memcpy(base, base + stride, size_t(n));
        std::memcpy(base + (lines - 1) * stride, base + (lines - 2) * stride, size_t(n));
    };
    fix(top, s, h, bytes);
    if (!planar) return;
    const ptrdiff_t l = ptrdiff_t(h) * s;
    int cb = 0, cl = 0;
    ptrdiff_t cs = 0, c = 0;
    if (fmt == 5) {
        cb = w / 2, cs = s / 2, cl = h / 2, c = l / 4;
    } else if (fmt == 6) {
        cb = w / 4, cs = s / 4, cl = h, c = l / 4;
    } else if (fmt == 7) {
        cb = w / 2, cs = s / 2, cl = h, c = l / 2;
    } else {
        return;
    }
    if (cl < 2) return;
    fix(top + l, cs, cl, cb);
    fix(top + l + c, cs, cl, cb);
}

}  // namespace

win32::CpuLevel KernelLevel() { return KernelLevelOf(GetCpuFeatures()); }

int32_t DecodeFrame(DVC_Params* params) {
    auto* ctx = static_cast<DVC_Context*>(params->context);
    const uint8_t type = params->type;
    if (type == DVC_TYPE_DC525 || type == DVC_TYPE_DC625) return DecodeDcOnly(params, params->value != 0);
    if (type >= DVC_TYPE_HD1080_50 && type <= DVC_TYPE_HD720 && ctx->divisor == 8) return DecodeDcOnly(params, false);
    const win32::CpuLevel level = KernelLevel();
    FrameSetup f;
    f.ctx = ctx;
    f.idct = &SelectIdctRoutines(level);
    f.store = &SelectStoreRoutines(level);
    f.stride = (ctx->flags & DVC_FLAG_BOTTOM_UP) ? -ptrdiff_t(ctx->stride) : ptrdiff_t(ctx->stride);
    f.size = ctx->divisor == 4 ? 2 : ctx->divisor == 2 ? 1 : 0;
    f.alpha4 = uint32_t(ctx->alpha & 0xFF) * 0x01010101u;
    int32_t rc;
    switch (type) {
    case DVC_TYPE_DV525:
    case DVC_TYPE_DVCPRO25_525: rc = Drive411(f, params, 10); break;
    case DVC_TYPE_DVCPRO25_625: rc = Drive411(f, params, 12); break;
    case DVC_TYPE_DV625: rc = Drive420(f, params); break;
    case DVC_TYPE_DVCPRO50_625: rc = Drive422(f, 24); break;
    case DVC_TYPE_DVCPRO50_525: rc = Drive422(f, 20); break;
    case DVC_TYPE_HD1080_50:
    case DVC_TYPE_HD1080_60:
    case DVC_TYPE_HD720: rc = DriveHd(f, params); break;
    default: return DVC_E_TYPE;
    }
    if (rc != DVC_FRAME_DONE) return rc;
    if (type != DVC_TYPE_HD720 && (ctx->flags & DVC_FLAG_LINE_SHIFT)) ReplicateEdgeLines(params, ctx);
    return DVC_FRAME_DONE;
}

}  // namespace dvc
