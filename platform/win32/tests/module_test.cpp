/*
 * Checks how the Win32 layer finds, loads and releases libraries, and how it reports their file
 * names. A prebuilt probe library is copied under new names into scratch folders, so a lookup that
 * succeeds can be tied to one particular file. Functions fetched from the loaded copy then answer
 * from inside it, and their answers are compared with what the caller sees from outside. The later
 * tests cover error codes and file names cut to fit fixed buffers. The loading test changes the
 * current folder of the whole process, so its steps depend on their order.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "platform/win32/windows.h"
#include "testing/media.h"

namespace {

namespace fs = std::filesystem;

using ProbeFn = int (*)(int);
using OwnPathFn = int (*)(char*, DWORD);

// MIVO_BIN must be set before the tests run, since a std::string cannot be built from a null
// pointer.
std::string ProbeBuilt() { return std::string(std::getenv("MIVO_BIN")) + "/win32_probe.so"; }

// A copy of the probe library under a new file name in a scratch folder.
std::string PlaceProbe(const std::string& folder, const std::string& fileName) {
    // Existing folders and copies left by an earlier run are accepted. The path is returned in
    // canonical form because the tests compare it as text with the name the loader reports.
    fs::create_directories(folder);
    std::string to = folder + "/" + fileName;
    fs::copy_file(ProbeBuilt(), to, fs::copy_options::overwrite_existing);
    return fs::canonical(to).string();
}

// The call returns the length without the terminating zero, or 0 on failure, which becomes an
// empty string here and so matches no expected path.
std::string ModulePath(HMODULE h) {
    char buf[4096];
    DWORD n = GetModuleFileNameA(h, buf, sizeof buf);
    return n ? std::string(buf, n) : std::string();
}

// Only the last extension of the file name is replaced, so "a.b.dll" keeps its "a.b". A dot in a
// folder name does not count, and a trailing dot means no extension at all: "plain." gives
// "plain", not "plain.so".
TEST(Modules, NameRule) {
    struct {
        const char* in;
        const char* out;
    } cases[] = {{"x.dll", "x.so"}, {"X.DLL", "X.so"}, {"filter.ax", "filter.so"}, {"plain", "plain.so"},
                 {"plain.", "plain"}, {"lib.so", "lib.so"}, {"dir.v2/name", "dir.v2/name.so"},
                 {"a.b.dll", "a.b.so"}};
    for (const auto& c : cases) EXPECT_EQ(win32::LibraryFileName(c.in), c.out) << c.in;
}

TEST(Modules, LoadByFolderRulesAndFindOwnFolder) {
    const std::string scratch = fs::canonical(mivo::testing::ScratchDir()).string();
    const std::string byPath = PlaceProbe(scratch + "/given", "pathprobe.so");
    const std::string inCwd = PlaceProbe(scratch + "/cwd", "cwdprobe.so");
    // The current folder belongs to the process, so it is kept here and put back before the last
    // lookups.
    char saved[MAX_PATH];
    ASSERT_GT(GetCurrentDirectoryA(MAX_PATH, saved), 0u);
    ASSERT_TRUE(SetCurrentDirectoryA((scratch + "/cwd").c_str()));

    struct Case {
        std::string name;
        std::string expectedPath;
    } cases[] = {
        {scratch + "\\given\\pathprobe.dll", byPath},  // a folder in the name: loaded from there
        {"cwdprobe.dll", inCwd},                       // bare name: the current folder
        {"CWDPROBE.AX", inCwd},                        // any case
        {"win32_probe.dll", fs::canonical(ProbeBuilt()).string()},  // the system folder, beside the kernel layer
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HMODULE h = LoadLibraryA(c.name.c_str());
        ASSERT_NE(h, nullptr) << win32::LastLoadError();
        EXPECT_EQ(ModulePath(h), c.expectedPath);
        auto probe = reinterpret_cast<ProbeFn>(GetProcAddress(h, "ProbeValue"));
        ASSERT_NE(probe, nullptr);
        // 4 * 3 + 1 = 13, which shows that the address found really is the probe function.
        EXPECT_EQ(probe(4), 13);
        // The decorated stdcall form, with a leading underscore and the argument bytes after the
        // @, must lead to the same address as the plain name.
        EXPECT_EQ(reinterpret_cast<ProbeFn>(GetProcAddress(h, "_ProbeValue@4")), probe);
        // The library finds its own file from an address inside it.
        auto ownPath = reinterpret_cast<OwnPathFn>(GetProcAddress(h, "ProbeOwnPath"));
        char buf[MAX_PATH];
        // The probe returns -1 when it cannot find its own module, so only a positive length
        // counts as success.
        ASSERT_GT(ownPath(buf, sizeof buf), 0);
        EXPECT_EQ(std::string(buf), c.expectedPath);
        // Its code names itself by the handle the loader gave out.
        auto self = reinterpret_cast<HMODULE (*)()>(GetProcAddress(h, "ProbeThisModule"));
        ASSERT_NE(self, nullptr);
        EXPECT_EQ(self(), h);
        EXPECT_TRUE(FreeLibrary(h));
    }

    // The default folders alone: the current folder's library is not found, the system folder's is.
    EXPECT_EQ(LoadLibraryExA("cwdprobe.dll", nullptr, LOAD_LIBRARY_SEARCH_DEFAULT_DIRS), nullptr);
    HMODULE sys = LoadLibraryExA("win32_probe.dll", nullptr, LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
    ASSERT_NE(sys, nullptr) << win32::LastLoadError();
    EXPECT_EQ(ModulePath(sys), fs::canonical(ProbeBuilt()).string());
    EXPECT_TRUE(FreeLibrary(sys));

    // A loaded library is found again by its bare name, wherever the current folder is.
    HMODULE first = LoadLibraryA((scratch + "/given/pathprobe.so").c_str());
    // With the old folder restored, the copy in "given" can be reached by its bare name only
    // through the list of loaded modules.
    ASSERT_TRUE(SetCurrentDirectoryA(saved));
    // GetModuleHandleA adds no reference. The two loads are therefore matched by exactly two
    // FreeLibrary calls, and the module is gone after the second.
    EXPECT_EQ(GetModuleHandleA("pathprobe.dll"), first);
    HMODULE again = LoadLibraryA("pathprobe.dll");
    EXPECT_EQ(again, first);
    EXPECT_TRUE(FreeLibrary(again));
    EXPECT_TRUE(FreeLibrary(first));
    EXPECT_EQ(GetModuleHandleA("pathprobe.dll"), nullptr) << "gone with its last reference";
    EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
}

TEST(Modules, FailuresAreReported) {
    // Clears the error code so that a value left by an earlier call cannot pass for the one
    // expected below.
    SetLastError(0);
    EXPECT_EQ(LoadLibraryA("no_such_library_anywhere.dll"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
    const std::string bogus = mivo::testing::ScratchPath("bogus.so");
    // The file exists but is not a library, which must give a different error from a file that is
    // not found.
    mivo::testing::WriteFileBytes(bogus, {'n', 'o', 't', ' ', 'E', 'L', 'F'});
    EXPECT_EQ(LoadLibraryA(bogus.c_str()), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_BAD_EXE_FORMAT);
    EXPECT_FALSE(win32::LastLoadError().empty());
    EXPECT_EQ(LoadLibraryA(nullptr), nullptr);

    HMODULE h = LoadLibraryA(ProbeBuilt().c_str());
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(GetProcAddress(h, "NoSuchExport"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
    // Win32 callers pass an ordinal as a small integer in place of the name pointer. It must be
    // refused without being read as a string.
    EXPECT_EQ(GetProcAddress(h, reinterpret_cast<LPCSTR>(uintptr_t{3})), nullptr) << "ordinals";
    FreeLibrary(h);
    // The address of a local variable is a non-null handle that the loader never gave out.
    int notAModule = 0;
    EXPECT_EQ(GetProcAddress(reinterpret_cast<HMODULE>(&notAModule), "ProbeValue"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(FreeLibrary(reinterpret_cast<HMODULE>(&notAModule)));
    char buf[16];
    EXPECT_EQ(GetModuleFileNameA(reinterpret_cast<HMODULE>(&notAModule), buf, sizeof buf), 0u);
}

TEST(Modules, ProgramFileNameInFixedBuffers) {
    char exe[4096];
    // readlink writes no terminating zero, so one byte is held back for the zero stored at exe[n].
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    ASSERT_GT(n, 0);
    exe[n] = 0;
    char buf[MAX_PATH];
    EXPECT_EQ(GetModuleFileNameA(nullptr, buf, MAX_PATH), static_cast<DWORD>(n));
    EXPECT_STREQ(buf, exe);
    EXPECT_EQ(GetModuleFileNameA(GetModuleHandleA(nullptr), buf, MAX_PATH), static_cast<DWORD>(n));
    EXPECT_EQ(win32::ThisModuleHandle(), GetModuleHandleA(nullptr)) << "the program's own code";

    // A buffer too small: truncated, terminated inside the buffer, nothing written past it.
    struct {
        char data[8];
        char guard[8];
    } small;
    // The fill pattern makes any write beyond data show up in guard. With 8 bytes of room the name
    // is cut to 7 characters and a zero, and the return value 8 equals the buffer size.
    std::memset(&small, 0x5A, sizeof small);
    EXPECT_EQ(GetModuleFileNameA(nullptr, small.data, sizeof small.data), 8u);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(std::string(small.data), std::string(exe, 7));
    for (char c : small.guard) EXPECT_EQ(c, 0x5A);

    // A library deeper than MAX_PATH: its name in a 260-byte buffer is cut cleanly too.
    std::string deep = fs::canonical(mivo::testing::ScratchDir()).string();
    while (deep.size() < 300) deep += "/deep_folder_for_module_names";
    // Each added folder name has 29 characters, so no single component is too long for the file
    // system, yet the whole path passes 300 characters.
    fs::create_directories(deep);
    std::string lib = deep + "/deepprobe.so";
    fs::copy_file(ProbeBuilt(), lib, fs::copy_options::overwrite_existing);
    HMODULE h = LoadLibraryA(lib.c_str());
    ASSERT_NE(h, nullptr) << win32::LastLoadError();
    struct {
        char data[MAX_PATH];
        char guard[8];
    } fixed;
    std::memset(&fixed, 0x5A, sizeof fixed);
    // A cut name returns the full buffer size of 260, while the text itself holds 259 characters
    // and its zero.
    EXPECT_EQ(GetModuleFileNameA(h, fixed.data, MAX_PATH), MAX_PATH);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(std::strlen(fixed.data), MAX_PATH - 1);
    for (char c : fixed.guard) EXPECT_EQ(c, 0x5A);
    FreeLibrary(h);
}

}  // namespace
