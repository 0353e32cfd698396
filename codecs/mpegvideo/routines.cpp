#include "codecs/mpegvideo/routines.h"

#include <atomic>

#include "codecs/mpegvideo/core.h"
#include "codecs/mpegvideo/idct_tables.h"
#include "platform/win32/cpu.h"

namespace mpv {

uint32_t CpuFeaturesOf(const win32::CpuInfo& cpu) {
    // CPUID always exists on x86-64, so the flags-register test of 32-bit processors always passes.
    // Without standard leaves nothing else is read, extended ones neither.
    uint32_t mask = kCpuId;
    if (cpu.maxLeaf == 0) return mask;
    if (cpu.mmx) mask |= kCpuMmx;
    if (cpu.isse) mask |= kCpuMmxExt;  // SSE or the AMD MMX extensions
    if (cpu.sse) mask |= kCpuSse;
    if (cpu.sse2) mask |= kCpuSse2;
    if (cpu.amd3dNow) mask |= kCpu3dNow;
    if (cpu.ext3dnow) mask |= kCpu3dNowExt;
    // SSE instructions that the operating system does not support would fault: the MMX extensions
    // stay, SSE and SSE2 go.
    if (!cpu.osSavesSse) mask &= ~(kCpuSse | kCpuSse2);
    return mask;
}

uint32_t GetCpuFeatures() { return CpuFeaturesOf(win32::GetCpuInfo()); }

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

void PredictDispatch(const StoreGeometry& g, const Planes& ref, int srcField, const Planes& cur,
                     int dstField, int lineStep, int height, int x, int y, int dx, int dy,
                     int average) {
    // The prediction slot has no core argument: the chroma format travels in the geometry.
    const FormPredictionFn fn = g.chromaFormat == 1   ? simd::FormPrediction420
                                : g.chromaFormat == 2 ? simd::FormPrediction422
                                                      : scalar::FormPrediction;
    fn(g, ref, srcField, cur, dstField, lineStep, height, x, y, dx, dy, average);
}

// The ladder: the default table, then each rung overwrites the slots it brings.
DecoderRoutineTable BuildRoutineTable(win32::CpuLevel level) {
    using win32::CpuLevel;
    DecoderRoutineTable t{};
    t.OutputYuy2Frame = scalar::OutputYuy2Frame;
    t.OutputRgb24Quarter = scalar::OutputRgb24Quarter;
    t.OutputYuy2Quarter = scalar::OutputYuy2Quarter;
    t.DecodeIntraBlockMpeg1 = scalar::DecodeIntraBlockMpeg1;
    t.DecodeNonIntraBlockMpeg1 = scalar::DecodeNonIntraBlockMpeg1;
    t.DecodeIntraBlockMpeg2 = scalar::DecodeIntraBlockMpeg2;
    t.DecodeNonIntraBlockMpeg2 = scalar::DecodeNonIntraBlockMpeg2;
    t.AddMacroblock = scalar::AddMacroblock;
    t.PutIntraMacroblock = scalar::PutIntraMacroblock;
    t.ClearBlock = scalar::ClearBlock;
    t.FormPrediction = scalar::FormPrediction;
    t.InverseDct = scalar::InverseDct;
    t.AddCodedBlocks = scalar::AddCodedBlocks;
    t.PutIntraBlocks = scalar::PutIntraBlocks;
    t.OutputYuy2Frame422 = scalar::OutputYuy2Frame422;
    t.OutputYuy2Quarter422 = scalar::OutputYuy2Quarter;
    t.DecodeBlocks = scalar::DecodeBlocks;
    t.slotCount = 12;
    t.name = "default";
    if (level < CpuLevel::Mmx) return t;

    t.OutputYuy2Frame = simd::OutputYuy2Frame;
    t.OutputRgb24Quarter = simd::OutputRgb24Quarter;
    t.OutputYuy2Quarter = simd::OutputYuy2Quarter;
    t.ClearBlock = simd::ClearBlock;
    t.InverseDct = simd::InverseDct;
    t.AddCodedBlocks = AddCodedMmx;
    t.PutIntraBlocks = PutIntraMmx;
    t.OutputYuy2Frame422 = simd::OutputYuy2Frame422;
    t.name = "mmx";
    if (level < CpuLevel::Isse) return t;

    // The 15-slot tables: 4:2:0 routines behind dispatchers in slots 7, 8 and 10.
    t.OutputYuy2Frame = simd::OutputYuy2FramePrefetch;
    t.AddMacroblock = AddDispatch;
    t.PutIntraMacroblock = PutDispatch;
    t.FormPrediction = PredictDispatch;
    t.AddMacroblock420 = simd::AddMacroblock420;
    t.PutIntraMacroblock420 = simd::PutIntraMacroblock420;
    t.FormPrediction420 = simd::FormPrediction420;
    t.AddCodedBlocks = AddCodedDispatch;
    t.PutIntraBlocks = PutIntraDispatch;
    t.slotCount = 15;
    t.name = "mmxext";
    if (level < CpuLevel::Sse) return t;

    t.name = "sse";  // the routines of the MMX-extensions table
    if (level < CpuLevel::Sse2) return t;

    t.name = "sse2";
    return t;
}

}  // namespace

const DecoderRoutineTable& RoutineTableForLevel(win32::CpuLevel level) {
    static const DecoderRoutineTable tables[win32::kCpuLevelCount] = {
        BuildRoutineTable(win32::CpuLevel::Scalar), BuildRoutineTable(win32::CpuLevel::Mmx),
        BuildRoutineTable(win32::CpuLevel::Isse), BuildRoutineTable(win32::CpuLevel::Sse),
        BuildRoutineTable(win32::CpuLevel::Sse2)};
    return tables[int(level)];
}

const DecoderRoutineTable& DefaultRoutineTable() { return RoutineTableForLevel(win32::CpuLevel::Scalar); }

const DecoderRoutineTable& SelectRoutineTable(uint32_t mask) {
    using win32::CpuLevel;
    if (mask & kCpuSse2) return RoutineTableForLevel(CpuLevel::Sse2);
    if (mask & kCpuSse) return RoutineTableForLevel(CpuLevel::Sse);
    if (mask & kCpuMmxExt) return RoutineTableForLevel(CpuLevel::Isse);
    if (mask & kCpuMmx) return RoutineTableForLevel(CpuLevel::Mmx);
    return DefaultRoutineTable();
}

int DecodeBlocksOneByOne(VideoDecoderCore& core, int mask, bool mpeg2, bool intra) {
    const DecoderRoutineTable& t = *core.routines;
    const BlockDecodeFn decode = mpeg2 ? (intra ? t.DecodeIntraBlockMpeg2 : t.DecodeNonIntraBlockMpeg2)
                                       : (intra ? t.DecodeIntraBlockMpeg1 : t.DecodeNonIntraBlockMpeg1);
    for (int m = mask; m; m &= m - 1)
        if (!decode(core, __builtin_ctz(unsigned(m)))) return 0;
    return 1;
}

}  // namespace mpv
