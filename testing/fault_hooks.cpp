// Linked into a test program, these stand before the C++ library's operator new and the system's pthread_create for
// every library of the process (the program's definitions come first), count each call and fail the one armed
// (platform/win32/faults.h); every other call goes on to the definition they stand before (the sanitizer's, which
// still checks it).
#include <dlfcn.h>
#include <pthread.h>

#include <cerrno>
#include <cstddef>
#include <new>

#include "platform/win32/faults.h"

namespace {

using win32::faults::Fails;
using win32::faults::Resource;

// Each form of operator new finds the definition it stands before once, by its own symbol.
#define MIVO_NEXT(type, symbol)                        \
    static const auto next = reinterpret_cast<type>(dlsym(RTLD_NEXT, symbol))

}  // namespace

void* operator new(std::size_t n) {
    MIVO_NEXT(void* (*)(std::size_t), "_Znwm");
    if (Fails(Resource::Memory)) throw std::bad_alloc();
    return next(n);
}
void* operator new[](std::size_t n) {
    MIVO_NEXT(void* (*)(std::size_t), "_Znam");
    if (Fails(Resource::Memory)) throw std::bad_alloc();
    return next(n);
}
void* operator new(std::size_t n, std::align_val_t a) {
    MIVO_NEXT(void* (*)(std::size_t, std::align_val_t), "_ZnwmSt11align_val_t");
    if (Fails(Resource::Memory)) throw std::bad_alloc();
    return next(n, a);
}
void* operator new[](std::size_t n, std::align_val_t a) {
    MIVO_NEXT(void* (*)(std::size_t, std::align_val_t), "_ZnamSt11align_val_t");
    if (Fails(Resource::Memory)) throw std::bad_alloc();
    return next(n, a);
}
void* operator new(std::size_t n, const std::nothrow_t& t) noexcept {
    MIVO_NEXT(void* (*)(std::size_t, const std::nothrow_t&), "_ZnwmRKSt9nothrow_t");
    return Fails(Resource::Memory) ? nullptr : next(n, t);
}
void* operator new[](std::size_t n, const std::nothrow_t& t) noexcept {
    MIVO_NEXT(void* (*)(std::size_t, const std::nothrow_t&), "_ZnamRKSt9nothrow_t");
    return Fails(Resource::Memory) ? nullptr : next(n, t);
}
void* operator new(std::size_t n, std::align_val_t a, const std::nothrow_t& t) noexcept {
    MIVO_NEXT(void* (*)(std::size_t, std::align_val_t, const std::nothrow_t&), "_ZnwmSt11align_val_tRKSt9nothrow_t");
    return Fails(Resource::Memory) ? nullptr : next(n, a, t);
}
void* operator new[](std::size_t n, std::align_val_t a, const std::nothrow_t& t) noexcept {
    MIVO_NEXT(void* (*)(std::size_t, std::align_val_t, const std::nothrow_t&), "_ZnamSt11align_val_tRKSt9nothrow_t");
    return Fails(Resource::Memory) ? nullptr : next(n, a, t);
}

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*), void* arg) {
    MIVO_NEXT(int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*), "pthread_create");
    if (Fails(Resource::Thread)) return EAGAIN;
    return next(thread, attr, start, arg);
}
