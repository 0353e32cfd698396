// Start-up and shut-down: one copy at a time, the splash while the codec probes run, the main
// window, the stored settings, the command-line files, the message loop and the orderly end.
#include <signal.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "app/graph/dialogs.h"
#include "app/log.h"
#include "app/settings.h"
#include "app/shell.h"
#include "app/skin/artwork.h"
#include "app/skin/skin.h"
#include "platform/com/objbase.h"
#include "platform/win32/registry.h"
#include "platform/win32/windows.h"

HINSTANCE hInstance = nullptr;
HWND hMainWindow = nullptr;
HBITMAP hBackgroundBitmap = nullptr;
HBRUSH hBackgroundBrush = nullptr;
HFONT hUiFont = nullptr;
SkinManager* MainSkin = nullptr;
const char* CommandLine = "";
HACCEL hAccelerators = nullptr;
LONG VideoCompressorLast = -1;
int Mpeg4CompressorIndex = -1;
bool Mpeg4Available = false;
bool Mp3Available = false;

namespace {

constexpr int kSplashPicture = 1000;
HANDLE g_instanceMutex = nullptr;
bool g_comStarted = false;
bool g_uiFontOwned = false;
// Until the settings are loaded the program is starting; a close asked meanwhile is held here.
bool g_starting = false;
bool g_closeWhileStarting = false;

const DialogTemplate kMainTemplate{
    WS_POPUP | WS_CLIPSIBLINGS | WS_CLIPCHILDREN | WS_SYSMENU | WS_MINIMIZEBOX | DS_SETFONT | DS_CENTER |
        DS_CONTEXTHELP,
    0, 0, 342, 234, "", "MIVO", "MS Sans Serif", 8, {}, WS_EX_ACCEPTFILES};

const DialogTemplate kSplashTemplate{WS_POPUP | WS_VISIBLE | WS_CLIPSIBLINGS | DS_SETFONT | DS_CENTER,
                                     0,
                                     0,
                                     192,
                                     131,
                                     "",
                                     nullptr,
                                     "MS Sans Serif",
                                     8,
                                     {{WC_STATICA, "", kSplashPicture, SS_BITMAP | WS_VISIBLE, 0, 0, 192, 131}}};

void RegisterShellResources() {
    ui::RegisterDialogTemplate(IDD_MAIN, &kMainTemplate);
    ui::RegisterDialogTemplate(IDD_SPLASH, &kSplashTemplate);
    ui::RegisterAccelerators(IDR_ACCELERATORS, {{FVIRTKEY, static_cast<WORD>(VK_DELETE), ID_ACCEL_DELETE},
                                                {FVIRTKEY, static_cast<WORD>(VK_INSERT), ID_ACCEL_INSERT}});
}

// The UI font: 8 points of "MS Sans Serif", smaller in half-point steps until ten M's measure
// below 100 pixels. When no size fits, the smallest candidate serves.
void FitUiFont(HWND mainWindow) {
    for (int i = 0; i < 16; ++i) {
        HDC dc = GetDC(mainWindow);
        HFONT font = SkinManager::CreateFont(dc, "MS Sans Serif", 80 - 5 * i, 0, 0, TRUE);
        bool owned = font != nullptr;
        if (!font) font = static_cast<HFONT>(GetStockObject(SYSTEM_FONT));
        HGDIOBJ old = SelectObject(dc, font);
        RECT r{0, 0, 0, 0};
        DrawTextA(dc, "MMMMMMMMMM", -1, &r, DT_CALCRECT | DT_SINGLELINE);
        SelectObject(dc, old);
        ReleaseDC(mainWindow, dc);
        if (r.right - r.left < 100 || i == 15) {
            hUiFont = font;
            g_uiFontOwned = owned;
            return;
        }
        if (owned) DeleteObject(font);
    }
}

void DrawSplash(HWND splash) {
    SetWindowRgn(splash, CreateRoundRectRgn(0, 0, 287, 213, 16, 16), TRUE);
    HDC dc = GetDC(splash);
    HGDIOBJ oldBrush = SelectObject(dc, GetStockObject(NULL_BRUSH));
    HPEN pen = CreatePen(PS_SOLID, 1, RGB(0, 0, 0));
    HGDIOBJ oldPen = SelectObject(dc, pen);
    RoundRect(dc, 0, 0, 286, 212, 16, 16);
    SelectObject(dc, oldPen);
    SelectObject(dc, oldBrush);
    DeleteObject(pen);
    HFONT arial = SkinManager::CreateFont(dc, "Arial", 140, 0, 1, TRUE);
    HGDIOBJ oldFont = SelectObject(dc, arial);
    SetTextColor(dc, RGB(0, 0, 0));
    SetBkMode(dc, TRANSPARENT);
    TextOutA(dc, 158, 84, "Rev.1.7.4", 9);
    SelectObject(dc, hUiFont ? static_cast<HGDIOBJ>(hUiFont) : oldFont);
    if (arial) DeleteObject(arial);
    ReleaseDC(splash, dc);
    UpdateWindow(splash);
}

// The splash stays up at least kSplashMinimumMs from t0: whatever the probes left of that time is
// spent in 50 short sleeps, each after handing on at most one waiting message.
void WaitSplashMinimum(DWORD t0) {
    DWORD now = timeGetTime();
    int32_t extra = static_cast<int32_t>(t0 + kSplashMinimumMs - now);
    if (extra > static_cast<int32_t>(kSplashMinimumMs)) extra = kSplashMinimumMs;
    if (extra <= 0) extra = 0;
    Trace("Additional SplashDelay:%d ms", extra);
    for (int pass = 0; pass < 50 && !g_closeWhileStarting; ++pass) {
        MSG m;
        if (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
            if (m.message == WM_QUIT) {
                PostQuitMessage(static_cast<int>(m.wParam));  // the message loop must still see it
            } else {
                TranslateMessage(&m);
                DispatchMessageA(&m);
            }
        }
        Sleep(static_cast<DWORD>(extra / 50));
    }
}

}  // namespace

bool HoldCloseWhileStarting() {
    if (!g_starting) return false;
    g_closeWhileStarting = true;
    return true;
}

int CheckSingleInstance() {
    // Creating the named mutex tells in one step whether it existed: no window between looking and taking.
    HANDLE mutex = CreateMutexA(nullptr, FALSE, "Mivo_MUTEX");
    if (!mutex) return 1;
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
        CloseHandle(mutex);
        return 1;
    }
    g_instanceMutex = mutex;
    return 0;
}

INT_PTR SplashDlgProc(HWND, UINT, WPARAM, LPARAM) { return FALSE; }

HRESULT CheckMpeg4Compressor() {
    Mpeg4CompressorIndex = -1;
    for (int i = 0; i <= VideoCompressorLast && i < 128; ++i) {
        char name[264];
        memcpy(name, VideoCompressorNames[i], sizeof name);
        name[sizeof name - 1] = 0;
        CharUpperA(name);
        if (strstr(name, "DIVX") && strstr(name, "CODEC") && strchr(name, '.')) Mpeg4CompressorIndex = i;
    }
    return Mpeg4CompressorIndex >= 0 ? S_OK : E_FAIL;
}

HRESULT CheckMp3Encoder() { return Graphs().checkMp3Encoder ? Graphs().checkMp3Encoder() : E_FAIL; }

std::vector<std::string> SplitCommandLine(const char* text) {
    std::vector<std::string> tokens;
    if (!text) return tokens;
    const size_t length = strlen(text);
    size_t s = 0, c = 0;
    for (size_t i = 0; i < length && s < length; ++i) {
        if (c < length) ++c;
        const bool atEnd = c >= length || i + 1 == length;
        const bool ends = atEnd || (text[c] == ' ' && text[s] != '"') || (text[c] == '"' && text[s] == '"');
        if (!ends) continue;
        size_t start = s;
        if (text[start] == '"') ++start;
        if (c > start + 1) tokens.emplace_back(text + start, c - start);
        if (c < length) ++c;  // the end character
        if (c < length && text[c] == ' ') ++c;
        s = c;
    }
    return tokens;
}

std::string JoinArguments(int argc, char** argv) {
    std::string line;
    for (int i = 1; i < argc; ++i) {
        if (!line.empty()) line += ' ';
        const bool quoted = strchr(argv[i], ' ') != nullptr;
        if (quoted) line += '"';
        line += argv[i];
        if (quoted) line += '"';
    }
    return line;
}

namespace {

std::vector<std::string> g_commandLineFiles;

}  // namespace

void SetCommandLineFiles(std::vector<std::string> files) { g_commandLineFiles = std::move(files); }

// The command-line files, queued in their long form (WM_CHECKCOMMANDLINE).
void QueueCommandLine(HWND mainWindow) {
    if (!CommandLine || !*CommandLine) return;
    Trace("CheckCommandLine:<%s>", CommandLine);
    const std::vector<std::string> tokens =
        g_commandLineFiles.empty() ? SplitCommandLine(CommandLine) : std::move(g_commandLineFiles);
    g_commandLineFiles.clear();
    for (const std::string& token : tokens) {
        if (token.empty()) continue;  // an empty argument names no file
        // Queued whatever its length: a path longer than the converter takes fails with that cause, in the log.
        std::string longForm(4096, '\0');
        const DWORD n = GetLongPathNameA(token.c_str(), longForm.data(), static_cast<DWORD>(longForm.size()));
        // A name that does not resolve is queued as written; its conversion fails and the log says so.
        longForm = n == 0 || n >= longForm.size() ? token : longForm.substr(0, n);
        Trace("CMDLine:<%s>-><%s>", token.c_str(), longForm.c_str());
        AppendToQueue(mainWindow, longForm);
    }
    UpdateListExtent(mainWindow);
}

int StartApplication(HINSTANCE instance, LPCSTR commandLine) {
    OutputDebugStringA("App starting\n");
    // A write past the file size limit (ulimit -f) then fails with EFBIG and ends that conversion, where the
    // signal would end the program without a log line or its settings.
    signal(SIGXFSZ, SIG_IGN);
    if (CheckSingleInstance()) return -1;

    hInstance = instance;
    hMainWindow = nullptr;
    Converting = false;
    g_starting = true;
    g_closeWhileStarting = false;
    RegisterSkinArtwork();
    BindAudioStreamChoice();
    RegisterShellResources();
    hBackgroundBitmap = LoadBitmapA(instance, MAKEINTRESOURCEA(IDB_BACKGROUND));
    hBackgroundBrush = CreateSolidBrush(kBackgroundColour);
    CommandLine = commandLine ? commandLine : "";

    WNDCLASSA wc{};
    wc.style = CS_DBLCLKS;
    wc.lpfnWndProc = MainWndProc;
    wc.cbWndExtra = DLGWINDOWEXTRA;
    wc.hInstance = instance;
    wc.hIcon = LoadIconA(instance, MAKEINTRESOURCEA(IDI_PROGRAM));
    wc.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    wc.lpszClassName = "MIVO";
    RegisterClassA(&wc);

    g_comStarted = SUCCEEDED(CoInitialize(nullptr));
    Trace("InitCommonControls");
    InitCommonControls();
    Trace("CreateDialog");
    hMainWindow = CreateDialogParamA(instance, MAKEINTRESOURCEA(IDD_MAIN), nullptr, nullptr, 0);
    if (!hMainWindow) {
        FinishApplication(-1);
        return -1;
    }
    // The face's size, centred in the work area (the template centred the window at its own, smaller, size).
    RECT work{0, 0, kMainWidth, kMainHeight};
    SystemParametersInfoA(SPI_GETWORKAREA, 0, &work, 0);
    SetWindowPos(hMainWindow, nullptr, std::max<LONG>(work.left, (work.left + work.right - kMainWidth) / 2),
                 std::max<LONG>(work.top, (work.top + work.bottom - kMainHeight) / 2), kMainWidth, kMainHeight,
                 SWP_NOZORDER);

    FitUiFont(hMainWindow);
    MainSkin = new SkinManager(hMainWindow, instance, hUiFont);
    SetWindowLongPtrA(hMainWindow, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(MainSkin));

    const DWORD t0 = timeGetTime();
    HWND splash = CreateDialogParamA(instance, MAKEINTRESOURCEA(IDD_SPLASH), nullptr, SplashDlgProc, 0);
    HBITMAP splashPicture = nullptr;
    if (splash) {
        SetWindowPos(splash, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
        splashPicture = LoadBitmapA(instance, MAKEINTRESOURCEA(IDB_SPLASH));
        SendDlgItemMessageA(splash, kSplashPicture, STM_SETIMAGE, IMAGE_BITMAP,
                            reinterpret_cast<LPARAM>(splashPicture));
    }
    SetWindowRgn(hMainWindow, CreateRoundRectRgn(0, 0, kMainWidth, kMainHeight, 4, 4), TRUE);
    SetWindowTextA(hMainWindow, "Mivo");
    SetTimer(hMainWindow, 1, 500, nullptr);
    Trace("InitApplication");
    OutputDebugStringA("Displaying splashscreen\n");
    if (splash) {
        UpdateWindow(splash);
        DrawSplash(splash);
    }

    OutputDebugStringA("Enumerate Compressor Filter\n");
    EnumVideoCompressors(&VideoCompressorLast);
    OutputDebugStringA("CheckFor MPEG4\n");
    Mpeg4Available = SUCCEEDED(CheckMpeg4Compressor());
    OutputDebugStringA("CheckFor MP3\n");
    Mp3Available = SUCCEEDED(CheckMp3Encoder());
    WaitSplashMinimum(t0);
    OutputDebugStringA("Destroy splashscreen\n");
    if (splash) DestroyWindow(splash);
    if (splashPicture) DeleteObject(splashPicture);
    if (g_closeWhileStarting) {
        // Closed before anything was read (a signal, a log-out): the window goes, and with nothing loaded nothing
        // is saved over what is stored.
        AppendLog("Closed while starting: the stored settings were not read and stay as they are.");
        g_starting = false;
        DestroyWindow(hMainWindow);
        return 0;
    }

    OutputDebugStringA("init controls\n");
    CreateMainControls(hMainWindow);
    OutputDebugStringA("create tooltips\n");
    MainSkin->DoCreateDialogTooltip();
    ShowWindow(hMainWindow, SW_SHOW);
    // The face is painted now, before the stored settings redraw their buttons: the window layer does
    // not clip a parent's painting to leave its children out, so a later face paint would cover them.
    UpdateWindow(hMainWindow);
    OutputDebugStringA("load application state\n");
    LoadSettings(hMainWindow);
    g_starting = false;
    MainSkin->SetStaticText(hMainWindow, IDC_FOLDER_TEXT, mivo::OutputFolder);
    SetPriorityClass(GetCurrentProcess(), IDLE_PRIORITY_CLASS);
    SendDlgItemMessageA(hMainWindow, IDC_QUEUE, WM_SETFONT, reinterpret_cast<WPARAM>(hUiFont), FALSE);
    SendDlgItemMessageA(hMainWindow, IDC_FOLDER_TEXT, WM_SETFONT, reinterpret_cast<WPARAM>(hUiFont), FALSE);
    // The log starts before the command-line files are queued: a file refused there is said in it.
    ClearLog();
    AppendLog("Application started");
    SendMessageA(hMainWindow, WM_CHECKCOMMANDLINE, 0, 0);
    OutputDebugStringA("load accelerators\n");
    hAccelerators = LoadAcceleratorsA(instance, MAKEINTRESOURCEA(IDR_ACCELERATORS));
    // A stored folder that cannot be used: the user hears why, and which one is used instead.
    if (const std::string& problem = StoredFolderProblem(); !problem.empty()) {
        AppendFailure("%s", problem.c_str());
        MessageBoxA(hMainWindow, problem.c_str(), "Mivo", MB_OK | MB_ICONWARNING);
    }
    // A registry that cannot be read finds no component and keeps no setting: the user hears of it at once.
    const std::string registryProblem = win32::RegistryProblem();
    if (!registryProblem.empty()) {
        AppendFailure("No file can be converted and settings will not be saved: %s.", registryProblem.c_str());
        const std::string text =
            registryProblem + ".\n\nNo file can be converted, and settings changed now will not be saved.";
        MessageBoxA(hMainWindow, text.c_str(), "Mivo", MB_OK | MB_ICONWARNING);
    }
    OutputDebugStringA("start message loop\n");
    return 0;
}

int RunMessageLoop() {
    MSG m{};
    // GetMessageA answers -1 on failure: that ends the loop too rather than spinning on it.
    while (GetMessageA(&m, nullptr, 0, 0) > 0) {
        if (hAccelerators && TranslateAcceleratorA(hMainWindow, hAccelerators, &m)) continue;
        if (hMainWindow && IsWindow(hMainWindow) && IsDialogMessageA(hMainWindow, &m)) continue;
        TranslateMessage(&m);
        DispatchMessageA(&m);
    }
    return static_cast<int>(m.wParam);
}

int FinishApplication(int exitCode) {
    if (MainSkin) MainSkin->DestroyDialogTooltip();
    Trace("DeInit");
    if (hMainWindow && IsWindow(hMainWindow)) DestroyWindow(hMainWindow);
    hMainWindow = nullptr;
    delete MainSkin;
    MainSkin = nullptr;
    if (hBackgroundBitmap) DeleteObject(hBackgroundBitmap);
    hBackgroundBitmap = nullptr;
    if (hBackgroundBrush) DeleteObject(hBackgroundBrush);
    hBackgroundBrush = nullptr;
    if (hUiFont && g_uiFontOwned) DeleteObject(hUiFont);
    hUiFont = nullptr;
    if (hAccelerators) DestroyAcceleratorTable(hAccelerators);
    hAccelerators = nullptr;
    if (g_comStarted) CoUninitialize();
    g_comStarted = false;
    Trace("Exit ...");
    // The process ends here: the copy lock goes with it.
    if (g_instanceMutex) CloseHandle(g_instanceMutex);
    g_instanceMutex = nullptr;
    return exitCode;
}

int WinMain(HINSTANCE instance, LPSTR commandLine) {
    int r = StartApplication(instance, commandLine);
    if (r != 0) return r;
    return FinishApplication(RunMessageLoop());
}
