// The container reader's byte source for a parser filter: bytes are pulled from the upstream pin's
// IAsyncReader at the reader's own positions.
#pragma once

#include "platform/dshow/amfilter.h"

struct AVFormatContext;
struct AVIOContext;

class CPullIo {
public:
    CPullIo() = default;
    CPullIo(const CPullIo&) = delete;
    CPullIo& operator=(const CPullIo&) = delete;
    ~CPullIo() { Close(); }

    // Opens *format with the named demuxer over the reader (which gets a reference). On failure nothing is
    // kept and *format stays null.
    HRESULT Open(IAsyncReader* reader, const char* demuxer, AVFormatContext** format);
    // Frees the byte source; the format context opened over it must be closed first.
    void Close();
    IAsyncReader* Reader() const { return m_reader; }

private:
    static int Read(void* opaque, uint8_t* buf, int size);
    static int64_t Seek(void* opaque, int64_t offset, int whence);

    IAsyncReader* m_reader = nullptr;
    AVIOContext* m_io = nullptr;
    LONGLONG m_at = 0;
};
