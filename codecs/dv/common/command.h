// The command dispatch behind each DV library's one entry point: the library supplies its open, property,
// and frame steps; the dispatch masks the command and property to their low 16 bits, and closing frees
// the context the parameters hold.
#pragma once

#include <cstdint>

#include "codecs/dv/common/dvc_api.h"

namespace dvc {

struct CommandSteps {
    int32_t (*open)(DVC_Params* p);
    int32_t (*get)(DVC_Params* p, uint32_t property);
    int32_t (*set)(DVC_Params* p, uint32_t property);
    int32_t (*process)(DVC_Params* p);
};

int32_t RunCommand(const CommandSteps& steps, uint32_t command, uint32_t property, DVC_Params* params);

}  // namespace dvc
