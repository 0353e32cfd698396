// Loads the library named by dlopen, as the filter libraries load it, and calls its function (which uses the
// library's thread-locals) on a heap shaped so that a block the dynamic loader allocated for those thread-locals
// would start 16 bytes past a page boundary. The sanitizer runtime of the test build reads such a block as an old
// C library's TLS header and hands the leak check a made-up range, which crashes it at exit ("Tracer caught signal
// 11"). Exit 0 and a leak check that finds nothing: the library keeps its thread-locals out of such blocks.
#include <dlfcn.h>
#include <link.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

struct Tls {
    const char* library;
    size_t bytes = 0;
};

int FindTls(dl_phdr_info* info, size_t, void* data) {
    auto* tls = static_cast<Tls*>(data);
    if (!info->dlpi_name || std::strcmp(info->dlpi_name, tls->library) != 0) return 0;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        if (info->dlpi_phdr[i].p_type == PT_TLS) tls->bytes = info->dlpi_phdr[i].p_memsz;
    }
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: dlopen_exit_probe LIBRARY FUNCTION\n");
        return 2;
    }
    void* library = dlopen(argv[1], RTLD_NOW);
    auto* use = library ? reinterpret_cast<void (*)()>(dlsym(library, argv[2])) : nullptr;
    if (!use) {
        std::fprintf(stderr, "%s\n", dlerror());
        return 2;
    }
    Tls tls{argv[1]};
    dl_iterate_phdr(FindTls, &tls);
    if (tls.bytes == 0) {
        std::fprintf(stderr, "%s has no thread-locals\n", argv[1]);
        return 2;
    }
    // Blocks of the thread-locals' size come one after another at a fixed step: stop when the next one would start
    // 16 bytes past a page boundary.
    std::vector<uintptr_t> blocks;
    blocks.reserve(8192);
    while (blocks.size() < 8192) {
        blocks.push_back(reinterpret_cast<uintptr_t>(std::malloc(tls.bytes)));
        const size_t n = blocks.size();
        if (n >= 2 && (2 * blocks[n - 1] - blocks[n - 2]) % 4096 == 16) break;
    }
    use();
    for (uintptr_t block : blocks) std::free(reinterpret_cast<void*>(block));
    return 0;
}
