// The overlay renderer: lays a foreground picture over a background picture into a result, by
// frame or by field, at whole (or, for callers that ask, sub-pixel) positions. All frames and
// regions of one call lie in the background's pixel coordinates.
#pragma once

#include <cstdint>

#include "imaging/composite/overlay/overlay_image_record.h"
#include "imaging/composite/overlay/overlay_picture.h"
#include "imaging/composite/overlay/overlay_rect.h"

class CProcessorInfo;

namespace Mixup {

class COverlayParams {
public:
    // mode 0 whole frame, 1 fields; selector (mode 1) 0 first field, 1 second, 2 both; fieldOrder 1
    // renders field 2 first. The background's record is copied.
    COverlayParams(uint32_t compression, bool backgroundHasAlpha, uint32_t mode, uint32_t selector,
                   uint32_t fieldOrder, const OverlayImageRecord* backgroundHeader);
    virtual ~COverlayParams() = default;
    virtual uint32_t GetBackgroundColorspace() const { return compression_; }
    virtual bool BackgroundHasAlpha() const { return backgroundHasAlpha_; }
    virtual bool IsFrame() const { return mode_ == 0; }
    virtual bool IsBothFields() const { return mode_ == 1 && selector_ == 2; }
    virtual bool IsFirstField() const { return mode_ == 1 && selector_ == 0; }
    virtual uint32_t GetFieldOrder() const { return fieldOrder_; }
    virtual void GetBackgroundHeader(OverlayImageRecord* out) const { *out = header_; }

private:
    uint32_t mode_;
    uint32_t selector_;
    uint32_t fieldOrder_;
    uint32_t compression_;
    bool backgroundHasAlpha_;
    OverlayImageRecord header_;
};

class COverlay {
public:
    COverlay();
    virtual ~COverlay() = default;
    COverlay(const COverlay&) = delete;
    COverlay& operator=(const COverlay&) = delete;

    // The alpha-plane alignment of the renderer's temporary pictures.
    static uint32_t GetTempAlignment() { return 64; }

    // Position in percent of the result region's size; the sub-pixel blend runs only with a
    // quality above 0 and a sub-pixel flag. The caller's pictures keep their pixels: a picture that
    // must be premultiplied is premultiplied into a temporary. On success the result is marked
    // premultiplied or straight as its pixels were rendered.
    int32_t Render(const COverlayParams& params, Lumbo::CPicture* result, Lumbo::CPicture* foreground,
                   Lumbo::CPicture* background, double positionX, double positionY, bool horizontalSubPixel,
                   bool verticalSubPixel, uint32_t quality);
    int32_t RenderFrame(Lumbo::CPicture* result, Lumbo::CPicture* foreground, Lumbo::CPicture* background,
                        double positionX, double positionY, bool horizontal, bool vertical, uint32_t quality);
    int32_t RenderField(Lumbo::CPicture* result, Lumbo::CPicture* foreground, Lumbo::CPicture* background,
                        double positionX, double positionY, bool horizontal, bool vertical, uint32_t quality,
                        int32_t field);
    int32_t RenderRGB(Lumbo::CPicture* result, Lumbo::CPicture* foreground, Lumbo::CPicture* background,
                      double positionX, double positionY, bool horizontal, bool vertical, uint32_t quality,
                      int32_t field);
    int32_t RenderYUV(Lumbo::CPicture* result, Lumbo::CPicture* foreground, Lumbo::CPicture* background,
                      double positionX, double positionY, bool horizontal, bool vertical, uint32_t quality,
                      int32_t field);

    // Copy the source's part over the destination's region, black elsewhere in the region.
    // 0, or 3 for bit counts that are not 24/32 (RGB), 16/24 (4:2:2) or that differ.
    int32_t CenterRGB(Lumbo::CPicture* destination, Lumbo::CPicture* source, int32_t field);
    int32_t CenterYUV(Lumbo::CPicture* destination, Lumbo::CPicture* source, int32_t field);

    // Whole-pixel blends: 0, or 3 (RGB) / 1 (4:2:2) for unsupported bit counts, nothing written.
    int32_t RenderRGB0(Lumbo::CPicture* destination, Lumbo::CPicture* background, Lumbo::CPicture* foreground,
                       const Lumbo::CRectD* overlap, int32_t field);
    int32_t RenderYUV0(Lumbo::CPicture* destination, Lumbo::CPicture* background, Lumbo::CPicture* foreground,
                       const Lumbo::CRectD* overlap, int32_t field);

    // Sub-pixel blends: the foreground moved by `target` (pixels, x to the right, y upwards) is
    // interpolated with its left and upper neighbours (horizontal, vertical or both) and blended.
    // 0; 3 (RGB) / 1 (4:2:2) for unsupported bit counts, nothing written; 4 when a line buffer
    // cannot be had (only the lines above the foreground written).
    int32_t RenderRGB1(Lumbo::CPicture* destination, Lumbo::CPicture* background, Lumbo::CPicture* foreground,
                       const Lumbo::CRectD* overlap, Lumbo::CPointD target, bool horizontal, bool vertical,
                       int32_t field);
    int32_t RenderYUV1(Lumbo::CPicture* destination, Lumbo::CPicture* background, Lumbo::CPicture* foreground,
                       const Lumbo::CRectD* overlap, Lumbo::CPointD target, bool horizontal, bool vertical,
                       int32_t field);

    const uint8_t* BlackLine() const { return blackLine_; }
    const uint8_t* ScratchLine() const { return reinterpret_cast<const uint8_t*>(scratchLine_); }

private:
    enum class Kind { Rgb, Yuv };
    int32_t RenderKind(Kind kind, Lumbo::CPicture* result, Lumbo::CPicture* foreground, Lumbo::CPicture* background,
                       double positionX, double positionY, bool horizontal, bool vertical, uint32_t quality,
                       int32_t field);
    int32_t Center(Kind kind, Lumbo::CPicture* destination, Lumbo::CPicture* source, int32_t field);
    int32_t RenderSubPixel(Kind kind, Lumbo::CPicture* destination, Lumbo::CPicture* background,
                           Lumbo::CPicture* foreground, const Lumbo::CRectD* overlap, Lumbo::CPointD target,
                           bool horizontal, bool vertical, int32_t field);

    CProcessorInfo* processorInfo_;
    // 1000 black 4:2:2 pixels: the bytes 0x80, 0x10 repeated.
    uint8_t blackLine_[2000];
    uint32_t scratchLine_[1000];
    uint32_t fieldOrder_;
};

}  // namespace Mixup
