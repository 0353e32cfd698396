#include "filters/demux/source.h"

#include <cstring>

namespace demux {

CStreamWpFromFile::~CStreamWpFromFile() {
    if (file_ != INVALID_HANDLE_VALUE && file_ != nullptr) CloseHandle(file_);
}

HRESULT CStreamWpFromFile::Read(void* buffer, ULONG count, ULONG* read) {
    DWORD t0 = timeGetTime();
    DWORD got = 0;
    BOOL ok = ReadFile(file_, buffer, count, &got, nullptr);
    readTimeMs += int64_t(timeGetTime() - t0);
    if (read) *read = got;
    return ok ? S_OK : S_FALSE;
}

HRESULT CStreamWpFromFile::Write(const void* buffer, ULONG count, ULONG* written) {
    DWORD put = 0;
    BOOL ok = WriteFile(file_, buffer, count, &put, nullptr);
    if (written) *written = put;
    return ok && put == count ? S_OK : E_FAIL;
}

HRESULT CStreamWpFromFile::Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) {
    if (origin > STREAM_SEEK_END) return E_INVALIDARG;
    LARGE_INTEGER reached{};
    if (!SetFilePointerEx(file_, move, &reached, origin)) return E_FAIL;  // seek origins equal FILE_BEGIN..END
    readTimeMs = 0;
    if (newPosition) newPosition->QuadPart = uint64_t(reached.QuadPart);
    return S_OK;
}

HRESULT CStreamWpFromFile::Stat(STATSTG* out, DWORD) {
    std::memset(out, 0, sizeof *out);
    out->type = STGTY_STREAM;
    LARGE_INTEGER size{};
    if (GetFileSizeEx(file_, &size)) out->cbSize.QuadPart = uint64_t(size.QuadPart);
    return S_OK;
}

std::string VolumeRootOf(const char* path) {
    if (path == nullptr || strlen(path) < 3) return "";
    if (path[0] == '/') return path;  // any existing path names its volume here
    char current[MAX_PATH];
    DWORD length = GetCurrentDirectoryA(MAX_PATH, current);
    if (length == 0 || length >= MAX_PATH) return "";
    std::string joined(current, length);
    if (joined.back() != '/') joined += '/';
    return joined + path;
}

CStreamWpFromFileUnbuffered::CStreamWpFromFileUnbuffered(const char* path, DWORD access, HRESULT* hr) {
    file_ = path ? CreateFileA(path, access, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_FLAG_NO_BUFFERING, nullptr)
                 : INVALID_HANDLE_VALUE;
    if (file_ == INVALID_HANDLE_VALUE) {
        file_ = nullptr;
        if (hr) *hr = E_FAIL;
        return;
    }
    if (hr) *hr = S_OK;
    std::string root = VolumeRootOf(path);
    DWORD sectorsPerCluster, bytesPerSector, freeClusters, totalClusters;
    if (!root.empty() &&
        GetDiskFreeSpaceA(root.c_str(), &sectorsPerCluster, &bytesPerSector, &freeClusters, &totalClusters) &&
        bytesPerSector != 0)
        sectorSize = bytesPerSector;
}

HRESULT CStreamWpFromFileUnbuffered::Read(void* buffer, ULONG count, ULONG* read) {
    DWORD got = 0;
    ReadFile(file_, buffer, count, &got, nullptr);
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
        LARGE_INTEGER size{};
        GetFileSizeEx(file_, &size);
        target = size.QuadPart + move.QuadPart;
    } else {
        return E_INVALIDARG;
    }
    if (target < 0) target = 0;
    target -= target % sectorSize;
    SetLastError(0);
    LARGE_INTEGER reached{};
    SetFilePointerEx(file_, MakeLarge(target), &reached, FILE_BEGIN);
    readTimeMs = 0;
    if (newPosition) newPosition->QuadPart = uint64_t(reached.QuadPart);
    return GetLastError() != 0 ? S_FALSE : S_OK;
}

}  // namespace demux
