// Memory and file streams.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "platform/com/objidl.h"
#include "platform/com/refcounted.h"
#include "platform/win32/guard.h"

namespace {

// The largest size a memory stream can take, as on the platform (a 32-bit block size).
constexpr uint64_t kMaxMemoryStream = 0xFFFFFFFFull;

HRESULT StreamQueryInterface(IStream* self, REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_ISequentialStream) || IsEqualIID(riid, IID_IStream)) {
        return com::Hand(self, ppv);
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

// New position for Seek, or false when it would fall before the start.
bool SeekTarget(int64_t move, DWORD origin, uint64_t current, uint64_t size, uint64_t* out) {
    int64_t base;
    switch (origin) {
        case STREAM_SEEK_SET: base = 0; break;
        case STREAM_SEEK_CUR: base = static_cast<int64_t>(current); break;
        case STREAM_SEEK_END: base = static_cast<int64_t>(size); break;
        default: return false;
    }
    int64_t pos;
    if (__builtin_add_overflow(base, move, &pos) || pos < 0) return false;
    *out = static_cast<uint64_t>(pos);
    return true;
}

HRESULT CopyBetween(IStream* from, IStream* to, ULARGE_INTEGER cb, ULARGE_INTEGER* pcbRead,
                    ULARGE_INTEGER* pcbWritten) {
    if (!to) return STG_E_INVALIDPOINTER;
    uint64_t left = cb.QuadPart, read = 0, written = 0;
    std::vector<BYTE> chunk(64 * 1024);
    HRESULT hr = S_OK;
    while (left > 0) {
        const ULONG want = static_cast<ULONG>(std::min<uint64_t>(left, chunk.size()));
        ULONG got = 0;
        hr = from->Read(chunk.data(), want, &got);
        if (FAILED(hr) || got == 0) break;
        read += got;
        ULONG put = 0;
        hr = to->Write(chunk.data(), got, &put);
        written += put;
        if (FAILED(hr)) break;
        left -= got;
        if (got < want) break;
    }
    if (pcbRead) pcbRead->QuadPart = read;
    if (pcbWritten) pcbWritten->QuadPart = written;
    return FAILED(hr) ? hr : S_OK;
}

void FillStat(STATSTG* st, uint64_t size, DWORD mode) {
    std::memset(st, 0, sizeof *st);
    st->type = STGTY_STREAM;
    st->cbSize.QuadPart = size;
    st->grfMode = mode;
}

// ---- memory stream ----

struct SharedBlock {
    std::mutex lock;
    std::vector<BYTE> data;
};

class MemoryStream final : public IStream, public com::RefCount {
public:
    explicit MemoryStream(std::shared_ptr<SharedBlock> block, uint64_t pos = 0) : m_block(std::move(block)), m_pos(pos) {}
    MIVO_REFCOUNTED_IUNKNOWN
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override { return StreamQueryInterface(this, riid, ppv); }

    STDMETHODIMP Read(void* pv, ULONG cb, ULONG* pcbRead) override {
        if (pcbRead) *pcbRead = 0;
        if (!pv && cb) return STG_E_INVALIDPOINTER;
        std::lock_guard<std::mutex> g(m_block->lock);
        const uint64_t size = m_block->data.size();
        const ULONG n = m_pos >= size ? 0 : static_cast<ULONG>(std::min<uint64_t>(cb, size - m_pos));
        if (n) std::memcpy(pv, m_block->data.data() + m_pos, n);
        m_pos += n;
        if (pcbRead) *pcbRead = n;
        return S_OK;
    }

    STDMETHODIMP Write(const void* pv, ULONG cb, ULONG* pcbWritten) override {
        if (pcbWritten) *pcbWritten = 0;
        if (!pv && cb) return STG_E_INVALIDPOINTER;
        std::lock_guard<std::mutex> g(m_block->lock);
        const uint64_t end = m_pos + cb;
        if (end > kMaxMemoryStream) return STG_E_MEDIUMFULL;
        if (end > m_block->data.size()) {
            // Grows the block; bytes between the old end and a position sought past it read as zero.
            try {
                Grow(end);
            } catch (const std::bad_alloc&) {
                return STG_E_MEDIUMFULL;
            }
        }
        if (cb) std::memcpy(m_block->data.data() + m_pos, pv, cb);
        m_pos = end;
        if (pcbWritten) *pcbWritten = cb;
        return S_OK;
    }

    STDMETHODIMP Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPos) override {
        std::lock_guard<std::mutex> g(m_block->lock);
        uint64_t pos;
        if (!SeekTarget(move.QuadPart, origin, m_pos, m_block->data.size(), &pos) || pos > kMaxMemoryStream) {
            return STG_E_INVALIDFUNCTION;
        }
        m_pos = pos;
        if (newPos) newPos->QuadPart = m_pos;
        return S_OK;
    }

    STDMETHODIMP SetSize(ULARGE_INTEGER size) override {
        if (size.QuadPart > kMaxMemoryStream) return STG_E_MEDIUMFULL;
        std::lock_guard<std::mutex> g(m_block->lock);
        try {
            if (size.QuadPart > m_block->data.size()) {
                Grow(size.QuadPart);
            } else {
                m_block->data.resize(size.QuadPart);
            }
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
        return S_OK;
    }

    STDMETHODIMP CopyTo(IStream* to, ULARGE_INTEGER cb, ULARGE_INTEGER* r, ULARGE_INTEGER* w) override {
        return CopyBetween(this, to, cb, r, w);
    }
    STDMETHODIMP Commit(DWORD) override { return S_OK; }
    STDMETHODIMP Revert() override { return S_OK; }
    STDMETHODIMP LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }
    STDMETHODIMP UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }

    STDMETHODIMP Stat(STATSTG* st, DWORD flag) override {
        if (!st) return STG_E_INVALIDPOINTER;
        if (flag > STATFLAG_NONAME) return STG_E_INVALIDFLAG;
        std::lock_guard<std::mutex> g(m_block->lock);
        FillStat(st, m_block->data.size(), STGM_READWRITE);
        return S_OK;
    }

    // A clone shares the data and starts at the same position, then moves on its own.
    STDMETHODIMP Clone(IStream** out) override {
        if (!out) return STG_E_INVALIDPOINTER;
        std::lock_guard<std::mutex> g(m_block->lock);
        *out = new (win32::noted) MemoryStream(m_block, m_pos);
        return *out ? S_OK : E_OUTOFMEMORY;
    }

private:
    // Grows geometrically so that a stream written piece by piece costs linear time.
    void Grow(uint64_t size) {
        std::vector<BYTE>& d = m_block->data;
        if (size > d.capacity()) d.reserve(std::max<uint64_t>(size, std::min<uint64_t>(d.capacity() * 2, kMaxMemoryStream)));
        d.resize(size, 0);
    }

    std::shared_ptr<SharedBlock> m_block;
    uint64_t m_pos;
};

// ---- file stream ----

class FileStream final : public IStream, public com::RefCount {
public:
    FileStream(int fd, DWORD mode, std::string path) : m_fd(fd), m_mode(mode), m_path(std::move(path)) {}
    ~FileStream() override { ::close(m_fd); }
    MIVO_REFCOUNTED_IUNKNOWN
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override { return StreamQueryInterface(this, riid, ppv); }

    STDMETHODIMP Read(void* pv, ULONG cb, ULONG* pcbRead) override {
        if (pcbRead) *pcbRead = 0;
        if (!pv && cb) return STG_E_INVALIDPOINTER;
        if ((m_mode & 3) == STGM_WRITE) return STG_E_ACCESSDENIED;
        std::lock_guard<std::mutex> g(m_lock);
        ULONG done = 0;
        while (done < cb) {
            const ssize_t n = ::pread(m_fd, static_cast<BYTE*>(pv) + done, cb - done, static_cast<off_t>(m_pos + done));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                m_pos += done;
                if (pcbRead) *pcbRead = done;
                return STG_E_READFAULT;
            }
            if (n == 0) break;  // end of file: a short read
            done += static_cast<ULONG>(n);
        }
        m_pos += done;
        if (pcbRead) *pcbRead = done;
        return S_OK;
    }

    STDMETHODIMP Write(const void* pv, ULONG cb, ULONG* pcbWritten) override {
        if (pcbWritten) *pcbWritten = 0;
        if (!pv && cb) return STG_E_INVALIDPOINTER;
        if ((m_mode & 3) == STGM_READ) return STG_E_ACCESSDENIED;
        std::lock_guard<std::mutex> g(m_lock);
        ULONG done = 0;
        HRESULT hr = S_OK;
        while (done < cb) {
            const ssize_t n =
                ::pwrite(m_fd, static_cast<const BYTE*>(pv) + done, cb - done, static_cast<off_t>(m_pos + done));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                hr = (n < 0 && errno != ENOSPC && errno != EFBIG) ? STG_E_WRITEFAULT : STG_E_MEDIUMFULL;
                break;
            }
            done += static_cast<ULONG>(n);
        }
        m_pos += done;
        if (pcbWritten) *pcbWritten = done;
        return hr;
    }

    STDMETHODIMP Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPos) override {
        std::lock_guard<std::mutex> g(m_lock);
        uint64_t pos;
        if (!SeekTarget(move.QuadPart, origin, m_pos, Size(), &pos)) return STG_E_INVALIDFUNCTION;
        m_pos = pos;
        if (newPos) newPos->QuadPart = m_pos;
        return S_OK;
    }

    STDMETHODIMP SetSize(ULARGE_INTEGER size) override {
        if ((m_mode & 3) == STGM_READ) return STG_E_ACCESSDENIED;
        if (size.QuadPart > static_cast<uint64_t>(INT64_MAX)) return STG_E_INVALIDFUNCTION;
        std::lock_guard<std::mutex> g(m_lock);
        return ::ftruncate(m_fd, static_cast<off_t>(size.QuadPart)) == 0 ? S_OK : STG_E_MEDIUMFULL;
    }

    STDMETHODIMP CopyTo(IStream* to, ULARGE_INTEGER cb, ULARGE_INTEGER* r, ULARGE_INTEGER* w) override {
        return CopyBetween(this, to, cb, r, w);
    }
    STDMETHODIMP Commit(DWORD) override { return S_OK; }
    STDMETHODIMP Revert() override { return S_OK; }
    STDMETHODIMP LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }
    STDMETHODIMP UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }

    STDMETHODIMP Stat(STATSTG* st, DWORD flag) override {
        if (!st) return STG_E_INVALIDPOINTER;
        if (flag > STATFLAG_NONAME) return STG_E_INVALIDFLAG;
        std::lock_guard<std::mutex> g(m_lock);
        FillStat(st, Size(), m_mode);
        if (flag == STATFLAG_DEFAULT) {
            const std::u16string name = com::WideFromUtf8(m_path);
            st->pwcsName = static_cast<LPOLESTR>(CoTaskMemAlloc((name.size() + 1) * sizeof(OLECHAR)));
            if (!st->pwcsName) return STG_E_INSUFFICIENTMEMORY;
            std::memcpy(st->pwcsName, name.c_str(), (name.size() + 1) * sizeof(OLECHAR));
        }
        return S_OK;
    }
    STDMETHODIMP Clone(IStream** out) override {
        if (out) *out = nullptr;
        return E_NOTIMPL;
    }

private:
    uint64_t Size() const {
        struct stat sb;
        return ::fstat(m_fd, &sb) == 0 ? static_cast<uint64_t>(sb.st_size) : 0;
    }

    std::mutex m_lock;
    int m_fd;
    DWORD m_mode;
    std::string m_path;
    uint64_t m_pos = 0;
};

}  // namespace

namespace com {

HRESULT CreateMemoryStream(IStream** ppstm) {
    if (!ppstm) return E_INVALIDARG;
    *ppstm = nullptr;
    auto block = std::make_shared<SharedBlock>();
    *ppstm = new (win32::noted) MemoryStream(std::move(block));
    return *ppstm ? S_OK : E_OUTOFMEMORY;
}

HRESULT CreateFileStream(const char* path, DWORD grfMode, IStream** ppstm) {
    if (!ppstm) return E_INVALIDARG;
    *ppstm = nullptr;
    if (!path || !*path) return STG_E_INVALIDPARAMETER;
    int flags;
    switch (grfMode & 3) {
        case STGM_READ: flags = O_RDONLY; break;
        case STGM_WRITE: flags = O_WRONLY; break;
        case STGM_READWRITE: flags = O_RDWR; break;
        default: return STG_E_INVALIDFLAG;
    }
    if (grfMode & STGM_CREATE) {
        if ((grfMode & 3) == STGM_READ) return STG_E_INVALIDFLAG;
        flags |= O_CREAT | O_TRUNC;
    }
    const int fd = ::open(path, flags | O_CLOEXEC, 0644);
    if (fd < 0) {
        switch (errno) {
            case ENOENT: {
                // As on the platform: a missing folder is a path error, a missing file in a folder a file error.
                const std::string p(path);
                const size_t slash = p.find_last_of('/');
                struct stat sb;
                if (slash != std::string::npos && slash > 0 && ::stat(p.substr(0, slash).c_str(), &sb) != 0) {
                    return STG_E_PATHNOTFOUND;
                }
                return STG_E_FILENOTFOUND;
            }
            case ENOTDIR: return STG_E_PATHNOTFOUND;
            case EACCES: case EPERM: case EROFS: case EISDIR: return STG_E_ACCESSDENIED;
            default: return STG_E_INVALIDFUNCTION;
        }
    }
    struct stat sb;
    if (::fstat(fd, &sb) != 0 || S_ISDIR(sb.st_mode)) {
        ::close(fd);
        return STG_E_ACCESSDENIED;
    }
    *ppstm = new (win32::noted) FileStream(fd, grfMode, path);
    if (!*ppstm) {
        ::close(fd);
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

}  // namespace com
