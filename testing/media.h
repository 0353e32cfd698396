// Helpers every test may use: a scratch folder per test binary, running the outside oracles,
// reading files and comparing pictures.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

namespace mivo::testing {

// The test binary's scratch folder (MIVO_TEST_SCRATCH, else a folder under /tmp), created on demand.
std::string ScratchDir();
// ScratchDir() + "/" + name.
std::string ScratchPath(const std::string& name);
// A path of exactly `bytes` bytes ending in "/" + leaf, under `base`, through folders of at most 200 bytes that it
// creates (leaf itself is not created). Tests of path limits build their paths with it, so that they hold wherever
// the scratch folder lies. One byte between base and "/" + leaf takes no folder: that length fails the test.
std::string PathOfLength(const std::string& base, size_t bytes, const std::string& leaf);
// The build's bin folder (MIVO_BIN, else ".") + "/" + name: where the deliverables are.
std::string BinPath(const std::string& name);

struct CommandResult {
    int exitCode = -1;
    std::string output;  // stdout and stderr together
};
// Runs a shell command line and captures what it prints.
CommandResult Run(const std::string& commandLine);
// True when a program is on PATH.
bool HaveTool(const std::string& name);
// Success when every named program is on PATH; else a failure naming the missing ones. The oracles (ffmpeg,
// ffprobe, sox, Xvfb) belong to the test set-up (scripts/deps installs them), so a test that needs one
// asserts it: ASSERT_TRUE(RequireTools({"ffmpeg", "sox"})).
::testing::AssertionResult RequireTools(std::initializer_list<const char*> names);

// The desktop a display test runs on: a bare X server, or one with a window manager (openbox, or fluxbox and icewm
// where another window manager's own ways matter).
enum class Desktop { Bare, Openbox, Fluxbox, Icewm };
const char* DesktopName(Desktop desktop);
// A command line that runs `command` on a virtual X server of its own (a screen of `size`, a free display number,
// so tests run side by side); under a window manager, it manages the screen before the command starts and stops
// with it.
std::string OnVirtualDisplay(Desktop desktop, const std::string& command, const std::string& size = "1280x1024");
// The command line that runs `command` under that desktop's window manager on the display in DISPLAY (for a
// bare server, the command itself).
std::string UnderWindowManager(Desktop desktop, const std::string& command);
// The command line that becomes that desktop's window manager on the display in DISPLAY (its process is the window
// manager's), with its default settings and what it keeps of its own in `home`; with `replace` it takes the screen
// over from the one running (openbox and icewm yield it to each other; fluxbox neither takes nor yields it).
std::string WindowManagerCommand(Desktop desktop, const std::string& home, bool replace = false);

// Makes `path` with ffmpeg unless it is already there, made by the same `args` (media is cached per build tree).
// `args` is everything between "ffmpeg -y -v error" and the output path. Fails the test on error. The file is
// stamped as modified a minute ago: a finished file (see SetModifiedAgo).
void MakeMedia(const std::string& path, const std::string& args);

// A shell command line running in another process; the destructor ends it (SIGKILL) if it still runs.
class Background {
public:
    explicit Background(const std::string& commandLine);
    ~Background();
    Background(const Background&) = delete;
    Background& operator=(const Background&) = delete;
    // Waits for the process to end; its exit status (-1 when it was killed or never started).
    int Wait();
    // Waits (up to 20 s) until the process holds `path` open on its descriptor `fd`.
    bool Holds(const std::string& path, int fd) const;
    // Sends the process a signal, while it runs.
    void Signal(int signal) const;
    // Whether the process has ended (Wait then gives its status at once).
    bool Ended();

private:
    pid_t pid_ = -1;
    int status_ = -1;
};

// Sets a file's modification time to `seconds` before now (after now when negative).
void SetModifiedAgo(const std::string& path, double seconds);

std::vector<uint8_t> ReadFileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes);
// How many times `action` puts a new file in place of the one at `path` (by a rename over it, as an atomic save does).
int FileReplacements(const std::string& path, const std::function<void()>& action);

// Peak signal-to-noise ratio of two 8-bit planes (99 when identical); and the largest difference.
double Psnr(const uint8_t* a, const uint8_t* b, size_t count);
int MaxAbsDiff(const uint8_t* a, const uint8_t* b, size_t count);

}  // namespace mivo::testing
