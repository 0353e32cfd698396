// Source stream wrappers: a file read through IStream, and its unbuffered form that moves in whole sectors.
#pragma once

#include <string>

#include "filters/demux/parsers/com_stream.h"
#include "platform/win32/windows.h"

namespace demux {

class CStreamWpFromFile : public CStreamBase {
public:
    explicit CStreamWpFromFile(HANDLE file = INVALID_HANDLE_VALUE) : file_(file) {}
    virtual ~CStreamWpFromFile();
    HRESULT QueryInterface(REFIID, void** out) override {
        if (out) *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ULONG(++refs_); }
    ULONG Release() override {
        int32_t r = --refs_;
        if (r == 0) delete this;
        return ULONG(r);
    }
    HRESULT Read(void* buffer, ULONG count, ULONG* read) override;
    HRESULT Write(const void* buffer, ULONG count, ULONG* written) override;
    HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) override;
    HRESULT Stat(STATSTG* out, DWORD flag) override;

    int64_t readTimeMs = 0;  // spent in ReadFile since the last seek
    uint32_t sectorSize = 512;

protected:
    HANDLE file_;
    int32_t refs_ = 1;
};

// Opens a file without system buffering; seeks land on sector boundaries and the reader skips forward to the
// byte it wanted.
class CStreamWpFromFileUnbuffered : public CStreamWpFromFile {
public:
    CStreamWpFromFileUnbuffered(const char* path, DWORD access, HRESULT* hr);
    HRESULT Read(void* buffer, ULONG count, ULONG* read) override;
    HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) override;
};

// The folder whose volume holds `path`, as handed to GetDiskFreeSpaceA; "" when it cannot be told.
std::string VolumeRootOf(const char* path);

}  // namespace demux
