/*
 * Brings the colours of a straight-alpha picture to premultiplied form line by line, or gives a
 * picture without alpha an opaque one, for RGB and for packed 4:2:2. Both methods check size,
 * memory and alpha kind before the first write, so a refusal leaves the destination untouched. The
 * line work goes to routines picked for the processor, or to a plain copy for 4:2:2 without alpha,
 * and the destination is marked premultiplied last.
 */
#include "imaging/composite/overlay/overlay_premultiplier.h"

#include <cstring>

#include "imaging/composite/overlay/overlay_processor.h"
#include "imaging/composite/overlay/premultiply_kernels.h"
#include "imaging/model/processor_info.h"

namespace Lumbo {

int32_t CPremultiplier::PremultiplyRGB(CPicture* dst, CPicture* src) {
    const int32_t width = src->GetWidth();
    const int32_t height = src->GetHeight();
    // An empty source counts as done before its format is looked at, and the destination's alpha
    // mark is not set.
    if (width == 0 || height == 0) return 0;
    if (dst->GetBitCount() != 32) return 1;
    if (width > dst->GetWidth() || height > dst->GetHeight()) return 1;
    // Pictures without pixels (or with a layout the walk cannot serve) are refused, not read.
    if (!src->HasMemory() || !dst->HasMemory() || width < 0 || height < 0) return 1;
    const bool premultiply = src->GetBitCount() == 32;
    if (premultiply) {
        if (!src->IsStraightAlpha()) return 1;
    } else if (src->GetBitCount() != 24) {
        return 1;
    }
    const overlay::PremultiplyRoutines r = overlay::SelectPremultiplyRoutines(overlay::OverlayCpuLevel());
    uint8_t* d = dst->GetFirstLine(true);
    const uint8_t* s = src->GetFirstLine(true);
    const ptrdiff_t dp = dst->GetPitch(true);
    const ptrdiff_t sp = src->GetPitch(true);
    for (int32_t y = 0; y < height; ++y, d += dp, s += sp) {
        if (premultiply) overlay::RunPremultiplyRgb(r, d, s, width);
        else overlay::RunExpandRgb(r, d, s, width);
    }
    dst->SetPremultiplied();
    return 0;
}

int32_t CPremultiplier::PremultiplyYUV(CPicture* dst, CPicture* src) {
    if (!dst->IsYUV422Packed() || !src->IsYUV422Packed()) return 1;
    const int32_t width = src->GetWidth();
    const int32_t height = src->GetHeight();
    if (width == 0 || height == 0) return 0;
    if (dst->GetBitCount() != 24) return 1;
    if (width > dst->GetWidth() || height > dst->GetHeight()) return 1;
    if (!src->HasMemory() || !dst->HasMemory() || width < 0 || height < 0) return 1;
    // The bit count includes the alpha plane: 24 is 16 bits of packed 4:2:2 plus 8 of alpha in
    // plane 3, and 16 is the packed data alone.
    const bool premultiply = src->GetBitCount() == 24;
    if (premultiply) {
        if (!src->IsStraightAlpha()) return 1;
    } else if (src->GetBitCount() != 16) {
        return 1;
    }
    uint8_t* d = dst->GetFirstLine(true);
    const uint8_t* s = src->GetFirstLine(true);
    uint8_t* da = dst->GetPlaneAddress(3, true);
    const ptrdiff_t dp = dst->GetPitch(true);
    const ptrdiff_t sp = src->GetPitch(true);
    const ptrdiff_t dap = dst->GetPlanePitch(3, true);
    if (premultiply) {
        const overlay::PremultiplyRoutines r = overlay::SelectPremultiplyRoutines(overlay::OverlayCpuLevel());
        // The source's plane 3 is asked for in this branch alone, since a 16-bit source has no
        // alpha to read.
        const uint8_t* sa = src->GetPlaneAddress(3, true);
        const ptrdiff_t sap = src->GetPlanePitch(3, true);
        for (int32_t y = 0; y < height; ++y, d += dp, s += sp, da += dap, sa += sap)
            overlay::RunPremultiplyYuv(r, d, da, s, sa, width);
    } else {
        // The pixels of each line (an odd width ends with Cb, Y0, Cr) and opaque alpha for them:
        // a line's whole pitch may reach past the end of the last line of a client's buffer.
        const CProcessorInfo* info = CProcessorInfo::GetInstance();
        // Two bytes a pixel, plus one for the Cr of a lone last pixel: width 5 gives 11 bytes, two
        // pairs of 4 and then 3, while width 4 gives 8.
        const int32_t bytes = 2 * width + (width & 1);
        for (int32_t y = 0; y < height; ++y, d += dp, s += sp, da += dap) {
            if (info) info->FastCopy(d, s, bytes);
            else std::memcpy(d, s, static_cast<size_t>(bytes));
            std::memset(da, 0xFF, static_cast<size_t>(width));
        }
    }
    dst->SetPremultiplied();
    return 0;
}

}  // namespace Lumbo
