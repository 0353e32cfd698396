#include "filters/demux/source_async.h"

#include <algorithm>
#include <cstring>

#include "platform/win32/clock.h"

namespace demux {

CStreamWpFromIAsyncReader::CStreamWpFromIAsyncReader(IAsyncReader* reader, IStreamingCheck* pin)
    : reader_(reader), pin_(pin) {
    if (pin_) pin_->AddRef();
}

CStreamWpFromIAsyncReader::~CStreamWpFromIAsyncReader() {
    if (pin_) pin_->Release();
}

bool CStreamWpFromIAsyncReader::Growing() {
    LONGLONG total = 0, available = 0;
    return SUCCEEDED(reader_->Length(&total, &available)) && total > available;
}

STDMETHODIMP CStreamWpFromIAsyncReader::Read(void* buffer, ULONG count, ULONG* read) {
    if (read) *read = 0;
    LONGLONG total = 0, available = 0;
    HRESULT hr = reader_->Length(&total, &available);
    if (FAILED(hr)) return hr;
    int64_t n = std::clamp<int64_t>(available - position_, 0, count);
    while (n == 0) {
        if (total <= available || !pin_ || pin_->CheckStreaming() != S_OK) break;
        Sleep(100);
        hr = reader_->Length(&total, &available);
        if (FAILED(hr)) return hr;
        n = std::clamp<int64_t>(available - position_, 0, count);
    }
    if (n > 0) {
        hr = reader_->SyncRead(position_, LONG(n), static_cast<BYTE*>(buffer));
        if (SUCCEEDED(hr)) position_ += n;
    }
    if (read) *read = SUCCEEDED(hr) ? ULONG(n) : 0;
    return hr;
}

STDMETHODIMP CStreamWpFromIAsyncReader::Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) {
    LONGLONG total = 0, available = 0;
    HRESULT hr = reader_->Length(&total, &available);
    // The demultiplexer turns every END seek into a SET seek; END here counts from the bytes available.
    int64_t base = origin == STREAM_SEEK_SET ? 0 : origin == STREAM_SEEK_CUR ? position_ : available;
    int64_t target = std::clamp<int64_t>(base + move.QuadPart, 0, available);
    position_ = target;
    if (newPosition) newPosition->QuadPart = uint64_t(target);
    return hr;
}

STDMETHODIMP CStreamWpFromIAsyncReader::Stat(STATSTG* out, DWORD) {
    if (!out) return E_POINTER;
    std::memset(out, 0, sizeof *out);
    LONGLONG total = 0, available = 0;
    HRESULT hr = reader_->Length(&total, &available);
    out->type = STGTY_STREAM;
    out->cbSize.QuadPart = uint64_t(available);
    return hr;
}

STDMETHODIMP CStreamWpFromIAsyncReader::Clone(IStream** out) {
    if (!out) return E_POINTER;
    *out = new (std::nothrow) CStreamWpFromIAsyncReader(reader_, pin_);
    return *out ? S_OK : E_OUTOFMEMORY;
}

}  // namespace demux
