/*
 * Translates an image's properties into the fixed header that the overlay renderer reads. The
 * colour space and channel sampling choose the plane count and bit depth, then the alpha kind and
 * the field arrangement are added. Fields are written as the checks proceed, so the status must be
 * tested before the record is used. The pitches are left at zero here.
 */
#include "imaging/composite/overlay/overlay_image_record.h"

#include <cstring>

#include "imaging/composite/overlay/overlay_status.h"
#include "imaging/model/image.h"

int32_t FillOverlayImageRecord(OverlayImageRecord* record, const Oru::Image* image) {
    using namespace Oru;
    // Clearing first gives every field not set below a defined value, among them straight alpha
    // and even-first field order, whose codes are both 0.
    std::memset(record, 0, sizeof *record);
    record->width = static_cast<int32_t>(image->GetWidth());
    record->height = static_cast<int32_t>(image->GetHeight());
    record->size = sizeof(OverlayImageRecord);
    record->lineAlignment = image->GetLineAlignment(0);

    // The renderer reads one packed plane of 8-bit samples (plus the alpha plane of 4:2:2:4):
    // planar, deeper or differently ordered pixels would be read with the wrong layout, past the
    // end of a smaller plane.
    const auto* descriptor = image->GetImageDescriptor();
    // An image without a descriptor counts as not packed and is refused in both colour branches.
    const bool packed8 = descriptor && image->GetPixelPacking() == Packed && descriptor->bitsPerChannel == Bits8;
    bool alphaLayout = false;
    switch (image->GetColorSpace()) {
        case ColorSpaceRGB:
            record->compression = kBiRgb;
            record->planes = 1;
            if (!packed8) return kStatusFormatNotSupported;
            if (image->GetChannelSampling() == Sampling4444) {
                record->bitCount = 32;
                alphaLayout = true;
            } else if (image->GetChannelSampling() == Sampling444) {
                record->bitCount = 24;
            } else {
                return kStatusFormatNotSupported;
            }
            break;
        case ColorSpaceYCrCb:
            record->compression = kBiYuv;
            record->colorSpace = 1;
            record->componentBits = 8;
            record->yuvLayout = kYuvLayoutPacked422;
            record->yuvLayoutVariant = 0;
            if (!packed8 || image->GetComponentOrder() != OrderCbYCr) return kStatusFormatNotSupported;
            if (image->GetNumberOfChannels() == 3 && image->GetChannelSampling() == Sampling422) {
                record->planes = 1;
                record->bitCount = 16;
            } else if (image->GetNumberOfChannels() == 4 && image->GetChannelSampling() == Sampling4224) {
                record->planes = 2;
                // The 24 bits are 16 for packed 4:2:2 plus 8 for the separate alpha plane.
                record->bitCount = 24;
                alphaLayout = true;
            } else {
                return kStatusFormatNotSupported;
            }
            break;
        default:
            return kStatusFormatNotSupported;
    }
    // Shaping is recorded just for layouts that carry alpha; for others it stays straight.
    if (alphaLayout && image->GetPixelShaping() == Shaped) record->shaping = kShapingPremultiplied;

    // Default packing allows rendering as one frame. FieldPacking0 leaves interleaved at 0, so the
    // picture is handled field by field, and a progressive scan contradicts that and is refused.
    switch (image->GetFieldPacking()) {
        case FieldPackingDefault:
            record->interleaved = 1;
            return kOverlayOk;
        case FieldPacking0:
            switch (image->GetScanStyle()) {
                case Progressive: return kStatusFormatNotSupported;
                case InterlacedEvenFirst: record->fieldOrder = kFieldOrderEvenFirst; return kOverlayOk;
                case InterlacedOddFirst: record->fieldOrder = kFieldOrderOddFirst; return kOverlayOk;
                default: return kOverlayOk;
            }
        default:
            return kStatusFormatNotSupported;
    }
}
