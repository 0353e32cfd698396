#include "codecs/mpegvideo/routines.h"

#include <atomic>

#include "codecs/mpegvideo/core.h"
#include "codecs/mpegvideo/idct_tables.h"
#include "platform/win32/cpu.h"

namespace mpv {

uint32_t GetCpuFeatures() {
    // CPUID always exists on x86-64; the operating system enables SSE, so the probe of the
    // original processor check has nothing to catch here.
    uint32_t mask = kCpuId;
    uint32_t r[4];
    win32::Cpuid(0, r);
    if (r[0] == 0) return mask;
    win32::Cpuid(1, r);
    const uint32_t edx = r[3];
    if (edx & (1u << 23)) mask |= kCpuMmx;
    if (edx & (1u << 25)) mask |= kCpuMmxExt | kCpuSse;
    if (edx & (1u << 26)) mask |= kCpuSse2;
    win32::Cpuid(0x80000000u, r);
    if (r[0] >= 0x80000001u) {
        win32::Cpuid(0x80000001u, r);
        if (r[3] & (1u << 31)) mask |= kCpu3dNow;
        if (r[3] & (1u << 30)) mask |= kCpu3dNowExt;
        if (r[3] & (1u << 22)) mask |= kCpuMmxExt;
    }
    return mask;
}

namespace {
std::atomic<uint32_t> g_processMask{0};
std::atomic<bool> g_maskReady{false};
}  // namespace

uint32_t ProcessCpuFeatures() {
    if (!g_maskReady.load()) {
        g_processMask = GetCpuFeatures();
        g_maskReady = true;
    }
    return g_processMask;
}

void ResetProcessCpuFeaturesForTesting() {
    win32::ResetCpuInfoForTesting();
    g_processMask = GetCpuFeatures();
    g_maskReady = true;
}

const RgbConstants& RgbQuarterConstants() {
    static const RgbConstants k = {
        int(1.164 * 16384), int(2.017 * 8192), int(1.596 * 8192), int(-0.392 * 32768),
        int(-0.813 * 32768),
    };
    return k;
}

namespace {

// Slots 7, 8 and 10 of the 15-slot tables: the 4:2:0 routine of the same table, else the
// generic one.
void AddDispatch(VideoDecoderCore& core, int x, int y, int dctType) {
    if (core.geometry().chromaFormat == 1) core.routines->AddMacroblock420(core, x, y, dctType);
    else scalar::AddMacroblock(core, x, y, dctType);
}

void PutDispatch(VideoDecoderCore& core, int x, int y, int dctType) {
    if (core.geometry().chromaFormat == 1) core.routines->PutIntraMacroblock420(core, x, y, dctType);
    else scalar::PutIntraMacroblock(core, x, y, dctType);
}

void PredictDispatch(const StoreGeometry& g, const Planes& ref, int srcField, const Planes& cur,
                     int dstField, int lineStep, int height, int x, int y, int dx, int dy,
                     int average);

// The one-call reconstruction: 4:2:0 in vector code, other formats through the generic walk.
void AddCodedDispatch(VideoDecoderCore& core, int x, int y, int dctType, int codedMask) {
    switch (core.geometry().chromaFormat) {
        case 1: return simd::AddCodedBlocks420(core, x, y, dctType, codedMask);
        case 2: return simd::AddCodedBlocks422(core, x, y, dctType, codedMask);
        default: return scalar::CodedBlocks(core, x, y, dctType, codedMask, false, simd::InverseDct);
    }
}

void PutIntraDispatch(VideoDecoderCore& core, int x, int y, int dctType, int codedMask) {
    switch (core.geometry().chromaFormat) {
        case 1: return simd::PutIntraBlocks420(core, x, y, dctType, codedMask);
        case 2: return simd::PutIntraBlocks422(core, x, y, dctType, codedMask);
        default: return scalar::CodedBlocks(core, x, y, dctType, codedMask, true, simd::InverseDct);
    }
}

void AddCodedMmx(VideoDecoderCore& core, int x, int y, int dctType, int codedMask) {
    scalar::CodedBlocks(core, x, y, dctType, codedMask, false, simd::InverseDct);
}

void PutIntraMmx(VideoDecoderCore& core, int x, int y, int dctType, int codedMask) {
    scalar::CodedBlocks(core, x, y, dctType, codedMask, true, simd::InverseDct);
}

const DecoderRoutineTable kDefault = {
    scalar::OutputYuy2Frame, scalar::OutputRgb24Quarter, scalar::OutputYuy2Quarter,
    scalar::DecodeIntraBlockMpeg1, scalar::DecodeNonIntraBlockMpeg1,
    scalar::DecodeIntraBlockMpeg2, scalar::DecodeNonIntraBlockMpeg2,
    scalar::AddMacroblock, scalar::PutIntraMacroblock, scalar::ClearBlock,
    scalar::FormPrediction, scalar::InverseDct,
    nullptr, nullptr, nullptr, scalar::AddCodedBlocks, scalar::PutIntraBlocks, scalar::OutputYuy2Frame422, 12, "default",
};

const DecoderRoutineTable kMmx = {
    simd::OutputYuy2Frame, simd::OutputRgb24Quarter, simd::OutputYuy2Quarter,
    scalar::DecodeIntraBlockMpeg1, scalar::DecodeNonIntraBlockMpeg1,
    scalar::DecodeIntraBlockMpeg2, scalar::DecodeNonIntraBlockMpeg2,
    scalar::AddMacroblock, scalar::PutIntraMacroblock, simd::ClearBlock,
    scalar::FormPrediction, simd::InverseDct,
    nullptr, nullptr, nullptr, AddCodedMmx, PutIntraMmx, simd::OutputYuy2Frame422, 12, "mmx",
};

const DecoderRoutineTable kMmxExt = {
    simd::OutputYuy2FramePrefetch, simd::OutputRgb24Quarter, simd::OutputYuy2Quarter,
    scalar::DecodeIntraBlockMpeg1, scalar::DecodeNonIntraBlockMpeg1,
    scalar::DecodeIntraBlockMpeg2, scalar::DecodeNonIntraBlockMpeg2,
    AddDispatch, PutDispatch, simd::ClearBlock,
    PredictDispatch, simd::InverseDct,
    simd::AddMacroblock420, simd::PutIntraMacroblock420, simd::FormPrediction420,
    AddCodedDispatch, PutIntraDispatch, simd::OutputYuy2Frame422, 15, "mmxext",
};

const DecoderRoutineTable kSse = {
    simd::OutputYuy2FramePrefetch, simd::OutputRgb24Quarter, simd::OutputYuy2Quarter,
    scalar::DecodeIntraBlockMpeg1, scalar::DecodeNonIntraBlockMpeg1,
    scalar::DecodeIntraBlockMpeg2, scalar::DecodeNonIntraBlockMpeg2,
    AddDispatch, PutDispatch, simd::ClearBlock,
    PredictDispatch, simd::InverseDct,
    simd::AddMacroblock420, simd::PutIntraMacroblock420, simd::FormPrediction420,
    AddCodedDispatch, PutIntraDispatch, simd::OutputYuy2Frame422, 15, "sse",
};

const DecoderRoutineTable kSse2 = {
    simd::OutputYuy2FramePrefetch, simd::OutputRgb24Quarter, simd::OutputYuy2Quarter,
    scalar::DecodeIntraBlockMpeg1, scalar::DecodeNonIntraBlockMpeg1,
    scalar::DecodeIntraBlockMpeg2, scalar::DecodeNonIntraBlockMpeg2,
    AddDispatch, PutDispatch, simd::ClearBlock,
    PredictDispatch, simd::InverseDct,
    simd::AddMacroblock420, simd::PutIntraMacroblock420, simd::FormPrediction420,
    AddCodedDispatch, PutIntraDispatch, simd::OutputYuy2Frame422, 15, "sse2",
};

void PredictDispatch(const StoreGeometry& g, const Planes& ref, int srcField, const Planes& cur,
                     int dstField, int lineStep, int height, int x, int y, int dx, int dy,
                     int average) {
    // The prediction slot has no core argument: the chroma format travels in the geometry.
    const FormPredictionFn fn = g.chromaFormat == 1   ? simd::FormPrediction420
                                : g.chromaFormat == 2 ? simd::FormPrediction422
                                                      : scalar::FormPrediction;
    fn(g, ref, srcField, cur, dstField, lineStep, height, x, y, dx, dy, average);
}

}  // namespace

const DecoderRoutineTable& DefaultRoutineTable() { return kDefault; }
const DecoderRoutineTable& MmxRoutineTable() { return kMmx; }
const DecoderRoutineTable& MmxExtRoutineTable() { return kMmxExt; }
const DecoderRoutineTable& SseRoutineTable() { return kSse; }
const DecoderRoutineTable& Sse2RoutineTable() { return kSse2; }

const DecoderRoutineTable& SelectRoutineTable(uint32_t mask) {
    if (mask & kCpuSse2) return kSse2;
    if (mask & kCpuSse) return kSse;
    if (mask & kCpuMmxExt) return kMmxExt;
    if (mask & kCpuMmx) return kMmx;
    return kDefault;
}

}  // namespace mpv
