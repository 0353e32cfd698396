// The library search on scratch folders and a test registry: which copy of a library is loaded.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "filters/transform/shared/library_search.h"
#include "filters/transform/shared/registry_helpers.h"
#include "platform/win32/files.h"
#include "testing/media.h"

namespace {

namespace fs = std::filesystem;

// One built library serves as the source of every copy, so the copies differ only in name and
// folder, and the path of the loaded module tells which one was chosen.
std::string Probe() { return mivo::testing::BinPath("win32_probe.so"); }

std::string Cwd() {
    char buf[MAX_PATH] = {};
    GetCurrentDirectoryA(MAX_PATH, buf);
    return buf;
}

// The folder a loaded library came from, relative to `root` when it lies below it.
std::string FolderOf(HMODULE h, const std::string& root) {
    if (!h) return "(none)";
    char path[MAX_PATH] = {};
    GetModuleFileNameA(h, path, MAX_PATH);
    const std::string dir = fs::path(path).parent_path().string();
    // Cuts root and the separator after it, so root/own becomes "own". A folder elsewhere comes
    // back in full, which the system search case relies on.
    return dir.rfind(root, 0) == 0 ? dir.substr(root.size() + 1) : dir;
}

// Builds a tree in which each folder stands for one place the search might look. shprobe.so is in
// all but "empty", so the folder it comes from shows the order; ownonly.so and cwdonly.so are
// missing from "shared" and show what happens after a miss there.
class LibrarySearch : public ::testing::Test {
protected:
    void SetUp() override {
        // Canonical form lets FolderOf compare module paths with root as plain text; the weak
        // variant accepts a folder that does not exist yet.
        root = fs::weakly_canonical(mivo::testing::ScratchPath("search")).string();
        fs::remove_all(root);
        for (const char* d : {"given", "shared", "own", "cwd", "main", "empty"}) fs::create_directories(root + "/" + d);
        for (const char* d : {"given", "shared", "own", "cwd", "main"}) Place(d, "shprobe.so");
        Place("own", "ownonly.so");
        Place("cwd", "ownonly.so");
        Place("cwd", "cwdonly.so");
        Place("own", "asker.so");
        // Loaded from "own", this module plays the library on whose behalf the search runs.
        asker = LoadLibraryA((root + "/own/asker.so").c_str());
        ASSERT_NE(asker, nullptr);
        // Must be read before the change below, since TearDown returns to it.
        saved = Cwd();
        ASSERT_TRUE(SetCurrentDirectoryA((root + "/cwd").c_str()));
    }
    void TearDown() override {
        SetCurrentDirectoryA(saved.c_str());
        if (asker) FreeLibrary(asker);
        DeleteRegistryTree(HKEY_LOCAL_MACHINE, "Software\\Ardentis Systems", nullptr);
    }
    void Place(const std::string& folder, const std::string& name) {
        fs::copy_file(Probe(), root + "/" + folder + "/" + name, fs::copy_options::overwrite_existing);
    }
    static void SetFolder(const char* key, const char* value, const std::string& folder) {
        // An empty folder means the value is absent, not present with empty text. The result is
        // ignored because there may be nothing to delete.
        if (folder.empty()) {
            DeleteRegistryValue(HKEY_LOCAL_MACHINE, key, value);
            return;
        }
        HKEY k = nullptr;
        ASSERT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, key, &k), ERROR_SUCCESS);
        ASSERT_EQ(RegSetValueExA(k, value, 0, REG_SZ, reinterpret_cast<const BYTE*>(folder.c_str()),
                                 static_cast<DWORD>(folder.size() + 1)),
                  ERROR_SUCCESS);
        RegCloseKey(k);
    }

    std::string root, saved;
    HMODULE asker = nullptr;
};

TEST_F(LibrarySearch, OrderOfTheFolders) {
    const std::string bin = fs::canonical(fs::path(Probe()).parent_path()).string();
    // Names are given in Windows form, with .dll and backslashes, although the copies on disk end
    // in .so; the expected folders hold only if the loader translates them. The relative row
    // starts from root/cwd, so ..\given leads to root/given.
    struct Case {
        const char* what;
        std::string name;
        const char* subKey;
        std::string sharedFiles, mainPath;  // folder names below root ("" unset)
        std::string from;                   // folder below root the library comes from
    } cases[] = {
        {"a full path loads as given", root + "/given/shprobe.so", nullptr, "shared", "", "given"},
        {"a relative path with a folder loads as given", "..\\given\\shprobe.dll", nullptr, "shared", "", "given"},
        {"SharedFiles before the asking library's folder", "shprobe.dll", nullptr, "shared", "", "shared"},
        {"SharedFiles with a trailing separator", "shprobe.dll", nullptr, "shared/", "", "shared"},
        {"the asking library's folder when SharedFiles lacks it", "ownonly.dll", nullptr, "shared", "", "own"},
        {"the asking library's folder without SharedFiles", "shprobe.dll", nullptr, "", "", "own"},
        {"never the current folder", "cwdonly.dll", nullptr, "shared", "", "(none)"},
        {"the product's Main Path first", "shprobe.dll", "Prod", "shared", "main", "main"},
        {"a Main Path without the library moves on", "shprobe.dll", "Prod", "shared", "empty", "shared"},
        {"the system search last", "win32_probe.dll", nullptr, "shared", "", bin},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Keeps "" empty, so that SetFolder removes the value instead of naming root itself.
        auto full = [&](const std::string& f) { return f.empty() ? f : root + "/" + f; };
        SetFolder(kSharedFilesKey, kSharedFilesValue, full(c.sharedFiles));
        // Both values are set or removed for each row, so no row inherits the folders of the one
        // before it.
        SetFolder("Software\\Ardentis Systems\\Prod", kMainPathValue, full(c.mainPath));
        const std::string before = Cwd();
        HMODULE h = LoadSharedLibraryFor(asker, c.name.c_str(), c.subKey);
        EXPECT_EQ(FolderOf(h, root), c.from);
        EXPECT_EQ(Cwd(), before) << "loading leaves the current folder alone";
        // Releases this row's copy, so that the next row's search does not start with it still
        // loaded.
        if (h) FreeLibrary(h);
    }
    // The routine's own form asks for the module whose code calls it: here the test program.
    SetFolder(kSharedFilesKey, kSharedFilesValue, root + "/shared");
    HMODULE h = LoadSharedLibrary("shprobe.dll", nullptr);
    EXPECT_EQ(FolderOf(h, root), "shared");
    if (h) FreeLibrary(h);
    // A null or empty name gives no module, even with SharedFiles set.
    EXPECT_EQ(LoadSharedLibrary(nullptr, nullptr), nullptr);
    EXPECT_EQ(LoadSharedLibrary("", nullptr), nullptr);
}

TEST_F(LibrarySearch, ModuleFolderIsEnteredAndLeft) {
    char buf[MAX_PATH];
    // The buffer receives the folder to return to and is also the return value. "asker.ax" finds
    // the module that SetUp loaded as asker.so, so the current folder moves from root/cwd to
    // root/own.
    EXPECT_EQ(EnterModuleFolder(buf, "asker.ax"), buf);
    EXPECT_EQ(std::string(buf), root + "/cwd");
    EXPECT_EQ(Cwd(), root + "/own");
    LeaveModuleFolder(buf);
    EXPECT_EQ(Cwd(), root + "/cwd");

    // A module that is not loaded: the folder is saved and stays.
    EnterModuleFolder(buf, "notloaded.ax");
    // The buffer is filled even when the module is not found, so the matching LeaveModuleFolder
    // just goes back to the same folder.
    EXPECT_EQ(std::string(buf), root + "/cwd");
    EXPECT_EQ(Cwd(), root + "/cwd");
    LeaveModuleFolder(buf);
    // An empty buffer changes nothing.
    ASSERT_TRUE(SetCurrentDirectoryA((root + "/main").c_str()));
    // The current folder is now root/main, which no earlier step entered, so a return to any
    // previously saved folder would show.
    char empty[MAX_PATH] = {};
    LeaveModuleFolder(empty);
    EXPECT_EQ(Cwd(), root + "/main");
}

// Runs the tool as a separate process and reads its result back through the registry, first with a
// folder argument and then without one.
TEST(SharedFilesTool, NamesTheFolderInTheRegistry) {
    const std::string tool = mivo::testing::BinPath("sharedfiles");
    auto r = mivo::testing::Run("'" + tool + "' /some/where/bin");
    ASSERT_EQ(r.exitCode, 0) << r.output;
    char folder[MAX_PATH] = {};
    DWORD size = sizeof folder;
    ASSERT_EQ(ReadRegistryValue(HKEY_LOCAL_MACHINE, kSharedFilesKey, kSharedFilesValue, folder, RegistryKindText, &size),
              1);
    EXPECT_STREQ(folder, "/some/where/bin");
    r = mivo::testing::Run("'" + tool + "'");
    ASSERT_EQ(r.exitCode, 0) << r.output;
    // The size is both input and output: the first read left it at the bytes read, 16 for the 15
    // characters and their zero, so it must be set back to the full buffer before a longer path is
    // read.
    size = sizeof folder;
    ASSERT_EQ(ReadRegistryValue(HKEY_LOCAL_MACHINE, kSharedFilesKey, kSharedFilesValue, folder, RegistryKindText, &size),
              1);
    EXPECT_EQ(fs::canonical(folder), fs::canonical(fs::path(tool).parent_path())) << "its own folder by default";
    // This test has no fixture to clean up after it, so it removes the key itself.
    DeleteRegistryTree(HKEY_LOCAL_MACHINE, "Software\\Ardentis Systems", nullptr);
}

}  // namespace
