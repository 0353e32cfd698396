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

// The demultiplexer's streams: counted, asked for no other interface, deleted at the last release.
class CStreamBase : public ::IStream {
public:
    virtual ~CStreamBase() = default;
    STDMETHODIMP QueryInterface(REFIID, void** out) override {
        if (out) *out = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ULONG(++refs_); }
    STDMETHODIMP_(ULONG) Release() override {
        const int32_t r = --refs_;
        if (r == 0) delete this;
        return ULONG(r);
    }
    STDMETHODIMP SetSize(ULARGE_INTEGER) override { return E_NOTIMPL; }
    STDMETHODIMP CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) override { return E_NOTIMPL; }
    STDMETHODIMP Commit(DWORD) override { return E_NOTIMPL; }
    STDMETHODIMP Revert() override { return E_NOTIMPL; }
    STDMETHODIMP LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
    STDMETHODIMP UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
    STDMETHODIMP Stat(STATSTG*, DWORD) override { return E_NOTIMPL; }
    STDMETHODIMP Clone(IStream**) override { return E_NOTIMPL; }

protected:
    int32_t refs_ = 1;
};

inline LARGE_INTEGER MakeLarge(int64_t v) {
    LARGE_INTEGER l;
    l.QuadPart = v;
    return l;
}

}  // namespace demux
