/*
 * Exercises the Windows-style events, semaphores, mutexes, threads, critical sections, interlocked
 * operations, clock, last error, debug output and page allocation against their expected results.
 * Blocking behaviour is tested by starting a thread, pausing to see that it stays blocked, then
 * signalling the object or moving the virtual clock and joining. The clock mode is shared by the
 * whole process, so tests that switch it restore the real clock before they end. Effects that
 * cross or cover a whole process, such as named mutexes, priority classes and the debug variable,
 * are checked through a helper program.
 */
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/win32/tests/child.h"
#include "platform/win32/windows.h"
#include "testing/media.h"

namespace {

// Spins (yielding) until `pred` holds or a generous real-time bound passes; never asserts on speed.
template <class Pred>
bool Eventually(Pred pred) {
    // Uses the standard library's clock, so the bound still runs out while the win32 clock is
    // virtual and standing still.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Gives other threads a moment to do something they must not do.
void Settle() { std::this_thread::sleep_for(std::chrono::milliseconds(50)); }

// Restores the real clock from its destructor, so it also happens when a failed ASSERT returns
// early from the test.
struct RealClockGuard {
    ~RealClockGuard() { win32::UseRealClock(); }
};

// Four threads block on one event. After a single set, an auto-reset event must have released
// exactly one of them and a manual-reset event all four.
TEST(Events, AutoResetWakesOneWaiterManualWakesAll) {
    for (bool manual : {false, true}) {
        SCOPED_TRACE(manual ? "manual" : "auto");
        HANDLE ev = CreateEventA(nullptr, manual, FALSE, nullptr);
        ASSERT_NE(ev, nullptr);
        std::atomic<int> woken{0}, ready{0};
        std::vector<std::thread> threads;
        for (int i = 0; i < 4; ++i) {
            threads.emplace_back([&] {
                // Counted before the wait begins, so ready == 4 doesn't yet mean that all four are
                // blocked; the Settle that follows gives them time to get there.
                ++ready;
                EXPECT_EQ(WaitForSingleObject(ev, INFINITE), WAIT_OBJECT_0);
                ++woken;
            });
        }
        ASSERT_TRUE(Eventually([&] { return ready == 4; }));
        Settle();
        EXPECT_EQ(woken, 0);
        ASSERT_TRUE(SetEvent(ev));
        ASSERT_TRUE(Eventually([&] { return woken >= 1; }));
        // Gives a wrongly released second waiter time to show up before the exact count is
        // checked.
        Settle();
        if (manual) {
            EXPECT_EQ(woken, 4);
            EXPECT_EQ(WaitForSingleObject(ev, 0), WAIT_OBJECT_0);  // stays set
            ResetEvent(ev);
            EXPECT_EQ(WaitForSingleObject(ev, 0), WAIT_TIMEOUT);
        } else {
            EXPECT_EQ(woken, 1);
            EXPECT_EQ(WaitForSingleObject(ev, 0), WAIT_TIMEOUT);  // consumed by the one waiter
            // One set per waiter: sets on an event that is still set do not add up.
            for (int i = 2; i <= 4; ++i) {
                // Waiting for woken to reach i before the next set matters: two sets in quick
                // succession could merge into one, leaving a thread blocked and the join below
                // hanging.
                SetEvent(ev);
                ASSERT_TRUE(Eventually([&] { return woken == i; }));
            }
        }
        for (auto& t : threads) t.join();
        EXPECT_EQ(woken, 4);
        EXPECT_TRUE(CloseHandle(ev));
    }
}

TEST(Events, NamedEventsShareStateInsideTheProcess) {
    HANDLE a = CreateEventA(nullptr, TRUE, FALSE, "sync_test_event");
    // The last error tells a new object from an opened one, so a successful creation has to set it
    // to ERROR_SUCCESS as well.
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    HANDLE b = CreateEventW(nullptr, TRUE, FALSE, u"sync_test_event");
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    // Two handles with different values refer to one event, which is why setting it through a
    // satisfies a wait on b.
    ASSERT_NE(a, b);
    SetEvent(a);
    EXPECT_EQ(WaitForSingleObject(b, 0), WAIT_OBJECT_0);
    // Another kind under the same name is refused.
    EXPECT_EQ(CreateSemaphoreA(nullptr, 0, 1, "sync_test_event"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    CloseHandle(a);
    CloseHandle(b);
    HANDLE c = CreateEventA(nullptr, TRUE, FALSE, "sync_test_event");
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);  // the name went with its last handle
    // The old event was left set. A time-out here shows that c is a fresh object and not the
    // earlier one reopened.
    EXPECT_EQ(WaitForSingleObject(c, 0), WAIT_TIMEOUT);
    CloseHandle(c);
}

// The same wait cases on both clocks: on the virtual clock the test moves time itself.
struct WaitCase {
    // One row of the wait table: which of two events are set beforehand, what the wait returns,
    // and which are still set afterwards. The last two fields show that a wait-any consumes just
    // the event it reports and that a failed wait-all consumes neither.
    const char* what;
    bool waitAll;
    bool setA, setB;  // auto-reset events signalled before the wait
    DWORD expected;
    bool aLeftSet, bLeftSet;
};

TEST(Waits, AnyAndAllWithTimeOutsOnBothClocks) {
    const WaitCase cases[] = {
        {"any, none set", false, false, false, WAIT_TIMEOUT, false, false},
        {"any, second set", false, false, true, WAIT_OBJECT_0 + 1, false, false},
        {"any, both set: lowest index", false, true, true, WAIT_OBJECT_0, false, true},
        {"all, one set: takes nothing", true, true, false, WAIT_TIMEOUT, true, false},
        {"all, both set", true, true, true, WAIT_OBJECT_0, false, false},
    };
    RealClockGuard guard;
    for (bool onVirtual : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(onVirtual ? "virtual: " : "real: ") + c.what);
            if (onVirtual)
                win32::UseVirtualClock(5000);
            else
                win32::UseRealClock();
            // Created anew for each row, after the clock is chosen, so no signal carries over from
            // the row before.
            HANDLE h[2] = {CreateEventA(nullptr, FALSE, c.setA, nullptr), CreateEventA(nullptr, FALSE, c.setB, nullptr)};
            const DWORD timeout = 40;
            std::atomic<bool> done{false};
            DWORD result = 0;
            uint64_t start = win32::ClockNow();
            // The wait runs in its own thread so that this one can move the clock. done is atomic
            // because it is read while the waiter runs; result is read after the join.
            std::thread waiter([&] {
                result = WaitForMultipleObjects(2, h, c.waitAll, timeout);
                done = true;
            });
            // Rows whose objects are already signalled finish without any time passing, so the
            // clock is moved just for the time-outs.
            if (onVirtual && c.expected == WAIT_TIMEOUT) {
                Settle();
                EXPECT_FALSE(done) << "virtual time has not moved";
                // 39 of the 40 milliseconds pass here and the last one below, which pins the
                // time-out to the exact millisecond.
                win32::AdvanceClock(timeout - 1);
                Settle();
                EXPECT_FALSE(done) << "one millisecond short of the time-out";
                win32::AdvanceClock(1);
            }
            waiter.join();
            EXPECT_EQ(result, c.expected);
            if (c.expected == WAIT_TIMEOUT) {
                EXPECT_GE(win32::ClockNow() - start, timeout);
            }
            // A zero time-out polls without blocking. The poll itself consumes the auto-reset
            // signal, so each event can be asked once.
            EXPECT_EQ(WaitForSingleObject(h[0], 0) == WAIT_OBJECT_0, c.aLeftSet);
            EXPECT_EQ(WaitForSingleObject(h[1], 0) == WAIT_OBJECT_0, c.bLeftSet);
            CloseHandle(h[0]);
            CloseHandle(h[1]);
        }
    }
}

TEST(Waits, InfiniteWaitAllCompletesWhenTheLastObjectArrives) {
    RealClockGuard guard;
    for (bool onVirtual : {false, true}) {
        SCOPED_TRACE(onVirtual ? "virtual" : "real");
        if (onVirtual) win32::UseVirtualClock();
        // Three kinds of object in one wait: the mutex is free from the start, the event is set
        // next, and the semaphore at zero holds the wait up until it is released.
        HANDLE h[3] = {CreateEventA(nullptr, TRUE, FALSE, nullptr), CreateSemaphoreA(nullptr, 0, 2, nullptr),
                       CreateMutexA(nullptr, FALSE, nullptr)};
        std::atomic<bool> done{false};
        DWORD result = 0;
        std::thread waiter([&] {
            result = WaitForMultipleObjects(3, h, TRUE, INFINITE);
            done = true;
            // The completed wait-all made this thread the mutex owner, and ownership belongs to
            // the thread, so the release has to happen here and not after the join.
            if (result == WAIT_OBJECT_0) ReleaseMutex(h[2]);
        });
        SetEvent(h[0]);
        // A large jump of virtual time must not end an INFINITE wait.
        if (onVirtual) win32::AdvanceClock(1000000);
        Settle();
        EXPECT_FALSE(done);
        ReleaseSemaphore(h[1], 1, nullptr);
        waiter.join();
        EXPECT_EQ(result, WAIT_OBJECT_0);
        // One count was released and the wait took it, so a poll finds zero again.
        EXPECT_EQ(WaitForSingleObject(h[1], 0), WAIT_TIMEOUT);  // the semaphore was counted down
        for (HANDLE x : h) CloseHandle(x);
        win32::UseRealClock();
    }
}

TEST(Waits, BadArgumentsFailCleanly) {
    HANDLE ev = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    // One handle more than the limit, all the same event. The two count cases use wait-any, so the
    // duplicate matters just in the third.
    HANDLE many[MAXIMUM_WAIT_OBJECTS + 1];
    for (auto& m : many) m = ev;
    struct {
        const char* what;
        DWORD count;
        const HANDLE* handles;
        BOOL all;
        DWORD error;
    } cases[] = {
        {"no objects", 0, many, FALSE, ERROR_INVALID_PARAMETER},
        {"too many", MAXIMUM_WAIT_OBJECTS + 1, many, FALSE, ERROR_INVALID_PARAMETER},
        {"one object twice in wait-all", 2, many, TRUE, ERROR_INVALID_PARAMETER},
    };
    for (const auto& c : cases) {
        SetLastError(0);
        EXPECT_EQ(WaitForMultipleObjects(c.count, c.handles, c.all, 0), WAIT_FAILED) << c.what;
        EXPECT_EQ(GetLastError(), c.error) << c.what;
    }
    EXPECT_TRUE(CloseHandle(ev));
    // ev was closed just above and no handle has been created since, so its old value must be
    // refused like null and INVALID_HANDLE_VALUE.
    for (HANDLE bad : {ev, static_cast<HANDLE>(nullptr), INVALID_HANDLE_VALUE}) {
        SetLastError(0);
        EXPECT_EQ(WaitForSingleObject(bad, 0), WAIT_FAILED);
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
        EXPECT_FALSE(CloseHandle(bad));
        EXPECT_FALSE(SetEvent(bad));
    }
}

TEST(Semaphores, CountsUpToTheMaximum) {
    HANDLE s = CreateSemaphoreA(nullptr, 1, 3, nullptr);
    LONG previous = -1;
    // The count goes from 1 to 3, and previous receives the value before the release.
    EXPECT_TRUE(ReleaseSemaphore(s, 2, &previous));
    EXPECT_EQ(previous, 1);
    // A fourth count would pass the maximum of 3, so the release is refused as a whole; the three
    // successful waits below show that the count stayed at 3.
    EXPECT_FALSE(ReleaseSemaphore(s, 1, &previous));
    EXPECT_EQ(GetLastError(), ERROR_TOO_MANY_POSTS);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_TIMEOUT);
    EXPECT_FALSE(ReleaseSemaphore(s, 0, nullptr));
    CloseHandle(s);
    // An initial count above the maximum is refused at creation.
    EXPECT_EQ(CreateSemaphoreA(nullptr, 2, 1, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(Mutexes, RecursionOwnershipAndAbandonment) {
    // Created already owned, so the wait below is a second acquisition by the same thread and two
    // releases are needed before another thread can get it.
    HANDLE m = CreateMutexA(nullptr, TRUE, nullptr);
    EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);  // owner re-enters
    std::thread other([&] {
        EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_TIMEOUT);
        EXPECT_FALSE(ReleaseMutex(m));
        EXPECT_EQ(GetLastError(), ERROR_NOT_OWNER);
    });
    other.join();
    EXPECT_TRUE(ReleaseMutex(m));
    // One of the two acquisitions is still open, so other threads must still be kept out.
    std::thread stillHeld([&] { EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_TIMEOUT); });
    stillHeld.join();
    EXPECT_TRUE(ReleaseMutex(m));
    // Both acquisitions are released by now; a third release comes from a thread that no longer
    // owns the mutex.
    EXPECT_FALSE(ReleaseMutex(m));

    // A thread that ends while owning it leaves it abandoned: the next owner is told once.
    std::thread owner([&] { EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0); });
    owner.join();
    EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_ABANDONED);
    EXPECT_TRUE(ReleaseMutex(m));
    // This is a re-entry by the current owner. It returns the plain result because the abandoned
    // state was used up by the wait before, and it makes a second release necessary.
    EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);
    EXPECT_TRUE(ReleaseMutex(m));
    CloseHandle(m);
}

TEST(Mutexes, NamedMutexIsSeenByAnotherProcess) {
    // The process id keeps runs in parallel apart, and gives the directory scan at the end a
    // string to search for.
    const std::string name = "sync_test_" + std::to_string(getpid());
    {
        // The other process creates and owns it first.
        Child child({"mutex", name + "_a"});
        ASSERT_TRUE(child.Started());
        // Reading the child's line first makes sure it owns the mutex before this process opens
        // the name. wait=0 is WAIT_OBJECT_0.
        EXPECT_EQ(child.ReadLine(), "exists=0 wait=0");
        // Asking for initial ownership has no effect on a mutex that already exists, as the
        // time-out below shows; the caller has to wait for it.
        HANDLE h = CreateMutexA(nullptr, TRUE, (name + "_a").c_str());
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
        EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_TIMEOUT) << "owned by the other process";
        // The child holds the mutex until its input closes, which lets the test decide when
        // ownership ends.
        child.CloseStdin();
        EXPECT_EQ(child.Wait(), 0);
        EXPECT_EQ(WaitForSingleObject(h, 10000), WAIT_OBJECT_0) << "released when that process ended";
        EXPECT_TRUE(ReleaseMutex(h));
        CloseHandle(h);
    }
    {
        // This process creates it; the other one finds it, and waits for it only while we own it.
        HANDLE h = CreateMutexA(nullptr, FALSE, (name + "_b").c_str());
        EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
        Child child({"mutex", name + "_b"});
        EXPECT_EQ(child.ReadLine(), "exists=1 wait=0");  // exists, and free to take
        child.CloseStdin();
        EXPECT_EQ(child.Wait(), 0);
        // Taken before the second child starts, so that child finds the mutex existing but owned.
        EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_OBJECT_0);
        Child blocked({"mutex", name + "_b"});
        EXPECT_EQ(blocked.ReadLine(), "exists=1 wait=258");  // held here: WAIT_TIMEOUT there
        blocked.CloseStdin();
        blocked.Wait();
        ReleaseMutex(h);
        CloseHandle(h);
    }
    {
        // Once every process has closed it, the name is new again.
        HANDLE h = CreateMutexA(nullptr, FALSE, (name + "_a").c_str());
        EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
        CloseHandle(h);
    }
    // A name with path characters stays a name.
    HANDLE odd = CreateMutexA(nullptr, FALSE, ("../..\\Global\\x/" + name).c_str());
    ASSERT_NE(odd, nullptr);
    // This name contains the searched string too, so the handle has to be closed before the scan.
    CloseHandle(odd);
    // Nothing is left behind once every process has closed its mutexes.
    for (const char* dir : {"/dev/shm", "/tmp"}) {
        // With an error code, a directory that cannot be opened yields an empty range instead of
        // throwing.
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
            const std::string file = e.path().filename().string();
            EXPECT_EQ(file.find(name), std::string::npos) << file;
        }
    }
}

// The parameter carries a number in the pointer itself and comes back as the exit code: 1234 in
// gives 1234 out.
DWORD ReturnParameter(LPVOID p) { return static_cast<DWORD>(reinterpret_cast<uintptr_t>(p)); }

std::atomic<bool> g_localDestroyed{false};
// Leaves through ExitThread while a local object is alive. The flag becomes true just if the stack
// is unwound and the destructor runs, which a plain thread termination would skip.
DWORD EndThroughExitThread(LPVOID) {
    struct Flag {
        ~Flag() { g_localDestroyed = true; }
    } flag;
    ExitThread(77);
}

// Thread body that stores the affinity the kernel reports for the calling thread in the caller's
// variable. Processor i becomes bit i, for the first 64 processors; the caller must wait for the
// thread before reading the mask.
DWORD ReportAffinity(LPVOID p) {
    cpu_set_t set;
    CPU_ZERO(&set);
    sched_getaffinity(0, sizeof set, &set);
    DWORD_PTR mask = 0;
    for (int i = 0; i < 64; ++i)
        if (CPU_ISSET(i, &set)) mask |= DWORD_PTR(1) << i;
    *static_cast<DWORD_PTR*>(p) = mask;
    return 0;
}

TEST(Threads, SuspendedStartExitCodesAndJoinByWait) {
    std::atomic<int> ran{0};
    // The unary plus turns the captureless lambda into a plain function pointer, so the counter
    // has to travel through the parameter.
    auto body = +[](LPVOID p) -> DWORD {
        ++*static_cast<std::atomic<int>*>(p);
        return 5;
    };
    DWORD tid = 0;
    HANDLE t = CreateThread(nullptr, 0, body, &ran, CREATE_SUSPENDED, &tid);
    ASSERT_NE(t, nullptr);
    EXPECT_NE(tid, 0u);
    Settle();
    // A suspended thread has its handle and id but must not have entered its body. Until it ends,
    // its exit code reads as STILL_ACTIVE and a wait on it times out.
    EXPECT_EQ(ran, 0);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeThread(t, &code));
    EXPECT_EQ(code, STILL_ACTIVE);
    EXPECT_EQ(WaitForSingleObject(t, 0), WAIT_TIMEOUT);
    // The return value is the suspend count before the call: 1 for the suspended thread, and 0
    // further down once it has finished.
    EXPECT_EQ(ResumeThread(t), 1u);
    EXPECT_EQ(WaitForSingleObject(t, INFINITE), WAIT_OBJECT_0);
    EXPECT_EQ(ran, 1);
    EXPECT_TRUE(GetExitCodeThread(t, &code));
    EXPECT_EQ(code, 5u);
    EXPECT_EQ(ResumeThread(t), 0u);
    CloseHandle(t);

    struct {
        LPTHREAD_START_ROUTINE fn;
        LPVOID arg;
        DWORD code;
    } cases[] = {{ReturnParameter, reinterpret_cast<LPVOID>(uintptr_t{1234}), 1234},
                 {EndThroughExitThread, nullptr, 77}};
    HANDLE handles[2];
    for (int i = 0; i < 2; ++i) handles[i] = CreateThread(nullptr, 0, cases[i].fn, cases[i].arg, 0, nullptr);
    // Thread handles work in a wait-all like other objects, and the exit codes are final once it
    // returns.
    EXPECT_EQ(WaitForMultipleObjects(2, handles, TRUE, INFINITE), WAIT_OBJECT_0);
    for (int i = 0; i < 2; ++i) {
        EXPECT_TRUE(GetExitCodeThread(handles[i], &code));
        EXPECT_EQ(code, cases[i].code);
        CloseHandle(handles[i]);
    }
    EXPECT_TRUE(g_localDestroyed) << "ExitThread unwinds the thread's stack";

    // A handle closed while the thread runs: the thread finishes on its own.
    HANDLE loose = CreateThread(nullptr, 0, ReturnParameter, nullptr, 0, nullptr);
    EXPECT_TRUE(CloseHandle(loose));
}

TEST(Threads, AffinityMaskReadsBackThroughTheKernel) {
    DWORD_PTR processMask = 0, systemMask = 0;
    ASSERT_TRUE(GetProcessAffinityMask(GetCurrentProcess(), &processMask, &systemMask));
    cpu_set_t set;
    CPU_ZERO(&set);
    ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
    // The reported process mask must match the kernel's set bit by bit, in the same order that
    // ReportAffinity uses.
    for (int i = 0; i < 64; ++i) EXPECT_EQ(CPU_ISSET(i, &set) != 0, ((processMask >> i) & 1) != 0) << i;
    // No processor may be in the process mask without being in the system mask.
    EXPECT_EQ(processMask & ~systemMask, 0u);
    SYSTEM_INFO si;
    GetSystemInfo(&si);
    EXPECT_EQ(si.dwNumberOfProcessors, static_cast<DWORD>(CPU_COUNT(&set)));
    EXPECT_EQ(si.dwActiveProcessorMask, processMask);
    EXPECT_EQ(si.dwNumberOfProcessors, win32::GetCpuInfo().logicalProcessors);

    for (int i = 0; i < 64; ++i) {
        const DWORD_PTR bit = DWORD_PTR(1) << i;
        if (!(processMask & bit)) continue;
        DWORD_PTR seen = 0;
        // Started suspended so that the mask is in place before ReportAffinity looks; otherwise
        // the thread could report the wider mask.
        HANDLE t = CreateThread(nullptr, 0, ReportAffinity, &seen, CREATE_SUSPENDED, nullptr);
        EXPECT_EQ(SetThreadAffinityMask(t, bit), processMask) << "the previous mask is returned";
        ResumeThread(t);
        WaitForSingleObject(t, INFINITE);
        EXPECT_EQ(seen, bit) << "processor " << i;
        CloseHandle(t);
    }
    // A thread created by a thread limited to one processor may still run on all of them.
    int firstCpu = __builtin_ctzll(processMask);
    DWORD_PTR inherited = 0;
    // The narrowing happens in a throwaway thread, so the test's own thread keeps its full
    // affinity. A native Linux thread would inherit the one-processor mask; the expected result is
    // the full process mask.
    std::thread([&] {
        SetThreadAffinityMask(GetCurrentThread(), DWORD_PTR(1) << firstCpu);
        HANDLE t = CreateThread(nullptr, 0, ReportAffinity, &inherited, 0, nullptr);
        WaitForSingleObject(t, INFINITE);
        CloseHandle(t);
    }).join();
    EXPECT_EQ(inherited, processMask);

    HANDLE t = CreateThread(nullptr, 0, ReturnParameter, nullptr, CREATE_SUSPENDED, nullptr);
    SetLastError(0);
    EXPECT_EQ(SetThreadAffinityMask(t, 0), 0u);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    // If all 64 bits are in the process mask, the complement is zero, a case already tested above,
    // so the check is skipped.
    if (~processMask != 0) {
        EXPECT_EQ(SetThreadAffinityMask(t, ~processMask), 0u) << "processors this process may not use";
    }
    // The thread was created suspended and would never end without this, leaving the wait below
    // stuck.
    ResumeThread(t);
    WaitForSingleObject(t, INFINITE);
    CloseHandle(t);
}

// Priority class and thread priority as nice values, in a process of its own (a class reaches every thread of
// its process, and lowering cannot be undone without privilege).
TEST(Threads, PrioritiesBecomeNiceValuesPerThread) {
    const int base = getpriority(PRIO_PROCESS, 0);
    rlimit limit{};
    getrlimit(RLIMIT_NICE, &limit);
    // Lowest nice value this process may take. RLIMIT_NICE is kept as 20 minus the nice value: a
    // limit of 30 allows -10, while 0 gives 20, which permits no raising at all.
    const int floor = geteuid() == 0 ? -20 : 20 - static_cast<int>(limit.rlim_cur);
    // What a thread at `current` ends at when asked for `target`: raising only as far as permitted.
    auto settle = [&](int current, int target) { return target >= current ? target : std::max(target, std::min(current, floor)); };
    // classNice is the target for the process's priority class alone, threadNice the target once
    // the thread priority is applied on top. The idle class at 19 with the highest thread
    // priority, for example, aims for 9.
    const struct {
        DWORD priorityClass;
        int priority;
        int classNice, threadNice;
    } cases[] = {
        {NORMAL_PRIORITY_CLASS, THREAD_PRIORITY_NORMAL, 0, 0},
        {NORMAL_PRIORITY_CLASS, THREAD_PRIORITY_BELOW_NORMAL, 0, 10},
        {NORMAL_PRIORITY_CLASS, THREAD_PRIORITY_IDLE, 0, 19},
        {NORMAL_PRIORITY_CLASS, THREAD_PRIORITY_ABOVE_NORMAL, 0, -5},
        {BELOW_NORMAL_PRIORITY_CLASS, THREAD_PRIORITY_NORMAL, 10, 10},
        {BELOW_NORMAL_PRIORITY_CLASS, THREAD_PRIORITY_LOWEST, 10, 19},
        {IDLE_PRIORITY_CLASS, THREAD_PRIORITY_NORMAL, 19, 19},
        {IDLE_PRIORITY_CLASS, THREAD_PRIORITY_HIGHEST, 19, 9},
        {IDLE_PRIORITY_CLASS, THREAD_PRIORITY_TIME_CRITICAL, 19, -20},
    };
    const std::string saved = std::getenv("MIVO_PRIORITIES") ? std::getenv("MIVO_PRIORITIES") : "";
    // Removed so that the children don't inherit it; a non-empty value is put back after the loop.
    unsetenv("MIVO_PRIORITIES");
    for (const auto& c : cases) {
        Child child({"nice", std::to_string(c.priorityClass), std::to_string(c.priority)});
        ASSERT_TRUE(child.Started());
        // The steps build on each other: the class moves the main thread from base, and the second
        // thread starts from where that ended. With base 0 and floor 20, the idle class gives 19,
        // and the wish for 9 stays at 19.
        const int main = settle(base, c.classNice);
        // The main thread's value appears again at the end because changing the second thread's
        // priority must leave it alone.
        const std::string expected = std::to_string(main) + " " + std::to_string(settle(main, c.threadNice)) + " " +
                                     std::to_string(main);
        EXPECT_EQ(child.ReadLine(), expected) << c.priorityClass << " " << c.priority;
        EXPECT_EQ(child.Wait(), 0);
    }
    if (!saved.empty()) setenv("MIVO_PRIORITIES", saved.c_str(), 1);
}

TEST(CriticalSections, ReEntrantAndExclusive) {
    CRITICAL_SECTION cs;
    InitializeCriticalSection(&cs);
    EnterCriticalSection(&cs);
    // The owner may enter again, so the section is now held twice and needs two leaves.
    EXPECT_TRUE(TryEnterCriticalSection(&cs));
    // Tries from a fresh thread, since the owner's own attempt would succeed as a re-entry. A
    // successful try is undone in that same thread, leaving the section as it was.
    auto tryFromOtherThread = [&] {
        BOOL got = TRUE;
        std::thread([&] {
            got = TryEnterCriticalSection(&cs);
            if (got) LeaveCriticalSection(&cs);
        }).join();
        return got;
    };
    EXPECT_FALSE(tryFromOtherThread());
    LeaveCriticalSection(&cs);
    // One leave is not enough after two enters; others get in after the second.
    EXPECT_FALSE(tryFromOtherThread());
    LeaveCriticalSection(&cs);
    EXPECT_TRUE(tryFromOtherThread());

    // Mutual exclusion under contention, with interlocked counters beside it.
    long plain = 0;
    LONG counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 20000; ++i) {
                EnterCriticalSection(&cs);
                // An ordinary increment, so lost updates would show if two threads were ever
                // inside together.
                ++plain;
                LeaveCriticalSection(&cs);
                InterlockedIncrement(&counter);
                InterlockedExchangeAdd(&counter, 2);
                InterlockedDecrement(&counter);
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(plain, 80000);
    // Each round adds 1 + 2 - 1 = 2, and 4 threads times 20000 rounds makes 160000.
    EXPECT_EQ(counter, 160000);
    DeleteCriticalSection(&cs);
}

// Increment and decrement return the new value, while the exchange, add and compare forms return
// the old one. Callers depend on that difference.
TEST(Interlocked, ReturnValues) {
    LONG v = 5;
    EXPECT_EQ(InterlockedIncrement(&v), 6);
    EXPECT_EQ(InterlockedDecrement(&v), 5);
    EXPECT_EQ(InterlockedExchange(&v, 9), 5);
    EXPECT_EQ(InterlockedExchangeAdd(&v, 3), 9);
    // v is 9 + 3 = 12 here. The comparand comes last, so 7 is compared and 1 would be stored.
    EXPECT_EQ(InterlockedCompareExchange(&v, 1, 7), 12);  // no match: unchanged
    EXPECT_EQ(v, 12);
    EXPECT_EQ(InterlockedCompareExchange(&v, 1, 12), 12);
    EXPECT_EQ(v, 1);
    LONG wrap = INT32_MAX;
    EXPECT_EQ(InterlockedIncrement(&wrap), INT32_MIN);
    int a = 0, b = 0;
    PVOID p = &a;
    EXPECT_EQ(InterlockedCompareExchangePointer(&p, &b, &a), &a);
    EXPECT_EQ(p, &b);
    EXPECT_EQ(InterlockedExchangePointer(&p, nullptr), &b);
}

TEST(Clock, VirtualTimeDrivesTickCountSleepAndTimeOuts) {
    RealClockGuard guard;
    // Starts 16 milliseconds below 2^32. Adding 0x20 gives 0x100000010, whose low 32 bits are
    // 0x10, while the 64-bit count keeps the carry.
    win32::UseVirtualClock(0xFFFFFFF0ull);
    EXPECT_EQ(timeGetTime(), 0xFFFFFFF0u);
    win32::AdvanceClock(0x20);
    EXPECT_EQ(timeGetTime(), 0x10u) << "the 32-bit millisecond count wraps";
    EXPECT_EQ(GetTickCount64(), 0x100000010ull);

    std::atomic<bool> slept{false};
    std::thread sleeper([&] {
        Sleep(3000);
        slept = true;
    });
    Settle();
    EXPECT_FALSE(slept);
    // Stops one millisecond short of the 3000, so the final step shows the exact wake-up point.
    win32::AdvanceClock(2999);
    Settle();
    EXPECT_FALSE(slept);
    win32::AdvanceClock(1);
    sleeper.join();

    // Code that polls with Sleep runs alone on virtual time when sleeps move the clock.
    win32::SetSleepAdvancesClock(true);
    const DWORD t0 = timeGetTime();
    int polls = 0;
    // The unsigned difference stays right even if the 32-bit count wraps during the loop. Sleeps
    // of 100 bring it to 3000 after 30 polls.
    while (timeGetTime() - t0 < 3000) {
        Sleep(100);
        ++polls;
    }
    EXPECT_EQ(polls, 30);
    // Switched off by hand because the guard's destructor calls just UseRealClock.
    win32::SetSleepAdvancesClock(false);

    win32::UseRealClock();
    const DWORD r0 = timeGetTime();
    Sleep(20);
    EXPECT_GE(timeGetTime() - r0, 20u);
}

TEST(LastError, IsPerThread) {
    SetLastError(1234);
    std::thread([] {
        // A new thread starts with 0 rather than its creator's 1234, and the 5 it sets must not
        // reach the creator.
        EXPECT_EQ(GetLastError(), 0u);
        SetLastError(5);
    }).join();
    EXPECT_EQ(GetLastError(), 1234u);
}

TEST(DebugOutput, GoesToTheSinkAndToStderrOnRequest) {
    // The sink collects for the whole process, so output from earlier tests has to go before an
    // exact comparison.
    win32::ClearDebugOutput();
    OutputDebugStringA("first\n");
    OutputDebugStringW(u"zweite \u00e4\n");
    // Null is accepted and adds nothing to the sink.
    OutputDebugStringA(nullptr);
    EXPECT_EQ(win32::DebugOutput(), "first\nzweite \xc3\xa4\n");
    win32::ClearDebugOutput();
    EXPECT_EQ(win32::DebugOutput(), "");

    // Needs MIVO_BIN in the environment, naming the directory that holds the helper program.
    const std::string child = std::string(std::getenv("MIVO_BIN")) + "/win32_child";
    // Runs as a separate process with the variable removed, so a value set for the test run itself
    // can't make the quiet case print.
    auto quiet = mivo::testing::Run("env -u MIVO_DEBUG " + child + " debug hello-sink");
    EXPECT_EQ(quiet.exitCode, 0);
    EXPECT_EQ(quiet.output, "");
    auto loud = mivo::testing::Run("MIVO_DEBUG=1 " + child + " debug hello-sink");
    EXPECT_EQ(loud.exitCode, 0);
    // The text arrives exactly as passed, with no prefix or line end added.
    EXPECT_EQ(loud.output, "hello-sink");
}

TEST(VirtualMemory, ZeroedPagesReleasedWhole) {
    const size_t size = 100000;
    auto* p = static_cast<uint8_t*>(VirtualAlloc(nullptr, size, MEM_COMMIT, PAGE_READWRITE));
    ASSERT_NE(p, nullptr);
    // A step of 997 is smaller than a memory page, so every page of the block is sampled.
    for (size_t i = 0; i < size; i += 997) EXPECT_EQ(p[i], 0);
    // Writing the last requested byte shows that the size was rounded up to whole pages, not down.
    p[size - 1] = 1;
    // The refused call must leave the block allocated, since the proper release below still has to
    // succeed; a repeated release then fails.
    EXPECT_FALSE(VirtualFree(p, size, MEM_RELEASE)) << "MEM_RELEASE takes size 0";
    EXPECT_TRUE(VirtualFree(p, 0, MEM_RELEASE));
    EXPECT_FALSE(VirtualFree(p, 0, MEM_RELEASE));
    EXPECT_EQ(VirtualAlloc(nullptr, 0, MEM_COMMIT, PAGE_READWRITE), nullptr);
}

}  // namespace
