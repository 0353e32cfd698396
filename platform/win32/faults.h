// Resource failures on demand, for the tests: in a build with MIVO_FAULTS (the test build) every call that takes one
// of these resources is counted, and the one a test arms fails as the system would fail it when the resource runs
// out or breaks. The file calls below are the ones the platform and the components make, and the platform's own
// allocations ask too; the test programs that arm faults count memory (operator new) and thread creation
// (pthread_create) where every library's calls pass (testing/fault_hooks.cpp). Without MIVO_FAULTS nothing is
// counted and nothing fails.
#pragma once

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>

#include "platform/win32/guard.h"

namespace win32::faults {

enum class Resource {
    Memory,         // an allocation: std::bad_alloc, a null pointer or E_OUTOFMEMORY
    Thread,         // a thread's creation: EAGAIN
    Open,           // a file's open: EMFILE (the process has no descriptor left)
    Read,           // a read of a file: EIO
    Write,          // a write of a file: EIO
    Rename,         // a rename: EIO
    RegistryWrite,  // the registry's save of a change: its write fails (EIO)
    Count
};

// The resource's name as the tests and their reports give it ("memory", "thread", "open" ...).
const char* Name(Resource r);

// Counts one call that takes the resource; true when it is the one armed to fail.
bool Fails(Resource r);

// From now on, the `nth` call (counted from 1) that takes the resource fails, once; 0 arms none. Counting starts
// again for every resource.
void Arm(Resource r, uint64_t nth);
// No call fails any more; the counts stay.
void Disarm();
// The calls that took the resource since the last Arm.
uint64_t Calls(Resource r);
// Whether the armed call came (and failed) since the last Arm.
bool Struck();

// The system's file calls, each failing with the error above when its fault is armed.
// An open that finds no descriptor left is noted as a failure of the process's resources (guard.h).
inline int Open(const char* path, int flags, mode_t mode = 0) {
    int fd = -1;
    if (Fails(Resource::Open)) {
        errno = EMFILE;
    } else {
        fd = ::open(path, flags, mode);
    }
    if (fd < 0 && (errno == EMFILE || errno == ENFILE)) NoteResourceFailure(HRESULT_FROM_WIN32(ERROR_TOO_MANY_OPEN_FILES));
    return fd;
}
inline ssize_t Read(int fd, void* buffer, size_t bytes) {
    if (Fails(Resource::Read)) {
        errno = EIO;
        return -1;
    }
    return ::read(fd, buffer, bytes);
}
inline ssize_t ReadAt(int fd, void* buffer, size_t bytes, off_t position) {
    if (Fails(Resource::Read)) {
        errno = EIO;
        return -1;
    }
    return ::pread(fd, buffer, bytes, position);
}
inline ssize_t Write(int fd, const void* buffer, size_t bytes) {
    if (Fails(Resource::Write)) {
        errno = EIO;
        return -1;
    }
    return ::write(fd, buffer, bytes);
}
inline ssize_t WriteAt(int fd, const void* buffer, size_t bytes, off_t position) {
    if (Fails(Resource::Write)) {
        errno = EIO;
        return -1;
    }
    return ::pwrite(fd, buffer, bytes, position);
}
inline int Rename(const char* from, const char* to) {
    if (Fails(Resource::Rename)) {
        errno = EIO;
        return -1;
    }
    return std::rename(from, to);
}

}  // namespace win32::faults
