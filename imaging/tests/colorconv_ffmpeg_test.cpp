// The floating-point engine against ffmpeg's own conversions of the same picture (an oracle no one
// here wrote). The picture is made of flat 16 x 16 patches, so chroma subsampling filters agree inside
// each patch; only the patch interiors are compared.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "imaging/colorconv/color_space_converter.h"
#include "imaging/tests/colorconv_images.h"
#include "testing/media.h"

namespace {

using Oru::ColorSpaceConverter;
using Oru::FormatCode;
using mivo::testing::ReadFileBytes;
using mivo::testing::Run;
using mivo::testing::ScratchPath;
using mivo::testing::WriteFileBytes;

// The picture is 4 x 3 patches. Both sizes divide by 16, so 4:2:0 chroma (32 x 24) and 4:1:1
// chroma (16 x 48) come out as whole samples and a patch edge falls on a chroma sample edge.
constexpr uint32_t kW = 64, kH = 48, kPatch = 16;

// Pairs a converter code with the ffmpeg pixel format that has the same byte layout, so one entry
// drives both sides of a comparison.
struct Format {
    FormatCode code;
    const char* pixFmt;
    // Bytes of plane 0 per pixel (planar: luma only) and whether chroma planes follow.
    uint32_t bytesPerPixel;
    // Set for 4:2:0 alone. FrameBytes recognises planar 4:2:2 and 4:1:1 by their code, and
    // MaxInteriorDiff does so for 4:1:1.
    bool planar420;
};

const Format kRgb32{FormatCode::Rgb32, "bgra", 4, false};
const Format kRgb24{FormatCode::Rgb24, "bgr24", 3, false};
const Format kUyvy{FormatCode::Uyvy, "uyvy422", 2, false};
const Format kYuy2{FormatCode::Yuy2, "yuyv422", 2, false};
const Format kYuv420{FormatCode::Yuv420p, "yuv420p", 1, true};
// Planar 4:2:2 is compared whole (a repack), so its layout needs no interior rule.
const Format kYuv422{FormatCode::Yuv422p, "yuv422p", 1, false};
// One byte per pixel is the luma pitch that Ours passes on; the quarter-width chroma planes are
// accounted for in FrameBytes and MaxInteriorDiff.
const Format kYuv411{FormatCode::Yuv411p, "yuv411p", 1, false};

// Size of one tightly packed frame. 64 x 48 gives 12288 bytes for bgra, 6144 for either kind of
// 4:2:2, and 4608 for 4:2:0 and 4:1:1 (3072 luma plus two chroma planes of 768).
size_t FrameBytes(const Format& f) {
    if (f.code == FormatCode::Yuv422p) return size_t(kW) * kH * 2;
    if (f.code == FormatCode::Yuv411p) return size_t(kW) * kH * 3 / 2;
    return f.planar420 ? kW * kH * 3 / 2 : size_t(kW) * kH * f.bytesPerPixel;
}

// Writes the patch picture and returns its path. The seed is fixed, so the tests that call this
// rewrite the same file with the same bytes.
std::string Picture() {
    const std::string path = ScratchPath("patches_bgra.raw");
    std::vector<uint8_t> bgra(kW * kH * 4);
    std::mt19937 rng(2024);
    std::vector<uint32_t> colours((kW / kPatch) * (kH / kPatch));
    // The top byte is alpha: on a little-endian machine it lands fourth in memory, where bgra
    // keeps it. An opaque picture loses nothing when it goes through a format without alpha.
    for (uint32_t& c : colours) c = rng() | 0xFF000000u;
    for (uint32_t y = 0; y < kH; ++y)
        for (uint32_t x = 0; x < kW; ++x) {
            // Pixel (40, 20) is in patch column 2, row 1, so it takes colour 1 * 4 + 2 = 6.
            const uint32_t c = colours[(y / kPatch) * (kW / kPatch) + x / kPatch];
            std::memcpy(&bgra[4 * (y * kW + x)], &c, 4);
        }
    WriteFileBytes(path, bgra);
    return path;
}

// ffmpeg converts `input` (in format `from`) to `to`.
std::vector<uint8_t> Ffmpeg(const std::string& input, const Format& from, const Format& to, const std::string& name) {
    // Callers can find the output again by passing the same name to ScratchPath; the first test
    // depends on this for its source files.
    const std::string out = ScratchPath(name);
    // Raw video has no header, so the size and pixel format must be given for the input. The -y
    // flag lets a rerun overwrite old output, and -nostdin keeps ffmpeg from reading the test's
    // input.
    const std::string cmd = std::string("ffmpeg -y -nostdin -v error -f rawvideo -pix_fmt ") + from.pixFmt + " -s " +
                            std::to_string(kW) + "x" + std::to_string(kH) + " -i '" + input +
                            "' -sws_flags bicubic+accurate_rnd+full_chroma_int -f rawvideo -pix_fmt " + to.pixFmt +
                            " '" + out + "'";
    const auto r = Run(cmd);
    // ASSERT_EQ cannot be used in a function that returns a value, so a failed run is recorded
    // here and execution goes on to the size checks in the tests.
    EXPECT_EQ(r.exitCode, 0) << cmd << "\n" << r.output;
    return ReadFileBytes(out);
}

// Our conversion through the raw-pointer form (one-buffer planar layouts match ffmpeg's).
std::vector<uint8_t> Ours(std::vector<uint8_t> src, const Format& from, const Format& to, uint32_t style = 0) {
    // Both buffers get 16 spare bytes, so a read or write that runs slightly past the last pixel
    // stays inside the allocation. The source is taken by value because it is resized here.
    std::vector<uint8_t> dst(FrameBytes(to) + 16, 0);
    src.resize(src.size() + 16);
    ColorSpaceConverter cc;
    // Pitches are in bytes: 256 for bgra, 128 for packed 4:2:2, and 64 for the planar formats,
    // where it is the luma pitch. Style 0 is used by the floating-point test and 2 by the integer
    // SIMD tests.
    const int32_t r = cc.Do(reinterpret_cast<uint32_t*>(src.data()), reinterpret_cast<uint32_t*>(dst.data()), kW, kH,
                            int32_t(kW * from.bytesPerPixel), int32_t(kW * to.bytesPerPixel), uint32_t(from.code),
                            uint32_t(to.code), style, nullptr, nullptr);
    EXPECT_EQ(r, 0);
    // Drops the padding, so the result can be compared with ffmpeg's file by size or as a whole
    // vector.
    dst.resize(FrameBytes(to));
    return dst;
}

// Takes picture coordinates, not chroma coordinates. Offsets 5 to 10 within a patch pass, which
// leaves 6 x 6 of its 16 x 16 pixels.
bool Interior(uint32_t x, uint32_t y) {
    const uint32_t px = x % kPatch, py = y % kPatch;
    // ffmpeg's chroma filters reach two chroma samples across a patch edge.
    return px >= 5 && px < kPatch - 5 && py >= 5 && py < kPatch - 5;
}

// Largest difference over the patch interiors, sample by sample.
// Alpha is not compared when the source had none (ffmpeg writes 255, a planar source gives 0 here).
int MaxInteriorDiff(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, const Format& f, bool alpha) {
    int worst = 0;
    // Walks one tightly packed plane of w x h units of `bytes` bytes. The factors sx and sy scale
    // a unit's position back to picture pixels for Interior: a 4:2:0 chroma sample at column 3
    // stands for pixel column 6 and is compared.
    auto visit = [&](size_t offset, uint32_t w, uint32_t h, uint32_t bytes, uint32_t sx, uint32_t sy) {
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x) {
                if (!Interior(x * sx, y * sy)) continue;
                for (uint32_t k = 0; k < bytes; ++k) {
                    // Byte 3 is alpha only in the 4-byte pixel format. Packed 4:2:2 is also
                    // visited 4 bytes at a time, but there byte 3 is a sample of the pair, so the
                    // bytesPerPixel test keeps it in.
                    if (k == 3 && bytes == 4 && !f.planar420 && f.bytesPerPixel == 4 && !alpha) continue;
                    const size_t i = offset + (size_t(y) * w + x) * bytes + k;
                    worst = std::max(worst, std::abs(int(a[i]) - int(b[i])));
                }
            }
    };
    if (f.code == FormatCode::Yuv411p) {
        visit(0, kW, kH, 1, 1, 1);
        // Chroma starts after 3072 luma bytes and the second plane 768 later, at 3840. With a step
        // of 4 pixels, column 8 of a patch is the one chroma column that passes Interior.
        visit(kW * kH, kW / 4, kH, 1, 4, 1);
        visit(kW * kH * 5 / 4, kW / 4, kH, 1, 4, 1);
    } else if (f.planar420) {
        visit(0, kW, kH, 1, 1, 1);
        visit(kW * kH, kW / 2, kH / 2, 1, 2, 2);
        visit(kW * kH * 5 / 4, kW / 2, kH / 2, 1, 2, 2);
    } else if (f.bytesPerPixel == 2) {
        // A pair is judged by its left pixel, so the pairs at offsets 6, 8 and 10 of a patch are
        // compared.
        visit(0, kW / 2, kH, 4, 2, 1);  // pixel pairs
    } else {
        visit(0, kW, kH, f.bytesPerPixel, 1, 1);
    }
    return worst;
}

TEST(FloatEngineAgainstFfmpeg, CommonPairsWithinOneLevel) {
    ASSERT_TRUE(mivo::testing::HaveTool("ffmpeg")) << "ffmpeg is not installed (scripts/deps installs it)";
    const std::string picture = Picture();
    // Sources in each format, made by ffmpeg from the one picture.
    const Format* formats[] = {&kRgb32, &kRgb24, &kUyvy, &kYuy2, &kYuv420};
    // Filled in the order of `formats`, so one index from the pair table selects the format, its
    // bytes and its file.
    std::vector<std::vector<uint8_t>> sources;
    std::vector<std::string> sourcePaths;
    for (const Format* f : formats) {
        sources.push_back(f == &kRgb32 ? ReadFileBytes(picture)
                                       : Ffmpeg(picture, kRgb32, *f, std::string("src_") + f->pixFmt + ".raw"));
        sourcePaths.push_back(ScratchPath(std::string("src_") + f->pixFmt + ".raw"));
        // No src_bgra.raw is written, because the bgra source is the picture itself; the path just
        // added is replaced.
        if (f == &kRgb32) sourcePaths.back() = picture;
        ASSERT_EQ(sources.back().size(), FrameBytes(*f)) << f->pixFmt;
    }
    struct Pair {
        int s, d;  // indexes into formats
    };
    // For example, {0, 4} is bgra to yuv420p. No pair has bgra on both sides, so the alpha byte of
    // bgra output is skipped throughout this test.
    const Pair pairs[] = {{0, 2}, {1, 2}, {1, 3}, {0, 4}, {2, 0}, {3, 0}, {4, 0},
                          {2, 1}, {3, 1}, {2, 3}, {3, 2}, {2, 4}, {0, 1}, {1, 0}};
    for (const Pair& p : pairs) {
        const Format& from = *formats[p.s];
        const Format& to = *formats[p.d];
        const std::vector<uint8_t> theirs =
            Ffmpeg(sourcePaths[p.s], from, to, std::string("out_") + from.pixFmt + "_" + to.pixFmt + ".raw");
        // The bytes given to our converter are those of the file ffmpeg has just read, so rounding
        // in making the source cannot count as a difference.
        const std::vector<uint8_t> ours = Ours(sources[p.s], from, to);
        ASSERT_EQ(theirs.size(), ours.size());
        EXPECT_LE(MaxInteriorDiff(ours, theirs, to, &from == &kRgb32), 1) << from.pixFmt << " -> " << to.pixFmt;
    }
}

// The integer SIMD engine: 4:2:2 to BGRA within 2 of ffmpeg's accurate conversion (ffmpeg rounds,
// the kernels floor); the repacks byte for byte.
TEST(IntegerEngineAgainstFfmpeg, FourTwoTwoToRgbAndRepacks) {
    ASSERT_TRUE(mivo::testing::HaveTool("ffmpeg")) << "ffmpeg is not installed (scripts/deps installs it)";
    const std::string picture = Picture();
    for (const Format* from : {&kUyvy, &kYuy2}) {
        const std::string name = std::string("simd_src_") + from->pixFmt + ".raw";
        const std::vector<uint8_t> src = Ffmpeg(picture, kRgb32, *from, name);
        // Converts the source file written just above. It uses bitexact and leaves out the bicubic
        // choice, unlike Ffmpeg, which made that source.
        auto exact = [&](const Format& to) {
            const std::string out = std::string("simd_") + from->pixFmt + "_" + to.pixFmt + ".raw";
            const std::string cmd = std::string("ffmpeg -y -nostdin -v error -f rawvideo -pix_fmt ") + from->pixFmt +
                                    " -s " + std::to_string(kW) + "x" + std::to_string(kH) + " -i '" +
                                    ScratchPath(name) + "' -sws_flags accurate_rnd+full_chroma_int+bitexact " +
                                    "-f rawvideo -pix_fmt " + to.pixFmt + " '" + ScratchPath(out) + "'";
            const auto r = mivo::testing::Run(cmd);
            EXPECT_EQ(r.exitCode, 0) << cmd << "\n" << r.output;
            return ReadFileBytes(ScratchPath(out));
        };
        const std::vector<uint8_t> theirs = exact(kRgb32), ours = Ours(src, *from, kRgb32, 2);
        ASSERT_EQ(theirs.size(), ours.size());
        EXPECT_LE(MaxInteriorDiff(ours, theirs, kRgb32, false), 2) << from->pixFmt << " -> bgra";
        // The two packed 4:2:2 formats hold the same samples in a different byte order, so whole
        // frames must match, patch edges included.
        const Format& other = from == &kUyvy ? kYuy2 : kUyvy;
        EXPECT_EQ(Ours(src, *from, other, 2), exact(other)) << from->pixFmt << " -> " << other.pixFmt;
        if (from == &kUyvy) { EXPECT_EQ(Ours(src, kUyvy, kYuv422, 2), exact(kYuv422)) << "uyvy422 -> yuv422p"; }
    }
}

// The integer SIMD engine's subsampling pairs within 2 of ffmpeg's accurate conversions of the same
// pictures (ffmpeg rounds; the kernels floor and average chroma over 2 x 2 or 4 x 1 pixels).
TEST(IntegerEngineAgainstFfmpeg, SubsamplingPairs) {
    ASSERT_TRUE(mivo::testing::HaveTool("ffmpeg")) << "ffmpeg is not installed (scripts/deps installs it)";
    const std::string picture = Picture();
    const std::vector<uint8_t> bgra = ReadFileBytes(picture);
    auto accurate = [&](const std::string& input, const Format& from, const Format& to, const std::string& name) {
        const std::string out = ScratchPath(name);
        const std::string cmd = std::string("ffmpeg -y -nostdin -v error -f rawvideo -pix_fmt ") + from.pixFmt +
                                " -s " + std::to_string(kW) + "x" + std::to_string(kH) + " -i '" + input +
                                "' -sws_flags accurate_rnd+full_chroma_int+bitexact -f rawvideo -pix_fmt " +
                                to.pixFmt + " '" + out + "'";
        const auto r = mivo::testing::Run(cmd);
        EXPECT_EQ(r.exitCode, 0) << cmd << "\n" << r.output;
        return ReadFileBytes(out);
    };
    for (const Format* to : {&kYuv420, &kYuv411, &kUyvy}) {
        const std::vector<uint8_t> theirs = accurate(picture, kRgb32, *to, std::string("sub_") + to->pixFmt + ".raw");
        const std::vector<uint8_t> ours = Ours(bgra, kRgb32, *to, 2);
        ASSERT_EQ(theirs.size(), ours.size()) << to->pixFmt;
        EXPECT_LE(MaxInteriorDiff(ours, theirs, *to, true), 2) << "bgra -> " << to->pixFmt;
        // The way back from uyvy422 to bgra is covered by the test above.
        if (to == &kUyvy) continue;
        // And back, from ffmpeg's own planar picture (4:1:1 through images: the raw-pointer form has
        // no one-buffer 4:1:1 reader).
        const std::string planar = ScratchPath(std::string("sub_") + to->pixFmt + ".raw");
        const std::vector<uint8_t> back = accurate(planar, *to, kRgb32, std::string("sub_back_") + to->pixFmt + ".raw");
        std::vector<uint8_t> ours2;
        if (to == &kYuv420) {
            ours2 = Ours(theirs, *to, kRgb32, 2);
        } else {
            auto src = colortest::MakeImage(FormatCode::Yuv411p, kW, kH), dst = colortest::MakeImage(FormatCode::Rgb32, kW, kH);
            const uint32_t cw = kW / 4;
            // Images have their own pitch, which may be wider than the row, so the packed planes
            // are copied row by row. Row 1 of the first chroma plane comes from offset 3072 + 16.
            for (uint32_t y = 0; y < kH; ++y) {
                std::memcpy(src->GetMemoryPointer(0) + y * src->GetPitch(0), &theirs[y * kW], kW);
                std::memcpy(src->GetMemoryPointer(1) + y * src->GetPitch(1), &theirs[kW * kH + y * cw], cw);
                std::memcpy(src->GetMemoryPointer(2) + y * src->GetPitch(2), &theirs[kW * kH * 5 / 4 + y * cw], cw);
            }
            Oru::ImageView sv(src.get()), dv(dst.get());
            ColorSpaceConverter cc;
            EXPECT_EQ(cc.Do(sv, dv, Oru::IntegerSimd, nullptr, nullptr), 0);
            // Keeps 256 bytes of each row and leaves out pitch padding, giving the packed layout
            // that MaxInteriorDiff indexes.
            for (uint32_t y = 0; y < kH; ++y)
                ours2.insert(ours2.end(), dst->GetMemoryPointer(0) + y * dst->GetPitch(0),
                             dst->GetMemoryPointer(0) + y * dst->GetPitch(0) + 4 * kW);
        }
        EXPECT_LE(MaxInteriorDiff(ours2, back, kRgb32, false), 2) << to->pixFmt << " -> bgra";
    }
}

}  // namespace
