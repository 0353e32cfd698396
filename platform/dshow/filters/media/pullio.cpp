#include "platform/dshow/filters/media/pullio.h"

extern "C" {
#include <libavformat/avformat.h>
}

#include <algorithm>
#include <cstdio>

// The file is read as far as it is there: one still being written (a total beyond the bytes available) ends
// where its bytes end for now, as a finished file ends at its last byte.
int CPullIo::Read(void* opaque, uint8_t* buf, int size) {
    auto* self = static_cast<CPullIo*>(opaque);
    LONGLONG total = 0, available = 0;
    if (FAILED(self->m_reader->Length(&total, &available))) return AVERROR(EIO);
    const LONGLONG n = std::min<LONGLONG>(size, available - self->m_at);
    if (n <= 0) return AVERROR_EOF;
    if (self->m_reader->SyncRead(self->m_at, static_cast<LONG>(n), buf) != S_OK) return AVERROR(EIO);
    self->m_at += n;
    return static_cast<int>(n);
}

int64_t CPullIo::Seek(void* opaque, int64_t offset, int whence) {
    auto* self = static_cast<CPullIo*>(opaque);
    LONGLONG total = 0, available = 0;
    if (FAILED(self->m_reader->Length(&total, &available))) return -1;
    switch (whence & ~AVSEEK_FORCE) {
        case AVSEEK_SIZE: return available;
        case SEEK_SET: self->m_at = offset; break;
        case SEEK_CUR: self->m_at += offset; break;
        case SEEK_END: self->m_at = available + offset; break;
        default: return -1;
    }
    if (self->m_at < 0) self->m_at = 0;
    return self->m_at;
}

HRESULT CPullIo::Open(IAsyncReader* reader, const char* demuxer, AVFormatContext** format) {
    Close();
    *format = nullptr;
    m_reader = reader;
    m_reader->AddRef();
    m_at = 0;
    const int kIoBytes = 32768;
    auto* buffer = static_cast<unsigned char*>(av_malloc(kIoBytes));
    m_io = buffer ? avio_alloc_context(buffer, kIoBytes, 0, this, Read, nullptr, Seek) : nullptr;
    if (!m_io) av_free(buffer);
    AVFormatContext* f = m_io ? avformat_alloc_context() : nullptr;
    if (!f) {
        Close();
        return E_OUTOFMEMORY;
    }
    f->pb = m_io;
    const AVInputFormat* kind = av_find_input_format(demuxer);
    // avformat_open_input frees the context when it fails.
    if (!kind || avformat_open_input(&f, nullptr, kind, nullptr) < 0) {
        Close();
        return VFW_E_UNSUPPORTED_STREAM;
    }
    *format = f;
    return S_OK;
}

void CPullIo::Close() {
    if (m_io) {
        av_freep(&m_io->buffer);
        avio_context_free(&m_io);
    }
    if (m_reader) m_reader->Release();
    m_reader = nullptr;
}
