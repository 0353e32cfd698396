// The RGB blends against blends no one here wrote: ffmpeg's overlay filter and Pillow's
// alpha_composite for straight alpha, pixman's OVER for premultiplied alpha, on testsrc2 frames
// with an alpha ramp.
#include <gtest/gtest.h>
#include <pixman.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "imaging/composite/overlay/mixup.h"
#include "imaging/composite/overlay/tests/overlay_images.h"
#include "testing/media.h"

namespace {

using namespace Oru;
using namespace overlaytest;
using mivo::testing::MakeMedia;
using mivo::testing::ReadFileBytes;
using mivo::testing::ScratchPath;

// Frame, Render and the peers share these sizes. The offsets below go to the peers alone: Render
// passes no position and lets the blend centre the foreground, so a change of size here needs new
// offsets.
constexpr uint32_t kFgW = 50, kFgH = 30, kBgW = 64, kBgH = 48;
// The foreground lands centred: (64 - 50) / 2 = 7 is odd, so one column left.
constexpr uint32_t kX = 6, kY = 9;

// A testsrc2 frame as B, G, R, A with an alpha pattern that visits 0, 255 and everything between.
std::vector<uint8_t> Frame(const std::string& name, uint32_t w, uint32_t h, const std::string& alpha) {
    // The file stays behind under this name. The straight-alpha test hands fg.bgra and bg.bgra to
    // ffmpeg and Python again, so the names given here and the paths built there must agree.
    const std::string path = ScratchPath(name + ".bgra");
    MakeMedia(path, "-f lavfi -i testsrc2=s=" + std::to_string(w) + "x" + std::to_string(h) +
                        ":d=1:r=1 -frames:v 1 -vf \"format=rgba,geq=r='r(X,Y)':g='g(X,Y)':b='b(X,Y)':a='" + alpha +
                        "',format=bgra\" -f rawvideo");
    auto v = ReadFileBytes(path);
    // Raw video carries no header, so the byte count is the check on size and format: 50 x 30 x 4
    // = 6000 for the foreground.
    EXPECT_EQ(v.size(), size_t(w) * h * 4);
    return v;
}

std::unique_ptr<Image> ImageOf(const std::vector<uint8_t>& bgra, uint32_t w, uint32_t h, ShapedEnum shaping) {
    auto im = MakeImage(Fmt::Rgb32, w, h, TopDown, shaping);
    // The source rows are packed at w * 4 bytes, while Row finds where the image keeps line y, so
    // nothing here depends on the image's pitch.
    for (uint32_t y = 0; y < h; ++y) std::memcpy(Row(*im, y), &bgra[size_t(y) * w * 4], w * 4);
    return im;
}

std::vector<uint8_t> Render(const std::vector<uint8_t>& fg, const std::vector<uint8_t>& bg, ShapedEnum shaping) {
    auto f = ImageOf(fg, kFgW, kFgH, shaping), b = ImageOf(bg, kBgW, kBgH, shaping);
    auto r = MakeImage(Fmt::Rgb32, kBgW, kBgH, TopDown, shaping);
    ImageView fv(f.get()), bv(b.get()), rv(r.get());
    EXPECT_EQ(MixupPosition::Mixup().Do(fv, bv, rv, IntegerSimd), 0);
    return Pixels(*r, Fmt::Rgb32);
}

// Returns the largest byte difference over the common length and the first place it occurs. where
// is written only when a difference is found and overOne is added to, not reset, so callers set
// both to 0 first.
int MaxDiff(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, int* where, int* overOne = nullptr) {
    int worst = 0;
    EXPECT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
        const int d = std::abs(a[i] - b[i]);
        if (overOne && d > 1) ++*overOne;
        if (d > worst) {
            worst = d;
            *where = int(i);
        }
    }
    return worst;
}

// The straight blend weighs the foreground by 255 a / ao with ao already rounded to a whole value,
// as the blend's definition has it; at low result alphas that rounding moves a colour by up to
// one more step than an exact over. So: every byte within 2, and nearly all within 1.
void ExpectStraightClose(const std::vector<uint8_t>& ours, const std::vector<uint8_t>& peer, const char* name) {
    int where = 0, overOne = 0;
    EXPECT_LE(MaxDiff(ours, peer, &where, &overOne), 2) << name << " byte " << where;
    // A 64 x 48 result has 12288 bytes, so up to 61 of them may differ by 2.
    EXPECT_LE(overOne, int(ours.size() / 200)) << name << ": " << overOne << " bytes differ by 2";
}

TEST(OverlayOracles, StraightAlphaAgainstFfmpegAndPillow) {
    // A missing tool fails the test instead of skipping it, so a machine without the peers cannot
    // report a pass.
    ASSERT_TRUE(mivo::testing::HaveTool("ffmpeg")) << "ffmpeg is an oracle of this test";
    ASSERT_EQ(mivo::testing::Run("/usr/bin/python3 -c 'import PIL, numpy'").exitCode, 0)
        << "/usr/bin/python3 with Pillow and numpy (python3-pil, python3-numpy) is an oracle of this test";
    // The two ramps have different slopes, so the pairs of alphas vary across the overlap:
    // foreground pixel (0, 0) has alpha 0 and lands on background (6, 9), whose alpha is 18 + 99 +
    // 128 = 245.
    const auto fg = Frame("fg", kFgW, kFgH, "mod(X*9+Y*5,256)");
    const auto bg = Frame("bg", kBgW, kBgH, "mod(X*3+Y*11+128,256)");
    const auto ours = Render(fg, bg, Straight);

    const std::string out = ScratchPath("ffmpeg_overlay.bgra");
    // Removed first so that an output left by an earlier run cannot be read as this one's.
    std::remove(out.c_str());
    // Raw input needs its -pix_fmt and -s before each -i. The background is input 0 because
    // overlay draws its second input over its first, and format=rgb keeps the blend out of the
    // filter's default 4:2:0.
    MakeMedia(out, "-f rawvideo -pix_fmt bgra -s " + std::to_string(kBgW) + "x" + std::to_string(kBgH) + " -i " +
                       ScratchPath("bg.bgra") + " -f rawvideo -pix_fmt bgra -s " + std::to_string(kFgW) + "x" +
                       std::to_string(kFgH) + " -i " + ScratchPath("fg.bgra") +
                       " -filter_complex \"[0][1]overlay=x=" + std::to_string(kX) + ":y=" + std::to_string(kY) +
                       ":format=rgb,format=bgra\" -f rawvideo");
    ExpectStraightClose(ours, ReadFileBytes(out), "ffmpeg overlay");

    const std::string script = ScratchPath("pillow_over.py");
    // The stream is a temporary, closed at the end of this statement, so the script is on disk
    // before Python starts. The index list [2, 1, 0, 3] swaps B and R and is its own inverse, so
    // it serves on load and on save.
    std::ofstream(script) << "import sys\nimport numpy as np\nfrom PIL import Image\n"
                             "def load(p, w, h):\n"
                             "    a = np.fromfile(p, dtype=np.uint8).reshape(h, w, 4)[:, :, [2, 1, 0, 3]]\n"
                             "    return Image.fromarray(np.ascontiguousarray(a), 'RGBA')\n"
                          << "bg = load(sys.argv[1], " << kBgW << ", " << kBgH << ")\n"
                          << "fg = load(sys.argv[2], " << kFgW << ", " << kFgH << ")\n"
                          << "bg.alpha_composite(fg, dest=(" << kX << ", " << kY << "))\n"
                          << "np.asarray(bg)[:, :, [2, 1, 0, 3]].tofile(sys.argv[3])\n";
    const std::string pillow = ScratchPath("pillow_over.bgra");
    const auto r = mivo::testing::Run("/usr/bin/python3 " + script + " " + ScratchPath("bg.bgra") + " " +
                                      ScratchPath("fg.bgra") + " " + pillow);
    ASSERT_EQ(r.exitCode, 0) << r.output;
    ExpectStraightClose(ours, ReadFileBytes(pillow), "Pillow alpha_composite");
}

TEST(OverlayOracles, PremultipliedAgainstPixmanOver) {
    auto fg = Frame("fg", kFgW, kFgH, "mod(X*9+Y*5,256)");
    auto bg = Frame("bg", kBgW, kBgH, "mod(X*3+Y*11+128,256)");
    // Premultiplies to nearest: 201 at alpha 128 gives (25728 + 127) / 255 = 101. Colour 255 gives
    // exactly alpha, so no colour exceeds its alpha, which keeps the OVER sum within a byte.
    for (auto* v : {&fg, &bg})
        for (size_t i = 0; i < v->size(); i += 4)
            for (int c = 0; c < 3; ++c) (*v)[i + c] = uint8_t(((*v)[i + c] * (*v)[i + 3] + 127) / 255);
    const auto ours = Render(fg, bg, Shaped);

    // OVER writes into its destination, so that starts as a copy of the background, and pixels
    // around the foreground keep the background's bytes.
    std::vector<uint8_t> dst = bg;
    // a8r8g8b8 names a 32-bit word with alpha on top, which is B, G, R, A in memory on a
    // little-endian machine. pixman works in the caller's buffers and does not free them, so the
    // vectors must outlive the images.
    pixman_image_t* src = pixman_image_create_bits(PIXMAN_a8r8g8b8, kFgW, kFgH,
                                                   reinterpret_cast<uint32_t*>(fg.data()), kFgW * 4);
    pixman_image_t* dest = pixman_image_create_bits(PIXMAN_a8r8g8b8, kBgW, kBgH,
                                                    reinterpret_cast<uint32_t*>(dst.data()), kBgW * 4);
    pixman_image_composite32(PIXMAN_OP_OVER, src, nullptr, dest, 0, 0, 0, 0, kX, kY, kFgW, kFgH);
    pixman_image_unref(src);
    pixman_image_unref(dest);
    int where = 0;
    EXPECT_LE(MaxDiff(ours, dst, &where), 1) << "byte " << where;
}

}  // namespace
