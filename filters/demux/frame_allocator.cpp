#include "filters/demux/frame_allocator.h"

#include <sys/mman.h>

#include <cstdlib>
#include <cstring>

#if defined(__SANITIZE_ADDRESS__)
#define DEMUX_POOL_POISONED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define DEMUX_POOL_POISONED 1
#endif
#endif
#ifdef DEMUX_POOL_POISONED
#include <sanitizer/asan_interface.h>
#endif

namespace demux {

namespace {

// AddressSanitizer knows nothing of the blocks of a mapped pool: the bytes no block in use owns are marked
// unusable, so that reading or writing past a sample's buffer, or into a returned one, is reported.
void Unusable(uint8_t* p, size_t n) {
#ifdef DEMUX_POOL_POISONED
    ASAN_POISON_MEMORY_REGION(p, n);
#else
    (void)p, (void)n;
#endif
}
void Usable(uint8_t* p, size_t n) {
#ifdef DEMUX_POOL_POISONED
    ASAN_UNPOISON_MEMORY_REGION(p, n);
#else
    (void)p, (void)n;
#endif
}

// The pool is mapped, not allocated: a video pool is sized for the largest picture a stream may deliver (tens of
// MiB), and the pages the pictures of a run never reach cost nothing, whatever the number of runs (a commit on
// every pause).
uint8_t* MapPool(size_t bytes) {
    void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    return p == MAP_FAILED ? nullptr : static_cast<uint8_t*>(p);
}

}  // namespace

CFrameAllocator::CFrameAllocator(LPCTSTR pName, LPUNKNOWN pUnk, HRESULT* phr, uint32_t poolSize, uint32_t unit)
    : CBaseAllocator(pName, pUnk, phr, TRUE, TRUE), unit_(unit), unitCount_(unit ? poolSize / unit : 0) {
    samples_.reserve(unitCount_);
    for (uint32_t i = 0; i < unitCount_; ++i) samples_.push_back(new CMediaSample("Frame", this, phr));
    blocks_.reserve(unitCount_);
}

CFrameAllocator::~CFrameAllocator() {
    if (pool_) {
        Usable(pool_, PoolSize());  // (a later mapping at the same place starts usable)
        munmap(pool_, PoolSize());
    }
    for (CMediaSample* s : samples_) delete s;
}

STDMETHODIMP CFrameAllocator::SetProperties(ALLOCATOR_PROPERTIES* pRequest, ALLOCATOR_PROPERTIES* pActual) {
    if (!pRequest || !pActual) return E_POINTER;
    CAutoLock lock(&m_Lock);
    // The pool never changes: the answer only reports how it is cut at the moment.
    agreed_.cBuffers = LONG(blocks_.size());
    agreed_.cbBuffer = pRequest->cbBuffer;
    agreed_.cbAlign = pRequest->cbAlign;
    agreed_.cbPrefix = 0;
    *pActual = agreed_;
    return S_OK;
}

STDMETHODIMP CFrameAllocator::GetProperties(ALLOCATOR_PROPERTIES* pProps) {
    if (!pProps) return E_POINTER;
    CAutoLock lock(&m_Lock);
    *pProps = agreed_;
    return S_OK;
}

STDMETHODIMP CFrameAllocator::Commit() {
    CAutoLock lock(&m_Lock);
    if (pool_) {
        // Committed again before the samples of the last run came back: the pool stays and serves on.
        m_bCommitted = TRUE;
        m_bDecommitInProgress = FALSE;
        return S_OK;
    }
    if (unitCount_ == 0) return E_OUTOFMEMORY;
    pool_ = MapPool(PoolSize());
    if (!pool_) return E_OUTOFMEMORY;
    Unusable(pool_, PoolSize());
    blocks_.assign(1, Block{0, PoolSize(), 1});
    m_bCommitted = TRUE;
    m_bDecommitInProgress = FALSE;
    // Samples out downstream point into the pool: it keeps the allocator alive until it is freed.
    AddRef();
    return S_OK;
}

void CFrameAllocator::FreePool() {
    if (pool_) {
        Usable(pool_, PoolSize());
        munmap(pool_, PoolSize());
    }
    pool_ = nullptr;
    blocks_.clear();
    m_bCommitted = FALSE;
    m_bDecommitInProgress = FALSE;
}

STDMETHODIMP CFrameAllocator::Decommit() {
    bool freed = false;
    {
        CAutoLock lock(&m_Lock);
        if (!pool_) return S_OK;
        if (blocks_.size() == 1 && blocks_[0].free) {
            FreePool();
            freed = true;
        } else {
            m_bDecommitInProgress = TRUE;
        }
        returned_.Set();
    }
    if (freed) Release();
    return S_OK;
}

STDMETHODIMP CFrameAllocator::GetBuffer(IMediaSample** ppBuffer, REFERENCE_TIME* pStartTime, REFERENCE_TIME*,
                                        DWORD dwFlags) {
    if (!ppBuffer) return E_POINTER;
    *ppBuffer = nullptr;
    const uint32_t r = pStartTime ? uint32_t(uint64_t(*pStartTime) & 0xFFFFFFFFu) : 0;
    for (;;) {
        {
            CAutoLock lock(&m_Lock);
            // Checked on every round, so a caller waiting when a decommit begins is let go.
            if (!m_bCommitted || m_bDecommitInProgress) return VFW_E_NOT_COMMITTED;
            if (blocks_.empty()) return E_FAIL;
            // A request larger than the pool can never be met.
            if (r > PoolSize()) return E_FAIL;
            size_t best = blocks_.size();
            for (size_t i = 0; i < blocks_.size(); ++i) {
                const Block& b = blocks_[i];
                if (b.free && b.size >= r && (best == blocks_.size() || b.size < blocks_[best].size)) best = i;
            }
            if (best < blocks_.size()) {
                Block& b = blocks_[best];
                uint32_t d = b.size;
                int k = 0;
                while (d > unit_ && d > r) {
                    d /= 2;
                    ++k;
                }
                if (d < r) {
                    d *= 2;
                    --k;
                }
                b.free = 0;
                const uint32_t offset = b.offset;
                b.size = d;
                // The buddies split off, smallest first, right after the block.
                std::vector<Block> split;
                uint32_t at = offset + d, size = d;
                for (int i = 0; i < k; ++i) {
                    split.push_back(Block{at, size, 1});
                    at += size;
                    size *= 2;
                }
                blocks_.insert(blocks_.begin() + std::ptrdiff_t(best) + 1, split.begin(), split.end());
                CMediaSample* s = samples_[offset / unit_];
                Usable(pool_ + offset, d);
                s->SetPointer(pool_ + offset, LONG(d));
                s->SetActualDataLength(LONG(r));
                s->AddRef();
                *ppBuffer = s;
                return S_OK;
            }
            if (dwFlags & AM_GBF_NOWAIT) return E_FAIL;
        }
        if (!returned_.Wait(INFINITE)) return E_FAIL;
    }
}

STDMETHODIMP CFrameAllocator::ReleaseBuffer(IMediaSample* pSample) {
    if (!pSample) return E_POINTER;
    BYTE* p = nullptr;
    pSample->GetPointer(&p);
    bool freed = false;
    {
        CAutoLock lock(&m_Lock);
        if (!pool_) return VFW_E_NOT_COMMITTED;
        if (p < pool_ || p >= pool_ + PoolSize()) return E_FAIL;
        const uint32_t offset = uint32_t(p - pool_);
        size_t i = 0;
        while (i < blocks_.size() && blocks_[i].offset != offset) ++i;
        if (i == blocks_.size() || blocks_[i].free) return E_FAIL;
        blocks_[i].free = 1;
        Unusable(pool_ + offset, blocks_[i].size);
        uint32_t s = blocks_[i].size;
        for (;;) {
            Block& b = blocks_[i];
            if (i + 1 < blocks_.size() && blocks_[i + 1].size == s && blocks_[i + 1].free && b.offset % (2 * s) == 0) {
                b.size = 2 * s;
                blocks_.erase(blocks_.begin() + std::ptrdiff_t(i) + 1);
            } else if (i > 0 && blocks_[i - 1].size == s && blocks_[i - 1].free && blocks_[i - 1].offset % (2 * s) == 0) {
                blocks_[i - 1].size = 2 * s;
                blocks_.erase(blocks_.begin() + std::ptrdiff_t(i));
                --i;
            } else {
                break;
            }
            s *= 2;
        }
        if (m_bDecommitInProgress && blocks_.size() == 1 && blocks_[0].free) {
            FreePool();
            freed = true;
        }
    }
    // (After the lock: a waiter woken under it would only block on it again.)
    returned_.Set();
    if (freed) Release();
    return S_OK;
}

std::vector<CFrameAllocator::Block> CFrameAllocator::Blocks() {
    CAutoLock lock(&m_Lock);
    return blocks_;
}

}  // namespace demux
