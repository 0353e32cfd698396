// The stream interfaces the demultiplexer reads, writes and offers: the platform's ISequentialStream and
// IStream, with a base that answers E_NOTIMPL for the methods the engine's own streams do not offer.
#pragma once

#include "platform/com/objidl.h"
#include "platform/win32/types.h"

namespace demux {

using ::ISequentialStream;
using ::IStream;
using ::STATSTG;
using IUnknownLite = ::IUnknown;

class CStreamBase : public ::IStream {
public:
    virtual ~CStreamBase() = default;
    STDMETHODIMP SetSize(ULARGE_INTEGER) override { return E_NOTIMPL; }
    STDMETHODIMP CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) override { return E_NOTIMPL; }
    STDMETHODIMP Commit(DWORD) override { return E_NOTIMPL; }
    STDMETHODIMP Revert() override { return E_NOTIMPL; }
    STDMETHODIMP LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
    STDMETHODIMP UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
    STDMETHODIMP Stat(STATSTG*, DWORD) override { return E_NOTIMPL; }
    STDMETHODIMP Clone(IStream**) override { return E_NOTIMPL; }
};

inline LARGE_INTEGER MakeLarge(int64_t v) {
    LARGE_INTEGER l;
    l.QuadPart = v;
    return l;
}

}  // namespace demux
