// Whole streams made by ffmpeg, decoded as the filter drives the engine, against ffmpeg's own
// bit-exact decode (simple IDCT).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <tuple>

#include "codecs/mpegvideo/tests/support.h"
#include "platform/win32/cpu.h"
#include "testing/media.h"

using namespace mpvtest;
using mivo::testing::MaxAbsDiff;
using mivo::testing::Psnr;

namespace {

struct StreamCase {
    const char* name;
    int width, height;
    const char* args;
    bool intraOnly;
    const char* pixFmt;
};

// Per-plane quality of every frame against the reference, in display order.
struct Quality {
    double minPsnr = 99, meanPsnr = 0;
    int maxErr = 0;
    size_t frames = 0;
};

Quality Compare(const std::vector<Frame>& ours, const std::vector<Frame>& ref) {
    Quality q;
    double sum = 0;
    int n = 0;
    for (size_t i = 0; i < std::min(ours.size(), ref.size()); ++i) {
        const std::vector<uint8_t>* a[3] = {&ours[i].y, &ours[i].cb, &ours[i].cr};
        const std::vector<uint8_t>* b[3] = {&ref[i].y, &ref[i].cb, &ref[i].cr};
        for (int p = 0; p < 3; ++p) {
            double psnr = Psnr(a[p]->data(), b[p]->data(), a[p]->size());
            q.minPsnr = std::min(q.minPsnr, psnr);
            q.maxErr = std::max(q.maxErr, MaxAbsDiff(a[p]->data(), b[p]->data(), a[p]->size()));
            sum += psnr;
            ++n;
        }
    }
    q.meanPsnr = n ? sum / n : 0;
    q.frames = ours.size();
    return q;
}

std::vector<Frame> DecodeToFrames(const Media& m, const mpv::DecoderRoutineTable& table,
                                  std::vector<std::vector<uint8_t>>* raw = nullptr) {
    auto es = mivo::testing::ReadFileBytes(m.es);
    auto pictures = SplitPictures(es);
    mpv::VideoDecoderCore core;
    core.routines = &table;
    core.Init();
    auto yuy2 = DecodeAll(core, pictures, size_t(m.width) * m.height * 2);
    std::vector<Frame> frames;
    for (auto& f : yuy2) frames.push_back(Yuy2ToFrame(f, m.width, m.height));
    if (raw) *raw = std::move(yuy2);
    return frames;
}

// The default table with decoders of its own that take one block per call: the engine then decodes
// block by block instead of a macroblock's blocks in one pass, which must give the same bytes.
const mpv::DecoderRoutineTable& PerBlockTable() {
    static const mpv::DecoderRoutineTable t = [] {
        mpv::DecoderRoutineTable r = mpv::DefaultRoutineTable();
        r.DecodeIntraBlockMpeg1 = [](mpv::VideoDecoderCore& c, int i) { return mpv::scalar::DecodeIntraBlockMpeg1(c, i); };
        r.DecodeNonIntraBlockMpeg1 = [](mpv::VideoDecoderCore& c, int i) {
            return mpv::scalar::DecodeNonIntraBlockMpeg1(c, i);
        };
        r.DecodeIntraBlockMpeg2 = [](mpv::VideoDecoderCore& c, int i) { return mpv::scalar::DecodeIntraBlockMpeg2(c, i); };
        r.DecodeNonIntraBlockMpeg2 = [](mpv::VideoDecoderCore& c, int i) {
            return mpv::scalar::DecodeNonIntraBlockMpeg2(c, i);
        };
        r.DecodeBlocks = mpv::DecodeBlocksOneByOne;
        r.name = "per-block";
        return r;
    }();
    return t;
}

// The tables of the levels below SSE2 that differ from it in some routine, then `extra`.
std::vector<const mpv::DecoderRoutineTable*> DistinctTables(std::vector<const mpv::DecoderRoutineTable*> extra) {
    std::vector<const mpv::DecoderRoutineTable*> tables = {&mpv::RoutineTableForLevel(win32::CpuLevel::Sse2)};
    for (int l = int(win32::CpuLevel::Sse); l >= 0; --l) {
        const mpv::DecoderRoutineTable& t = mpv::RoutineTableForLevel(win32::CpuLevel(l));
        bool seen = false;
        for (const auto* u : tables) seen |= SameRoutines(t, *u);
        if (!seen) tables.push_back(&t);
    }
    tables.erase(tables.begin());
    tables.insert(tables.end(), extra.begin(), extra.end());
    return tables;
}

const StreamCase kCases[] = {
    {"mpeg1_cif", 352, 288, "-c:v mpeg1video -b:v 1150k -g 12 -bf 2 -frames:v 14", false, "yuv420p"},
    {"mpeg1_intra", 352, 288, "-c:v mpeg1video -g 1 -q:v 3 -frames:v 4", true, "yuv420p"},
    {"mpeg2_intra", 720, 576, "-c:v mpeg2video -g 1 -q:v 4 -frames:v 4", true, "yuv420p"},
    {"mpeg2_intra_vlc", 352, 288,
     "-c:v mpeg2video -g 1 -q:v 2 -intra_vlc 1 -alternate_scan 1 -non_linear_quant 1 -qmax 28 "
     "-dc 10 -frames:v 3",
     true, "yuv420p"},
    {"mpeg2_pal_long_gop", 720, 576,
     "-c:v mpeg2video -b:v 6500k -maxrate 9000k -bufsize 1835k -g 12 -bf 2 -frames:v 14", false,
     "yuv420p"},
    {"mpeg2_interlaced", 720, 576,
     "-c:v mpeg2video -b:v 8M -flags +ildct+ilme -top 1 -g 12 -bf 2 -frames:v 10", false,
     "yuv420p"},
    {"mpeg2_odd_width", 200, 136, "-c:v mpeg2video -b:v 1M -g 6 -bf 2 -frames:v 9", false,
     "yuv420p"},
    {"mpeg2_1080", 1920, 1080,
     "-c:v mpeg2video -b:v 25M -flags +ildct+ilme -top 1 -g 4 -bf 1 -frames:v 4", false,
     "yuv420p"},
};

class StreamTest : public ::testing::TestWithParam<StreamCase> {};

TEST_P(StreamTest, MatchesReferenceDecode) {
    const StreamCase& c = GetParam();
    Media m = MakeStream(c.name, c.width, c.height, c.args, c.pixFmt);
    auto ref = ReadYuv420(m.yuv, m.width, m.height);
    ASSERT_FALSE(ref.empty());
    std::vector<std::vector<uint8_t>> raw;
    auto ours = DecodeToFrames(m, mpv::RoutineTableForLevel(win32::CpuLevel::Sse2), &raw);
    ASSERT_EQ(ours.size(), ref.size()) << "frame count differs from ffmpeg";
    Quality q = Compare(ours, ref);
    if (c.intraOnly) {
        EXPECT_GE(q.minPsnr, 50.0);
        EXPECT_LE(q.maxErr, 2);
    } else {
        EXPECT_GE(q.minPsnr, 40.0);
        EXPECT_GE(q.meanPsnr, 45.0);
    }
    // Every routine table that holds other routines gives the same bytes, and so does decoding block by
    // block.
    for (const mpv::DecoderRoutineTable* t : DistinctTables({&PerBlockTable()})) {
        std::vector<std::vector<uint8_t>> other;
        DecodeToFrames(m, *t, &other);
        ASSERT_EQ(other.size(), raw.size()) << t->name;
        for (size_t i = 0; i < raw.size(); ++i) ASSERT_TRUE(other[i] == raw[i]) << t->name << " frame " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Streams, StreamTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// The quarter-size outputs by their formulas, from full-size 4:2:0 planes.
std::vector<uint8_t> QuarterYuy2(const Frame& f, int stride) {
    std::vector<uint8_t> out(size_t(stride) * (f.height / 2), 0);
    for (int j = 0; j < f.height / 2; ++j)
        for (int k = 0; k < f.width / 4; ++k) {
            const uint8_t* y = &f.y[size_t(2 * j) * f.width];
            const uint8_t* cb = &f.cb[size_t(j) * (f.width / 2)];
            const uint8_t* cr = &f.cr[size_t(j) * (f.width / 2)];
            uint8_t* o = &out[size_t(j) * stride + 4 * k];
            o[0] = uint8_t((y[4 * k] + y[4 * k + 1]) / 2);
            o[1] = uint8_t((cb[2 * k] + cb[2 * k + 1]) / 2);
            o[2] = uint8_t((y[4 * k + 2] + y[4 * k + 3]) / 2);
            o[3] = uint8_t((cr[2 * k] + cr[2 * k + 1]) / 2);
        }
    return out;
}

std::vector<uint8_t> QuarterRgb24(const Frame& f, int stride) {
    const int ow = f.width / 2, oh = f.height / 2;
    std::vector<uint8_t> out(size_t(stride) * oh, 0);
    auto sat = [](int v) { return std::clamp(v, -32768, 32767); };
    auto mul = [](int v, int k) { return (v * k) >> 16; };
    for (int j = 0; j < oh; ++j)
        for (int p = 0; p < ow; ++p) {
            int Y = f.y[size_t(2 * j) * f.width + 2 * p];
            int u = f.cb[size_t(j) * (f.width / 2) + 2 * (p / 2)] - 128;
            int v = f.cr[size_t(j) * (f.width / 2) + 2 * (p / 2)] - 128;
            int yt = mul((Y - 16) * 128, 19070);
            int bt = mul(u * 256, 16523), rt = mul(v * 256, 13074);
            int gt = (u * -12845 + v * -26640) >> 10;
            uint8_t* o = &out[size_t(oh - 1 - j) * stride + 3 * p];
            o[0] = uint8_t(std::clamp(sat(sat(yt + bt) + 16) >> 5, 0, 255));
            o[1] = uint8_t(std::clamp(sat(sat(yt + gt) + 16) >> 5, 0, 255));
            o[2] = uint8_t(std::clamp(sat(sat(yt + rt) + 16) >> 5, 0, 255));
        }
    return out;
}

struct QuarterCase {
    const char* name;
    int width, height;
    const char* args;
};

class QuarterTest : public ::testing::TestWithParam<QuarterCase> {};

TEST_P(QuarterTest, FormulasAndReference) {
    const QuarterCase& c = GetParam();
    Media m = MakeStream(c.name, c.width, c.height, c.args);
    auto pictures = SplitPictures(mivo::testing::ReadFileBytes(m.es));
    auto ref = ReadYuv420(m.yuv, m.width, m.height);
    auto full = DecodeToFrames(m, mpv::RoutineTableForLevel(win32::CpuLevel::Sse2));
    ASSERT_EQ(full.size(), ref.size());
    const int half = c.width / 2;
    struct Format {
        int pixelFormat, bytesPerLine, extra;
    };
    for (Format fmt : {Format{6, 2 * half, 0}, Format{6, 2 * half, 12}, Format{4, 3 * half, 0}, Format{4, 3 * half, 7}}) {
        for (const mpv::DecoderRoutineTable* t : {&mpv::RoutineTableForLevel(win32::CpuLevel::Sse2), &mpv::DefaultRoutineTable()}) {
            mpv::VideoDecoderCore core;
            core.routines = t;
            core.Init();
            ASSERT_TRUE(core.SetOutputFormat(1, fmt.pixelFormat));
            int stride = fmt.bytesPerLine + fmt.extra;
            core.SetupStride(fmt.extra ? stride : 0);
            auto out = DecodeAll(core, pictures, size_t(stride) * (c.height / 2));
            ASSERT_EQ(out.size(), full.size());
            double worst = 99;
            for (size_t i = 0; i < out.size(); ++i) {
                auto expect = fmt.pixelFormat == 6 ? QuarterYuy2(full[i], stride) : QuarterRgb24(full[i], stride);
                // Bytes between lines stay as they were: compare only the picture's bytes.
                for (int line = 0; line < c.height / 2; ++line) {
                    int used = fmt.pixelFormat == 6 ? 4 * (c.width / 4) : 3 * half;
                    ASSERT_EQ(0, memcmp(&out[i][size_t(line) * stride], &expect[size_t(line) * stride], used))
                        << "frame " << i << " line " << line << " format " << fmt.pixelFormat << " " << t->name;
                }
                auto fromRef = fmt.pixelFormat == 6 ? QuarterYuy2(ref[i], stride) : QuarterRgb24(ref[i], stride);
                worst = std::min(worst, Psnr(out[i].data(), fromRef.data(), out[i].size()));
            }
            EXPECT_GE(worst, 40.0) << "against ffmpeg's decode, format " << fmt.pixelFormat;
        }
    }
}

const QuarterCase kQuarterCases[] = {
    {"quarter_cif", 352, 288, "-c:v mpeg2video -b:v 2M -g 6 -bf 2 -frames:v 6"},
    {"quarter_odd", 200, 136, "-c:v mpeg2video -b:v 1M -g 6 -bf 2 -frames:v 4"},
};
INSTANTIATE_TEST_SUITE_P(Outputs, QuarterTest, ::testing::ValuesIn(kQuarterCases),
                         [](const auto& info) { return std::string(info.param.name); });

// 4:2:2 streams: full-size output carries each line's own chroma.
TEST(Chroma422, MatchesReferenceDecode) {
    struct Case {
        const char* name;
        const char* args;
        bool intraOnly;
    };
    const Case cases[] = {
        {"mpeg2_422_intra", "-c:v mpeg2video -g 1 -q:v 3 -frames:v 3", true},
        {"mpeg2_422_gop", "-c:v mpeg2video -b:v 8M -flags +ildct+ilme -g 6 -bf 2 -frames:v 7", false},
    };
    const int W = 352, H = 288;
    for (const Case& c : cases) {
        std::string es = mivo::testing::ScratchPath(std::string(c.name) + ".m2v");
        std::string yuv = mivo::testing::ScratchPath(std::string(c.name) + ".yuv");
        mivo::testing::MakeMedia(es, "-f lavfi -i \"testsrc2=size=352x288:rate=25\" -pix_fmt yuv422p " +
                                         std::string(c.args) + " -f mpeg2video");
        mivo::testing::MakeMedia(yuv, "-idct simple -flags +bitexact -i '" + es +
                                          "' -fps_mode passthrough -pix_fmt yuv422p -f rawvideo");
        auto bytes = mivo::testing::ReadFileBytes(yuv);
        const size_t ys = size_t(W) * H, cs = size_t(W / 2) * H, fs = ys + 2 * cs;
        auto decode = [&](const mpv::DecoderRoutineTable& table) {
            mpv::VideoDecoderCore core;
            core.routines = &table;
            core.Init();
            return DecodeAll(core, SplitPictures(mivo::testing::ReadFileBytes(es)), size_t(W) * H * 2);
        };
        auto out = decode(mpv::RoutineTableForLevel(win32::CpuLevel::Sse2));
        ASSERT_EQ(out.size(), bytes.size() / fs) << c.name;
        ASSERT_TRUE(decode(PerBlockTable()) == out) << c.name;
        double worst = 99, sum = 0;
        int maxErr = 0, n = 0;
        for (size_t i = 0; i < out.size(); ++i) {
            std::vector<uint8_t> y(ys), cb(cs), cr(cs);
            for (size_t p = 0; p < ys / 2; ++p) {
                y[2 * p] = out[i][4 * p];
                cb[p] = out[i][4 * p + 1];
                y[2 * p + 1] = out[i][4 * p + 2];
                cr[p] = out[i][4 * p + 3];
            }
            const uint8_t* r = bytes.data() + i * fs;
            for (auto [a, b, len] : {std::tuple{y.data(), r, ys}, std::tuple{cb.data(), r + ys, cs},
                                     std::tuple{cr.data(), r + ys + cs, cs}}) {
                double psnr = Psnr(a, b, len);
                worst = std::min(worst, psnr);
                sum += psnr;
                ++n;
                maxErr = std::max(maxErr, MaxAbsDiff(a, b, len));
            }
        }
        if (c.intraOnly) {
            EXPECT_GE(worst, 50.0) << c.name;
            EXPECT_LE(maxErr, 2) << c.name;
        } else {
            EXPECT_GE(worst, 40.0) << c.name;
            EXPECT_GE(sum / n, 45.0) << c.name;
        }
    }
}

// Sequences of other chroma formats joined: the engine decodes the joined stream at every routine level exactly as
// it decodes each sequence alone, the last picture of each shown before the next one's (each begins a closed GOP).
TEST(ChromaFormatChange, JoinedSequencesDecodeAsAlone) {
    const int W = 352, H = 288;
    std::vector<std::vector<uint8_t>> parts;
    for (const char* pixFmt : {"yuv420p", "yuv422p", "yuv420p", "yuv422p"}) {
        const std::string name = std::string("join_") + pixFmt + (parts.size() < 2 ? "_a" : "_b") + ".m2v";
        const std::string es = mivo::testing::ScratchPath(name);
        mivo::testing::MakeMedia(es, std::string("-f lavfi -i ") + (parts.size() < 2 ? "testsrc2" : "mandelbrot") +
                                         "=size=352x288:rate=25 -pix_fmt " + pixFmt +
                                         " -c:v mpeg2video -threads 1 -b:v 3M -g 6 -bf 2 -frames:v 7 -f mpeg2video");
        parts.push_back(mivo::testing::ReadFileBytes(es));
    }
    for (int level = 0; level < win32::kCpuLevelCount; ++level) {
        const auto& table = mpv::RoutineTableForLevel(win32::CpuLevel(level));
        SCOPED_TRACE(win32::CpuLevelName(win32::CpuLevel(level)));
        auto decode = [&](const std::vector<uint8_t>& es) {
            mpv::VideoDecoderCore core;
            core.routines = &table;
            core.Init();
            return DecodeAll(core, SplitPictures(es), size_t(W) * H * 2);
        };
        std::vector<uint8_t> joined;
        std::vector<std::vector<uint8_t>> alone;
        for (const auto& part : parts) {
            joined.insert(joined.end(), part.begin(), part.end());
            const auto pictures = decode(part);
            ASSERT_EQ(pictures.size(), 7u);
            alone.insert(alone.end(), pictures.begin(), pictures.end());
        }
        const auto got = decode(joined);
        ASSERT_EQ(got.size(), alone.size());
        for (size_t n = 0; n < got.size(); ++n) EXPECT_TRUE(got[n] == alone[n]) << "picture " << n;
    }
}

}  // namespace
