// Source stream wrappers: a file read through IStream, and its unbuffered form that moves in whole sectors.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "filters/demux/parsers/com_stream.h"
#include "platform/win32/windows.h"

namespace demux {

class CStreamWpFromFile : public CStreamBase {
public:
    explicit CStreamWpFromFile(HANDLE file = INVALID_HANDLE_VALUE) : file_(file) {}
    virtual ~CStreamWpFromFile();
    HRESULT Read(void* buffer, ULONG count, ULONG* read) override;
    HRESULT Write(const void* buffer, ULONG count, ULONG* written) override;
    HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) override;
    HRESULT Stat(STATSTG* out, DWORD flag) override;

    int64_t readTimeMs = 0;  // spent in ReadFile since the last seek
    uint32_t sectorSize = 512;

protected:
    HANDLE file_;
};

// Opens a file without system buffering; seeks land on sector boundaries and the reader skips forward to the
// byte it wanted.
class CStreamWpFromFileUnbuffered : public CStreamWpFromFile {
public:
    CStreamWpFromFileUnbuffered(const char* path, DWORD access, HRESULT* hr);
    HRESULT Read(void* buffer, ULONG count, ULONG* read) override;
    HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) override;
};

// An IStream over bytes in memory: the head of a source (its kind told by what it holds so far), and the tests'
// input without files.
class MemoryStream : public CStreamBase {
public:
    explicit MemoryStream(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}
    HRESULT Read(void* buffer, ULONG count, ULONG* read) override {
        size_t n = pos_ < bytes_.size() ? std::min<size_t>(count, bytes_.size() - pos_) : 0;
        if (n) std::memcpy(buffer, bytes_.data() + pos_, n);
        pos_ += n;
        if (read) *read = ULONG(n);
        return n ? S_OK : S_FALSE;
    }
    HRESULT Write(const void*, ULONG, ULONG* written) override {
        if (written) *written = 0;
        return E_NOTIMPL;
    }
    HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* out) override {
        int64_t base = origin == STREAM_SEEK_SET ? 0 : origin == STREAM_SEEK_CUR ? int64_t(pos_) : int64_t(bytes_.size());
        int64_t t = base + move.QuadPart;
        if (t < 0) return E_INVALIDARG;
        pos_ = size_t(t);
        if (out) out->QuadPart = uint64_t(t);
        return S_OK;
    }
    HRESULT Stat(STATSTG* out, DWORD) override {
        std::memset(out, 0, sizeof *out);
        out->type = STGTY_STREAM;
        out->cbSize.QuadPart = bytes_.size();
        return S_OK;
    }

private:
    std::vector<uint8_t> bytes_;
    size_t pos_ = 0;
};

// The folder whose volume holds `path`, as handed to GetDiskFreeSpaceA; "" when it cannot be told.
std::string VolumeRootOf(const char* path);

}  // namespace demux
