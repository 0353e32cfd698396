#include "imaging/model/aligned_memory_buffer.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace Kez {

RCObject::RCObject() : refCount_(0) {}
RCObject::RCObject(const RCObject&) : refCount_(0) {}
RCObject& RCObject::operator=(const RCObject&) { return *this; }
RCObject::~RCObject() = default;

void RCObject::AddReference() { refCount_.fetch_add(1, std::memory_order_relaxed); }

void RCObject::RemoveReference() {
    if (refCount_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

bool RCObject::IsShared() const { return refCount_.load(std::memory_order_relaxed) > 1; }

}  // namespace Kez

namespace Oru {

CPUcapabilities AlignedMemoryBuffer::CPUinstructionSet;
bool AlignedMemoryBuffer::enable64KBaliasingWorkAround = false;
uint32_t AlignedMemoryBuffer::additionalOffsetFor64KBaliasing = 1024;
uint32_t AlignedMemoryBuffer::additionalMemoryFor64KBaliasing = 65536;

namespace {

constexpr uint64_t kAliasExtra = 65536;

// Largest power of two dividing v, at most 2^31; v == 0 counts as 2^31.
uint32_t PowerOfTwoOf(uint64_t v) {
    if (v == 0) return 0x80000000u;
    uint64_t low = v & (~v + 1);
    return low > 0x80000000u ? 0x80000000u : static_cast<uint32_t>(low);
}

uint64_t RoundUp(uint64_t v, uint64_t m) { return (v + m - 1) / m * m; }

}  // namespace

void AlignedMemoryBuffer::ClearAll() {
    rawPointer_ = nullptr;
    alignedPointer_ = nullptr;
    bufferAlignment_ = 1;
    totalSize_ = 0;
    usableSize_ = 0;
    lineAlignment_ = 1;
    pitch_ = 0;
    lines_ = 0;
    ownsMemory_ = false;
    clientContext_ = nullptr;
    releaseCallback_ = nullptr;
    allocateCallback_ = nullptr;
    requestedBufferAlignment_ = 1;
    requestedLineAlignment_ = 1;
}

AlignedMemoryBuffer::AlignedMemoryBuffer(uint32_t size, uint32_t alignment, WorkAround64KaliasEnum e) {
    ClearAll();
    bufferAlignment_ = alignment ? alignment : 1;
    lineAlignment_ = 1;
    CreateNew(nullptr, nullptr, nullptr, size, 1, e);
}

AlignedMemoryBuffer::AlignedMemoryBuffer(uint32_t bytesPerLine, uint32_t lines, uint32_t bufferAlignment,
                                         uint32_t lineAlignment, WorkAround64KaliasEnum e) {
    ClearAll();
    bufferAlignment_ = bufferAlignment ? bufferAlignment : 1;
    lineAlignment_ = lineAlignment ? lineAlignment : 1;
    CreateNew(nullptr, nullptr, nullptr, bytesPerLine, lines, e);
}

AlignedMemoryBuffer::AlignedMemoryBuffer(uint8_t* clientBuffer, uint32_t size, uint32_t alignment,
                                         WorkAround64KaliasEnum e) {
    ClearAll();
    bufferAlignment_ = alignment ? alignment : 1;
    lineAlignment_ = 1;
    CreateNew(clientBuffer, nullptr, nullptr, size, 1, e);
}

AlignedMemoryBuffer::AlignedMemoryBuffer(uint8_t* clientBuffer, uint32_t bytesPerLine, uint32_t lines,
                                         uint32_t bufferAlignment, uint32_t lineAlignment,
                                         WorkAround64KaliasEnum e) {
    ClearAll();
    bufferAlignment_ = bufferAlignment ? bufferAlignment : 1;
    lineAlignment_ = lineAlignment ? lineAlignment : 1;
    CreateNew(clientBuffer, nullptr, nullptr, bytesPerLine, lines, e);
}

AlignedMemoryBuffer::AlignedMemoryBuffer(void* context, AllocateCallback allocate, ReleaseCallback release,
                                         uint32_t size, uint32_t alignment, WorkAround64KaliasEnum e) {
    ClearAll();
    if (!context || !allocate || !release) return;
    bufferAlignment_ = alignment ? alignment : 1;
    lineAlignment_ = 1;
    clientContext_ = context;
    releaseCallback_ = release;
    allocateCallback_ = allocate;
    CreateNew(nullptr, context, allocate, size, 1, e);
}

AlignedMemoryBuffer::AlignedMemoryBuffer(void* context, AllocateCallback allocate, ReleaseCallback release,
                                         uint32_t bytesPerLine, uint32_t lines, uint32_t bufferAlignment,
                                         uint32_t lineAlignment, WorkAround64KaliasEnum e) {
    ClearAll();
    if (!context || !allocate || !release) return;
    bufferAlignment_ = bufferAlignment ? bufferAlignment : 1;
    lineAlignment_ = lineAlignment ? lineAlignment : 1;
    clientContext_ = context;
    releaseCallback_ = release;
    allocateCallback_ = allocate;
    CreateNew(nullptr, context, allocate, bytesPerLine, lines, e);
}

int32_t AlignedMemoryBuffer::CreateNew(uint8_t* clientBuffer, void* context, AllocateCallback allocate,
                                       uint32_t bytesPerLine, uint32_t lines, WorkAround64KaliasEnum) {
    uint32_t alignment = bufferAlignment_ ? bufferAlignment_ : 1;
    const uint32_t lineAlignment = lineAlignment_ ? lineAlignment_ : 1;
    void* keepContext = clientContext_;
    ReleaseCallback keepRelease = releaseCallback_;
    AllocateCallback keepAllocate = allocateCallback_;
    if (alignment % lineAlignment != 0) {
        ClearAll();
        return -1;
    }
    const uint64_t pitch = RoundUp(bytesPerLine, lineAlignment);
    uint64_t usable = pitch * lines;
    const bool aliasing = enable64KBaliasingWorkAround && 1024 % alignment == 0;
    if (aliasing) usable += kAliasExtra;
    uint64_t total = RoundUp(usable, alignment) + alignment - 1;
    // The sizes are 32-bit fields: a request that does not fit is treated as memory not obtained.
    if (total > 0xFFFFFFFFu) {
        ClearAll();
        return -2;
    }
    if (aliasing) AdjustBufferAlignment(alignment, lineAlignment);

    uint8_t* raw = nullptr;
    bool owns = false;
    if (clientBuffer) {
        raw = clientBuffer;
    } else {
        if (allocate)
            raw = allocate(context, static_cast<uint32_t>(total), alignment, lineAlignment);
        else
            raw = static_cast<uint8_t*>(::operator new[](static_cast<size_t>(total), std::nothrow));
        owns = true;
    }
    if (!raw) {
        ClearAll();
        return -2;
    }
    rawPointer_ = raw;
    const uintptr_t r = reinterpret_cast<uintptr_t>(raw);
    alignedPointer_ = raw + (alignment - r % alignment) % alignment;
    requestedBufferAlignment_ = alignment;
    requestedLineAlignment_ = lineAlignment;
    ownsMemory_ = owns;
    clientContext_ = allocate ? keepContext : nullptr;
    releaseCallback_ = allocate ? keepRelease : nullptr;
    allocateCallback_ = allocate ? keepAllocate : nullptr;
    totalSize_ = static_cast<uint32_t>(total);
    usableSize_ = static_cast<uint32_t>(usable);
    lines_ = lines;
    pitch_ = lines > 1 ? static_cast<uint32_t>(pitch) : 0;
    const uintptr_t a = reinterpret_cast<uintptr_t>(alignedPointer_);
    const uint32_t pointerPower = PowerOfTwoOf(a);
    bufferAlignment_ = alignment > pointerPower ? alignment : pointerPower;
    const uint32_t bothPower = PowerOfTwoOf(a | pitch_);
    lineAlignment_ = lineAlignment > bothPower ? lineAlignment : bothPower;
    return 0;
}

void AlignedMemoryBuffer::AdjustBufferAlignment(uint32_t& alignment, uint32_t lineAlignment) {
    if (!enable64KBaliasingWorkAround || !CPUinstructionSet.IsSSE2supported()) return;
    if (alignment == 1 && lineAlignment == 1) return;
    const uint32_t offset = additionalOffsetFor64KBaliasing;
    if (offset >= alignment && offset % alignment == 0) alignment = offset;
    // The rotation is process-wide and unlocked: two buffers made at once may share an offset.
    uint32_t next = offset + 1024;
    additionalOffsetFor64KBaliasing = next > 64512 ? 1024 : next;
}

void AlignedMemoryBuffer::Release() {
    if (ownsMemory_ && rawPointer_) {
        if (releaseCallback_)
            releaseCallback_(clientContext_, rawPointer_);
        else
            ::operator delete[](rawPointer_);
    }
    ClearAll();
}

AlignedMemoryBuffer::~AlignedMemoryBuffer() { Release(); }

void AlignedMemoryBuffer::CopyFrom(const AlignedMemoryBuffer& other) {
    ClearAll();
    if (!other.ownsMemory_ || !other.rawPointer_) {
        // Empty, or the client's memory: share the pointers, own nothing.
        rawPointer_ = other.rawPointer_;
        alignedPointer_ = other.alignedPointer_;
        bufferAlignment_ = other.bufferAlignment_;
        totalSize_ = other.totalSize_;
        usableSize_ = other.usableSize_;
        lineAlignment_ = other.lineAlignment_;
        pitch_ = other.pitch_;
        lines_ = other.lines_;
        requestedBufferAlignment_ = other.requestedBufferAlignment_;
        requestedLineAlignment_ = other.requestedLineAlignment_;
        return;
    }
    const uint32_t alignment = other.requestedBufferAlignment_;
    uint8_t* raw = nullptr;
    if (other.allocateCallback_)
        raw = other.allocateCallback_(other.clientContext_, other.totalSize_, alignment,
                                      other.requestedLineAlignment_);
    else
        raw = static_cast<uint8_t*>(::operator new[](other.totalSize_, std::nothrow));
    if (!raw) return;
    const uintptr_t r = reinterpret_cast<uintptr_t>(raw);
    uint8_t* aligned = raw + (alignment - r % alignment) % alignment;
    // Under the aliasing work-around the usable size includes the slack that covers the larger
    // rounding, so copy only what lies inside both allocations.
    const uint64_t offset = std::max<uint64_t>(aligned - raw, other.alignedPointer_ - other.rawPointer_);
    const uint64_t room = other.totalSize_ > offset ? other.totalSize_ - offset : 0;
    std::memcpy(aligned, other.alignedPointer_, std::min<uint64_t>(room, other.usableSize_));
    rawPointer_ = raw;
    alignedPointer_ = aligned;
    totalSize_ = other.totalSize_;
    usableSize_ = other.usableSize_;
    pitch_ = other.pitch_;
    lines_ = other.lines_;
    ownsMemory_ = true;
    clientContext_ = other.clientContext_;
    releaseCallback_ = other.releaseCallback_;
    allocateCallback_ = other.allocateCallback_;
    requestedBufferAlignment_ = alignment;
    requestedLineAlignment_ = other.requestedLineAlignment_;
    const uintptr_t a = reinterpret_cast<uintptr_t>(aligned);
    const uint32_t pointerPower = PowerOfTwoOf(a);
    bufferAlignment_ = alignment > pointerPower ? alignment : pointerPower;
    const uint32_t bothPower = PowerOfTwoOf(a | pitch_);
    lineAlignment_ = requestedLineAlignment_ > bothPower ? requestedLineAlignment_ : bothPower;
}

AlignedMemoryBuffer::AlignedMemoryBuffer(const AlignedMemoryBuffer& other) : Kez::RCObject(other) {
    CopyFrom(other);
}

AlignedMemoryBuffer& AlignedMemoryBuffer::operator=(const AlignedMemoryBuffer& other) {
    if (this != &other) {
        Release();
        CopyFrom(other);
    }
    return *this;
}

}  // namespace Oru
