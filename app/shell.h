// The converter's shell: start-up and shut-down, the main window and its commands, and the queue
// driver that converts the queued files one after another.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "app/graph/graph.h"
#include "platform/dshow/interfaces.h"
#include "platform/ui/ui.h"

class SkinManager;

// Private window message of the main window (WM_GRAPHNOTIFY comes with the graph layer).
constexpr UINT WM_CHECKCOMMANDLINE = WM_USER + 200;
// Closes the program as the close button does, a running conversion aborted first (SIGINT, SIGTERM, SIGHUP).
constexpr UINT WM_CLOSEREQUEST = WM_USER + 201;
// Takes the next queue entry of the run (wParam: the request's number; only the latest request counts).
constexpr UINT WM_NEXTENTRY = WM_USER + 202;

// Control and command numbers of the main window.
constexpr int IDC_CLOSE = 10001;
constexpr int IDC_MINIMIZE = 10002;
constexpr int IDC_ON_TOP = 10003;
constexpr int IDC_PREFER_SPEED = 10004;
constexpr int IDC_FORMAT_FIRST = 10010;  // 10010 + OutputFormat, seven buttons
constexpr int IDC_FORMAT_LAST = 10016;
constexpr int IDC_ABOUT = 10020;
constexpr int IDC_QUEUE = 10030;
constexpr int IDC_ADD = 10031;
constexpr int IDC_REMOVE = 10032;
constexpr int IDC_DESTINATION = 10033;
constexpr int IDC_FOLDER_TEXT = 10034;
constexpr int IDC_PROGRESS = 10035;
constexpr int IDC_START = 10036;
constexpr int IDC_ABORT = 10037;
constexpr int ID_ACCEL_DELETE = 40001;
constexpr int ID_ACCEL_INSERT = 40002;

// Resource numbers the shell registers or uses.
constexpr int IDD_MAIN = 101;
constexpr int IDD_SPLASH = 259;
constexpr int IDB_BACKGROUND = 108;
constexpr int IDB_SPLASH = 337;
constexpr int IDI_PROGRAM = 137;
constexpr int IDR_ACCELERATORS = 375;
constexpr int IDD_ABOUT = 371;
constexpr int IDB_ABOUT = 372;

constexpr COLORREF kBackgroundColour = 0xD6B5AD;
constexpr int kMainWidth = 525, kMainHeight = 346;
constexpr DWORD kSplashMinimumMs = 3000;

// ---- process-wide state ----
extern HINSTANCE hInstance;
extern HWND hMainWindow;
extern HBITMAP hBackgroundBitmap;
extern HBRUSH hBackgroundBrush;
extern HFONT hUiFont;
extern SkinManager* MainSkin;
extern const char* CommandLine;
extern HACCEL hAccelerators;
extern LONG VideoCompressorLast;  // last filled index of VideoCompressorNames, -1 when empty
extern int Mpeg4CompressorIndex;
extern bool Mpeg4Available;
extern bool Mp3Available;
extern bool Converting;

// ---- start-up and shut-down ----
// The whole program run: start-up, the message loop, shut-down. -1 when another copy runs or the
// main window cannot be created, else the quit message's exit code.
int WinMain(HINSTANCE instance, LPSTR commandLine);
// WinMain in three steps, so tests can drive the running program by messages in between.
// StartApplication returns 0 when the message loop may run, else the exit code (-1); it ignores SIGXFSZ.
int StartApplication(HINSTANCE instance, LPCSTR commandLine);
int RunMessageLoop();
int FinishApplication(int exitCode);
// A close asked while the program starts, before its settings are loaded (during the splash, a signal's request), is
// held: the start ends at its next step, the settings neither loaded nor saved. True while it holds the close.
bool HoldCloseWhileStarting();

// SIGINT, SIGTERM and SIGHUP then close the program as its close button does, a running conversion ended as the
// abort button ends it. Called before any other thread starts (the signals stay blocked in every thread but the
// one that waits for them); a signal ignored when the program starts stays ignored. False when the signals
// cannot be taken.
bool CloseOnSignals();
int CheckSingleInstance();
INT_PTR SplashDlgProc(HWND, UINT, WPARAM, LPARAM);
HRESULT CheckMpeg4Compressor();
HRESULT CheckMp3Encoder();
// Every token of the command-line tail in order (quotes removed), tokens of one character left out.
std::vector<std::string> SplitCommandLine(const char* commandLine);
// The command-line tail for the program's own arguments: blanks between them, blanks inside one quoted.
std::string JoinArguments(int argc, char** argv);
// The program's own arguments, each one file whatever its characters (a double quote, a newline, bytes that are not
// UTF-8): queued as they are in place of the command-line tail's tokens, which cannot carry every name.
void SetCommandLineFiles(std::vector<std::string> files);

// ---- main window ----
LRESULT MainWndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
int CreateMainControls(HWND mainWindow);
int OnCommand(HWND mainWindow, WPARAM wParam);
// Sets the queue list's horizontal extent to its widest entry. Each entry is measured once, when this first sees it;
// the widest is kept, so entries that leave through RemoveQueueEntry cost no measuring of the others.
int UpdateListExtent(HWND mainWindow);
// Deletes a queue entry (the extent follows at the next UpdateListExtent).
void RemoveQueueEntry(HWND mainWindow, LRESULT index);
// Queues a file given on the command line, dropped or chosen in the Add dialog, whatever its length; a name the
// converter can never open (UnqueueableName) is refused at once, and the log says why.
void AppendToQueue(HWND mainWindow, const std::string& path);
HRESULT ShowMpeg4CompressorConfig();
void GetTooltipText(NMHDR* header);
// The tooltip text of a control identifier, or null.
const char* TooltipTextFor(int id);

// ---- about panel ----
// Opens a further panel over the queue list (the button's command).
HWND OpenAboutPanel(HWND mainWindow);
INT_PTR ShowAboutPanel(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
// Slides the text up into its slot when `current` is that slot (about five seconds for all lines).
void ScrollInTextLine(HDC dc, int current, int slot, LPCSTR text);
// The panel's lines: slot, text.
std::vector<std::pair<int, std::string>> AboutLines();

// The command-line files, queued in their long form (WM_CHECKCOMMANDLINE).
void QueueCommandLine(HWND mainWindow);

// ---- queue driver ----
void OnStartCommand(HWND mainWindow);
void OnAbortCommand(HWND mainWindow);
void OnTimerTick(HWND mainWindow);
LRESULT OnGraphNotify(HWND mainWindow);
// Takes entry 0: S_OK when its graph runs; S_FALSE when it failed and left the queue, the next entry then being
// taken from the message loop (WM_NEXTENTRY); E_FAIL when the queue is empty (the run has been stopped).
HRESULT StartNextConversion(HWND mainWindow);
void OnNextEntry(HWND mainWindow, WPARAM request);
int StopConversion(HWND mainWindow);
// A close (`close`) or an abort that comes while a graph is being built (a question's dialog loop hands
// on the main window's messages) ends the question on the screen and waits: once the build returns, the
// graph goes, the run ends as the abort command ends it, and a close follows. True when it waits; false
// when no graph is being built and the caller goes on at once.
bool StopWaitsForBuild(bool close);
// The first free output path for an input (base, base#0 ... base#998 in the destination folder,
// with the format's extension); false when every candidate exists or the path is longer than the converter takes
// (`why`, when given, says which, in the log's words).
bool MakeOutputPath(const char* inputPath, int format, char* outputPath, size_t size, std::string* why = nullptr);
// "wav", "mp3", "mpg", "avi", or null for a format without a builder.
const char* FormatExtension(int format);
// Why a file of that name can never be converted, or null: the graphs open files by wide names, which cannot carry
// the bytes of a name that is not UTF-8.
const char* UnqueueableName(const std::string& path);

// What the queue driver needs of the graph layer. The program binds the real graph layer; tests put
// a stand-in in its place.
struct GraphLayer {
    // Builds CurrentGraph converting `input` into `output` in the given format (0-6).
    HRESULT (*build)(int format, LPCWSTR input, LPCWSTR output, HWND notifyWindow, int quality);
    HRESULT (*run)();
    HRESULT (*destroy)();
    HRESULT (*determineDuration)();
    HRESULT (*getDurationSeconds)(double* seconds);
    HRESULT (*getCurrentPositionSeconds)(double* seconds);
    // The length of the source's longest stream as determineDuration found it (0: none found).
    HRESULT (*getLongestStreamSeconds)(double* seconds);
    // How far the output's pictures have come, and the source's length the time line counted for them.
    HRESULT (*getPictureLengthsSeconds)(double* placed, double* counted);
    // The graph being converted, not counted; null when there is none.
    IGraphBuilder* (*currentGraph)();
    // The MP3 encoder probe of start-up: S_OK when the encoder can be added to a graph.
    HRESULT (*checkMp3Encoder)();
    // S_FALSE when the graph placed no picture for its output (a video target), S_OK otherwise; null in a layer
    // that cannot tell.
    HRESULT (*placedPictures)();
};
// The graph layer in use; `layer` replaces it (null: the program's own binding again).
const GraphLayer& Graphs();
void SetGraphLayer(const GraphLayer* layer);
// The program's own binding to the graph layer.
const GraphLayer& ProgramGraphLayer();
// Hands the audio-stream question of the source graph to the program's chooser dialog, which keeps
// the answer as the Language setting.
void BindAudioStreamChoice();
