// Chooses a line routine set by layout and processor level.
#include "codecs/scaler/line_routines.h"
#include "outside/oxelutil/oxelutil.h"

namespace iscl {

const LineRoutineSet* SelectLineRoutineSet(LineSetKind kind, int32_t level) {
    switch (level) {
        case 0:
        case 1:
        case 2: return PlainLineRoutines(kind);
        case 3:
        case 4: return SimdLineRoutines(kind);
        case 5: return SimdSse2LineRoutines(kind);
        default: return nullptr;
    }
}

const LineRoutineSet* GetPlanarLineRoutines() { return SelectLineRoutineSet(LineSetKind::Planar, oxelGetCPULevel()); }
const LineRoutineSet* GetYuyvLineRoutines() { return SelectLineRoutineSet(LineSetKind::Yuyv, oxelGetCPULevel()); }
const LineRoutineSet* GetUyvyLineRoutines() { return SelectLineRoutineSet(LineSetKind::Uyvy, oxelGetCPULevel()); }
const LineRoutineSet* GetPacked24LineRoutines() {
    return SelectLineRoutineSet(LineSetKind::Packed24, oxelGetCPULevel());
}
const LineRoutineSet* GetPacked32LineRoutines() {
    return SelectLineRoutineSet(LineSetKind::Packed32, oxelGetCPULevel());
}

}  // namespace iscl
