// Where the platform's calls answer with result codes, a failed allocation or thread is a result code too: a
// std::bad_alloc, or the std::system_error a std::thread throws when no thread can be made, becomes E_OUTOFMEMORY, so
// no exception crosses a window procedure, a COM call or a thread's entry. Other standard exceptions become E_FAIL.
// Forced unwinding (a thread that exits) is not an exception of this kind and passes.
//
// A resource the process runs out of (memory, threads, file descriptors) is also noted where its failure is met, as
// failed reads are (files.h): a component may make of it whatever it makes of any failure (a type it cannot offer, a
// file it cannot read), and whoever tells why a task failed can still name the resource.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <new>
#include <system_error>

#include "platform/win32/types.h"

namespace win32 {

// Notes a failure of a resource: E_OUTOFMEMORY (memory, threads) or HRESULT_FROM_WIN32(ERROR_TOO_MANY_OPEN_FILES).
void NoteResourceFailure(HRESULT hr);
// How many failures were noted since the process started, and the result of the latest (S_OK when none was).
uint64_t ResourceFailures();
HRESULT LastResourceFailure();

inline HRESULT ResultOf(const std::system_error& e) {
    const int code = e.code().value();
    return e.code().category() == std::generic_category() && (code == EAGAIN || code == ENOMEM) ? E_OUTOFMEMORY
                                                                                                : E_FAIL;
}

inline HRESULT ResultOf(const std::exception& e) {
    HRESULT hr = E_FAIL;
    if (dynamic_cast<const std::bad_alloc*>(&e)) {
        hr = E_OUTOFMEMORY;
    } else if (const auto* s = dynamic_cast<const std::system_error*>(&e)) {
        hr = ResultOf(*s);
    }
    if (hr == E_OUTOFMEMORY) NoteResourceFailure(hr);
    return hr;
}

// `new (win32::noted) T(...)` allocates as `new (std::nothrow) T(...)` does, and notes a failure: whatever E_OUTOFMEMORY
// is made into further on (no filter, no type), what ran out can still be told.
struct NotedNothrow {};
inline constexpr NotedNothrow noted{};

// f() as it returns, or the result its exception stands for. (Not noexcept: a thread's forced unwinding, at its exit,
// passes through.)
template <class F>
HRESULT Guarded(F&& f) {
    try {
        return f();
    } catch (const std::exception& e) {
        return ResultOf(e);
    }
}

}  // namespace win32

inline void* operator new(std::size_t bytes, const win32::NotedNothrow&) noexcept {
    void* p = ::operator new(bytes, std::nothrow);
    if (!p) win32::NoteResourceFailure(E_OUTOFMEMORY);
    return p;
}
inline void* operator new[](std::size_t bytes, const win32::NotedNothrow&) noexcept {
    void* p = ::operator new[](bytes, std::nothrow);
    if (!p) win32::NoteResourceFailure(E_OUTOFMEMORY);
    return p;
}
// Types aligned beyond the default are allocated so, as `new (std::nothrow)` allocates them.
inline void* operator new(std::size_t bytes, std::align_val_t alignment, const win32::NotedNothrow&) noexcept {
    void* p = ::operator new(bytes, alignment, std::nothrow);
    if (!p) win32::NoteResourceFailure(E_OUTOFMEMORY);
    return p;
}
inline void* operator new[](std::size_t bytes, std::align_val_t alignment, const win32::NotedNothrow&) noexcept {
    void* p = ::operator new[](bytes, alignment, std::nothrow);
    if (!p) win32::NoteResourceFailure(E_OUTOFMEMORY);
    return p;
}
// Called only when a constructor throws after its memory was given.
inline void operator delete(void* p, const win32::NotedNothrow&) noexcept { ::operator delete(p); }
inline void operator delete[](void* p, const win32::NotedNothrow&) noexcept { ::operator delete[](p); }
inline void operator delete(void* p, std::align_val_t alignment, const win32::NotedNothrow&) noexcept {
    ::operator delete(p, alignment);
}
inline void operator delete[](void* p, std::align_val_t alignment, const win32::NotedNothrow&) noexcept {
    ::operator delete[](p, alignment);
}
