// The file wrappers over the platform's file layer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "filters/demux/source.h"
#include "testing/media.h"

using namespace demux;

namespace {

// Exercises the unbuffered file stream and the volume-root helper on scratch files. The files
// carry a pattern whose 256-byte blocks differ by the added high part of the index, so data read
// from a wrong offset shows in the comparison. The seek cases run on one stream, each starting
// where the last one ended.
std::string MakeFile(const char* name, size_t size) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = uint8_t(i * 7 + (i >> 8));
    std::string path = mivo::testing::ScratchPath(name);
    mivo::testing::WriteFileBytes(path, bytes);
    return path;
}

}  // namespace

TEST(UnbufferedFile, SeeksLandOnSectorBoundaries) {
    std::string path = MakeFile("sectors.bin", 5000);
    HRESULT hr = E_FAIL;
    auto* file = new CStreamWpFromFileUnbuffered(path.c_str(), GENERIC_READ, &hr);
    ASSERT_EQ(hr, S_OK);
    ASSERT_GE(file->sectorSize, 512u);
    // Fixed at 512 so that the expected positions hold whatever sector size the volume reported.
    file->sectorSize = 512;
    // Targets round down to a sector: 5000 - 100 = 4900 gives 9 * 512 = 4608. A target before the
    // start, 4608 - 9000, stops at 0 and still succeeds.
    struct Case { int64_t move; DWORD origin; uint64_t reached; } cases[] = {
        {1000, STREAM_SEEK_SET, 512},
        {600, STREAM_SEEK_CUR, 1024},  // 512 + 600 = 1112
        {-100, STREAM_SEEK_END, 4608},
        {-9000, STREAM_SEEK_CUR, 0},
    };
    for (const Case& c : cases) {
        ULARGE_INTEGER reached{};
        EXPECT_EQ(file->Seek(MakeLarge(c.move), c.origin, &reached), S_OK);
        EXPECT_EQ(reached.QuadPart, c.reached) << c.move << " from " << c.origin;
    }
    EXPECT_EQ(file->Seek(MakeLarge(0), 7, nullptr), E_INVALIDARG);

    // Reads from a sector boundary hand back the file's bytes; the end of the file reads nothing.
    std::vector<uint8_t> expected = mivo::testing::ReadFileBytes(path);
    // Unbuffered reads need an aligned buffer and whole sectors; 5000 - 4096 leaves 904 bytes to
    // come back.
    alignas(4096) static uint8_t buffer[4096];
    file->Seek(MakeLarge(4096), STREAM_SEEK_SET, nullptr);
    ULONG read = 0;
    EXPECT_EQ(file->Read(buffer, 4096, &read), S_OK);
    ASSERT_EQ(read, 904u);
    EXPECT_TRUE(std::equal(buffer, buffer + read, expected.begin() + 4096));
    EXPECT_EQ(file->Read(buffer, 4096, &read), E_FAIL);
    EXPECT_EQ(read, 0u);

    STATSTG stat;
    EXPECT_EQ(file->Stat(&stat, 0), S_OK);
    // The exact length, not rounded up to a sector.
    EXPECT_EQ(stat.cbSize.QuadPart, 5000u);
    file->Release();
}

TEST(UnbufferedFile, MissingFileFailsToOpen) {
    HRESULT hr = S_OK;
    auto* file = new CStreamWpFromFileUnbuffered(mivo::testing::ScratchPath("absent.bin").c_str(), GENERIC_READ, &hr);
    EXPECT_EQ(hr, E_FAIL);
    // A failed open still leaves an object to release.
    file->Release();
}

TEST(UnbufferedFile, VolumeRootOfRelativeAndAbsolutePaths) {
    char current[MAX_PATH];
    ASSERT_GT(GetCurrentDirectoryA(MAX_PATH, current), 0u);
    std::string cwd = current;
    if (cwd.back() != '/') cwd += '/';
    EXPECT_EQ(VolumeRootOf("clips/a.mpg"), cwd + "clips/a.mpg");
    EXPECT_EQ(VolumeRootOf("/media/a.mpg"), "/media/a.mpg");
    EXPECT_EQ(VolumeRootOf("ab"), "");
}
