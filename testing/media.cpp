/*
 * Gives the media tests their scratch paths, shell commands, generated media, background processes
 * and byte comparisons. Run is the base for foreground commands: the tool checks and MakeMedia go
 * through it, while Background spawns a shell and keeps its process id until the process is
 * reaped. MakeMedia keeps finished files between runs, with the arguments that made them stored
 * beside each one. Several helpers report failures through GoogleTest instead of returning them.
 */
#include "testing/media.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace mivo::testing {

std::string ScratchDir() {
    // The environment is read on the first call only; a later change of the variable has no
    // effect.
    static const std::string dir = [] {
        std::string d;
        if (const char* env = std::getenv("MIVO_TEST_SCRATCH")) d = env;
        else d = "/tmp/mivo-test-" + std::to_string(getuid());
        std::filesystem::create_directories(d);
        return d;
    }();
    return dir;
}

std::string ScratchPath(const std::string& name) { return ScratchDir() + "/" + name; }

// `bytes` counts the whole path. With base "/tmp", leaf "a.mkv" and 20 bytes, room is 20 - 4 - 1 -
// 5 = 10: one folder of a separator and nine letters, then "/a.mkv". A length too short for base
// and leaf leaves no room and fails the check at the end.
std::string PathOfLength(const std::string& base, size_t bytes, const std::string& leaf) {
    std::string path = base;
    // The folders between take the room left, each a separator and a name of 1 to 200 bytes: none may leave a
    // single byte behind it, which no folder can take.
    size_t room = bytes > base.size() + 1 + leaf.size() ? bytes - base.size() - 1 - leaf.size() : 0;
    if (room == 1) {
        ADD_FAILURE() << "no path of " << bytes << " bytes ends in /" << leaf << " under " << base
                      << ": the one byte between takes no folder";
        return path + "/" + leaf;
    }
    while (room >= 2) {
        size_t part = std::min<size_t>(room, 201);
        // A room of 202 is split into 200 and 2, not 201 and 1.
        if (room - part == 1) --part;
        path += "/" + std::string(part - 1, 'p');
        room -= part;
    }
    std::filesystem::create_directories(path);
    path += "/" + leaf;
    EXPECT_EQ(path.size(), bytes) << path;
    return path;
}

std::string BinPath(const std::string& name) {
    const char* bin = std::getenv("MIVO_BIN");
    return std::string(bin ? bin : ".") + "/" + name;
}

CommandResult Run(const std::string& commandLine) {
    CommandResult r;
    std::string cmd = commandLine + " 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return r;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.output.append(buf, n);
    // The output has been read to its end by now, so the command cannot be stuck on a full pipe
    // while pclose waits. A shell killed by a signal has no exit code and gives -1.
    int status = pclose(p);
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

// Run appends its 2>&1 after this redirection, so both streams are discarded and only the exit
// code counts.
bool HaveTool(const std::string& name) { return Run("command -v " + name + " >/dev/null").exitCode == 0; }

::testing::AssertionResult RequireTools(std::initializer_list<const char*> names) {
    std::string missing;
    // All names are tried before failing, so that one run lists everything that is missing.
    for (const char* n : names)
        if (!HaveTool(n)) missing += std::string(missing.empty() ? "" : ", ") + n;
    if (missing.empty()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "oracle tool missing: " << missing
                                         << " (part of the test set-up: scripts/deps installs it)";
}

// The window managers' names are also passed unquoted to the scripts below, so each must stay a
// single shell word.
const char* DesktopName(Desktop desktop) {
    switch (desktop) {
        case Desktop::Bare: return "bare X server";
        case Desktop::Openbox: return "openbox";
        case Desktop::Fluxbox: return "fluxbox";
        case Desktop::Icewm: return "icewm";
    }
    return "?";
}

std::string UnderWindowManager(Desktop desktop, const std::string& command) {
    if (desktop == Desktop::Bare) return command;
    // The command is appended unquoted: its words become arguments of the wrapper, but an operator
    // such as ";" would be taken by the outer shell.
    return std::string("'" MIVO_TESTING_DIR "/with-window-manager' ") + DesktopName(desktop) + " " + command;
}

std::string WindowManagerCommand(Desktop desktop, const std::string& home, bool replace) {
    return std::string("'" MIVO_TESTING_DIR "/window-manager' ") + DesktopName(desktop) + " '" + home + "'" +
           (replace ? " --replace" : "");
}

std::string OnVirtualDisplay(Desktop desktop, const std::string& command, const std::string& size) {
    // The display wraps the window manager, which wraps the command, so each starts inside the one
    // it needs.
    return "'" MIVO_TESTING_DIR "/on-virtual-display' " + size + " " + UnderWindowManager(desktop, command);
}

void MakeMedia(const std::string& path, const std::string& args) {
    // A file made by other arguments (a test changed its media) is made again, not reused from an older run.
    const std::string recipe = path + ".args";
    struct stat st;
    if (stat(path.c_str(), &st) == 0 && st.st_size > 0) {
        std::ifstream r(recipe);
        const std::string made((std::istreambuf_iterator<char>(r)), std::istreambuf_iterator<char>());
        // A missing recipe reads as an empty string, so a file without one is made again unless
        // the arguments are empty too.
        if (made == args) return;
    }
    std::string tmp = path + ".part" + std::to_string(getpid());
    // Keep the container of the final name: ffmpeg picks the muxer from the extension.
    auto dot = path.rfind('.');
    // For process 42, "/tmp/clip.avi" becomes "/tmp/clip.part42.avi". In "/tmp/a.b/clip" a slash
    // follows the last dot, so that dot is no extension and the suffix stays at the end.
    if (dot != std::string::npos && path.find('/', dot) == std::string::npos)
        tmp = path.substr(0, dot) + ".part" + std::to_string(getpid()) + path.substr(dot);
    auto r = Run("ffmpeg -y -nostdin -v error " + args + " '" + tmp + "'");
    // A failed assertion returns from this function only; the calling test goes on unless it
    // checks for the failure.
    ASSERT_EQ(r.exitCode, 0) << "ffmpeg failed making " << path << ":\n" << r.output;
    // Stamped a minute back: a finished file, as inputs usually are (the system file reader takes a file modified
    // within the last few seconds as one still being recorded).
    SetModifiedAgo(tmp, 60);
    // The final name appears only once the file is complete. The recipe follows, so a run
    // interrupted between the two makes the file again.
    std::filesystem::rename(tmp, path);
    std::ofstream(recipe, std::ios::trunc) << args;
}

Background::Background(const std::string& commandLine) {
    const char* argv[] = {"sh", "-c", commandLine.c_str(), nullptr};
    // pid_ is the shell's: Signal and Holds act on the program itself only if the shell replaces
    // itself with it, as "exec" makes it do. After a failed spawn, -1 turns the other methods into
    // no-ops.
    if (posix_spawn(&pid_, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) pid_ = -1;
}

Background::~Background() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    Wait();
}

int Background::Wait() {
    if (pid_ <= 0) return status_;
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    // Once reaped, the number may be given to another process, so it is dropped before a later
    // Signal could use it. Further calls return the stored status.
    pid_ = -1;
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return status_;
}

void Background::Signal(int signal) const {
    if (pid_ > 0) kill(pid_, signal);
}

bool Background::Ended() {
    if (pid_ <= 0) return true;
    int status = 0;
    // WNOHANG gives 0 while the process runs. Once it has ended this call reaps it, so the status
    // is kept for a later Wait.
    if (waitpid(pid_, &status, WNOHANG) != pid_) return false;
    pid_ = -1;
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return true;
}

bool Background::Holds(const std::string& path, int fd) const {
    struct stat want {};
    if (pid_ <= 0 || stat(path.c_str(), &want) != 0) return false;
    const std::string entry = "/proc/" + std::to_string(pid_) + "/fd/" + std::to_string(fd);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The process may not have opened the file yet, so this polls every 10 ms for up to 20 s.
    // Device and inode are compared, not names; the file must exist beforehand, and one that
    // replaces it later does not match.
    while (std::chrono::steady_clock::now() < end) {
        struct stat st {};
        if (stat(entry.c_str(), &st) == 0 && st.st_dev == want.st_dev && st.st_ino == want.st_ino) return true;
        usleep(10000);
    }
    return false;
}

void SetModifiedAgo(const std::string& path, double seconds) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    // Working in whole nanoseconds handles the borrow: 0.5 s before 100.2 s is 99700000000 ns,
    // split into 99 s and 700000000 ns.
    const auto ns = int64_t(now.tv_sec) * 1000000000 + now.tv_nsec - int64_t(std::llround(seconds * 1e9));
    const timespec times[2] = {{time_t(ns / 1000000000), long(ns % 1000000000)},
                               {time_t(ns / 1000000000), long(ns % 1000000000)}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

std::vector<uint8_t> ReadFileBytes(const std::string& path) {
    std::ifstream f(path, std::ios::binary | std::ios::ate);
    if (!f) return {};
    const std::streamoff size = f.tellg();
    if (size < 0) {
        f.clear();
        f.seekg(0);
        return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    }
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    f.seekg(0);
    f.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // A file that shrank after it was measured yields only the bytes read.
    bytes.resize(static_cast<size_t>(f.gcount()));
    return bytes;
}

void WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

int FileReplacements(const std::string& path, const std::function<void()>& action) {
    const std::filesystem::path file(path);
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    EXPECT_GE(watch, 0);
    // Creations too: the kernel merges a run of identical events into one, and each save creates its new file first.
    EXPECT_GE(inotify_add_watch(watch, file.parent_path().c_str(), IN_MOVED_TO | IN_CREATE), 0) << path;
    action();
    int count = 0;
    alignas(inotify_event) char events[1 << 16];
    // The watch is non-blocking, so an empty queue ends the loop instead of hanging. Saves must
    // therefore be finished when the action returns.
    for (ssize_t n; (n = read(watch, events, sizeof events)) > 0;) {
        for (ssize_t at = 0; at < n;) {
            const auto* e = reinterpret_cast<const inotify_event*>(events + at);
            if ((e->mask & IN_MOVED_TO) && e->len > 0 && file.filename() == e->name) ++count;
            // Records vary in length: the name after the fixed header is padded, and len includes
            // the padding.
            at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
        }
    }
    close(watch);
    return count;
}

double Psnr(const uint8_t* a, const uint8_t* b, size_t count) {
    double se = 0;
    for (size_t i = 0; i < count; ++i) {
        double d = double(a[i]) - double(b[i]);
        se += d * d;
    }
    // Equal data would divide by zero below, so 99 stands for the infinite result. If every byte
    // is off by 1, the mean square error is 1 and the result about 48.13 dB.
    if (se == 0 || count == 0) return 99.0;
    double mse = se / double(count);
    return 10.0 * std::log10(255.0 * 255.0 / mse);
}

// Shows a single outlier that Psnr would average away: 3 against 250 gives 247 however many bytes
// agree. A count of 0 gives 0.
int MaxAbsDiff(const uint8_t* a, const uint8_t* b, size_t count) {
    int m = 0;
    for (size_t i = 0; i < count; ++i) m = std::max(m, std::abs(int(a[i]) - int(b[i])));
    return m;
}

}  // namespace mivo::testing
