// The main window: its skinned controls, the commands they send, the accelerators, dropped files,
// tooltip texts and the MPEG-4 compressor's configuration.
#include <algorithm>
#include <cstring>
#include <set>
#include <string>

#include "app/graph/dialogs.h"
#include "app/log.h"
#include "app/settings.h"
#include "app/shell.h"
#include "app/skin/skin.h"
#include "platform/dshow/vfwdialogs.h"
#include "platform/win32/guard.h"
#include "platform/win32/windows.h"

namespace {

// Builds the main window's controls and turns its messages into actions on the queue, the settings
// and the conversion. For WM_COMMAND, MainWndProc first lets OnToggleCommands update the skin's
// button states, then deals with close and minimize, then calls OnCommand for the action itself.
// The list box holds the queue, and g_entryWidths mirrors the text widths of its measured entries;
// UpdateListExtent brings the two into step. MainSkin, Mp3Available and Mpeg4Available must be set
// before CreateMainControls, which reads them to lay out the format column.
constexpr DWORD kButtonStyle = WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_OWNERDRAW | BS_BITMAP;

// The four bitmap numbers stand in the order in which CreateButton takes them, and the rows below
// are filled by position.
struct ButtonRow {
    int id;
    int x, y;
    int normal, pressed, disabled, hot;
};

// The push buttons in creation order (before the format column and after it).
constexpr ButtonRow kTopButtons[] = {
    {IDC_ABOUT, 5, 5, 347, 348, 345, 346},
    {IDC_ON_TOP, 430, 5, 390, 388, 391, 389},
    {IDC_MINIMIZE, 460, 5, 343, 344, 341, 342},
    {IDC_CLOSE, 490, 5, 339, 340, 349, 338},
};
constexpr ButtonRow kQueueButtons[] = {
    {IDC_ADD, 54, 229, 352, 353, 357, 351},
    {IDC_REMOVE, 250, 229, 356, 350, 354, 355},
    {IDC_DESTINATION, 20, 260, 360, 358, 361, 359},
};
constexpr ButtonRow kRunButtons[] = {
    {IDC_START, 350, 257, 366, 367, 370, 366},
    {IDC_ABORT, 410, 257, 369, 365, 368, 369},
    {IDC_PREFER_SPEED, 470, 261, 395, 394, 395, 396},
};
// The seven format buttons: normal / pressed bitmaps (the disabled and hot slots repeat the normal one).
constexpr int kFormatBitmaps[7][2] = {{335, 325}, {327, 328}, {329, 330}, {333, 334},
                                      {331, 332}, {336, 326}, {374, 373}};

struct Tip {
    int id;
    const char* text;
};
// An id without a row has no tooltip: TooltipTextFor answers null and GetTooltipText leaves the
// request as it came.
constexpr Tip kTips[] = {
    {IDC_ABOUT, "About"},
    {IDC_ON_TOP, "Set application on top"},
    {IDC_MINIMIZE, "Minimize application"},
    {IDC_CLOSE, "Close application"},
    {10010, "44.1 kHz, 16 Bit, Stereo"},
    {10011, "44.1 kHz, 128 kBit, Stereo, MPEG1 Layer III"},
    {10012, "6.5 MBit MPEG2 Video, 48.0 kHz 192 kBit MPEG1 Layer II Audio"},
    {10013, "1.15 MBit MPEG1 Video, 44.1 kHz 192 kBit MPEG1 Layer II Audio"},
    {10014, "2.5 MBit MPEG2 Video, 44.1 kHz 192 kBit MPEG1 Layer II Audio"},
    {10015, "DV Video, 48.0 kHz 16 Bit Stereo Audio"},
    {10016, "MS MPEG4 Video, 44.1 kHz 128 kBit MPEG1 Layer III Audio"},
    {IDC_QUEUE, "Drag and drop file(s) to list"},
    {IDC_ADD, "Add single file to list"},
    {IDC_REMOVE, "Remove single file from list"},
    {IDC_DESTINATION, "Set destination folder"},
    {IDC_START, "Start conversion"},
    {IDC_ABORT, "Abort conversion process"},
    {IDC_PREFER_SPEED, "Prefere speed (might result in loss of quality if active)"},
};

bool g_drawing = false;  // WM_DRAWITEM re-entry guard

// Formats 1 and 6 depend on an encoder being available, the other five do not. CreateMainControls
// leaves out a button for which this is false.
bool FormatButtonExists(int k) {
    if (k == 1) return Mp3Available;
    if (k == 6) return Mpeg4Available;
    return k >= 0 && k <= 6;
}

// `group`: the first button starts a group of controls for the arrow keys.
void CreateButtons(HWND mainWindow, const ButtonRow* rows, size_t count, DWORD group = 0) {
    for (size_t i = 0; i < count; ++i) {
        const ButtonRow& b = rows[i];
        MainSkin->CreateButton(b.x, b.y, mainWindow, kButtonStyle | (i == 0 ? group : 0), b.id, b.normal, b.pressed,
                               b.disabled, b.hot, SKIN_PUSHBUTTON, 0);
    }
}

// OpenFileList gives the names in one buffer, each closed by a zero, and the folder apart. The
// walk skips empty names and takes a name if its closing zero lies within the length, so a cut
// last name is left out. "a.avi" and "b.avi" fill 12 bytes: the first starts at 0, the second at
// 6, and its zero at 11 is still inside.
void AddFiles(HWND mainWindow) {
    std::string names, folder;
    LONG filterIndex = mivo::FilterIndex, length = 0;
    int ok = OpenFileList(mainWindow, &names, mivo::InputFolder, &filterIndex, &length, &folder);
    // Written back before the result is tested, so the filter index is kept even when no file was
    // chosen.
    mivo::FilterIndex = filterIndex;
    if (!ok || length <= 0) return;
    // Keeps the walk inside the buffer should the reported length exceed it.
    if (static_cast<size_t>(length) > names.size()) length = static_cast<LONG>(names.size());
    for (LONG at = 0; at < length;) {
        size_t n = strnlen(names.data() + at, static_cast<size_t>(length - at));
        if (n > 0 && static_cast<LONG>(at + n) < length) {
            const std::string name(names.data() + at, n);
            // Joined as _makepath joins them, whatever the length: the queue driver says what it cannot take.
            const bool separated = folder.empty() || folder.back() == '/' || folder.back() == '\\';
            AppendToQueue(mainWindow, folder + (separated ? "" : "/") + name);
        }
        at += static_cast<LONG>(n) + 1;
    }
}

// After a removal the selection goes to the entry that moved into the gap, or to the new last one,
// so that repeated presses of Delete work through the list. Removing index 2 of three entries
// leaves a count of 2 and selects index 1.
void RemoveSelected(HWND mainWindow) {
    HWND list = GetDlgItem(mainWindow, IDC_QUEUE);
    LRESULT sel = SendMessageA(list, LB_GETCURSEL, 0, 0);
    if (sel != LB_ERR) {
        RemoveQueueEntry(mainWindow, sel);
        LRESULT count = SendMessageA(list, LB_GETCOUNT, 0, 0);
        if (count > 0) SendMessageA(list, LB_SETCURSEL, static_cast<WPARAM>(sel < count ? sel : count - 1), 0);
    }
    UpdateListExtent(mainWindow);
}

// The drop handle belongs to this function, and both ways out free it with DragFinish. Files
// dropped during a conversion are discarded.
LRESULT OnDropFiles(HWND mainWindow, HDROP drop) {
    if (Converting) {
        DragFinish(drop);
        return 0;
    }
    UINT count = DragQueryFileA(drop, 0xFFFFFFFFu, nullptr, 0);
    for (UINT i = 0; i < count; ++i) {
        // Read whole, whatever its length (never cut short): the queue driver says what it cannot take.
        const UINT needed = DragQueryFileA(drop, i, nullptr, 0);
        if (needed == 0) continue;
        // The length reported above leaves out the closing zero, so the buffer and the size passed
        // are one larger.
        std::string name(needed + 1, '\0');
        if (DragQueryFileA(drop, i, name.data(), needed + 1) == 0) continue;
        // Passing c_str() ends the path at its zero; the string itself would carry that zero as an
        // extra character.
        AppendToQueue(mainWindow, name.c_str());
    }
    DragFinish(drop);
    UpdateListExtent(mainWindow);
    return 0;
}

LRESULT OnDrawItem(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    // A request that arrives during another drawing goes to the default handler, so DrawControl
    // cannot recurse through here.
    if (g_drawing || !MainSkin) return DefWindowProcA(hwnd, msg, wParam, lParam);
    // Down again however the drawing ends (a failed allocation ends it early): else no control would draw again.
    struct Drawing {
        Drawing() { g_drawing = true; }
        ~Drawing() { g_drawing = false; }
    } drawing;
    const auto* item = reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
    const SkinControl* record = MainSkin->FindById(item->CtlID);
    // Pressed has two sources: the system's flag while the button is held down, and the skin's
    // stored state, which keeps a toggle looking pressed after the release.
    BOOL pressed = (item->itemState & ODS_SELECTED) || (record && record->state);
    BOOL disabled = (item->itemState & ODS_DISABLED) != 0;
    MainSkin->DrawControl(item->CtlID, FALSE, pressed, disabled, FALSE);
    // The linked control is drawn with the same flags, so the pair changes its look together.
    if (record && record->linked) MainSkin->DrawControl(record->linked, FALSE, pressed, disabled, FALSE);
    return TRUE;
}

void OnPaint(HWND hwnd) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(hwnd, &ps);
    // fErase is set because WM_ERASEBKGND answers 0 in MainWndProc. BeginPaint and EndPaint run
    // even when nothing is drawn, since without them the window stays invalid and WM_PAINT keeps
    // coming.
    if (ps.fErase && MainSkin && hBackgroundBitmap) MainSkin->DrawBitmap(dc, hBackgroundBitmap, 0, 0, hwnd, SRCCOPY);
    EndPaint(hwnd, &ps);
}

// The toggles and the format group, before OnCommand sees the command.
void OnToggleCommands(HWND hwnd, int id) {
    if (!MainSkin) return;
    if (id == IDC_ON_TOP) {
        // The answer is taken as the new state, then goes to the skin, the window's z-order and
        // the setting, so that the three agree.
        DWORD state = MainSkin->ToggleAndRedraw(hwnd, MainSkin->FindById(id), id) ? 1 : 0;
        MainSkin->SetState(id, state);
        SetWindowPos(hwnd, state ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
        mivo::PIN = static_cast<int>(state);
    } else if (id == IDC_PREFER_SPEED) {
        // The quality choice is locked during a conversion; the on-top toggle above is not.
        if (Converting) return;
        DWORD state = MainSkin->ToggleAndRedraw(hwnd, MainSkin->FindById(id), id) ? 1 : 0;
        MainSkin->SetState(id, state);
        mivo::Quality = static_cast<int>(state);
    } else if (id >= IDC_FORMAT_FIRST && id <= IDC_FORMAT_LAST) {
        MainSkin->ToggleAndRedraw(hwnd, MainSkin->FindById(id), id);
        // The format buttons behave as radio buttons. Pressing the one that is already on would
        // toggle it off, so its state is set to 1 whatever the toggle gave, and then the others
        // that are on are cleared.
        MainSkin->SetState(id, 1);
        for (int other = IDC_FORMAT_FIRST; other <= IDC_FORMAT_LAST; ++other) {
            DWORD state = 0;
            if (other != id && MainSkin->GetState(other, &state) && state) MainSkin->SetState(other, 0);
        }
    }
}

// While a question is open the window is disabled and takes no input, but for a press on the close button or
// on Abort (when enabled): those end the run, and the question with it.
bool PressWhileAsked(HWND mainWindow, HWND control, LPARAM hit) {
    const UINT press = HIWORD(hit);
    // WM_SETCURSOR carries the hit code in the low word and the mouse message in the high word.
    // Over a disabled window the hit code is HTERROR, and the press itself is not delivered.
    // HTERROR is -2 but LOWORD gives 65534, hence the cast to a signed type.
    if (static_cast<SHORT>(LOWORD(hit)) != HTERROR || (press != WM_LBUTTONDOWN && press != WM_LBUTTONDBLCLK)) return false;
    if (GetParent(control) != mainWindow || !IsWindowEnabled(control)) return false;
    const int id = GetDlgCtrlID(control);
    if (id != IDC_CLOSE && id != IDC_ABORT) return false;
    // Posted rather than sent, so the command runs from the message loop after WM_SETCURSOR has
    // been answered.
    PostMessageA(mainWindow, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(control));
    return true;
}

}  // namespace

const char* TooltipTextFor(int id) {
    for (const Tip& t : kTips)
        if (t.id == id) return t.text;
    return nullptr;
}

// The order of creation is the tab order and sets where the arrow-key groups end, so moving a call
// here changes keyboard use.
int CreateMainControls(HWND mainWindow) {
    CreateButtons(mainWindow, kTopButtons, std::size(kTopButtons));
    const int missing = (Mp3Available ? 0 : 1) + (Mpeg4Available ? 0 : 1);
    // Fewer buttons start lower, which keeps the column about centred. Seven run from 38 to 218,
    // six from 48 to 198 and five from 63 to 183, at 30 pixels apart.
    int y = missing == 0 ? 38 : missing == 1 ? 48 : 63;
    // The format buttons are one group of choices for the arrow keys; the queue's buttons start the next.
    DWORD group = WS_GROUP;
    for (int k = 0; k < 7; ++k) {
        if (!FormatButtonExists(k)) continue;
        const int normal = kFormatBitmaps[k][0], pressed = kFormatBitmaps[k][1];
        // The id follows k and not the place in the column, so OnCommand still gets the right
        // format number when a button is left out.
        MainSkin->CreateButton(340, y, mainWindow, kButtonStyle | group, IDC_FORMAT_FIRST + k, normal, pressed, normal,
                               normal, SKIN_TOGGLEBUTTON, 0);
        // A second WS_GROUP would split the column for the arrow keys.
        group = 0;
        y += 30;
    }
    CreateButtons(mainWindow, kQueueButtons, std::size(kQueueButtons), WS_GROUP);
    MainSkin->CreateStatic(80, 267, 240, 20, mainWindow, WS_CHILD | WS_VISIBLE | SS_OWNERDRAW, SKIN_STATIC,
                           IDC_FOLDER_TEXT, 362);
    SetDlgItemTextA(mainWindow, IDC_FOLDER_TEXT, " ");
    CreateButtons(mainWindow, kRunButtons, std::size(kRunButtons));
    // The list keeps the arrow keys for itself, in a group of its own.
    CreateWindowExA(WS_EX_ACCEPTFILES, "listbox", "",
                    WS_CHILD | WS_VISIBLE | WS_BORDER | WS_VSCROLL | WS_HSCROLL | WS_TABSTOP | WS_GROUP |
                        LBS_NOINTEGRALHEIGHT | LBS_HASSTRINGS | LBS_NOTIFY,
                    20, 46, 300, 178, mainWindow, reinterpret_cast<HMENU>(static_cast<intptr_t>(IDC_QUEUE)), hInstance,
                    nullptr);
    MainSkin->CreateProgress(22, 308, mainWindow, IDC_PROGRESS, 363, 364, 363, 363, 0, 100);
    SendDlgItemMessageA(mainWindow, IDC_PROGRESS, PBM_SETPOS, 0, 0);
    // Nothing runs yet. PressWhileAsked also goes by this enabled state.
    EnableWindow(GetDlgItem(mainWindow, IDC_ABORT), FALSE);
    return 0;
}

namespace {

// The widths of the queue's entries, each measured once and kept in its entry's item data (width + 1; 0: not yet
// measured), and all of them here, so that the widest is known without measuring again.
std::multiset<LONG> g_entryWidths;

}  // namespace

// A refused name leaves a failure line in the log and no entry. A new entry's item data is 0,
// which marks it as unmeasured until the next UpdateListExtent.
void AppendToQueue(HWND mainWindow, const std::string& path) {
    if (const char* why = UnqueueableName(path)) {
        AppendFailure("File <%s> is not queued: %s.", path.c_str(), why);
        return;
    }
    SendDlgItemMessageA(mainWindow, IDC_QUEUE, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(path.c_str()));
}

void RemoveQueueEntry(HWND mainWindow, LRESULT index) {
    HWND list = GetDlgItem(mainWindow, IDC_QUEUE);
    // Read before the deletion, because the item data goes with the entry.
    const LRESULT measured = SendMessageA(list, LB_GETITEMDATA, static_cast<WPARAM>(index), 0);
    if (SendMessageA(list, LB_DELETESTRING, static_cast<WPARAM>(index), 0) == LB_ERR) return;
    if (measured > 0) {
        // Erasing through the iterator takes out one width. Erasing by value would take out the
        // widths of all entries equally wide, and the set would no longer match the list.
        if (auto it = g_entryWidths.find(static_cast<LONG>(measured - 1)); it != g_entryWidths.end())
            g_entryWidths.erase(it);
    }
}

// Compares the number of widths with the number of entries to see whether anything changed. With
// three measured entries and two new ones, 5 differs from 3: the set is rebuilt from the item data
// and two texts are measured. When the numbers agree, the widest is known at once. A list error
// (count below 0) empties the set and gives an extent of 0.
int UpdateListExtent(HWND mainWindow) {
    HWND list = GetDlgItem(mainWindow, IDC_QUEUE);
    const LRESULT count = SendMessageA(list, LB_GETCOUNT, 0, 0);
    if (count < 0 || static_cast<size_t>(count) != g_entryWidths.size()) {
        // Entries came (or went) that were not counted: the widths are taken again, measuring only new entries.
        g_entryWidths.clear();
        HDC dc = GetDC(mainWindow);
        for (LRESULT i = 0; i < count; ++i) {
            LRESULT measured = SendMessageA(list, LB_GETITEMDATA, static_cast<WPARAM>(i), 0);
            if (measured <= 0) {
                const LRESULT n = SendMessageA(list, LB_GETTEXTLEN, static_cast<WPARAM>(i), 0);
                SIZE size{0, 0};
                if (n >= 0) {
                    // LB_GETTEXT also writes the closing zero, which LB_GETTEXTLEN does not count.
                    std::string text(static_cast<size_t>(n) + 1, '\0');
                    SendMessageA(list, LB_GETTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(text.data()));
                    GetTextExtentPoint32A(dc, text.c_str(), static_cast<int>(n), &size);
                }
                // The added 1 keeps a measured width of 0 apart from an unmeasured entry: 120 is
                // stored as 121, and 0 as 1.
                measured = std::max<LONG>(size.cx, 0) + 1;
                SendMessageA(list, LB_SETITEMDATA, static_cast<WPARAM>(i), measured);
            }
            g_entryWidths.insert(static_cast<LONG>(measured - 1));
        }
        ReleaseDC(mainWindow, dc);
    }
    // The set is sorted, so its last element is the widest.
    const LONG widest = g_entryWidths.empty() ? 0 : *g_entryWidths.rbegin();
    SendMessageA(list, LB_SETHORIZONTALEXTENT, static_cast<WPARAM>(widest), 0);
    return 0;
}

int OnCommand(HWND mainWindow, WPARAM wParam) {
    const int id = LOWORD(static_cast<DWORD>(wParam));
    if (id >= IDC_FORMAT_FIRST && id <= IDC_FORMAT_LAST) {
        mivo::OutputFormat = id - IDC_FORMAT_FIRST;
        return 0;
    }
    switch (id) {
        case IDC_ABOUT: OpenAboutPanel(mainWindow); break;
        case ID_ACCEL_INSERT:
            // An accelerator arrives even while its button is disabled, so the button's state is
            // checked here. A disabled button sends no click, and IDC_ADD needs no such check.
            if (!IsWindowEnabled(GetDlgItem(mainWindow, IDC_ADD))) break;
            Trace("VT_INSERT");
            AddFiles(mainWindow);
            break;
        case IDC_ADD: AddFiles(mainWindow); break;
        case ID_ACCEL_DELETE:
            if (!IsWindowEnabled(GetDlgItem(mainWindow, IDC_REMOVE))) break;
            Trace("VT_DELETE");
            RemoveSelected(mainWindow);
            break;
        case IDC_REMOVE: RemoveSelected(mainWindow); break;
        case IDC_DESTINATION:
            BrowseForFolder(mainWindow, mivo::OutputFolder);
            if (MainSkin) MainSkin->SetStaticText(mainWindow, IDC_FOLDER_TEXT, mivo::OutputFolder);
            break;
        case IDC_START: OnStartCommand(mainWindow); break;
        case IDC_ABORT:
            // When StopWaitsForBuild answers true, the abort is not carried out at this point. The
            // close messages ask the same question with true.
            if (!StopWaitsForBuild(false)) OnAbortCommand(mainWindow);
            break;
        default: break;
    }
    return 0;
}

// Creates a compressor instance just for the dialog and releases it before returning. The result
// is that of the last step tried, or E_FAIL when no compressor was found.
HRESULT ShowMpeg4CompressorConfig() {
    if (Mpeg4CompressorIndex < 0) return E_FAIL;
    IBaseFilter* filter = nullptr;
    HRESULT hr = CreateVideoCompressor(&filter, Mpeg4CompressorIndex);
    if (FAILED(hr) || !filter) return FAILED(hr) ? hr : E_FAIL;
    IAMVfwCompressDialogs* dialogs = nullptr;
    hr = filter->QueryInterface(IID_IAMVfwCompressDialogs, reinterpret_cast<void**>(&dialogs));
    if (SUCCEEDED(hr) && dialogs) {
        hr = dialogs->ShowDialog(VfwCompressDialog_QueryConfig, nullptr);
        // QueryConfig asks whether the compressor has a configuration dialog. S_OK alone opens it;
        // another success code such as S_FALSE does not.
        if (hr == S_OK) hr = dialogs->ShowDialog(VfwCompressDialog_Config, nullptr);
        dialogs->Release();
    }
    filter->Release();
    return hr;
}

void GetTooltipText(NMHDR* header) {
    if (!header || header->code != TTN_GETDISPINFOA) return;
    auto* info = reinterpret_cast<NMTTDISPINFOA*>(header);
    // idFrom is read as a window handle, which is what it holds for a tool registered with
    // TTF_IDISHWND.
    const int id = GetDlgCtrlID(reinterpret_cast<HWND>(header->idFrom));
    if (id < IDC_CLOSE || id > IDC_ABORT) return;
    // The text is a string literal, so the pointer stays valid after this message. The cast is
    // there because lpszText is not const.
    if (const char* text = TooltipTextFor(id)) info->lpszText = const_cast<LPSTR>(text);
}

LRESULT MainWndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
        case WM_CREATE: DragAcceptFiles(hwnd, TRUE); return 0;
        case WM_DESTROY: {
            Trace("WM_DESTROY");
            // Each step on the way out that cannot allocate what it needs ends alone: the settings are still
            // saved after a run that could not be ended cleanly, and the program still quits.
            const auto step = [](auto&& f) {
                win32::Guarded([&] {
                    f();
                    return S_OK;
                });
            };
            // A window destroyed without being closed ends its run as a close does.
            step([hwnd] {
                // The run ends before the settings are saved and the log is copied, so what the
                // abort logs can still reach the clipboard.
                if (Converting) OnAbortCommand(hwnd);
                Graphs().destroy();
            });
            step([hwnd] { SaveSettings(hwnd); });
            step([hwnd] {
                // Logged before the copy, so that the copied text can include it.
                AppendLog("Application stopped");
                CopyLogToClipboard(hwnd);
            });
            PostQuitMessage(0);
            return 0;
        }
        case WM_PAINT: OnPaint(hwnd); return 0;
        // Answering 0 leaves the background marked for erasing, and OnPaint draws the bitmap on
        // that mark. Answering 1 would leave the background undrawn.
        case WM_ERASEBKGND: return 0;
        case WM_CTLCOLORSTATIC: {
            HDC dc = reinterpret_cast<HDC>(wParam);
            SetTextColor(dc, RGB(0, 0, 0));
            // Lets the background brush show behind the letters.
            SetBkMode(dc, TRANSPARENT);
            return reinterpret_cast<LRESULT>(hBackgroundBrush);
        }
        case WM_DRAWITEM: return OnDrawItem(hwnd, msg, wParam, lParam);
        case WM_NOTIFY:
            GetTooltipText(reinterpret_cast<NMHDR*>(lParam));
            return DefWindowProcA(hwnd, msg, wParam, lParam);
        case WM_MOUSEMOVE:
        case WM_NCMOUSEMOVE:
            // A mouse message reaching the main window itself means that the pointer has left the
            // child controls, so the highlighted one is drawn normal again.
            if (MainSkin && MainSkin->hotControl) {
                DWORD hot = MainSkin->hotControl;
                MainSkin->hotControl = 0;
                MainSkin->DrawControl(hot, FALSE, FALSE, FALSE, FALSE);
            }
            return MainSkin ? MainSkin->DragWindow(hwnd, msg, wParam, lParam) : DefWindowProcA(hwnd, msg, wParam, lParam);
        case WM_LBUTTONDOWN:
        case WM_LBUTTONUP:
            return MainSkin ? MainSkin->DragWindow(hwnd, msg, wParam, lParam) : DefWindowProcA(hwnd, msg, wParam, lParam);
        case WM_SETCURSOR:
            if (PressWhileAsked(hwnd, reinterpret_cast<HWND>(wParam), lParam)) return TRUE;
            return DefWindowProcA(hwnd, msg, wParam, lParam);
        case WM_RBUTTONUP:
            Trace("RUp");
            // lParam is compared with a control id here, not read as the pointer position that the
            // system packs into this message.
            if (lParam == IDC_FORMAT_LAST) ShowMpeg4CompressorConfig();
            return DefWindowProcA(hwnd, msg, wParam, lParam);
        case WM_COMMAND:
            // Runs first, so that the button states and the toggle settings are up to date when
            // OnCommand acts.
            OnToggleCommands(hwnd, LOWORD(static_cast<DWORD>(wParam)));
            // Sent, so the close is carried out before this returns. OnCommand has no case for
            // IDC_CLOSE and does nothing more with it.
            if (LOWORD(static_cast<DWORD>(wParam)) == IDC_CLOSE) SendMessageA(hwnd, WM_CLOSE, 0, 0);
            if (LOWORD(static_cast<DWORD>(wParam)) == IDC_MINIMIZE) ShowWindow(hwnd, SW_MINIMIZE);
            return OnCommand(hwnd, wParam);
        case WM_DROPFILES: return OnDropFiles(hwnd, reinterpret_cast<HDROP>(wParam));
        case WM_TIMER: OnTimerTick(hwnd); return 0;
        case WM_GRAPHNOTIFY: return OnGraphNotify(hwnd);
        case WM_NEXTENTRY: OnNextEntry(hwnd, wParam); return 0;
        case WM_CHECKCOMMANDLINE: QueueCommandLine(hwnd); return 0;
        case WM_CLOSE:
            // A true answer from either call swallows the message, and the window stays open for
            // now.
            if (HoldCloseWhileStarting() || StopWaitsForBuild(true)) return 0;
            // Every way out (the close button, Alt+F4, the desktop's close, a signal) ends a running conversion as
            // Abort does, so the log tells of the cut run and its partial output.
            if (Converting) SendMessageA(hwnd, WM_COMMAND, IDC_ABORT, 0);
            // The default handling destroys the window, which leads to WM_DESTROY above.
            return DefWindowProcA(hwnd, msg, wParam, lParam);
        case WM_CLOSEREQUEST:
            if (HoldCloseWhileStarting() || StopWaitsForBuild(true)) return 0;
            if (Converting) SendMessageA(hwnd, WM_COMMAND, IDC_ABORT, 0);
            // Goes the way of the close button: the command sends WM_CLOSE, which asks both
            // questions again before the window goes.
            SendMessageA(hwnd, WM_COMMAND, IDC_CLOSE, 0);
            return 0;
        case WM_QUIT: Trace("WM_QUIT"); return 0;
        default: return DefWindowProcA(hwnd, msg, wParam, lParam);
    }
}
