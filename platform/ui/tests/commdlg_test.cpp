// The open-file dialog, the folder browser, the compressor dialog and tooltips, headless.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/ui/commctrl.h"
#include "platform/ui/commdlg.h"
#include "platform/ui/tests/ui_test_util.h"
#include "platform/ui/ui.h"
#include "platform/win32/windows.h"
#include "testing/media.h"

namespace {

// Runs the common dialogs, the folder browser and tooltips with no display and nobody at the
// keyboard. Most tests install a responder with ui::SetModalResponder: the dialog hands it a
// ModalRequest, it returns the ModalAnswer a user would have given, and the test then checks what
// the Win32 call left in the caller's structures. Hooks and callbacks are plain function pointers
// that cannot capture, so they record into globals that a test resets before use. The tooltip test
// needs no responder; it moves a virtual clock and the mouse.
class CommonDialogs : public ::testing::Test {
protected:
    // The responders capture locals of the test by reference, so one left installed would reach
    // into a dead stack frame in the next test. OpenFileFailures and
    // CompressorDialogAsksTheResponder also start out relying on there being no responder.
    void TearDown() override {
        ui::SetModalResponder(nullptr);
        ui::DestroyAllWindows();
    }
};

// Name and pattern alternate, each closed by a null. The list itself ends with an empty string,
// which the literal's own terminator supplies after the last written null.
const char kFilter[] = "Video files\0*.avi;*.mpg\0All files\0*.*\0";

using uitest::Strings;

TEST_F(CommonDialogs, OpenFileExplorerLayout) {
    std::string dir = mivo::testing::ScratchDir();
    struct Case {
        std::vector<std::string> answer;  // names in `dir`
        bool multi;
        std::vector<std::string> layout;  // expected strings ("<dir>" stands for the folder)
        // It is 1 in each case because one character follows the folder either way: a slash before
        // a single file, a null before the first name of a multiple choice.
        size_t offsetOfName;              // expected nFileOffset relative to the folder's length
    } cases[] = {
        {{"clip.avi"}, true, {"<dir>/clip.avi"}, 1},
        {{"a.avi", "b c.mpg", "d.mpg"}, true, {"<dir>", "a.avi", "b c.mpg", "d.mpg"}, 1},
        {{"noext"}, false, {"<dir>/noext.mpg"}, 1},  // the default extension is added
        {{"a.avi", "b.avi"}, false, {"<dir>/a.avi"}, 1},  // single choice: the first
    };
    for (const Case& c : cases) {
        ui::ModalRequest seen;
        ui::SetModalResponder([&](const ui::ModalRequest& r) {
            seen = r;
            ui::ModalAnswer a;
            a.result = IDOK;
            a.files = c.answer;
            // Differs from the 1 passed in through nFilterIndex, so the 2 expected afterwards can
            // only have come from the answer.
            a.filterIndex = 2;
            return a;
        });
        char buf[2048] = "initial.avi";
        OPENFILENAMEA ofn{};
        ofn.lStructSize = sizeof ofn;
        ofn.lpstrFilter = kFilter;
        ofn.nFilterIndex = 1;
        ofn.lpstrFile = buf;
        ofn.nMaxFile = sizeof buf;
        ofn.lpstrInitialDir = dir.c_str();
        ofn.lpstrTitle = "Destination";
        ofn.lpstrDefExt = "mpg";
        ofn.Flags = OFN_EXPLORER | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT |
                    (c.multi ? OFN_ALLOWMULTISELECT : 0);
        ASSERT_TRUE(GetOpenFileNameA(&ofn)) << c.answer[0];
        EXPECT_EQ(seen.kind, "openfile");
        EXPECT_EQ(seen.title, "Destination");
        EXPECT_EQ(seen.folder, dir);
        EXPECT_EQ(seen.multiSelect, c.multi);
        ASSERT_EQ(seen.filters.size(), 2u);
        EXPECT_EQ(seen.filters[0], (std::pair<std::string, std::string>{"Video files", "*.avi;*.mpg"}));
        EXPECT_EQ(seen.filterIndex, 1);
        std::vector<std::string> expect;
        // The marker is five characters long, so substr(5) keeps what follows it: "<dir>/clip.avi"
        // becomes the scratch folder plus "/clip.avi". Strings without the marker pass unchanged.
        for (const std::string& s : c.layout) expect.push_back(s.rfind("<dir>", 0) == 0 ? dir + s.substr(5) : s);
        EXPECT_EQ(Strings(buf), expect);
        EXPECT_EQ(ofn.nFileOffset, dir.size() + c.offsetOfName);
        EXPECT_EQ(ofn.nFilterIndex, 2u);
        if (expect.size() == 1) {
            // nFileExtension is the index just after the dot, so one less points at the dot. For
            // clip.avi in a folder of 10 characters the name starts at 11, the dot is at 15 and
            // the extension at 16. A block of several names has no single extension, hence the
            // size check.
            EXPECT_STREQ(buf + ofn.nFileExtension - 1, strrchr(expect[0].c_str(), '.'));
        }
    }
}

TEST_F(CommonDialogs, OpenFileFailures) {
    std::string dir = mivo::testing::ScratchDir();
    char buf[2048];
    OPENFILENAMEA ofn{};
    ofn.lStructSize = sizeof ofn;
    ofn.lpstrFile = buf;
    ofn.nMaxFile = sizeof buf;
    ofn.lpstrInitialDir = dir.c_str();
    ofn.Flags = OFN_EXPLORER | OFN_ALLOWMULTISELECT | OFN_PATHMUSTEXIST;
    // The buffer is also an input, the name first shown, so it has to hold a terminated string
    // before the call.
    buf[0] = 0;
    // Headless and nobody to answer: cancelled, no error.
    EXPECT_FALSE(GetOpenFileNameA(&ofn));
    EXPECT_EQ(CommDlgExtendedError(), 0u);
    struct Case {
        int result;
        std::vector<std::string> files;
        DWORD maxFile;
        DWORD error;
    } cases[] = {
        {IDCANCEL, {"a.avi"}, 2048, 0},
        {IDOK, {"a.avi", "/elsewhere/b.avi"}, 2048, FNERR_INVALIDFILENAME},  // not one folder
        {IDOK, {"/no/such/folder/a.avi"}, 2048, FNERR_INVALIDFILENAME},      // the path must exist
        {IDOK, {"a-rather-long-name.avi"}, 8, FNERR_BUFFERTOOSMALL},
    };
    for (const Case& c : cases) {
        ui::SetModalResponder([&](const ui::ModalRequest&) {
            ui::ModalAnswer a;
            a.result = c.result;
            a.files = c.files;
            return a;
        });
        ofn.nMaxFile = c.maxFile;
        EXPECT_FALSE(GetOpenFileNameA(&ofn)) << c.files[0];
        EXPECT_EQ(CommDlgExtendedError(), c.error) << c.files[0];
        if (c.error == FNERR_BUFFERTOOSMALL) {
            WORD need;
            // On this error the first two bytes of the buffer hold the size needed instead of a
            // name. It counts the folder, a slash, the 22 characters of the name and two closing
            // nulls: 35 for a folder of 10 characters.
            memcpy(&need, buf, 2);
            EXPECT_EQ(need, dir.size() + 1 + strlen("a-rather-long-name.avi") + 2);
        }
    }
    // nMaxFile is still 8 from the last case, yet the structure size is the error expected, so
    // that check has to win over the buffer check.
    ofn.lStructSize = 12;
    EXPECT_FALSE(GetOpenFileNameA(&ofn));
    EXPECT_EQ(CommDlgExtendedError(), CDERR_STRUCTSIZE);
}

// The caller's hook sees the dialog start and the choice, and may give the dialog a larger buffer for it, as the
// platform's callers do on FNERR_BUFFERTOOSMALL. A thousand names of 80 bytes (over 64 KiB in all) fit once the hook
// grew the buffer; without the hook they fail with FNERR_BUFFERTOOSMALL and the size needed, capped at 0xFFFF.
struct HookSeen {
    std::vector<UINT> codes;  // WM_INITDIALOG as 0, then each notification's code
    LPOPENFILENAMEA initial = nullptr;
    std::string spec, folder;
    // Lives in the global, not in the hook, because lpstrFile still points into it after
    // GetOpenFileNameA has returned.
    std::vector<char> buffer;
};
HookSeen g_hook;

// At WM_INITDIALOG the LPARAM is the caller's OPENFILENAMEA itself; in a WM_NOTIFY it is an
// OFNOTIFYA that leads to the same structure through lpOFN. On each notification the hook reads
// the current choice and points the structure at a buffer large enough for it.
UINT_PTR GrowingHook(HWND hook, UINT msg, WPARAM, LPARAM lp) {
    if (msg == WM_INITDIALOG) {
        g_hook.codes.push_back(0);
        g_hook.initial = reinterpret_cast<LPOPENFILENAMEA>(lp);
        return TRUE;
    }
    if (msg != WM_NOTIFY) return 0;
    const auto* note = reinterpret_cast<const OFNOTIFYA*>(lp);
    g_hook.codes.push_back(note->hdr.code);
    // The hook gets a child window of the dialog, and the CDM_ messages are answered by the
    // dialog, its parent.
    HWND dialog = GetParent(hook);
    // With no buffer these two return only the sizes needed, nulls included. The second round
    // reads the text into one vector, sized for the longer of the two.
    const LRESULT specBytes = SendMessageA(dialog, CDM_GETSPEC, 0, 0);
    const LRESULT folderBytes = SendMessageA(dialog, CDM_GETFOLDERPATH, 0, 0);
    std::vector<char> text(static_cast<size_t>(std::max(specBytes, folderBytes)));
    EXPECT_EQ(SendMessageA(dialog, CDM_GETSPEC, text.size(), reinterpret_cast<LPARAM>(text.data())), specBytes);
    g_hook.spec = text.data();
    EXPECT_EQ(SendMessageA(dialog, CDM_GETFOLDERPATH, text.size(), reinterpret_cast<LPARAM>(text.data())), folderBytes);
    g_hook.folder = text.data();
    // Enough for the result: in the spec a name costs its length plus three bytes for quotes and a
    // space, in the final block its length plus one null. The pointer and size are set again each
    // time, since resize may move the storage.
    g_hook.buffer.resize(static_cast<size_t>(specBytes + folderBytes + 1));
    note->lpOFN->lpstrFile = g_hook.buffer.data();
    note->lpOFN->nMaxFile = static_cast<DWORD>(g_hook.buffer.size());
    // Zero lets the dialog go on; a nonzero answer to CDN_FILEOK would keep it open.
    return 0;
}

TEST_F(CommonDialogs, AHookGrowsTheBufferForAChoiceOfAThousandFiles) {
    const std::string dir = mivo::testing::ScratchDir();
    std::vector<std::string> names;
    for (int i = 0; i < 1000; ++i) {
        char name[96];
        snprintf(name, sizeof name, "%s %04d.wav", std::string(70, 'n').c_str(), i);
        names.push_back(name);
    }
    ui::SetModalResponder([&](const ui::ModalRequest&) {
        ui::ModalAnswer a;
        a.result = IDOK;
        a.files = names;
        return a;
    });
    // The folder with its null and the null that ends the list, then 80 bytes a name: 70 letters,
    // a space, four digits, ".wav" and a null. That makes over 80000, past what the two-byte size
    // can express, which the assertion below makes sure of.
    size_t block = dir.size() + 1 + 1;
    for (const std::string& n : names) block += n.size() + 1;
    ASSERT_GT(block, 0xFFFFu);
    for (const bool hooked : {false, true}) {
        SCOPED_TRACE(hooked);
        g_hook = HookSeen{};
        std::vector<char> buf(2048, 0);
        OPENFILENAMEA ofn{};
        ofn.lStructSize = sizeof ofn;
        ofn.lpstrFile = buf.data();
        ofn.nMaxFile = static_cast<DWORD>(buf.size());
        ofn.lpstrInitialDir = dir.c_str();
        ofn.Flags = OFN_EXPLORER | OFN_ALLOWMULTISELECT | (hooked ? OFN_ENABLEHOOK : 0);
        // Set in both rounds; only OFN_ENABLEHOOK turns it on, which is why the round without the
        // flag expects no recorded codes.
        ofn.lpfnHook = GrowingHook;
        if (!hooked) {
            EXPECT_FALSE(GetOpenFileNameA(&ofn));
            EXPECT_EQ(CommDlgExtendedError(), FNERR_BUFFERTOOSMALL);
            WORD need = 0;
            memcpy(&need, buf.data(), 2);
            EXPECT_EQ(need, 0xFFFF) << "more than two bytes can tell";
            EXPECT_TRUE(g_hook.codes.empty());
            continue;
        }
        ASSERT_TRUE(GetOpenFileNameA(&ofn)) << CommDlgExtendedError();
        EXPECT_EQ(g_hook.codes, (std::vector<UINT>{0, CDN_SELCHANGE, CDN_FILEOK}));
        EXPECT_EQ(g_hook.initial, &ofn);
        EXPECT_EQ(g_hook.folder, dir);
        EXPECT_EQ(g_hook.spec.substr(0, names[0].size() + 3), "\"" + names[0] + "\" ");
        EXPECT_EQ(ofn.lpstrFile, g_hook.buffer.data());
        std::vector<std::string> expect{dir};
        expect.insert(expect.end(), names.begin(), names.end());
        EXPECT_EQ(Strings(ofn.lpstrFile), expect);
        EXPECT_EQ(ofn.nFileOffset, dir.size() + 1);
    }
}

std::string g_startFolder;
std::vector<UINT> g_notes;
// The last argument is the lParam of BROWSEINFOA. With TRUE as WPARAM, BFFM_SETSELECTIONA takes
// its LPARAM as a path string and not as an item list, while BFFM_SELCHANGED delivers an item list
// that must convert back to a path.
int BrowseCallback(HWND hwnd, UINT msg, LPARAM lp, LPARAM data) {
    g_notes.push_back(msg);
    EXPECT_EQ(data, 1234);
    if (msg == BFFM_INITIALIZED) SendMessageA(hwnd, BFFM_SETSELECTIONA, TRUE, reinterpret_cast<LPARAM>(g_startFolder.c_str()));
    if (msg == BFFM_SELCHANGED) {
        char path[MAX_PATH];
        EXPECT_TRUE(SHGetPathFromIDListA(reinterpret_cast<PCIDLIST_ABSOLUTE>(lp), path));
    }
    return 0;
}

TEST_F(CommonDialogs, FolderBrowserCallbackChoiceAndCancel) {
    g_startFolder = mivo::testing::ScratchDir();
    for (bool ok : {true, false}) {
        g_notes.clear();
        std::string shownFolder;
        ui::SetModalResponder([&](const ui::ModalRequest& r) {
            EXPECT_EQ(r.kind, "folder");
            // By now the callback has had BFFM_INITIALIZED and chosen its folder, so the request
            // must already carry that folder.
            shownFolder = r.folder;
            ui::ModalAnswer a;
            a.result = ok ? IDOK : IDCANCEL;
            a.files = {"/tmp"};
            return a;
        });
        char display[MAX_PATH] = "unchanged";
        BROWSEINFOA bi{};
        bi.pszDisplayName = display;
        bi.lpszTitle = "";
        bi.lpfn = BrowseCallback;
        bi.lParam = 1234;
        PIDLIST_ABSOLUTE pidl = SHBrowseForFolderA(&bi);
        EXPECT_EQ(shownFolder, g_startFolder);  // the browser opened on the callback's folder
        ASSERT_FALSE(g_notes.empty());
        EXPECT_EQ(g_notes[0], BFFM_INITIALIZED);
        if (!ok) {
            EXPECT_EQ(pidl, nullptr);
            EXPECT_STREQ(display, "unchanged");
            continue;
        }
        ASSERT_NE(pidl, nullptr);
        EXPECT_EQ(g_notes.back(), BFFM_SELCHANGED);
        char path[MAX_PATH];
        ASSERT_TRUE(SHGetPathFromIDListA(pidl, path));
        EXPECT_STREQ(path, "/tmp");
        EXPECT_STREQ(display, "tmp");
        IMalloc* m = nullptr;
        ASSERT_EQ(SHGetMalloc(&m), S_OK);
        // The caller owns the returned item list and gives it back through the shell's allocator;
        // the allocator interface then needs its own Release.
        m->Free(pidl);
        m->Release();
    }
    EXPECT_EQ(ui::TopLevelWindows().size(), 0u);  // the browser's window is gone
}

TEST_F(CommonDialogs, CompressorDialogAsksTheResponder) {
    EXPECT_EQ(ui::ShowCompressorDialog(nullptr, "MPEG-4 Video"), IDCANCEL);
    ui::SetModalResponder([](const ui::ModalRequest& r) {
        EXPECT_EQ(r.kind, "compressor");
        EXPECT_EQ(r.title, "MPEG-4 Video");
        ui::ModalAnswer a;
        a.result = IDOK;
        return a;
    });
    EXPECT_EQ(ui::ShowCompressorDialog(nullptr, "MPEG-4 Video"), IDOK);
}

// ---------------------------------------------------------------- tooltips

int g_asked = 0;
LRESULT OwnerProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_NOTIFY) {
        auto* info = reinterpret_cast<NMTTDISPINFOA*>(lp);
        if (info->hdr.code == TTN_GETDISPINFOA) {
            ++g_asked;
            // Static because the tooltip reads the text through this pointer after the procedure
            // has returned.
            static char text[] = "Start the conversion";
            info->lpszText = text;
        }
        return 0;
    }
    return DefWindowProcA(h, msg, wp, lp);
}

TEST_F(CommonDialogs, TooltipShowsAfterInitialDelayAndPops) {
    // Time moves only through AdvanceClock, so the delays can be checked to the millisecond.
    win32::UseVirtualClock(5000);
    InitCommonControls();
    WNDCLASSA wc{};
    wc.lpfnWndProc = OwnerProc;
    wc.lpszClassName = "TipOwner";
    RegisterClassA(&wc);
    HWND owner = CreateWindowExA(0, "TipOwner", "owner", WS_POPUP | WS_VISIBLE, 0, 0, 300, 200, nullptr, nullptr,
                                 nullptr, nullptr);
    HWND button = CreateWindowExA(0, WC_BUTTONA, "Go", WS_CHILD | WS_VISIBLE, 10, 10, 80, 24, owner,
                                  reinterpret_cast<HMENU>(10001), nullptr, nullptr);
    HWND tip = CreateWindowExA(0, TOOLTIPS_CLASSA, nullptr, TTS_ALWAYSTIP, CW_USEDEFAULT, CW_USEDEFAULT,
                               CW_USEDEFAULT, CW_USEDEFAULT, owner, nullptr, nullptr, nullptr);
    ASSERT_TRUE(tip);
    TOOLINFOA ti{};
    ti.cbSize = sizeof ti;
    // TTF_IDISHWND makes uId a window handle, and TTF_SUBCLASS lets the tooltip watch that
    // window's mouse messages itself. The callback text makes it ask the owner with
    // TTN_GETDISPINFOA.
    ti.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
    ti.hwnd = owner;
    ti.uId = reinterpret_cast<UINT_PTR>(button);
    ti.lpszText = LPSTR_TEXTCALLBACKA;
    ASSERT_TRUE(SendMessageA(tip, TTM_ADDTOOLA, 0, reinterpret_cast<LPARAM>(&ti)));
    SendMessageA(tip, TTM_SETDELAYTIME, TTDT_AUTOPOP, 10000);
    SendMessageA(tip, TTM_SETDELAYTIME, TTDT_INITIAL, 500);
    SendMessageA(tip, TTM_SETMAXTIPWIDTH, 0, 128);
    SendMessageA(tip, TTM_ACTIVATE, TRUE, 0);
    EXPECT_EQ(SendMessageA(tip, TTM_GETTOOLCOUNT, 0, 0), 1);

    // The mouse rests on the button: the tool window is subclassed, so its own messages relay.
    POINT p{20, 20};
    ClientToScreen(owner, &p);
    ui::SendMouse(WM_MOUSEMOVE, p);
    ui::PumpMessages();
    // One millisecond short of the 500 set as initial delay: nothing shows and the owner has not
    // even been asked for the text. The auto-pop time is checked the same way further down, with
    // 9999 and 1.
    win32::AdvanceClock(499);
    ui::PumpMessages();
    EXPECT_EQ(ui::TooltipText(tip), "");
    EXPECT_EQ(g_asked, 0);
    win32::AdvanceClock(1);
    ui::PumpMessages();
    EXPECT_EQ(ui::TooltipText(tip), "Start the conversion");
    EXPECT_TRUE(IsWindowVisible(tip));
    EXPECT_EQ(g_asked, 1);
    RECT r;
    GetWindowRect(tip, &r);
    EXPECT_LE(r.right - r.left, 128 + 8);  // wrapped at the maximum width
    win32::AdvanceClock(9999);
    ui::PumpMessages();
    EXPECT_TRUE(IsWindowVisible(tip));
    win32::AdvanceClock(1);
    ui::PumpMessages();
    EXPECT_FALSE(IsWindowVisible(tip));
    EXPECT_EQ(ui::TooltipText(tip), "");

    // Leaving the tool (noticed within 100 ms) and coming back shows it again; a click hides it.
    ui::SendMouse(WM_MOUSEMOVE, POINT{250, 150});
    win32::AdvanceClock(100);
    ui::PumpMessages();
    ui::SendMouse(WM_MOUSEMOVE, p);
    ui::PumpMessages();
    win32::AdvanceClock(500);
    ui::PumpMessages();
    EXPECT_TRUE(IsWindowVisible(tip));
    ui::SendMouse(WM_LBUTTONDOWN, p, MK_LBUTTON);
    ui::SendMouse(WM_LBUTTONUP, p);
    ui::PumpMessages();
    EXPECT_FALSE(IsWindowVisible(tip));
    // Undoes UseVirtualClock, so that later tests do not run on a clock that stands still.
    win32::UseRealClock();
}

}  // namespace
