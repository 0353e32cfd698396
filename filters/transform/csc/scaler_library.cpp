/*
 * Keeps one process-wide record of the scaling library's module and its entry points, created on
 * first use. LoadImageScaler fills it under a mutex, ImageScaler hands out a reference to the live
 * table, and ImageScalerComplete tells whether the table and the colour library's two calls can
 * all be used.
 */
#include "filters/transform/csc/scaler_library.h"

#include <mutex>

#include "filters/transform/shared/library_search.h"
#include "filters/transform/shared/tonemill.h"

namespace oxelcsc {

namespace {

HMODULE SearchShared(const char* name) { return LoadSharedLibrary(name, nullptr); }

struct ScalerState {
    std::mutex lock;
    scaler_library_testing::Loader loader = SearchShared;
    HMODULE library = nullptr;
    ScalerEntryPoints entries{};

    void Forget() {
        // Pointers are cleared before the module they point into is released.
        entries = ScalerEntryPoints{};
        if (library) FreeLibrary(library);
        library = nullptr;
    }
    // The library goes when this filter library goes.
    ~ScalerState() { Forget(); }
};

ScalerState& State() {
    static ScalerState state;
    return state;
}

template <class Fn>
Fn Lookup(HMODULE library, const char* name) {
    return reinterpret_cast<Fn>(GetProcAddress(library, name));
}

}  // namespace

int LoadImageScaler() {
    if (!LoadToneMill()) return 0;
    ScalerState& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    // A non-null create marks the whole table as filled, so later calls stop here.
    if (s.entries.create) return 1;
    char saved[MAX_PATH];
    EnterModuleFolder(saved, "oxelCSC.ax");
    // A failed load keeps nothing, so the next creation tries again.
    if (!s.library) s.library = s.loader("oxelIScl.dll");
    ISclCreateFn create = s.library ? Lookup<ISclCreateFn>(s.library, "ISclCreate") : nullptr;
    // The module stays loaded even when this name is missing; the next call then repeats only the
    // lookup.
    if (!create) {
        LeaveModuleFolder(saved);
        return 0;
    }
    // A name not found here leaves a null pointer and the load still returns 1, hence the separate
    // ImageScalerComplete check.
    s.entries.close = Lookup<ISclCloseFn>(s.library, "ISclClose");
    s.entries.check = Lookup<ISclCheckFn>(s.library, "ISclCheck");
    s.entries.init = Lookup<ISclInitFn>(s.library, "ISclInit");
    s.entries.scale = Lookup<ISclDoFn>(s.library, "ISclDo");
    s.entries.create = create;
    LeaveModuleFolder(saved);
    return 1;
}

const ScalerEntryPoints& ImageScaler() { return State().entries; }

bool ImageScalerComplete() {
    const ScalerEntryPoints& e = State().entries;
    return e.create && e.close && e.check && e.init && e.scale && ToneMillConvert() && ToneMillFrameSize();
}

namespace scaler_library_testing {
void Reset(Loader loader) {
    ScalerState& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    // References obtained from ImageScaler see null entries from here until the next successful
    // load.
    s.Forget();
    s.loader = loader ? loader : SearchShared;
}
}  // namespace scaler_library_testing

}  // namespace oxelcsc
