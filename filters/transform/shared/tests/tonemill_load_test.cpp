// LoadToneMill with stand-in libraries in a scratch folder: the order of the names, a library
// without CSConvert, a retry, and many threads asking at once.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "filters/transform/shared/tonemill.h"
#include "testing/media.h"

namespace {

namespace fs = std::filesystem;

// The loader is a plain function pointer and cannot capture anything, so the folder and the
// counters it uses are globals.
std::string g_folder;
std::atomic<int> g_calls{0}, g_loads{0};

// The search of these tests: the scratch folder only, so the build's own library never answers.
HMODULE FolderLoader(const char* name) {
    // Counts every name asked for, while g_loads counts only those that opened; the tests tell a
    // search from a load by the two.
    ++g_calls;
    HMODULE h = LoadLibraryA((g_folder + "/" + name).c_str());
    if (h) ++g_loads;
    return h;
}

// The file that CSConvert lives in.
std::string ConvertFile() {
    HMODULE h = nullptr;
    // Looks the module up by an address inside it. The reference count stays unchanged, so no
    // FreeLibrary is owed and the library can still go at the next Reset.
    if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCSTR>(ToneMillConvert()), &h))
        return "";
    char path[MAX_PATH] = {};
    GetModuleFileNameA(h, path, MAX_PATH);
    return fs::path(path).filename().string();
}

class ToneMillLoad : public ::testing::Test {
protected:
    void SetUp() override {
        // The folder may not exist yet, which weakly_canonical accepts and canonical would not.
        g_folder = fs::weakly_canonical(mivo::testing::ScratchPath("tonemill")).string();
        fs::remove_all(g_folder);
        fs::create_directories(g_folder);
        tonemill_testing::Reset(FolderLoader);
        g_calls = 0;
        g_loads = 0;
    }
    void TearDown() override { tonemill_testing::Reset(nullptr); }
    static void Put(const char* fake, const char* as) {
        // The search asks for names ending in ".dll" while the files here end in ".so"; the tests
        // count on LoadLibraryA matching the two.
        fs::copy_file(std::string(MIVO_TEST_BIN) + "/" + fake + ".so", g_folder + "/" + as + ".so",
                      fs::copy_options::overwrite_existing);
    }
};

// Each row leaves out the first name of the row before, so the expected choice moves down by one.
TEST_F(ToneMillLoad, NamesAreTriedInOrder) {
    struct Case {
        std::vector<const char*> present;
        const char* chosen;
    } cases[] = {
        {{"ToneMillS", "ToneMillX", "ToneMillSD", "ToneMillD"}, "ToneMillS.so"},
        {{"ToneMillX", "ToneMillSD", "ToneMillD"}, "ToneMillX.so"},
        {{"ToneMillSD", "ToneMillD"}, "ToneMillSD.so"},
        {{"ToneMillD"}, "ToneMillD.so"},
    };
    for (const Case& c : cases) {
        // Without this the entry points kept from the row before would answer, and no search would
        // run.
        tonemill_testing::Reset(FolderLoader);
        fs::remove_all(g_folder);
        fs::create_directories(g_folder);
        for (const char* name : c.present) Put("tonemill_fake", name);
        ASSERT_EQ(LoadToneMill(), 1) << c.chosen;
        EXPECT_EQ(ConvertFile(), c.chosen);
        ASSERT_NE(ToneMillFrameSize(), nullptr);
        EXPECT_EQ(ToneMillConvert()(nullptr, nullptr, 0), 42);
        EXPECT_EQ(ToneMillFrameSize()(nullptr, nullptr), 7);
    }
    // Once known, no search runs again.
    const int calls = g_calls;
    EXPECT_EQ(LoadToneMill(), 1);
    EXPECT_EQ(g_calls, calls);
}

TEST_F(ToneMillLoad, ALoadedLibraryWithoutCSConvertEndsTheSearch) {
    Put("tonemill_bare", "ToneMillX");
    Put("tonemill_fake", "ToneMillSD");
    EXPECT_EQ(LoadToneMill(), 0);
    EXPECT_EQ(ToneMillConvert(), nullptr);
    EXPECT_EQ(ToneMillFrameSize(), nullptr);
    // ToneMillS is missing, ToneMillX loads without CSConvert, and the good ToneMillSD must stay
    // unopened.
    EXPECT_EQ(g_loads, 1) << "ToneMillSD is not tried once ToneMillX is loaded";
    EXPECT_EQ(LoadToneMill(), 0) << "the loaded library stays and keeps ending the search";
}

TEST_F(ToneMillLoad, AFailedSearchIsRetried) {
    EXPECT_EQ(LoadToneMill(), 0);
    // One call for each of the four names, none of which opened.
    EXPECT_EQ(g_calls, 4);
    Put("tonemill_fake", "ToneMillD");
    EXPECT_EQ(LoadToneMill(), 1);
    EXPECT_EQ(ConvertFile(), "ToneMillD.so");
}

TEST_F(ToneMillLoad, ThreadsAskingAtOnceShareOneLoad) {
    Put("tonemill_fake", "ToneMillX");
    // Holds the threads back until all 16 exist, so that their first calls overlap as far as
    // possible.
    std::atomic<bool> go{false};
    std::atomic<int> ok{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 16; ++i)
        threads.emplace_back([&] {
            while (!go) std::this_thread::yield();
            if (LoadToneMill() == 1 && ToneMillConvert() && ToneMillConvert()(nullptr, nullptr, 0) == 42) ++ok;
        });
    go = true;
    for (auto& t : threads) t.join();
    EXPECT_EQ(ok, 16);
    // The library opens once, however many threads found no entry point at their first look.
    EXPECT_EQ(g_loads, 1);
}

}  // namespace
