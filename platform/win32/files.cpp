// Files, folders and path helpers.
#include "platform/win32/files.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "platform/win32/faults.h"
#include "platform/win32/kobject.h"

using namespace win32::detail;
using win32::ErrorFromErrno;

namespace {

// A direct read costs one device request however small, and callers of unbuffered handles read in
// small sector-sized pieces. Once reads run on sequentially, the handle asks the device for this much
// at a time and serves the following pieces from it. Still no system cache: the data lives in the
// handle, and only what the device returned is kept.
constexpr size_t kReadAhead = size_t(2) << 20;
// Offset granularity for starting a read-ahead. Direct I/O wants aligned file offsets, so a
// sequential read that starts at, say, 10000 is not used to fill the buffer and goes down the
// plain path.
constexpr size_t kDirectAlign = 4096;

// State behind one file handle. The object owns the descriptor and the read-ahead buffer, and the
// last shared reference to go releases both, so a call that holds the result of LookupFile keeps
// them valid until it returns.
struct FileObj : KObject {
    FileObj() : KObject(Kind::File) {}
    ~FileObj() override {
        if (fd >= 0) close(fd);
        // The buffer comes from aligned_alloc, so free is its match; a handle that never read
        // ahead has a null pointer here, which free ignores.
        free(ahead);
    }
    int fd = -1;
    // True while the descriptor carries O_DIRECT; DropDirect clears it and nothing sets it again.
    bool direct = false;
    std::mutex lock;           // of the fields below: readers of one handle may share it
    uint8_t* ahead = nullptr;  // kReadAhead bytes, aligned for the device
    // File offset of the first byte in `ahead`. Together with aheadLen it bounds what may be
    // served from memory; a length of 0 means the buffer holds nothing usable, whatever the offset
    // says.
    off_t aheadPos = 0;
    size_t aheadLen = 0;
    // -1 equals no real position, so the first read on a handle, or the first after a write, never
    // counts as sequential.
    off_t lastEnd = -1;     // where the previous direct read ended
    // -1 means the descriptor's own position is the true one. Code that uses or moves that
    // position must call Settle first.
    off_t pendingPos = -1;  // the handle's position while the descriptor lags behind it
};

std::shared_ptr<FileObj> LookupFile(HANDLE h) { return LookupAs<FileObj>(h, Kind::File); }

// Gives up direct I/O on the handle after the kernel refused it for a transfer.
bool DropDirect(FileObj& f) {
    // The false return ends the callers' retry loops: once the handle is buffered, a further
    // EINVAL is a real error and not a refusal of direct I/O.
    if (!f.direct) return false;
    int flags = fcntl(f.fd, F_GETFL);
    // F_SETFL replaces the status flags as a set, so the current ones are read first and handed
    // back with just O_DIRECT removed.
    if (flags < 0 || fcntl(f.fd, F_SETFL, flags & ~O_DIRECT) != 0) return false;
    f.direct = false;
    return true;
}

// Serves a direct read of `n` bytes at `ov`'s offset or the handle's position from the read-ahead,
// filling it when the read continues the previous one. False leaves the read, and the position, to
// the caller's plain path.
bool ReadAhead(FileObj& f, const OVERLAPPED* ov, void* buffer, size_t n, size_t* done) {
    // Held through the fill and the copy, since another reader of the same handle could otherwise
    // refill the buffer while this one copies from it.
    std::lock_guard<std::mutex> l(f.lock);
    // An explicit offset wins: OffsetHigh 1 with Offset 0 is byte 4294967296. Without one, a
    // pending position is newer than the descriptor's and must be asked first.
    const off_t pos = ov ? off_t((uint64_t(ov->OffsetHigh) << 32) | ov->Offset)
                         : f.pendingPos >= 0 ? f.pendingPos : lseek(f.fd, 0, SEEK_CUR);
    if (pos < 0) return false;
    // The piece must lie wholly within the buffer; one that straddles its end is not served in
    // part. With aheadPos 4096 and aheadLen 2097152, 512 bytes at 8192 give 4096 + 512 and fit.
    // The first test keeps the subtraction from going negative.
    const bool inside = pos >= f.aheadPos && size_t(pos - f.aheadPos) + n <= f.aheadLen;
    if (!inside) {
        // Requests of kReadAhead or more gain nothing from an extra copy and go straight to the
        // device.
        const bool sequential = pos == f.lastEnd && pos % off_t(kDirectAlign) == 0 && n < kReadAhead;
        // Recorded before the decision, so a read that is turned away still prepares the next one.
        // Reads of 4096 bytes from 0: the first finds lastEnd -1 and goes the plain way, leaving
        // 4096; the second starts at 4096 and fills the buffer from there; the third, at 8192,
        // comes from memory.
        f.lastEnd = pos + off_t(n);
        if (!sequential) return false;
        if (!f.ahead) {
            // One large page where the system has them: the device transfer pins the buffer page by page.
            if (!win32::faults::Fails(win32::faults::Resource::Memory))
                f.ahead = static_cast<uint8_t*>(aligned_alloc(kReadAhead, kReadAhead));
            // Running out of memory costs speed and not the read: the plain path needs no buffer.
            if (!f.ahead) return false;
            madvise(f.ahead, kReadAhead, MADV_HUGEPAGE);
        }
        // Emptied before the transfer, because a failed read may have overwritten part of the
        // buffer while aheadPos still describes the old contents.
        f.aheadLen = 0;
        const ssize_t got = win32::ReadAt(f.fd, f.ahead, kReadAhead, pos);
        // The error may lie anywhere in the large block, outside the piece that was asked for. The
        // plain path reads just that piece and reports its own result.
        if (got < 0) return false;
        f.aheadPos = pos;
        f.aheadLen = size_t(got);
        n = std::min(n, f.aheadLen);  // the end of the file
    }
    // At the end of the file n may be 0 here; the read then counts as served, and ReadFile
    // succeeds with 0 bytes.
    std::memcpy(buffer, f.ahead + (pos - f.aheadPos), n);
    // The descriptor moves only when something else needs its position (Settle): a system call is
    // the dearest part of a read served from memory.
    f.pendingPos = pos + off_t(n);
    // Corrects the guess made above when the file ended early, and moves along with pieces served
    // from memory, so the read that follows the last buffered piece is recognised as sequential
    // and refills the buffer. A read with an OVERLAPPED moves the position too, as SeekTo does on
    // the plain path.
    f.lastEnd = f.pendingPos;
    *done = n;
    return true;
}

// Brings the descriptor to the position reads from the read-ahead left, before anything that uses
// or moves it; `dropAhead` before the file changes through this handle.
void Settle(FileObj& f, bool dropAhead = false) {
    std::lock_guard<std::mutex> l(f.lock);
    // Clearing pendingPos afterwards makes a second Settle harmless: it finds nothing pending and
    // leaves the descriptor where later calls put it.
    if (f.pendingPos >= 0) lseek(f.fd, f.pendingPos, SEEK_SET);
    f.pendingPos = -1;
    if (dropAhead) {
        // Bytes read before a write or a change of length may no longer match the file. Resetting
        // lastEnd as well means that reading ahead starts again with the second of two consecutive
        // reads.
        f.aheadLen = 0;
        f.lastEnd = -1;
    }
}

// Must run after Settle, which would otherwise move the descriptor back to the pending position.
// Without an OVERLAPPED the current position stands; an offset with the top bit set turns
// negative, the seek fails and the callers report an invalid parameter.
bool SeekTo(FileObj& f, const OVERLAPPED* ov) {
    if (!ov) return true;
    off_t pos = static_cast<off_t>((static_cast<uint64_t>(ov->OffsetHigh) << 32) | ov->Offset);
    return lseek(f.fd, pos, SEEK_SET) == pos;
}

// The two kinds of result are told apart by comparing with `size`: "/tmp" into 5 bytes is copied
// and gives 4, while into 4 bytes it gives 5 and copies nothing. A null buffer is a plain query
// for the size.
size_t CopyOut(const std::string& text, DWORD size, char* buffer) {
    if (!buffer || text.size() + 1 > size) return text.size() + 1;  // size needed, buffer untouched
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return text.size();
}

// An empty string means getcwd failed; callers then take the reason from errno.
std::string CurrentDirectory() {
    std::string buf(PATH_MAX, '\0');
    if (!getcwd(buf.data(), buf.size())) return {};
    buf.resize(std::strlen(buf.c_str()));
    return buf;
}

// Logical block size of the device behind a path; 0 when the device publishes none.
DWORD LogicalBlockSize(const struct stat& st) {
    // Room for the longer of the two forms: with two 10-digit numbers it takes 64 characters and
    // the terminating zero.
    char path[96];
    std::snprintf(path, sizeof path, "/sys/dev/block/%u:%u/queue/logical_block_size", major(st.st_dev),
                  minor(st.st_dev));
    FILE* f = std::fopen(path, "r");
    if (!f) {
        // A partition publishes the figure on its whole disk.
        std::snprintf(path, sizeof path, "/sys/dev/block/%u:%u/../queue/logical_block_size", major(st.st_dev),
                      minor(st.st_dev));
        f = std::fopen(path, "r");
    }
    // File systems without a block device behind them, such as tmpfs, end here. GetDiskFreeSpaceA
    // turns the 0 into 512.
    if (!f) return 0;
    unsigned v = 0;
    if (std::fscanf(f, "%u", &v) != 1) v = 0;
    std::fclose(f);
    return v;
}

}  // namespace

namespace win32 {

// Several errno values share one code, so the mapping cannot be reversed, and unlisted values
// become ERROR_ACCESS_DENIED. EIO is among those, which is why ReadFile and WriteFile pick it out
// before they call this. Callers that need a finer code, as CreateDirectoryA does for an existing
// name, adjust the result.
DWORD ErrorFromErrno(int e) {
    switch (e) {
        case ENOENT: return ERROR_FILE_NOT_FOUND;
        case ENOTDIR: return ERROR_PATH_NOT_FOUND;
        case EACCES:
        case EPERM:
        case EISDIR:
        case EROFS:
        case EBADF: return ERROR_ACCESS_DENIED;
        case EEXIST: return ERROR_FILE_EXISTS;
        case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
        case ENOSPC: return ERROR_DISK_FULL;
        case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
        case EMFILE:
        case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
        case ENOTEMPTY: return ERROR_DIR_NOT_EMPTY;
        case EINVAL: return ERROR_INVALID_PARAMETER;
        default: return ERROR_ACCESS_DENIED;
    }
}

// A null path becomes an empty one, which system calls reject with ENOENT; callers that want a
// different error for null test for it themselves.
std::string PosixPath(const char* path) {
    std::string p = path ? path : "";
    for (char& c : p)
        if (c == '\\') c = '/';
    return p;
}

bool FileUsesDirectIo(HANDLE file) {
    auto f = LookupFile(file);
    return f && f->direct;
}

int OpenRegularFile(const char* path) {
    const int fd = win32::faults::Open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat st {};
    // The type is taken from the open descriptor and not from the path, so the file checked is the
    // file later read even if the name is replaced in between.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        // Set after the close, which may change errno itself.
        errno = EINVAL;
        return -1;
    }
    // Reads of a regular file never wait anyway; the flag goes so the descriptor behaves as any other.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

namespace {
std::mutex g_readFailuresLock;
// Keyed by device and inode, so a failure seen through one descriptor is found again through
// another descriptor or another name of the same file. A later successful read does not remove the
// entry; ForgetReadFailures does.
std::map<std::pair<dev_t, ino_t>, int> g_readFailures;  // the latest error of each file
}  // namespace

// fstat may overwrite errno, so callers save their error before calling. If the file cannot be
// identified, the failure goes unrecorded.
void NoteReadFailure(int fd, int error) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return;
    std::lock_guard<std::mutex> lock(g_readFailuresLock);
    g_readFailures[{st.st_dev, st.st_ino}] = error;
}

// A short read is returned as it is: the loop repeats interrupted calls and does not try to fill
// the buffer.
ssize_t ReadAt(int fd, void* buffer, size_t bytes, off_t position) {
    ssize_t n;
    do n = win32::faults::ReadAt(fd, buffer, bytes, position);
    while (n < 0 && errno == EINTR);
    if (n < 0) {
        const int error = errno;
        NoteReadFailure(fd, error);
        // Put back for the caller, since noting the failure makes a system call of its own.
        errno = error;
    }
    return n;
}

int ReadFailure(dev_t device, ino_t inode) {
    std::lock_guard<std::mutex> lock(g_readFailuresLock);
    const auto found = g_readFailures.find({device, inode});
    // 0 cannot be mistaken for an error, because errno values of failed calls are not zero.
    return found == g_readFailures.end() ? 0 : found->second;
}

void ForgetReadFailures(dev_t device, ino_t inode) {
    std::lock_guard<std::mutex> lock(g_readFailuresLock);
    g_readFailures.erase({device, inode});
}

}  // namespace win32

// The access and disposition become open flags, the path is examined once before the open, and the
// open is tried with O_DIRECT first if the caller asked for it. The sharing, security and template
// arguments are ignored.
HANDLE CreateFileA(LPCSTR name, DWORD access, DWORD, LPSECURITY_ATTRIBUTES, DWORD disposition, DWORD flags,
                   HANDLE) {
    if (!name || !*name) {
        SetLastError(name ? ERROR_PATH_NOT_FOUND : ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    const std::string path = win32::PosixPath(name);
    int oflags = O_CLOEXEC;
    const bool r = access & GENERIC_READ, w = access & GENERIC_WRITE;
    // An access with neither bit set opens for reading as well, since a descriptor needs some
    // mode.
    oflags |= (r && w) ? O_RDWR : w ? O_WRONLY : O_RDONLY;
    switch (disposition) {
        // With O_EXCL the system checks and creates in one step, so an existing file fails with
        // EEXIST even if it appeared a moment ago.
        case CREATE_NEW: oflags |= O_CREAT | O_EXCL; break;
        case CREATE_ALWAYS: oflags |= O_CREAT; break;
        case OPEN_EXISTING: break;
        case OPEN_ALWAYS: oflags |= O_CREAT; break;
        case TRUNCATE_EXISTING:
            // The effect of O_TRUNC on a descriptor opened for reading alone is unspecified, so
            // the combination is refused before the open.
            if (!w) {
                SetLastError(ERROR_INVALID_PARAMETER);
                return INVALID_HANDLE_VALUE;
            }
            oflags |= O_TRUNC;
            break;
        default: SetLastError(ERROR_INVALID_PARAMETER); return INVALID_HANDLE_VALUE;
    }
    struct stat before {};
    // open with O_CREAT does not tell whether it made the file, so this is asked beforehand; the
    // last error set on success depends on it.
    const bool existed = stat(path.c_str(), &before) == 0;
    // A folder would open for reading without complaint and give a handle whose reads fail, so it
    // is turned away here.
    if (existed && S_ISDIR(before.st_mode)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    if (disposition == CREATE_ALWAYS && existed) oflags |= O_TRUNC;
    // Applies when the open creates the file, and is reduced by the umask. A file made with 0444
    // can still be written through the descriptor that created it.
    const mode_t mode = (flags & FILE_ATTRIBUTE_READONLY) ? 0444 : 0666;

    int fd = -1;
    bool direct = false;
    if (flags & FILE_FLAG_NO_BUFFERING) {
        fd = win32::faults::Open(path.c_str(), oflags | O_DIRECT, mode);
        direct = fd >= 0;
        // EINVAL is how a file system refuses O_DIRECT and leads to the buffered open below. Other
        // errors would not go away without the flag and are reported at once.
        if (fd < 0 && errno != EINVAL) {
            SetLastError(ErrorFromErrno(errno));
            return INVALID_HANDLE_VALUE;
        }
    }
    if (fd < 0) fd = win32::faults::Open(path.c_str(), oflags, mode);
    if (fd < 0) {
        // Saved because the stat of the folder below may change errno.
        int e = errno;
        DWORD err = ErrorFromErrno(e);
        // A missing folder on the way is "path not found", a missing last part "file not found".
        if (e == ENOENT) {
            auto slash = path.find_last_of('/');
            // For "a/b.txt" the folder "a" is looked up, and if it is missing the code changes.
            // "/b.txt" has its slash at 0 and a bare "b.txt" has none: the root or the current
            // folder is the parent, and "file not found" stands.
            if (slash != std::string::npos && slash > 0) {
                struct stat dir {};
                if (stat(path.substr(0, slash).c_str(), &dir) != 0) err = ERROR_PATH_NOT_FOUND;
            }
        }
        SetLastError(err);
        return INVALID_HANDLE_VALUE;
    }
    if (flags & FILE_FLAG_WRITE_THROUGH) {
        int fl = fcntl(fd, F_GETFL);
        if (fl >= 0) fcntl(fd, F_SETFL, fl | O_DSYNC);
    }
    auto f = std::make_shared<FileObj>();
    // From here the object owns the descriptor and closes it when it goes.
    f->fd = fd;
    f->direct = direct;
    HANDLE h = AddHandle(std::move(f));
    // The handle is valid in both cases; ERROR_ALREADY_EXISTS just tells the caller that an
    // existing file was opened or emptied and not a new one made.
    SetLastError(existed && (disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS) ? ERROR_ALREADY_EXISTS
                                                                                          : ERROR_SUCCESS);
    return h;
}

HANDLE CreateFileW(LPCWSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES sa, DWORD disposition,
                   DWORD flags, HANDLE tmpl) {
    std::string n;
    // A name that cannot be converted is passed on as null, which CreateFileA reports as an
    // invalid parameter.
    return CreateFileA(WideToUtf8(name, &n) ? n.c_str() : nullptr, access, share, sa, disposition, flags, tmpl);
}

BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD bytesToRead, LPDWORD bytesRead, LPOVERLAPPED overlapped) {
    // Cleared first, so the early failures below report 0 bytes and not whatever the caller's
    // variable held.
    if (bytesRead) *bytesRead = 0;
    auto f = LookupFile(file);
    if (!f) return FALSE;
    if (!buffer && bytesToRead) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    size_t done = 0;
    if (f->direct && bytesToRead && ReadAhead(*f, overlapped, buffer, bytesToRead, &done)) {
        if (bytesRead) *bytesRead = static_cast<DWORD>(done);
        return TRUE;
    }
    // The read-ahead did not serve the request, so the descriptor must first catch up; SeekTo then
    // applies an explicit offset on top.
    Settle(*f);
    if (!SeekTo(*f, overlapped)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // read may return less than asked for before the end of the file, so the loop goes on until
    // the request is filled or a read gives 0.
    while (done < bytesToRead) {
        ssize_t n = win32::faults::Read(f->fd, static_cast<char*>(buffer) + done, bytesToRead - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EINVAL && DropDirect(*f)) continue;  // unaligned for direct I/O
            // Noting the failure calls fstat, which may change errno before the last error is set
            // from it.
            const int error = errno;
            win32::NoteReadFailure(f->fd, error);
            // Bytes that arrived before the error are reported along with the failure.
            if (bytesRead) *bytesRead = static_cast<DWORD>(done);
            SetLastError(error == EIO ? ERROR_READ_FAULT : ErrorFromErrno(error));
            return FALSE;
        }
        if (n == 0) break;
        // For a file of 1000 bytes, a direct read of 4096 returns 1000. The check below stops
        // there, since 1000 is no multiple of 512; going on would read from an unaligned offset,
        // which can bring EINVAL and cost the handle its direct I/O.
        done += static_cast<size_t>(n);
        // A direct read that ends on a partial block has reached the end of the file.
        if (f->direct && static_cast<size_t>(n) % 512 != 0) break;
    }
    if (bytesRead) *bytesRead = static_cast<DWORD>(done);
    return TRUE;
}

BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD bytesToWrite, LPDWORD bytesWritten, LPOVERLAPPED overlapped) {
    if (bytesWritten) *bytesWritten = 0;
    auto f = LookupFile(file);
    if (!f) return FALSE;
    if (!buffer && bytesToWrite) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Done before the data goes out: the write has to start at the position the reads reached, and
    // the buffered bytes may be about to change.
    Settle(*f, true);
    if (!SeekTo(*f, overlapped)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    size_t done = 0;
    while (done < bytesToWrite) {
        ssize_t n = win32::faults::Write(f->fd, static_cast<const char*>(buffer) + done, bytesToWrite - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            // The refused piece is written again from the same `done`, now through the page cache,
            // and the handle stays buffered afterwards.
            if (errno == EINVAL && DropDirect(*f)) continue;
            if (bytesWritten) *bytesWritten = static_cast<DWORD>(done);
            SetLastError(errno == EIO ? ERROR_WRITE_FAULT : ErrorFromErrno(errno));
            return FALSE;
        }
        done += static_cast<size_t>(n);
    }
    if (bytesWritten) *bytesWritten = static_cast<DWORD>(done);
    return TRUE;
}

BOOL SetFilePointerEx(HANDLE file, LARGE_INTEGER distance, PLARGE_INTEGER newPosition, DWORD moveMethod) {
    auto f = LookupFile(file);
    if (!f) return FALSE;
    int whence = moveMethod == FILE_BEGIN ? SEEK_SET : moveMethod == FILE_CURRENT ? SEEK_CUR
                                                       : moveMethod == FILE_END   ? SEEK_END
                                                                                  : -1;
    if (whence < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // FILE_CURRENT counts from the descriptor's position, which lags behind while reads are served
    // from memory.
    Settle(*f);
    off_t base = whence == SEEK_SET ? 0 : lseek(f->fd, 0, whence == SEEK_CUR ? SEEK_CUR : SEEK_END);
    // Tested before the final seek so that it gets its own code: at position 100, a move of -200
    // from FILE_CURRENT would land at -100 and gives ERROR_NEGATIVE_SEEK.
    if (base < 0 || (distance.QuadPart < 0 && base + distance.QuadPart < 0)) {
        SetLastError(ERROR_NEGATIVE_SEEK);
        return FALSE;
    }
    // A target beyond the end is accepted and leaves the file's length alone; a write there or
    // SetEndOfFile extends it.
    off_t pos = lseek(f->fd, base + distance.QuadPart, SEEK_SET);
    if (pos < 0) {
        SetLastError(ErrorFromErrno(errno));
        return FALSE;
    }
    if (newPosition) newPosition->QuadPart = pos;
    return TRUE;
}

DWORD SetFilePointer(HANDLE file, LONG distance, PLONG distanceHigh, DWORD moveMethod) {
    LARGE_INTEGER move;
    // With a high part, the low part is taken as unsigned bits and the sign comes from the high
    // part: high -1 and low -16 join to -16, high 1 and low -1 to 0x1FFFFFFFF. Without one, the
    // low part is sign-extended.
    move.QuadPart = distanceHigh ? static_cast<LONGLONG>((static_cast<uint64_t>(static_cast<uint32_t>(*distanceHigh))
                                                          << 32) |
                                                         static_cast<uint32_t>(distance))
                                 : static_cast<LONGLONG>(distance);
    auto f = LookupFile(file);
    if (!f) return INVALID_SET_FILE_POINTER;
    // Makes `before` the position the caller sees, so the restore below goes back to the right
    // place.
    Settle(*f);
    off_t before = lseek(f->fd, 0, SEEK_CUR);
    LARGE_INTEGER pos;
    if (!SetFilePointerEx(file, move, &pos, moveMethod)) return INVALID_SET_FILE_POINTER;
    // The limit is one below 0xFFFFFFFF because that value is INVALID_SET_FILE_POINTER.
    if (!distanceHigh && pos.QuadPart > 0xFFFFFFFELL) {
        lseek(f->fd, before, SEEK_SET);  // the position must be reportable in 32 bits
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_SET_FILE_POINTER;
    }
    if (distanceHigh) *distanceHigh = static_cast<LONG>(static_cast<uint64_t>(pos.QuadPart) >> 32);
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(pos.QuadPart);
}

BOOL GetFileSizeEx(HANDLE file, PLARGE_INTEGER size) {
    auto f = LookupFile(file);
    if (!f) return FALSE;
    struct stat st {};
    // The null test comes first, so errno is consulted just when fstat has run. The position plays
    // no part in the size, so no Settle is needed.
    if (!size || fstat(f->fd, &st) != 0) {
        SetLastError(size ? ErrorFromErrno(errno) : ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    size->QuadPart = st.st_size;
    return TRUE;
}

DWORD GetFileSize(HANDLE file, LPDWORD fileSizeHigh) {
    LARGE_INTEGER size;
    if (!GetFileSizeEx(file, &size)) return INVALID_FILE_SIZE;
    if (fileSizeHigh) *fileSizeHigh = static_cast<DWORD>(static_cast<uint64_t>(size.QuadPart) >> 32);
    // A size of 0x1FFFFFFFF has the low half 0xFFFFFFFF, the same as INVALID_FILE_SIZE; a last
    // error of 0 marks it as a real size.
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(size.QuadPart);
}

BOOL SetEndOfFile(HANDLE file) {
    auto f = LookupFile(file);
    if (!f) return FALSE;
    // The new end is the handle's position, so the descriptor has to be brought up to date before
    // it is asked. The buffered bytes go because some may lie past the new end, or before it where
    // the file now grows with zeros.
    Settle(*f, true);
    off_t pos = lseek(f->fd, 0, SEEK_CUR);
    if (pos < 0 || ftruncate(f->fd, pos) != 0) {
        SetLastError(ErrorFromErrno(errno));
        return FALSE;
    }
    return TRUE;
}

BOOL FlushFileBuffers(HANDLE file) {
    auto f = LookupFile(file);
    if (!f) return FALSE;
    // fsync gives EINVAL for descriptors that do not support syncing; that counts as success. The
    // read-ahead holds no unwritten data, so it needs no attention here.
    if (fsync(f->fd) != 0 && errno != EINVAL) {
        SetLastError(ErrorFromErrno(errno));
        return FALSE;
    }
    return TRUE;
}

BOOL DeleteFileA(LPCSTR name) {
    const std::string path = win32::PosixPath(name);
    struct stat st {};
    // lstat does not follow a link, so a link to a folder is no folder here and the link itself is
    // removed.
    if (lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    if (unlink(path.c_str()) != 0) {
        SetLastError(ErrorFromErrno(errno));
        return FALSE;
    }
    return TRUE;
}

DWORD GetFileAttributesA(LPCSTR name) {
    struct stat st {};
    if (!name || stat(win32::PosixPath(name).c_str(), &st) != 0) {
        SetLastError(name ? ErrorFromErrno(errno) : ERROR_INVALID_PARAMETER);
        return INVALID_FILE_ATTRIBUTES;
    }
    if (S_ISDIR(st.st_mode)) return FILE_ATTRIBUTE_DIRECTORY;
    DWORD a = 0;
    // Tells whether this process may write, which is more than the mode bits: a file on a
    // read-only file system counts as read-only, while root usually finds a 0444 file writable.
    if (::access(win32::PosixPath(name).c_str(), W_OK) != 0) a |= FILE_ATTRIBUTE_READONLY;
    // FILE_ATTRIBUTE_NORMAL stands for "no other attribute" and is not combined with the others.
    return a ? a : FILE_ATTRIBUTE_NORMAL;
}

BOOL CreateDirectoryA(LPCSTR name, LPSECURITY_ATTRIBUTES) {
    if (!name || mkdir(win32::PosixPath(name).c_str(), 0777) != 0) {
        DWORD err = name ? ErrorFromErrno(errno) : ERROR_INVALID_PARAMETER;
        // The shared mapping turns EEXIST into the code for files; for folders the platform
        // reports ERROR_ALREADY_EXISTS.
        SetLastError(err == ERROR_FILE_EXISTS ? ERROR_ALREADY_EXISTS : err);
        return FALSE;
    }
    return TRUE;
}

BOOL GetDiskFreeSpaceA(LPCSTR root, LPDWORD sectorsPerCluster, LPDWORD bytesPerSector, LPDWORD freeClusters,
                       LPDWORD totalClusters) {
    std::string path = (root && *root) ? win32::PosixPath(root) : std::string(".");
    struct stat st {};
    struct statvfs vfs {};
    if (stat(path.c_str(), &st) != 0 || statvfs(path.c_str(), &vfs) != 0) {
        SetLastError(ErrorFromErrno(errno));
        return FALSE;
    }
    DWORD sector = LogicalBlockSize(st);
    if (sector == 0) sector = 512;
    uint64_t cluster = vfs.f_frsize ? vfs.f_frsize : vfs.f_bsize;
    // Keeps the sectors per cluster from becoming 0. With blocks of 512 and sectors of 4096 the
    // cluster becomes 4096, and the counts below are converted to match: 80 free blocks are 40960
    // bytes, or 10 clusters.
    if (cluster < sector) cluster = sector;
    // Counts that do not fit in 32 bits stop at the largest value, since cutting off the high bits
    // could make a huge volume look nearly full.
    auto clamp = [](uint64_t v) { return static_cast<DWORD>(v > 0xFFFFFFFFull ? 0xFFFFFFFFull : v); };
    if (sectorsPerCluster) *sectorsPerCluster = static_cast<DWORD>(cluster / sector);
    if (bytesPerSector) *bytesPerSector = sector;
    // f_bavail leaves out the blocks reserved for privileged users, so this is the space an
    // ordinary process can fill.
    if (freeClusters) *freeClusters = clamp(vfs.f_bavail * (vfs.f_frsize ? vfs.f_frsize : vfs.f_bsize) / cluster);
    if (totalClusters) *totalClusters = clamp(vfs.f_blocks * (vfs.f_frsize ? vfs.f_frsize : vfs.f_bsize) / cluster);
    return TRUE;
}

DWORD GetCurrentDirectoryA(DWORD bufferLength, LPSTR buffer) {
    std::string cwd = CurrentDirectory();
    if (cwd.empty()) {
        SetLastError(ErrorFromErrno(errno));
        return 0;
    }
    return static_cast<DWORD>(CopyOut(cwd, bufferLength, buffer));
}

BOOL SetCurrentDirectoryA(LPCSTR path) {
    // The folder belongs to the whole process: relative names in other threads resolve against the
    // new one as well.
    if (!path || chdir(win32::PosixPath(path).c_str()) != 0) {
        DWORD err = path ? ErrorFromErrno(errno) : ERROR_INVALID_PARAMETER;
        SetLastError(err == ERROR_FILE_NOT_FOUND ? ERROR_PATH_NOT_FOUND : err);
        return FALSE;
    }
    return TRUE;
}

DWORD GetLongPathNameA(LPCSTR shortPath, LPSTR longPath, DWORD bufferLength) {
    if (!shortPath) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // The folder in its full form; the last part keeps its own name: a symbolic link stands in the result as
    // the link, under the name it was given by, as a shortcut does.
    const std::string path = win32::PosixPath(shortPath);
    const size_t slash = path.find_last_of('/');
    const std::string last = slash == std::string::npos ? path : path.substr(slash + 1);
    // A path that ends in a separator, "." or ".." has no name of its own to keep, so the whole of
    // it is resolved.
    const bool named = !last.empty() && last != "." && last != "..";
    // "a/b/link" gives the folder "a/b", "link" alone gives ".", and "/link" gives "/".
    const std::string folder = !named ? path : slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    char* resolved = realpath(folder.c_str(), nullptr);
    if (!resolved) {
        SetLastError(ErrorFromErrno(errno));
        return 0;
    }
    std::string full(resolved);
    std::free(resolved);
    if (named) {
        // The root already ends in a separator; adding another would give "//link".
        full += full == "/" ? last : "/" + last;
        struct stat st {};
        // realpath checked just the folder. lstat confirms that the last part exists without
        // following it, so a link whose target is gone still has a long name.
        if (lstat(full.c_str(), &st) != 0) {
            SetLastError(ErrorFromErrno(errno));
            return 0;
        }
    }
    return static_cast<DWORD>(CopyOut(full, bufferLength, longPath));
}

DWORD GetFullPathNameA(LPCSTR name, DWORD bufferLength, LPSTR buffer, LPSTR* filePart) {
    if (!name || !*name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::string p = win32::PosixPath(name);
    if (p[0] != '/') {
        std::string cwd = CurrentDirectory();
        if (cwd.empty()) {
            SetLastError(ErrorFromErrno(errno));
            return 0;
        }
        p = cwd + "/" + p;
    }
    // Fold "." and ".." and doubled separators, keeping a trailing separator.
    std::string out;
    // Walks the components from left to right. "/a/./b/../c/" builds "/a", skips ".", adds "/b",
    // drops it again at "..", adds "/c" and ends as "/a/c/". The folding is purely textual, so
    // ".." after a symbolic link removes the link's name and does not go to its target's parent.
    size_t i = 0;
    while (i < p.size()) {
        size_t j = p.find('/', i);
        if (j == std::string::npos) j = p.size();
        std::string part = p.substr(i, j - i);
        if (part == "..") {
            auto k = out.find_last_of('/');
            // Each component in `out` begins with its separator, so cutting at the last one
            // removes exactly one component. With nothing left, ".." stays at the root.
            out.resize(k == std::string::npos ? 0 : k);
        } else if (!part.empty() && part != ".") {
            out += '/';
            out += part;
        }
        i = j + 1;
    }
    if (out.empty()) out.push_back('/');
    if (p.back() == '/' && out.back() != '/') out += "/";
    size_t n = CopyOut(out, bufferLength, buffer);
    if (filePart) {
        *filePart = nullptr;
        // A result equal to the length means the buffer was written; a larger one leaves it
        // untouched, and a pointer into it would mean nothing. A path that ends in a separator has
        // no last component, and filePart stays null.
        if (n == out.size() && out.back() != '/') *filePart = buffer + out.find_last_of('/') + 1;
    }
    return static_cast<DWORD>(n);
}

// ---- the C runtime's path helpers ----

namespace {
// Cuts text that is too long and still ends it with a zero; an output without room for even the
// zero is left alone.
void PutPart(char* out, size_t size, const std::string& text) {
    if (!out || size == 0) return;
    size_t n = std::min(text.size(), size - 1);
    std::memcpy(out, text.data(), n);
    out[n] = 0;
}
bool IsSep(char c) { return c == '/' || c == '\\'; }

// "a\b/c.tar.gz" splits into "a\b/", "c.tar" and ".gz". The dot is looked for after the last
// separator, so dots in folder names do not count; ".profile" gives an empty name and the
// extension ".profile".
void SplitParts(const std::string& p, std::string* dir, std::string* fname, std::string* ext) {
    size_t lastSep = std::string::npos;
    for (size_t i = 0; i < p.size(); ++i)
        if (IsSep(p[i])) lastSep = i;
    size_t nameStart = lastSep == std::string::npos ? 0 : lastSep + 1;
    *dir = p.substr(0, nameStart);
    std::string name = p.substr(nameStart);
    size_t dot = name.find_last_of('.');
    if (dot == std::string::npos) {
        *fname = name;
        ext->clear();
    } else {
        *fname = name.substr(0, dot);
        *ext = name.substr(dot);
    }
}
}  // namespace

void _splitpath(const char* path, char* drive, char* dir, char* fname, char* ext) {
    std::string d, f, e;
    // A null path gives empty parts. A drive letter is not recognised: in "C:\x" the "C:\" ends up
    // in the folder part.
    SplitParts(path ? path : "", &d, &f, &e);
    PutPart(drive, _MAX_DRIVE, "");
    PutPart(dir, _MAX_DIR, d);
    PutPart(fname, _MAX_FNAME, f);
    PutPart(ext, _MAX_EXT, e);
}

errno_t _splitpath_s(const char* path, char* drive, size_t driveSize, char* dir, size_t dirSize, char* fname,
                     size_t fnameSize, char* ext, size_t extSize) {
    if (!path || (drive && !driveSize) || (dir && !dirSize) || (fname && !fnameSize) || (ext && !extSize))
        return EINVAL;
    std::string d, f, e;
    SplitParts(path, &d, &f, &e);
    // The lengths are tested before any part is written, so an overflow in one leaves the outputs
    // empty and not partly filled. The >= leaves room for the zero: "abc/" needs a dirSize of 5.
    if ((dir && d.size() >= dirSize) || (fname && f.size() >= fnameSize) || (ext && e.size() >= extSize)) {
        PutPart(drive, driveSize, "");
        PutPart(dir, dirSize, "");
        PutPart(fname, fnameSize, "");
        PutPart(ext, extSize, "");
        return ERANGE;
    }
    PutPart(drive, driveSize, "");
    PutPart(dir, dirSize, d);
    PutPart(fname, fnameSize, f);
    PutPart(ext, extSize, e);
    return 0;
}

// Adds the separators the parts lack: folder "out", name "a" and extension "txt" make "out/a.txt".
// That is 9 characters, so `size` must be at least 10.
errno_t _makepath_s(char* path, size_t size, const char* drive, const char* dir, const char* fname,
                    const char* ext) {
    if (!path || size == 0) return EINVAL;
    std::string out;
    if (drive && *drive) {
        out += drive;
        if (out.back() != ':') out += ':';
    }
    if (dir && *dir) {
        out += dir;
        if (!IsSep(out.back())) out += '/';
    }
    if (fname) out += fname;
    if (ext && *ext) {
        if (ext[0] != '.') out += '.';
        out += ext;
    }
    if (out.size() + 1 > size) {
        path[0] = 0;
        return ERANGE;
    }
    std::memcpy(path, out.c_str(), out.size() + 1);
    return 0;
}

void _makepath(char* path, const char* drive, const char* dir, const char* fname, const char* ext) {
    // The error code is dropped, so on overflow the empty string is the caller's sign that the
    // path did not fit.
    _makepath_s(path, _MAX_PATH, drive, dir, fname, ext);
}

int _access(const char* path, int mode) {
    if (!path) return -1;
    // F_OK is 0, so the bits add to it and mode 0 asks for existence alone. Bits other than 2 and
    // 4 are ignored.
    int m = F_OK;
    if (mode & 2) m |= W_OK;
    if (mode & 4) m |= R_OK;
    return ::access(win32::PosixPath(path).c_str(), m) == 0 ? 0 : -1;
}
