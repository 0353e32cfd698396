// Helpers of the engine's tests: a bit writer for hand-built streams, splitting elementary
// streams into the per-picture buffers the filter hands over, and driving a core like the filter.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "codecs/mpegvideo/core.h"

namespace mpvtest {

class BitWriter {
public:
    void Put(uint32_t value, int bits);
    // '0'/'1' characters; blanks ignored.
    void PutCode(const char* code);
    void Align();  // zero bits to the next byte
    void StartCode(uint32_t code);  // aligns, then 00 00 01 code
    std::vector<uint8_t>& bytes() { Flush(); return out_; }

private:
    void Flush();
    std::vector<uint8_t> out_;
    uint32_t acc_ = 0;
    int n_ = 0;
};

// Hand-built streams: headers with the fields the tests vary, and flat intra pictures.
struct SequenceParams {
    int width = 32, height = 32;
    bool mpeg2 = true;
    int chromaFormat = 1;
    int progressive = 1;
    int widthExtension = 0;
    const uint8_t* intraMatrix = nullptr;  // 64 values in zigzag order, or null for the default
};
void WriteSequence(BitWriter& w, const SequenceParams& p);
void WriteGop(BitWriter& w);

struct PictureParams {
    int type = 1;  // 1 I, 2 P, 3 B, 4 D
    bool mpeg2 = true;
    int fCode[2][2] = {{15, 15}, {15, 15}};
    int fullPelForward = 0, forwardFCode = 7, fullPelBackward = 0, backwardFCode = 7;
    int intraDcPrecision = 0, pictureStructure = 3, topFieldFirst = 1, framePredFrameDct = 1;
    int concealmentVectors = 0, qScaleType = 0, intraVlcFormat = 0, alternateScan = 0;
    int chromaFormat = 1;  // of the sequence: how many chroma blocks a macroblock has
};
void WritePictureHeader(BitWriter& w, const PictureParams& p);
// DC differential of one block (dct_dc_size code and the differential bits).
void WriteDc(BitWriter& w, bool luma, int diff);
// A motion code for a vector difference with r_size 0 (-16..16), then nothing else.
void WriteMotionCode(BitWriter& w, int code);
// Slice start, quantiser_scale_code and no extra information.
void WriteSliceHeader(BitWriter& w, int row, int quantiserCode = 8);
// Every macroblock intra, DC only: luma 128 + luma[blockrow][blockcol] of each 8x8 luma block
// (a table over the whole picture), chroma 128. Concealment vectors, when the picture has them,
// are written as +3 and -2.
void WriteIntraSlices(BitWriter& w, const PictureParams& p, int mbw, int mbh,
                      const std::vector<int>& lumaBlocks);
std::vector<int> FlatBlocks(int mbw, int mbh, int level);

// Splits an elementary stream at its pictures: each buffer holds the headers before a picture,
// the picture and its slices.
std::vector<std::vector<uint8_t>> SplitPictures(const std::vector<uint8_t>& es);

struct Frame {
    int width = 0, height = 0;
    std::vector<uint8_t> y, cb, cr;  // 4:2:0 planes (chroma (w/2) x (h/2))
};

// Feeds the pictures to a core as the filter does: start-of-stream call on the first, normal
// calls on the rest, then the flush call. Returns the YUY2 pictures written.
std::vector<std::vector<uint8_t>> DecodeAll(mpv::VideoDecoderCore& core,
                                            const std::vector<std::vector<uint8_t>>& pictures,
                                            size_t frameBytes, int frameMode = 3);

// Splits a full-size YUY2 picture back into planes (chroma of line pair j from line 2j).
Frame Yuy2ToFrame(const std::vector<uint8_t>& yuy2, int width, int height);

// Reads raw yuv420p frames.
std::vector<Frame> ReadYuv420(const std::string& path, int width, int height);

// Makes (cached) an elementary stream and ffmpeg's reference decode of it.
struct Media {
    std::string es, yuv;
    int width, height;
};
Media MakeStream(const std::string& name, int width, int height, const std::string& encodeArgs,
                 const std::string& pixFmt = "yuv420p", const std::string& source = "testsrc2");

// Whether two tables hold the same routine in every slot (their names aside).
inline bool SameRoutines(const mpv::DecoderRoutineTable& a, const mpv::DecoderRoutineTable& b) {
    return std::memcmp(&a, &b, offsetof(mpv::DecoderRoutineTable, slotCount)) == 0;
}

}  // namespace mpvtest
