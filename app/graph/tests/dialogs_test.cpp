// The video compressor list and the file and folder dialogs, answered by the dialog responder.
#include "app/graph/dialogs.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/com/objbase.h"
#include "platform/dshow/uuids.h"
#include "platform/win32/registry.h"
#include "testing/media.h"

namespace {

namespace fs = std::filesystem;

// Checks the compressor list against registry entries written by the tests, and the file and
// folder dialogs against scripted answers. The compressor tests start from an empty category key,
// add entries and compare the name table with the filters created by position. The dialog tests
// install a responder that records each request and returns a prepared answer, then compare both
// the request and the caller's buffers. Output variables are often preset to odd values, so that a
// value left unwritten is told apart from a correct one.
const std::string kCategory = "CLSID\\{33D9A760-90C8-11D0-BD43-00A0C911CE86}\\Instance";

using mivo::testing::BinPath;

class Compressors : public ::testing::Test {
protected:
    // Runs once, before the first SetUp. The class ids used by the entries can only be created
    // after quartz.so has been registered.
    static void SetUpTestSuite() {
        CoInitialize(nullptr);
        const auto r = mivo::testing::Run("'" + BinPath("regsvr") + "' '" + BinPath("quartz.so") + "'");
        ASSERT_EQ(r.exitCode, 0) << r.output;
    }
    static void TearDownTestSuite() { CoUninitialize(); }
    // The result is ignored because the key may not exist yet. Without this step, entries of an
    // earlier test would shift the positions the next one expects.
    void SetUp() override { RegDeleteTreeA(HKEY_CLASSES_ROOT, kCategory.c_str()); }

    // An entry of the category; a null name leaves out "FriendlyName".
    static void Add(const std::string& instance, const char* name, const CLSID& clsid) {
        HKEY key = nullptr;
        // A failed ASSERT in a helper leaves only the helper; the calling test goes on and fails
        // later at its own checks.
        ASSERT_EQ(RegCreateKeyExA(HKEY_CLASSES_ROOT, (kCategory + "\\" + instance).c_str(), 0, nullptr, 0,
                                  KEY_ALL_ACCESS, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        const std::string id = win32::GuidToString(clsid);
        // The length of a REG_SZ value includes the terminating zero, hence the added one here and
        // for the name below.
        RegSetValueExA(key, "CLSID", 0, REG_SZ, reinterpret_cast<const BYTE*>(id.c_str()),
                       static_cast<DWORD>(id.size() + 1));
        if (name)
            RegSetValueExA(key, "FriendlyName", 0, REG_SZ, reinterpret_cast<const BYTE*>(name),
                           static_cast<DWORD>(strlen(name) + 1));
        RegCloseKey(key);
    }
    // Gives GUID_NULL if the filter doesn't report a class, which matches none of the classes
    // expected of a created filter.
    static CLSID ClassOf(IBaseFilter* f) {
        CLSID c = GUID_NULL;
        f->GetClassID(&c);
        return c;
    }
};

TEST_F(Compressors, NoneInstalled) {
    LONG last = 55;
    EnumVideoCompressors(&last);
    // The value is the index of the last name, not a count, so an empty list gives -1 and the
    // preset 55 has to be overwritten.
    EXPECT_EQ(last, -1);
    // A non-null dummy that is never dereferenced; it shows that a failed creation sets the
    // pointer to null.
    IBaseFilter* f = reinterpret_cast<IBaseFilter*>(0x1);
    EXPECT_TRUE(FAILED(CreateVideoCompressor(&f, 0)));
    EXPECT_EQ(f, nullptr);
}

// A table index creates the compressor of that name, also behind an entry without a name.
TEST_F(Compressors, NamesAndPositionsAgree) {
    Add("A", "Alpha Video Codec", CLSID_NullRenderer);
    Add("B", nullptr, CLSID_FileWriter);
    Add("C", "Gamma MPEG-4 codec.", CLSID_AsyncReader);
    LONG last = 0;
    EnumVideoCompressors(&last);
    // Three entries but two names: B is skipped, so C moves up to index 1. Creating position 1
    // must therefore give the AsyncReader class of C and not the FileWriter class of B.
    ASSERT_EQ(last, 1);
    EXPECT_STREQ(VideoCompressorNames[0], "Alpha Video Codec");
    EXPECT_STREQ(VideoCompressorNames[1], "Gamma MPEG-4 codec.");
    struct Case {
        int position;
        bool ok;
        CLSID clsid;
    };
    // Position 2 would exist if the nameless entry were counted; -1 is what EnumVideoCompressors
    // reports for an empty list.
    const Case cases[] = {{0, true, CLSID_NullRenderer}, {1, true, CLSID_AsyncReader}, {2, false, GUID_NULL},
                          {-1, false, GUID_NULL}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.position);
        IBaseFilter* f = nullptr;
        HRESULT hr = CreateVideoCompressor(&f, c.position);
        ASSERT_EQ(SUCCEEDED(hr), c.ok);
        if (!c.ok) {
            EXPECT_EQ(f, nullptr);
            continue;
        }
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(ClassOf(f), c.clsid);
        // Release returns the references left, so 0 proves that creation kept none for itself.
        EXPECT_EQ(f->Release(), 0u);  // one reference, the caller's
    }
    EXPECT_EQ(CreateVideoCompressor(nullptr, 0), E_POINTER);
}

TEST_F(Compressors, TableHoldsAtMost128) {
    for (int i = 0; i < 200; ++i) {
        char inst[16], name[32];
        // Three padded digits make the alphabetical order of the keys equal to the numeric one, so
        // index 127 has to hold \"Codec 127\".
        snprintf(inst, sizeof inst, "I%03d", i);
        snprintf(name, sizeof name, "Codec %03d", i);
        Add(inst, name, CLSID_NullRenderer);
    }
    // Fills the table with non-zero bytes, so a name stored without its terminating zero would
    // fail the string comparison.
    memset(VideoCompressorNames, 'x', sizeof VideoCompressorNames);
    LONG last = 0;
    EnumVideoCompressors(&last);
    EXPECT_EQ(last, 127);
    EXPECT_STREQ(VideoCompressorNames[0], "Codec 000");
    EXPECT_STREQ(VideoCompressorNames[127], "Codec 127");
    // Creation reaches past the table.
    IBaseFilter* f = nullptr;
    // Position 199 is the last of the 200 entries and has no name in the 128-entry table, so
    // creation can't depend on the table.
    ASSERT_EQ(CreateVideoCompressor(&f, 199), S_OK);
    f->Release();
}

// ---------------------------------------------------------------- file and folder dialogs

class FileDialogs : public ::testing::Test {
protected:
    void SetUp() override {
        folder = mivo::testing::ScratchPath("media");
        // The subfolder is the one picked in the folder browser test.
        fs::create_directories(folder + "/sub");
    }
    // The responders capture locals of the test by reference, so they must not outlive it.
    void TearDown() override { ui::SetModalResponder({}); }
    std::string folder;
};

TEST_F(FileDialogs, OpenFileListAddsOneAndThreeFiles) {
    // The list takes files that are there only.
    for (const char* name : {"song.wav", "a.mpg", "clip two.avi", "c.mp3", "x.wav", "back\\slash.vob"})
        std::ofstream(folder + "/" + name) << "x";
    ui::ModalRequest seen;
    std::vector<std::string> answer;
    int answerIndex = 0;
    // The captures are by reference: changing `answer` or `answerIndex` later changes the next
    // reply without a new responder. An empty `answer` stands for Cancel.
    ui::SetModalResponder([&](const ui::ModalRequest& r) {
        seen = r;
        ui::ModalAnswer a;
        a.result = answer.empty() ? IDCANCEL : IDOK;
        a.files = answer;
        a.filterIndex = answerIndex;
        return a;
    });
    struct Case {
        std::vector<std::string> files;
        int filterIndex;
        std::string folder;
        std::string names;  // with their zeros
    };
    // One file gives the folder with a trailing slash, several give it without. The explicit
    // lengths keep the embedded zeros: \"a.mpg\", \"clip two.avi\" and \"c.mp3\" take 6 + 13 + 6 =
    // 25 bytes.
    const Case cases[] = {
        {{"song.wav"}, 2, folder + "/", std::string("song.wav\0", 9)},
        // A backslash is a character of the name, not a separator.
        {{"back\\slash.vob"}, 1, folder + "/", std::string("back\\slash.vob\0", 15)},
        {{"a.mpg", "clip two.avi", "c.mp3"}, 3, folder, std::string("a.mpg\0clip two.avi\0c.mp3\0", 25)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.files[0]);
        answer = c.files;
        answerIndex = c.filterIndex;
        std::string names;
        char dir[260];
        // Set again for each case, because the previous call has written its own form of the
        // folder into the buffer.
        snprintf(dir, sizeof dir, "%s", folder.c_str());
        LONG index = 1, length = -1;
        ASSERT_EQ(OpenFileList(nullptr, &names, dir, &index, &length), 1);
        EXPECT_EQ(seen.kind, "openfile");
        EXPECT_EQ(seen.title, "Destination");
        EXPECT_TRUE(seen.multiSelect);
        EXPECT_EQ(seen.folder, folder);
        ASSERT_EQ(seen.filters.size(), 3u);
        EXPECT_EQ(seen.filters[0].first, "Video(*.avi,*.mpg,*.mpv,*.m1v,*.m2v,*.trp,*.vob)");
        EXPECT_EQ(seen.filters[0].second, "*.avi;*.mpg;*.mpv;*.m1v;*.m2v;*.trp;*.vob");
        EXPECT_EQ(seen.filters[1].first, "Audio(*.wav,*.mp3,*.mpa,*.m1a,*.m2a)");
        EXPECT_EQ(seen.filters[1].second, "*.wav;*.mp3;*.mpa;*.m1a;*.m2a");
        EXPECT_EQ(seen.filters[2].first, "All Files(*.*)");
        EXPECT_EQ(seen.filters[2].second, "*.*");
        EXPECT_EQ(std::string(dir), c.folder);
        // The length counts the zero after each name, so \"song.wav\" gives 9.
        ASSERT_EQ(length, static_cast<LONG>(c.names.size()));
        EXPECT_EQ(names, c.names);
        EXPECT_EQ(index, c.filterIndex);
    }
    // Without a filter index pointer the dialog starts on the first filter.
    answer = {"x.wav"};
    answerIndex = 0;
    std::string names;
    char dir[260];
    snprintf(dir, sizeof dir, "%s", folder.c_str());
    LONG length = 0;
    ASSERT_EQ(OpenFileList(nullptr, &names, dir, nullptr, &length), 1);
    EXPECT_EQ(seen.filterIndex, 1);

    // Cancelled: nothing changes.
    answer.clear();
    // Each in and out argument gets a recognisable value, so that any write on the Cancel path
    // shows.
    snprintf(dir, sizeof dir, "%s", "/untouched");
    names = "keep";
    LONG index = 2;
    length = 7;
    EXPECT_EQ(OpenFileList(nullptr, &names, dir, &index, &length), 0);
    EXPECT_STREQ(dir, "/untouched");
    EXPECT_EQ(names, "keep");
    EXPECT_EQ(index, 2);
    EXPECT_EQ(length, 7);
}

TEST_F(FileDialogs, DestinationFile) {
    ui::ModalRequest seen;
    ui::SetModalResponder([&](const ui::ModalRequest& r) {
        seen = r;
        ui::ModalAnswer a;
        a.result = IDOK;
        // The answer is a bare name; the call has to join it to the folder, and the file type
        // index 3 must come back through `index`.
        a.files = {"out.mpg"};
        a.filterIndex = 3;
        return a;
    });
    char path[260];
    snprintf(path, sizeof path, "%s/old.mpg", folder.c_str());
    char dir[260] = {};
    LONG index = 1;
    ASSERT_EQ(ChooseDestinationFile(nullptr, path, dir, &index), 1);
    EXPECT_FALSE(seen.multiSelect);
    EXPECT_EQ(seen.title, "Destination");
    EXPECT_EQ(std::string(path), folder + "/out.mpg");
    EXPECT_EQ(std::string(dir), folder + "/");
    EXPECT_EQ(index, 3);
    // A default answer acts as Cancel, so the path must still hold the result of the first call.
    ui::SetModalResponder([](const ui::ModalRequest&) { return ui::ModalAnswer{}; });
    EXPECT_EQ(ChooseDestinationFile(nullptr, path, dir, &index), 0);
    EXPECT_EQ(std::string(path), folder + "/out.mpg");
}

TEST_F(FileDialogs, FolderBrowserOpensOnTheCurrentFolder) {
    ui::ModalRequest seen;
    ui::ModalAnswer answer;
    ui::SetModalResponder([&](const ui::ModalRequest& r) {
        seen = r;
        return answer;
    });
    char dest[260];
    snprintf(dest, sizeof dest, "%s", folder.c_str());
    answer.result = IDOK;
    answer.files = {"sub"};
    EXPECT_EQ(BrowseForFolder(nullptr, dest), 1);
    EXPECT_EQ(seen.kind, "folder");
    EXPECT_EQ(seen.folder, folder);  // selected through the callback
    EXPECT_EQ(std::string(dest), folder + "/sub");
    // Cancelled: the destination stays, the result is still 1.
    answer = ui::ModalAnswer{};
    EXPECT_EQ(BrowseForFolder(nullptr, dest), 1);
    // The second call starts from the folder the first one stored, which shows that the buffer is
    // both input and output.
    EXPECT_EQ(seen.folder, folder + "/sub");
    EXPECT_EQ(std::string(dest), folder + "/sub");
    // A folder too long for a folder buffer leaves the destination as it was, and the user is told why.
    const std::string deep = mivo::testing::PathOfLength(folder, 260, "e");  // one byte more than a folder can have
    // The folder really exists, so its length is the only reason left to refuse it.
    fs::create_directories(deep);
    std::vector<std::string> said;
    ui::SetModalResponder([&](const ui::ModalRequest& r) {
        // The folder dialog and the message box go through the same responder, so the kind tells
        // them apart; only the folder request is given a path.
        if (r.kind == "messagebox") said.push_back(r.text);
        ui::ModalAnswer a;
        a.result = IDOK;
        if (r.kind == "folder") a.files = {deep};
        return a;
    });
    EXPECT_EQ(BrowseForFolder(nullptr, dest), 1);
    EXPECT_EQ(std::string(dest), folder + "/sub");
    // Comparing the whole vector checks the wording and also that exactly one message was shown.
    EXPECT_EQ(said, std::vector<std::string>{"The folder chosen cannot be used: its path is longer than the 259 bytes "
                                             "a folder can have.\n\n" + folder + "/sub stays the folder."});
}

}  // namespace
