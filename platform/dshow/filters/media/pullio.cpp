#include "platform/dshow/filters/media/pullio.h"

extern "C" {
#include <libavformat/avformat.h>
}

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "platform/win32/files.h"

bool CPullIo::Available(LONGLONG* available) const {
    if (m_reader) {
        LONGLONG total = 0;
        return SUCCEEDED(m_reader->Length(&total, available));
    }
    struct stat st {};
    if (fstat(m_fd, &st) != 0) return false;
    *available = st.st_size;
    return true;
}

// The file is read as far as it is there: one still being written (a total beyond the bytes available) ends
// where its bytes end for now, as a finished file ends at its last byte.
int CPullIo::Read(void* opaque, uint8_t* buf, int size) {
    auto* self = static_cast<CPullIo*>(opaque);
    LONGLONG available = 0;
    if (!self->Available(&available)) return AVERROR(EIO);
    const LONGLONG n = std::min<LONGLONG>(size, available - self->m_at);
    if (n <= 0) return AVERROR_EOF;
    LONGLONG got = 0;
    if (self->m_reader) {
        if (self->m_reader->SyncRead(self->m_at, static_cast<LONG>(n), buf) != S_OK) return AVERROR(EIO);
        got = n;
    } else {
        got = win32::ReadAt(self->m_fd, buf, static_cast<size_t>(n), static_cast<off_t>(self->m_at));
        if (got < 0) return AVERROR(EIO);
        if (got == 0) return AVERROR_EOF;
    }
    self->m_at += got;
    return static_cast<int>(got);
}

int64_t CPullIo::Seek(void* opaque, int64_t offset, int whence) {
    auto* self = static_cast<CPullIo*>(opaque);
    LONGLONG available = 0;
    if (!self->Available(&available)) return -1;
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
    return OpenFormat(nullptr, demuxer, format);
}

HRESULT CPullIo::OpenFile(const std::string& path, const char* demuxer, AVFormatContext** format) {
    Close();
    *format = nullptr;
    m_fd = win32::OpenRegularFile(path.c_str());
    if (m_fd < 0) return VFW_E_NOT_FOUND;
    return OpenFormat(path.c_str(), demuxer, format);
}

HRESULT CPullIo::OpenFormat(const char* url, const char* demuxer, AVFormatContext** format) {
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
    const AVInputFormat* kind = demuxer ? av_find_input_format(demuxer) : nullptr;
    // A QuickTime file's edit lists are the splitter's to apply (editlist.h): its packets come as the media
    // stores them. (Other readers leave the option unused.)
    AVDictionary* options = nullptr;
    av_dict_set(&options, "ignore_editlist", "1", 0);
    // avformat_open_input frees the context when it fails.
    const bool opened = (!demuxer || kind) && avformat_open_input(&f, url, kind, &options) >= 0;
    av_dict_free(&options);
    if (!opened) {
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
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
}
