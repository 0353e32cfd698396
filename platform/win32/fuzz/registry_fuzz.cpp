// Fuzz target: the registry file loader on arbitrary text. It reads the text or says why it cannot; what it
// reads, a save writes in a form that reads back to the same form. Text the loader reads has reached it.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/win32/registry.h"
#include "testing/fuzz_seeds.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::string saved, problem;
    if (!win32::ReadRegistryText(text, &saved, &problem)) {
        if (problem.empty()) std::abort();  // refused without a reason
        return 0;
    }
    fuzzing::Reached();
    std::string again;
    if (!win32::ReadRegistryText(saved, &again, &problem) || again != saved) std::abort();
    return 0;
}
