// The 160-byte picture header through which the overlay renderer and the base colour corrector see
// an image. Its first 20 bytes have the layout of a bitmap information header; every byte not named
// below is zero.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Oru {
class Image;
}

constexpr uint32_t kBiRgb = 0;
constexpr uint32_t kBiYuv = 0x56555940;  // the bytes "@YUV"

constexpr uint32_t kShapingStraight = 0;
constexpr uint32_t kShapingPremultiplied = 2;
constexpr uint32_t kFieldOrderEvenFirst = 0;
constexpr uint32_t kFieldOrderOddFirst = 32;
// YUV layout codes: one interleaved plane Cb Y0 Cr Y1, separate planes, one common pitch.
constexpr uint32_t kYuvLayoutPacked422 = 512;
constexpr uint32_t kYuvLayoutPlanar = 0;
constexpr uint32_t kYuvLayoutCommonPitch = 16;

struct OverlayImageRecord {
    uint32_t size;          // 160 for a full record
    int32_t width;
    int32_t height;
    uint16_t planes;        // 1 packed; 2 packed plus an 8-bit alpha plane; 3 planar; 4 planar plus alpha
    uint16_t bitCount;      // over all planes: 32 RGBA, 24 RGB or 4:2:2 + alpha, 16 packed 4:2:2
    uint32_t compression;   // kBiRgb or kBiYuv
    uint8_t reserved20[32];
    uint32_t shaping;       // kShapingStraight or kShapingPremultiplied
    uint32_t fieldOrder;    // kFieldOrderEvenFirst or kFieldOrderOddFirst
    uint8_t reserved60[24];
    uint32_t interleaved;   // 1: the picture may be rendered as one frame; 0: field by field
    uint8_t reserved88[20];
    uint32_t lineAlignment; // bytes, a power of two
    uint8_t reserved112[20];
    uint32_t pitch;         // bytes per line of the packed (or luma) plane
    uint32_t chromaPitch;   // bytes per line shared by both chroma planes of a planar picture
    uint32_t reserved140;
    uint32_t colorSpace;    // 1 for YUV records
    uint32_t componentBits; // 8 for YUV records
    uint32_t yuvLayout;     // kYuvLayout...
    uint32_t yuvLayoutVariant;  // 0 for every recognised layout
};

static_assert(sizeof(OverlayImageRecord) == 160);
static_assert(offsetof(OverlayImageRecord, width) == 4);
static_assert(offsetof(OverlayImageRecord, height) == 8);
static_assert(offsetof(OverlayImageRecord, planes) == 12);
static_assert(offsetof(OverlayImageRecord, bitCount) == 14);
static_assert(offsetof(OverlayImageRecord, compression) == 16);
static_assert(offsetof(OverlayImageRecord, shaping) == 52);
static_assert(offsetof(OverlayImageRecord, fieldOrder) == 56);
static_assert(offsetof(OverlayImageRecord, interleaved) == 84);
static_assert(offsetof(OverlayImageRecord, lineAlignment) == 108);
static_assert(offsetof(OverlayImageRecord, pitch) == 132);
static_assert(offsetof(OverlayImageRecord, chromaPitch) == 136);
static_assert(offsetof(OverlayImageRecord, colorSpace) == 144);
static_assert(offsetof(OverlayImageRecord, componentBits) == 148);
static_assert(offsetof(OverlayImageRecord, yuvLayout) == 152);
static_assert(offsetof(OverlayImageRecord, yuvLayoutVariant) == 156);

// Describes an image: 0, or kStatusFormatNotSupported for an image the record cannot describe (the
// record is then partly filled and must be discarded). Packed 8-bit RGB 4:4:4(:4) and packed
// Cb Y0 Cr Y1 4:2:2(:4) only.
int32_t FillOverlayImageRecord(OverlayImageRecord* record, const Oru::Image* image);
