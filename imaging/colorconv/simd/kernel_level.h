// The processor level a kernel's rows run at: the image library's processor description (built
// when the library loads, capped by MIVO_CPU), no higher than the kernel may go. A kernel named for
// MMX whose integer-SSE flag is clear keeps to MMX, whatever the processor has.
#pragma once

#include "imaging/colorconv/color_space_converter.h"

namespace Oru {

inline CPUinstructionSetEnum KernelLevel(CPUinstructionSetEnum highest) {
    const CPUinstructionSetEnum detected = ColorSpaceConverter::CPUinstructionSet.WhichInstructionSetIsSupported();
    return detected < highest ? detected : highest;
}
inline CPUinstructionSetEnum MmxKernelLevel(bool useIntegerSse) { return KernelLevel(useIntegerSse ? SSE2 : MMX); }

}  // namespace Oru
