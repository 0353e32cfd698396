#include "filters/demux/source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

namespace demux {

namespace {
int64_t NowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}
}  // namespace

CStreamWpFromFile::~CStreamWpFromFile() {
    if (fd_ >= 0) close(fd_);
}

HRESULT CStreamWpFromFile::Read(void* buffer, ULONG count, ULONG* read) {
    int64_t t0 = NowMs();
    ssize_t total = 0;
    while (total < ssize_t(count)) {
        ssize_t n = ::read(fd_, static_cast<uint8_t*>(buffer) + total, count - size_t(total));
        if (n < 0) {
            if (read) *read = ULONG(total);
            readTimeMs += NowMs() - t0;
            return S_FALSE;
        }
        if (n == 0) break;
        total += n;
    }
    readTimeMs += NowMs() - t0;
    if (read) *read = ULONG(total);
    return S_OK;
}

HRESULT CStreamWpFromFile::Write(const void* buffer, ULONG count, ULONG* written) {
    ssize_t n = ::write(fd_, buffer, count);
    if (written) *written = n < 0 ? 0 : ULONG(n);
    return n == ssize_t(count) ? S_OK : E_FAIL;
}

HRESULT CStreamWpFromFile::Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) {
    int whence = origin == STREAM_SEEK_SET ? SEEK_SET : origin == STREAM_SEEK_CUR ? SEEK_CUR
                 : origin == STREAM_SEEK_END ? SEEK_END : -1;
    if (whence < 0) return E_INVALIDARG;
    int64_t t0 = NowMs();
    off_t r = lseek(fd_, off_t(move.QuadPart), whence);
    readTimeMs = NowMs() - t0;
    if (r < 0) return E_FAIL;
    if (newPosition) newPosition->QuadPart = uint64_t(r);
    return S_OK;
}

HRESULT CStreamWpFromFile::Stat(STATSTG* out, DWORD) {
    struct stat st;
    std::memset(out, 0, sizeof *out);
    out->type = STGTY_STREAM;
    if (fstat(fd_, &st) == 0) out->cbSize.QuadPart = uint64_t(st.st_size);
    return S_OK;
}

CStreamWpFromFileUnbuffered::CStreamWpFromFileUnbuffered(const char* path, bool write, HRESULT* hr) {
    fd_ = path ? open(path, write ? O_RDWR : O_RDONLY) : -1;
    if (hr) *hr = fd_ < 0 ? E_FAIL : S_OK;
}

HRESULT CStreamWpFromFileUnbuffered::Read(void* buffer, ULONG count, ULONG* read) {
    ULONG got = 0;
    CStreamWpFromFile::Read(buffer, count, &got);
    if (read) *read = got;
    return got ? S_OK : E_FAIL;
}

HRESULT CStreamWpFromFileUnbuffered::Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) {
    ULARGE_INTEGER current{};
    CStreamWpFromFile::Seek(MakeLarge(0), STREAM_SEEK_CUR, &current);
    int64_t target;
    if (origin == STREAM_SEEK_SET) {
        target = move.QuadPart;
    } else if (origin == STREAM_SEEK_CUR) {
        target = int64_t(current.QuadPart) + move.QuadPart;
    } else if (origin == STREAM_SEEK_END) {
        STATSTG st;
        Stat(&st, 0);
        target = int64_t(st.cbSize.QuadPart) + move.QuadPart;
    } else {
        return E_INVALIDARG;
    }
    if (target < 0) target = 0;
    target -= target % sectorSize;
    HRESULT r = CStreamWpFromFile::Seek(MakeLarge(target), STREAM_SEEK_SET, newPosition);
    return r == S_OK ? S_OK : S_FALSE;
}

}  // namespace demux
