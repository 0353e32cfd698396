// Syntax that ffmpeg never writes, on hand-built streams: dual-prime prediction, D pictures,
// concealment motion vectors and MPEG-1 full-sample vectors.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <utility>

#include "codecs/mpegvideo/tests/support.h"

using namespace mpvtest;

namespace {

std::vector<uint8_t> Padded(const std::vector<uint8_t>& b) {
    std::vector<uint8_t> p(b);
    p.insert(p.end(), {0, 0, 1, 0xB9, 0, 0, 0, 0});
    return p;
}

bool Call(mpv::VideoDecoderCore& core, int lastFrame, const std::vector<uint8_t>& data, uint8_t* bitmap) {
    auto p = Padded(data);
    int32_t consumed;
    return core.DecodeStream(lastFrame, p.data(), int32_t(data.size()), bitmap, 3, &consumed);
}

// Luma plane of a full-size YUY2 picture.
std::vector<uint8_t> Luma(const std::vector<uint8_t>& yuy2) {
    std::vector<uint8_t> y(yuy2.size() / 2);
    for (size_t i = 0; i < y.size(); ++i) y[i] = yuy2[2 * i];
    return y;
}

// Varied flat 8x8 blocks, so that shifted predictions cross block edges.
std::vector<int> VariedBlocks(int mbw, int mbh) {
    std::vector<int> b(size_t(4 * mbw * mbh));
    for (size_t i = 0; i < b.size(); ++i) b[i] = int((i * 37) % 200) - 100;
    return b;
}

TEST(DualPrime, VectorsOfBothFieldOrders) {
    struct Case {
        int mvx, mvy, dx, dy, tff;
        int top[2], bottom[2];
    };
    const Case cases[] = {
        {5, -3, 0, 0, 1, {3, -3}, {8, -4}},
        {5, -3, 0, 0, 0, {8, -6}, {3, -1}},
        {-4, 6, 1, -1, 1, {-1, 1}, {-5, 9}},
    };
    for (const Case& c : cases) {
        int out[2][2];
        mpv::DualPrimeVectors(c.mvx, c.mvy, c.dx, c.dy, c.tff, out);
        EXPECT_EQ(out[0][0], c.top[0]);
        EXPECT_EQ(out[0][1], c.top[1]);
        EXPECT_EQ(out[1][0], c.bottom[0]);
        EXPECT_EQ(out[1][1], c.bottom[1]);
    }
}

TEST(DualPrime, MacroblockPredictionFromBothFields) {
    const int W = 48, H = 64, mbw = 3, mbh = 4;
    SequenceParams seq;
    seq.width = W;
    seq.height = H;
    seq.progressive = 0;
    BitWriter iw;
    WriteSequence(iw, seq);
    WriteGop(iw);
    PictureParams ip;
    WritePictureHeader(iw, ip);
    WriteIntraSlices(iw, ip, mbw, mbh, VariedBlocks(mbw, mbh));

    // P picture: the macroblock at (16, 16) by dual prime with mv (5, -3) (field units), no residual.
    BitWriter pw;
    PictureParams pp;
    pp.type = 2;
    pp.framePredFrameDct = 0;
    pp.topFieldFirst = 1;
    pp.fCode[0][0] = pp.fCode[0][1] = 2;
    WritePictureHeader(pw, pp);
    WriteSliceHeader(pw, 1);
    pw.PutCode("011");   // address increment 2: second macroblock of the row
    pw.PutCode("001");   // forward motion, no coefficients
    pw.PutCode("11");    // frame_motion_type: dual prime
    pw.PutCode("0001 0" "0" "0");  // +3 -> 5 with residual 0; dmvector 0
    pw.PutCode("001 1" "0" "0");   // -2 -> -3 with residual 0; dmvector 0

    mpv::VideoDecoderCore core;
    core.Init();
    ASSERT_TRUE(Call(core, 0, iw.bytes(), nullptr));
    std::vector<uint8_t> ib(W * H * 2), pb(W * H * 2);
    ASSERT_TRUE(Call(core, 1, pw.bytes(), ib.data()));
    ASSERT_TRUE(Call(core, -1, {}, pb.data()));
    auto ref = Luma(ib), got = Luma(pb);
    // Field f, row r of the reference; half-sample prediction of one field sample.
    auto at = [&](int f, int r, int c) { return int(ref[size_t(2 * r + f) * W + c]); };
    auto predict = [&](int f, int r, int c, int vx, int vy) {
        int x = c + (vx >> 1), y = r + (vy >> 1), hx = vx & 1, hy = vy & 1;
        return (at(f, y, x) + at(f, y, x + hx) + at(f, y + hy, x) + at(f, y + hy, x + hx) + 2) >> 2;
    };
    for (int f = 0; f < 2; ++f)
        for (int j = 0; j < 8; ++j)
            for (int i = 0; i < 16; ++i) {
                int same = predict(f, 8 + j, 16 + i, 5, -3);
                // Opposite parity with the dual-prime vectors (3, -3) and (8, -4).
                int opposite = f == 0 ? predict(1, 8 + j, 16 + i, 3, -3) : predict(0, 8 + j, 16 + i, 8, -4);
                int expect = (same + opposite + 1) >> 1;
                ASSERT_EQ(got[size_t(16 + 2 * j + f) * W + 16 + i], expect) << "field " << f << " row " << j << " col " << i;
            }
}

TEST(HandBuilt, DPictureDecodesDcOnly) {
    const int W = 32, H = 32;
    SequenceParams seq;
    seq.mpeg2 = false;
    BitWriter w;
    WriteSequence(w, seq);
    WriteGop(w);
    PictureParams p;
    p.type = 4;
    p.mpeg2 = false;
    WritePictureHeader(w, p);
    auto blocks = VariedBlocks(2, 2);
    WriteIntraSlices(w, p, 2, 2, blocks);
    mpv::VideoDecoderCore core;
    core.Init();
    ASSERT_TRUE(Call(core, 0, w.bytes(), nullptr));
    std::vector<uint8_t> bmp(W * H * 2);
    ASSERT_TRUE(Call(core, -1, {}, bmp.data()));
    auto y = Luma(bmp);
    for (int r = 0; r < H; ++r)
        for (int c = 0; c < W; ++c) ASSERT_EQ(y[size_t(r) * W + c], 128 + blocks[size_t(r / 8) * 4 + c / 8]) << r << "," << c;
}

TEST(HandBuilt, ConcealmentVectorsAreReadAndIgnored) {
    const int W = 32, H = 32;
    auto blocks = VariedBlocks(2, 2);
    auto decode = [&](bool concealment) {
        BitWriter w;
        WriteSequence(w, {});
        WriteGop(w);
        PictureParams p;
        p.concealmentVectors = concealment;
        p.fCode[0][0] = p.fCode[0][1] = 1;
        WritePictureHeader(w, p);
        WriteIntraSlices(w, p, 2, 2, blocks);
        mpv::VideoDecoderCore core;
        core.Init();
        EXPECT_TRUE(Call(core, 0, w.bytes(), nullptr));
        std::vector<uint8_t> bmp(W * H * 2);
        EXPECT_TRUE(Call(core, -1, {}, bmp.data()));
        return bmp;
    };
    auto plain = decode(false), concealed = decode(true);
    EXPECT_TRUE(plain == concealed);
    auto y = Luma(concealed);
    EXPECT_EQ(y[0], 128 + blocks[0]);
    EXPECT_EQ(y[size_t(31) * W + 31], 128 + blocks[15]);
}

TEST(HandBuilt, Mpeg1FullSampleVectors) {
    const int W = 48, H = 48;
    SequenceParams seq;
    seq.mpeg2 = false;
    seq.width = W;
    seq.height = H;
    BitWriter iw;
    WriteSequence(iw, seq);
    WriteGop(iw);
    PictureParams ip;
    ip.mpeg2 = false;
    WritePictureHeader(iw, ip);
    WriteIntraSlices(iw, ip, 3, 3, VariedBlocks(3, 3));
    // P picture, full_pel_forward_vector 1, forward_f_code 1: (+2, -1) whole samples for the
    // first macroblock of row 1, and the same vector again (motion codes 0) for the second.
    BitWriter pw;
    PictureParams pp;
    pp.type = 2;
    pp.mpeg2 = false;
    pp.fullPelForward = 1;
    pp.forwardFCode = 1;
    WritePictureHeader(pw, pp);
    WriteSliceHeader(pw, 1);
    pw.PutCode("1 001");
    WriteMotionCode(pw, 2);
    WriteMotionCode(pw, -1);
    pw.PutCode("1 001");
    WriteMotionCode(pw, 0);
    WriteMotionCode(pw, 0);
    mpv::VideoDecoderCore core;
    core.Init();
    ASSERT_TRUE(Call(core, 0, iw.bytes(), nullptr));
    std::vector<uint8_t> ib(W * H * 2), pb(W * H * 2);
    ASSERT_TRUE(Call(core, 1, pw.bytes(), ib.data()));
    ASSERT_TRUE(Call(core, -1, {}, pb.data()));
    auto ref = Luma(ib), got = Luma(pb);
    for (int j = 0; j < 16; ++j)
        for (int i = 0; i < 32; ++i)
            ASSERT_EQ(got[size_t(16 + j) * W + i], ref[size_t(15 + j) * W + i + 2]) << j << "," << i;
}

// ---- single blocks -------------------------------------------------------------------------

// Points the core's reader at hand-written bits.
void LoadBits(mpv::VideoDecoderCore& c, std::vector<uint8_t>& bytes) {
    bytes.insert(bytes.end(), 8, 0);
    c.bits = {};
    c.bits.data = bytes.data();
    c.bits.length = int64_t(bytes.size());
    c.bits.endLimit = c.bits.length + 8;
    c.bits.Refill();
}

TEST(Blocks, DequantisationAndMismatchControl) {
    using Fn = int (*)(mpv::VideoDecoderCore&, int);
    struct Case {
        const char* what;
        Fn decode;
        const char* bits;
        int q;
        int raster, value, last;  // expected coefficient, and the value at raster 63
    };
    const Case cases[] = {
        // One AC coefficient 2 (level 1, W 16, q 2): the sum is even, so bit 0 of position 63 flips.
        {"mpeg2 intra", mpv::scalar::DecodeIntraBlockMpeg2, "100 110 10", 2, 1, 2, 1},
        // Level 1 at q 2, W 16: (3 x 16 x 2) / 32 = 3, an odd sum: position 63 stays 0.
        {"mpeg2 non-intra", mpv::scalar::DecodeNonIntraBlockMpeg2, "10 10", 2, 0, 3, 0},
        // Level -1 at q 2: -3.
        {"mpeg2 non-intra negative", mpv::scalar::DecodeNonIntraBlockMpeg2, "11 10", 2, 0, -3, 0},
        // MPEG-1 non-intra level 1, q 3, W 16: (3 x 3 x 16) / 16 = 9, already odd; no mismatch control.
        {"mpeg1 non-intra", mpv::scalar::DecodeNonIntraBlockMpeg1, "10 10", 3, 0, 9, 0},
        // MPEG-1 level 2, q 1, W 16: (5 x 16) / 16 = 5.
        {"mpeg1 non-intra level 2", mpv::scalar::DecodeNonIntraBlockMpeg1, "0100 0 10", 1, 0, 5, 0},
        // Codes starting with six zeros: level 7 (10 bits): (15 x 16 x 2) / 32 = 15; run 1 level
        // -15 (16 bits) lands on scan position 1: -(31 x 32) / 32 = -31.
        {"mpeg2 ten-bit code", mpv::scalar::DecodeNonIntraBlockMpeg2, "0000 0010 10 0 10", 2, 0, 15, 0},
        {"mpeg2 sixteen-bit code", mpv::scalar::DecodeNonIntraBlockMpeg2, "0000 0000 0001 0011 1 10", 2, 1, -31, 0},
    };
    for (const Case& c : cases) {
        mpv::VideoDecoderCore core;
        BitWriter w;
        w.PutCode(c.bits);
        auto bytes = w.bytes();
        LoadBits(core, bytes);
        core.quantiserScale = c.q;
        int16_t* blk = core.block(0);
        std::fill(blk, blk + 64, int16_t(0));
        ASSERT_EQ(c.decode(core, 0), 1) << c.what;
        EXPECT_EQ(blk[c.raster], c.value) << c.what;
        EXPECT_EQ(blk[63], c.last) << c.what;
    }
}

TEST(Blocks, Mpeg1IntraMadeOdd) {
    // With an intra matrix of 8 everywhere and q 1: level 1 gives 8 / 8 = 1 (odd, kept);
    // level 2 gives 2, made odd toward zero: 1.
    uint8_t eights[64];
    std::fill(eights, eights + 64, uint8_t(8));
    SequenceParams seq;
    seq.mpeg2 = false;
    seq.intraMatrix = eights;
    for (auto [code, expect] : {std::pair{"100 110 10", 1}, std::pair{"100 0100 0 10", 1}, std::pair{"100 00101 0 10", 3}}) {
        mpv::VideoDecoderCore core;
        core.Init();
        BitWriter s;
        WriteSequence(s, seq);
        ASSERT_TRUE(Call(core, 0, s.bytes(), nullptr));
        BitWriter w;
        w.PutCode(code);
        auto bytes = w.bytes();
        LoadBits(core, bytes);
        core.quantiserScale = 1;
        int16_t* blk = core.block(0);
        std::fill(blk, blk + 64, int16_t(0));
        ASSERT_EQ(mpv::scalar::DecodeIntraBlockMpeg1(core, 0), 1);
        EXPECT_EQ(blk[1], expect) << code;
        EXPECT_EQ(blk[63], 0);
    }
}

// The decoders keep the matrix multiplied by the quantiser in scan order; a new matrix, scale or
// scan between blocks must take effect at once. One AC coefficient (level 1, scan position 1) of an
// MPEG-2 intra block: its value is W x q / 16 at raster 1 (zigzag) or 8 (alternate).
TEST(Blocks, MatrixScaleAndScanChangesTakeEffect) {
    uint8_t ramp[64], flat[64];
    for (int i = 0; i < 64; ++i) ramp[i] = uint8_t(20 + 3 * i), flat[i] = 40;
    struct Step {
        const uint8_t* newMatrix;  // a sequence header with this intra matrix first (null: none)
        int q;
        bool alternate;
    };
    const Step steps[] = {{nullptr, 2, false}, {nullptr, 6, false}, {nullptr, 6, true}, {ramp, 6, true},
                          {ramp, 6, false}, {flat, 6, false}, {nullptr, 62, false}, {nullptr, 2, false}};
    mpv::VideoDecoderCore core;
    core.Init();
    for (const Step& st : steps) {
        if (st.newMatrix) {
            SequenceParams seq;
            seq.intraMatrix = st.newMatrix;
            BitWriter s;
            WriteSequence(s, seq);
            ASSERT_TRUE(Call(core, 0, s.bytes(), nullptr));
        }
        BitWriter w;
        w.PutCode("100 110 10");
        auto bytes = w.bytes();
        LoadBits(core, bytes);
        core.quantiserScale = st.q;
        core.alternateScan = st.alternate;
        core.intraVlcFormat = 0;
        core.intraDcPrecision = 0;
        core.dcPredictor[0] = 0;
        int16_t* blk = core.block(0);
        std::fill(blk, blk + 64, int16_t(0));
        ASSERT_EQ(mpv::scalar::DecodeIntraBlockMpeg2(core, 0), 1);
        const int raster = st.alternate ? 8 : 1;
        const int expect = core.matrix(0)[raster] * st.q / 16;
        EXPECT_EQ(blk[raster], expect) << "q " << st.q << " alternate " << st.alternate;
        for (int k = 1; k < 63; ++k)
            if (k != raster) {
                EXPECT_EQ(blk[k], 0) << k;
            }
    }
}

// Blocks far from the end of the buffer are read through a window on the bytes, blocks near it
// through the reader: on the same bits both give the same coefficients, result and reader state.
TEST(Blocks, WindowAndReaderAgree) {
    using Fn = int (*)(mpv::VideoDecoderCore&, int);
    const Fn fns[] = {mpv::scalar::DecodeIntraBlockMpeg1, mpv::scalar::DecodeNonIntraBlockMpeg1,
                      mpv::scalar::DecodeIntraBlockMpeg2, mpv::scalar::DecodeNonIntraBlockMpeg2};
    std::mt19937 rng(1180);
    int compared = 0, longBlocks = 0;
    for (int trial = 0; trial < 24000; ++trial) {
        // Random bits, or a run of valid short codes ("011s": run 1, level 1) ahead of them, so
        // that blocks of many coefficients and escapes occur too.
        std::vector<uint8_t> head(160);
        for (auto& b : head) b = uint8_t(rng());
        if (trial % 3 == 0) {
            BitWriter w;
            w.Put(rng() & 0x3FF, 10);
            const int n = int(rng() % 40);
            for (int k = 0; k < n; ++k) {
                if (k % 7 == 6) {  // an escape: run, 12-bit level (8-bit for MPEG-1)
                    w.PutCode("000001");
                    w.Put(rng() % 3, 6);
                    w.Put(1 + rng() % 100, 12);
                } else {
                    w.Put(0x6 | (rng() & 1), 4);
                }
            }
            auto b = w.bytes();
            std::copy_n(b.begin(), std::min(b.size(), head.size()), head.begin());
        }
        const Fn fn = fns[trial % 4];
        const int block = int(rng() % 6), skip = int(rng() % 32), q = 1 + int(rng() % 62);
        const bool alt = rng() & 1, vlc = rng() & 1, dpic = (rng() % 8) == 0;
        const int precision = int(rng() % 4), dc = int(rng() % 2048);
        struct Result {
            int ret, fault;
            int16_t blk[64];
            mpv::BitReader bits;
            int dc[3];
        };
        auto run = [&](size_t tail) {
            std::vector<uint8_t> bytes(head);
            for (size_t k = 0; k < tail; ++k) bytes.push_back(uint8_t(rng()));
            mpv::VideoDecoderCore core;
            core.Init();
            core.bits = {};
            core.bits.data = bytes.data();
            core.bits.length = int64_t(bytes.size());
            core.bits.endLimit = core.bits.length + 8;
            core.bits.Refill();
            core.Flush(skip);
            core.quantiserScale = q;
            core.alternateScan = alt;
            core.intraVlcFormat = vlc;
            core.intraDcPrecision = precision;
            core.dPicture = dpic;
            core.dcPredictor[0] = core.dcPredictor[1] = core.dcPredictor[2] = dc;
            core.fault = 0;
            std::fill(core.block(block), core.block(block) + 64, int16_t(0));
            Result r{};
            r.ret = fn(core, block);
            r.fault = core.fault;
            std::memcpy(r.blk, core.block(block), sizeof r.blk);
            r.bits = core.bits;
            std::memcpy(r.dc, core.dcPredictor, sizeof r.dc);
            return r;
        };
        const Result nearEnd = run(0), inside = run(400);
        // Only a block that ended inside the real bytes near the end saw the same bits.
        if (nearEnd.bits.pos > int64_t(head.size()) || nearEnd.bits.endOfData) continue;
        ++compared;
        longBlocks += nearEnd.bits.pos > 24;
        ASSERT_EQ(nearEnd.ret, inside.ret) << "trial " << trial;
        ASSERT_EQ(nearEnd.fault, inside.fault) << "trial " << trial;
        ASSERT_EQ(0, std::memcmp(nearEnd.blk, inside.blk, sizeof nearEnd.blk)) << "trial " << trial;
        ASSERT_EQ(nearEnd.bits.pos, inside.bits.pos) << "trial " << trial;
        ASSERT_EQ(nearEnd.bits.count, inside.bits.count) << "trial " << trial;
        ASSERT_EQ(nearEnd.bits.buf, inside.bits.buf) << "trial " << trial;
        ASSERT_EQ(nearEnd.bits.endOfData, inside.bits.endOfData) << "trial " << trial;
        ASSERT_EQ(0, std::memcmp(nearEnd.dc, inside.dc, sizeof nearEnd.dc)) << "trial " << trial;
    }
    EXPECT_GT(compared, 20000);
    EXPECT_GT(longBlocks, 1000);
}

TEST(Blocks, InvalidCodesFault) {
    struct Case {
        const char* what;
        int (*decode)(mpv::VideoDecoderCore&, int);
        const char* bits;
    };
    const Case cases[] = {
        {"escape level 0", mpv::scalar::DecodeNonIntraBlockMpeg2, "000001 000000 000000000000"},
        {"escape level -2048", mpv::scalar::DecodeNonIntraBlockMpeg2, "000001 000000 100000000000"},
        {"twelve leading zeros", mpv::scalar::DecodeNonIntraBlockMpeg2, "10 0000 0000 0000 1111"},
        {"position past 63", mpv::scalar::DecodeNonIntraBlockMpeg2, "000001 111111 000000000001 000001 000001 000000000001"},
        {"mpeg1 position past 63", mpv::scalar::DecodeNonIntraBlockMpeg1, "000001 111111 00000001 000001 000001 00000001"},
    };
    for (const Case& c : cases) {
        mpv::VideoDecoderCore core;
        BitWriter w;
        w.PutCode(c.bits);
        auto bytes = w.bytes();
        LoadBits(core, bytes);
        core.quantiserScale = 2;
        core.fault = 0;
        EXPECT_EQ(c.decode(core, 0), 0) << c.what;
        EXPECT_EQ(core.fault, 1) << c.what;
    }
}

TEST(HandBuilt, FaultAbandonsTheRestOfTheSlice) {
    // Row 0 of the second picture: macroblock 0 decodes, macroblock 1 holds an escape with level 0.
    // Its area and the rest of the slice keep what the store held; row 1 decodes.
    const int W = 48, H = 32;
    SequenceParams seq;
    seq.width = W;
    seq.height = H;
    BitWriter first;
    WriteSequence(first, seq);
    WriteGop(first);
    PictureParams p;
    WritePictureHeader(first, p);
    WriteIntraSlices(first, p, 3, 2, FlatBlocks(3, 2, 10));
    BitWriter second;
    WritePictureHeader(second, p);
    WriteSliceHeader(second, 0);
    second.PutCode("1 1");                                     // increment 1, intra
    WriteDc(second, true, 50);
    second.PutCode("10");
    for (int b = 1; b < 4; ++b) second.PutCode("100 10");     // same DC
    for (int b = 0; b < 2; ++b) second.PutCode("00 10");
    second.PutCode("1 1 100 000001 000000 000000000000");     // escape with level 0
    second.PutCode("100 10 100 10 100 10 00 10 00 10");       // never reached
    std::vector<uint8_t> rest;
    {
        BitWriter w;
        WriteSliceHeader(w, 1);
        for (int col = 0; col < 3; ++col) {
            w.PutCode("1 1");
            WriteDc(w, true, col == 0 ? 50 : 0);
            w.PutCode("10");
            for (int b = 1; b < 4; ++b) w.PutCode("100 10");
            for (int b = 0; b < 2; ++b) w.PutCode("00 10");
        }
        rest = w.bytes();
    }
    auto pic = second.bytes();
    pic.insert(pic.end(), rest.begin(), rest.end());
    mpv::VideoDecoderCore core;
    core.Init();
    ASSERT_TRUE(Call(core, 0, first.bytes(), nullptr));
    std::vector<uint8_t> bmp(W * H * 2);
    ASSERT_TRUE(Call(core, 1, pic, bmp.data()));
    ASSERT_TRUE(Call(core, -1, {}, bmp.data()));
    auto y = Luma(bmp);
    EXPECT_EQ(y[0], 178);                 // row 0, macroblock 0
    EXPECT_EQ(y[20], 138);                // row 0, macroblock 1: abandoned, old content
    EXPECT_EQ(y[40], 138);                // row 0, macroblock 2: never reached
    EXPECT_EQ(y[size_t(16) * W], 178);    // row 1
    EXPECT_EQ(y[size_t(31) * W + 47], 178);
}

TEST(HandBuilt, MacroblockRowsOfInterlacedSequences) {
    // 720 x 480 interlaced: 45 x 30 macroblocks; 720 x 486: 45 x 32 (rows in pairs of fields).
    struct Case {
        int height, rows;
    };
    for (Case c : {Case{480, 30}, Case{486, 32}, Case{576, 36}}) {
        SequenceParams seq;
        seq.width = 720;
        seq.height = c.height;
        seq.progressive = 0;
        BitWriter w;
        WriteSequence(w, seq);
        mpv::VideoDecoderCore core;
        core.Init();
        ASSERT_TRUE(Call(core, 0, w.bytes(), nullptr));
        EXPECT_EQ(core.mbWidth(), 45);
        EXPECT_EQ(core.mbHeight(), c.rows) << c.height;
        EXPECT_EQ(core.geometry().lumaHeight, 16 * c.rows);
    }
}

}  // namespace
