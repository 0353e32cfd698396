// The source wrapper over the input pin's IAsyncReader: reads at its own position and waits, in 100 ms steps,
// for a file that is still being written, until the file is complete or the pin stops streaming.
#pragma once

#include "filters/demux/parsers/com_stream.h"
#include "platform/dshow/interfaces.h"

namespace demux {

// What the wrapper asks of the input pin: S_OK while it streams (not stopped, flushing or failed).
class IStreamingCheck {
public:
    virtual HRESULT CheckStreaming() = 0;
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;

protected:
    ~IStreamingCheck() = default;
};

class CStreamWpFromIAsyncReader : public IStream {
public:
    // The pin keeps the reader's reference; the wrapper holds one on the pin.
    CStreamWpFromIAsyncReader(IAsyncReader* reader, IStreamingCheck* pin);
    virtual ~CStreamWpFromIAsyncReader();

    STDMETHODIMP QueryInterface(REFIID, void** out) override {
        if (out) *out = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ULONG(++refs_); }
    STDMETHODIMP_(ULONG) Release() override {
        int32_t r = --refs_;
        if (r == 0) delete this;
        return ULONG(r);
    }
    STDMETHODIMP Read(void* buffer, ULONG count, ULONG* read) override;
    STDMETHODIMP Write(const void*, ULONG, ULONG*) override { return E_NOTIMPL; }
    STDMETHODIMP Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) override;
    STDMETHODIMP SetSize(ULARGE_INTEGER) override { return E_NOTIMPL; }
    STDMETHODIMP CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) override { return E_NOTIMPL; }
    STDMETHODIMP Commit(DWORD) override { return E_NOTIMPL; }
    STDMETHODIMP Revert() override { return E_NOTIMPL; }
    STDMETHODIMP LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
    STDMETHODIMP UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
    STDMETHODIMP Stat(STATSTG* out, DWORD flag) override;
    STDMETHODIMP Clone(IStream** out) override;

    // True while the reader reports more bytes to come than are there.
    bool Growing();

private:
    IAsyncReader* reader_;
    IStreamingCheck* pin_;
    int64_t position_ = 0;
    int32_t refs_ = 1;
};

}  // namespace demux
