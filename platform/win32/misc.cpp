// Debugger output, critical sections and page-granular memory.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>

#include "platform/win32/kernel.h"
#include "platform/win32/kobject.h"

namespace {

constexpr size_t kDebugSinkLimit = 4u << 20;

std::mutex& DebugLock() {
    static auto* m = new std::mutex;
    return *m;
}
std::string& DebugSink() {
    static auto* s = new std::string;
    return *s;
}

}  // namespace

void OutputDebugStringA(LPCSTR text) {
    if (!text) return;
    std::lock_guard<std::mutex> lock(DebugLock());
    std::string& sink = DebugSink();
    sink += text;
    if (sink.size() > kDebugSinkLimit) sink.erase(0, sink.size() - kDebugSinkLimit / 2);
    const char* env = std::getenv("MIVO_DEBUG");
    if (env && *env) {
        std::fputs(text, stderr);
        std::fflush(stderr);
    }
}

void OutputDebugStringW(LPCWSTR text) {
    std::string utf8;
    if (win32::detail::WideToUtf8(text, &utf8)) OutputDebugStringA(utf8.c_str());
}

namespace win32 {
std::string DebugOutput() {
    std::lock_guard<std::mutex> lock(DebugLock());
    return DebugSink();
}
void ClearDebugOutput() {
    std::lock_guard<std::mutex> lock(DebugLock());
    DebugSink().clear();
}
}  // namespace win32

// ---- critical sections ----

void InitializeCriticalSection(LPCRITICAL_SECTION section) {
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&section->mutex, &attr);
    pthread_mutexattr_destroy(&attr);
    section->owningThread = 0;
    section->recursionCount = 0;
}

BOOL InitializeCriticalSectionAndSpinCount(LPCRITICAL_SECTION section, DWORD) {
    InitializeCriticalSection(section);
    return TRUE;
}

void DeleteCriticalSection(LPCRITICAL_SECTION section) { pthread_mutex_destroy(&section->mutex); }

void EnterCriticalSection(LPCRITICAL_SECTION section) {
    pthread_mutex_lock(&section->mutex);
    section->owningThread = GetCurrentThreadId();
    ++section->recursionCount;
}

BOOL TryEnterCriticalSection(LPCRITICAL_SECTION section) {
    if (pthread_mutex_trylock(&section->mutex) != 0) return FALSE;
    section->owningThread = GetCurrentThreadId();
    ++section->recursionCount;
    return TRUE;
}

void LeaveCriticalSection(LPCRITICAL_SECTION section) {
    if (--section->recursionCount == 0) section->owningThread = 0;
    pthread_mutex_unlock(&section->mutex);
}

// ---- page-granular memory ----

namespace {
std::mutex& BlocksLock() {
    static auto* m = new std::mutex;
    return *m;
}
std::map<uintptr_t, size_t>& Blocks() {
    static auto* b = new std::map<uintptr_t, size_t>;
    return *b;
}
int Protection(DWORD protect) {
    switch (protect) {
        case PAGE_NOACCESS: return PROT_NONE;
        case PAGE_READONLY: return PROT_READ;
        case PAGE_READWRITE: return PROT_READ | PROT_WRITE;
        default: return -1;
    }
}
// The block holding [p, p + size), or Blocks().end().
std::map<uintptr_t, size_t>::iterator FindBlock(uintptr_t p, size_t size) {
    auto& blocks = Blocks();
    auto it = blocks.upper_bound(p);
    if (it == blocks.begin()) return blocks.end();
    --it;
    if (p + size > it->first + it->second) return blocks.end();
    return it;
}
}  // namespace

LPVOID VirtualAlloc(LPVOID address, SIZE_T size, DWORD allocationType, DWORD protect) {
    const int prot = Protection(protect);
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    if (size == 0 || prot < 0 || !(allocationType & (MEM_COMMIT | MEM_RESERVE))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::lock_guard<std::mutex> lock(BlocksLock());
    if (address) {
        // Committing pages inside a block reserved earlier.
        uintptr_t start = reinterpret_cast<uintptr_t>(address) & ~(page - 1);
        size_t length = ((reinterpret_cast<uintptr_t>(address) + size + page - 1) & ~(page - 1)) - start;
        if (!(allocationType & MEM_COMMIT) || FindBlock(start, length) == Blocks().end() ||
            mprotect(reinterpret_cast<void*>(start), length, prot) != 0) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return nullptr;
        }
        return reinterpret_cast<LPVOID>(start);
    }
    const size_t length = (size + page - 1) & ~(page - 1);
    void* p = mmap(nullptr, length, (allocationType & MEM_COMMIT) ? prot : PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS,
                   -1, 0);
    if (p == MAP_FAILED) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    Blocks()[reinterpret_cast<uintptr_t>(p)] = length;
    return p;
}

BOOL VirtualFree(LPVOID address, SIZE_T size, DWORD freeType) {
    std::lock_guard<std::mutex> lock(BlocksLock());
    const uintptr_t p = reinterpret_cast<uintptr_t>(address);
    if (freeType == MEM_RELEASE) {
        auto it = Blocks().find(p);
        if (size != 0 || it == Blocks().end()) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        munmap(address, it->second);
        Blocks().erase(it);
        return TRUE;
    }
    if (freeType == MEM_DECOMMIT) {
        const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        uintptr_t start = p & ~(page - 1);
        auto it = FindBlock(start, 1);
        if (it == Blocks().end()) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        size_t length = size == 0 ? it->first + it->second - start
                                  : ((p + size + page - 1) & ~(page - 1)) - start;
        if (FindBlock(start, length) == Blocks().end()) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        // Fresh zero pages with no access, as decommitted memory reads back.
        mmap(reinterpret_cast<void*>(start), length, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
        return TRUE;
    }
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
}
