// The DV encoder's internal stages: input fetch, DCT mode, forward DCTs, scan and class,
// quantiser search, variable-length coding and segment packing, and the frame drivers.
#pragma once

#include <cstddef>
#include <cstdint>

#include "codecs/dv/common/dvc_api.h"
#include "codecs/dv/common/scan.h"

namespace win32 {
enum class CpuLevel : int;
}

namespace dvc::enc {

struct Kernels;

// Per-call working record of the frame drivers (lives on the stack of one command 3).
struct alignas(32) SegmentWork {
    int16_t blocks[30][64];  // pixels, then coefficients, then quantised values in scan order
    int16_t scan[30][64];    // coefficients in scan order
    uint64_t nonzero[30];    // nonzero quantised positions 1..63 of each block
    int16_t countCache[30][32];  // the search's counts per quantiser table: 2 bits + clamped, -1 unknown
    int32_t dctMode[30];     // 1: 2-4-8 DCT
    int32_t classNo[30];
    int32_t mbQno[5];
    int32_t quality;
    int32_t segmentIndex;
    int32_t blocksPerMb;
    int32_t startQno;
    const Kernels* kernels;  // the frame's kernel table
};

// ---- Input fetch (blocks of 64 16-bit samples, 0..255).
// Edge class of a 4:1:1 macroblock.
enum : int { kEdgeRight = -1, kEdgeLeft = 0, kEdgeInterior = 1 };

// Two 8 x 8 luma blocks (left and right half of 16 x 8 bytes); stores both DCT modes.
void FetchLumaPlanarScalar(const uint8_t* src, ptrdiff_t stride, int16_t* left, int16_t* right, int32_t* modes);
void FetchLumaPlanarSse2(const uint8_t* src, ptrdiff_t stride, int16_t* left, int16_t* right, int32_t* modes);
// 8 x 8 bytes of a chroma plane with the given stride; returns the DCT mode.
int32_t FetchChromaPlanarScalar(const uint8_t* src, ptrdiff_t cstride, int16_t* out);
int32_t FetchChromaPlanarSse2(const uint8_t* src, ptrdiff_t cstride, int16_t* out);
// 4 x 16 bytes of a 4:1:1 chroma plane: lines 0-7 into columns 0-3, lines 8-15 into columns 4-7.
void FetchChromaPlanar411Edge(const uint8_t* src, ptrdiff_t cstride, int16_t* out);
// 8 chroma lines from 16 lines of a full-height half-width plane, same-field average.
void FetchChromaPlanar422To420(const uint8_t* src, ptrdiff_t cstride, int16_t* out);

// Packed and 32-bit pictures: pixel kinds.
enum PixelKind : int { kPixYuyv = 0, kPixUyvy = 1, kPixYuva = 2 };
// 4:1:1 macroblock (six blocks) from a packed or 32-bit picture; `filtered` selects the
// decimation filter (quality above 44).
void Fetch411Scalar(PixelKind kind, bool filtered, const uint8_t* src, ptrdiff_t stride, int edge,
                    int16_t (*blocks)[64]);
void Fetch411Sse2(PixelKind kind, bool filtered, const uint8_t* src, ptrdiff_t stride, int edge,
                  int16_t (*blocks)[64]);
// 4:2:0 macroblock (six blocks, 16 x 16 pixels).
void Fetch420Scalar(PixelKind kind, const uint8_t* src, ptrdiff_t stride, int16_t (*blocks)[64]);
void Fetch420Sse2(PixelKind kind, const uint8_t* src, ptrdiff_t stride, int16_t (*blocks)[64]);
// 4:2:2 macroblock of DVCPRO50 (four blocks, 16 x 8 pixels).
void Fetch422Scalar(PixelKind kind, const uint8_t* src, ptrdiff_t stride, int16_t (*blocks)[64]);
void Fetch422Sse2(PixelKind kind, const uint8_t* src, ptrdiff_t stride, int16_t (*blocks)[64]);

// ---- Transform (the first step of the segment routines).
int32_t FieldDifference(const int16_t* block);  // the D of the DCT mode test
int32_t HasFieldMotionScalar(const int16_t* block);  // D > 200
int32_t HasFieldMotionSse2(const int16_t* block);  // samples 0..255 (fetched blocks)
// Weighted forward DCTs, in place; output in natural order (index u * 8 + v) (table slots fdct88 and
// fdct248). Coefficients into scan order, returning the class number for the block kind (0-3 luma,
// 4 Cr, 5 Cb) (slots scanAndClass88 and scanAndClass248).
int32_t ClassFor(int32_t maxAc, int kind);
int32_t ScanAndClass88Scalar(const int16_t* coef, int16_t* scan, int kind);
int32_t ScanAndClass248Scalar(const int16_t* coef, int16_t* scan, int kind);
int32_t ScanAndClass88Sse2(const int16_t* coef, int16_t* scan, int kind);
int32_t ScanAndClass248Sse2(const int16_t* coef, int16_t* scan, int kind);

// The encoder's kernel family: one table per processor level, chosen per frame from the library's
// feature mask (MIVO_CPU caps it).
struct Kernels {
    void (*fdct88)(int16_t*);
    void (*fdct248)(int16_t*);
    int32_t (*quantiseAndCount)(const int16_t* scan, int16_t* out, int32_t cls, int32_t qno, int32_t quality);
    uint64_t (*quantise)(const int16_t* scan, int16_t* out, int32_t cls, int32_t qno, int32_t quality);
    int32_t (*countBits)(const int16_t* scan, int32_t cls, int32_t qno, int32_t quality, bool* clamped);
    int32_t (*scanAndClass88)(const int16_t* coef, int16_t* scan, int kind);
    int32_t (*scanAndClass248)(const int16_t* coef, int16_t* scan, int kind);
    void (*fetchLuma)(const uint8_t* src, ptrdiff_t stride, int16_t* left, int16_t* right, int32_t* modes);
    int32_t (*fetchChroma)(const uint8_t* src, ptrdiff_t cstride, int16_t* out);
    int32_t (*fieldMotion)(const int16_t* block);
    void (*fetch420)(PixelKind kind, const uint8_t* src, ptrdiff_t stride, int16_t (*blocks)[64]);
    void (*fetch422)(PixelKind kind, const uint8_t* src, ptrdiff_t stride, int16_t (*blocks)[64]);
    void (*fetch411)(PixelKind kind, bool filtered, const uint8_t* src, ptrdiff_t stride, int edge,
                     int16_t (*blocks)[64]);
};
const Kernels& ScalarKernels();
// The vector kernels: SSE2 instructions with the arithmetic of the MMX and integer-SSE forms, so
// they serve every level from MMX up (x86-64 always has SSE2).
const Kernels& Sse2Kernels();
// The ladder: the scalar table, overwritten by the vector kernels from the MMX level up. Pure.
const Kernels& SelectKernels(win32::CpuLevel level);

// ---- Quantisation and rate control.
void BuildQuantiserTables();
// N(quality): positions 0..N-1 are quantised, the rest are zero.
inline int32_t QuantisedExtent(int32_t quality) {
    int k = (quality - 12) / 4;
    if (quality < 12) k = 0;
    if (k > 12) k = 12;
    return 16 + 4 * k;
}
inline constexpr int kClassOffset[4] = {6, 3, 0, 1};  // step index = QNO + offset of the class
// Returns the mask of nonzero positions 1..63 (bit p for position p).
int32_t QuantiseAndCountScalar(const int16_t* scan, int16_t* out, int32_t cls, int32_t qno, int32_t quality);
uint64_t QuantiseScalar(const int16_t* scan, int16_t* out, int32_t cls, int32_t qno, int32_t quality);
int32_t QuantiseAndCountSse2(const int16_t* scan, int16_t* out, int32_t cls, int32_t qno, int32_t quality);
uint64_t QuantiseSse2(const int16_t* scan, int16_t* out, int32_t cls, int32_t qno, int32_t quality);
// The count of QuantiseAndCount without the output; `clamped`: an AC amplitude reached 255.
int32_t CountBitsScalar(const int16_t* scan, int32_t cls, int32_t qno, int32_t quality, bool* clamped);
int32_t CountBitsSse2(const int16_t* scan, int32_t cls, int32_t qno, int32_t quality, bool* clamped);
// Vector form of the quantiser tables: offsets and high-half multipliers of twice the offset sum
// (2^(15 - s) for a shift by s; 0 at the DC).
struct QuantVectors {
    alignas(16) int16_t off[64];
    alignas(16) uint16_t mulhi[64];
};
extern QuantVectors g_quantVectors[2][16];  // [class 3][step index], made by BuildQuantiserTables
inline const QuantVectors& QuantTables(int32_t cls, int32_t qno) {
    int idx = qno + kClassOffset[cls & 3];
    if (idx > 15) idx = 15;
    return g_quantVectors[cls == 3][idx];
}
// Small number (below 32) naming the table of (cls, qno); equal tables share it.
int32_t QuantTableKey(int32_t cls, int32_t qno);
// The trials made, for tests (nullptr: none recorded); returns the number of trials. Leaves
// every block quantised at its class and its macroblock's QNO, with its nonzero mask.
int SearchSegmentQuantiser(SegmentWork* w, int32_t* trials = nullptr, int32_t* counts = nullptr);
// Segment budgets: six-block and (DVCPRO50) four-block macroblocks.
constexpr int32_t kBudget6 = 2680;
constexpr int32_t kBudget4 = 2672;

// ---- Variable-length coding and packing.
void BuildVlcTables();
// Bits of (run, |amplitude|) including the sign (and the zero-run prefix for runs without code).
int32_t CodeLength(int32_t run, int32_t amplitude);
// CodeLength as a table of 256 amplitudes per run (runs 0..62).
extern uint8_t g_codeLength[63][256];  // made by BuildVlcTables
inline const uint8_t* CodeLengthTable() { return &g_codeLength[0][0]; }
// Code bits right-aligned, sign bit 0; CodeLength bits long.
uint32_t CodeBits(int32_t run, int32_t amplitude);
// Bit string of one block: header (DC field, mode, class), codes of positions 1..quality, EOB.
// Returns the number of bits written into `bits` (big-endian bit order; buffer of 272 bytes, the
// 8 bytes after the string are zeroed).
int32_t BlockBitString(const int16_t* q, int32_t mode, int32_t cls, int32_t quality, uint8_t* bits);
void PackSegment(const SegmentWork& w, uint8_t* dif, int channel, int firstNumber, int sequence);
void PackSegmentDv50(const SegmentWork& w, uint8_t* dif, int channel, int firstNumber, int sequence);

// ---- Frame layout and drivers.
uint8_t* WriteSequenceHead(uint8_t* p, int channel, int sequence, int variant);
uint8_t* WriteAudioId(uint8_t* p, int channel, int sequence, int number);
int32_t EncodeFrame411(DVC_Params* params, DVC_Context* ctx);
int32_t EncodeFrame420And422(DVC_Params* params, DVC_Context* ctx, int variant);

// Process attach: processor features, caches, coding tables.
void AttachEncoder();
void DetachEncoder();
int32_t EncodeCommand(uint32_t command, uint32_t property, DVC_Params* params);

}  // namespace dvc::enc
