// An IStream over bytes in memory, for feeding the engine without files.
#pragma once

#include <cstring>
#include <vector>

#include "filters/demux/parsers/com_stream.h"

namespace demux {

class MemoryStream : public CStreamBase {
public:
    explicit MemoryStream(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}
    HRESULT QueryInterface(REFIID, void** out) override {
        if (out) *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ULONG(++refs_); }
    ULONG Release() override {
        int r = --refs_;
        if (r == 0) delete this;
        return ULONG(r);
    }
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
    int refs_ = 1;
};

}  // namespace demux
