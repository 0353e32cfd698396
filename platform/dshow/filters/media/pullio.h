// The container reader's byte source for a parser filter: bytes are pulled from the upstream pin's
// IAsyncReader at the reader's own positions, or read from a file by the platform (a source filter that reads its
// file itself), so a read that fails is noted for the file as every read of the platform's is.
#pragma once

#include <string>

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
    // The same over the regular file at `path`, with the named demuxer or (null) the one its bytes and name call
    // for: VFW_E_NOT_FOUND when it is no regular file that can be opened.
    HRESULT OpenFile(const std::string& path, const char* demuxer, AVFormatContext** format);
    // Frees the byte source; the format context opened over it must be closed first.
    void Close();
    IAsyncReader* Reader() const { return m_reader; }

private:
    HRESULT OpenFormat(const char* url, const char* demuxer, AVFormatContext** format);
    static int Read(void* opaque, uint8_t* buf, int size);
    static int64_t Seek(void* opaque, int64_t offset, int whence);
    // The bytes there are now (a file still being written has more later); false when that cannot be told.
    bool Available(LONGLONG* available) const;

    IAsyncReader* m_reader = nullptr;
    int m_fd = -1;
    AVIOContext* m_io = nullptr;
    LONGLONG m_at = 0;
};
