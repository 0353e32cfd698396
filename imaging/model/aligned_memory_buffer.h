// One plane's memory: aligned start and aligned line starts, owned by the library, by the client,
// or by the client's allocator.
#pragma once

#include <cstdint>

#include "imaging/model/cpu_capabilities.h"
#include "imaging/model/rc_object.h"

namespace Oru {

// Passed to every constructor; the value is not consulted.
enum WorkAround64KaliasEnum : int32_t { NoWorkAround64Kalias = 0, WorkAround64Kalias = 1 };

using AllocateCallback = uint8_t* (*)(void* context, uint32_t totalSize, uint32_t bufferAlignment,
                                      uint32_t lineAlignment);
using ReleaseCallback = void (*)(void* context, uint8_t* pointer);

class AlignedMemoryBuffer : public Kez::RCObject {
public:
    // Own memory, one line of `size` bytes, line alignment 1.
    AlignedMemoryBuffer(uint32_t size, uint32_t alignment, WorkAround64KaliasEnum);
    // Own memory.
    AlignedMemoryBuffer(uint32_t bytesPerLine, uint32_t lines, uint32_t bufferAlignment, uint32_t lineAlignment,
                        WorkAround64KaliasEnum);
    // The client's buffer (must hold GetTotalSize() bytes); own memory when it is null.
    AlignedMemoryBuffer(uint8_t* clientBuffer, uint32_t size, uint32_t alignment, WorkAround64KaliasEnum);
    AlignedMemoryBuffer(uint8_t* clientBuffer, uint32_t bytesPerLine, uint32_t lines, uint32_t bufferAlignment,
                        uint32_t lineAlignment, WorkAround64KaliasEnum);
    // Through the client's callbacks; empty when the context or either callback is null.
    AlignedMemoryBuffer(void* context, AllocateCallback allocate, ReleaseCallback release, uint32_t size,
                        uint32_t alignment, WorkAround64KaliasEnum);
    AlignedMemoryBuffer(void* context, AllocateCallback allocate, ReleaseCallback release, uint32_t bytesPerLine,
                        uint32_t lines, uint32_t bufferAlignment, uint32_t lineAlignment, WorkAround64KaliasEnum);
    // A copy of a buffer that owns its memory gets memory of its own holding the same bytes, so
    // each memory block is released exactly once; a copy of a client buffer shares the client's.
    AlignedMemoryBuffer(const AlignedMemoryBuffer& other);
    AlignedMemoryBuffer& operator=(const AlignedMemoryBuffer& other);
    ~AlignedMemoryBuffer() override;

    uint8_t* GetAlignedPointer() const { return alignedPointer_; }
    uint32_t GetBufferAlignment() const { return bufferAlignment_; }
    uint32_t GetLineAlignment() const { return lineAlignment_; }
    uint32_t GetTotalSize() const { return totalSize_; }
    uint32_t size() const { return usableSize_; }
    uint32_t GetPitch() const { return pitch_; }
    uint32_t GetNumberOfLines() const { return lines_; }

private:
    friend struct AlignedMemoryBufferTestAccess;

    int32_t CreateNew(uint8_t* clientBuffer, void* context, AllocateCallback allocate, uint32_t bytesPerLine,
                      uint32_t lines, WorkAround64KaliasEnum);
    void ClearAll();
    void AdjustBufferAlignment(uint32_t& alignment, uint32_t lineAlignment);
    void Release();
    void CopyFrom(const AlignedMemoryBuffer& other);

    uint8_t* rawPointer_;
    uint8_t* alignedPointer_;
    uint32_t bufferAlignment_;
    uint32_t totalSize_;
    uint32_t usableSize_;
    uint32_t lineAlignment_;
    uint32_t pitch_;
    uint32_t lines_;
    bool ownsMemory_;
    void* clientContext_;
    ReleaseCallback releaseCallback_;
    // Kept beside the release callback so a copy can allocate the same way.
    AllocateCallback allocateCallback_;
    // The alignments as requested (before the actual pointer raised them), for copies.
    uint32_t requestedBufferAlignment_;
    uint32_t requestedLineAlignment_;

    static CPUcapabilities CPUinstructionSet;
    static bool enable64KBaliasingWorkAround;

public:
    static uint32_t additionalOffsetFor64KBaliasing;
    static uint32_t additionalMemoryFor64KBaliasing;
};

}  // namespace Oru
