/*
 * Keeps compressed video bytes in a circular store between a writer that appends payloads and a
 * reader that removes measured pictures. ScanStartCodes finds how long the next picture is, and
 * Read then takes that many bytes; DropHead makes room when no picture can complete. Both indices
 * are guarded by one lock, which FindFrom expects its caller to hold. Blocked calls release the
 * lock between attempts, and the shared event wakes them early when the other side makes progress.
 */
#include "filters/transform/mpegvideo/es_buffer.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace mpvfilter {

ElementaryStreamBuffer::~ElementaryStreamBuffer() { std::free(m_storage); }

HRESULT ElementaryStreamBuffer::Allocate(int32_t size) {
    CAutoLock lock(&m_lock);
    std::free(m_storage);
    // Storage and capacity are cleared before the size check, so a failed call leaves a ring that
    // reports no space instead of a dangling pointer.
    m_storage = nullptr;
    m_capacity = 0;
    m_read = m_write = 0;
    m_abort = 0;
    if (size <= 0) return E_FAIL;
    m_storage = static_cast<uint8_t*>(std::calloc(static_cast<size_t>(size), 1));
    if (!m_storage) return E_FAIL;
    m_capacity = size;
    return S_OK;
}

void ElementaryStreamBuffer::Reset() {
    m_abort = 1;
    CAutoLock lock(&m_lock);
    // Equal indices mean empty. That is why one byte stays unused: a completely full ring would
    // look the same.
    m_read = m_write = 0;
    m_abort = 0;
}

bool ElementaryStreamBuffer::HasSpace(int32_t n) {
    CAutoLock lock(&m_lock);
    return m_storage && FreeLocked() >= n;
}

bool ElementaryStreamBuffer::HasData(int32_t n) {
    CAutoLock lock(&m_lock);
    return UsedLocked() >= n;
}

int32_t ElementaryStreamBuffer::Used() {
    int32_t used;
    {
        CAutoLock lock(&m_lock);
        used = UsedLocked();
    }
    m_event.Set();
    return used;
}

// Stores all n bytes or none. An n above capacity - 1 can never fit and would wait until an abort,
// so callers test HasSpace first.
void ElementaryStreamBuffer::Write(const uint8_t* bytes, int32_t n) {
    if (n <= 0) return;
    for (;;) {
        {
            CAutoLock lock(&m_lock);
            if (m_abort) return;
            if (m_storage && FreeLocked() >= n) {
                // The copy splits at the end of the storage. With capacity 10, m_write 8 and n 5,
                // two bytes go to the end, three to the start, and m_write goes from 13 back to 3.
                const int32_t first = std::min(n, m_capacity - m_write);
                std::memcpy(m_storage + m_write, bytes, static_cast<size_t>(first));
                std::memcpy(m_storage, bytes + first, static_cast<size_t>(n - first));
                m_write += n;
                if (m_write >= m_capacity) m_write -= m_capacity;
                m_event.Set();
                return;
            }
        }
        // The wait is outside the lock's scope; holding the lock here would keep the reader from
        // freeing room.
        m_event.Wait(2);
    }
}

int32_t ElementaryStreamBuffer::Read(uint8_t* dest, int32_t n) {
    if (n <= 0) return 0;
    for (;;) {
        {
            CAutoLock lock(&m_lock);
            const int32_t used = UsedLocked();
            if (used >= n || m_abort) {
                // Fewer than n bytes are taken only after an abort.
                const int32_t count = std::min(n, used);
                if (count == 0) return 0;
                const int32_t first = std::min(count, m_capacity - m_read);
                std::memcpy(dest, m_storage + m_read, static_cast<size_t>(first));
                std::memcpy(dest + first, m_storage, static_cast<size_t>(count - first));
                Skip(count);
                m_event.Set();
                return count;
            }
        }
        m_event.Wait(2);
    }
}

bool ElementaryStreamBuffer::FindFrom(int32_t from, int32_t* offset, uint32_t* code) const {
    const int32_t used = UsedLocked();
    int32_t k = from;
    while (k + 3 < used) {
        // A zero byte first, searched over the contiguous part of the ring.
        int32_t at = m_read + k;
        if (at >= m_capacity) at -= m_capacity;
        // The run stops at the storage end and three bytes short of the stored data, so a zero
        // found has three stored bytes after it. With capacity 10, m_read 7, 8 bytes used and k 0,
        // it is min(5, 3) = 3.
        const int32_t run = std::min(used - 3 - k, m_capacity - at);
        const void* zero = std::memchr(m_storage + at, 0, static_cast<size_t>(run));
        if (!zero) {
            k += run;
            continue;
        }
        k += static_cast<int32_t>(static_cast<const uint8_t*>(zero) - (m_storage + at));
        if (At(k + 1) != 0) {
            ++k;
            continue;
        }
        // Two zeros: more zeros keep that state; a one ends the prefix; anything else restarts.
        int32_t j = k + 2;
        while (j < used && At(j) == 0) ++j;
        if (j >= used) return false;
        // Stepping back two from the one leaves surplus zeros outside the code: 00 00 00 01 B3
        // gives j = 3 and offset 1.
        if (At(j) == 1) {
            if (j + 1 >= used) return false;  // the code byte is not stored yet
            *offset = j - 2;
            *code = WordAt(j - 2);
            return true;
        }
        // The byte at j is neither zero nor one, so no prefix can contain it.
        k = j + 1;
    }
    return false;
}

bool ElementaryStreamBuffer::FindStartCode(int32_t* offset, uint32_t* code) {
    CAutoLock lock(&m_lock);
    *offset = 0;
    *code = 0;
    return m_storage && FindFrom(0, offset, code);
}

bool ElementaryStreamBuffer::ScanStartCodes(int32_t* pictureBytes, int32_t* temporalReference,
                                            int32_t* codingType, int32_t* brokenLink) {
    *pictureBytes = 0;
    *brokenLink = 0;
    *temporalReference = 0;
    *codingType = 0;
    bool dropped = false;
    bool found = false;
    {
        CAutoLock lock(&m_lock);
        if (!m_storage) return false;
        int32_t offset = 0;
        uint32_t code = 0;
        if (!FindFrom(0, &offset, &code)) {
            // No start code at all: the bytes are junk, apart from a start code's beginning at the end.
            const int32_t junk = UsedLocked() - 3;
            if (junk > 0) {
                Skip(junk);
                dropped = true;
            }
        } else {
            if (offset > 0) {
                Skip(offset);
                dropped = true;
            }
            // Counts boundaries: the first belongs to the picture being measured, the second ends
            // it. Headers at 0 and pictures at 12 and 5000 give 5000 bytes.
            int32_t counted = 0;
            int32_t at = 0;  // the start code examined, from the picture start
            const int32_t used = UsedLocked();
            for (;;) {
                int32_t end = -1;
                switch (code) {
                case kGroupStartCode:
                    // The group header's word holds a 25-bit time code, the closed flag, then
                    // broken_link, which puts the latter at bit 5.
                    if (at + 8 <= used) *brokenLink = static_cast<int32_t>((WordAt(at + 4) >> 5) & 1);
                    break;
                case kPictureStartCode:
                    if (counted == 0 && at + 8 <= used) {
                        const uint32_t w = WordAt(at + 4);
                        *temporalReference = static_cast<int32_t>(w >> 22);
                        *codingType = static_cast<int32_t>((w >> 19) & 7);
                    }
                    if (++counted == 2) end = at;
                    break;
                case kSequenceEndCode:
                    // The end code belongs to the picture before it, so its four bytes are
                    // included: a picture at 0 and an end code at 900 give 904.
                    if (++counted == 2) end = at + 4;
                    break;
                case kSequenceHeaderCode:
                    // A sequence header ahead of the picture is part of it and is not counted.
                    if (counted > 0 && ++counted == 2) end = at;
                    break;
                default:
                    break;
                }
                if (end >= 0) {
                    *pictureBytes = end;
                    found = true;
                    break;
                }
                // Running out of codes leaves the length 0, but picture fields already read stay
                // set; DecodePictures uses them for the last picture of a stream.
                if (at + 4 > used || !FindFrom(at + 4, &offset, &code)) break;
                at = offset;
            }
        }
    }
    if (dropped) m_event.Set();
    return found;
}

int32_t ElementaryStreamBuffer::DropHead() {
    int32_t drop = 0;
    {
        CAutoLock lock(&m_lock);
        if (!m_storage) return 0;
        int32_t offset = 0;
        uint32_t code = 0;
        // Searching from 1 passes over a start code at the head, which would otherwise be found
        // again and drop nothing. With three bytes or fewer the result is 0, which ends the loop
        // in the filter's Receive.
        drop = FindFrom(1, &offset, &code) ? offset : std::max(0, UsedLocked() - 3);
        Skip(drop);
    }
    if (drop) m_event.Set();
    return drop;
}

}  // namespace mpvfilter
