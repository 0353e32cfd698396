// Per-processor routine tables of the decoding engine and the processor feature mask.
#pragma once

#include <cstddef>
#include <cstdint>

using std::ptrdiff_t;

namespace win32 {
struct CpuInfo;
enum class CpuLevel : int;
}

namespace mpv {

class VideoDecoderCore;
struct RgbConstants;

// Planes of one frame store (or of the picture being decoded).
struct Planes {
    uint8_t* y = nullptr;
    uint8_t* cb = nullptr;
    uint8_t* cr = nullptr;
};

// Geometry of the frame stores, fixed when they are allocated.
struct StoreGeometry {
    int lumaPitch = 0;     // = luma width
    int lumaHeight = 0;
    int chromaPitch = 0;   // = chroma width
    int chromaHeight = 0;
    int chromaFormat = 1;  // 1 4:2:0, 2 4:2:2, 3 4:4:4
};

// Arguments of the output routines. Pitches are those of the store.
struct OutputArgs {
    const uint8_t* y;
    const uint8_t* cb;
    const uint8_t* cr;
    int lumaPitch;
    int chromaPitch;
    uint8_t* bitmap;
    int width;   // picture width (horizontal_size)
    int height;  // picture height (vertical_size)
    int stride;  // bitmap line pitch in bytes (already defaulted)
    int chromaRowStep;  // chroma rows per output line pair: 1 for 4:2:0, 2 otherwise
    int chromaColStep;  // 2 for 4:4:4, else 1
};

using OutputFn = void (*)(const OutputArgs&);
// Decodes one block's coefficients into core.block(i); returns 0 on an invalid code.
using BlockDecodeFn = int (*)(VideoDecoderCore& core, int i);
// Decodes the coded blocks of one macroblock (bit i of mask: block i), as the table's four block
// decoders would one by one; 0 on a fault.
using BlocksDecodeFn = int (*)(VideoDecoderCore& core, int mask, bool mpeg2, bool intra);
using MacroblockFn = void (*)(VideoDecoderCore& core, int x, int y, int dctType);
using ClearBlockFn = void (*)(int16_t* block);
using InverseDctFn = void (*)(int16_t* block);
// Transforms the coded blocks (bit i of codedMask = block i) and writes them into the macroblock:
// added to the prediction, or put with the 128 offset for intra macroblocks. Those blocks are
// left zero; the others are neither read nor written.
using CodedBlocksFn = void (*)(VideoDecoderCore& core, int x, int y, int dctType, int codedMask);
// One prediction of all three planes. Field rows: y, height and line step count in
// lines of the addressed field (lineStep is 2 * pitch for field predictions).
using FormPredictionFn = void (*)(const StoreGeometry& g, const Planes& ref, int srcField,
                                  const Planes& cur, int dstField, int lineStep, int height, int x,
                                  int y, int dx, int dy, int average);

// The family's table. Slots 0 to 14 are the engine's routine table in its own order; the slots after
// them carry the whole-macroblock forms the core calls instead of the per-block ones.
struct DecoderRoutineTable {
    OutputFn OutputYuy2Frame;
    OutputFn OutputRgb24Quarter;
    OutputFn OutputYuy2Quarter;
    BlockDecodeFn DecodeIntraBlockMpeg1;
    BlockDecodeFn DecodeNonIntraBlockMpeg1;
    BlockDecodeFn DecodeIntraBlockMpeg2;
    BlockDecodeFn DecodeNonIntraBlockMpeg2;
    MacroblockFn AddMacroblock;
    MacroblockFn PutIntraMacroblock;
    ClearBlockFn ClearBlock;
    FormPredictionFn FormPrediction;
    InverseDctFn InverseDct;
    // 15-slot tables only (null otherwise).
    MacroblockFn AddMacroblock420;
    MacroblockFn PutIntraMacroblock420;
    FormPredictionFn FormPrediction420;
    // Every table: one call per macroblock for its transform and reconstruction.
    CodedBlocksFn AddCodedBlocks;
    CodedBlocksFn PutIntraBlocks;
    OutputFn OutputYuy2Frame422;
    OutputFn OutputYuy2Quarter422;  // quarter-size YUY2 of 4:2:2 and 4:4:4 pictures
    // Every table: all coded blocks of a macroblock in one call.
    BlocksDecodeFn DecodeBlocks;
    int slotCount;
    const char* name;  // "default", "mmx", "mmxext", "sse", "sse2"
};

// Feature mask bits.
constexpr uint32_t kCpuId = 0x03, kCpuMmx = 0x04, kCpuMmxExt = 0x08, kCpuSse = 0x10,
                   kCpuSse2 = 0x20, kCpu3dNow = 0x40, kCpu3dNowExt = 0x80;

// The feature mask of a processor as the CPU module describes it (MIVO_CPU caps it there).
uint32_t CpuFeaturesOf(const win32::CpuInfo& cpu);
// The mask of this processor.
uint32_t GetCpuFeatures();
// The mask computed when the library was loaded.
uint32_t ProcessCpuFeatures();
// Re-computes the process mask (tests that change MIVO_CPU).
void ResetProcessCpuFeaturesForTesting();

// The table of a processor level: the default table's routines, overwritten rung by rung (MMX, MMX
// extensions, SSE, SSE2) up to `level`. Pure; one table per level, built once.
const DecoderRoutineTable& RoutineTableForLevel(win32::CpuLevel level);
// The default table, which the core's constructor installs.
const DecoderRoutineTable& DefaultRoutineTable();
// Selection by mask, first match wins: SSE2, SSE, MMX extensions, MMX, default.
const DecoderRoutineTable& SelectRoutineTable(uint32_t mask);
// The DecodeBlocks form that calls the table's four block decoders block by block.
int DecodeBlocksOneByOne(VideoDecoderCore& core, int mask, bool mpeg2, bool intra);

// Scalar reference kernels, shared by the tables and by the tests.
namespace scalar {
void InverseDct(int16_t* block);
void ClearBlock(int16_t* block);
void OutputYuy2Frame(const OutputArgs& a);
void OutputYuy2Quarter(const OutputArgs& a);
void OutputRgb24Quarter(const OutputArgs& a);
// Pixels first .. last - 1 of quarter-size RGB24 line j (bottom-up).
void Rgb24QuarterPixels(const OutputArgs& a, const RgbConstants& k, int j, int first, int last);
void OutputYuy2Frame422(const OutputArgs& a);
// One full-size YUY2 line of `width` pixels from pair `first` on, in whole pairs: an odd width's last pair is its
// last pixel's, the second luma repeating the first (PictureLineBytes).
void PackYuy2Line(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, uint8_t* out, int first, int width);
int DecodeIntraBlockMpeg1(VideoDecoderCore& core, int i);
int DecodeNonIntraBlockMpeg1(VideoDecoderCore& core, int i);
int DecodeIntraBlockMpeg2(VideoDecoderCore& core, int i);
int DecodeNonIntraBlockMpeg2(VideoDecoderCore& core, int i);
// The coded blocks of one macroblock (bit i of mask: block i) in one pass, as the four functions
// above would decode them one by one; 0 on a fault.
int DecodeBlocks(VideoDecoderCore& core, int mask, bool mpeg2, bool intra);
void FormPrediction(const StoreGeometry& g, const Planes& ref, int srcField, const Planes& cur,
                    int dstField, int lineStep, int height, int x, int y, int dx, int dy,
                    int average);
void AddMacroblock(VideoDecoderCore& core, int x, int y, int dctType);
void PutIntraMacroblock(VideoDecoderCore& core, int x, int y, int dctType);
void AddCodedBlocks(VideoDecoderCore& core, int x, int y, int dctType, int codedMask);
void PutIntraBlocks(VideoDecoderCore& core, int x, int y, int dctType, int codedMask);
// Any chroma format, with the given transform.
void CodedBlocks(VideoDecoderCore& core, int x, int y, int dctType, int codedMask, bool intra,
                 InverseDctFn idct);
}  // namespace scalar

namespace simd {
void InverseDct(int16_t* block);
void ClearBlock(int16_t* block);
void OutputYuy2Frame(const OutputArgs& a);
void OutputYuy2FramePrefetch(const OutputArgs& a);
void OutputYuy2Quarter(const OutputArgs& a);
void OutputRgb24Quarter(const OutputArgs& a);
void OutputYuy2Frame422(const OutputArgs& a);
void FormPrediction422(const StoreGeometry& g, const Planes& ref, int srcField, const Planes& cur,
                       int dstField, int lineStep, int height, int x, int y, int dx, int dy,
                       int average);
void FormPrediction420(const StoreGeometry& g, const Planes& ref, int srcField, const Planes& cur,
                       int dstField, int lineStep, int height, int x, int y, int dx, int dy,
                       int average);
void AddMacroblock420(VideoDecoderCore& core, int x, int y, int dctType);
void PutIntraMacroblock420(VideoDecoderCore& core, int x, int y, int dctType);
void AddCodedBlocks420(VideoDecoderCore& core, int x, int y, int dctType, int codedMask);
void PutIntraBlocks420(VideoDecoderCore& core, int x, int y, int dctType, int codedMask);
void AddCodedBlocks422(VideoDecoderCore& core, int x, int y, int dctType, int codedMask);
void PutIntraBlocks422(VideoDecoderCore& core, int x, int y, int dctType, int codedMask);
}  // namespace simd

}  // namespace mpv
