// The converter program run in the test's process on a queue of real files: started, its Start button pressed, the
// queue converted on the real clock through the installed stand-ins, closed; what the log and the registry say after.
// Shared by the tests that run many queues in one process (resource failures, damaged sources).
#pragma once

#include <gtest/gtest.h>

#include <sys/prctl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "app/log.h"
#include "app/settings.h"
#include "app/shell.h"
#include "platform/win32/registry.h"
#include "platform/win32/windows.h"
#include "testing/media.h"

namespace programruns {

// Registers the installed stand-ins the program's graphs use, from the build.
inline void RegisterServers() {
    const char* bin = getenv("MIVO_BIN");
    ASSERT_TRUE(bin);
    for (const char* library : {"quartz.so", "qmedia.so", "qdv.so", "oxelAudio.so", "oxelVideo.so", "oxelEncode.so",
                                "vfwcodecs.so", "SampleRater.so"}) {
        const auto r = mivo::testing::Run(std::string("'") + bin + "/regsvr' '" + bin + "/" + library + "'");
        ASSERT_EQ(r.exitCode, 0) << r.output;
    }
}

inline void SetSetting(const char* name, const std::string& text) {
    RegCreateKeyPath(HKEY_LOCAL_MACHINE, kSettingsKey, "");
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyA(HKEY_LOCAL_MACHINE, kSettingsKey, &key), ERROR_SUCCESS);
    RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                   static_cast<DWORD>(text.size() + 1));
    RegCloseKey(key);
}

// Stores the text of a setting as Setting gave it ("<missing>": none).
inline void RestoreSetting(const char* name, const std::string& text) {
    if (text != "<missing>") return SetSetting(name, text);
    HKEY key = nullptr;
    if (RegOpenKeyA(HKEY_LOCAL_MACHINE, kSettingsKey, &key) != ERROR_SUCCESS) return;
    RegDeleteValueA(key, name);
    RegCloseKey(key);
}

// The stored text of a setting, or "<missing>".
inline std::string Setting(const char* name) {
    HKEY key = nullptr;
    if (RegOpenKeyA(HKEY_LOCAL_MACHINE, kSettingsKey, &key) != ERROR_SUCCESS) return "<missing>";
    char buf[400] = {};
    DWORD type = 0, n = sizeof buf - 1;
    const LSTATUS s = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<LPBYTE>(buf), &n);
    RegCloseKey(key);
    return s == ERROR_SUCCESS ? std::string(buf) : "<missing>";
}

inline size_t Occurrences(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// The text after `prefix` to the end of its line, or "" when the log has no such line.
inline std::string LineAfter(const std::string& log, const std::string& prefix) {
    const size_t at = log.find(prefix);
    if (at == std::string::npos) return "";
    const size_t from = at + prefix.size();
    return log.substr(from, log.find_first_of("\r\n", from) - from);
}

// Starts the program on the command line's files, past its splash on virtual time; the rest runs on the real clock.
inline void Start(const std::string& commandLine) {
    win32::UseVirtualClock(1000000);
    win32::SetSleepAdvancesClock(true);
    ClearLog();
    EXPECT_EQ(StartApplication(nullptr, commandLine.c_str()), 0);
    win32::SetSleepAdvancesClock(false);
    win32::UseRealClock();
}

// The output path the program gives a source in `dest` for `format`.
inline std::string OutputOf(const std::string& source, int format, const std::string& dest) {
    return dest + "/" + std::filesystem::path(source).stem().string() + "." + FormatExtension(format);
}

// Aborts the process, saying which run it was, when a run outlasts its deadline: a hang is a finding, and the runs
// after it would only wait too.
class Watchdog {
public:
    explicit Watchdog(bool say = false) : m_say(say), m_thread([this] { Watch(); }) {}
    ~Watchdog() {
        m_stop = true;
        m_thread.join();
    }
    void Begin(const std::string& what) {
        // Named in the output as it starts when a long run is followed (its on-demand form).
        if (m_say) fprintf(stderr, "run: %s\n", what.c_str());
        snprintf(m_what, sizeof m_what, "%s", what.c_str());
        m_since = Now();
    }
    void End() { m_since = 0; }

private:
    static int64_t Now() {
        return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
    void Watch() {
        while (!m_stop) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            const int64_t since = m_since;
            if (since && Now() - since > kDeadlineSeconds) {
                fprintf(stderr, "%s still runs after %d s: a hang\n", m_what, kDeadlineSeconds);
                // Where every thread waits, as gdb sees them, when it is there.
                prctl(PR_SET_PTRACER, PR_SET_PTRACER_ANY, 0, 0, 0);
                const std::string stacks = "gdb -p " + std::to_string(getpid()) +
                                           " -batch -ex 'thread apply all bt 40' 1>&2 2>/dev/null";
                if (std::system(stacks.c_str()) != 0) fprintf(stderr, "(no stacks: gdb did not run)\n");
                std::abort();
            }
        }
    }
    static constexpr int kDeadlineSeconds = 120;
    const bool m_say;
    char m_what[200] = "";
    std::atomic<int64_t> m_since{0};
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

struct QueueRun {
    std::string log;
    // What is wrong with the registry after the close ("" when it reads and each setting holds what it held before
    // the close or what the close saved).
    std::string registryWrong;
};

// Converts `sources` to `format` into a fresh `dest` and closes the program. `started` runs once the program is up,
// before its Start button is pressed; `closed` once it has closed, before anything else is looked at.
inline QueueRun ConvertQueue(const std::vector<std::string>& sources, int format, const std::string& dest,
                             const std::function<void()>& started = {}, const std::function<void()>& closed = {}) {
    QueueRun run;
    std::filesystem::remove_all(dest);
    std::filesystem::create_directories(dest);
    SetSetting("OutputFolder", dest);
    SetSetting("OutputFormat", std::to_string(format));
    // Every queue starts from the quality stored before the first: a close whose save failed keeps the one written
    // below while the program ran, and the next queue would convert at that quality.
    static const std::string quality = Setting("Quality");
    RestoreSetting("Quality", quality);
    std::string commandLine;
    for (const std::string& s : sources) commandLine += "\"" + s + "\" ";
    Start(commandLine);
    // A stored setting the program holds otherwise, so that its close has a change to save.
    SetSetting("Quality", "7");
    if (started) started();
    SendMessageA(hMainWindow, WM_COMMAND, IDC_START, 0);
    while (Converting) {
        ui::PumpMessages();
        Sleep(5);
    }
    // A post that finds no memory for its message is made again, as a user clicks again: while a fault is armed the
    // one post may be the call that fails, and the close never came.
    while (!PostMessageA(hMainWindow, WM_CLOSEREQUEST, 0, 0)) Sleep(5);
    FinishApplication(RunMessageLoop());
    if (closed) closed();
    run.log = LogText();
    if (const std::string problem = win32::RegistryProblem(); !problem.empty()) {
        run.registryWrong = problem;
    } else if (Setting("OutputFolder") != dest || Setting("OutputFormat") != std::to_string(format)) {
        run.registryWrong = "the stored destination is " + Setting("OutputFolder") + ", format " + Setting("OutputFormat");
    } else if (Setting("Quality") != std::to_string(mivo::Quality) && Setting("Quality") != "7") {
        run.registryWrong = "the stored quality is " + Setting("Quality");
    }
    return run;
}

}  // namespace programruns
