// The 4:2:2 packer: its checks, plane pitches, field modes and odd widths, against ffmpeg.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "imaging/colorcorrect/basecc/yuv422_packer.h"
#include "imaging/colorcorrect/tests/basecc_test_util.h"
#include "testing/media.h"

namespace {

using namespace BaseCC;
using namespace cctest;

// Checks CYuv422Packer, which interleaves separate Y, Cb and Cr planes into Cb Y0 Cr Y1 bytes and
// splits them again. The planes here get their sizes from the packer's own pitch calculation and
// are filled with seeded random bytes. One test feeds it bad records and null pointers and expects
// error codes with the output untouched. Another runs the scalar, MMX and SSE2 kernels in every
// field mode used here, forward and back, against a byte-by-byte model. The last compares both
// directions with ffmpeg's output for the same picture.
struct Planes {
    std::vector<uint8_t> y, cb, cr;
    int32_t lumaPitch = 0, chromaPitch = 0;
};

// The check is an EXPECT because a gtest ASSERT returns without a value, which a function
// returning Planes can't do. Each plane gets its own seed, so a kernel that swaps Cb and Cr
// produces a mismatch instead of passing unnoticed.
Planes MakePlanes(const OverlayImageRecord& r, uint32_t seed) {
    Planes p;
    EXPECT_TRUE(CYuv422Packer::PlanePitches(r, p.lumaPitch, p.chromaPitch));
    p.y = RandomBytes(size_t(p.lumaPitch) * r.height, seed);
    p.cb = RandomBytes(size_t(p.chromaPitch) * r.height, seed + 1);
    p.cr = RandomBytes(size_t(p.chromaPitch) * r.height, seed + 2);
    return p;
}

TEST(BaseCCPacker, PitchesAndRefusals) {
    int32_t luma, chroma;
    // Alignment 0 behaves as 4 here: 6 luma bytes round up to 8, and the 3 chroma bytes to 4.
    ASSERT_TRUE(CYuv422Packer::PlanePitches(PlanarRecord(6, 1, 0, 0, 0), luma, chroma));
    EXPECT_EQ(luma, 8);
    EXPECT_EQ(chroma, 4);
    // An odd width rounds its chroma up, so 5 luma samples need 3 chroma samples. Both row lengths
    // then round up to the requested 16.
    ASSERT_TRUE(CYuv422Packer::PlanePitches(PlanarRecord(5, 1, 0, 0, 16), luma, chroma));
    EXPECT_EQ(luma, 16);
    EXPECT_EQ(chroma, 16);

    const OverlayImageRecord good = PlanarRecord(6, 2, 0, 0, 0);
    Planes p = MakePlanes(good, 1);
    // Two lines at pitch 12 need 24 bytes, so 32 leaves some spare. The copy taken next is
    // compared at the end, which proves that none of the refused calls wrote to the packed buffer.
    std::vector<uint8_t> packed(32, 0x33);
    const auto before = packed;
    CYuv422Packer packer;
    // Each record field the packer checks, broken in turn.
    struct Broken {
        const char* what;
        // A plain function pointer is enough, since the lambdas in the table capture nothing and
        // convert to it.
        void (*edit)(OverlayImageRecord&);
    };
    const Broken broken[] = {
        {"size", [](OverlayImageRecord& r) { r.size = 159; }},
        {"compression", [](OverlayImageRecord& r) { r.compression = 0; }},
        {"bits", [](OverlayImageRecord& r) { r.bitCount = 24; }},
        {"planes 1", [](OverlayImageRecord& r) { r.planes = 1; }},
        {"component bits", [](OverlayImageRecord& r) { r.componentBits = 16; }},
        {"layout 512", [](OverlayImageRecord& r) { r.yuvLayout = kYuvLayoutPacked422; }},
        {"last word", [](OverlayImageRecord& r) { r.yuvLayoutVariant = 1; }},
        {"alignment 12", [](OverlayImageRecord& r) { r.lineAlignment = 12; }},
    };
    for (const Broken& b : broken) {
        // Every case starts from a fresh copy of the good record, so exactly one field is wrong at
        // a time and the error can only come from that field.
        OverlayImageRecord r = good;
        b.edit(r);
        // The packer returns a signed status. The cast lets it be compared with the unsigned
        // literal as the same 32 bits.
        EXPECT_EQ(uint32_t(packer.Pack(packed.data(), 12, &r, p.y.data(), p.cb.data(), p.cr.data(), 0)), 0x80000010u)
            << b.what;
        EXPECT_EQ(uint32_t(packer.Unpack(&r, p.y.data(), p.cb.data(), p.cr.data(), packed.data(), 12, 0)), 0x80000010u)
            << b.what;
    }
    // Null pointers give a different code from bad records. The remaining arguments are valid in
    // each call, so the null is the only cause for refusal; a null record counts as a null pointer
    // too.
    EXPECT_EQ(uint32_t(packer.Pack(nullptr, 12, &good, p.y.data(), p.cb.data(), p.cr.data(), 0)), 0x80000003u);
    EXPECT_EQ(uint32_t(packer.Pack(packed.data(), 12, &good, p.y.data(), nullptr, p.cr.data(), 0)), 0x80000003u);
    EXPECT_EQ(uint32_t(packer.Unpack(&good, p.y.data(), p.cb.data(), nullptr, packed.data(), 12, 0)), 0x80000003u);
    EXPECT_EQ(uint32_t(packer.Pack(packed.data(), 12, nullptr, p.y.data(), p.cb.data(), p.cr.data(), 0)), 0x80000003u);
    // Without the processor information object nothing is converted, and the call says so.
    SetStageProcessorInfoSourceForTesting([]() -> CProcessorInfo* { return nullptr; });
    // The result is kept and the override cleared before anything is checked, so the tests that
    // follow don't inherit a source that returns null.
    const int32_t absent = packer.Pack(packed.data(), 12, &good, p.y.data(), p.cb.data(), p.cr.data(), 0);
    SetStageProcessorInfoSourceForTesting(nullptr);
    EXPECT_EQ(uint32_t(absent), 0x80000019u);
    EXPECT_EQ(packed, before);
}

TEST(BaseCCPacker, FieldModesAndOddWidths) {
    // Width 5, alignment 16: three pairs a line, the third of them Cb, Y0, Cr (2 x 5 + 1 bytes).
    const OverlayImageRecord r = PlanarRecord(5, 6, 0, 0, 16);
    // With alignment 16 both pitches are 16, so each luma row has 11 bytes of padding after its 5
    // samples and each chroma row 13 after its 3. The unpacking check below relies on that
    // padding.
    const Planes p = MakePlanes(r, 7);
    const int32_t pitch = 12;
    CYuv422Packer packer;
    for (uint32_t mode : {0u, 1u, 2u}) {
        // Every kernel, through the packer's own slots.
        for (int kernel = 0; kernel < 3; ++kernel) {
            std::vector<uint8_t> packed(size_t(pitch) * 5 + 11, 0xEE);  // the last line ends after its Cr
            // The kernels share one signature, so a pointer to member can select any of them and
            // call it directly instead of going through Pack.
            auto pack = kernel == 0 ? &CYuv422Packer::PackScalar : kernel == 1 ? &CYuv422Packer::PackMMX : &CYuv422Packer::PackSSE2;
            ASSERT_EQ((packer.*pack)(packed.data(), pitch, &r, p.y.data(), p.cb.data(), p.cr.data(), mode), 0);
            for (int32_t y = 0; y < 6; ++y) {
                const bool done = mode == 0 || (mode == 2 ? (y & 1) : !(y & 1));
                // Stops at 11 because the buffer holds 12 * 5 + 11 = 71 bytes: byte 11 of the last
                // line would already lie past its end.
                for (int32_t x = 0; x < 11; ++x) {
                    const uint8_t* ly = &p.y[size_t(y) * p.lumaPitch];
                    const size_t c = size_t(y) * p.chromaPitch + x / 4;
                    // Lines of the other field must keep the 0xEE fill. Otherwise x / 4 is the
                    // pair and x % 4 the place in it: x = 7 is pair 1, place 3, so luma sample 3,
                    // while x = 10 is pair 2, place 2, so the Cr of the last pair.
                    const uint8_t want = !done ? 0xEE
                                         : x % 4 == 0 ? p.cb[c]
                                         : x % 4 == 2 ? p.cr[c]
                                                      : ly[x / 4 * 2 + (x % 4 == 3)];
                    ASSERT_EQ(packed[size_t(y) * pitch + x], want) << "mode " << mode << " kernel " << kernel;
                }
            }
            // And back: the samples within the pairs return, nothing else is touched.
            Planes back = p;
            for (auto* v : {&back.y, &back.cb, &back.cr}) std::fill(v->begin(), v->end(), 0x44);
            auto unpack = kernel == 0 ? &CYuv422Packer::UnpackScalar : kernel == 1 ? &CYuv422Packer::UnpackMMX : &CYuv422Packer::UnpackSSE2;
            // Uses the same mode as the packing, so the lines still holding 0xEE are skipped here
            // as well and their rows must stay 0x44.
            ASSERT_EQ((packer.*unpack)(&r, back.y.data(), back.cb.data(), back.cr.data(), packed.data(), pitch, mode), 0);
            for (int32_t y = 0; y < 6; ++y) {
                const bool done = mode == 0 || (mode == 2 ? (y & 1) : !(y & 1));
                // Runs over the whole pitch, not just the width, so a kernel that stores a full
                // vector past sample 4 into the padding is caught.
                for (int32_t x = 0; x < p.lumaPitch; ++x)
                    ASSERT_EQ(back.y[size_t(y) * p.lumaPitch + x], done && x < 5 ? p.y[size_t(y) * p.lumaPitch + x] : 0x44);
                for (int32_t x = 0; x < p.chromaPitch; ++x) {
                    const size_t i = size_t(y) * p.chromaPitch + x;
                    ASSERT_EQ(back.cb[i], done && x < 3 ? p.cb[i] : 0x44);
                    ASSERT_EQ(back.cr[i], done && x < 3 ? p.cr[i] : 0x44);
                }
            }
        }
    }
}

// ffmpeg's yuv422p <-> uyvy422 shuffle: tight planes (alignment 1) and a tight packed picture.
TEST(BaseCCPacker, AgainstFfmpeg) {
    // A missing ffmpeg fails the test rather than skipping it, so the comparison can't drop out
    // silently.
    ASSERT_TRUE(mivo::testing::HaveTool("ffmpeg")) << "ffmpeg is an oracle of this test";
    // 38 luma samples make 19 pairs, which is no multiple of 8, so a loop taking 8 pairs at a time
    // leaves 3 over.
    const int32_t w = 38, h = 10;
    const std::string planar = mivo::testing::ScratchPath("pack_422p.yuv");
    const std::string size = std::to_string(w) + "x" + std::to_string(h);
    mivo::testing::MakeMedia(planar, "-f lavfi -i testsrc2=size=" + size + ":rate=1,noise=alls=40:allf=t -frames:v 1 "
                                     "-pix_fmt yuv422p -f rawvideo");
    const std::string packedPath = mivo::testing::ScratchPath("pack_uyvy.yuv");
    // Converts the planar file just written instead of generating the picture again, so both files
    // hold the same samples, noise included.
    mivo::testing::MakeMedia(packedPath, "-f rawvideo -pix_fmt yuv422p -s " + size + " -i " + planar +
                                             " -pix_fmt uyvy422 -f rawvideo");
    const auto planes = mivo::testing::ReadFileBytes(planar), uyvy = mivo::testing::ReadFileBytes(packedPath);
    // Y takes 380 bytes and Cb and Cr 190 each, 760 in all. Stopping here on a short file keeps
    // the plane pointers below from reading past its end.
    ASSERT_EQ(planes.size(), size_t(w) * h * 2);
    ASSERT_EQ(uyvy.size(), size_t(w) * h * 2);
    // Alignment 1 makes the pitches 38 and 19, matching ffmpeg's rows without padding. With 0 they
    // would round up to 40 and 20 and every row after the first would be read from the wrong
    // place.
    const OverlayImageRecord r = PlanarRecord(w, h, 0, 0, 1);
    const uint8_t* y = planes.data();
    const uint8_t* cb = y + w * h;
    const uint8_t* cr = cb + w * h / 2;
    CYuv422Packer packer;
    std::vector<uint8_t> packed(uyvy.size());
    ASSERT_EQ(packer.Pack(packed.data(), 2 * w, &r, y, cb, cr, 0), 0);
    EXPECT_EQ(packed, uyvy);
    std::vector<uint8_t> back(planes.size());
    // Unpacks ffmpeg's bytes, not the ones packed above, so an error that Pack and Unpack share
    // can't cancel itself out. Cr begins at 380 * 3 / 2 = 570.
    ASSERT_EQ(packer.Unpack(&r, back.data(), back.data() + w * h, back.data() + w * h * 3 / 2, uyvy.data(), 2 * w, 0), 0);
    EXPECT_EQ(back, planes);
}

}  // namespace
