// The conversion queue driver: takes the first queued file, builds and runs its graph, follows the
// position on the progress bar and in the title, and goes on with the next file when the graph ends.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "app/choices.h"
#include "app/failure.h"
#include "app/graph/outside_filters.h"
#include "app/log.h"
#include "app/settings.h"
#include "app/shell.h"
#include "app/skin/skin.h"
#include "platform/com/ptr.h"
#include "platform/win32/guard.h"
#include "platform/win32/registry.h"
#include "platform/win32/windows.h"

bool Converting = false;

namespace {

// Buttons that a run disables and the end of a run enables again (the format buttons apart).
constexpr int kIdleOnlyControls[] = {IDC_DESTINATION, IDC_ABOUT, IDC_QUEUE, IDC_ADD, IDC_REMOVE};

void Enable(HWND mainWindow, int id, BOOL on) {
    if (HWND control = GetDlgItem(mainWindow, id)) EnableWindow(control, on);
}

// Every name is taken as it stands, as the graph's readers and writers open it: on this system a backslash is a
// character of a file's name, not a separator (a name from an archive made elsewhere: "back\\slash.vob").

// Anything at that path, a dangling link or an unreadable file included, keeps its name.
bool PathTaken(const char* path) {
    struct stat st {};
    return lstat(path, &st) == 0;
}

// Why the queued name is no file to convert, or null for a regular file (or one stat cannot tell of, left to
// the build to fail on). Asked before anything opens it: opening a named pipe waits for a writer for good, and a
// device such as /dev/zero never ends.
const char* NotAFile(const char* path) {
    struct stat st {};
    if (stat(path, &st) != 0) {
        return errno == ENOENT || errno == ENOTDIR ? "file not found" : nullptr;  // a dangling link included
    }
    if (S_ISREG(st.st_mode)) return nullptr;
    if (S_ISDIR(st.st_mode)) return "a folder, not a file";
    if (S_ISFIFO(st.st_mode)) return "a named pipe, not a file";
    if (S_ISSOCK(st.st_mode)) return "a socket, not a file";
    return "a device, not a file";
}

// The progress bar and the title show no file's progress.
void ClearProgress(HWND mainWindow) {
    SendDlgItemMessageA(mainWindow, IDC_PROGRESS, PBM_SETPOS, 0, 0);
    SetWindowTextA(mainWindow, "Mivo");
}

bool ReadFirstEntry(HWND list, std::string* text) {
    LRESULT length = SendMessageA(list, LB_GETTEXTLEN, 0, 0);
    if (length == LB_ERR || length < 0) return false;
    text->assign(static_cast<size_t>(length) + 1, '\0');
    if (SendMessageA(list, LB_GETTEXT, 0, reinterpret_cast<LPARAM>(text->data())) == LB_ERR) return false;
    text->resize(static_cast<size_t>(length));
    return true;
}

void ToWide(const char* text, WCHAR* out) {
    // A zeroed buffer of 264 wide characters, as every builder expects: a path of 263 bytes fills it with its zero.
    for (int i = 0; i < kPathBytes; ++i) out[i] = 0;
    MultiByteToWideChar(CP_ACP, 0, text, -1, out, kPathBytes);
}

// The run of a graph whose writer found its file's name taken.
const HRESULT kNameTaken = HRESULT_FROM_WIN32(ERROR_FILE_EXISTS);

// Everything known of the entry under conversion, made fresh for each entry: nothing of the one before carries over.
struct Entry {
    std::string input;            // the queued name
    std::string output;           // the output path chosen ("" until one is)
    struct stat outputMade {};    // the file the writer made there (device and inode), known once the graph runs
    bool outputKnown = false;
    // The source as it was found: a file that grows (a recording) is read on, but one that loses bytes while it is
    // read (cut short, written anew in place) leaves an output of a part of it, or of a mix.
    std::string source;           // the file the graph opens
    struct stat sourceFound {};
    bool sourceKnown = false;
    bool sourceShrank = false;
    // How far a video target's pictures may run since the source's last break (its longest stream + the overrun
    // allowance, as the graph layer tells it); 0: no limit.
    double outputLimit = 0;
    bool reasonGiven = false;     // a reason for its failure is in the log already (a filter's own words)
    uint64_t resourceFailures = win32::ResourceFailures();  // noted before the entry began
    bool building = false;        // its graph is being built (a question's dialog loop may hand on messages)
};
Entry g_entry;

// Notes which file the writer made at the output path, so that only that one is ever removed.
void NoteOutputMade() {
    g_entry.outputKnown = !g_entry.output.empty() &&
                          lstat(g_entry.output.c_str(), &g_entry.outputMade) == 0 &&
                          S_ISREG(g_entry.outputMade.st_mode);
}

// Removes the output of a conversion that failed leaving nothing usable, and says why in the log. Only the file the
// writer made goes: one put under that name since keeps it.
void RemoveOutput(const std::string& why) {
    if (!g_entry.outputKnown) return;
    g_entry.outputKnown = false;
    const std::string& path = g_entry.output;
    struct stat now {};
    if (lstat(path.c_str(), &now) != 0 || now.st_dev != g_entry.outputMade.st_dev ||
        now.st_ino != g_entry.outputMade.st_ino)
        return;
    if (unlink(path.c_str()) == 0) AppendFailure("Output file <%s> removed: %s.", g_entry.output.c_str(), why.c_str());
}

void WatchSource(const char* input) {
    g_entry.source = input;  // the file the graph opens, by the name as it stands
    g_entry.sourceShrank = false;
    g_entry.sourceKnown =
        stat(g_entry.source.c_str(), &g_entry.sourceFound) == 0 && S_ISREG(g_entry.sourceFound.st_mode);
    if (g_entry.sourceKnown) win32::ForgetReadFailures(g_entry.sourceFound.st_dev, g_entry.sourceFound.st_ino);
}

constexpr char kSourceChanged[] = "the file changed while it was converted";

// Why the source could not be read (a failing disk, a network file system), or "" when every read of it
// succeeded. This is the cause whatever the filter that read it made of the failure: damaged data, a file no
// splitter takes, or an early end of the file that would leave a short output "ok".
std::string SourceReadError() {
    const int error =
        g_entry.sourceKnown ? win32::ReadFailure(g_entry.sourceFound.st_dev, g_entry.sourceFound.st_ino) : 0;
    return error ? ResultCause(STG_E_READFAULT) + " (" + std::strerror(error) + ")" : "";
}

// Whether the source lost bytes since it was found; asked each second and at the end, so a file cut short and grown
// again in between is seen too. A name that now leads to another file (one put in its place) is no change to the
// file being read.
bool SourceShrank() {
    struct stat now {};
    if (!g_entry.sourceKnown || g_entry.sourceShrank || stat(g_entry.source.c_str(), &now) != 0)
        return g_entry.sourceShrank;
    if (now.st_dev != g_entry.sourceFound.st_dev || now.st_ino != g_entry.sourceFound.st_ino) return false;
    if (now.st_size < g_entry.sourceFound.st_size) {
        g_entry.sourceShrank = true;
    } else {
        g_entry.sourceFound.st_size = now.st_size;
    }
    return g_entry.sourceShrank;
}

// What a writer's error says of the output folder, or null for any other error.
const char* WriteFailure(HRESULT hr) {
    static const HRESULT kWriteResults[] = {STG_E_MEDIUMFULL,
                                            HRESULT_FROM_WIN32(ERROR_FILE_TOO_LARGE),
                                            HRESULT_FROM_WIN32(ERROR_WRITE_PROTECT),
                                            HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED),
                                            HRESULT_FROM_WIN32(ERROR_CANTWRITE),
                                            HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND)};
    for (HRESULT write : kWriteResults) {
        if (hr == write) return ResultInWords(hr);
    }
    return nullptr;
}

// The process's resource (memory, threads, file descriptors) that ran out while the entry was under way, in words,
// or "" when none did: it explains whatever a component made of it.
std::string ResourceFailure() {
    return win32::ResourceFailures() == g_entry.resourceFailures ? "" : ResultCause(win32::LastResourceFailure());
}

// The one line that says why the file failed: a writer's error names the output file, anything else the input.
void LogFailureReason(const std::string& input, HRESULT hr) {
    if (g_entry.reasonGiven) return;
    g_entry.reasonGiven = true;
    if (const char* why = WriteFailure(hr)) {
        AppendFailure("Output file <%s> cannot be written: %s.", g_entry.output.c_str(), why);
    } else {
        std::string cause = SourceReadError();
        if (cause.empty()) cause = ResourceFailure();
        LogFailureCause(input, cause.empty() ? ResultCause(hr) : cause);
    }
}

// Why a graph could not be built: nothing can be while the registry cannot be read; else what the graph layer
// found out, else the result in words.
std::string BuildFailureCause(HRESULT hr) {
    if (!win32::RegistryProblem().empty()) return "the registry file cannot be read";
    if (std::string unread = SourceReadError(); !unread.empty()) return unread;
    if (std::string failed = ResourceFailure(); !failed.empty()) return failed;
    if (!NotedFailureCause().empty()) return NotedFailureCause();
    return ResultCause(hr);
}

// A file is done only while its output is where it was written; a folder removed meanwhile takes it along.
const char* OutputGone() {
    if (g_entry.output.empty() || PathTaken(g_entry.output.c_str())) return nullptr;
    const std::string& path = g_entry.output;
    struct stat st {};
    const std::string folder = path.substr(0, path.find_last_of('/') + 1);
    return stat(folder.empty() ? "." : folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? "file not found"
                                                                                         : "folder not found";
}

// The writer of the graph just built creates its file only where none exists yet. The name was free when
// it was chosen; whatever another program puts there before the first write keeps its bytes.
void CreateOutputOnlyWhereNoneExists() {
    IGraphBuilder* graph = Graphs().currentGraph();
    if (!graph) return;
    com::Ptr<IBaseFilter> writer;
    if (FAILED(graph->FindFilterByName(outside::kFileWriterName, writer.Put()))) return;
    if (const com::Ptr<IFileSinkFilter2> sink = writer.As<IFileSinkFilter2>()) sink->SetMode(0);
}

// A graph is built on the window thread, but a question asked meanwhile runs a dialog loop that hands on
// the main window's messages: a close or an abort coming then waits for the build to return.
bool g_stopWaits = false, g_closeWaits = false;

// Ends the run whose build a close or an abort waited for, or whose window went meanwhile.
HRESULT StopAfterBuild(HWND mainWindow) {
    const bool close = g_closeWaits;
    g_stopWaits = g_closeWaits = false;
    HoldQuestions(false);
    Graphs().destroy();
    Converting = false;
    if (IsWindow(mainWindow)) {
        SendMessageA(mainWindow, WM_COMMAND, IDC_ABORT, 0);
        if (close) PostMessageA(mainWindow, WM_CLOSE, 0, 0);
    }
    return E_FAIL;
}

// A video target's pictures that run this far past the end of their source are no conversion of it: a time in the
// source that cannot be true (a rate, a stamp) has its pictures repeated until the disk is full. The source lasts the
// longer of its longest stream as it tells it and the runs between its breaks as the time line counted them, joined:
// recordings joined end to end last as long as all of them, whatever the last one's container tells. Audio targets
// repeat nothing, and their sources' lengths are the least sure (MP3 lengths read from a frame's rate).
constexpr double kOverrunSeconds = 10.0;

// The bound of the entry just built, from what the graph layer tells of its source.
double OutputLimit(int format) {
    double longest = 0;
    if (format >= 2 && SUCCEEDED(Graphs().getLongestStreamSeconds(&longest)) && longest > 0)
        return longest + kOverrunSeconds;
    return 0;
}

// A video target's run that placed no picture (a source whose video could not be decoded at all): its output would be
// sound alone, or empty, under a video target's name.
bool OutputHasNoPicture() {
    return mivo::OutputFormat >= 2 && Graphs().placedPictures && Graphs().placedPictures() == S_FALSE;
}

bool OutputRanPastItsSource() {
    double placed = 0, counted = 0;
    return g_entry.outputLimit > 0 && SUCCEEDED(Graphs().getPictureLengthsSeconds(&placed, &counted)) &&
           placed > std::max(g_entry.outputLimit, counted + kOverrunSeconds);
}

// How an entry's conversion ended: what the graph said (its final event; none for a run cut short on a tick) and what
// the files say now.
struct Ending {
    LONG code = 0;             // EC_COMPLETE, EC_USERABORT, EC_ERRORABORT; 0: stopped on a tick
    HRESULT result = S_OK;     // an error abort's result
    bool sourceShrank = false;
    std::string readError;  // why a read of the source failed, or empty
    std::string resourceFailure;  // the resource the process ran out of meanwhile, or empty
    bool overran = false;
    bool noPicture = false;  // a video target's run that placed no picture
    const char* outputGone = nullptr;  // why the finished output is not where it was written; null while it is
};

enum class Cause { None, Stopped, SourceChanged, ReadError, ResourceFailure, Error, Overrun, NoPicture, OutputGone };

struct Verdict {
    Cause cause = Cause::None;
    std::string removeOutput;  // why the output goes (it is no whole file), or "": it stays
};

// A result that says the machine ran out of something or failed to read or write, not that the data is bad: what
// the run wrote before it is cut short wherever the failure came.
bool IsResourceResult(HRESULT hr) {
    static const HRESULT kResults[] = {E_OUTOFMEMORY,
                                       HRESULT_FROM_WIN32(ERROR_NOT_ENOUGH_MEMORY),
                                       HRESULT_FROM_WIN32(ERROR_TOO_MANY_OPEN_FILES),
                                       STG_E_READFAULT,
                                       HRESULT_FROM_WIN32(ERROR_READ_FAULT),
                                       HRESULT_FROM_WIN32(ERROR_CANTWRITE),
                                       HRESULT_FROM_WIN32(ERROR_WRITE_FAULT)};
    return std::find(std::begin(kResults), std::end(kResults), hr) != std::end(kResults);
}

// The one judge of a finished entry. Its cause, by precedence: a run the user stopped says only that (nothing else
// was waited for); a source that lost bytes explains an early end and a read error alike; a read of the source that
// failed explains whatever the graph made of it, but for a writer's error; so does a resource the process ran out of;
// then the graph's own error; a completed run that ran past its source; a video target's completed run that placed
// no picture; a completed run whose output went. What a full disk or another resource failure (memory, threads,
// files that cannot be opened, read or written) cut short, what ran past its source and what holds no picture is
// removed, whichever cause the log gives.
Verdict Judge(const Ending& e) {
    Verdict v;
    if (e.code == EC_USERABORT) {
        v.cause = Cause::Stopped;
    } else if (e.sourceShrank) {
        v.cause = Cause::SourceChanged;
    } else if (!e.readError.empty() && !(e.code == EC_ERRORABORT && WriteFailure(e.result))) {
        v.cause = Cause::ReadError;
    } else if (!e.resourceFailure.empty() && !(e.code == EC_ERRORABORT && WriteFailure(e.result))) {
        v.cause = Cause::ResourceFailure;
    } else if (e.code == EC_ERRORABORT) {
        v.cause = Cause::Error;
    } else if (e.overran) {
        v.cause = Cause::Overrun;
    } else if (e.noPicture) {
        v.cause = Cause::NoPicture;
    } else if (e.outputGone) {
        v.cause = Cause::OutputGone;
    }
    if (e.code == EC_ERRORABORT && e.result == STG_E_MEDIUMFULL) {
        v.removeOutput = "the full disk cut it short";
    } else if (!e.readError.empty()) {
        v.removeOutput = "it was cut short: " + e.readError;
    } else if (!e.resourceFailure.empty()) {
        v.removeOutput = "it was cut short: " + e.resourceFailure;
    } else if (e.code == EC_ERRORABORT && IsResourceResult(e.result)) {
        v.removeOutput = "it was cut short: " + ResultCause(e.result);
    } else if (e.overran) {
        v.removeOutput = "it ran past its source";
    } else if (e.noPicture && !e.outputGone) {
        v.removeOutput = "it holds no picture";
    }
    return v;
}

// Writes the verdict on the entry into the log and removes what it says goes.
void LogVerdict(const std::string& entry, const Ending& e, const Verdict& v) {
    if (v.cause != Cause::None) {
        if (e.code == EC_USERABORT || e.code == EC_ERRORABORT) {
            AppendFailure("Conversion of file <%s> failed ! EventCode:%lx, Param1:%lx", entry.c_str(),
                          e.code, static_cast<LONG>(e.result));
        } else {
            AppendFailure("Conversion of file <%s> failed !", entry.c_str());
        }
    }
    switch (v.cause) {
        case Cause::None: break;
        case Cause::Stopped: LogFailureCause(entry, "stopped before its end"); break;
        case Cause::SourceChanged: LogFailureCause(entry, kSourceChanged); break;
        case Cause::ReadError: LogFailureCause(entry, e.readError); break;
        case Cause::ResourceFailure:
            LogFailureCause(entry, e.resourceFailure);
            g_entry.reasonGiven = true;
            break;
        case Cause::Error: LogFailureReason(entry, e.result); break;
        case Cause::Overrun:
            LogFailureCause(entry, "its output ran more than 10 s past the end of its longest stream");
            g_entry.reasonGiven = true;
            break;
        case Cause::NoPicture:
            LogFailureCause(entry, "no picture for a video target");
            g_entry.reasonGiven = true;
            break;
        case Cause::OutputGone:
            AppendFailure("Output file <%s> is gone: %s.", g_entry.output.c_str(), e.outputGone);
            break;
    }
    if (!v.removeOutput.empty()) RemoveOutput(v.removeOutput);
}

// Entries leave the queue through here, so the list's widest entry is kept without measuring the others again.
void RemoveEntry(HWND mainWindow, LRESULT index) {
    RemoveQueueEntry(mainWindow, index);
    UpdateListExtent(mainWindow);
}

// The next entry starts from the message loop, never inside the handler that ended the one before: the window
// paints and answers (a click, Abort, a close, a signal) between entries however many of them fail at once. A
// request left over from a run that has ended does nothing.
UINT_PTR g_nextRequest = 0;

void RequestNextEntry(HWND mainWindow) { PostMessageA(mainWindow, WM_NEXTENTRY, ++g_nextRequest, 0); }

// The entry under way leaves the queue and the next one starts from nothing: no "66 %" of the last one while its
// graph is built (and its questions are open).
void NextEntry(HWND mainWindow) {
    HWND list = GetDlgItem(mainWindow, IDC_QUEUE);
    LRESULT selected = SendMessageA(list, LB_GETCURSEL, 0, 0);
    if (selected != LB_ERR) RemoveEntry(mainWindow, selected);
    ClearProgress(mainWindow);
    RequestNextEntry(mainWindow);
}

LONG WholeSeconds(double seconds) {
    if (!(seconds > 0)) return 0;  // also NaN
    if (seconds >= static_cast<double>(INT_MAX)) return INT_MAX;
    return static_cast<LONG>(seconds);
}

}  // namespace

const char* FormatExtension(int format) {
    switch (format) {
        case 0: return "wav";
        case 1: return "mp3";
        case 2:
        case 3:
        case 4: return "mpg";
        case 5:
        case 6: return "avi";
        default: return nullptr;
    }
}

const char* UnqueueableName(const std::string& path) {
    return win32::WideToUtf8(win32::Utf8ToWide(path)) != path ? "its name is not valid UTF-8" : nullptr;
}

bool MakeOutputPath(const char* inputPath, int format, char* outputPath, size_t size, std::string* why) {
    if (why) why->clear();
    if (!inputPath || !outputPath || size == 0) return false;
    outputPath[0] = 0;
    // The base name: the last part of the path (after its last '/'; a backslash is part of a name) up to its last
    // dot, as _splitpath takes it.
    const char* slash = strrchr(inputPath, '/');
    std::string base = slash ? slash + 1 : inputPath;
    if (const size_t dot = base.rfind('.'); dot != std::string::npos) base.resize(dot);
    const char* extension = FormatExtension(format);
    for (int counter = -1; counter < 999; ++counter) {
        const std::string candidate = counter < 0 ? base : base + "#" + std::to_string(counter);
        const char* ext = extension ? extension : "";
        char path[kPathBytes];
        if (_makepath_s(path, sizeof path, nullptr, mivo::OutputFolder, candidate.c_str(), ext) != 0) {
            // Longer than a path buffer: the name is not the limit, the path's length is.
            std::string whole(4096, '\0');
            _makepath_s(whole.data(), whole.size(), nullptr, mivo::OutputFolder, candidate.c_str(), ext);
            if (why) *why = PathTooLong("its output path", strlen(whole.c_str()));
            return false;
        }
        if (!PathTaken(path)) {
            if (strlen(path) + 1 > size) return false;
            memcpy(outputPath, path, strlen(path) + 1);
            return true;
        }
    }
    if (why) *why = "no free name for its output";
    return false;  // every candidate exists: nothing is ever written over
}

namespace {

// What an exception stopped (a failed allocation or thread while the entry was taken, built, started or followed)
// fails that entry with its cause, and the queue goes on: let out, it would end only the window's message and leave
// the run stalled.
HRESULT FailEntry(HWND mainWindow, const std::exception& e) {
    if (!Converting) return E_FAIL;
    win32::Guarded([] { return Graphs().destroy(); });
    if (g_entry.input.empty()) {
        // Not even the entry's name could be read: the run stops there, the queue as it was.
        AppendFailure("Conversion stopped: %s.", ResultCause(win32::ResultOf(e)).c_str());
        SendMessageA(mainWindow, WM_COMMAND, IDC_ABORT, 0);
        return E_FAIL;
    }
    Ending ending;
    ending.code = EC_ERRORABORT;
    ending.result = win32::ResultOf(e);
    ending.resourceFailure = ResourceFailure();
    LogVerdict(g_entry.input, ending, Judge(ending));
    g_entry.building = false;
    NextEntry(mainWindow);
    return S_FALSE;
}

HRESULT StartEntry(HWND mainWindow) {
    g_entry = Entry{};  // nothing of the entry before is this one's
    HWND list = GetDlgItem(mainWindow, IDC_QUEUE);
    if (!IsWindow(list)) return StopAfterBuild(mainWindow);  // nothing is left to convert
    std::string entry;
    if (SendMessageA(list, LB_SETCURSEL, 0, 0) == LB_ERR || !ReadFirstEntry(list, &entry)) {
        SendMessageA(mainWindow, WM_COMMAND, IDC_ABORT, 0);
        return E_FAIL;
    }
    // An entry longer than a path buffer cannot be converted; its log line shows what fits.
    const std::string tooLong = PathTooLong("its path", entry.size());
    const bool fits = tooLong.empty();
    char input[kPathBytes];
    snprintf(input, sizeof input, "%s", entry.c_str());

    HRESULT r = E_FAIL;
    // One pass, unless the output name is taken between its choice and the first write: then the same entry again,
    // under the next free name.
    for (;;) {
        g_entry = Entry{};
        g_entry.input = entry;
        ClearFailureCause();
        char output[kPathBytes] = "";
        const char* notAFile = fits ? NotAFile(input) : nullptr;
        r = E_FAIL;
        std::string noOutput;
        if (!fits) {
            NoteFailureCause(tooLong);
        } else if (const char* why = UnqueueableName(input)) {
            NoteFailureCause(why);  // queued by other means than the program's own
        } else if (notAFile) {
            NoteFailureCause(notAFile);
        } else if (!MakeOutputPath(input, mivo::OutputFormat, output, sizeof output, &noOutput)) {
            NoteFailureCause(noOutput);
        } else {
            if (!FormatExtension(mivo::OutputFormat)) NoteFailureCause("no target format chosen");
            g_entry.output = output;
            WatchSource(input);
            WCHAR wideInput[kPathBytes], wideOutput[kPathBytes];
            ToWide(input, wideInput);
            ToWide(output, wideOutput);
            g_entry.building = true;
            r = Graphs().build(mivo::OutputFormat, wideInput, wideOutput, mainWindow, mivo::Quality);
            g_entry.building = false;
            if (g_stopWaits || !IsWindow(list)) return StopAfterBuild(mainWindow);
            if (SUCCEEDED(r)) CreateOutputOnlyWhereNoneExists();
        }

        Graphs().determineDuration();
        double duration = 0;
        Graphs().getDurationSeconds(&duration);
        SendDlgItemMessageA(mainWindow, IDC_PROGRESS, PBM_SETRANGE32, 0, WholeSeconds(duration));
        g_entry.outputLimit = OutputLimit(mivo::OutputFormat);
        SetTimer(mainWindow, 0, 1000, nullptr);

        if (SUCCEEDED(r)) {
            AppendLog("GraphBuilding for file <%s> ok.", input);
            r = Graphs().run();
            if (r == kNameTaken) {
                AppendLog("Output file <%s> was created meanwhile; taking the next free name.", output);
                Graphs().destroy();
                continue;
            }
            if (SUCCEEDED(r)) {
                AppendLog("Starting the graph ok.");
                NoteOutputMade();
            } else {
                AppendFailure("Starting the graph failed !");
                LogFailureReason(input, r);
            }
        } else {
            AppendFailure("GraphBuilding for file <%s> failed !", input);
            LogFailureCause(input, BuildFailureCause(r));
        }
        break;
    }
    if (SUCCEEDED(r)) return r;

    // The file leaves the queue; the next one is taken from the message loop.
    LRESULT selected = SendMessageA(list, LB_GETCURSEL, 0, 0);
    if (selected == LB_ERR) return r;
    RemoveEntry(mainWindow, selected);
    Graphs().destroy();
    RequestNextEntry(mainWindow);
    return S_FALSE;
}

}  // namespace

HRESULT StartNextConversion(HWND mainWindow) {
    try {
        return StartEntry(mainWindow);
    } catch (const std::exception& e) {
        return FailEntry(mainWindow, e);
    }
}

void OnNextEntry(HWND mainWindow, WPARAM request) {
    if (request != g_nextRequest || !Converting || g_entry.building) return;
    // What the entries before left to paint (the list they left) is shown before the next one is taken.
    UpdateWindow(mainWindow);
    StartNextConversion(mainWindow);
}

bool StopWaitsForBuild(bool close) {
    if (!g_entry.building) return false;
    g_stopWaits = true;
    g_closeWaits = g_closeWaits || close;
    HoldQuestions(true);
    return true;
}

int StopConversion(HWND mainWindow) {
    KillTimer(mainWindow, 0);
    ++g_nextRequest;  // no next entry after this
    Converting = false;
    // A run cut short (Abort, a close, a signal) leaves what its graph wrote: the log says which file that is. One
    // line for each path, so that two long ones still fit a line each.
    if (Graphs().currentGraph() && !g_entry.output.empty()) {
        AppendLog("Conversion of file <%s> cut short.", g_entry.input.c_str());
        if (PathTaken(g_entry.output.c_str())) {
            AppendLog("Its partial output <%s> stays.", g_entry.output.c_str());
        } else {
            AppendLog("It had not written <%s> yet.", g_entry.output.c_str());
        }
    }
    Graphs().destroy();
    ClearProgress(mainWindow);
    AppendLog("Conversion stopped.");
    CopyLogToClipboard(mainWindow);
    return 0;
}

void OnStartCommand(HWND mainWindow) {
    Converting = true;
    AppendLog("Conversion started");
    Enable(mainWindow, IDC_START, FALSE);
    if (FAILED(StartNextConversion(mainWindow))) return;  // the run has already been stopped
    for (int id : kIdleOnlyControls) Enable(mainWindow, id, FALSE);
    for (int k = 0; k < 7; ++k)
        if (k != mivo::OutputFormat) Enable(mainWindow, IDC_FORMAT_FIRST + k, FALSE);
    Enable(mainWindow, IDC_ABORT, TRUE);
}

void OnAbortCommand(HWND mainWindow) {
    Converting = false;
    AppendLog("Manual stop requested");
    StopConversion(mainWindow);
    Enable(mainWindow, IDC_START, TRUE);
    Enable(mainWindow, IDC_ABORT, FALSE);
    for (int id : kIdleOnlyControls) Enable(mainWindow, id, TRUE);
    for (int k = 0; k < 7; ++k) Enable(mainWindow, IDC_FORMAT_FIRST + k, TRUE);
    MessageBeep(MB_OK);
}

namespace {

void TimerTick(HWND mainWindow) {
    SourceShrank();
    if (OutputRanPastItsSource()) {
        // Stopped where it is: the rest would only repeat pictures.
        Graphs().destroy();
        Ending ending;
        ending.overran = true;
        ending.sourceShrank = g_entry.sourceShrank;
        LogVerdict(g_entry.input, ending, Judge(ending));
        NextEntry(mainWindow);
        return;
    }
    double position = 0;
    if (FAILED(Graphs().getCurrentPositionSeconds(&position))) position = 0;
    if (!(position > 0)) return;
    SendDlgItemMessageA(mainWindow, IDC_PROGRESS, PBM_SETPOS, static_cast<WPARAM>(WholeSeconds(position)), 0);
    LONG percent = 0;
    if (const SkinControl* bar = MainSkin ? MainSkin->FindById(IDC_PROGRESS) : nullptr) {
        const double range = static_cast<double>(bar->maximum) - bar->minimum;
        if (range > 0) percent = static_cast<LONG>(std::trunc(bar->position * 100.0 / range));
    }
    char title[64];
    snprintf(title, sizeof title, "%s (%d %%)", "Mivo", percent);
    SetWindowTextA(mainWindow, title);
}

void GraphNotify(HWND mainWindow) {
    IGraphBuilder* graph = Graphs().currentGraph();
    if (!graph) return;
    com::Ptr<IMediaEvent> events = com::Query<IMediaEvent>(graph);
    if (!events) return;
    LONG code = 0;
    LONG_PTR p1 = 0, p2 = 0;
    // The graph queues an event before it posts its message, so there is nothing to wait for: a message
    // that finds no event (its graph already gone) must not hold the window thread.
    if (FAILED(events->GetEvent(&code, &p1, &p2, 0))) return;
    Trace("Graph signaled event. EventCode:%lx, Param1:%lx, Param2:%lx", code, static_cast<LONG>(p1),
          static_cast<LONG>(p2));
    // A filter that tells why it failed does so before its error abort: the reason stands above the failure.
    if (code == EC_ERRORABORTEX && p2) {
        const std::string reason = win32::WideToUtf8(reinterpret_cast<LPCWSTR>(p2));
        AppendFailure("Conversion error: %s", reason.c_str());
        g_entry.reasonGiven = true;
    }
    const bool finished = code == EC_COMPLETE || code == EC_USERABORT || code == EC_ERRORABORT;
    Ending ending;
    ending.code = code;
    ending.result = static_cast<HRESULT>(p1);
    // Asked before the graph goes: the run it tells of is the graph's.
    ending.overran = code == EC_COMPLETE && Converting && OutputRanPastItsSource();
    ending.noPicture = code == EC_COMPLETE && Converting && OutputHasNoPicture();
    // So is a resource that ran out while it ran: its output was written whole or not by then, whatever taking the
    // graph apart meets.
    if (code != EC_USERABORT) ending.resourceFailure = ResourceFailure();
    // The graph goes before the event's parameters are freed: hold the interface across it.
    if (finished) Graphs().destroy();
    events->FreeEventParams(code, p1, p2);
    events.Reset();
    if (finished && Converting) {
        // A source that lost bytes while it was read ends early or in a read error: that is the cause. So is a read
        // that failed, however the graph ended.
        ending.sourceShrank = code != EC_USERABORT && SourceShrank();
        if (code != EC_USERABORT && !ending.sourceShrank) ending.readError = SourceReadError();
        ending.outputGone = code == EC_COMPLETE ? OutputGone() : nullptr;
        LogVerdict(g_entry.input, ending, Judge(ending));
        NextEntry(mainWindow);
    }
}

}  // namespace

void OnTimerTick(HWND mainWindow) {
    if (!Converting) return;
    try {
        TimerTick(mainWindow);
        // An event whose message could not be posted (no memory for it) is taken here: the run does not wait
        // for a message that never comes.
        if (Converting) GraphNotify(mainWindow);
    } catch (const std::exception& e) {
        FailEntry(mainWindow, e);
    }
}

LRESULT OnGraphNotify(HWND mainWindow) {
    try {
        GraphNotify(mainWindow);
    } catch (const std::exception& e) {
        FailEntry(mainWindow, e);
    }
    return 0;
}
