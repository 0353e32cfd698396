// The image scaling library oxelIScl, loaded by the first scaler or deinterlacer of the process (after the
// colour-conversion library) and kept until this filter library goes.
#pragma once

#include "codecs/scaler/iscl.h"
#include "platform/win32/module.h"

namespace oxelcsc {

struct ScalerEntryPoints {
    ISclCreateFn create;
    ISclCloseFn close;
    ISclCheckFn check;
    ISclInitFn init;
    ISclDoFn scale;
};

// The colour-conversion library first, then "oxelIScl.dll" (kept once loaded) and its "ISclCreate"; the
// other four names are looked up as found. A failure is tried again by the next call. 1 on success.
int LoadImageScaler();
// The kept entry points (all null until LoadImageScaler has succeeded).
const ScalerEntryPoints& ImageScaler();
// Whether every entry point the filters call is there, the colour library's "CSCFrameSize" included.
bool ImageScalerComplete();

namespace scaler_library_testing {
// Replaces the library search (null: the usual one) and forgets what was kept.
using Loader = HMODULE (*)(const char* name);
void Reset(Loader loader);
}  // namespace scaler_library_testing

}  // namespace oxelcsc
