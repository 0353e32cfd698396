// "Ardentis DV Decoder" as a player meets it: AVIs as ffmpeg writes them (every kind tagged "dvsd"), the AVI
// splitter brought in by IGraphBuilder::Connect, and the pictures against ffmpeg's own decode of the file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "filters/transform/dv/dv_decoder.h"
#include "filters/transform/dv/dv_encoder.h"
#include "filters/transform/dv/tests/dv_test_graph.h"
#include "filters/transform/shared/tests/file_graph.h"
#include "testing/dvavi.h"
#include "testing/media.h"

using namespace dvbox;
namespace mt = mivo::testing;

namespace {

constexpr int kW = 720, kH = 576, kFrames = 3;

struct Kind {
    const char* name;
    const char* pixFmt;  // what ffmpeg encodes and decodes
    int chromaShiftX;    // chroma samples per line: 720 >> shift
    bool fieldChroma;    // 4:2:0, one chroma line per two lines of its own field
};
const Kind kKinds[] = {
    {"DV25", "yuv420p", 1, true},
    {"DVCPRO25", "yuv411p", 2, false},
    {"DVCPRO50", "yuv422p", 1, false},
};

// Three frames of testsrc2 as ffmpeg writes a DV AVI (its tag: "dvsd" for every kind, unless `tag` is given).
std::string DvAvi(const Kind& k, const std::string& tag = "") {
    const std::string path = mt::ScratchPath(std::string("dv_") + k.name + (tag.empty() ? "" : "_" + tag) + ".avi");
    mt::MakeMedia(path, "-f lavfi -i testsrc2=size=720x576:rate=25 -frames:v 3 -c:v dvvideo -pix_fmt " +
                            std::string(k.pixFmt) + (tag.empty() ? "" : " -vtag " + tag) + " -f avi");
    return path;
}

// ffmpeg's decode of the file in its native format, all frames.
std::vector<uint8_t> FfmpegDecode(const std::string& path, const char* pixFmt) {
    const std::string out = path + "." + pixFmt;
    const auto r = mt::Run("ffmpeg -y -v error -i '" + path + "' -f rawvideo -pix_fmt " + std::string(pixFmt) + " '" +
                           out + "'");
    EXPECT_EQ(r.exitCode, 0) << r.output;
    return mt::ReadFileBytes(out);
}

// ffmpeg's native planes as 4:2:2 (Y, U, V planes of 360 x 576 chroma per frame): chroma samples repeated across
// where they are fewer, and 4:2:0 chroma lines each serving two lines of their field, as DV stores them.
std::vector<uint8_t> As422(const std::vector<uint8_t>& native, const Kind& k) {
    const size_t cw = kW >> k.chromaShiftX, ch = k.fieldChroma ? kH / 2 : kH, luma = size_t(kW) * kH;
    const size_t in = luma + 2 * cw * ch, out = luma * 2;
    EXPECT_EQ(native.size(), in * kFrames);
    std::vector<uint8_t> planes(out * kFrames);
    for (size_t f = 0; f < kFrames && (f + 1) * in <= native.size(); ++f) {
        const uint8_t* frame = native.data() + f * in;
        uint8_t* d = planes.data() + f * out;
        std::memcpy(d, frame, luma);
        for (size_t c = 0; c < 2; ++c) {
            const uint8_t* plane = frame + luma + c * cw * ch;
            uint8_t* to = d + luma + c * luma / 2;
            for (size_t y = 0; y < size_t(kH); ++y) {
                const uint8_t* line = plane + (k.fieldChroma ? 2 * (y / 4) + y % 2 : y) * cw;
                for (size_t x = 0; x < size_t(kW) / 2; ++x) to[y * kW / 2 + x] = line[x >> (k.chromaShiftX - 1)];
            }
        }
    }
    return planes;
}

// Packed Y0 U Y1 V from 4:2:2 planes.
std::vector<uint8_t> PackYuy2(const std::vector<uint8_t>& planes) {
    const size_t frame = size_t(kW) * kH * 2, luma = size_t(kW) * kH, chroma = luma / 2;
    std::vector<uint8_t> out(planes.size());
    for (size_t f = 0; f < planes.size() / frame; ++f) {
        const uint8_t* p = planes.data() + f * frame;
        uint8_t* d = out.data() + f * frame;
        for (size_t i = 0; i < chroma; ++i) {
            d[4 * i] = p[2 * i];
            d[4 * i + 1] = p[luma + i];
            d[4 * i + 2] = p[2 * i + 1];
            d[4 * i + 3] = p[luma + chroma + i];
        }
    }
    return out;
}

// The luma bytes (even) or the chroma bytes (odd) of packed 4:2:2 pictures.
std::vector<uint8_t> Every2nd(const std::vector<uint8_t>& packed, size_t first) {
    std::vector<uint8_t> out(packed.size() / 2);
    for (size_t i = 0; i < out.size(); ++i) out[i] = packed[2 * i + first];
    return out;
}

// ffmpeg's BT.601 conversion (studio-range YCbCr to full-range RGB) of 4:2:2 planes, chroma repeated, not
// interpolated, as the decoder does; B G R, first line at the top.
std::vector<uint8_t> FfmpegRgb24(const std::vector<uint8_t>& planes, const std::string& name) {
    const std::string in = mt::ScratchPath(name + ".yuv422p"), out = mt::ScratchPath(name + ".bgr24");
    mt::WriteFileBytes(in, planes);
    const auto r = mt::Run("ffmpeg -y -v error -filter_threads 1 -f rawvideo -pix_fmt yuv422p -s 720x576 -i '" + in +
                           "' -vf scale=flags=neighbor+full_chroma_int+accurate_rnd+bitexact:in_color_matrix=bt601:"
                           "out_color_matrix=bt601:in_range=tv:out_range=pc -pix_fmt bgr24 -f rawvideo '" + out + "'");
    EXPECT_EQ(r.exitCode, 0) << r.output;
    return mt::ReadFileBytes(out);
}

std::vector<uint8_t> Flipped(const std::vector<uint8_t>& frames, size_t lineBytes, size_t lines) {
    std::vector<uint8_t> out(frames.size());
    const size_t frame = lineBytes * lines;
    for (size_t f = 0; f < frames.size() / frame; ++f)
        for (size_t y = 0; y < lines; ++y)
            std::memcpy(&out[f * frame + y * lineBytes], &frames[f * frame + (lines - 1 - y) * lineBytes], lineBytes);
    return out;
}

double Psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    return a.size() == b.size() && !a.empty() ? mt::Psnr(a.data(), b.data(), a.size()) : 0.0;
}

// The decoder's pictures of a file in its output type at `position` of its offer (0 YUY2, 4 RGB24), or in that
// type turned the other way up.
std::vector<uint8_t> Decode(const std::string& path, int position, std::vector<std::u16string>* names = nullptr,
                            bool turned = false) {
    filegraph::FileGraph g("OXELDVBox.so");
    EXPECT_EQ(g.Open(path, CLSID_DVDecoderFilter), S_OK) << "the graph finds the AVI splitter for the decoder";
    if (names) *names = g.Names();
    CMediaType out = g.Offered(position);
    if (turned) {
        auto* v = reinterpret_cast<VIDEOINFOHEADER2*>(out.Format());
        v->bmiHeader.biHeight = -v->bmiHeader.biHeight;
    }
    EXPECT_EQ(g.ConnectOutput(out), S_OK);
    EXPECT_EQ(g.Run(), EC_COMPLETE);
    EXPECT_EQ(g.sink->samples, kFrames);
    return g.sink->bytes;
}

// Every kind, YUY2 and RGB24 out: luma and chroma as ffmpeg decodes them, in the same places. The RGB24
// picture is written top-down, which its type says by a negative height as a DIB does: its first line is the top
// of the picture. Asked for under a positive height (a DIB stored bottom-up), it comes last line first.
TEST(DvDecoderOracle, AvisAsFfmpegWritesThemDecodeAsFfmpegDoes) {
    ASSERT_TRUE(mt::RequireTools({"ffmpeg", "ffprobe"}));
    for (const Kind& k : kKinds) {
        SCOPED_TRACE(k.name);
        const std::string path = DvAvi(k);
        const auto tag = mt::Run("ffprobe -v error -select_streams v:0 -show_entries stream=codec_tag_string "
                                 "-of default=nw=1:nk=1 '" + path + "'");
        EXPECT_EQ(tag.output, "dvsd\n") << "ffmpeg tags every DV AVI dvsd";
        const std::vector<uint8_t> planes = As422(FfmpegDecode(path, k.pixFmt), k);
        const std::vector<uint8_t> want = PackYuy2(planes);

        std::vector<std::u16string> names;
        const std::vector<uint8_t> yuy2 = Decode(path, 0, &names);
        EXPECT_NE(std::find(names.begin(), names.end(), u"AVI Splitter"), names.end());
        ASSERT_EQ(yuy2.size(), want.size());
        const double luma = Psnr(Every2nd(yuy2, 0), Every2nd(want, 0));
        const double chroma = Psnr(Every2nd(yuy2, 1), Every2nd(want, 1));
        EXPECT_GE(luma, 60.0);
        EXPECT_GE(chroma, 50.0);
        std::printf("[ oracle ] %s YUY2: luma %.1f dB, chroma %.1f dB\n", k.name, luma, chroma);

        const std::vector<uint8_t> rgb = Decode(path, 4);
        const std::vector<uint8_t> wantRgb = FfmpegRgb24(planes, std::string("dv_") + k.name);
        ASSERT_EQ(rgb.size(), wantRgb.size());
        const double straight = Psnr(rgb, wantRgb), upsideDown = Psnr(rgb, Flipped(wantRgb, kW * 3, kH));
        EXPECT_GE(straight, 45.0);
        EXPECT_LE(mt::MaxAbsDiff(rgb.data(), wantRgb.data(), rgb.size()), 8);
        EXPECT_GT(straight, upsideDown + 20.0) << "the top line comes first";
        std::printf("[ oracle ] %s RGB24: %.1f dB (upside down %.1f dB)\n", k.name, straight, upsideDown);
        EXPECT_TRUE(Decode(path, 4, nullptr, true) == Flipped(rgb, kW * 3, kH)) << "bottom-up as its type says";
    }
}

// The same frames tagged "dv25" or "dv50", as other writers tag them, give the same pictures as under "dvsd".
TEST(DvDecoderOracle, TheTagAndTheFramesAgree) {
    ASSERT_TRUE(mt::RequireTools({"ffmpeg"}));
    const struct {
        const Kind& kind;
        const char* tag;
    } cases[] = {{kKinds[1], "dv25"}, {kKinds[2], "dv50"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tag);
        const std::vector<uint8_t> tagged = Decode(DvAvi(c.kind, c.tag), 0);
        const std::vector<uint8_t> dvsd = Decode(DvAvi(c.kind), 0);
        ASSERT_EQ(tagged.size(), size_t(kW) * kH * 2 * kFrames);
        EXPECT_TRUE(tagged == dvsd);
    }
}

// Damaged frames in 25-frame DV AVIs as a player meets them: a frame the decoder cannot read (cut short, zeroed
// by a tape dropout, a damaged header byte, a frame of the other standard, a DVCPRO50 frame cut to the length
// of a DVCPRO25 one) at the start, in the middle or at the end is skipped, and every good frame comes out as
// ffmpeg decodes it; a stream of nothing but frames of the other standard ends in an error, not in success.
TEST(DvDecoderOracle, DamagedFramesAreSkippedAndTheStreamGoesOn) {
    ASSERT_TRUE(mt::RequireTools({"ffmpeg"}));
    constexpr int kCount = 25;
    struct Stream {
        const char* name;
        const char* make;    // ffmpeg's picture
        const char* pixFmt;  // its encode and decode
        uint32_t frameBytes;
        bool pal;
        int position;        // of the decoder's output type: 12 the native planes, 0 YUY2
        std::vector<std::vector<uint8_t>> frames;
        std::vector<uint8_t> reference;  // ffmpeg's decode in the decoder's output layout, frame after frame
    } streams[] = {
        {"dv25_pal", "testsrc2=size=720x576:rate=25", "yuv420p", 144000, true, 12, {}, {}},
        {"dv25_ntsc", "testsrc2=size=720x480:rate=30000/1001", "yuv411p", 120000, false, 12, {}, {}},
        {"dvcpro50", "testsrc2=size=720x576:rate=25", "yuv422p", 288000, true, 0, {}, {}},
    };
    for (Stream& st : streams) {
        const std::string dv = mt::ScratchPath(std::string("damage_") + st.name + ".dv");
        mt::MakeMedia(dv, std::string("-f lavfi -i ") + st.make + " -frames:v 25 -c:v dvvideo -pix_fmt " + st.pixFmt +
                              " -f dv");
        const std::vector<uint8_t> bytes = mt::ReadFileBytes(dv);
        ASSERT_EQ(bytes.size(), size_t(st.frameBytes) * kCount);
        for (int n = 0; n < kCount; ++n)
            st.frames.emplace_back(bytes.begin() + long(n) * st.frameBytes, bytes.begin() + long(n + 1) * st.frameBytes);
        st.reference = FfmpegDecode(dv, st.pixFmt);
        if (st.position == 0) st.reference = PackYuy2(st.reference);
    }
    Stream &pal = streams[0], &ntsc = streams[1], &dv50 = streams[2];
    using Frame = std::vector<uint8_t>;
    using Damage = Frame (*)(const Frame& frame);
    const Damage cut = [](const Frame& f) { return Frame(f.begin(), f.begin() + 100000); };
    const Damage zeroed = [](const Frame& f) { return Frame(f.size(), 0); };
    const Damage headerByte = [](const Frame& f) {
        Frame d = f;
        d[1] ^= 0xFF;
        return d;
    };
    static const Stream* other = nullptr;  // where a frame of the other standard comes from
    const Damage otherStandard = [](const Frame&) { return other->frames[3]; };
    const Damage cutTo200000 = [](const Frame& f) { return Frame(f.begin(), f.begin() + 200000); };
    const struct {
        Stream& stream;
        Stream& other;
        std::vector<std::pair<const char*, Damage>> damages;
    } tables[] = {
        {pal, ntsc, {{"cut short", cut}, {"zeroed", zeroed}, {"a damaged header byte", headerByte},
                     {"an NTSC frame", otherStandard}}},
        {ntsc, pal, {{"a PAL frame", otherStandard}}},
        {dv50, pal, {{"cut to 200000 bytes", cutTo200000}}},
    };
    // Each damage at the start, in the middle and at the end: file j has damage (j + k) at position k.
    const int positions[3] = {0, kCount / 2, kCount - 1};
    for (const auto& t : tables) {
        other = &t.other;
        const size_t kinds = t.damages.size();
        for (size_t j = 0; j < kinds; ++j) {
            std::vector<Frame> frames = t.stream.frames;
            std::string what = t.stream.name;
            for (size_t k = 0; k < 3; ++k) {
                const auto& [name, damage] = t.damages[(j + k) % kinds];
                frames[size_t(positions[k])] = damage(frames[size_t(positions[k])]);
                what += std::string(", ") + name + " at frame " + std::to_string(positions[k]);
            }
            SCOPED_TRACE(what);
            const std::string avi = mt::ScratchPath("damaged.avi");
            mt::WriteType2DvAvi(avi, frames, t.stream.pal);
            filegraph::FileGraph g("OXELDVBox.so");
            ASSERT_EQ(g.Open(avi, CLSID_DVDecoderFilter), S_OK);
            ASSERT_EQ(g.ConnectOutput(g.Offered(t.stream.position)), S_OK);
            EXPECT_EQ(g.Run(), EC_COMPLETE);
            const size_t picture = t.stream.reference.size() / kCount;
            ASSERT_EQ(g.sink->samples, kCount - 3) << "every good frame";
            ASSERT_EQ(g.sink->bytes.size(), picture * (kCount - 3));
            for (int n = 0, good = 0; n < kCount; ++n) {
                if (std::find(std::begin(positions), std::end(positions), n) != std::end(positions)) continue;
                const double psnr = mt::Psnr(g.sink->bytes.data() + size_t(good++) * picture,
                                             t.stream.reference.data() + size_t(n) * picture, picture);
                EXPECT_GE(psnr, 55.0) << "frame " << n;
            }
        }
    }
    // Every frame of the other standard than the header's: nothing to show, and the graph says so.
    for (const auto& [header, frames] : {std::pair{&pal, &ntsc}, std::pair{&ntsc, &pal}}) {
        SCOPED_TRACE(std::string(frames->name) + " frames under the header of " + header->name);
        const std::string avi = mt::ScratchPath("other_standard.avi");
        mt::WriteType2DvAvi(avi, frames->frames, header->pal);
        filegraph::FileGraph g("OXELDVBox.so");
        ASSERT_EQ(g.Open(avi, CLSID_DVDecoderFilter), S_OK);
        ASSERT_EQ(g.ConnectOutput(g.Offered(0)), S_OK);
        EXPECT_EQ(g.Run(), EC_ERRORABORT);
        EXPECT_EQ(g.sink->samples, 0);
    }
}

// At the eighth size an RGB24 line is 90 x 3 = 270 bytes of picture in a DIB's line of whole 32-bit words (272), as
// every other filter writes and reads uncompressed RGB: the type says so, and each line holds the pixels of the
// same line in the RGB32 type.
TEST(DvDecoderOracle, EighthSizeRgb24LinesAreDibLines) {
    ASSERT_TRUE(mt::RequireTools({"ffmpeg"}));
    const std::string path = DvAvi(kKinds[0]);
    constexpr size_t kWidth = 90, kLines = 72, kRgb24Line = 272, kRgb32Line = 4 * kWidth;
    auto decode = [&](int position, CMediaType* type) {
        filegraph::FileGraph g("OXELDVBox.so");
        EXPECT_EQ(g.Open(path, CLSID_DVDecoderFilter), S_OK);
        IIPDVDec* settings = nullptr;
        EXPECT_EQ(g.filter->QueryInterface(IID_IIPDVDec, reinterpret_cast<void**>(&settings)), S_OK);
        if (settings) {
            EXPECT_EQ(settings->put_IPDisplay(DVDECODERRESOLUTION_88x60), S_OK);
            settings->Release();
        }
        *type = g.Offered(position);
        EXPECT_EQ(g.ConnectOutput(*type), S_OK);
        EXPECT_EQ(g.Run(), EC_COMPLETE);
        EXPECT_EQ(g.sink->samples, kFrames);
        return g.sink->bytes;
    };
    CMediaType rgb24Type, rgb32Type;
    const std::vector<uint8_t> rgb24 = decode(4, &rgb24Type), rgb32 = decode(2, &rgb32Type);
    ASSERT_EQ(*rgb24Type.Subtype(), MEDIASUBTYPE_RGB24);
    ASSERT_EQ(*rgb32Type.Subtype(), MEDIASUBTYPE_RGB32);
    EXPECT_EQ(rgb24Type.GetSampleSize(), kRgb24Line * kLines);
    ASSERT_EQ(rgb24.size(), kRgb24Line * kLines * kFrames);
    ASSERT_EQ(rgb32.size(), kRgb32Line * kLines * kFrames);
    for (size_t f = 0; f < size_t(kFrames); ++f)
        for (size_t y = 0; y < kLines; ++y)
            for (size_t x = 0; x < kWidth; ++x)
                for (size_t c = 0; c < 3; ++c)
                    ASSERT_EQ(rgb24[(f * kLines + y) * kRgb24Line + 3 * x + c], rgb32[(f * kLines + y) * kRgb32Line + 4 * x + c])
                        << "frame " << f << ", line " << y << ", pixel " << x;
}

// A stream that has delivered no picture by its end failed, whether its frames could not be read (zeroed: a
// tape dropout) or never came (empty chunks: the splitter sends nothing); one good frame among them is a picture,
// as ffmpeg decodes it, and the stream ends as a success.
TEST(DvDecoderOracle, AStreamWithoutAPictureEndsInAnError) {
    ASSERT_TRUE(mt::RequireTools({"ffmpeg"}));
    constexpr int kCount = 25;
    const std::string dv = mt::ScratchPath("one_frame.dv");
    mt::MakeMedia(dv, "-f lavfi -i testsrc2=size=720x576:rate=25 -frames:v 1 -c:v dvvideo -pix_fmt yuv420p -f dv");
    const std::vector<uint8_t> good = mt::ReadFileBytes(dv), reference = FfmpegDecode(dv, "yuv420p");
    ASSERT_EQ(good.size(), 144000u);
    const std::vector<uint8_t> empty, zeroed(good.size(), 0);
    const struct {
        const char* name;
        const std::vector<uint8_t>& frame;  // every frame of the file
        bool oneGood;                       // frame 12 a good one
        LONG event;
    } rows[] = {
        {"empty chunks", empty, false, EC_ERRORABORT},
        {"zeroed frames", zeroed, false, EC_ERRORABORT},
        {"empty chunks and one good frame", empty, true, EC_COMPLETE},
        {"zeroed frames and one good frame", zeroed, true, EC_COMPLETE},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<std::vector<uint8_t>> frames(kCount, row.frame);
        if (row.oneGood) frames[kCount / 2] = good;
        const std::string avi = mt::ScratchPath("no_picture.avi");
        mt::WriteType2DvAvi(avi, frames, true);
        filegraph::FileGraph g("OXELDVBox.so");
        ASSERT_EQ(g.Open(avi, CLSID_DVDecoderFilter), S_OK);
        ASSERT_EQ(g.ConnectOutput(g.Offered(12)), S_OK);  // the native 4:2:0 planes
        EXPECT_EQ(g.Run(), row.event);
        ASSERT_EQ(g.sink->samples, row.oneGood ? 1 : 0);
        if (row.oneGood) {
            ASSERT_EQ(g.sink->bytes.size(), reference.size());
            EXPECT_GE(mt::Psnr(g.sink->bytes.data(), reference.data(), reference.size()), 55.0);
        }
    }
}

// PSNR of each plane (Y, U, V) of 4:2:0 pictures.
std::vector<double> PlanePsnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    const size_t luma = size_t(kW) * kH, chroma = luma / 4, frame = luma + 2 * chroma;
    std::vector<double> out;
    if (a.size() != b.size() || a.size() % frame) return {0, 0, 0};
    for (const auto& [offset, bytes] : {std::pair{size_t(0), luma}, {luma, chroma}, {luma + chroma, chroma}}) {
        std::vector<uint8_t> x, y;
        for (size_t f = 0; f < a.size(); f += frame) {
            x.insert(x.end(), a.begin() + long(f + offset), a.begin() + long(f + offset + bytes));
            y.insert(y.end(), b.begin() + long(f + offset), b.begin() + long(f + offset + bytes));
        }
        out.push_back(mt::Psnr(x.data(), y.data(), x.size()));
    }
    return out;
}

// A YV12 AVI (planes Y, V, U) through "Ardentis DV Encoder", the splitter brought in by the graph: the DV that
// ffmpeg decodes has the colours of the I420 original sent to the encoder as "P420" (Cb plane first), within
// 1 dB on each plane, and of the picture itself.
TEST(DvEncoderOracle, Yv12PicturesKeepTheirColours) {
    ASSERT_TRUE(mt::RequireTools({"ffmpeg"}));
    const std::string picture = "-f lavfi -i testsrc2=size=720x576:rate=25 -frames:v 3 ";
    const std::string original = mt::ScratchPath("enc_original.yuv");
    mt::MakeMedia(original, picture + "-pix_fmt yuv420p -f rawvideo");
    const std::vector<uint8_t> want = mt::ReadFileBytes(original);
    const LONG pictureBytes = kW * kH * 3 / 2;
    ASSERT_EQ(want.size(), size_t(pictureBytes) * kFrames);

    const std::string yv12 = mt::ScratchPath("enc_yv12.avi");
    mt::MakeMedia(yv12, picture + "-vf shuffleplanes=0:2:1 -c:v rawvideo -pix_fmt yuv420p -vtag YV12 -f avi");
    std::vector<uint8_t> fromYv12, fromI420;
    {
        filegraph::FileGraph g("OXELDVBox.so");
        ASSERT_EQ(g.Open(yv12, CLSID_DVEncoderFilter), S_OK);
        ASSERT_EQ(g.ConnectOutput(g.Offered(0)), S_OK);
        ASSERT_EQ(g.Run(), EC_COMPLETE);
        ASSERT_EQ(g.sink->samples, kFrames);
        fromYv12 = g.sink->bytes;
    }
    {
        HRESULT hr = S_OK;
        auto* enc = static_cast<CDVEncoderFilter*>(CDVEncoderFilter::CreateInstance(nullptr, &hr));
        dvtest::Chain chain(enc, dvtest::VideoType(FourccSubtype(kFourccP420), kFourccP420, 12, kW, kH, kFrameTime625),
                            pictureBytes);
        ASSERT_EQ(chain.ConnectInput(), S_OK);
        CMediaType out;
        ASSERT_EQ(enc->GetMediaType(0, &out), S_OK);
        ASSERT_EQ(chain.ConnectOutput(out), S_OK);
        ASSERT_EQ(chain.Pause(), S_OK);
        for (int n = 0; n < kFrames; ++n) ASSERT_EQ(chain.Push(want.data() + size_t(n) * pictureBytes, pictureBytes), S_OK);
        chain.Stop();
        for (const auto& r : chain.Take()) fromI420.insert(fromI420.end(), r.data.begin(), r.data.end());
    }
    std::vector<std::vector<double>> psnr;
    for (const auto* dv : {&fromYv12, &fromI420}) {
        const std::string path = mt::ScratchPath(dv == &fromYv12 ? "enc_yv12.dv" : "enc_i420.dv");
        mt::WriteFileBytes(path, *dv);
        psnr.push_back(PlanePsnr(FfmpegDecode(path, "yuv420p"), want));
        std::printf("[ oracle ] %s: Y %.1f dB, U %.1f dB, V %.1f dB\n", dv == &fromYv12 ? "YV12" : "I420",
                    psnr.back()[0], psnr.back()[1], psnr.back()[2]);
    }
    for (int plane = 0; plane < 3; ++plane) {
        EXPECT_NEAR(psnr[0][size_t(plane)], psnr[1][size_t(plane)], 1.0) << "plane " << plane;
        EXPECT_GE(psnr[0][size_t(plane)], 40.0) << "plane " << plane;
    }
}

}  // namespace
