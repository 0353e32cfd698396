// The wipes' table of SIMD forms by processor level.
#include "imaging/composite/wipe_kernels.h"

namespace Oru::wipe {

WipeRoutines SelectWipeRoutines(win32::CpuLevel level) {
    using L = win32::CpuLevel;
    WipeRoutines t{};
    t.gradientWipeRowsMmxRule = GradientWipeRowsMmxRuleC;
    t.cscGradientWipeRows = CscGradientWipeRowsC;
    if (level >= L::Isse) t.gradientWipeRowsMmxRule = GradientWipeRowsMmx;  // the methods take it only with integer SSE
    if (level >= L::Sse2) {
        t.gradientWipeRowsMmxRule = GradientWipeRowsSse2;
        t.cscGradientWipeRows = CscGradientWipeRowsSse2;
    }
    return t;
}

}  // namespace Oru::wipe
