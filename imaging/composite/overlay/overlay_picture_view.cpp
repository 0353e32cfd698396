/*
 * Copies lines between packed pictures and turns placement-relative rectangles into byte
 * addresses, byte counts and line counts for one render call. CopyPicture walks both pictures from
 * the top line down, colour first and the alpha plane in a second pass. A CPictureView snapshots a
 * picture's header, pointers and rectangles when constructed, so the picture's memory must outlive
 * it; a caller may then narrow the region with SetROI before asking for addresses and counts.
 * Addresses and line counts both go through MapLine, which keeps them agreed on the line where a
 * field starts.
 */
#include "imaging/composite/overlay/overlay_picture_view.h"

#include <algorithm>
#include <cstring>

#include "imaging/model/processor_info.h"

namespace Lumbo {

namespace {

// The memcpy path tests n because a negative count cast to size_t would become a huge length.
void Copy(const CProcessorInfo* info, uint8_t* d, const uint8_t* s, int32_t n) {
    if (info) info->FastCopy(d, s, n);
    else if (n > 0) std::memcpy(d, s, static_cast<size_t>(n));
}

// Going through memcpy lets d have any alignment; the tail is written singly, so n = 7 takes one
// word and three bytes.
void FillOpaque(uint8_t* d, int32_t n) {
    const uint32_t opaque = 0xFFFFFFFFu;
    int32_t i = 0;
    for (; i + 4 <= n; i += 4) std::memcpy(d + i, &opaque, 4);
    for (; i < n; ++i) d[i] = 0xFF;
}

}  // namespace

int32_t CopyPicture(CPicture* dst, CPicture* src, int32_t field) {
    // A destination that already has memory keeps its own pixel layout and only has to match in
    // width and height.
    if (!dst->HasMemory()) {
        OverlayImageRecord header;
        src->GetHeader(header);
        // Raw pitches, since the others are negative for kBottomLeft and would become huge in the
        // cast to unsigned.
        dst->Allocate(&header, static_cast<uint32_t>(src->GetPitch(true)),
                      static_cast<uint32_t>(std::max(src->GetPlanePitch(3, true), 0)), src->GetAlphaAlignment());
    }
    if (!src->HasMemory() || !dst->HasMemory()) return 1;
    if (dst->GetWidth() != src->GetWidth() || dst->GetHeight() != src->GetHeight()) return 1;
    if (field < 0 || field > 2) return 1;
    // Planar planes never have memory here (nothing sets their pitches), so both are packed.
    dst->SetOrigin(src->GetOrigin());
    dst->SetROI(src->GetROI());
    dst->SetPlacement(src->GetPlacement());
    const CProcessorInfo* info = CProcessorInfo::GetInstance();

    const int32_t width = src->GetWidth();
    const int32_t height = src->GetHeight();
    const int32_t step = field == 0 ? 1 : 2;
    const int32_t first = field == 2 ? 1 : 0;
    // Both pictures share the source's origin by now. Under kBottomLeft these pitches are
    // negative, yet adding them still moves down the picture: with a pitch of 1920, field 2 starts
    // 1920 bytes before the top line and steps by -3840.
    const ptrdiff_t dPitch = static_cast<ptrdiff_t>(dst->GetPitch(false)) * step;
    const ptrdiff_t sPitch = static_cast<ptrdiff_t>(src->GetPitch(false)) * step;
    uint8_t* d = dst->GetFirstLine(false) + static_cast<ptrdiff_t>(dst->GetPitch(false)) * first;
    const uint8_t* s = src->GetFirstLine(false) + static_cast<ptrdiff_t>(src->GetPitch(false)) * first;
    const uint32_t db = dst->GetBytesPerPixel();
    const uint32_t sb = src->GetBytesPerPixel();
    const uint32_t n = std::min(db, sb);
    for (int32_t y = first; y < height; y += step, d += dPitch, s += sPitch) {
        if (db == sb) {
            Copy(info, d, s, static_cast<int32_t>(db) * width);
        } else if (n >= 2 && n <= 4) {
            // Bytes of a wider destination pixel beyond the source's keep their values.
            for (int32_t x = 0; x < width; ++x) std::memcpy(d + x * db, s + x * sb, n);
        }
    }

    // A source without an alpha plane counts as opaque, so the walked alpha lines become 255.
    if (dst->GetPlanes() == 2) {
        const ptrdiff_t daPitch = static_cast<ptrdiff_t>(dst->GetPlanePitch(3, false)) * step;
        const ptrdiff_t saPitch = static_cast<ptrdiff_t>(src->GetPlanePitch(3, false)) * step;
        uint8_t* da = dst->GetPlaneAddress(3, false) + static_cast<ptrdiff_t>(dst->GetPlanePitch(3, false)) * first;
        const bool srcAlpha = src->GetPlanes() == 2;
        const uint8_t* sa =
            srcAlpha ? src->GetPlaneAddress(3, false) + static_cast<ptrdiff_t>(src->GetPlanePitch(3, false)) * first
                     : nullptr;
        for (int32_t y = first; y < height; y += step, da += daPitch) {
            if (srcAlpha) {
                Copy(info, da, sa, width);
                sa += saPitch;
            } else {
                FillOpaque(da, width);
            }
        }
    }
    return 0;
}

CPictureView::CPictureView(const CPicture& picture, uint32_t fieldOrder, uint32_t field, bool keepPacking)
    : m_pixels(nullptr),
      m_pitch(0),
      m_alpha(nullptr),
      m_alphaPitch(0),
      m_bytesPerPixel(0),
      m_placement(0, 0, 0, 0),
      m_roi(0, 0, 0, 0),
      m_origin(kTopLeft),
      m_field(field),
      m_lineShiftOn(false),
      m_lineShift(0) {
    std::memset(&m_header, 0, sizeof m_header);
    if (!picture.HasMemory()) return;
    picture.GetHeader(m_header);
    m_bytesPerPixel = picture.GetBytesPerPixel();
    // Raw start and raw pitch, because MemoryLine applies the origin later; top-line values here
    // would flip the picture twice.
    m_pixels = picture.GetFirstLine(true);
    m_pitch = static_cast<uint32_t>(picture.GetPitch(true));
    if (picture.HasAlpha()) {
        m_alpha = picture.GetPlaneAddress(3, true);
        m_alphaPitch = static_cast<uint32_t>(picture.GetPlanePitch(3, true));
    }
    m_placement = picture.GetPlacement();
    m_roi = picture.GetROI();
    m_origin = picture.GetOrigin();
    // Changes only the view's copy of the header. From here MapLine takes its field-packed branch
    // instead of the line shift.
    if (!keepPacking && field != 0 && m_header.interleaved == 1) {
        m_header.interleaved = 0;
        if (fieldOrder == 0) m_header.fieldOrder = kFieldOrderEvenFirst;
        else if (fieldOrder == 1) m_header.fieldOrder = kFieldOrderOddFirst;
    }
}

bool CPictureView::SetROI(const CRect& r) {
    if (std::max(m_placement.left, r.left) != r.left || std::max(m_placement.top, r.top) != r.top ||
        std::min(m_placement.right, r.right) != r.right || std::min(m_placement.bottom, r.bottom) != r.bottom)
        return false;
    m_roi = r;
    return true;
}

// Field 1 moves an odd line down to the next even one (3 becomes 4), field 2 an even line to the
// next odd one (4 becomes 5). The result can lie one past a region's end, which the line counts
// clamp to zero.
int32_t CPictureView::MapLine(int32_t y) const {
    if (m_header.interleaved == 0) {
        if (m_field == 1 && (y & 1)) return y + 1;
        if (m_field == 2 && !(y & 1)) return y + 1;
        return y;
    }
    if (m_header.interleaved == 1 && m_lineShiftOn && m_lineShift > 0) return y + m_lineShift;
    return y;
}

int64_t CPictureView::MemoryLine(int32_t dy) const {
    int64_t line = MapLine(dy);
    if (m_origin == kBottomLeft) line = static_cast<int64_t>(m_header.height) - line - 1;
    return line;
}

uint8_t* CPictureView::GetAddressOf(const CRect& rect) const {
    if (!m_pixels) return nullptr;
    return m_pixels + MemoryLine(rect.top - m_placement.top) * static_cast<int64_t>(m_pitch) +
           GetColumnOffset(rect.left - m_placement.left);
}

uint8_t* CPictureView::GetPlaneAddressOf(const CRect& rect, uint32_t plane) const {
    if (plane != 3 || !m_alpha) return nullptr;
    return m_alpha + MemoryLine(rect.top - m_placement.top) * static_cast<int64_t>(m_alphaPitch) +
           (rect.left - m_placement.left);
}

int32_t CPictureView::GetColumnOffset(int32_t dx) const {
    const int32_t b = static_cast<int32_t>(m_bytesPerPixel) * dx;
    if (m_header.compression == kBiRgb) return b;
    // An odd pixel starts at its Y, the last byte of its pair: at 2 bytes per pixel, dx = 3 gives
    // 7.
    if (m_header.compression == kBiYuv) return b + (dx & 1);
    return 0;
}

int32_t CPictureView::GetLineBytesOf(const CRect& rect) const {
    const int32_t n = rect.right - rect.left;
    const int32_t b = static_cast<int32_t>(m_bytesPerPixel) * n;
    if (m_header.compression == kBiRgb) return b;
    if (m_header.compression != kBiYuv) return 0;
    // An even run has the same size from either start: two pixels from an odd one are Y, then Cb,
    // Y, Cr, 4 bytes.
    if (!(n & 1)) return b;
    return (rect.left & 1) ? b - 1 : b + 1;
}

int32_t CPictureView::GetPlaneLineBytesOf(const CRect& rect, uint32_t plane) const {
    if (plane != 3) return 0;
    if (m_header.compression != kBiRgb && m_header.compression != kBiYuv) return 0;
    return rect.right - rect.left;
}

int32_t CPictureView::GetUpperLines(const CRect& rect) const {
    const int32_t a = m_roi.top - m_placement.top;
    const int32_t t = rect.top - m_placement.top;
    // Counts from the region's first line in the field: region top 0, rect top 5 and field 2 give
    // 5 - 1 = 4 lines.
    return std::max(0, t - MapLine(a));
}

int32_t CPictureView::GetMiddleLines(const CRect& rect, bool* shifted) const {
    const int32_t d = rect.top - m_placement.top;
    const int32_t m = MapLine(d);
    if (shifted) *shifted = m != d;
    return std::max(0, (rect.bottom - rect.top) - (m - d));
}

int32_t CPictureView::GetLowerLines(const CRect& rect) const {
    const int32_t b = rect.bottom - m_placement.top;
    const int32_t e = m_roi.bottom - m_placement.top;
    return std::max(0, e - MapLine(b));
}

}  // namespace Lumbo
