// DV frame geometry: where each macroblock of a DV frame lands in the picture, and the DVCPRO HD
// step table.
//
// Macroblock positions are computed once per process per (geometry, store kind) and kept in a
// 45-slot cache under the library lock; each context turns them into byte offsets for its stride
// and divisor, and the offsets into addresses for its current picture buffer (frame.h).
#pragma once

#include <cstdint>
#include <mutex>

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

// The library's position cache, under its lock while the object lives.
class PositionCache {
public:
    PositionCache();
    // The positions of a geometry for a store kind, built on first use; nullptr with *rc set
    // (DVC_E_ALLOC, DVC_E_TYPE) when they cannot be.
    const PositionEntry* Get(int geometryIndex, StoreKind kind, bool lineShift, int32_t* rc);

private:
    std::lock_guard<std::mutex> guard_;
};

// DVCPRO HD step table: 4 weight sets x 16 quantiser rows x 4 classes x 64 words (32768 bytes).
constexpr int kHdStepSetWords = 16 * 4 * 64;
void EnsureHdStepTable();
const int16_t* HdStepTable();

// Process attach and detach of a DV library.
void AttachDvCommon();
void DetachDvCommon();

}  // namespace dvc
