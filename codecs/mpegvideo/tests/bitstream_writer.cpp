#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "codecs/mpegvideo/tests/support.h"
#include "testing/media.h"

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
    w.Put(0, 10);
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
    w.Put(1, 1);  // progressive_frame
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

std::vector<std::vector<uint8_t>> SplitPictures(const std::vector<uint8_t>& es) {
    std::vector<std::vector<uint8_t>> out;
    size_t unitStart = 0;
    bool hasPicture = false;
    for (size_t i = 0; i + 3 < es.size(); ++i) {
        if (es[i] != 0 || es[i + 1] != 0 || es[i + 2] != 1) continue;
        uint8_t code = es[i + 3];
        bool header = code == 0xB3 || code == 0xB8 || code == 0x00;
        if (header && hasPicture) {
            out.emplace_back(es.begin() + long(unitStart), es.begin() + long(i));
            unitStart = i;
            hasPicture = false;
        }
        if (code == 0x00) hasPicture = true;
        i += 3;
    }
    if (hasPicture) out.emplace_back(es.begin() + long(unitStart), es.end());
    return out;
}

std::vector<std::vector<uint8_t>> DecodeAll(mpv::VideoDecoderCore& core,
                                            const std::vector<std::vector<uint8_t>>& pictures,
                                            size_t frameBytes, int frameMode) {
    std::vector<std::vector<uint8_t>> frames;
    std::vector<uint8_t> bitmap(frameBytes);
    int32_t consumed = 0;
    core.DeInit();
    auto padded = [](const std::vector<uint8_t>& p) {
        std::vector<uint8_t> b(p);
        // The filter writes the program end code behind every buffer.
        b.insert(b.end(), {0, 0, 1, 0xB9, 0, 0, 0, 0});
        return b;
    };
    if (pictures.empty()) return frames;
    auto first = padded(pictures[0]);
    if (!core.DecodeStream(0, first.data(), int32_t(pictures[0].size()), nullptr, 3, &consumed))
        return frames;
    for (size_t i = 1; i < pictures.size(); ++i) {
        auto buf = padded(pictures[i]);
        if (core.DecodeStream(1, buf.data(), int32_t(pictures[i].size()), bitmap.data(), frameMode,
                              &consumed))
            frames.push_back(bitmap);
    }
    uint8_t tail[8] = {0, 0, 1, 0xB9, 0, 0, 0, 0};
    if (core.DecodeStream(-1, tail, 0, bitmap.data(), 3, &consumed)) frames.push_back(bitmap);
    return frames;
}

Frame Yuy2ToFrame(const std::vector<uint8_t>& yuy2, int width, int height) {
    Frame f;
    f.width = width;
    f.height = height;
    f.y.resize(size_t(width) * height);
    f.cb.resize(size_t(width / 2) * (height / 2));
    f.cr.resize(f.cb.size());
    for (int line = 0; line < height; ++line) {
        const uint8_t* row = yuy2.data() + size_t(line) * 2 * width;
        for (int k = 0; k < width / 2; ++k) {
            f.y[size_t(line) * width + 2 * k] = row[4 * k];
            f.y[size_t(line) * width + 2 * k + 1] = row[4 * k + 2];
            if ((line & 1) == 0) {
                f.cb[size_t(line / 2) * (width / 2) + k] = row[4 * k + 1];
                f.cr[size_t(line / 2) * (width / 2) + k] = row[4 * k + 3];
            }
        }
    }
    return f;
}

std::vector<Frame> ReadYuv420(const std::string& path, int width, int height) {
    std::vector<Frame> frames;
    auto bytes = mivo::testing::ReadFileBytes(path);
    size_t ys = size_t(width) * height, cs = size_t(width / 2) * (height / 2);
    for (size_t off = 0; off + ys + 2 * cs <= bytes.size(); off += ys + 2 * cs) {
        Frame f;
        f.width = width;
        f.height = height;
        f.y.assign(bytes.begin() + long(off), bytes.begin() + long(off + ys));
        f.cb.assign(bytes.begin() + long(off + ys), bytes.begin() + long(off + ys + cs));
        f.cr.assign(bytes.begin() + long(off + ys + cs), bytes.begin() + long(off + ys + 2 * cs));
        frames.push_back(std::move(f));
    }
    return frames;
}

Media MakeStream(const std::string& name, int width, int height, const std::string& encodeArgs,
                 const std::string& pixFmt, const std::string& source) {
    Media m;
    m.width = width;
    m.height = height;
    m.es = mivo::testing::ScratchPath(name + ".m2v");
    m.yuv = mivo::testing::ScratchPath(name + ".yuv");
    mivo::testing::MakeMedia(m.es, "-f lavfi -i \"" + source + "=size=" + std::to_string(width) +
                                       "x" + std::to_string(height) + ":rate=25\" -pix_fmt " +
                                       pixFmt + " " + encodeArgs + " -f mpeg2video");
    // The reference decode: ffmpeg's bit-exact decoder with the simple IDCT, 4:2:0 planes.
    mivo::testing::MakeMedia(m.yuv, "-idct simple -flags +bitexact -i '" + m.es +
                                        "' -fps_mode passthrough -pix_fmt yuv420p -f rawvideo");
    return m;
}

}  // namespace mpvtest
