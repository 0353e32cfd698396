/*
 * Answers which instruction level a stage may use, asking the processor object afresh on each
 * call. The source pointer is atomic, so it can be swapped while other threads read it.
 */
#include <atomic>

#include "imaging/colorcorrect/basecc/stage.h"
#include "imaging/model/processor_info.h"

namespace BaseCC {

namespace {
std::atomic<CProcessorInfo* (*)()> g_source{nullptr};
}

CProcessorInfo* GetStageProcessorInfo() {
    CProcessorInfo* (*source)() = g_source.load();
    return source ? source() : CProcessorInfo::GetInstance();
}

void SetStageProcessorInfoSourceForTesting(CProcessorInfo* (*source)()) { g_source.store(source); }

// Tests the strongest set first, because the first match decides the level.
win32::CpuLevel StageCpuLevel(const CProcessorInfo* info) {
    if (!info) return win32::CpuLevel::Scalar;
    if (info->IsSSE2usable()) return win32::CpuLevel::Sse2;
    if (info->IsSSEusable()) return win32::CpuLevel::Sse;
    if (info->IsMMXusable()) return win32::CpuLevel::Isse;
    return win32::CpuLevel::Scalar;
}

win32::CpuLevel StageCpuLevel() { return StageCpuLevel(GetStageProcessorInfo()); }

}  // namespace BaseCC
