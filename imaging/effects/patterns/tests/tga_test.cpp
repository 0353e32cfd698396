// Grey TGA files: exact bytes of the worked files, Pillow reading the 8-bit samples, a struct
// parser walking the 16-bit file, and failures that leave no file behind.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "imaging/effects/patterns/gradient_generator.h"
#include "testing/media.h"

using namespace GradientGenerator;
using mivo::testing::ReadFileBytes;
using mivo::testing::ScratchPath;

namespace {

bool Exists(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}

uint32_t Le(const std::vector<uint8_t>& b, size_t at, int bytes) {
    uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | b[at + i];
    return v;
}

TEST(TgaWriter, EightBitFileBytes) {
    const std::string path = ScratchPath("ramp8.tga");
    ASSERT_EQ(writeGradientPatternToTGAfile(path.c_str(), 1, 8, 8, 1), 0);
    const std::vector<uint8_t> f = ReadFileBytes(path);
    ASSERT_EQ(f.size(), 108u);
    const std::vector<uint8_t> header = {0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 8, 0, 8, 0, 8, 0x20};
    EXPECT_EQ(std::vector<uint8_t>(f.begin(), f.begin() + 18), header);
    const std::vector<uint8_t> line = {255, 223, 191, 159, 128, 96, 64, 32};
    for (int y = 0; y < 8; ++y) EXPECT_EQ(std::vector<uint8_t>(f.begin() + 18 + 8 * y, f.begin() + 26 + 8 * y), line);
    EXPECT_EQ(Le(f, 82, 4), 0u);
    EXPECT_EQ(Le(f, 86, 4), 0u);
    EXPECT_EQ(std::string(f.begin() + 90, f.end()), std::string("TRUEVISION-XFILE.\0", 18));

    // An outside reader sees the same samples, top line first.
    ASSERT_TRUE(mivo::testing::HaveTool("/usr/bin/python3")) << "/usr/bin/python3 with Pillow is required";
    const auto r = mivo::testing::Run("/usr/bin/python3 -c \"from PIL import Image; im = Image.open('" + path +
                                      "'); print(im.mode, im.size, list(im.getdata())[:8], list(im.getdata())[-8:])\"");
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("L (8, 8) [255, 223, 191, 159, 128, 96, 64, 32] [255, 223, 191, 159, 128, 96, 64, 32]"),
              std::string::npos)
        << r.output;
}

TEST(TgaWriter, SixteenBitFileLayout) {
    const std::string path = ScratchPath("ramp16.tga");
    ASSERT_EQ(writeGradientPatternToTGAfile(path.c_str(), 1, 8, 8, 2), 0);
    const std::string script = R"PY(
import struct, sys
b = open(sys.argv[1], 'rb').read()
idlen, cmtype, itype = b[0], b[1], b[2]
w, h, depth, desc = struct.unpack_from('<HHBB', b, 12)
data = struct.unpack_from('<64H', b, 18)
ext_off, dev_off = struct.unpack_from('<II', b, len(b) - 26)
sig = b[-18:]
ext = b[ext_off:ext_off + 592]
print(len(b), itype, w, h, depth, hex(desc), data[:8], ext_off, dev_off, sig == b'TRUEVISION-XFILE.\0',
      struct.unpack_from('<H', ext, 0)[0], ext[469], ext[495], struct.unpack_from('<HHHH', ext, 500),
      struct.unpack_from('<H', ext, 510)[0], struct.unpack_from('<III', ext, 548))
)PY";
    const std::string scriptPath = ScratchPath("tga16.py");
    mivo::testing::WriteFileBytes(scriptPath, std::vector<uint8_t>(script.begin(), script.end()));
    ASSERT_TRUE(mivo::testing::HaveTool("/usr/bin/python3")) << "/usr/bin/python3 is required";
    const auto r = mivo::testing::Run("/usr/bin/python3 " + scriptPath + " " + path);
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(r.output,
              "764 35 8 8 16 0x20 (16320, 14280, 12240, 10200, 8160, 6120, 4080, 2040) 146 0 True "
              "592 32 48 (1, 16, 33038, 0) 1 (16383, 16383, 16383)\n");
}

TEST(TgaWriter, FailuresLeaveNoFile) {
    struct Case {
        uint32_t code, width, height, bytesPerSample;
        const char* folder;
        int32_t expected;
    } cases[] = {
        {9, 8, 8, 1, "", 9},        {0, 8, 8, 1, "", 9},         {1, 7, 8, 1, "", 5},
        {1, 8, 8, 1, "missing", 10}, {1, 8, 8, 3, "", 3},        {1, 8, 8, 0, "", 3},
        {1, 70000, 8, 1, "", 5},    {1, 8, 65536, 2, "", 5},
    };
    int i = 0;
    for (const Case& c : cases) {
        const std::string name = "fail" + std::to_string(i++) + ".tga";
        const std::string path = ScratchPath(*c.folder ? std::string("missing/") + name : name);
        EXPECT_EQ(writeGradientPatternToTGAfile(path.c_str(), c.code, c.width, c.height, c.bytesPerSample), c.expected)
            << path;
        EXPECT_FALSE(Exists(path)) << path;
    }
}

TEST(TgaWriter, AShortWriteIsAFailure) {
    // /dev/full accepts the open and refuses every byte.
    struct stat st {};
    ASSERT_EQ(stat("/dev/full", &st), 0);
    EXPECT_EQ(writeGradientPatternToTGAfile("/dev/full", 1, 64, 64, 1), 10);
}

}  // namespace
