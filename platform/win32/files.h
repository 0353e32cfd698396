// Files, folders and path helpers. Paths may use '\' or '/' as separators: '\' is read as '/'.
#pragma once

#include <cstddef>

#include "platform/win32/kernel.h"
#include "platform/win32/types.h"

constexpr DWORD GENERIC_READ = 0x80000000u;
constexpr DWORD GENERIC_WRITE = 0x40000000u;
constexpr DWORD FILE_SHARE_READ = 0x1;
constexpr DWORD FILE_SHARE_WRITE = 0x2;
constexpr DWORD FILE_SHARE_DELETE = 0x4;

constexpr DWORD CREATE_NEW = 1;
constexpr DWORD CREATE_ALWAYS = 2;
constexpr DWORD OPEN_EXISTING = 3;
constexpr DWORD OPEN_ALWAYS = 4;
constexpr DWORD TRUNCATE_EXISTING = 5;

constexpr DWORD FILE_ATTRIBUTE_READONLY = 0x1;
constexpr DWORD FILE_ATTRIBUTE_DIRECTORY = 0x10;
constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x80;
constexpr DWORD INVALID_FILE_ATTRIBUTES = 0xFFFFFFFFu;
constexpr DWORD FILE_FLAG_WRITE_THROUGH = 0x80000000u;
constexpr DWORD FILE_FLAG_NO_BUFFERING = 0x20000000u;
constexpr DWORD FILE_FLAG_RANDOM_ACCESS = 0x10000000u;
constexpr DWORD FILE_FLAG_SEQUENTIAL_SCAN = 0x08000000u;

constexpr DWORD FILE_BEGIN = 0;
constexpr DWORD FILE_CURRENT = 1;
constexpr DWORD FILE_END = 2;
constexpr DWORD INVALID_SET_FILE_POINTER = 0xFFFFFFFFu;
constexpr DWORD INVALID_FILE_SIZE = 0xFFFFFFFFu;

constexpr DWORD ERROR_HANDLE_DISK_FULL = 39;
constexpr DWORD ERROR_DISK_FULL = 112;
constexpr DWORD ERROR_NEGATIVE_SEEK = 131;
constexpr DWORD ERROR_DIR_NOT_EMPTY = 145;
constexpr DWORD ERROR_BAD_PATHNAME = 161;
constexpr DWORD ERROR_DIRECTORY = 267;

struct OVERLAPPED {
    ULONG_PTR Internal;
    ULONG_PTR InternalHigh;
    DWORD Offset;
    DWORD OffsetHigh;
    HANDLE hEvent;
};
using LPOVERLAPPED = OVERLAPPED*;
using PLARGE_INTEGER = LARGE_INTEGER*;

// Fails with INVALID_HANDLE_VALUE (never null). Sharing modes are accepted and not enforced.
// FILE_FLAG_NO_BUFFERING asks for direct I/O; where the file system or an access refuses it, the
// handle goes on with ordinary buffered I/O, so reads and writes never fail for that reason.
// Direct reads that run on from each other are served from a read-ahead held by the handle (see
// files.cpp); its own writes drop it, and so does a read beyond it, so a growing file is seen growing.
HANDLE CreateFileA(LPCSTR name, DWORD access, DWORD shareMode, LPSECURITY_ATTRIBUTES attributes,
                   DWORD creationDisposition, DWORD flagsAndAttributes, HANDLE templateFile);
HANDLE CreateFileW(LPCWSTR name, DWORD access, DWORD shareMode, LPSECURITY_ATTRIBUTES attributes,
                   DWORD creationDisposition, DWORD flagsAndAttributes, HANDLE templateFile);
// Synchronous; with an OVERLAPPED the transfer starts at its Offset/OffsetHigh. A read at the end of
// the file succeeds with 0 bytes.
BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD bytesToRead, LPDWORD bytesRead, LPOVERLAPPED overlapped);
BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD bytesToWrite, LPDWORD bytesWritten, LPOVERLAPPED overlapped);
// Without `distanceHigh` the move is a signed 32-bit value and the result must fit in 32 bits.
// Success sets the last error to 0, so INVALID_SET_FILE_POINTER can be told from a real position.
DWORD SetFilePointer(HANDLE file, LONG distance, PLONG distanceHigh, DWORD moveMethod);
BOOL SetFilePointerEx(HANDLE file, LARGE_INTEGER distance, PLARGE_INTEGER newPosition, DWORD moveMethod);
DWORD GetFileSize(HANDLE file, LPDWORD fileSizeHigh);
BOOL GetFileSizeEx(HANDLE file, PLARGE_INTEGER size);
BOOL SetEndOfFile(HANDLE file);
BOOL FlushFileBuffers(HANDLE file);
BOOL DeleteFileA(LPCSTR name);
DWORD GetFileAttributesA(LPCSTR name);
BOOL CreateDirectoryA(LPCSTR name, LPSECURITY_ATTRIBUTES attributes);
// Sector and cluster figures of the volume holding `root` (any existing path; null: the current
// folder). Bytes per sector is the device's logical block size, 512 where none is published.
BOOL GetDiskFreeSpaceA(LPCSTR root, LPDWORD sectorsPerCluster, LPDWORD bytesPerSector, LPDWORD freeClusters,
                       LPDWORD totalClusters);

// Folder and path calls with caller buffers: on success the length without the terminating zero;
// when the buffer is too small, the size needed including the zero and the buffer is not written
// (GetModuleFileNameA, in module.h, truncates instead, as on the platform); 0 on failure.
DWORD GetCurrentDirectoryA(DWORD bufferLength, LPSTR buffer);
BOOL SetCurrentDirectoryA(LPCSTR path);
// The canonical absolute form of an existing path (symbolic links and "."/".." resolved).
DWORD GetLongPathNameA(LPCSTR shortPath, LPSTR longPath, DWORD bufferLength);
// The absolute form without touching the file system; *filePart points at the last component.
DWORD GetFullPathNameA(LPCSTR name, DWORD bufferLength, LPSTR buffer, LPSTR* filePart);

// The C runtime's path splitting and joining. Drives are always empty here; folders keep their
// trailing separator, extensions their dot.
constexpr size_t _MAX_PATH = 260;
constexpr size_t _MAX_DRIVE = 3;
constexpr size_t _MAX_DIR = 256;
constexpr size_t _MAX_FNAME = 256;
constexpr size_t _MAX_EXT = 256;
using errno_t = int;
// Each part is cut to its _MAX_* size (with its zero); null outputs are skipped.
void _splitpath(const char* path, char* drive, char* dir, char* fname, char* ext);
errno_t _splitpath_s(const char* path, char* drive, size_t driveSize, char* dir, size_t dirSize, char* fname,
                     size_t fnameSize, char* ext, size_t extSize);
// Writes at most _MAX_PATH bytes; a result that would not fit leaves an empty string.
void _makepath(char* path, const char* drive, const char* dir, const char* fname, const char* ext);
// ERANGE (and an empty string) when the result does not fit in `size`.
errno_t _makepath_s(char* path, size_t size, const char* drive, const char* dir, const char* fname, const char* ext);
// 0 when the file exists (mode 0) or allows the access (2 write, 4 read, 6 both), else -1.
int _access(const char* path, int mode);

namespace win32 {
// The platform's error code for a system call's errno.
DWORD ErrorFromErrno(int error);
// The name with every '\' turned into '/'.
std::string PosixPath(const char* path);
// True when the handle's transfers currently go around the page cache (tests).
bool FileUsesDirectIo(HANDLE file);
// A descriptor for reading the regular file at `path` (close-on-exec), or -1 with errno set: EINVAL when the name
// is no regular file (a folder, a named pipe, a device, a socket). The open never waits: a named pipe without a
// writer would otherwise hold the caller for good.
int OpenRegularFile(const char* path);
// Reads that fail (an I/O error of a failing disk, a network file system that lost its server) are noted for their
// file, by device and inode, by every reader the platform offers (ReadAt, ReadFile): whoever tells why a file could
// not be used can say that it could not be read, whatever the component reading it made of the error (damaged data,
// the end of the file).
// pread of up to `bytes` at `position`, again when a signal interrupts it; a failure is noted.
ssize_t ReadAt(int fd, void* buffer, size_t bytes, off_t position);
// The error of the latest failed read of the file since its failures were last forgotten; 0 when none failed.
int ReadFailure(dev_t device, ino_t inode);
void ForgetReadFailures(dev_t device, ino_t inode);
}  // namespace win32
