/*
 * Holds one picture's pixel memory and geometry, either in blocks it allocates or in memory a
 * client lends. Allocate replaces what was held: it releases old blocks, takes over the header and
 * pitches, checks the sizes they give and then obtains aligned blocks. The ownership flag decides
 * whether ReleaseMemory frees anything. The address and pitch getters belong together: with raw
 * false, a bottom-left picture gives its top line and a negative pitch, so callers walk down the
 * image whatever the origin.
 */
#include "imaging/composite/overlay/overlay_picture.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>

#include "imaging/composite/overlay/overlay_picture_view.h"

namespace Lumbo {

namespace {

// Extra bytes every block carries beyond its size and alignment slack.
constexpr uint64_t kBlockSlack = 1056;
// Requests above this are answered as out of memory rather than handed to the allocator.
constexpr uint64_t kLargestBlock = uint64_t(1) << 40;

// Zero means no forced failure; otherwise the count of requests up to and including the one that
// fails.
std::atomic<uint32_t> g_failCountdown{0};
std::atomic<size_t> g_lastRequest{0};

bool IsPowerOfTwo(uint32_t v) { return v != 0 && (v & (v - 1)) == 0; }

// A block of size + alignment + slack bytes and its start aligned within it; throws when it
// cannot be had.
void GetBlock(uint64_t size, uint32_t alignment, uint8_t*& block, uint8_t*& start) {
    // Aligning the start can use up to alignment - 1 bytes, so that room is added to the request.
    const uint64_t bytes = size + alignment + kBlockSlack;
    block = bytes > kLargestBlock ? nullptr : AllocateOverlayBlock(static_cast<size_t>(bytes));
    if (!block) throw std::bad_alloc();
    const uintptr_t a = reinterpret_cast<uintptr_t>(block);
    // Rounds the address up to the alignment, which must be a power of two. For address 1003 and
    // alignment 16, 1018 is cut to 1008 and the start lies 5 bytes into the block.
    start = block + (((a + alignment - 1) & ~uintptr_t(alignment - 1)) - a);
}

}  // namespace

uint8_t* AllocateOverlayBlock(size_t bytes) {
    g_lastRequest.store(bytes);
    // Each request takes one off the countdown unless it is zero; a failed exchange reloads n and
    // tries again. Afterwards n is the value before the decrement, so 1 marks the request that
    // must fail. A countdown of 3 fails the third request.
    uint32_t n = g_failCountdown.load();
    while (n != 0 && !g_failCountdown.compare_exchange_weak(n, n - 1)) {
    }
    if (n == 1) return nullptr;
    return new (std::nothrow) uint8_t[bytes];
}

void FreeOverlayBlock(uint8_t* block) { delete[] block; }

void FailOverlayBlockForTesting(uint32_t n) { g_failCountdown.store(n); }

size_t LastOverlayBlockRequestForTesting() { return g_lastRequest.load(); }

// The alignment must be a power of two, since 0 - alignment then masks off the low bits: 2157 with
// alignment 16 gives 2160. A value close to the 32-bit limit would wrap.
uint32_t AlignUp(uint32_t value, uint32_t alignment) { return (value + alignment - 1) & (0u - alignment); }

uint32_t LargestDividingPowerOfTwo(uint64_t value) {
    // The search starts at 1024, so that is the largest answer, and also the answer for 0. A pitch
    // of 2880 gives 64.
    uint32_t d = 1024;
    while (value % d != 0 && d > 1) d /= 2;
    return d;
}

uint32_t PitchForRecord(const OverlayImageRecord* header) {
    if (header->planes > 2) return 0;
    uint32_t bytesPerPixel = header->bitCount / 8u;
    // The alpha plane's byte is not part of the packed line: 24 bits over two planes leave 2 bytes
    // per pixel.
    if (header->planes == 2) bytesPerPixel -= 1;
    const uint32_t a =
        header->size >= 144 && static_cast<int32_t>(header->lineAlignment) > 0 ? header->lineAlignment : 4;
    return AlignUp(static_cast<uint32_t>(header->width) * bytesPerPixel, a);
}

uint32_t AlphaPitchForRecord(const OverlayImageRecord* header, int32_t alignment) {
    if (header->planes != 2) return 0;
    // Alpha takes one byte per pixel. An alignment of 1 or less, negative values included, falls
    // back to 4.
    return AlignUp(static_cast<uint32_t>(header->width), alignment <= 1 ? 4u : static_cast<uint32_t>(alignment));
}

CPicture::CPicture() {
    ClearFields();
    m_ownsMemory = true;
}

// Frees nothing, so it must run only while no owned block is held; the constructors call it first.
void CPicture::ClearFields() {
    std::memset(&m_header, 0, sizeof m_header);
    m_pixels = m_pixelBlock = m_alpha = m_alphaBlock = nullptr;
    m_pitch = m_alphaPitch = 0;
    m_alphaAlignment = 4;
    m_hasAlpha = false;
    m_placement = CRect(0, 0, 0, 0);
    m_roi = CRect(0, 0, 0, 0);
    m_origin = kBottomLeft;
    for (int i = 0; i < 4; ++i) {
        m_planes[i] = m_planeBlocks[i] = nullptr;
        m_planePitches[i] = 0;
    }
    m_ownsMemory = true;
}

CPicture::CPicture(OverlayImageRecord header, uint32_t origin, uint8_t* pixels, uint32_t pitch, uint8_t* alpha,
                   uint32_t alphaPitch, uint32_t alphaAlignment) {
    // Null pixels make the picture allocate and own its memory; otherwise it borrows the caller's.
    // A borrowed picture keeps the empty placement and region set here until SetPlacement and
    // SetROI are called.
    ClearFields();
    m_origin = origin;
    m_ownsMemory = true;
    if (!pixels) {
        // A constructor that throws runs no destructor: release what was obtained before rethrowing.
        try {
            Allocate(&header, pitch, alphaPitch, alphaAlignment);
        } catch (...) {
            ReleaseMemory();
            throw;
        }
        return;
    }
    m_header = header;
    m_pixels = m_pixelBlock = pixels;
    m_alpha = m_alphaBlock = alpha;
    m_pitch = pitch;
    m_header.pitch = pitch;
    m_alphaPitch = alphaPitch;
    m_alphaAlignment = alphaAlignment;
    m_hasAlpha = (header.compression == kBiRgb && header.bitCount == 32 && header.planes == 1) ||
                 header.planes == 4 ||
                 (header.size >= 160 && header.compression == kBiYuv && header.yuvLayout == kYuvLayoutPacked422 &&
                  header.yuvLayoutVariant == 0 && header.bitCount == 24 && header.planes == 2);
    m_ownsMemory = false;
    // The recorded alignment is measured, not taken from the caller: a pitch divisible by 64 with
    // a first line divisible by just 16 gives 16, which then holds for every line. The header and
    // pitch must be set before this, as GetFirstLine reads them.
    m_header.lineAlignment = std::min(LargestDividingPowerOfTwo(m_pitch),
                                      LargestDividingPowerOfTwo(reinterpret_cast<uintptr_t>(GetFirstLine(false))));
    if (m_hasAlpha && (header.planes == 2 || header.planes == 4)) {
        m_alphaAlignment = std::min(
            LargestDividingPowerOfTwo(static_cast<uint32_t>(GetPlanePitch(3, true))),
            LargestDividingPowerOfTwo(reinterpret_cast<uintptr_t>(GetPlaneAddress(3, false))));
    }
}

CPicture::~CPicture() { ReleaseMemory(); }

CPicture& CPicture::Assign(const CPicture& source) {
    // Without this test, Allocate would free the very pixels that are about to be copied.
    if (&source == this) return *this;
    Allocate(&source.m_header, source.m_pitch, source.m_alphaPitch, source.m_alphaAlignment);
    CopyPicture(this, const_cast<CPicture*>(&source), 0);
    return *this;
}

void CPicture::ReleaseMemory() {
    // Borrowed memory is left alone and its pointers stay set. Owned pointers are cleared once
    // freed, so a second call does nothing.
    if (!m_ownsMemory) return;
    auto release = [](uint8_t*& block, uint8_t*& start, uint32_t& pitch) {
        if (!block) return;
        FreeOverlayBlock(block);
        block = start = nullptr;
        pitch = 0;
    };
    release(m_pixelBlock, m_pixels, m_pitch);
    release(m_alphaBlock, m_alpha, m_alphaPitch);
    for (int i = 0; i < 4; ++i) release(m_planeBlocks[i], m_planes[i], m_planePitches[i]);
}

bool CPicture::Allocate(const OverlayImageRecord* header, uint32_t pitch, uint32_t alphaPitch,
                        uint32_t alphaAlignment) {
    ReleaseMemory();
    // A client picture forgets the client's pointers: from here on it owns what it holds.
    m_pixels = m_pixelBlock = m_alpha = m_alphaBlock = nullptr;
    m_pitch = m_alphaPitch = 0;
    m_ownsMemory = true;
    // The header and pitches are stored before the checks because the size getters compute from
    // the members. A false return therefore leaves the new header in place with no pixels, which
    // HasMemory reports as false.
    m_header = *header;
    m_header.pitch = pitch;
    m_pitch = pitch;
    m_alphaPitch = alphaPitch;
    m_alphaAlignment = alphaAlignment;
    const uint32_t planes = m_header.planes;
    const uint32_t bits = m_header.bitCount;
    m_hasAlpha = (planes == 1 && bits == 32) || (planes == 2 && bits == 24) || planes == 4;
    if (m_hasAlpha && alphaAlignment == 0)
        m_alphaAlignment = m_header.lineAlignment != 0 ? m_header.lineAlignment : 4;

    const uint64_t imageSize = GetImageSize();
    // A picture without a separate alpha plane gets a dummy size of 1, so the zero test below does
    // not reject it.
    const uint64_t alphaSize = planes == 2 ? GetPlaneSize(3) : 1;
    if (!IsHeaderValid() || planes > 2 || imageSize == 0 || alphaSize == 0 ||
        !IsPowerOfTwo(m_header.lineAlignment) || (planes == 2 && !IsPowerOfTwo(m_alphaAlignment)))
        return false;
    GetBlock(imageSize, m_header.lineAlignment, m_pixelBlock, m_pixels);
    // If this throws, the pixel block is already held by its member, so ReleaseMemory can still
    // free it.
    if (planes == 2) GetBlock(alphaSize, m_alphaAlignment, m_alphaBlock, m_alpha);
    m_placement = CRect(0, 0, m_header.width, m_header.height);
    m_roi = m_placement;
    return true;
}

bool CPicture::HasMemory() const {
    bool present;
    switch (m_header.planes) {
        case 1: present = m_pixels != nullptr; break;
        case 2: present = m_pixels != nullptr && m_alpha != nullptr; break;
        case 3: present = m_planes[0] && m_planes[1] && m_planes[2]; break;
        case 4: present = m_planes[0] && m_planes[1] && m_planes[2] && m_planes[3]; break;
        default: present = false;
    }
    return present && IsHeaderValid();
}

bool CPicture::IsHeaderValid() const {
    const uint32_t bits = m_header.bitCount;
    return m_header.size >= 40 && m_header.width > 0 && m_header.height > 0 && m_header.planes >= 1 &&
           m_header.planes <= 4 && (bits == 16 || bits == 24 || bits == 32 || bits == 48) &&
           (m_header.compression == kBiRgb || m_header.compression == kBiYuv);
}

uint32_t CPicture::GetBytesPerPixel() const {
    if (!IsHeaderValid()) return 0;
    if (m_header.planes == 1) return m_header.bitCount / 8u;
    if (m_header.planes == 2) return m_header.bitCount / 8u - 1;
    // Planar pictures have no single packed pixel size and give 0, as an invalid header does.
    return 0;
}

int32_t CPicture::GetPitch(bool raw) const {
    const int32_t p = static_cast<int32_t>(m_pitch);
    // The negative pitch pairs with GetFirstLine(false): adding it moves one line down in a
    // picture stored bottom line first.
    return !raw && m_origin == kBottomLeft ? -p : p;
}

int32_t CPicture::GetPlanePitch(uint32_t plane, bool raw) const {
    const uint32_t planes = m_header.planes;
    if (!IsHeaderValid() || planes < 2) return 0;
    uint32_t v = 0;
    if (m_header.compression == kBiRgb) {
        v = m_pitch;
    } else if (m_header.compression == kBiYuv && m_header.size >= 160) {
        switch (m_header.yuvLayout) {
            case kYuvLayoutPlanar:
                if (plane <= 2) v = m_planePitches[plane];
                else if (plane == 3) v = planes == 4 ? m_planePitches[3] : 0;
                break;
            case kYuvLayoutCommonPitch: v = plane == 3 && planes != 4 ? 0 : m_pitch; break;
            // In the packed layout just the alpha plane has a plane pitch; the pixels' pitch comes
            // from GetPitch.
            case kYuvLayoutPacked422: v = plane == 3 ? m_alphaPitch : 0; break;
            default: break;
        }
    }
    const int32_t p = static_cast<int32_t>(v);
    return !raw && m_origin == kBottomLeft ? -p : p;
}

uint8_t* CPicture::GetPlaneAddress(uint32_t plane, bool raw) const {
    if (!IsHeaderValid() || m_header.planes < 2) return nullptr;
    uint8_t* a = nullptr;
    if (plane <= 2) a = m_planes[plane];
    else if (plane == 3) a = m_header.planes == 4 ? m_planes[3] : m_header.planes == 2 ? m_alpha : nullptr;
    if (!a || raw || m_origin != kBottomLeft || m_header.height <= 0) return a;
    // The pitch is negative here, so subtracting moves forward to the last stored line, which is
    // the top one. With 720 bytes per line and 486 lines, that is 720 * 485 = 349200 bytes on.
    return a - static_cast<ptrdiff_t>(GetPlanePitch(plane, false)) * (m_header.height - 1);
}

uint64_t CPicture::GetPlaneSize(uint32_t plane) const {
    if (!IsHeaderValid()) return 0;
    if (m_header.compression == kBiYuv && m_header.size < 160) return 0;
    const int64_t p = GetPlanePitch(plane, false);
    // The sign only tells the direction, so the size uses the pitch's magnitude, multiplied in 64
    // bits.
    return static_cast<uint64_t>(p < 0 ? -p : p) * static_cast<uint64_t>(m_header.height);
}

uint64_t CPicture::GetImageSize() const {
    if (!IsHeaderValid()) return 0;
    const int64_t p = GetPitch(false);
    const uint64_t packed = static_cast<uint64_t>(p < 0 ? -p : p) * static_cast<uint64_t>(m_header.height);
    const uint32_t planes = m_header.planes;
    if (m_header.compression == kBiRgb) return planes == 1 ? packed : 0;
    const bool variant0 = m_header.yuvLayoutVariant == 0;
    if (planes <= 2 && m_header.yuvLayout == kYuvLayoutPacked422 && variant0) return packed;
    if (planes >= 3 && m_header.yuvLayout == kYuvLayoutPlanar && variant0)
        return GetPlaneSize(0) + 2 * GetPlaneSize(1) + (planes == 4 ? GetPlaneSize(3) : 0);
    if (m_header.yuvLayout == kYuvLayoutCommonPitch && variant0) return packed;
    return 0;
}

void CPicture::SwapFieldOrder() {
    if (m_header.fieldOrder == kFieldOrderEvenFirst) m_header.fieldOrder = kFieldOrderOddFirst;
    else if (m_header.fieldOrder == kFieldOrderOddFirst) m_header.fieldOrder = kFieldOrderEvenFirst;
}

bool CPicture::IsYUV422Packed() const {
    return m_header.size >= 160 && m_header.compression == kBiYuv && m_header.yuvLayout == kYuvLayoutPacked422 &&
           m_header.yuvLayoutVariant == 0;
}

uint8_t* CPicture::GetFirstLine(bool raw) const {
    if (!m_pixels || raw || m_origin != kBottomLeft || m_header.height <= 0) return m_pixels;
    return m_pixels - static_cast<ptrdiff_t>(GetPitch(false)) * (m_header.height - 1);
}

void CPicture::GetHeader(OverlayImageRecord& out) const {
    std::memset(&out, 0, sizeof out);
    // Without usable memory the caller gets an all-zero header, whose size of 0 fails the header
    // check.
    if (HasMemory()) out = m_header;
}

void CPicture::SetPlacement(CRect rect) {
    if (rect != m_placement) m_placement.Set(rect.left, rect.top, rect.right, rect.bottom);
}

void CPicture::SetROI(CRect rect) {
    if (rect != m_roi) m_roi.Set(rect.left, rect.top, rect.right, rect.bottom);
}

}  // namespace Lumbo
