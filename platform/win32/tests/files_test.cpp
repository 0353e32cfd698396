#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/win32/windows.h"
#include "testing/media.h"

namespace {

namespace fs = std::filesystem;
using mivo::testing::ReadFileBytes;
using mivo::testing::ScratchPath;
using mivo::testing::WriteFileBytes;

std::vector<uint8_t> Pattern(size_t n, uint32_t seed) {
    win32::Rand15 r(seed);
    std::vector<uint8_t> v(n);
    for (auto& b : v) b = static_cast<uint8_t>(r.Next());
    return v;
}

TEST(Files, DispositionsOnNewAndExistingFiles) {
    struct Case {
        DWORD disposition;
        bool exists;
        bool opens;
        DWORD error;
        bool truncated;
    } cases[] = {
        {CREATE_NEW, false, true, ERROR_SUCCESS, false},      {CREATE_NEW, true, false, ERROR_FILE_EXISTS, false},
        {CREATE_ALWAYS, false, true, ERROR_SUCCESS, false},   {CREATE_ALWAYS, true, true, ERROR_ALREADY_EXISTS, true},
        {OPEN_EXISTING, false, false, ERROR_FILE_NOT_FOUND, false}, {OPEN_EXISTING, true, true, ERROR_SUCCESS, false},
        {OPEN_ALWAYS, false, true, ERROR_SUCCESS, false},     {OPEN_ALWAYS, true, true, ERROR_ALREADY_EXISTS, false},
        {TRUNCATE_EXISTING, false, false, ERROR_FILE_NOT_FOUND, false},
        {TRUNCATE_EXISTING, true, true, ERROR_SUCCESS, true},
    };
    const std::string path = ScratchPath("disposition.bin");
    for (const auto& c : cases) {
        SCOPED_TRACE("disposition " + std::to_string(c.disposition) + (c.exists ? " existing" : " new"));
        fs::remove(path);
        if (c.exists) WriteFileBytes(path, {1, 2, 3});
        HANDLE h = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, c.disposition,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
        EXPECT_EQ(GetLastError(), c.error);
        EXPECT_EQ(h != INVALID_HANDLE_VALUE, c.opens);
        if (h == INVALID_HANDLE_VALUE) continue;
        EXPECT_NE(h, nullptr);
        EXPECT_EQ(GetFileSize(h, nullptr), c.exists && !c.truncated ? 3u : 0u);
        CloseHandle(h);
    }
    // A missing folder on the way, a folder itself, and a read on a write-only handle.
    HANDLE h = CreateFileA(ScratchPath("no/such/folder/x").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_EQ(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
    h = CreateFileA(mivo::testing::ScratchDir().c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_EQ(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    char b;
    DWORD n = 9;
    EXPECT_FALSE(ReadFile(h, &b, 1, &n, nullptr));
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    CloseHandle(h);
}

TEST(Files, ReadWriteSeekAndBackslashPaths) {
    const auto data = Pattern(10000, 7);
    std::string path = ScratchPath("rw.bin");
    std::string backslashed = path;
    for (char& c : backslashed)
        if (c == '/') c = '\\';
    HANDLE h = CreateFileA(backslashed.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD n = 0;
    EXPECT_TRUE(WriteFile(h, data.data(), 6000, &n, nullptr));
    EXPECT_EQ(n, 6000u);
    EXPECT_TRUE(WriteFile(h, data.data() + 6000, 4000, &n, nullptr));
    EXPECT_TRUE(FlushFileBuffers(h));
    CloseHandle(h);
    EXPECT_EQ(ReadFileBytes(path), data) << "read back by an independent reader";

    h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    struct Seek {
        LONG move;
        DWORD method;
        DWORD position;
    } seeks[] = {{100, FILE_BEGIN, 100}, {50, FILE_CURRENT, 150}, {-10, FILE_END, 9990}, {-9990, FILE_CURRENT, 0}};
    for (const auto& s : seeks) {
        EXPECT_EQ(SetFilePointer(h, s.move, nullptr, s.method), s.position);
        uint8_t byte = 0;
        EXPECT_TRUE(ReadFile(h, &byte, 1, &n, nullptr));
        EXPECT_EQ(byte, data[s.position]);
        SetFilePointer(h, -1, nullptr, FILE_CURRENT);
    }
    EXPECT_EQ(SetFilePointer(h, -1, nullptr, FILE_BEGIN), INVALID_SET_FILE_POINTER);
    EXPECT_EQ(GetLastError(), ERROR_NEGATIVE_SEEK);
    EXPECT_EQ(SetFilePointer(h, 0, nullptr, FILE_CURRENT), 0u) << "a failed seek does not move";
    // Reads past the end succeed with what is there, then with nothing.
    std::vector<uint8_t> buf(100);
    SetFilePointer(h, 9950, nullptr, FILE_BEGIN);
    EXPECT_TRUE(ReadFile(h, buf.data(), 100, &n, nullptr));
    EXPECT_EQ(n, 50u);
    EXPECT_TRUE(ReadFile(h, buf.data(), 100, &n, nullptr));
    EXPECT_EQ(n, 0u);
    // An OVERLAPPED names the position of a synchronous transfer.
    OVERLAPPED ov{};
    ov.Offset = 1234;
    EXPECT_TRUE(ReadFile(h, buf.data(), 4, &n, &ov));
    EXPECT_EQ(std::memcmp(buf.data(), data.data() + 1234, 4), 0);
    EXPECT_FALSE(WriteFile(h, buf.data(), 4, &n, nullptr));
    EXPECT_TRUE(CloseHandle(h));
    EXPECT_FALSE(ReadFile(h, buf.data(), 4, &n, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST(Files, PositionsAndSizesAboveFourGigabytes) {
    const std::string path = ScratchPath("big.bin");
    HANDLE h = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    const uint64_t at = (5ull << 30) + 12345;  // sparse: nothing below is written
    LONG high = static_cast<LONG>(at >> 32);
    EXPECT_EQ(SetFilePointer(h, static_cast<LONG>(at & 0xFFFFFFFF), &high, FILE_BEGIN), static_cast<DWORD>(at));
    EXPECT_EQ(high, 1);
    const char text[] = "tail";
    DWORD n = 0;
    ASSERT_TRUE(WriteFile(h, text, 4, &n, nullptr));
    DWORD sizeHigh = 0;
    EXPECT_EQ(GetFileSize(h, &sizeHigh), static_cast<DWORD>(at + 4));
    EXPECT_EQ(sizeHigh, 1u);
    LARGE_INTEGER size{};
    EXPECT_TRUE(GetFileSizeEx(h, &size));
    EXPECT_EQ(static_cast<uint64_t>(size.QuadPart), at + 4);
    EXPECT_EQ(static_cast<uint64_t>(fs::file_size(path)), at + 4);

    LARGE_INTEGER move, pos;
    move.QuadPart = -4;
    EXPECT_TRUE(SetFilePointerEx(h, move, &pos, FILE_END));
    EXPECT_EQ(static_cast<uint64_t>(pos.QuadPart), at);
    char back[5] = {};
    EXPECT_TRUE(ReadFile(h, back, 4, &n, nullptr));
    EXPECT_STREQ(back, "tail");
    // Without the high word the position must fit in 32 bits; the call then fails and stays put.
    EXPECT_EQ(SetFilePointer(h, 0, nullptr, FILE_END), INVALID_SET_FILE_POINTER);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    move.QuadPart = 0;
    SetFilePointerEx(h, move, &pos, FILE_CURRENT);
    EXPECT_EQ(static_cast<uint64_t>(pos.QuadPart), at + 4);
    // A position whose low word is 0xFFFFFFFF is told from failure by the last error.
    high = 0;
    EXPECT_EQ(SetFilePointer(h, -1, &high, FILE_BEGIN), INVALID_SET_FILE_POINTER);
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    EXPECT_EQ(high, 0);
    // Cut back.
    SetFilePointer(h, 100, nullptr, FILE_BEGIN);
    EXPECT_TRUE(SetEndOfFile(h));
    EXPECT_EQ(GetFileSize(h, &sizeHigh), 100u);
    EXPECT_EQ(sizeHigh, 0u);
    CloseHandle(h);
    fs::remove(path);
}

TEST(Files, UnbufferedReadsMatchTheFileWhetherOrNotDirectIoIsGranted) {
    // The scratch folder (usually a disk) and /dev/shm (memory: may refuse direct I/O).
    std::vector<std::string> folders = {mivo::testing::ScratchDir()};
    if (access("/dev/shm", W_OK) == 0) folders.push_back("/dev/shm");
    const auto data = Pattern(3 * 4096 + 700, 11);
    for (const auto& folder : folders) {
        SCOPED_TRACE(folder);
        const std::string path = folder + "/unbuffered-" + std::to_string(getpid()) + ".bin";
        WriteFileBytes(path, data);
        DWORD spc = 0, bps = 0, freeC = 0, totalC = 0;
        ASSERT_TRUE(GetDiskFreeSpaceA(folder.c_str(), &spc, &bps, &freeC, &totalC));
        EXPECT_GE(bps, 512u);
        EXPECT_EQ(bps & (bps - 1), 0u) << "a power of two";
        EXPECT_GE(spc, 1u);

        HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                               FILE_FLAG_NO_BUFFERING, nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        // Sector-aligned buffer and size as the caller must give them, then the end of the file.
        void* aligned = nullptr;
        ASSERT_EQ(posix_memalign(&aligned, 4096, 8192), 0);
        DWORD n = 0;
        ASSERT_TRUE(ReadFile(h, aligned, 8192, &n, nullptr));
        EXPECT_EQ(n, 8192u);
        EXPECT_EQ(std::memcmp(aligned, data.data(), 8192), 0);
        ASSERT_TRUE(ReadFile(h, aligned, 8192, &n, nullptr));
        EXPECT_EQ(n, data.size() - 8192) << "the tail of the file";
        EXPECT_EQ(std::memcmp(aligned, data.data() + 8192, n), 0);
        // An unaligned buffer and odd position: where direct I/O refuses them, served buffered.
        std::vector<uint8_t> odd(1001);
        EXPECT_EQ(SetFilePointer(h, 333, nullptr, FILE_BEGIN), 333u);
        ASSERT_TRUE(ReadFile(h, odd.data() + 1, 1000, &n, nullptr));
        EXPECT_EQ(n, 1000u);
        EXPECT_EQ(std::memcmp(odd.data() + 1, data.data() + 333, 1000), 0);
        free(aligned);
        CloseHandle(h);
        unlink(path.c_str());
    }
    DWORD bps = 0;
    EXPECT_TRUE(GetDiskFreeSpaceA(nullptr, nullptr, &bps, nullptr, nullptr)) << "the current folder's volume";
    EXPECT_FALSE(GetDiskFreeSpaceA(ScratchPath("missing/folder").c_str(), nullptr, &bps, nullptr, nullptr));
}

TEST(Files, UnbufferedSequentialReadsSeeTheFileGrowAndTheirOwnWrites) {
    // Several read-aheads long, and a whole number of pages so that the file can grow from its end.
    const std::string path = ScratchPath("unbuffered-run-" + std::to_string(getpid()) + ".bin");
    const auto data = Pattern(9 * 1024 * 1024 + 8192, 5);
    WriteFileBytes(path, data);
    HANDLE h = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_FLAG_NO_BUFFERING, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    SCOPED_TRACE(win32::FileUsesDirectIo(h) ? "direct I/O" : "direct I/O refused here");
    // Mostly small pieces, and now and then one larger than any read-ahead, which the handle reads
    // straight from where the small ones left it.
    constexpr DWORD kPiece = 32768, kLarge = 3 * 1024 * 1024;
    void* piece = nullptr;
    ASSERT_EQ(posix_memalign(&piece, 4096, kLarge), 0);
    auto readToEnd = [&] {
        std::vector<uint8_t> all;
        DWORD n = 0;
        for (int i = 1; ReadFile(h, piece, i % 16 ? kPiece : kLarge, &n, nullptr) && n; ++i)
            all.insert(all.end(), static_cast<uint8_t*>(piece), static_cast<uint8_t*>(piece) + n);
        return all;
    };
    EXPECT_TRUE(readToEnd() == data);
    EXPECT_EQ(SetFilePointer(h, 0, nullptr, FILE_CURRENT), data.size());

    const auto more = Pattern(65536, 6);
    {
        std::FILE* w = std::fopen(path.c_str(), "ab");
        ASSERT_NE(w, nullptr);
        ASSERT_EQ(std::fwrite(more.data(), 1, more.size(), w), more.size());
        std::fclose(w);
    }
    EXPECT_TRUE(readToEnd() == more) << "the bytes another writer appended";

    // Two pieces in a row start a read-ahead; a write inside it must be what a later read returns.
    DWORD n = 0;
    SetFilePointer(h, 0, nullptr, FILE_BEGIN);
    ASSERT_TRUE(ReadFile(h, piece, kPiece, &n, nullptr));
    ASSERT_TRUE(ReadFile(h, piece, kPiece, &n, nullptr));
    std::memset(piece, 0xAB, 4096);
    SetFilePointer(h, 2 * kPiece, nullptr, FILE_BEGIN);
    ASSERT_TRUE(WriteFile(h, piece, 4096, &n, nullptr));
    SetFilePointer(h, kPiece, nullptr, FILE_BEGIN);
    ASSERT_TRUE(ReadFile(h, piece, 2 * kPiece, &n, nullptr));
    ASSERT_EQ(n, 2 * kPiece);
    const uint8_t* p = static_cast<uint8_t*>(piece);
    EXPECT_EQ(std::memcmp(p, data.data() + kPiece, kPiece), 0);
    EXPECT_EQ(std::vector<uint8_t>(p + kPiece, p + kPiece + 4096), std::vector<uint8_t>(4096, 0xAB));
    EXPECT_EQ(std::memcmp(p + kPiece + 4096, data.data() + 2 * kPiece + 4096, kPiece - 4096), 0);
    free(piece);
    CloseHandle(h);
    unlink(path.c_str());
}

TEST(Files, AttributesDeletionAndFolders) {
    const std::string dir = ScratchPath("attr-folder");
    fs::remove_all(dir);
    EXPECT_TRUE(CreateDirectoryA(dir.c_str(), nullptr));
    EXPECT_FALSE(CreateDirectoryA(dir.c_str(), nullptr));
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    EXPECT_EQ(GetFileAttributesA(dir.c_str()), FILE_ATTRIBUTE_DIRECTORY);
    const std::string file = dir + "/f.txt";
    WriteFileBytes(file, {1});
    EXPECT_EQ(GetFileAttributesA(file.c_str()) & FILE_ATTRIBUTE_DIRECTORY, 0u);
    EXPECT_EQ(_access(file.c_str(), 0), 0);
    EXPECT_EQ(_access(file.c_str(), 4), 0);
    EXPECT_FALSE(DeleteFileA(dir.c_str()));
    EXPECT_TRUE(DeleteFileA(file.c_str()));
    EXPECT_FALSE(DeleteFileA(file.c_str()));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(GetFileAttributesA(file.c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(_access(file.c_str(), 0), -1);
}

TEST(Paths, SplitAndMake) {
    struct Split {
        const char* path;
        const char* dir;
        const char* fname;
        const char* ext;
    } splits[] = {
        {"/home/u/video.clip.mpg", "/home/u/", "video.clip", ".mpg"},
        {"folder\\sub\\name.WAV", "folder\\sub\\", "name", ".WAV"},
        {"noext", "", "noext", ""},
        {"/dir.with.dots/file", "/dir.with.dots/", "file", ""},
        {"/trailing/", "/trailing/", "", ""},
        {".hidden", "", "", ".hidden"},
        {"", "", "", ""},
    };
    for (const auto& s : splits) {
        char drive[_MAX_DRIVE] = "x", dir[_MAX_DIR], fname[_MAX_FNAME], ext[_MAX_EXT];
        _splitpath(s.path, drive, dir, fname, ext);
        EXPECT_STREQ(drive, "") << s.path;
        EXPECT_STREQ(dir, s.dir) << s.path;
        EXPECT_STREQ(fname, s.fname) << s.path;
        EXPECT_STREQ(ext, s.ext) << s.path;
    }
    struct Make {
        const char* dir;
        const char* fname;
        const char* ext;
        const char* path;
    } makes[] = {
        {"/out", "clip", "mpg", "/out/clip.mpg"},
        {"/out/", "clip", ".mpg", "/out/clip.mpg"},
        {"", "clip", "", "clip"},
        {"/out", "clip#0", "avi", "/out/clip#0.avi"},
    };
    for (const auto& m : makes) {
        char path[_MAX_PATH];
        _makepath(path, nullptr, m.dir, m.fname, m.ext);
        EXPECT_STREQ(path, m.path);
    }

    // Over-long parts: _splitpath cuts each part to its buffer; _makepath leaves an empty string.
    std::string longName(400, 'n');
    std::string longPath = "/d/" + longName + ".ext";
    char guard1[8], fname[_MAX_FNAME], guard2[8];
    std::memset(guard1, 0x5A, 8);
    std::memset(guard2, 0x5A, 8);
    _splitpath(longPath.c_str(), nullptr, nullptr, fname, nullptr);
    EXPECT_EQ(std::strlen(fname), _MAX_FNAME - 1);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(guard1[i] + guard2[i], 0x5A * 2);
    char dir[_MAX_DIR], f2[_MAX_FNAME], e2[_MAX_EXT];
    EXPECT_EQ(_splitpath_s(longPath.c_str(), nullptr, 0, dir, sizeof dir, f2, sizeof f2, e2, sizeof e2), ERANGE);
    EXPECT_STREQ(f2, "");
    struct {
        char path[_MAX_PATH];
        char after[16];
    } out;
    std::memset(&out, 0x5A, sizeof out);
    _makepath(out.path, nullptr, "/folder", longName.c_str(), "mpg");
    EXPECT_STREQ(out.path, "");
    for (char c : out.after) EXPECT_EQ(c, 0x5A);
    char small[10];
    EXPECT_EQ(_makepath_s(small, sizeof small, nullptr, "/a", "bcdefgh", "ij"), ERANGE);
    EXPECT_STREQ(small, "");
}

TEST(Paths, CurrentFolderLongAndFullFormsInFixedBuffers) {
    char saved[MAX_PATH];
    ASSERT_GT(GetCurrentDirectoryA(MAX_PATH, saved), 0u);
    // A canonical folder whose real path is known, reached through a symbolic link and "..".
    const std::string base = fs::canonical(mivo::testing::ScratchDir()).string();
    fs::create_directories(base + "/real/sub");
    fs::remove(base + "/link");
    fs::create_directory_symlink(base + "/real", base + "/link");
    WriteFileBytes(base + "/real/file.txt", {1});

    ASSERT_TRUE(SetCurrentDirectoryA((base + "/link/sub").c_str()));
    char buf[MAX_PATH];
    EXPECT_EQ(GetCurrentDirectoryA(MAX_PATH, buf), (base + "/real/sub").size());
    EXPECT_EQ(std::string(buf), base + "/real/sub");
    char lp[264];
    EXPECT_EQ(GetLongPathNameA("..\\file.txt", lp, sizeof lp), (base + "/real/file.txt").size());
    EXPECT_EQ(std::string(lp), base + "/real/file.txt");
    EXPECT_EQ(GetLongPathNameA("missing.txt", lp, sizeof lp), 0u);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    char* part = nullptr;
    EXPECT_GT(GetFullPathNameA("x/./y/../name.mpg", sizeof lp, lp, &part), 0u);
    EXPECT_EQ(std::string(lp), base + "/real/sub/x/name.mpg");
    ASSERT_NE(part, nullptr);
    EXPECT_STREQ(part, "name.mpg");
    EXPECT_FALSE(SetCurrentDirectoryA("no-such-folder"));
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);

    // A folder deeper than the fixed buffers: each call reports the size it needs and writes nothing.
    std::string deep = base + "/real";
    while (deep.size() < 300) deep += "/abcdefghijklmnopqrstuvwxyz0123456789";
    fs::create_directories(deep);
    WriteFileBytes(deep + "/f", {1});
    ASSERT_TRUE(SetCurrentDirectoryA(deep.c_str()));
    struct {
        char data[264];
        char guard[16];
    } fixed;
    std::memset(&fixed, 0x5A, sizeof fixed);
    EXPECT_EQ(GetCurrentDirectoryA(MAX_PATH, fixed.data), deep.size() + 1);
    EXPECT_EQ(GetLongPathNameA((deep + "/f").c_str(), fixed.data, 264), deep.size() + 3);
    EXPECT_EQ(GetFullPathNameA("f", 264, fixed.data, nullptr), deep.size() + 3);
    for (char c : fixed.data) EXPECT_EQ(c, 0x5A);
    for (char c : fixed.guard) EXPECT_EQ(c, 0x5A);
    std::vector<char> big(deep.size() + 1);
    EXPECT_EQ(GetCurrentDirectoryA(static_cast<DWORD>(big.size()), big.data()), deep.size());
    EXPECT_EQ(std::string(big.data()), deep);

    ASSERT_TRUE(SetCurrentDirectoryA(saved));
}

}  // namespace
