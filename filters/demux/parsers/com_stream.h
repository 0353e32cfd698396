// The stream interfaces the demultiplexer reads, writes and offers. Method order and results follow the
// platform's ISequentialStream and IStream; the engine is built against this minimal face so it can run
// without the COM runtime underneath.
#pragma once

#include "platform/win32/types.h"

namespace demux {

inline constexpr DWORD STREAM_SEEK_SET = 0;
inline constexpr DWORD STREAM_SEEK_CUR = 1;
inline constexpr DWORD STREAM_SEEK_END = 2;
inline constexpr DWORD STGTY_STREAM = 2;

struct STATSTG {
    DWORD type = 0;
    ULARGE_INTEGER cbSize{};
};

class IUnknownLite {
public:
    virtual HRESULT QueryInterface(REFIID iid, void** out) = 0;
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;
};

class ISequentialStream : public IUnknownLite {
public:
    virtual HRESULT Read(void* buffer, ULONG count, ULONG* read) = 0;
    virtual HRESULT Write(const void* buffer, ULONG count, ULONG* written) = 0;
};

class IStream : public ISequentialStream {
public:
    virtual HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) = 0;
    virtual HRESULT SetSize(ULARGE_INTEGER) { return E_NOTIMPL; }
    virtual HRESULT CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) { return E_NOTIMPL; }
    virtual HRESULT Commit(DWORD) { return E_NOTIMPL; }
    virtual HRESULT Revert() { return E_NOTIMPL; }
    virtual HRESULT LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) { return E_NOTIMPL; }
    virtual HRESULT UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) { return E_NOTIMPL; }
    virtual HRESULT Stat(STATSTG*, DWORD) { return E_NOTIMPL; }
    virtual HRESULT Clone(IStream**) { return E_NOTIMPL; }
};

inline LARGE_INTEGER MakeLarge(int64_t v) {
    LARGE_INTEGER l;
    l.QuadPart = v;
    return l;
}

}  // namespace demux
