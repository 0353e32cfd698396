// A bit writer for hand-built MPEG-1 and MPEG-2 video streams: headers with the fields the tests vary, and
// flat intra pictures.
#pragma once

#include <cstdint>
#include <vector>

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
    int temporalReference = 0;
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

}  // namespace mpvtest
