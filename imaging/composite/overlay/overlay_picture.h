// The overlay renderer's picture: a copy of an OverlayImageRecord, the pixel memory it describes
// (the client's, or blocks of its own), an origin, and a placement and region of interest in
// render coordinates. Pixel copies between pictures and the line view are in overlay_picture_view.h.
#pragma once

#include <cstddef>
#include <cstdint>

#include "imaging/composite/overlay/overlay_image_record.h"
#include "imaging/composite/overlay/overlay_rect.h"

namespace Lumbo {

constexpr uint32_t kTopLeft = 0;
constexpr uint32_t kBottomLeft = 1;  // the first line in memory is the bottom line

class CPicture {
public:
    // Empty: zero header, no memory, origin kBottomLeft; owns what it later allocates.
    CPicture();
    // With pixels: a picture over client memory (never freed here), rectangles left empty for the
    // caller. Without pixels: own memory of the header's layout, as Allocate.
    CPicture(OverlayImageRecord header, uint32_t origin, uint8_t* pixels, uint32_t pitch, uint8_t* alpha,
             uint32_t alphaPitch, uint32_t alphaAlignment);
    CPicture(const CPicture&) = delete;
    CPicture& operator=(const CPicture&) = delete;
    virtual ~CPicture();

    // A copy of the source's layout and pixels (nothing when source is this picture).
    virtual CPicture& Assign(const CPicture& source);
    virtual bool HasMemory() const;
    virtual bool IsHeaderValid() const;
    virtual bool IsFieldPacked() const { return m_header.interleaved == 0; }
    // Frame-packed: the picture may be rendered as one frame.
    virtual bool IsFramePacked() const { return m_header.interleaved == 1; }
    virtual bool HasAlpha() const { return m_hasAlpha; }
    virtual bool IsStraightAlpha() const { return m_header.shaping == kShapingStraight; }
    virtual bool IsPremultiplied() const { return m_header.shaping == kShapingPremultiplied; }
    virtual bool IsTopFieldFirst() const { return m_header.fieldOrder == kFieldOrderEvenFirst; }
    virtual bool IsBottomFieldFirst() const { return m_header.fieldOrder == kFieldOrderOddFirst; }
    virtual uint32_t GetColorspace() const { return m_header.compression; }
    virtual int32_t GetWidth() const { return m_header.width; }
    virtual int32_t GetHeight() const { return m_header.height; }
    virtual uint32_t GetPlanes() const { return m_header.planes; }
    virtual uint32_t GetBitCount() const { return m_header.bitCount; }
    virtual uint32_t GetBytesPerPixel() const;
    // Plane 3 is the alpha plane; negated for kBottomLeft unless raw.
    virtual int32_t GetPlanePitch(uint32_t plane, bool raw) const;
    virtual int32_t GetPitch(bool raw) const;
    // Bytes of all planes; 64-bit so that a pitch x height past 2^31 cannot wrap into a small block.
    virtual uint64_t GetImageSize() const;
    virtual uint64_t GetPlaneSize(uint32_t plane) const;
    virtual void SetStraightAlpha() { m_header.shaping = kShapingStraight; }
    virtual void SetPremultiplied() { m_header.shaping = kShapingPremultiplied; }

    // Releases what the picture owned and gives it blocks for the header's layout. Packed layouts
    // only (1 or 2 planes): nothing sets planar plane pitches, so planar headers, like invalid
    // ones, get no memory and answer false. Throws std::bad_alloc when a block cannot be had.
    bool Allocate(const OverlayImageRecord* header, uint32_t pitch, uint32_t alphaPitch, uint32_t alphaAlignment);
    void ReleaseMemory();
    // Plane 0 to 2 of a planar picture or the alpha plane (3); the top line of that plane unless raw.
    uint8_t* GetPlaneAddress(uint32_t plane, bool raw) const;

    uint32_t GetOrigin() const { return m_origin; }
    void SetOrigin(uint32_t origin) { m_origin = origin; }
    void SwapFieldOrder();
    bool IsYUV422Packed() const;
    // The packed plane's buffer start (raw) or its top line.
    uint8_t* GetFirstLine(bool raw) const;
    uint32_t GetAlphaAlignment() const { return m_alphaAlignment; }
    // All zero unless the picture has memory.
    void GetHeader(OverlayImageRecord& out) const;
    void SetPlacement(CRect rect);
    void SetROI(CRect rect);
    CRect GetPlacement() const { return m_placement; }
    CRect GetROI() const { return m_roi; }

private:
    void ClearFields();

    OverlayImageRecord m_header;
    uint8_t* m_pixels;
    uint8_t* m_pixelBlock;
    uint32_t m_pitch;
    uint8_t* m_alpha;
    uint8_t* m_alphaBlock;
    uint32_t m_alphaPitch;
    uint32_t m_alphaAlignment;
    bool m_hasAlpha;
    CRect m_placement;
    CRect m_roi;
    uint32_t m_origin;
    // Planar planes: kept for the accessors' rules, never given memory.
    uint8_t* m_planes[4];
    uint8_t* m_planeBlocks[4];
    uint32_t m_planePitches[4];
    bool m_ownsMemory;
};

// (value + alignment - 1) with the low bits cleared; alignment a power of two.
uint32_t AlignUp(uint32_t value, uint32_t alignment);
// The packed pitch of a temporary picture of the header's layout (0 for planar headers).
uint32_t PitchForRecord(const OverlayImageRecord* header);
// The alpha-plane pitch of a 2-plane header (0 otherwise); an alignment of 1 or less counts as 4.
uint32_t AlphaPitchForRecord(const OverlayImageRecord* header, int32_t alignment);
// The largest power of two up to 1024 that divides value (1024 for 0).
uint32_t LargestDividingPowerOfTwo(uint64_t value);

// Every block of the overlay's own pictures and line buffers comes from here; null when it cannot
// be had. A test may make the n-th following request fail (n = 1 the next one; 0 switches failures
// off) and read the size of the last request.
uint8_t* AllocateOverlayBlock(size_t bytes);
void FreeOverlayBlock(uint8_t* block);
void FailOverlayBlockForTesting(uint32_t n);
size_t LastOverlayBlockRequestForTesting();

}  // namespace Lumbo
