// The open-file dialog, the folder dialog and message boxes as a user meets them on a display: the
// test runs itself again on a virtual X server (without MIVO_UI=headless); the inner run drives the dialogs
// with the input a user gives, reads their controls and keeps screenshots in the scratch folder.
#include <SDL2/SDL.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/ui/tests/ui_test_util.h"
#include "platform/ui/tests/x11_desktop.h"
#include "platform/ui/tests/x11_pointer.h"
#include "platform/ui/ui.h"
#include "platform/win32/windows.h"
#include "testing/media.h"

namespace fs = std::filesystem;
namespace mt = mivo::testing;

namespace {

constexpr int kLookIn = 1001, kList = 1002, kName = 1003, kType = 1004, kUp = 1005, kPlaces = 1006, kHeading = 1007;


// Every inner test runs on a bare X server; under a window manager (openbox) those where it takes a part: the
// pop-up list over the dialog, and message boxes above their owner taking the keys. Each on a display of its own.
TEST(DialogDisplay, UnderXvfb) {
    ASSERT_TRUE(mt::RequireTools({"Xvfb", "xdotool", "openbox"}));
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(n, 0);
    self[n] = 0;
    for (auto desktop : {mt::Desktop::Bare, mt::Desktop::Openbox}) {
        SCOPED_TRACE(mt::DesktopName(desktop));
        const bool bare = desktop == mt::Desktop::Bare;
        const std::string filter = bare ? "DialogInner.*"
                                        : "DialogInner.DISABLED_OpenDialogTypeListAndTypedFolders:"
                                          "DialogInner.DISABLED_MessageBoxesShowIconWrapDefaultAndKeys";
        // The leak check as in every test entry (the desktop's message-bus library left out, see the suppressions).
        auto r = mt::Run(mt::OnVirtualDisplay(desktop, "env -u MIVO_UI MIVO_UI_DIALOG_INNER=1 " + std::string(self) +
                                                           " --gtest_also_run_disabled_tests --gtest_filter='" +
                                                           filter + "' 2>&1"));
        EXPECT_EQ(r.exitCode, 0) << r.output;
        EXPECT_NE(r.output.find(bare ? "[  PASSED  ] 6 tests" : "[  PASSED  ] 2 tests"), std::string::npos) << r.output;
    }
}

// ---------------------------------------------------------------- helpers

// A home folder of its own: folders, files of two types (and one more), hidden ones, a desktop
// folder named by the user-dirs file, the default music folder and a bookmark.
struct Home {
    std::string home, marked;
    Home() {
        home = mt::ScratchPath("dialog_home");
        marked = mt::ScratchPath("dialog marked");
        fs::remove_all(home);
        for (const char* d : {"alpha", "Folder2", "folder10", "Music", "Desk top", ".hidden dir", ".config/gtk-3.0"})
            fs::create_directories(home + "/" + d);
        fs::create_directories(marked);
        for (const char* f : {"clip10.avi", "clip2.avi", "Clip1.avi", "b.avi", "song.wav", "Tone.WAV", "notes.txt",
                              ".hidden.avi"})
            mt::WriteFileBytes(home + "/" + f, {1});
        mt::WriteFileBytes(home + "/Music/tune.wav", {1});
        std::ofstream(home + "/.config/user-dirs.dirs") << "# written by a tool\nXDG_DESKTOP_DIR=\"$HOME/Desk top\"\n"
                                                           "XDG_DOCUMENTS_DIR=\"$HOME/Documents\"\n";
        std::ofstream(home + "/.config/gtk-3.0/bookmarks") << "file://" << mt::ScratchDir() << "/dialog%20marked Marked\n"
                                                             << "sftp://elsewhere/x Remote\n";
        setenv("HOME", home.c_str(), 1);
        unsetenv("XDG_CONFIG_HOME");
    }
};

std::vector<std::string> Rows(HWND dlg, int id = kList) {
    std::vector<std::string> out;
    HWND list = GetDlgItem(dlg, id);
    int n = static_cast<int>(SendMessageA(list, LB_GETCOUNT, 0, 0));
    for (int i = 0; i < n; ++i) {
        char t[512] = "";
        SendMessageA(list, LB_GETTEXT, i, reinterpret_cast<LPARAM>(t));
        out.push_back(t);
    }
    return out;
}

std::string Text(HWND h) {
    char t[2048] = "";
    GetWindowTextA(h, t, sizeof t);
    return t;
}

// Clicks (or double-clicks) row `row` of a list box as the mouse would.
void ClickRow(HWND list, int row, WPARAM keys = 0, bool twice = false) {
    RECT r;
    ASSERT_EQ(SendMessageA(list, LB_GETITEMRECT, row, reinterpret_cast<LPARAM>(&r)), 1);
    POINT p{r.left + 30, (r.top + r.bottom) / 2};
    ClientToScreen(list, &p);
    ui::SendMouse(WM_LBUTTONDOWN, p, MK_LBUTTON | keys);
    ui::SendMouse(WM_LBUTTONUP, p, keys);
    if (twice) {
        ui::SendMouse(WM_LBUTTONDBLCLK, p, MK_LBUTTON | keys);
        ui::SendMouse(WM_LBUTTONUP, p, keys);
    }
}

void Key(int vk) {
    ui::SendKey(vk, true);
    ui::SendKey(vk, false);
}

void Type(HWND edit, const std::string& text) {
    SetFocus(edit);
    SendMessageA(edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(""));
    for (char c : text) ui::SendChar(c);
}

// The dialog on top, driven by steps that run one per timer tick, so that the modal loop handles
// each step's input before the next step looks. A step waiting for the display returns false to be
// run again at the next tick (for ten seconds at most).
std::vector<std::function<bool(HWND)>> g_steps;
size_t g_step = 0;
int g_tries = 0;
bool g_inStep = false;
void CALLBACK_Step(HWND h, UINT, UINT_PTR id, DWORD) {
    if (g_inStep) return;  // a step pumping the display (for a screenshot) runs no other step
    HWND dlg = ui::TopLevelWindows().back();
    if (g_step >= g_steps.size() || dlg == h) {
        KillTimer(h, id);
        return;
    }
    g_inStep = true;
    const bool done = g_steps[g_step](dlg);
    g_inStep = false;
    if (done || ++g_tries > 10000 / 60) {
        EXPECT_TRUE(done) << "step " << g_step << " waited in vain";
        ++g_step;
        g_tries = 0;
    }
    if (::testing::Test::HasFatalFailure()) PostMessageA(dlg, WM_COMMAND, IDCANCEL, 0);
}

HWND Owner() {
    static bool registered = [] {
        WNDCLASSA wc{};
        wc.lpfnWndProc = DefWindowProcA;
        wc.lpszClassName = "DialogTestOwner";
        return RegisterClassA(&wc) != 0;
    }();
    EXPECT_TRUE(registered);
    return CreateWindowExA(0, "DialogTestOwner", "Owner", WS_POPUP | WS_VISIBLE, 0, 0, 1280, 1024, nullptr, nullptr,
                           nullptr, nullptr);
}

// Steps that act and do not wait.
void RunSteps(HWND owner, std::vector<std::function<void(HWND)>> steps) {
    g_steps.clear();
    for (auto& step : steps)
        g_steps.push_back([step](HWND dlg) {
            step(dlg);
            return true;
        });
    g_step = 0;
    g_tries = 0;
    SetTimer(owner, 1, 60, CALLBACK_Step);
}

void RunWaitingSteps(HWND owner, std::vector<std::function<bool(HWND)>> steps) {
    g_steps = std::move(steps);
    g_step = 0;
    g_tries = 0;
    SetTimer(owner, 1, 60, CALLBACK_Step);
}

// Screenshot of the screen saved to `png`; the colours ("r g b") at these points.
std::vector<std::string> Shot(const std::string& png, const std::vector<POINT>& points) {
    for (int i = 0; i < 20; ++i) {  // let the display show what was painted
        ui::PumpMessages();
        SDL_Delay(10);
    }
    return uitest::ScreenColours(points, png);
}

// Screen point of (x, y) in a control's client area.
POINT At(HWND h, int x, int y) {
    POINT p{x, y};
    ClientToScreen(h, &p);
    return p;
}

OPENFILENAMEA OpenFile(HWND owner, char* buf, DWORD size, const std::string& folder) {
    OPENFILENAMEA ofn{};
    ofn.lStructSize = sizeof ofn;
    ofn.hwndOwner = owner;
    ofn.lpstrFilter = "Video\0*.avi\0Audio\0*.wav\0All files\0*.*\0";
    ofn.nFilterIndex = 3;
    ofn.lpstrFile = buf;
    ofn.nMaxFile = size;
    ofn.lpstrInitialDir = folder.c_str();
    ofn.Flags = OFN_EXPLORER | OFN_ALLOWMULTISELECT | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT;
    return ofn;
}

// ---------------------------------------------------------------- the open dialog

TEST(DialogInner, DISABLED_OpenDialogListsNavigatesAndSelects) {
    Home h;
    const std::string parent = fs::path(h.home).parent_path().string();
    const std::vector<std::string> folders = {"..", "alpha", "Desk top", "Folder2", "folder10", "Music"};
    auto with = [&](std::vector<std::string> files) {
        std::vector<std::string> rows = folders;
        rows.insert(rows.end(), files.begin(), files.end());
        return rows;
    };
    HWND owner = Owner();
    RunSteps(owner, {
        [&](HWND dlg) {
            // Folders first, then files, each in natural order regardless of case; nothing hidden.
            EXPECT_EQ(Text(dlg), "Open");
            EXPECT_EQ(Text(GetDlgItem(dlg, kLookIn)), h.home);
            EXPECT_EQ(Rows(dlg), with({"b.avi", "Clip1.avi", "clip2.avi", "clip10.avi", "notes.txt", "song.wav",
                                       "Tone.WAV"}));
            EXPECT_EQ(Rows(dlg, kPlaces),
                      (std::vector<std::string>{"Home", "Desk top", "Music", "File System", "Marked"}));
            EXPECT_EQ(SendDlgItemMessageA(dlg, kPlaces, LB_GETCURSEL, 0, 0), 0);  // home shown
            // The keyboard starts in "File name", whose caret shows it there.
            HWND name = GetDlgItem(dlg, kName);
            EXPECT_EQ(GetFocus(), name);
            RECT box{};
            GetClientRect(name, &box);
            // The screenshot shows a folder icon on a folder row and a page on a file row.
            HWND list = GetDlgItem(dlg, kList);
            RECT folderRow, fileRow;
            SendMessageA(list, LB_GETITEMRECT, 1, reinterpret_cast<LPARAM>(&folderRow));
            SendMessageA(list, LB_GETITEMRECT, 6, reinterpret_cast<LPARAM>(&fileRow));
            int mid = (folderRow.bottom - folderRow.top) / 2;
            auto px = Shot(mt::ScratchPath("open_dialog.png"),
                           {At(list, folderRow.left + 11, folderRow.top + mid + 2),
                            At(list, fileRow.left + 8, fileRow.top + mid - 4), At(list, 200, folderRow.top + mid),
                            At(name, 3, box.bottom / 2), At(name, 6, box.bottom / 2)});
            EXPECT_EQ(px[0], "236 190 72");
            EXPECT_EQ(px[1], "255 255 255");
            EXPECT_NE(px[2], px[0]);
            EXPECT_EQ(px[3], "0 0 0") << "the caret";
            EXPECT_EQ(px[4], "255 255 255") << "beside the caret";
            // The type combo filters.
            SendDlgItemMessageA(dlg, kType, CB_SETCURSEL, 0, 0);
            SendMessageA(dlg, WM_COMMAND, MAKEWPARAM(kType, CBN_SELCHANGE), 0);
            EXPECT_EQ(Rows(dlg), with({"b.avi", "Clip1.avi", "clip2.avi", "clip10.avi"}));
            SendDlgItemMessageA(dlg, kType, CB_SETCURSEL, 2, 0);
            SendMessageA(dlg, WM_COMMAND, MAKEWPARAM(kType, CBN_SELCHANGE), 0);
            // ".." from the home folder (given with a trailing separator) goes to its parent.
            ClickRow(list, 0, 0, true);
        },
        [&](HWND dlg) {
            EXPECT_EQ(Text(GetDlgItem(dlg, kLookIn)), parent);
            // A place click goes there.
            ClickRow(GetDlgItem(dlg, kPlaces), 4);
        },
        [&](HWND dlg) {
            EXPECT_EQ(Text(GetDlgItem(dlg, kLookIn)), h.marked);
            // The up button goes to the parent.
            SendDlgItemMessageA(dlg, kUp, BM_CLICK, 0, 0);
        },
        [&](HWND dlg) {
            EXPECT_EQ(Text(GetDlgItem(dlg, kLookIn)), mt::ScratchDir());
            // A path typed in "Look in" goes there.
            Type(GetDlgItem(dlg, kLookIn), h.home + "/Music");
            Key(VK_RETURN);
        },
        [&](HWND dlg) {
            EXPECT_EQ(Text(GetDlgItem(dlg, kLookIn)), h.home + "/Music");
            EXPECT_EQ(Rows(dlg), (std::vector<std::string>{"..", "tune.wav"}));
            // Backspace in the list goes up, with the caret on the folder it came from.
            SetFocus(GetDlgItem(dlg, kList));
            Key(VK_BACK);
        },
        [&](HWND dlg) {
            EXPECT_EQ(Text(GetDlgItem(dlg, kLookIn)), h.home);
            EXPECT_EQ(SendDlgItemMessageA(dlg, kList, LB_GETCURSEL, 0, 0), 5);
            // A wildcard typed in the name box filters.
            Type(GetDlgItem(dlg, kName), "*.wav");
            Key(VK_RETURN);
        },
        [&](HWND dlg) {
            EXPECT_EQ(Rows(dlg), with({"song.wav", "Tone.WAV"}));
            Type(GetDlgItem(dlg, kName), "*");
            Key(VK_RETURN);
        },
        [&](HWND dlg) {
            // A click on the first file, Shift+Down three times and Enter: four files.
            ClickRow(GetDlgItem(dlg, kList), 6);
        },
        [&](HWND) {
            ui::SendKey(VK_SHIFT, true);
            for (int i = 0; i < 3; ++i) Key(VK_DOWN);
            ui::SendKey(VK_SHIFT, false);
        },
        [&](HWND dlg) {
            std::vector<int> sel(16);
            int n = static_cast<int>(
                SendDlgItemMessageA(dlg, kList, LB_GETSELITEMS, sel.size(), reinterpret_cast<LPARAM>(sel.data())));
            sel.resize(static_cast<size_t>(n));
            EXPECT_EQ(sel, (std::vector<int>{6, 7, 8, 9}));
            EXPECT_EQ(Text(GetDlgItem(dlg, kName)), "\"b.avi\" \"Clip1.avi\" \"clip2.avi\" \"clip10.avi\"");
            Key(VK_RETURN);
        },
    });
    char buf[2048] = "";
    const std::string start = h.home + "/";  // as the program keeps its folders
    OPENFILENAMEA ofn = OpenFile(owner, buf, sizeof buf, start);
    ASSERT_TRUE(GetOpenFileNameA(&ofn));
    EXPECT_EQ(g_step, g_steps.size());
    EXPECT_EQ(uitest::Strings(buf), (std::vector<std::string>{h.home, "b.avi", "Clip1.avi", "clip2.avi", "clip10.avi"}));
    EXPECT_EQ(ofn.nFileOffset, h.home.size() + 1);
    ui::DestroyAllWindows();
}

TEST(DialogInner, DISABLED_OpenDialogSelectsAllAndTakesTypedNames) {
    Home h;
    HWND owner = Owner();
    struct Case {
        std::string typed;     // into the name box after Ctrl+A in the list
        std::string expected;  // the single path returned
    } cases[] = {
        {"clip2.avi", h.home + "/clip2.avi"},           // relative to the folder shown
        {"Music/new.wav", h.home + "/Music/new.wav"},   // a new file in a subfolder
        {h.marked + "/x.avi", h.marked + "/x.avi"},     // absolute
    };
    for (const Case& c : cases) {
        RunSteps(owner, {
            [&](HWND dlg) {
                SetFocus(GetDlgItem(dlg, kList));
                ui::SendKey(VK_CONTROL, true);
                Key('A');
                ui::SendKey(VK_CONTROL, false);
            },
            [&](HWND dlg) {
                EXPECT_EQ(SendDlgItemMessageA(dlg, kList, LB_GETSELCOUNT, 0, 0), static_cast<LRESULT>(Rows(dlg).size()));
                EXPECT_EQ(Text(GetDlgItem(dlg, kName)),
                          "\"b.avi\" \"Clip1.avi\" \"clip2.avi\" \"clip10.avi\" \"notes.txt\" \"song.wav\" \"Tone.WAV\"");
                Type(GetDlgItem(dlg, kName), c.typed);
                Key(VK_RETURN);
            },
        });
        char buf[2048] = "";
        OPENFILENAMEA ofn = OpenFile(owner, buf, sizeof buf, h.home);
        ofn.lpstrTitle = "Destination";
        ASSERT_TRUE(GetOpenFileNameA(&ofn)) << c.typed;
        EXPECT_EQ(std::string(buf), c.expected);
    }
    ui::DestroyAllWindows();
}

// The window of another class than the dialog's and the owner's that is up now: the dropped list.
HWND DroppedList(HWND dlg) {
    char dialogClass[64] = "";
    GetClassNameA(dlg, dialogClass, sizeof dialogClass);
    for (HWND w : ui::TopLevelWindows()) {
        char cls[64] = "";
        GetClassNameA(w, cls, sizeof cls);
        if (w != dlg && IsWindowVisible(w) && std::string(cls) != "DialogTestOwner" && std::string(cls) != dialogClass)
            return w;
    }
    return nullptr;
}

// Pixels of the real screen inside each rectangle (screen coordinates) that differ from the rectangle's most
// common colour, its background: the ink of what is written there.
std::vector<int> Ink(const std::vector<RECT>& boxes) {
    std::string list;
    for (const RECT& b : boxes)
        list += "(" + std::to_string(b.left) + "," + std::to_string(b.top) + "," + std::to_string(b.right) + "," +
                std::to_string(b.bottom) + "),";
    auto r = mt::Run("/usr/bin/python3 -c \"from PIL import ImageGrab; import os; "
                     "im = ImageGrab.grab(xdisplay=os.environ['DISPLAY']).convert('RGB'); "
                     "px = lambda b: [im.getpixel((x, y)) for x in range(b[0], b[2]) for y in range(b[1], b[3])]; "
                     "[print(len(p) - max(p.count(c) for c in set(p))) for p in [px(b) for b in [" + list + "]]]\"");
    EXPECT_EQ(r.exitCode, 0) << r.output;
    std::vector<int> out;
    std::istringstream in(r.output);
    for (int v; in >> v;) out.push_back(v);
    out.resize(boxes.size(), -1);
    return out;
}

void ClickAt(POINT p) {
    ASSERT_EQ(system(("xdotool mousemove " + std::to_string(p.x) + " " + std::to_string(p.y) + " click 1").c_str()), 0);
}

POINT Middle(const RECT& r) { return POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2}; }

// The file-type list opens as a pop-up over everything (below its box, above it when the screen has no room
// below) with all its entries; a click picks one, Enter picks and closes the list and leaves the dialog open. A
// folder typed into "Look in" that does not exist is refused with a message, the typed path kept.
TEST(DialogInner, DISABLED_OpenDialogTypeListAndTypedFolders) {
    ASSERT_TRUE(mt::RequireTools({"xdotool"}));
    Home h;
    for (const char* f : {"show.ts", "movie.mp4"}) mt::WriteFileBytes(h.home + "/" + f, {1});
    HWND owner = Owner();
    HWND open = nullptr;
    auto files = [](HWND dlg) {
        std::vector<std::string> out;
        for (const std::string& r : Rows(dlg))
            if (r.find('.') != std::string::npos && r != "..") out.push_back(r);
        return out;
    };
    const std::string missing = h.home + "/no such folder";
    // Each step is handed the window on top, the dropped list while it is open: the steps use the dialog itself.
    RunWaitingSteps(owner, {
        [&](HWND top) {
            open = top;
            HWND dlg = open;
            EXPECT_EQ(files(dlg), (std::vector<std::string>{"b.avi", "Clip1.avi", "clip2.avi", "clip10.avi"}));
            RECT box{};
            GetWindowRect(GetDlgItem(dlg, kType), &box);
            ClickAt(Middle(box));
            return true;
        },
        [&](HWND) {
            HWND dlg = open;
            HWND list = DroppedList(dlg);
            if (!list || !SendDlgItemMessageA(dlg, kType, CB_GETDROPPEDSTATE, 0, 0)) return false;
            RECT box{}, at{}, frame{};
            GetWindowRect(GetDlgItem(dlg, kType), &box);
            GetWindowRect(list, &at);
            GetWindowRect(dlg, &frame);
            EXPECT_EQ(at.top, box.bottom) << "below its box";
            EXPECT_GT(at.bottom, frame.bottom) << "over the dialog's edge";
            EXPECT_EQ(WindowFromPoint(POINT{at.left + 5, at.bottom - 5}), list) << "on top";
            // Three rows, each showing its text on the screen.
            const int row = (at.bottom - at.top - 2) / 3;
            EXPECT_GE(row, 12);
            std::vector<RECT> rows;
            for (int i = 0; i < 3; ++i) rows.push_back(RECT{at.left + 1, at.top + 1 + i * row, at.right - 1, at.top + 1 + (i + 1) * row});
            Shot(mt::ScratchPath("type_list.png"), {});
            const std::vector<int> ink = Ink(rows);
            for (int i = 0; i < 3; ++i) EXPECT_GT(ink[i], 20) << "row " << i;
            ClickAt(Middle(rows[2]));  // "All Files(*.*)"
            return true;
        },
        [&](HWND) {
            HWND dlg = open;
            if (SendDlgItemMessageA(dlg, kType, CB_GETDROPPEDSTATE, 0, 0) || DroppedList(dlg)) return false;
            EXPECT_EQ(SendDlgItemMessageA(dlg, kType, CB_GETCURSEL, 0, 0), 2);
            EXPECT_EQ(files(dlg), (std::vector<std::string>{"b.avi", "Clip1.avi", "clip2.avi", "clip10.avi", "movie.mp4",
                                                            "notes.txt", "show.ts", "song.wav", "Tone.WAV"}));
            // Near the bottom of the screen the list opens above its box.
            RECT frame{};
            GetWindowRect(dlg, &frame);
            SetWindowPos(dlg, nullptr, frame.left, 1024 - (frame.bottom - frame.top) - 4, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
            return true;
        },
        [&](HWND) {
            HWND dlg = open;
            RECT box{};
            GetWindowRect(GetDlgItem(dlg, kType), &box);
            if (box.bottom + 40 < 1024) return false;  // not moved on the screen yet
            Shot("", {});
            ClickAt(Middle(box));
            return true;
        },
        [&](HWND) {
            HWND dlg = open;
            HWND list = DroppedList(dlg);
            if (!list) return false;
            RECT box{}, at{};
            GetWindowRect(GetDlgItem(dlg, kType), &box);
            GetWindowRect(list, &at);
            EXPECT_EQ(at.bottom, box.top) << "above its box";
            EXPECT_GE(at.bottom - at.top, 3 * 12);
            // Up to "Audio", and Enter: picked, the list closed, the dialog still there.
            EXPECT_EQ(system("xdotool key Up key Return"), 0);
            return true;
        },
        [&](HWND top) {
            HWND dlg = open;
            if (SendDlgItemMessageA(dlg, kType, CB_GETDROPPEDSTATE, 0, 0) || DroppedList(dlg)) return false;
            EXPECT_EQ(top, open) << "Enter closed the list only";
            EXPECT_EQ(SendDlgItemMessageA(dlg, kType, CB_GETCURSEL, 0, 0), 1);
            EXPECT_EQ(files(dlg), (std::vector<std::string>{"song.wav", "Tone.WAV"}));
            Type(GetDlgItem(dlg, kLookIn), missing);
            Key(VK_RETURN);
            return true;
        },
        [&](HWND box) {
            if (box == open || box == DroppedList(open)) return false;  // the message is not up yet
            bool said = false;
            for (HWND k = GetWindow(box, GW_CHILD); k; k = GetWindow(k, GW_HWNDNEXT))
                said |= Text(k) == "The folder \"" + missing + "\" does not exist.";
            EXPECT_TRUE(said);
            Key(VK_RETURN);
            return true;
        },
        [&](HWND top) {
            HWND dlg = open;
            if (top != open) return false;
            HWND lookIn = GetDlgItem(dlg, kLookIn);
            EXPECT_EQ(Text(lookIn), missing);
            EXPECT_EQ(GetFocus(), lookIn);
            EXPECT_EQ(SendMessageA(lookIn, EM_GETSEL, 0, 0), MAKELONG(0, missing.size()));
            EXPECT_EQ(files(dlg), (std::vector<std::string>{"song.wav", "Tone.WAV"}));  // still the home folder
            SendDlgItemMessageA(dlg, IDCANCEL, BM_CLICK, 0, 0);
            return true;
        },
    });
    char buf[2048] = "";
    OPENFILENAMEA ofn = OpenFile(owner, buf, sizeof buf, h.home);
    ofn.lpstrFilter = "Video(*.avi,*.mpg)\0*.avi;*.mpg\0Audio(*.wav,*.mp3)\0*.wav;*.mp3\0All Files(*.*)\0*.*\0";
    ofn.nFilterIndex = 1;
    EXPECT_FALSE(GetOpenFileNameA(&ofn));
    EXPECT_EQ(g_step, g_steps.size());
    ui::DestroyAllWindows();
}

// What the open dialog does with a path typed into "Look in" and into "File name" (the path must exist; the file
// need not, unless it must, as for the converter's Add dialog; "mpg" is the default extension): a folder is
// entered, a file chosen (without an extension it takes the default one, unless there is a file of that very
// name), and what names no folder there, or no file where one must be, is refused with the dialog's message, the
// dialog left open and the typed text selected in its line.
TEST(DialogInner, DISABLED_TypedPathsInLookInAndFileName) {
    Home h;
    HWND owner = Owner();
    mt::WriteFileBytes(h.home + "/alpha/README", {1});
    enum Outcome { Entered, Chosen, Refused };
    struct Case {
        int line;
        std::string typed;
        Outcome outcome;
        std::string what;  // the folder entered, the path chosen or the message
        bool fileMustExist = false;
    } cases[] = {
        {kLookIn, h.home + "/Music", Entered, h.home + "/Music"},
        {kLookIn, h.home + "/song.wav", Refused, "\"" + h.home + "/song.wav\" is not a folder."},
        {kLookIn, h.home + "/gone", Refused, "The folder \"" + h.home + "/gone\" does not exist."},
        {kName, "song.wav", Chosen, h.home + "/song.wav"},
        {kName, "Music", Entered, h.home + "/Music"},
        {kName, "new.wav", Chosen, h.home + "/new.wav"},
        {kName, "new", Chosen, h.home + "/new.mpg"},
        {kName, h.home + "/gone/", Refused, "The folder \"" + h.home + "/gone\" does not exist."},
        {kName, "/some/missing/folder/", Refused, "The folder \"/some/missing/folder\" does not exist."},
        {kName, "gone/new.wav", Refused, "The folder \"" + h.home + "/gone\" does not exist."},
        {kName, "song.wav/x.wav", Refused, "\"" + h.home + "/song.wav\" is not a folder."},
        {kName, "alpha/README", Chosen, h.home + "/alpha/README"},
        {kName, "song.wav", Chosen, h.home + "/song.wav", true},
        {kName, "alpha/README", Chosen, h.home + "/alpha/README", true},
        {kName, "new.wav", Refused, "The file \"" + h.home + "/new.wav\" does not exist.", true},
        {kName, "new", Refused, "The file \"" + h.home + "/new.mpg\" does not exist.", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed + (c.fileMustExist ? " (the file must exist)" : ""));
        HWND open = nullptr;
        std::vector<std::function<bool(HWND)>> steps = {[&](HWND dlg) {
            open = dlg;
            Type(GetDlgItem(dlg, c.line), c.typed);
            Key(VK_RETURN);
            return true;
        }};
        if (c.outcome == Refused) {
            steps.push_back([&](HWND box) {
                if (box == open) return false;  // the message is not up yet
                bool said = false;
                for (HWND k = GetWindow(box, GW_CHILD); k; k = GetWindow(k, GW_HWNDNEXT)) said |= Text(k) == c.what;
                EXPECT_TRUE(said) << "no \"" << c.what << "\"";
                Key(VK_RETURN);
                return true;
            });
        }
        if (c.outcome != Chosen) {
            steps.push_back([&](HWND dlg) {
                if (dlg != open) return false;
                HWND line = GetDlgItem(dlg, c.line);
                if (c.outcome == Entered) {
                    EXPECT_EQ(Text(GetDlgItem(dlg, kLookIn)), c.what);
                } else {
                    EXPECT_EQ(Text(line), c.typed);
                    EXPECT_EQ(GetFocus(), line);
                    EXPECT_EQ(SendMessageA(line, EM_GETSEL, 0, 0), MAKELONG(0, c.typed.size()));
                    EXPECT_EQ(Rows(dlg, kList).size(), 13u) << "not the home folder's rows";  // ".." and 12 there
                }
                SendDlgItemMessageA(dlg, IDCANCEL, BM_CLICK, 0, 0);
                return true;
            });
        }
        RunWaitingSteps(owner, steps);
        char buf[2048] = "";
        OPENFILENAMEA ofn = OpenFile(owner, buf, sizeof buf, h.home);
        ofn.lpstrDefExt = "mpg";
        if (c.fileMustExist) ofn.Flags |= OFN_FILEMUSTEXIST;
        EXPECT_EQ(GetOpenFileNameA(&ofn) != FALSE, c.outcome == Chosen);
        if (c.outcome == Chosen) {
            EXPECT_EQ(std::string(buf), c.what);
        } else {
            EXPECT_EQ(g_step, g_steps.size());
        }
        KillTimer(owner, 1);
    }
    ui::DestroyAllWindows();
}

// ---------------------------------------------------------------- the folder dialog

std::string g_browseStart;
int CALLBACK_BrowseStart(HWND h, UINT msg, LPARAM, LPARAM) {
    if (msg == BFFM_INITIALIZED) SendMessageA(h, BFFM_SETSELECTIONA, TRUE, reinterpret_cast<LPARAM>(g_browseStart.c_str()));
    return 0;
}

// Puts the X server's pointer at a screen point, as the user's mouse does.
void MovePointer(POINT p) {
    ASSERT_EQ(system(("xdotool mousemove " + std::to_string(p.x) + " " + std::to_string(p.y)).c_str()), 0);
}

TEST(DialogInner, DISABLED_FolderDialogNavigatesAndReturnsTheSelectedFolder) {
    ASSERT_TRUE(mt::RequireTools({"xdotool"}));
    Home h;
    // The X server's own arrow and I-beam, and its bare root window's pointer (what a window showed that
    // never chose a shape).
    const x11::PointerImage root = x11::ServerPointer(x11::ServerShape::Root, 1260, 1004);
    const x11::PointerImage arrow = x11::ServerPointer(x11::ServerShape::Arrow, 1260, 1004);
    const x11::PointerImage ibeam = x11::ServerPointer(x11::ServerShape::IBeam, 1260, 1004);
    ASSERT_GT(arrow.size(), 4u);
    ASSERT_NE(arrow, ibeam);
    // (A window manager gives the root window the arrow itself: there the two may not be told apart.)
    if (!x11::WindowManagerRunning()) {
        ASSERT_NE(arrow, root);
    }
    HWND owner = Owner();
    RunWaitingSteps(owner, {
        [&](HWND dlg) {
            // The pointer over the dialog itself (no control there) shows the arrow ...
            RECT rc;
            GetClientRect(dlg, &rc);
            POINT p{rc.right - 3, rc.bottom - 3};
            EXPECT_EQ(ChildWindowFromPoint(dlg, p), dlg);
            MovePointer(At(dlg, p.x, p.y));
            return true;
        },
        [&](HWND dlg) {
            if (GetCursor() != LoadCursorA(nullptr, IDC_ARROW) || x11::ShownPointer() != arrow) return false;
            // ... and over the typed-path edit the I-beam.
            MovePointer(At(GetDlgItem(dlg, kLookIn), 20, 5));
            return true;
        },
        [&](HWND) { return GetCursor() == LoadCursorA(nullptr, IDC_IBEAM) && x11::ShownPointer() == ibeam; },
        [&](HWND dlg) {
            EXPECT_EQ(Text(dlg), "Browse for Folder");
            EXPECT_EQ(Text(GetDlgItem(dlg, kHeading)), "Choose the destination folder");
            EXPECT_EQ(Text(GetDlgItem(dlg, kLookIn)), h.home);
            EXPECT_EQ(Rows(dlg), (std::vector<std::string>{"..", "alpha", "Desk top", "Folder2", "folder10", "Music"}));
            EXPECT_EQ(Rows(dlg, kPlaces), (std::vector<std::string>{"Home", "Desk top", "Music", "File System", "Marked"}));
            Shot(mt::ScratchPath("folder_dialog.png"), {});
            ClickRow(GetDlgItem(dlg, kPlaces), 3);  // the file-system root: no parent row
            return true;
        },
        [&](HWND dlg) {
            EXPECT_EQ(Text(GetDlgItem(dlg, kLookIn)), "/");
            EXPECT_FALSE(IsWindowEnabled(GetDlgItem(dlg, kUp)));
            auto rows = Rows(dlg);
            EXPECT_FALSE(rows.empty());
            if (!rows.empty()) { EXPECT_NE(rows[0], ".."); }
            Type(GetDlgItem(dlg, kLookIn), "~");
            Key(VK_RETURN);
            return true;
        },
        [&](HWND dlg) {
            EXPECT_EQ(Text(GetDlgItem(dlg, kLookIn)), h.home);
            ClickRow(GetDlgItem(dlg, kList), 5);  // Music, selected
            return true;
        },
        [&](HWND dlg) {
            EXPECT_EQ(Text(GetDlgItem(dlg, kLookIn)), h.home);  // a click selects, it does not enter
            SendDlgItemMessageA(dlg, IDOK, BM_CLICK, 0, 0);
            return true;
        },
    });
    BROWSEINFOA bi{};
    bi.hwndOwner = owner;
    bi.lpszTitle = "Choose the destination folder";
    g_browseStart = h.home + "/";  // as the program keeps its folders
    bi.lpfn = CALLBACK_BrowseStart;
    PIDLIST_ABSOLUTE pidl = SHBrowseForFolderA(&bi);
    EXPECT_EQ(g_step, g_steps.size());
    ASSERT_TRUE(pidl);
    char path[MAX_PATH];
    ASSERT_TRUE(SHGetPathFromIDListA(pidl, path));
    EXPECT_EQ(std::string(path), h.home + "/Music");
    ILFree(pidl);
    ui::DestroyAllWindows();
}

// ---------------------------------------------------------------- message boxes

// The desktop window showing a window of ours, found by its title.
SDL_Window* Shown(const std::string& title) {
    for (Uint32 id = 1; id < 256; ++id)
        if (SDL_Window* w = SDL_GetWindowFromID(id); w && SDL_GetWindowTitle(w) == title) return w;
    return nullptr;
}

TEST(DialogInner, DISABLED_MessageBoxesShowIconWrapDefaultAndKeys) {
    const std::string longText =
        "The destination file already exists and is in use by another program, so the conversion cannot write "
        "to it. Close the other program or choose another destination, then start the conversion again.";
    struct Case {
        UINT type;
        std::string text;
        std::vector<int> keys;  // pressed in turn, each in a step of its own
        int defaultButton;
        std::string iconColour;  // "" = no icon
        int result;
    } cases[] = {
        {MB_YESNOCANCEL | MB_ICONQUESTION | MB_DEFBUTTON2, longText, {VK_RETURN}, IDNO, "0 90 200", IDNO},
        {MB_OK | MB_ICONERROR, "Cannot open the file.", {VK_ESCAPE}, IDOK, "204 0 0", IDOK},
        {MB_YESNO | MB_ICONWARNING, "Overwrite?", {VK_ESCAPE, VK_RETURN}, IDYES, "255 200 0", IDYES},  // no Cancel: Escape does nothing
        {MB_OKCANCEL | MB_ICONINFORMATION | MB_DEFBUTTON2, "Done.", {VK_ESCAPE}, IDCANCEL, "0 90 200", IDCANCEL},
        {MB_RETRYCANCEL, "Try again?", {VK_RETURN}, IDRETRY, "", IDRETRY},
    };
    HWND owner = Owner();
    int index = 0;
    for (const Case& c : cases) {
        std::vector<std::function<void(HWND)>> steps;
        steps.push_back([&](HWND box) {
            EXPECT_EQ(Text(box), "Converter");
            EXPECT_EQ(GetDlgCtrlID(GetFocus()), c.defaultButton) << c.text;
            EXPECT_EQ(SendDlgItemMessageA(box, c.defaultButton, WM_GETDLGCODE, 0, 0) & DLGC_DEFPUSHBUTTON,
                      DLGC_DEFPUSHBUTTON);
            // A captioned window gets the desktop's frame; the program's bare window does not.
            SDL_Window* framed = Shown("Converter");
            ASSERT_TRUE(framed);
            EXPECT_EQ(SDL_GetWindowFlags(framed) & SDL_WINDOW_BORDERLESS, 0u);
            SDL_Window* bare = Shown("Owner");
            ASSERT_TRUE(bare);
            EXPECT_NE(SDL_GetWindowFlags(bare) & SDL_WINDOW_BORDERLESS, 0u);
            // The text wraps to lines no wider than the box allows.
            HWND text = nullptr;
            for (HWND k = GetWindow(box, GW_CHILD); k; k = GetWindow(k, GW_HWNDNEXT))
                if (Text(k) == c.text) text = k;
            ASSERT_TRUE(text);
            RECT tr, br;
            GetWindowRect(text, &tr);
            GetWindowRect(box, &br);
            EXPECT_LE(tr.right - tr.left, 422);
            EXPECT_LE(tr.right, br.right);
            if (c.text == longText) {
                EXPECT_GE(tr.bottom - tr.top, 3 * 12);
            }
            HWND icon = GetDlgItem(box, 20);
            EXPECT_EQ(icon != nullptr, !c.iconColour.empty());
            std::vector<POINT> at = {At(box, 2, 2)};
            if (icon) at.push_back(At(icon, 10, 26));
            auto px = Shot(mt::ScratchPath("message_box_" + std::to_string(index) + ".png"), at);
            if (icon) {
                EXPECT_EQ(px[1], c.iconColour) << c.text;
            }
        });
        for (int k : c.keys) steps.push_back([k](HWND) { Key(k); });
        RunSteps(owner, steps);
        EXPECT_EQ(MessageBoxA(owner, c.text.c_str(), "Converter", c.type), c.result) << c.text;
        EXPECT_EQ(g_step, g_steps.size());
        ++index;
    }
    ui::DestroyAllWindows();
}

}  // namespace
