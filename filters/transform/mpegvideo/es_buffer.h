// The byte ring of the MPEG video decoder filter: input payloads go in, whole pictures come out,
// measured by their start codes (00 00 01 xx).
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/dshow/wxutil.h"

namespace mpvfilter {

// Start codes as one big-endian word.
constexpr uint32_t kPictureStartCode = 0x00000100;
constexpr uint32_t kSequenceHeaderCode = 0x000001B3;
constexpr uint32_t kSequenceEndCode = 0x000001B7;
constexpr uint32_t kGroupStartCode = 0x000001B8;

class ElementaryStreamBuffer {
public:
    ElementaryStreamBuffer() = default;
    ~ElementaryStreamBuffer();
    ElementaryStreamBuffer(const ElementaryStreamBuffer&) = delete;
    ElementaryStreamBuffer& operator=(const ElementaryStreamBuffer&) = delete;

    // A zeroed ring of `size` bytes (it holds size - 1); E_FAIL when it cannot be had.
    HRESULT Allocate(int32_t size);
    // Makes waiting writers and readers give up.
    void Abort() { m_abort = 1; }
    // Empties the ring.
    void Reset();
    bool HasSpace(int32_t n);
    bool HasData(int32_t n);
    // Bytes stored; wakes a waiting writer or reader.
    int32_t Used();
    int32_t Capacity() const { return m_capacity; }

    // Waits in 2 ms steps for room unless aborted; an aborted write stores nothing.
    void Write(const uint8_t* bytes, int32_t n);
    // Waits in 2 ms steps for n bytes unless aborted; aborted, takes what is there. Returns the count.
    int32_t Read(uint8_t* dest, int32_t n);

    // The first start code whose code byte is stored: bytes before it, and its four bytes.
    bool FindStartCode(int32_t* offset, uint32_t* code);

    // Measures the next complete picture without taking it: from the first start code on, up to the
    // second counted start code (picture, sequence header after a picture, sequence end included).
    // Bytes before the first start code are dropped; so are bytes that hold no start code at all
    // (all but the last three, which may begin one).
    bool ScanStartCodes(int32_t* pictureBytes, int32_t* temporalReference, int32_t* codingType,
                        int32_t* brokenLink);

    // Drops the head of the ring up to the next start code after its first byte (all but the last
    // three bytes when there is none), so a picture that cannot complete does not hold the ring.
    // Returns the bytes dropped.
    int32_t DropHead();

private:
    int32_t UsedLocked() const {
        const int32_t u = m_write - m_read;
        return u < 0 ? u + m_capacity : u;
    }
    int32_t FreeLocked() const { return m_capacity - UsedLocked() - 1; }
    uint8_t At(int32_t offset) const {
        int32_t i = m_read + offset;
        if (i >= m_capacity) i -= m_capacity;
        return m_storage[i];
    }
    uint32_t WordAt(int32_t offset) const {
        return uint32_t(At(offset)) << 24 | uint32_t(At(offset + 1)) << 16 | uint32_t(At(offset + 2)) << 8 |
               At(offset + 3);
    }
    // The first start code at or after `from` (ring order from the read index) with its code byte stored.
    bool FindFrom(int32_t from, int32_t* offset, uint32_t* code) const;
    void Skip(int32_t n) {
        m_read += n;
        if (m_read >= m_capacity) m_read -= m_capacity;
    }

    int32_t m_capacity = 0;
    uint8_t* m_storage = nullptr;
    int32_t m_read = 0;
    int32_t m_write = 0;
    CCritSec m_lock;
    CAMEvent m_event;
    std::atomic<int32_t> m_abort{0};
};

}  // namespace mpvfilter
