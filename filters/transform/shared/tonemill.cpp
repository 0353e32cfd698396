/*
 * Finds the colour-conversion library on first need and hands out its two entry points from one
 * shared state. The mutex guards the loader and the library handle, while the entry points are
 * atomics that the getters read without locking. LoadToneMill must succeed before the getters give
 * anything but null. A pointer fetched earlier must not be called after UnloadToneMill or Reset.
 */
#include "filters/transform/shared/tonemill.h"

#include <atomic>
#include <mutex>

#include "filters/transform/shared/library_search.h"

namespace {

HMODULE SearchShared(const char* name) { return LoadSharedLibrary(name, nullptr); }

struct ToneMillState {
    std::mutex lock;
    tonemill_testing::Loader loader = SearchShared;
    HMODULE library = nullptr;
    std::atomic<CSConvertFn> convert{nullptr};
    std::atomic<CSCFrameSizeFn> frameSize{nullptr};

    // Takes no lock itself: UnloadToneMill and Reset hold it around the call.
    void Forget() {
        convert = nullptr;
        frameSize = nullptr;
        if (library) FreeLibrary(library);
        library = nullptr;
    }
    // The library goes when the filter library that loaded it goes.
    ~ToneMillState() { Forget(); }
};

ToneMillState& State() {
    static ToneMillState state;
    return state;
}

}  // namespace

int LoadToneMill() {
    ToneMillState& s = State();
    if (s.convert.load(std::memory_order_acquire)) return 1;
    // Two graphs' streaming threads may ask together: one searches, the other waits for its result.
    std::lock_guard<std::mutex> guard(s.lock);
    // Another thread may have finished the load during the wait; the mutex already orders this
    // read.
    if (s.convert.load(std::memory_order_relaxed)) return 1;
    static const char* const kNames[] = {"ToneMillS.dll", "ToneMillX.dll", "ToneMillSD.dll", "ToneMillD.dll"};
    CSConvertFn convert = nullptr;
    for (const char* name : kNames) {
        // A library kept from an earlier name or call skips the loader, so no second one is
        // opened.
        if (!s.library) s.library = s.loader(name);
        if (s.library) {
            convert = reinterpret_cast<CSConvertFn>(GetProcAddress(s.library, "CSConvert"));
            if (convert) break;
        }
    }
    if (!convert) return 0;
    s.frameSize.store(reinterpret_cast<CSCFrameSizeFn>(GetProcAddress(s.library, "CSCFrameSize")),
                      std::memory_order_relaxed);
    // Stored last: whoever sees convert also sees the frameSize stored before it.
    s.convert.store(convert, std::memory_order_release);
    return 1;
}

CSConvertFn ToneMillConvert() { return State().convert.load(std::memory_order_acquire); }

CSCFrameSizeFn ToneMillFrameSize() {
    ToneMillState& s = State();
    return s.convert.load(std::memory_order_acquire) ? s.frameSize.load(std::memory_order_relaxed) : nullptr;
}

void UnloadToneMill() {
    ToneMillState& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    s.Forget();
}

namespace tonemill_testing {
void Reset(Loader loader) {
    ToneMillState& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    s.Forget();
    s.loader = loader ? loader : SearchShared;
}
}  // namespace tonemill_testing
