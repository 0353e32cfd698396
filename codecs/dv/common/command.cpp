/*
 * Hands each command to the matching step in the library's table and returns that step's result
 * unchanged. Closing alone is done here, on the context that the parameters hold.
 */
#include "codecs/dv/common/command.h"

#include "codecs/dv/common/context.h"

namespace dvc {

int32_t RunCommand(const CommandSteps& steps, uint32_t command, uint32_t property, DVC_Params* params) {
    if (!params) return DVC_E_NULL;
    command &= 0xFFFF;
    property &= 0xFFFF;
    switch (command) {
    case DVC_CMD_OPEN: return steps.open(params);
    case DVC_CMD_GET: return steps.get(params, property);
    case DVC_CMD_SET: return steps.set(params, property);
    case DVC_CMD_PROCESS: return steps.process(params);
    case DVC_CMD_CLOSE:
        // Clearing the pointer after the free lets a second close find nothing and still return
        // DVC_OK.
        if (params->context) {
            FreeContext(static_cast<DVC_Context*>(params->context));
            params->context = nullptr;
        }
        return DVC_OK;
    // The caller's property argument is ignored here.
    case DVC_CMD_SET_FORMAT: return steps.set(params, DVC_PROP_FORMAT);
    case DVC_CMD_SET_LAYOUT: return steps.set(params, DVC_PROP_LAYOUT);
    default: return DVC_E_COMMAND;
    }
}

}  // namespace dvc
