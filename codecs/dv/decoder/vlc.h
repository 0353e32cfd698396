// Segment variable-length decoding: one video segment (five compressed macroblocks) into
// coefficient blocks, with the three passes that let blocks borrow their neighbours' spare bits.
#pragma once

#include <cstdint>

namespace dvc {

// One block slot: 64 coefficients in scan order (word 0 = DC + 256), the mode word
// ((DCT mode << 2) | class), the block state (last scan position written; position - 66 once the
// end-of-block code was read) and, for an unfinished block, its unconsumed bits (left-aligned).
struct alignas(16) BlockSlot {
    int16_t coef[64];
    uint32_t mode;
    int32_t state;
    uint32_t keptBits;
    int32_t keptCount;
};

// Five of these make a segment buffer. DV uses blocks 0-5, DVCPRO HD blocks 0-7.
struct alignas(32) MacroblockRecord {
    BlockSlot blocks[8];
    int32_t qno;
};

struct alignas(32) SegmentBuffer {
    MacroblockRecord mb[5];
};

// A block state of -66: the end-of-block code followed the DC directly.
constexpr int32_t kDcOnlyState = -66;

// Segment decoders: `segment` points at the first of five consecutive 80-byte video DIF blocks.
// They never read outside those 400 bytes and never write outside the segment buffer; damaged
// data stops the block it is found in.
using SegmentDecoder = void (*)(const uint8_t* segment, SegmentBuffer* buffer);

void DecodeSegmentFull(const uint8_t* segment, SegmentBuffer* buffer);
void DecodeSegmentHalf(const uint8_t* segment, SegmentBuffer* buffer);     // divisor 2, low quality
void DecodeSegmentQuarter(const uint8_t* segment, SegmentBuffer* buffer);  // divisor 4
void DecodeSegmentHdFull(const uint8_t* segment, SegmentBuffer* buffer);
void DecodeSegmentHdHalf(const uint8_t* segment, SegmentBuffer* buffer);
void DecodeSegmentHdQuarter(const uint8_t* segment, SegmentBuffer* buffer);

// Builds the code lookup (process attach); decoders build it on first use as well.
void InitVlcTables();

}  // namespace dvc
