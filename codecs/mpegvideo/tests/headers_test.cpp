// Header parsing and the call protocol of the engine, on hand-built streams.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "codecs/mpegvideo/tests/support.h"

using namespace mpvtest;

namespace {

constexpr int kW = 32, kH = 32;  // 2 x 2 macroblocks

// One buffer per picture, each ending with the program end code as the filter appends it.
struct Stream {
    std::vector<std::vector<uint8_t>> units;
    void Add(BitWriter& w) {
        auto b = w.bytes();
        units.push_back(b);
    }
};

std::vector<uint8_t> Padded(const std::vector<uint8_t>& b) {
    std::vector<uint8_t> p(b);
    p.insert(p.end(), {0, 0, 1, 0xB9, 0, 0, 0, 0});
    return p;
}

// A flat intra picture of the given type whose luma is 128 + level.
std::vector<uint8_t> FlatPicture(int type, int level, bool withSequence, SequenceParams seq = {},
                                 PictureParams pic = {}) {
    BitWriter w;
    if (withSequence) {
        WriteSequence(w, seq);
        WriteGop(w);
    }
    pic.type = type;
    pic.mpeg2 = seq.mpeg2;
    WritePictureHeader(w, pic);
    WriteIntraSlices(w, pic, seq.width / 16, seq.height / 16, FlatBlocks(seq.width / 16, seq.height / 16, level));
    return w.bytes();
}

struct Call {
    bool ok;
    int32_t consumed;
};

Call Decode(mpv::VideoDecoderCore& core, int lastFrame, const std::vector<uint8_t>& data,
            uint8_t* bitmap, int frameMode = 3) {
    auto p = Padded(data);
    int32_t consumed = -1;
    bool ok = core.DecodeStream(lastFrame, p.data(), int32_t(data.size()), bitmap, frameMode, &consumed);
    if (ok) {
        EXPECT_LE(consumed, int32_t(data.size()) + 8);
        EXPECT_GE(consumed, 4);
    }
    return {ok, consumed};
}

// Luma of the first pixel of a full-size YUY2 picture, and a check that the picture is flat.
int FlatLuma(const std::vector<uint8_t>& bmp, int cb = 128) {
    for (size_t i = 0; i < bmp.size(); i += 2) {
        EXPECT_EQ(bmp[i], bmp[0]) << "not flat at " << i;
        EXPECT_EQ(bmp[i + 1], cb) << "chroma at " << i + 1;
        if (bmp[i] != bmp[0]) break;
    }
    return bmp[0];
}

TEST(CallProtocol, DisplayOrderAndFlush) {
    // Coding order I0 P3 B1 B2: outputs I0, B1, B2 and the flush gives P3.
    mpv::VideoDecoderCore core;
    core.Init();
    std::vector<uint8_t> bmp(kW * kH * 2);
    ASSERT_TRUE(Decode(core, 0, FlatPicture(1, 10, true), nullptr).ok);
    struct Step {
        int type, level, expect;
    };
    for (Step s : {Step{2, 40, 138}, Step{3, 20, 148}, Step{3, 30, 158}}) {
        std::fill(bmp.begin(), bmp.end(), 0);
        auto pic = FlatPicture(s.type, s.level, false);
        Call c = Decode(core, 1, pic, bmp.data());
        ASSERT_TRUE(c.ok);
        // The reader stops at the end code behind the picture, four bytes past its start.
        EXPECT_EQ(c.consumed, int32_t(pic.size()) + 4);
        EXPECT_EQ(FlatLuma(bmp), s.expect);
    }
    uint8_t none[8] = {0, 0, 1, 0xB9};
    int32_t consumed = 0;
    ASSERT_TRUE(core.DecodeStream(-1, none, 0, bmp.data(), 3, &consumed));
    EXPECT_EQ(FlatLuma(bmp), 168);
    EXPECT_EQ(consumed, 4);
}

TEST(CallProtocol, FrameModesSkipPictures) {
    // Coding order I0 P2 B1 P4 B3. Mode 2 leaves out B pictures: each repeats the picture
    // output last, also when that was a P picture.
    std::vector<uint8_t> bmp(kW * kH * 2);
    struct Step {
        int type, level, expect;
        bool ok;
    };
    const Step mode2[] = {{2, 20, 128, true}, {3, 10, 128, true}, {2, 40, 148, true}, {3, 30, 148, true}};
    mpv::VideoDecoderCore core;
    core.Init();
    ASSERT_TRUE(Decode(core, 0, FlatPicture(1, 0, true), nullptr).ok);
    for (const Step& s : mode2) {
        std::fill(bmp.begin(), bmp.end(), 0);
        Call c = Decode(core, 1, FlatPicture(s.type, s.level, false), bmp.data(), 2);
        EXPECT_EQ(c.ok, s.ok);
        EXPECT_EQ(FlatLuma(bmp), s.expect);
    }
    // Mode 1 flags P pictures too: they are still decoded and output, and succeed even without output.
    mpv::VideoDecoderCore c1;
    c1.Init();
    ASSERT_TRUE(Decode(c1, 0, FlatPicture(1, 0, true), nullptr).ok);
    EXPECT_TRUE(Decode(c1, 1, FlatPicture(2, 20, false), nullptr, 1).ok);
    EXPECT_TRUE(Decode(c1, 1, FlatPicture(2, 40, false), bmp.data(), 1).ok);
    EXPECT_EQ(FlatLuma(bmp), 148);
    // lQuality does not exist for the core; mode 3 decodes everything.
    EXPECT_FALSE(Decode(c1, 1, FlatPicture(2, 60, false), nullptr, 3).ok);
}

TEST(CallProtocol, NotReadyAndClear) {
    mpv::VideoDecoderCore core;
    std::vector<uint8_t> bmp(kW * kH * 2, 7);
    // A fresh core is not ready.
    EXPECT_FALSE(Decode(core, 1, FlatPicture(1, 0, true), bmp.data()).ok);
    core.Init();
    // Ready but without stores: normal calls still fail.
    EXPECT_FALSE(Decode(core, 1, FlatPicture(1, 0, true), bmp.data()).ok);
    // A buffer whose first start code is a picture fails the start and clears the ready flag.
    EXPECT_FALSE(Decode(core, 0, FlatPicture(1, 0, false), nullptr).ok);
    EXPECT_FALSE(core.ready());
    ASSERT_TRUE(Decode(core, 0, FlatPicture(1, 5, true), nullptr).ok);
    ASSERT_FALSE(Decode(core, 0, FlatPicture(1, 5, false), nullptr).ok);
    EXPECT_FALSE(Decode(core, 1, FlatPicture(1, 5, true), bmp.data()).ok);
    core.Init();  // stores kept: decoding resumes
    EXPECT_TRUE(Decode(core, 1, FlatPicture(1, 6, true), bmp.data()).ok);
    // Clear blackens the stores and reports failure; the flush then shows luma 0, chroma 128.
    EXPECT_FALSE(Decode(core, -2, {}, bmp.data()).ok);
    EXPECT_TRUE(Decode(core, -1, {}, bmp.data()).ok);
    EXPECT_EQ(FlatLuma(bmp), 0);
    // Other negative values never succeed.
    EXPECT_FALSE(Decode(core, -3, {}, bmp.data()).ok);
    // DeInit forgets the stores.
    core.DeInit();
    EXPECT_FALSE(core.storesAllocated());
    EXPECT_FALSE(Decode(core, -1, {}, bmp.data()).ok);
}

TEST(CallProtocol, StreamStartingWithPredictionIsGrey) {
    // New stores are grey, so a P picture predicted from nothing shows mid-grey.
    BitWriter w;
    WriteSequence(w, {});
    WriteGop(w);
    PictureParams p;
    p.type = 2;
    p.fCode[0][0] = p.fCode[0][1] = 1;
    WritePictureHeader(w, p);
    for (int row = 0; row < 2; ++row) {
        WriteSliceHeader(w, row);
        w.PutCode("1");    // increment 1
        w.PutCode("001");  // forward motion, not coded
        WriteMotionCode(w, 0);
        WriteMotionCode(w, 0);
        w.PutCode("1");    // increment 1: the next one, same kind
        w.PutCode("001");
        WriteMotionCode(w, 0);
        WriteMotionCode(w, 0);
    }
    mpv::VideoDecoderCore core;
    core.Init();
    ASSERT_TRUE(Decode(core, 0, w.bytes(), nullptr).ok);
    std::vector<uint8_t> bmp(kW * kH * 2, 7);
    ASSERT_TRUE(Decode(core, -1, {}, bmp.data()).ok);
    EXPECT_EQ(FlatLuma(bmp), 128);
}

// A picture is written only into a bitmap that holds it as SetupStride and SetupHeight describe it; a larger one
// is refused and not a byte of the bitmap changes. Each bitmap is an allocation of exactly that size, so the
// sanitizer sees a write past it.
TEST(CallProtocol, PictureLargerThanTheDescribedBitmapIsRefused) {
    SequenceParams seq;
    seq.width = seq.height = 48;
    const struct Case {
        const char* name;
        int quarter, pixelFormat, stride, height;
        bool written;
    } cases[] = {
        {"full size, as large", 0, mpv::kPixelFormatYuy2, 96, 48, true},
        {"full size, bottom-up height", 0, mpv::kPixelFormatYuy2, 96, -48, true},
        {"full size, lines a pixel pair short", 0, mpv::kPixelFormatYuy2, 92, 48, false},
        {"full size, two lines short", 0, mpv::kPixelFormatYuy2, 96, 46, false},
        {"quarter-size YUY2, lines short", 1, mpv::kPixelFormatYuy2, 44, 24, false},
        {"quarter-size RGB24, as large", 1, mpv::kPixelFormatRgb24, 72, 24, true},
        {"quarter-size RGB24, a line short", 1, mpv::kPixelFormatRgb24, 72, 23, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        mpv::VideoDecoderCore core;
        core.Init();
        ASSERT_TRUE(core.SetOutputFormat(c.quarter, c.pixelFormat));
        core.SetupStride(c.stride);
        core.SetupHeight(c.height);
        ASSERT_TRUE(Decode(core, 0, FlatPicture(1, 20, true, seq), nullptr).ok);
        std::vector<uint8_t> bitmap(size_t(c.stride) * size_t(std::abs(c.height)), 0x55);
        EXPECT_EQ(Decode(core, 1, FlatPicture(1, 30, false, seq), bitmap.data()).ok, c.written);
        EXPECT_EQ(Decode(core, -1, {}, bitmap.data()).ok, c.written);
        if (!c.written) {
            for (uint8_t b : bitmap) ASSERT_EQ(b, 0x55);
        }
    }
}

TEST(Headers, SearchSizesAndSyntax) {
    mpv::VideoDecoderCore core;
    core.Init();
    // Ten zero bytes before the sequence header.
    auto pic = FlatPicture(1, 3, true);
    pic.insert(pic.begin(), 10, 0);
    ASSERT_TRUE(Decode(core, 0, pic, nullptr).ok);
    EXPECT_EQ(core.width(), kW);
    EXPECT_TRUE(core.mpeg2());
    // A later sequence without extension is MPEG-1, although the stream was MPEG-2.
    SequenceParams m1;
    m1.mpeg2 = false;
    std::vector<uint8_t> bmp(kW * kH * 2);
    EXPECT_TRUE(Decode(core, 1, FlatPicture(1, 9, true, m1), bmp.data()).ok);
    EXPECT_FALSE(core.mpeg2());
    ASSERT_TRUE(Decode(core, -1, {}, bmp.data()).ok);
    EXPECT_EQ(FlatLuma(bmp), 137);

    // horizontal_size_extension 1 with horizontal_size 0x050: 4176 wide. Stores that large are
    // refused (a clear failure, not an allocation of any size a header asks for).
    mpv::VideoDecoderCore wide;
    wide.Init();
    BitWriter w;
    SequenceParams big;
    big.width = 0x050;
    big.widthExtension = 1;
    WriteSequence(w, big);
    EXPECT_FALSE(Decode(wide, 0, w.bytes(), nullptr).ok);
    EXPECT_EQ(wide.width(), 4176);
}

TEST(Headers, SystemStreamNeedsSequenceAndGop) {
    mpv::VideoDecoderCore core;
    core.Init();
    std::vector<uint8_t> pack = {0, 0, 1, 0xBA, 0x44, 0, 4, 0, 4, 1, 1, 0x89, 0xC3, 0xF8};
    auto first = pack;
    auto pic = FlatPicture(1, 1, true);
    first.insert(first.end(), pic.begin(), pic.end());
    ASSERT_TRUE(Decode(core, 0, first, nullptr).ok);
    std::vector<uint8_t> bmp(kW * kH * 2);
    // A picture without sequence and GOP headers in the same buffer is passed over.
    EXPECT_FALSE(Decode(core, 1, FlatPicture(1, 2, false), bmp.data()).ok);
    EXPECT_TRUE(Decode(core, 1, FlatPicture(1, 3, true), bmp.data()).ok);
    // A GOP header counts only after a sequence header.
    BitWriter w;
    WriteGop(w);
    PictureParams p;
    WritePictureHeader(w, p);
    WriteIntraSlices(w, p, 2, 2, FlatBlocks(2, 2, 4));
    EXPECT_FALSE(Decode(core, 1, w.bytes(), bmp.data()).ok);
}

TEST(Headers, MatricesUserDataAndExtensions) {
    // A quant matrix extension that loads only the chroma intra matrix leaves the luma one.
    uint8_t seqMatrix[64], chromaMatrix[64];
    for (int i = 0; i < 64; ++i) {
        seqMatrix[i] = uint8_t(10 + i);
        chromaMatrix[i] = uint8_t(100 + i);
    }
    SequenceParams s;
    s.intraMatrix = seqMatrix;
    BitWriter w;
    WriteSequence(w, s);
    w.StartCode(0xB5);
    w.Put(3, 4);
    w.Put(0, 1);
    w.Put(0, 1);
    w.Put(1, 1);
    for (uint8_t v : chromaMatrix) w.Put(v, 8);
    w.Put(0, 1);
    // A sequence scalable extension: the message, then the base layer still decodes.
    w.StartCode(0xB5);
    w.Put(5, 4);
    w.Put(0x1234, 16);
    WriteGop(w);
    PictureParams p;
    WritePictureHeader(w, p);
    // User data between the picture coding extension and the first slice.
    w.StartCode(0xB2);
    for (char c : std::string("user data")) w.Put(uint8_t(c), 8);
    w.StartCode(0xB5);
    w.Put(10, 4);  // picture temporal scalable extension
    WriteIntraSlices(w, p, 2, 2, FlatBlocks(2, 2, 12));
    mpv::ClearShownErrorMessages();
    mpv::VideoDecoderCore core;
    core.Init();
    auto bytes = w.bytes();
    ASSERT_TRUE(Decode(core, 0, bytes, nullptr).ok);
    // The zigzag position 1 is raster position 1, position 2 is raster 8.
    EXPECT_EQ(core.matrix(0)[0], 10);
    EXPECT_EQ(core.matrix(0)[1], 11);
    EXPECT_EQ(core.matrix(0)[8], 12);
    EXPECT_EQ(core.matrix(2)[8], 102);
    EXPECT_EQ(core.matrix(1)[5], 16);
    // Parsed twice (start step and the normal pass of the same call): shown once per occurrence.
    auto msgs = mpv::ShownErrorMessages();
    ASSERT_EQ(msgs.size(), 4u);
    EXPECT_EQ(msgs[0], "scalability not supported\n");
    EXPECT_EQ(msgs[1], "temporal scalability not supported\n");
    std::vector<uint8_t> bmp(kW * kH * 2);
    ASSERT_TRUE(Decode(core, -1, {}, bmp.data()).ok);
    EXPECT_EQ(FlatLuma(bmp), 140);
}

TEST(Headers, UnsupportedPicturesFailWithoutDamage) {
    mpv::VideoDecoderCore core;
    core.Init();
    std::vector<uint8_t> bmp(kW * kH * 2);
    ASSERT_TRUE(Decode(core, 0, FlatPicture(1, 10, true), nullptr).ok);
    ASSERT_TRUE(Decode(core, 1, FlatPicture(1, 20, false), bmp.data()).ok);
    EXPECT_EQ(FlatLuma(bmp), 138);
    // A field picture, reserved picture types and a larger picture than the stores fail.
    PictureParams field;
    field.pictureStructure = 1;
    EXPECT_FALSE(Decode(core, 1, FlatPicture(1, 30, false, {}, field), bmp.data()).ok);
    for (int type : {0, 5, 7}) {
        BitWriter w;
        PictureParams p;
        p.type = type;
        WritePictureHeader(w, p);
        WriteIntraSlices(w, PictureParams{}, 2, 2, FlatBlocks(2, 2, 50));
        EXPECT_FALSE(Decode(core, 1, w.bytes(), bmp.data()).ok) << type;
    }
    SequenceParams bigger;
    bigger.width = 64;
    bigger.height = 64;
    EXPECT_FALSE(Decode(core, 1, FlatPicture(1, 40, true, bigger), bmp.data()).ok);
    // None of them touched the references: the next picture outputs the last good one.
    ASSERT_TRUE(Decode(core, 1, FlatPicture(1, 60, true), bmp.data()).ok);
    EXPECT_EQ(FlatLuma(bmp), 148);
    // A slice row beyond the picture is passed over; the rows inside still decode.
    BitWriter w;
    PictureParams p;
    WritePictureHeader(w, p);
    WriteIntraSlices(w, p, 2, 2, FlatBlocks(2, 2, 70));
    WriteSliceHeader(w, 9);
    w.PutCode("1 1 100 10");
    ASSERT_TRUE(Decode(core, 1, w.bytes(), bmp.data()).ok);
    ASSERT_TRUE(Decode(core, -1, {}, bmp.data()).ok);
    EXPECT_EQ(FlatLuma(bmp), 198);
    // A sequence with chroma_format 0 cannot start a stream.
    mpv::VideoDecoderCore c0;
    c0.Init();
    SequenceParams reserved;
    reserved.chromaFormat = 0;
    EXPECT_FALSE(Decode(c0, 0, FlatPicture(1, 0, true, reserved), nullptr).ok);
}

TEST(Outputs, Chroma444CountsAsOutputWithoutWritingFullSize) {
    SequenceParams seq;
    seq.chromaFormat = 3;
    PictureParams pic;
    pic.chromaFormat = 3;
    mpv::VideoDecoderCore core;
    core.Init();
    ASSERT_TRUE(Decode(core, 0, FlatPicture(1, 20, true, seq, pic), nullptr).ok);
    EXPECT_EQ(core.blockCount(), 12);
    std::vector<uint8_t> bmp(kW * kH * 2, 0x55);
    ASSERT_TRUE(Decode(core, 1, FlatPicture(1, 30, false, seq, pic), bmp.data()).ok);
    for (uint8_t b : bmp) ASSERT_EQ(b, 0x55);
    // Quarter size is written for 4:4:4 too (from every second chroma sample).
    ASSERT_TRUE(core.SetOutputFormat(1, mpv::kPixelFormatYuy2));
    std::vector<uint8_t> q(size_t(kW) * (kH / 2), 0x55);  // stride = width
    ASSERT_TRUE(Decode(core, -1, {}, q.data()).ok);
    for (size_t i = 0; i < q.size(); i += 2) {
        EXPECT_EQ(q[i], 158);
        EXPECT_EQ(q[i + 1], 128);
    }
}

}  // namespace
