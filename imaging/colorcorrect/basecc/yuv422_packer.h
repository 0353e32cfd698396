// Converts a YCbCr 4:2:2 picture between three planes (Y, Cb, Cr) and one packed plane of
// Cb, Y0, Cr, Y1 pairs. The planar side is described by a record; its planes have no pitches of
// their own: the luma pitch is the width and the chroma pitch (width + 1) / 2, each rounded up to
// the record's line alignment (4 when it is 0). The packed side's pitch is the caller's.
#pragma once

#include <cstdint>

#include "imaging/composite/overlay/overlay_image_record.h"

namespace BaseCC {

class CYuv422Packer {
public:
    CYuv422Packer() = default;
    CYuv422Packer(const CYuv422Packer&) = default;
    CYuv422Packer& operator=(const CYuv422Packer&) = default;

    // 0x80000003 for a null buffer or record, 0x80000010 for a record that is not three planes of
    // 8-bit YCbCr 4:2:2 (or whose alignment or sizes the pitches cannot follow), 0x80000019 when
    // the processor information object is missing; else the kernel's 0.
    virtual int32_t Pack(uint8_t* dst, int32_t dstPitch, const OverlayImageRecord* record, const uint8_t* srcY,
                         const uint8_t* srcCb, const uint8_t* srcCr, uint32_t fieldMode);
    virtual int32_t Unpack(const OverlayImageRecord* record, uint8_t* dstY, uint8_t* dstCb, uint8_t* dstCr,
                           const uint8_t* src, int32_t srcPitch, uint32_t fieldMode);
    // The kernels, checking nothing.
    virtual int32_t PackSSE2(uint8_t* dst, int32_t dstPitch, const OverlayImageRecord* record, const uint8_t* srcY,
                             const uint8_t* srcCb, const uint8_t* srcCr, uint32_t fieldMode);
    virtual int32_t PackMMX(uint8_t* dst, int32_t dstPitch, const OverlayImageRecord* record, const uint8_t* srcY,
                            const uint8_t* srcCb, const uint8_t* srcCr, uint32_t fieldMode);
    virtual int32_t PackScalar(uint8_t* dst, int32_t dstPitch, const OverlayImageRecord* record, const uint8_t* srcY,
                               const uint8_t* srcCb, const uint8_t* srcCr, uint32_t fieldMode);
    virtual int32_t UnpackSSE2(const OverlayImageRecord* record, uint8_t* dstY, uint8_t* dstCb, uint8_t* dstCr,
                               const uint8_t* src, int32_t srcPitch, uint32_t fieldMode);
    virtual int32_t UnpackMMX(const OverlayImageRecord* record, uint8_t* dstY, uint8_t* dstCb, uint8_t* dstCr,
                              const uint8_t* src, int32_t srcPitch, uint32_t fieldMode);
    virtual int32_t UnpackScalar(const OverlayImageRecord* record, uint8_t* dstY, uint8_t* dstCb, uint8_t* dstCr,
                                 const uint8_t* src, int32_t srcPitch, uint32_t fieldMode);
    virtual ~CYuv422Packer() = default;

    // The plane pitches of a record; false when its alignment is not a power of two up to 4096.
    static bool PlanePitches(const OverlayImageRecord& record, int32_t& lumaPitch, int32_t& chromaPitch);
    // 0, or the status of a record that fails the planar checks.
    static int32_t CheckPlanarRecord(const OverlayImageRecord* record);
};

}  // namespace BaseCC
