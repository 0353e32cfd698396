// The compositor against operations no one here wrote: OpenCV's addWeighted (dissolve) and absdiff
// (difference map), Pillow's alpha_composite (A over B at full fade) and ffmpeg's maskedmerge (the
// mix by a separate alpha plane).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "imaging/tests/composite_images.h"
#include "testing/media.h"

namespace {

using namespace Oru;
using namespace composetest;
using mivo::testing::ReadFileBytes;
using mivo::testing::Run;
using mivo::testing::ScratchPath;
using mivo::testing::WriteFileBytes;

constexpr uint32_t kW = 61, kH = 9;

std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> v(n);
    for (uint8_t& b : v) b = uint8_t(rng());
    return v;
}

// An RGBA image of the test size holding `bytes`.
std::unique_ptr<Image> ImageOf(const std::vector<uint8_t>& bytes, ShapedEnum shaping = Straight) {
    auto im = Make(Kind::Rgba, kW, kH, TopDown, shaping);
    ImageView v(im.get());
    for (uint32_t y = 0; y < kH; ++y) std::memcpy(At(v, 0, y), &bytes[size_t(y) * kW * 4], kW * 4);
    return im;
}
std::vector<uint8_t> BytesOf(Image& im) {
    ImageView v(&im);
    std::vector<uint8_t> out(size_t(kW) * kH * 4);
    for (uint32_t y = 0; y < kH; ++y) std::memcpy(&out[size_t(y) * kW * 4], At(v, 0, y), kW * 4);
    return out;
}
int WorstDiff(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    int worst = a.size() == b.size() ? 0 : 1000;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) worst = std::max(worst, std::abs(a[i] - b[i]));
    return worst;
}

// The peers' results, from one Python run (numpy, OpenCV and Pillow load slowly): the dissolves of a
// and b at each factor by cv2.addWeighted, the difference map of a and c by cv2.absdiff summed over
// the colour bytes, and a over b by Pillow's alpha_composite, premultiplied with exact rounding so
// that it has the form of ours. Pillow works in RGBA order; ours is B, G, R, A.
const double kFactors[] = {0.2, 0.5, 0.77};

std::vector<std::vector<uint8_t>> PythonPeers(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b,
                                              const std::vector<uint8_t>& c) {
    EXPECT_EQ(Run("/usr/bin/python3 -c 'import numpy, cv2, PIL'").exitCode, 0)
        << "/usr/bin/python3 with numpy, OpenCV and Pillow (python3-numpy, python3-opencv, python3-pil) is an "
           "oracle of this test";
    for (const auto& [name, bytes] : {std::pair{"a", &a}, std::pair{"b", &b}, std::pair{"c", &c}})
        WriteFileBytes(ScratchPath(std::string("oracle_") + name + ".raw"), *bytes);
    const std::string script = ScratchPath("oracles.py");
    std::ofstream py(script);
    py << "import sys\nimport numpy as np\nimport cv2\nfrom PIL import Image\n"
       << "d = sys.argv[1]\n"
       << "def load(n):\n    return np.fromfile(d + '/oracle_' + n + '.raw', dtype=np.uint8).reshape(" << kH << ", "
       << kW << ", 4)\n"
       << "a, b, c = load('a'), load('b'), load('c')\n";
    for (size_t i = 0; i < std::size(kFactors); ++i)
        py << "cv2.addWeighted(a, " << kFactors[i] << ", b, " << 1 - kFactors[i] << ", 0).tofile(d + '/peer" << i
           << ".raw')\n";
    py << "s = cv2.absdiff(a, c)[:, :, :3].astype(np.int32).sum(axis=2)\n"
       << "np.clip(s, 0, 255).astype(np.uint8).tofile(d + '/peer_sad.raw')\n"
       << "rgba = lambda x: Image.fromarray(np.ascontiguousarray(x[:, :, [2, 1, 0, 3]]), 'RGBA')\n"
       << "o = np.asarray(Image.alpha_composite(rgba(b), rgba(a)))[:, :, [2, 1, 0, 3]].astype(np.float64)\n"
       << "o[:, :, :3] = np.floor(o[:, :, :3] * o[:, :, 3:] / 255 + 0.5)\n"
       << "o.astype(np.uint8).tofile(d + '/peer_over.raw')\n";
    py.close();
    const auto r = Run("/usr/bin/python3 " + script + " " + mivo::testing::ScratchDir());
    EXPECT_EQ(r.exitCode, 0) << r.output;
    std::vector<std::vector<uint8_t>> peers;
    for (size_t i = 0; i < std::size(kFactors); ++i)
        peers.push_back(ReadFileBytes(ScratchPath("peer" + std::to_string(i) + ".raw")));
    peers.push_back(ReadFileBytes(ScratchPath("peer_sad.raw")));
    peers.push_back(ReadFileBytes(ScratchPath("peer_over.raw")));
    return peers;
}

TEST(CompositorOracles, DissolveDifferenceAndOverAgainstOpenCvAndPillow) {
    const size_t n = size_t(kW) * kH * 4;
    const auto a = RandomBytes(n, 1), b = RandomBytes(n, 2);
    auto c = a;
    std::mt19937 rng(4);
    for (uint8_t& v : c) v = uint8_t(std::clamp(int(v) + int(rng() % 121) - 60, 0, 255));  // near and far
    const auto peers = PythonPeers(a, b, c);
    ASSERT_EQ(peers.size(), std::size(kFactors) + 2);
    auto ia = ImageOf(a), ib = ImageOf(b);
    ImageView av(ia.get()), bv(ib.get());
    OruCompositor comp;
    // Dissolve: within 1 of addWeighted in every form.
    for (size_t i = 0; i < std::size(kFactors); ++i)
        for (ProcessingStyleEnum style : {FloatingPointScalar, FixedPointScalar, IntegerSimd, ProcessingStyleEnum(5)}) {
            auto d = Make(Kind::Rgba, kW, kH);
            ImageView dv(d.get());
            ASSERT_EQ(comp.CrossDissolve(av, bv, dv, kFactors[i], style), 0);
            EXPECT_LE(WorstDiff(BytesOf(*d), peers[i]), 1) << "factor " << kFactors[i] << " style " << style;
        }
    // Difference map: exact.
    for (uint32_t style : {1u, 2u}) {
        std::vector<uint8_t> map(size_t(kW) * kH);
        auto pa = a, pc = c;
        const int32_t r = comp.SumOfAbsDiffs(reinterpret_cast<uint32_t*>(pa.data()), reinterpret_cast<uint32_t*>(pc.data()),
                                             map.data(), kW, kH, kW * 4, kW * 4, kW, style);
        if (style == 2 && !OruCompositor::CPUinstructionSet.IsSSE_MMXsupported()) {
            EXPECT_EQ(r, 100);
            continue;
        }
        ASSERT_EQ(r, 0);
        EXPECT_EQ(map, peers[std::size(kFactors)]) << "style " << style;
    }
    // A over B at fade 1.0: within 1 of Pillow's, premultiplied.
    for (ProcessingStyleEnum style : {FixedPointScalar, IntegerSimd}) {
        auto d = Make(Kind::Rgba, kW, kH, TopDown, Shaped);
        ImageView dv(d.get());
        ASSERT_EQ(comp.CompositeUnshapedAoverBwithFadeOfA(av, bv, dv, 1.0, style), 0);
        EXPECT_LE(WorstDiff(BytesOf(*d), peers.back()), 1) << "style " << style;
    }
}

// Each byte of a word mixed by the word's alpha byte: maskedmerge of gray pictures four bytes wide
// per word, the mask repeated over the word's bytes.
TEST(CompositorOracles, SeparateAlphaAgainstFfmpegMaskedmerge) {
    ASSERT_TRUE(mivo::testing::HaveTool("ffmpeg")) << "ffmpeg is an oracle of this test";
    const auto a = RandomBytes(size_t(kW) * kH * 4, 7), b = RandomBytes(size_t(kW) * kH * 4, 8);
    const auto alpha = RandomBytes(size_t(kW) * kH, 9);
    std::vector<uint8_t> mask(a.size());
    for (size_t i = 0; i < mask.size(); ++i) mask[i] = alpha[i / 4];
    WriteFileBytes(ScratchPath("mm_a.gray"), a);
    WriteFileBytes(ScratchPath("mm_b.gray"), b);
    WriteFileBytes(ScratchPath("mm_m.gray"), mask);
    const std::string size = std::to_string(kW * 4) + "x" + std::to_string(kH), out = ScratchPath("mm_out.gray");
    std::remove(out.c_str());
    mivo::testing::MakeMedia(out, "-f rawvideo -pix_fmt gray -s " + size + " -i " + ScratchPath("mm_a.gray") +
                                      " -f rawvideo -pix_fmt gray -s " + size + " -i " + ScratchPath("mm_b.gray") +
                                      " -f rawvideo -pix_fmt gray -s " + size + " -i " + ScratchPath("mm_m.gray") +
                                      " -filter_complex \"[0][1][2]maskedmerge\" -f rawvideo -pix_fmt gray");
    const auto peer = ReadFileBytes(out);
    auto ia = ImageOf(a), ib = ImageOf(b);
    auto ial = Make(Kind::Gray8, kW, kH);
    ImageView av(ia.get()), bv(ib.get()), alv(ial.get());
    for (uint32_t y = 0; y < kH; ++y) std::memcpy(At(alv, 0, y), &alpha[size_t(y) * kW], kW);
    OruCompositor c;
    for (ProcessingStyleEnum style : {FloatingPointScalar, FixedPointScalar, IntegerSimd, ProcessingStyleEnum(5)}) {
        auto d = Make(Kind::Rgba, kW, kH);
        ImageView dv(d.get());
        ASSERT_EQ(c.CompositeTwoSrcAndAlpha(av, bv, alv, dv, style), 0);
        EXPECT_LE(WorstDiff(BytesOf(*d), peer), 1) << "style " << style;
    }
}

}  // namespace
