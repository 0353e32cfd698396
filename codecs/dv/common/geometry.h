// DV frame geometry: where each macroblock of a DV frame lands in the picture, the stride rule,
// frame preparation (plane pointers and per-macroblock addresses), type detection from the DIF
// header and the DVCPRO HD step table.
//
// Macroblock positions are computed once per process per (geometry, store kind) and kept in a
// 45-slot cache under the library lock; each context turns them into byte offsets for its stride
// and divisor, and the offsets into addresses for its current picture buffer.
#pragma once

#include <cstdint>

#include "codecs/dv/common/dvc_api.h"

namespace dvc {

// DIF structure.
constexpr int kDifBlockBytes = 80;
constexpr int kDifSequenceBytes = 150 * kDifBlockBytes;  // 12000
constexpr int kSegmentsPerSequence = 27;

// Byte offset of video block v (0..134) inside a DIF sequence.
constexpr int VideoBlockOffset(int v) { return kDifBlockBytes * (7 + v + v / 15); }

// Geometry indices (position rules and cache slots).
enum GeometryIndex : int {
    GEO_420_625 = 0,     // type 1
    GEO_411_525 = 1,     // types 0, 5
    GEO_411_625 = 2,     // type 6
    GEO_UNUSED = 3,
    GEO_422_625 = 4,     // type 7
    GEO_422_525 = 5,     // type 8
    GEO_HD1080_50 = 6,   // type 9
    GEO_HD1080_60 = 7,   // type 10
    GEO_HD720 = 8,       // type 11 (two pictures)
    GEO_COUNT = 9,
};

// Store kinds: what a position entry means for the picture layout in force.
enum StoreKind : int {
    KIND_PLANAR422 = 0,  // format 7, layout 3
    KIND_PLANAR = 1,     // formats 0, 5, 6
    KIND_PACKED16 = 2,   // formats 7, 9, 10 with layout 1 or -1
    KIND_RGB24 = 3,      // formats 8, 12 with layout 1 or -1
    KIND_PIXEL32 = 4,    // formats 11, 17 with layout 1 or -1
    KIND_COUNT = 5,
    KIND_NONE = -1,
};

// One macroblock position: luma row (lines), luma column (bytes), chroma row, chroma column.
struct PositionEntry {
    int16_t lumaRow;
    int16_t lumaCol;
    int16_t chromaRow;
    int16_t chromaCol;
};
static_assert(sizeof(PositionEntry) == 8);

int MacroblockCount(int geometryIndex);
// Geometry index of a stream type, -1 when it has none.
int GeometryIndexForType(uint8_t type);
StoreKind StoreKindFor(int32_t format, int32_t layout);

// Fills `out` (MacroblockCount entries, storage order) by the index's position rule. Returns false
// when the index has no rule (3).
bool BuildPositionTable(int geometryIndex, StoreKind kind, bool lineShift, PositionEntry* out);

// Format and layout in force for the record (native pair while the stored format is 0).
int32_t FormatInForce(const DVC_Params* params, const DVC_Context* ctx);
int32_t LayoutInForce(const DVC_Params* params, const DVC_Context* ctx);

// Stride rule: 0, DVC_E_NULL or DVC_E_COMMAND (unknown format; stride = width / divisor).
int32_t ComputeStride(DVC_Params* params);

// Property changes the decoder and the encoder take alike: stride, bottom-up, line shift and the
// divisor (1, 2, 4, up to `maxDivisor`). A change marks the tables stale and recomputes the stride.
// Returns false for any other property, leaving *rc untouched.
bool SetSharedProperty(DVC_Params* params, DVC_Context* ctx, uint32_t prop, int32_t maxDivisor, int32_t* rc);

// Command 3 preamble: plane pointers, quality, cursor and macroblock addresses.
// 0 or DVC_E_ALLOC, DVC_E_NULL, DVC_E_NOCONTEXT, DVC_E_TYPE.
int32_t PrepareFrame(DVC_Params* params);

// Allocates a context in its just-opened state (both tables empty). nullptr on failure.
DVC_Context* AllocateContext();
// Frees the context and its macroblock tables.
void FreeContext(DVC_Context* ctx);

// Detects the stream type from a DV frame with *bytes available; writes the frame size to *bytes.
// Returns DVC_TYPE_DETECT (2) when nothing fits.
uint8_t DetectDvFormat(const uint8_t* frame, uint32_t* bytes);

// DVCPRO HD step table: 4 weight sets x 16 quantiser rows x 4 classes x 64 words (32768 bytes).
constexpr int kHdStepSetWords = 16 * 4 * 64;
void EnsureHdStepTable();
const int16_t* HdStepTable();

// Process attach and detach of a DV library.
void AttachDvCommon();
void DetachDvCommon();

}  // namespace dvc
