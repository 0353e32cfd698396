// The overlay's view of the processor information object: where its kernels and copies come from.
#pragma once

#include <cstdint>

#include "platform/win32/cpu.h"

class CProcessorInfo;

namespace overlay {

// CProcessorInfo::GetInstance, unless a test has put another source in its place.
CProcessorInfo* GetOverlayProcessorInfo();
// A test's source (null restores the singleton): it may answer null or throw.
void SetOverlayProcessorInfoSourceForTesting(CProcessorInfo* (*source)());

// SSE2 usable -> Sse2, SSE usable -> Sse, MMX usable (MMX with the integer SSE instructions) ->
// Isse, else Scalar; Scalar without the object.
win32::CpuLevel OverlayCpuLevel(const CProcessorInfo* info);
win32::CpuLevel OverlayCpuLevel();

// n bytes (nothing for n <= 0) through the object's fast copy, or a plain copy without it.
void CopyBytes(const CProcessorInfo* info, void* destination, const void* source, int32_t n);
// count 32-bit words of value from destination (any alignment).
void FillWords(const CProcessorInfo* info, void* destination, uint32_t value, uint32_t count);

}  // namespace overlay
