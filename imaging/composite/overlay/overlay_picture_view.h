// Copying pictures, and the flat line view through which the blends address a picture's lines.
#pragma once

#include <cstdint>

#include "imaging/composite/overlay/overlay_image_record.h"
#include "imaging/composite/overlay/overlay_picture.h"
#include "imaging/composite/overlay/overlay_rect.h"

namespace Lumbo {

// Copies every line (field 0), the even lines (1) or the odd lines (2), counted from each picture's
// top line; a destination without memory first gets the source's layout. Answers 1 when nothing
// was copied: a picture without memory (planar pictures never have any) or different sizes.
int32_t CopyPicture(CPicture* destination, CPicture* source, int32_t field);

// A picture's header, buffers and rectangles for one render call, with the field being rendered.
// Line indices are relative to the placement's top, columns to its left. The view owns nothing.
class CPictureView {
public:
    // keepPacking false: a frame-packed picture rendered by field is walked as field-packed, in
    // the renderer's field order (0 even lines first, 1 odd lines first).
    CPictureView(const CPicture& picture, uint32_t fieldOrder, uint32_t field, bool keepPacking);

    // Accepted only inside the placement.
    bool SetROI(const CRect& rect);
    int32_t MapLine(int32_t line) const;
    uint8_t* GetAddressOf(const CRect& rect) const;
    uint8_t* GetAddress() const { return GetAddressOf(m_roi); }
    // The alpha byte of the rectangle's first pixel (plane 3 only).
    uint8_t* GetPlaneAddressOf(const CRect& rect, uint32_t plane) const;
    uint8_t* GetPlaneAddress(uint32_t plane) const { return GetPlaneAddressOf(m_roi, plane); }
    // In packed 4:2:2 an even pixel owns Cb, Y, Cr of its pair and an odd pixel only its Y.
    int32_t GetColumnOffset(int32_t dx) const;
    int32_t GetLineBytesOf(const CRect& rect) const;
    int32_t GetLineBytes() const { return GetLineBytesOf(m_roi); }
    int32_t GetPlaneLineBytesOf(const CRect& rect, uint32_t plane) const;
    int32_t GetPlaneLineBytes(uint32_t plane) const { return GetPlaneLineBytesOf(m_roi, plane); }
    // Lines of the region above, inside and below rect; `shifted` says whether the field mapping
    // moved rect's first line.
    int32_t GetUpperLines(const CRect& rect) const;
    int32_t GetMiddleLines(const CRect& rect, bool* shifted = nullptr) const;
    int32_t GetMiddleLines() const { return GetMiddleLines(m_roi); }
    int32_t GetLowerLines(const CRect& rect) const;
    int32_t GetLeftPixels(const CRect& rect) const { return rect.left - m_roi.left; }
    int32_t GetMiddlePixels(const CRect& rect) const { return rect.right - rect.left; }
    int32_t GetRightPixels(const CRect& rect) const { return m_roi.right - rect.right; }
    int32_t GetROIWidth() const { return m_roi.right - m_roi.left; }
    void SetLineShift(int32_t shift) {
        m_lineShiftOn = true;
        m_lineShift = shift;
    }
    CRect GetPlacement() const { return m_placement; }
    CRect GetROI() const { return m_roi; }
    const OverlayImageRecord& GetHeader() const { return m_header; }
    uint32_t GetBytesPerPixel() const { return m_bytesPerPixel; }
    uint32_t GetOrigin() const { return m_origin; }

private:
    // The memory line of a placement-relative line, after field mapping and origin.
    int64_t MemoryLine(int32_t dy) const;

    OverlayImageRecord m_header;
    uint8_t* m_pixels;
    uint32_t m_pitch;
    uint8_t* m_alpha;
    uint32_t m_alphaPitch;
    uint32_t m_bytesPerPixel;
    CRect m_placement;
    CRect m_roi;
    uint32_t m_origin;
    uint32_t m_field;
    bool m_lineShiftOn;
    int32_t m_lineShift;
};

}  // namespace Lumbo
