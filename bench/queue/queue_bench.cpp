// The converter's own work per queue entry as the queue grows, headless on virtual time: files that fail at once
// (names of missing files, the run going back to the message loop between entries) and entries removed with the
// remove button (the list's extent kept up to date). Time per entry at 100, 1,000 and 2,000 entries; the peer
// column is the same work at 100 entries, so the ratio shows whether the time per entry stays flat as the queue
// grows (1.00: flat). Processor time of this thread (the run is all on the window thread), best of
// MIVO_BENCH_ROUNDS rounds (default 3). Not a timed test: a goal to look at, flat within noise.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/log.h"
#include "app/shell.h"
#include "bench_table.h"
#include "platform/ui/ui.h"
#include "platform/win32/clock.h"
#include "platform/win32/windows.h"

namespace fs = std::filesystem;
using mivo::bench::ThreadSeconds;

namespace {

constexpr int kSizes[] = {100, 1000, 2000};

void Queue(const std::string& name) {
    SendDlgItemMessageA(hMainWindow, IDC_QUEUE, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(name.c_str()));
}

LRESULT Queued() { return SendDlgItemMessageA(hMainWindow, IDC_QUEUE, LB_GETCOUNT, 0, 0); }

// Names of missing files, each of its own length (the list's widest one changes as they go): 40 to 139 bytes.
std::string MissingName(const std::string& folder, int i) {
    return folder + "/missing " + std::string(static_cast<size_t>(20 + (i * 37) % 100), 'x') + std::to_string(i) +
           ".vob";
}

// Seconds per entry of a run through `count` failing files.
double FailingRun(const std::string& folder, int count) {
    for (int i = 0; i < count; ++i) Queue(MissingName(folder, i));
    UpdateListExtent(hMainWindow);
    const double t0 = ThreadSeconds();
    SendMessageA(hMainWindow, WM_COMMAND, IDC_START, 0);
    while (Converting) ui::PumpMessages();
    const double t = ThreadSeconds() - t0;
    if (Queued() != 0) {
        std::fprintf(stderr, "queue bench: %ld entries left after the run\n", static_cast<long>(Queued()));
        std::exit(1);
    }
    return t / count;
}

// Seconds per removal of the first 100 entries of a queue of `count` (all of them for 100).
double Removals(const std::string& folder, int count) {
    for (int i = 0; i < count; ++i) Queue(MissingName(folder, i));
    UpdateListExtent(hMainWindow);
    const int removals = 100;
    const double t0 = ThreadSeconds();
    for (int i = 0; i < removals; ++i) {
        SendDlgItemMessageA(hMainWindow, IDC_QUEUE, LB_SETCURSEL, 0, 0);
        SendMessageA(hMainWindow, WM_COMMAND, IDC_REMOVE, 0);
    }
    const double t = ThreadSeconds() - t0;
    SendDlgItemMessageA(hMainWindow, IDC_QUEUE, LB_RESETCONTENT, 0, 0);
    UpdateListExtent(hMainWindow);
    return t / removals;
}

std::string PerSecond(double seconds, const char* unit) { return mivo::bench::Rate(1.0, seconds, unit); }

}  // namespace

int main() {
    setenv("MIVO_UI", "headless", 1);
    const std::string work = (fs::temp_directory_path() / ("mivo_queue_bench_" + std::to_string(getpid()))).string();
    fs::create_directories(work);
    setenv("MIVO_REGISTRY", (work + "/registry.txt").c_str(), 1);
    // The splash's three seconds pass on virtual time.
    win32::UseVirtualClock(1000000);
    win32::SetSleepAdvancesClock(true);
    if (StartApplication(nullptr, "") != 0) {
        std::fprintf(stderr, "queue bench: the program did not start\n");
        return 1;
    }
    const int rounds = mivo::bench::Rounds(3);
    double failing[3] = {0, 0, 0}, removing[3] = {0, 0, 0};
    for (int r = 0; r < rounds; ++r) {
        for (int k = 0; k < 3; ++k) {
            const double f = FailingRun(work, kSizes[k]);
            if (r == 0 || f < failing[k]) failing[k] = f;
            const double d = Removals(work, kSizes[k]);
            if (r == 0 || d < removing[k]) removing[k] = d;
        }
    }
    for (int k = 0; k < 3; ++k) {
        mivo::bench::Row("queue", "failing files, queue of " + std::to_string(kSizes[k]),
                         PerSecond(failing[k], "entries/s"), "the same at 100: " + PerSecond(failing[0], "entries/s"),
                         failing[0] / failing[k], "same work");
    }
    for (int k = 0; k < 3; ++k) {
        mivo::bench::Row("queue", "removals from a queue of " + std::to_string(kSizes[k]),
                         PerSecond(removing[k], "removals/s"), "the same at 100: " + PerSecond(removing[0], "removals/s"),
                         removing[0] / removing[k], "same work");
    }
    // 2,000 removals: a whole queue of 2,000 emptied with the remove button.
    for (int i = 0; i < 2000; ++i) Queue(MissingName(work, i));
    UpdateListExtent(hMainWindow);
    const double t0 = ThreadSeconds();
    while (Queued() > 0) {
        SendDlgItemMessageA(hMainWindow, IDC_QUEUE, LB_SETCURSEL, 0, 0);
        SendMessageA(hMainWindow, WM_COMMAND, IDC_REMOVE, 0);
    }
    const double all = (ThreadSeconds() - t0) / 2000;
    mivo::bench::Row("queue", "2,000 removals emptying a queue of 2,000", PerSecond(all, "removals/s"),
                     "removals at 100: " + PerSecond(removing[0], "removals/s"), removing[0] / all, "same work");
    PostMessageA(hMainWindow, WM_COMMAND, IDC_CLOSE, 0);
    FinishApplication(RunMessageLoop());
    fs::remove_all(work);
    return 0;
}
