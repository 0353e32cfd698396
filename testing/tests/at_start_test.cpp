// Loading a filter library by dlopen brings in no library whose thread-locals take a block the loader allocates
// per thread: the sanitizer runtime's leak check misreads such blocks and crashes at exit now and then. What a
// filter library needs is loaded when the test program starts, or keeps its thread-locals in the static block.
#include <gtest/gtest.h>
#include <dlfcn.h>
#include <link.h>

#include <filesystem>
#include <map>
#include <string>

#include "testing/media.h"

namespace {

// Each loaded library with thread-locals, and whether they live in the static block.
using ThreadLocals = std::map<std::string, bool>;

int Note(dl_phdr_info* info, size_t, void* data) {
    bool tls = false, inStaticBlock = false;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& segment = info->dlpi_phdr[i];
        if (segment.p_type == PT_TLS && segment.p_memsz > 0) tls = true;
        if (segment.p_type != PT_DYNAMIC) continue;
        for (auto* d = reinterpret_cast<const ElfW(Dyn)*>(info->dlpi_addr + segment.p_vaddr); d->d_tag != DT_NULL; ++d) {
            if (d->d_tag == DT_FLAGS && (d->d_un.d_val & DF_STATIC_TLS)) inStaticBlock = true;
        }
    }
    if (tls) (*static_cast<ThreadLocals*>(data))[info->dlpi_name ? info->dlpi_name : ""] = inStaticBlock;
    return 0;
}

ThreadLocals Loaded() {
    ThreadLocals loaded;
    dl_iterate_phdr(Note, &loaded);
    return loaded;
}

}  // namespace

TEST(LoadedAtStart, FilterLibrariesBringInNoThreadLocalsOutsideTheStaticBlock) {
    const ThreadLocals atStart = Loaded();
    int filters = 0;
    for (const auto& entry : std::filesystem::directory_iterator(mivo::testing::BinPath(""))) {
        const std::string name = entry.path().filename().string();
        // The filter libraries; the project's own shared libraries ("lib...") come with them.
        if (entry.path().extension() != ".so" || name.rfind("lib", 0) == 0) continue;
        void* library = dlopen(entry.path().c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(library, nullptr) << dlerror();
        ++filters;
        for (const auto& [loaded, inStaticBlock] : Loaded()) {
            EXPECT_TRUE(atStart.count(loaded) || inStaticBlock) << name << " brought in " << loaded;
        }
    }
    EXPECT_GE(filters, 10);
}
