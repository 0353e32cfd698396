// A processor description at a chosen level, for the image model's tests (one definition for the
// tests of the model's binary).
#pragma once

#include "imaging/model/cpu_capabilities.h"

namespace Oru {

struct CPUcapabilitiesTestAccess {
    static CPUcapabilities WithLevel(CPUinstructionSetEnum level) {
        CPUcapabilities c;
        c.instructionSet_ = level;
        return c;
    }
};

}  // namespace Oru
