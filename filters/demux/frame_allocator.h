// The allocator of the video and audio output pins: one pool carved by a buddy system, so that every sample is
// cut to the size of the frame it carries. Freed blocks merge back with their buddies; a caller that finds no
// block large enough waits until one comes back.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/dshow/amfilter.h"

namespace demux {

class CFrameAllocator : public CBaseAllocator {
public:
    // A pool of poolSize bytes cut into blocks of unit x 2^k bytes; unit must divide poolSize.
    CFrameAllocator(LPCTSTR pName, LPUNKNOWN pUnk, HRESULT* phr, uint32_t poolSize, uint32_t unit);
    ~CFrameAllocator() override;

    STDMETHODIMP SetProperties(ALLOCATOR_PROPERTIES* pRequest, ALLOCATOR_PROPERTIES* pActual) override;
    STDMETHODIMP GetProperties(ALLOCATOR_PROPERTIES* pProps) override;
    STDMETHODIMP Commit() override;
    STDMETHODIMP Decommit() override;
    // The requested byte count travels in the low 32 bits of *pStartTime (null asks for one unit).
    STDMETHODIMP GetBuffer(IMediaSample** ppBuffer, REFERENCE_TIME* pStartTime, REFERENCE_TIME* pEndTime,
                           DWORD dwFlags) override;
    STDMETHODIMP ReleaseBuffer(IMediaSample* pBuffer) override;

    struct Block {
        uint32_t offset;  // bytes from the pool start
        uint32_t size;    // bytes
        int32_t free;     // 1 free, 0 in use
    };
    // The block table in offset order (empty while decommitted).
    std::vector<Block> Blocks();
    uint32_t PoolSize() const { return unit_ * unitCount_; }
    uint32_t Unit() const { return unit_; }

protected:
    void Free() override {}

private:
    void FreePool();  // under the lock

    const uint32_t unit_;
    const uint32_t unitCount_;
    std::vector<CMediaSample*> samples_;
    std::vector<Block> blocks_;
    uint8_t* pool_ = nullptr;
    CAMEvent returned_{FALSE};
    ALLOCATOR_PROPERTIES agreed_{};
};

}  // namespace demux
