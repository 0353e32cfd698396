#include "codecs/mpegvideo/tests/bitstream_writer.h"

#include <cstdlib>

namespace mpvtest {

void BitWriter::Put(uint32_t value, int bits) {
    for (int i = bits - 1; i >= 0; --i) {
        acc_ = (acc_ << 1) | ((value >> i) & 1);
        if (++n_ == 8) {
            out_.push_back(uint8_t(acc_));
            acc_ = 0;
            n_ = 0;
        }
    }
}

void BitWriter::PutCode(const char* code) {
    for (; *code; ++code)
        if (*code == '0' || *code == '1') Put(*code == '1', 1);
}

void BitWriter::Align() {
    while (n_ != 0) Put(0, 1);
}

void BitWriter::Flush() { Align(); }

void BitWriter::StartCode(uint32_t code) {
    Align();
    Put(0x000001, 24);
    Put(code & 0xFF, 8);
}

void WriteSequence(BitWriter& w, const SequenceParams& p) {
    w.StartCode(0xB3);
    w.Put(uint32_t(p.width) & 0xFFF, 12);
    w.Put(uint32_t(p.height) & 0xFFF, 12);
    w.Put(1, 4);      // aspect ratio
    w.Put(3, 4);      // 25 Hz
    w.Put(0x3FFFF, 18);
    w.Put(1, 1);      // marker
    w.Put(20, 10);    // vbv buffer size
    w.Put(0, 1);      // constrained parameters
    if (p.intraMatrix) {
        w.Put(1, 1);
        for (int i = 0; i < 64; ++i) w.Put(p.intraMatrix[i], 8);
    } else {
        w.Put(0, 1);
    }
    w.Put(0, 1);      // default non-intra matrix
    if (!p.mpeg2) return;
    w.StartCode(0xB5);
    w.Put(1, 4);      // sequence extension
    w.Put(0x48, 8);   // main profile, main level
    w.Put(uint32_t(p.progressive), 1);
    w.Put(uint32_t(p.chromaFormat), 2);
    w.Put(uint32_t(p.widthExtension), 2);
    w.Put(uint32_t(p.height >> 12), 2);
    w.Put(0, 12);
    w.Put(1, 1);
    w.Put(0, 8);
    w.Put(0, 1);
    w.Put(0, 2);
    w.Put(0, 5);
}

void WriteGop(BitWriter& w) {
    w.StartCode(0xB8);
    w.Put(0, 25);
    w.Put(1, 1);  // closed
    w.Put(0, 1);
}

void WritePictureHeader(BitWriter& w, const PictureParams& p) {
    w.StartCode(0x00);
    w.Put(uint32_t(p.temporalReference) & 0x3FF, 10);
    w.Put(uint32_t(p.type), 3);
    w.Put(0xFFFF, 16);
    if (p.type == 2 || p.type == 3) {
        w.Put(uint32_t(p.fullPelForward), 1);
        w.Put(uint32_t(p.forwardFCode), 3);
    }
    if (p.type == 3) {
        w.Put(uint32_t(p.fullPelBackward), 1);
        w.Put(uint32_t(p.backwardFCode), 3);
    }
    w.Put(0, 1);
    if (!p.mpeg2) return;
    w.StartCode(0xB5);
    w.Put(8, 4);
    for (int s = 0; s < 2; ++s)
        for (int t = 0; t < 2; ++t) w.Put(uint32_t(p.fCode[s][t]), 4);
    w.Put(uint32_t(p.intraDcPrecision), 2);
    w.Put(uint32_t(p.pictureStructure), 2);
    w.Put(uint32_t(p.topFieldFirst), 1);
    w.Put(uint32_t(p.framePredFrameDct), 1);
    w.Put(uint32_t(p.concealmentVectors), 1);
    w.Put(uint32_t(p.qScaleType), 1);
    w.Put(uint32_t(p.intraVlcFormat), 1);
    w.Put(uint32_t(p.alternateScan), 1);
    w.Put(0, 1);  // repeat_first_field
    w.Put(1, 1);  // chroma_420_type
    w.Put(uint32_t(p.pictureStructure == 3), 1);  // progressive_frame: a field picture's frame is interlaced
    w.Put(0, 1);  // composite_display_flag
}

void WriteDc(BitWriter& w, bool luma, int diff) {
    static const char* lumaCodes[] = {"100", "00", "01", "101", "110", "1110", "11110", "111110", "1111110"};
    static const char* chromaCodes[] = {"00", "01", "10", "110", "1110", "11110", "111110", "1111110", "11111110"};
    int size = 0;
    for (int m = std::abs(diff); m; m >>= 1) ++size;
    w.PutCode(luma ? lumaCodes[size] : chromaCodes[size]);
    if (size) w.Put(uint32_t(diff > 0 ? diff : diff + (1 << size) - 1), size);
}

void WriteMotionCode(BitWriter& w, int code) {
    static const char* codes[] = {"1", "01", "001", "0001", "000011", "0000101", "0000100", "0000011",
                                  "000001011", "000001010", "000001001", "0000010001", "0000010000",
                                  "0000001111", "0000001110", "0000001101", "0000001100"};
    w.PutCode(codes[std::abs(code)]);
    if (code) w.Put(code < 0 ? 1 : 0, 1);
}

void WriteSliceHeader(BitWriter& w, int row, int quantiserCode) {
    w.StartCode(uint32_t(row + 1));
    w.Put(uint32_t(quantiserCode), 5);
    w.Put(0, 1);
}

std::vector<int> FlatBlocks(int mbw, int mbh, int level) {
    return std::vector<int>(size_t(4 * mbw * mbh), level);
}

void WriteIntraSlices(BitWriter& w, const PictureParams& p, int mbw, int mbh,
                      const std::vector<int>& lumaBlocks) {
    const char* eob = p.intraVlcFormat ? "0110" : "10";
    for (int row = 0; row < mbh; ++row) {
        WriteSliceHeader(w, row);
        int pred = 0;
        for (int col = 0; col < mbw; ++col) {
            w.PutCode("1");  // address increment 1
            w.PutCode(p.type == 1 || p.type == 4 ? "1" : "00011");
            if (p.mpeg2 && !p.framePredFrameDct) w.Put(0, 1);  // frame DCT
            if (p.mpeg2 && p.concealmentVectors) {
                // Vectors the decoder must read past (r_size 0): +3 across, -2 down.
                WriteMotionCode(w, 3);
                WriteMotionCode(w, -2);
                w.Put(1, 1);  // marker
            }
            const int bw = 2 * mbw;
            for (int b = 0; b < 4; ++b) {
                int br = 2 * row + (b >> 1), bc = 2 * col + (b & 1);
                // The DC level of an MPEG-2 block at precision 0 is 8 x predictor: one step per level.
                int level = lumaBlocks[size_t(br) * bw + bc];
                WriteDc(w, true, level - pred);
                pred = level;
                if (p.type != 4) w.PutCode(eob);
            }
            const int chromaBlocks = p.chromaFormat == 3 ? 8 : p.chromaFormat == 2 ? 4 : 2;
            for (int c = 0; c < chromaBlocks; ++c) {
                WriteDc(w, false, 0);
                if (p.type != 4) w.PutCode(eob);
            }
            if (p.type == 4) w.Put(1, 1);  // end of macroblock
        }
    }
}

}  // namespace mpvtest
