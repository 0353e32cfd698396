// Kernel objects, the handle table and the waits.
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <unordered_map>

#include "platform/win32/cpu.h"
#include "platform/win32/guard.h"
#include "platform/win32/kernel.h"
#include "platform/win32/kobject.h"
#include "platform/win32/registry.h"

namespace win32::detail {
namespace {

// Each thread has its own last error, so a failure on one thread cannot overwrite the code another
// is about to read.
thread_local DWORD t_lastError = 0;

// Leaked on purpose: threads may still wait or signal while static objects are destroyed at exit.
std::mutex& HandleLock() {
    static auto* m = new std::mutex;
    return *m;
}
// Handle value to object, used under HandleLock. The entry is a strong reference: an open handle
// keeps its object alive.
std::unordered_map<uintptr_t, std::shared_ptr<KObject>>& HandleTable() {
    static auto* t = new std::unordered_map<uintptr_t, std::shared_ptr<KObject>>;
    return *t;
}
// Values run 0x1000, 0x1004, 0x1008 and are not handed out again, so a closed handle fails its
// lookup instead of reaching a newer object. Guarded by HandleLock.
uintptr_t g_nextHandle = 0x1000;

// Every wait in progress, whatever it waits for, under DispatchLock.
std::vector<Waiter*>& AllWaiters() {
    static auto* v = new std::vector<Waiter*>;
    return *v;
}

// Erases one entry per call. An object listed twice in a wait-any holds the same waiter twice, and
// WaitObjects calls this once for each listing.
void RemoveWaiter(std::vector<Waiter*>& list, Waiter* w) {
    auto it = std::find(list.begin(), list.end(), w);
    if (it != list.end()) list.erase(it);
}

}  // namespace

// One lock covers the state of all waitable objects and their waiter lists. That is what lets a
// wait-all test and take several objects as a single step.
std::mutex& DispatchLock() {
    static auto* m = new std::mutex;
    return *m;
}

// Caller holds DispatchLock. A woken wait tests its objects and its deadline again, so a needless
// wake does no more than cost a loop.
void WakeAllWaitersLocked() {
    for (Waiter* w : AllWaiters()) w->cv.notify_all();
}

// Numbers start at 1 because 0 stands for "no owner" in a mutex. Unlike kernel thread ids they are
// not reused after a thread ends.
uint64_t SelfId() {
    static std::atomic<uint64_t> next{1};
    thread_local uint64_t id = next.fetch_add(1);
    return id;
}

void SetInvalidHandle() { t_lastError = ERROR_INVALID_HANDLE; }

// Takes over the reference and makes a new handle on each call, so one named object can stand
// behind several handles, each closed separately.
HANDLE AddHandle(std::shared_ptr<KObject> object) {
    std::lock_guard<std::mutex> lock(HandleLock());
    uintptr_t h = g_nextHandle;
    g_nextHandle += 4;
    HandleTable().emplace(h, std::move(object));
    return reinterpret_cast<HANDLE>(h);
}

// The caller gets its own strong reference, so a CloseHandle on another thread cannot destroy the
// object while it is in use. Null means the last error is already set.
std::shared_ptr<KObject> LookupHandle(HANDLE handle) {
    std::lock_guard<std::mutex> lock(HandleLock());
    auto it = HandleTable().find(reinterpret_cast<uintptr_t>(handle));
    if (it == HandleTable().end()) {
        t_lastError = ERROR_INVALID_HANDLE;
        return nullptr;
    }
    return it->second;
}

// Runs every wait. The test of the objects and the start of the sleep happen under DispatchLock,
// which the condition variable gives up only while sleeping, so a signal sent between the two
// cannot be missed. The result is WAIT_OBJECT_0 or WAIT_ABANDONED_0 plus an index, or
// WAIT_TIMEOUT. An empty list just runs until its time is up.
DWORD WaitObjects(const std::vector<std::shared_ptr<KObject>>& objects, bool waitAll, DWORD timeout) {
    using namespace std::chrono;
    std::unique_lock<std::mutex> lock(DispatchLock());
    const bool onVirtual = IsVirtualClock();
    const uint64_t deadline = timeout == INFINITE ? UINT64_MAX : ClockNow() + timeout;
    // Some objects can change without a notification in this process, such as a named mutex
    // released by another process. One of them in the list is enough to make the whole wait wake
    // at intervals.
    bool poll = false;
    for (auto& o : objects) poll = poll || o->NeedsPolling();

    Waiter self;
    for (auto& o : objects) o->waiters.push_back(&self);
    AllWaiters().push_back(&self);
    const uint64_t me = SelfId();

    DWORD result = WAIT_TIMEOUT;
    for (;;) {
        if (!objects.empty()) {
            if (waitAll) {
                // All objects are tested before one is taken, so a wait-all never keeps some of
                // them while it sleeps for the rest.
                bool ready = true;
                for (auto& o : objects) {
                    if (!o->IsSignalled(me)) {
                        ready = false;
                        break;
                    }
                }
                if (ready) {
                    result = WAIT_OBJECT_0;
                    // Acquire stands first in the condition on purpose: with the operands swapped,
                    // objects after an abandoned one would not be taken. The first abandoned index
                    // decides the result, so objects 1 and 2 both abandoned give WAIT_ABANDONED_0
                    // + 1.
                    for (size_t i = 0; i < objects.size(); ++i)
                        if (objects[i]->Acquire(me) && result == WAIT_OBJECT_0)
                            result = WAIT_ABANDONED_0 + static_cast<DWORD>(i);
                    break;
                }
                // Testing a free named mutex takes its file lock as a side effect. It must be
                // given back before sleeping, or other processes would be shut out by a wait that
                // owns nothing.
                for (auto& o : objects) o->Settle();
            } else {
                bool done = false;
                // The lowest signalled index wins and only that object is taken; the others keep
                // their state.
                for (size_t i = 0; i < objects.size(); ++i) {
                    if (objects[i]->IsSignalled(me)) {
                        bool abandoned = objects[i]->Acquire(me);
                        result = (abandoned ? WAIT_ABANDONED_0 : WAIT_OBJECT_0) + static_cast<DWORD>(i);
                        done = true;
                        break;
                    }
                }
                if (done) break;
            }
        }
        // A switch of clocks ends timed waits: their deadline was on the other clock.
        if (IsVirtualClock() != onVirtual && timeout != INFINITE) {
            result = WAIT_TIMEOUT;
            break;
        }
        // The clock is read after the objects are tested, so a timeout of 0 still takes an object
        // that is ready.
        const uint64_t now = ClockNow();
        if (timeout != INFINITE && now >= deadline) {
            result = WAIT_TIMEOUT;
            break;
        }
        const auto pollSlice = std::chrono::milliseconds(10);
        // A virtual deadline has no point in real time to sleep until, so the wait relies on being
        // notified and then reads ClockNow again. An infinite wait has no deadline either and
        // shares this branch.
        if (IsVirtualClock() || timeout == INFINITE) {
            if (poll)
                self.cv.wait_for(lock, pollSlice);
            else
                self.cv.wait(lock);
        } else {
            // Reads the deadline as milliseconds since the epoch of steady_clock, so ClockNow has
            // to count from that same epoch whenever the clock is not virtual.
            auto until = steady_clock::time_point(duration_cast<steady_clock::duration>(std::chrono::milliseconds(deadline)));
            if (poll) until = std::min(until, steady_clock::now() + pollSlice);
            self.cv.wait_until(lock, until);
        }
    }

    // The waiter lives on this stack frame, so each pointer to it must be gone before the function
    // returns and while the lock is still held.
    for (auto& o : objects) RemoveWaiter(o->waiters, &self);
    RemoveWaiter(AllWaiters(), &self);
    return result;
}

}  // namespace win32::detail

using namespace win32::detail;

DWORD GetLastError() { return t_lastError; }
void SetLastError(DWORD error) { t_lastError = error; }

namespace {

// ---- events and semaphores ----

struct EventObj : KObject {
    EventObj(bool manual, bool state) : KObject(Kind::Event), manual(manual), state(state) {}
    bool Waitable() const override { return true; }
    bool IsSignalled(uint64_t) override { return state; }
    // The wait that succeeds clears an auto-reset event, so one signal lets one wait through. A
    // manual-reset event stays set until ResetEvent.
    bool Acquire(uint64_t) override {
        if (!manual) state = false;
        return false;
    }
    const bool manual;
    bool state;
};

struct SemaphoreObj : KObject {
    SemaphoreObj(LONG count, LONG max) : KObject(Kind::Semaphore), count(count), max(max) {}
    bool Waitable() const override { return true; }
    bool IsSignalled(uint64_t) override { return count > 0; }
    // Relies on IsSignalled having answered true under the same hold of DispatchLock; otherwise
    // count could drop below 0.
    bool Acquire(uint64_t) override {
        --count;
        return false;
    }
    LONG count;
    const LONG max;
};

// ---- mutexes ----

struct MutexObj;

// Mutexes the calling thread owns: released as abandoned when the thread ends.
struct OwnedMutexes {
    // Strong references: a mutex that is still owned outlives its last handle until it is released
    // or its thread ends.
    std::vector<std::shared_ptr<MutexObj>> list;
    ~OwnedMutexes();
};
thread_local OwnedMutexes t_owned;

// Acquire adds the mutex to the owner's list through shared_from_this, so a MutexObj must be
// created as a shared_ptr.
struct MutexObj : KObject, std::enable_shared_from_this<MutexObj> {
    MutexObj() : KObject(Kind::Mutex) {}
    ~MutexObj() override {
        if (fd < 0) return;
        // The last process to close a named mutex removes its file (a write lock on byte 0 is
        // granted only when no other process holds it open).
        struct flock fl {};
        fl.l_type = F_WRLCK;
        fl.l_whence = SEEK_SET;
        fl.l_start = 0;
        fl.l_len = 1;
        // The file is removed while the write lock is held. A process that opened it just before
        // waits in MakeMutex for its read lock, then finds the name no longer leads to its file
        // and tries again.
        if (fcntl(fd, F_OFD_SETLK, &fl) == 0) unlink(path.c_str());
        close(fd);
    }
    bool Waitable() const override { return true; }
    // A release in another process only drops a file lock and notifies nobody here, so mutexes
    // with a file have to be polled.
    bool NeedsPolling() const override { return fd >= 0; }

    // Not a pure test: for a free named mutex it takes the file lock. Under the same hold of
    // DispatchLock the caller must follow with Acquire, to keep it, or Settle, to give it back.
    bool IsSignalled(uint64_t self) override {
        if (owner == self) return true;
        if (owner != 0) return false;
        return TakeCrossProcessLock();
    }
    bool Acquire(uint64_t self) override {
        // The owner may take the mutex again without blocking. Each such acquire needs its own
        // ReleaseMutex: two acquires leave recursion at 2.
        if (owner == self) {
            ++recursion;
            return false;
        }
        owner = self;
        recursion = 1;
        t_owned.list.push_back(shared_from_this());
        // Abandonment is reported once, to the next owner, and then forgotten.
        bool wasAbandoned = abandoned;
        abandoned = false;
        return wasAbandoned;
    }
    void Settle() override {
        if (owner == 0) DropCrossProcessLock();
    }
    // Leaves the abandoned flag alone, so a flag set just before this call is still there for the
    // next Acquire. The file lock is dropped too, letting other processes compete with the local
    // waiters.
    void Free() {  // caller holds DispatchLock
        owner = 0;
        recursion = 0;
        DropCrossProcessLock();
        WakeWaitersLocked();
    }

    // Byte 1 of the lock file is the ownership shared with other processes.
    bool TakeCrossProcessLock() {
        // An unnamed mutex has no file and needs no lock beyond owner. The file lock belongs to
        // the open file, which all threads here share, so it only keeps processes apart; owner
        // keeps the threads apart.
        if (fd < 0 || crossHeld) return true;
        struct flock fl {};
        fl.l_type = F_WRLCK;
        fl.l_whence = SEEK_SET;
        fl.l_start = 1;
        fl.l_len = 1;
        if (fcntl(fd, F_OFD_SETLK, &fl) == 0) crossHeld = true;
        return crossHeld;
    }
    void DropCrossProcessLock() {
        if (fd < 0 || !crossHeld) return;
        struct flock fl {};
        fl.l_type = F_UNLCK;
        fl.l_whence = SEEK_SET;
        fl.l_start = 1;
        fl.l_len = 1;
        fcntl(fd, F_OFD_SETLK, &fl);
        crossHeld = false;
    }

    // SelfId of the owning thread, 0 while free. Guarded by DispatchLock, like recursion,
    // abandoned and crossHeld.
    uint64_t owner = 0;
    LONG recursion = 0;
    bool abandoned = false;
    int fd = -1;  // lock file of a named mutex
    std::string path;
    // True while this process holds the lock on byte 1, which can briefly be so with owner still
    // 0, between IsSignalled and Acquire or Settle.
    bool crossHeld = false;
};

OwnedMutexes::~OwnedMutexes() {
    std::lock_guard<std::mutex> lock(DispatchLock());
    const uint64_t me = SelfId();
    for (auto& m : list) {
        if (m->owner == me) {
            // Must come before Free wakes the waiters' next look at the mutex, so that the next
            // owner gets WAIT_ABANDONED_0.
            m->abandoned = true;
            m->Free();
        }
    }
    // This may drop the last reference to a mutex while DispatchLock is held, so ~MutexObj must
    // not take that lock.
    list.clear();
}

// Named objects of this process, by name (weak: the name goes with the last handle).
std::mutex g_namesLock;
// Guarded by g_namesLock. Being weak, an entry can outlive its object; FindNamed removes such an
// entry when the name is next looked up.
std::map<std::string, std::weak_ptr<KObject>>& Names() {
    static auto* m = new std::map<std::string, std::weak_ptr<KObject>>;
    return *m;
}

// Looks a name up; sets `found` when an object of that name lives. A live object of another kind
// fails the create with ERROR_INVALID_HANDLE, as on the platform.
std::shared_ptr<KObject> FindNamed(const std::string& name, Kind kind, bool* clash) {
    *clash = false;
    auto it = Names().find(name);
    if (it == Names().end()) return nullptr;
    auto o = it->second.lock();
    if (!o) {
        Names().erase(it);
        return nullptr;
    }
    if (o->kind != kind) {
        *clash = true;
        return nullptr;
    }
    return o;
}

// Opens the object of that name or makes one. g_namesLock is held from the lookup to the
// insertion, so two threads creating the same name end up with one object. A null or empty name
// makes an unnamed object that skips the name table.
HANDLE CreateNamedOrNew(const char* name, Kind kind, const std::function<std::shared_ptr<KObject>()>& make) {
    if (!name || !*name) {
        auto o = make();
        if (!o) return nullptr;
        SetLastError(ERROR_SUCCESS);
        return AddHandle(std::move(o));
    }
    std::lock_guard<std::mutex> lock(g_namesLock);
    bool clash = false;
    if (auto o = FindNamed(name, kind, &clash)) {
        // An existing name still yields a valid handle; only the last error tells the caller that
        // the object was not new, and the arguments meant for a new one go unused.
        HANDLE h = AddHandle(std::move(o));
        SetLastError(ERROR_ALREADY_EXISTS);
        return h;
    }
    if (clash) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    auto o = make();  // sets the last error itself
    if (!o) return nullptr;
    Names()[name] = o;
    // Keeps the code set by make as the one the caller reads. A named mutex that is new here but
    // open in another process returns a valid handle with ERROR_ALREADY_EXISTS.
    DWORD err = GetLastError();
    HANDLE h = AddHandle(std::move(o));
    SetLastError(err);
    return h;
}

// The result goes into lock file names, so every process must compute it alike. Changing a
// constant or the order of the steps would stop programs with the old and new code from sharing a
// mutex.
uint64_t Fnv1a(const std::string& text) {
    uint64_t h = 1469598103934665603ull;
    for (unsigned char c : text) h = (h ^ c) * 1099511628211ull;
    return h;
}

// Named mutexes belong to the registry in use, so programs run against another registry (a test
// run beside the user's own converter) never meet. The folder is resolved, the file need not exist.
std::string RegistryScope() {
    std::string path = win32::RegistryPath();
    auto slash = path.rfind('/');
    // "/a/b" splits into "/a" and "b", "/b" into "/" and "b", and a bare "b" into "." and "b".
    std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    // Resolving links and relative parts makes different spellings of one folder hash alike. If
    // the folder cannot be resolved, its spelling is hashed as it stands.
    if (char* real = realpath(dir.c_str(), nullptr)) {
        dir = real;
        std::free(real);
    }
    char buf[24];
    std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(Fnv1a(dir + "/" + base)));
    return buf;
}

// The lock file that stands for a named mutex machine-wide: one per user, registry and name, the
// name reduced to safe file-name characters so it can never leave the folder.
std::string MutexFilePath(const std::string& name) {
    std::string safe;
    for (unsigned char c : name) {
        // Other bytes become a percent sign and two hex digits: "Local\App" turns into
        // "Local%5CApp". The percent sign is itself encoded, as %25, so two different names cannot
        // meet in one spelling.
        if (std::isalnum(c) || c == '_' || c == '-' || c == '.') {
            safe.push_back(static_cast<char>(c));
        } else {
            char buf[4];
            std::snprintf(buf, sizeof buf, "%%%02X", c);
            safe += buf;
        }
    }
    // Keeps the file name within the usual limit of 255 bytes. A long name is cut to 140
    // characters plus '~' and 16 hex digits, 157 in all; the hash covers the full original name,
    // so names with the same beginning still differ.
    if (safe.size() > 160) {
        char buf[24];
        std::snprintf(buf, sizeof buf, "~%016llx", static_cast<unsigned long long>(Fnv1a(name)));
        safe = safe.substr(0, 140) + buf;
    }
    struct stat st {};
    // Processes share a mutex only if they arrive at the same folder, so this choice has to come
    // out the same for all of them.
    const char* dir = (stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode) && access("/dev/shm", W_OK) == 0)
                          ? "/dev/shm"
                          : "/tmp";
    return std::string(dir) + "/mivo-" + std::to_string(getuid()) + "-" + RegistryScope() + "-" + safe + ".mutex";
}

// Builds the mutex and, for a name, opens its lock file and settles whether another process
// already has it. Returns null with the last error set if the file cannot be opened or locked.
std::shared_ptr<KObject> MakeMutex(const char* name, bool initialOwner) {
    auto m = std::make_shared<MutexObj>();
    bool existed = false;
    if (name && *name) {
        std::string path = MutexFilePath(name);
        for (int attempt = 0; attempt < 100 && m->fd < 0; ++attempt) {
            // O_NOFOLLOW refuses a symbolic link in place of the file, which arrives as ELOOP and
            // is reported as access denied. Mode 0600 keeps the file to its user.
            int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
            if (fd < 0) {
                SetLastError(errno == EACCES || errno == ELOOP ? ERROR_ACCESS_DENIED : ERROR_INVALID_HANDLE);
                return nullptr;
            }
            // Byte 0: every process with the mutex open holds a read lock on it. A write lock that
            // succeeds means no other process has it; it then turns into a read lock in one step.
            struct flock fl {};
            fl.l_type = F_WRLCK;
            fl.l_whence = SEEK_SET;
            fl.l_start = 0;
            fl.l_len = 1;
            // The attempt does not block: failing to get the write lock is the sign that another
            // process has the mutex open.
            existed = fcntl(fd, F_OFD_SETLK, &fl) != 0;
            fl.l_type = F_RDLCK;
            // This one may block, briefly, while another process holds the write lock during its
            // own creation or closing. For a process that just got the write lock it is a plain
            // downgrade.
            if (fcntl(fd, F_OFD_SETLKW, &fl) != 0) {
                close(fd);
                SetLastError(ERROR_ACCESS_DENIED);
                return nullptr;
            }
            // The last holder may have removed the file meanwhile: only the file the name still
            // leads to counts.
            struct stat held {}, named {};
            // Device and inode are compared because a name can be removed and created again
            // between open and lock. Without this, one process could lock a file that has no name
            // any more while the next locks a new one, and both would own the mutex.
            if (fstat(fd, &held) == 0 && stat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
                held.st_ino == named.st_ino) {
                m->fd = fd;
                m->path = path;
            } else {
                // The file is stale; the next attempt opens or creates the one the name leads to
                // now.
                close(fd);
            }
        }
        if (m->fd < 0) {
            SetLastError(ERROR_ACCESS_DENIED);
            return nullptr;
        }
    }
    // Ownership is granted only with a mutex that is new. Whoever opens an existing one has to
    // wait for it, even after asking to be the initial owner.
    if (initialOwner && !existed) {
        std::lock_guard<std::mutex> lock(DispatchLock());
        // Another process may have opened and taken the mutex since the check above, so the file
        // lock is tried first and ownership recorded only if it was obtained.
        if (m->IsSignalled(SelfId())) m->Acquire(SelfId());
    }
    SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return m;
}

// ---- threads ----

struct ThreadObj : KObject {
    ThreadObj() : KObject(Kind::Thread) {}
    ~ThreadObj() override {
        if (!hasThread) return;
        // ThreadMain holds a reference too, so when all handles are closed early the thread itself
        // destroys this object. A thread cannot join itself, hence the detach.
        if (pthread_equal(thread, pthread_self()))
            pthread_detach(thread);
        else
            pthread_join(thread, nullptr);  // it has finished its procedure: only the tail is left
    }
    bool Waitable() const override { return true; }
    bool IsSignalled(uint64_t) override { return finished; }

    pthread_t thread{};
    // Set by StartThread once pthread_create has succeeded; until then there is no thread to join
    // or detach.
    bool hasThread = false;
    // ThreadMain holds back the start routine until this reaches 0.
    int suspendCount = 0;
    bool finished = false;
    DWORD exitCode = STILL_ACTIVE;
    // Stays 0 until the new thread stores its own id, which is what StartThread waits for.
    DWORD tid = 0;
    int priority = THREAD_PRIORITY_NORMAL;
    LPTHREAD_START_ROUTINE start = nullptr;
    LPVOID parameter = nullptr;
    std::condition_variable stateCv;  // start-up and resume, under DispatchLock
};

// ExitThread leaves its code here because unwinding carries no return value; ThreadMain's Finish
// picks it up.
thread_local DWORD t_exitCode = 0;
thread_local bool t_exiting = false;
thread_local int t_priority = THREAD_PRIORITY_NORMAL;
// Null on threads that ThreadMain did not start.
thread_local ThreadObj* t_self = nullptr;

// The kernel's id for the thread, the same number that setpriority and /proc/self/task use, asked
// for once per thread.
DWORD CachedTid() {
    thread_local DWORD tid = static_cast<DWORD>(gettid());
    return tid;
}

std::atomic<DWORD> g_priorityClass{NORMAL_PRIORITY_CLASS};

// ---- priorities as nice values ----
//
// Every thread runs at the nice value of its process's class and its own priority: the class gives 19 (idle),
// 10 (below normal), 0 (normal), -5 (above normal), -10 (high) or -20 (realtime), the thread priority adds
// 15 (lowest), 10 (below normal), 0, -5 (above normal) or -10 (highest), within -20..19; an idle thread is 19
// and a time-critical one -20 in any class. Lowering always works; raising works only where the system
// permits it (otherwise the priority is recorded and the thread keeps its nice value).
// MIVO_PRIORITIES=recorded keeps every priority recorded only.

int ClassNice(DWORD priorityClass) {
    switch (priorityClass) {
        case IDLE_PRIORITY_CLASS: return 19;
        case BELOW_NORMAL_PRIORITY_CLASS: return 10;
        case ABOVE_NORMAL_PRIORITY_CLASS: return -5;
        case HIGH_PRIORITY_CLASS: return -10;
        case REALTIME_PRIORITY_CLASS: return -20;
        default: return 0;
    }
}

// High class (-10) with lowest priority (+15) gives 5. Idle class (19) with lowest gives 34, cut
// to 19.
int NiceFor(DWORD priorityClass, int priority) {
    if (priority == THREAD_PRIORITY_IDLE) return 19;
    if (priority == THREAD_PRIORITY_TIME_CRITICAL) return -20;
    int offset = 0;
    switch (priority) {
        case THREAD_PRIORITY_LOWEST: offset = 15; break;
        case THREAD_PRIORITY_BELOW_NORMAL: offset = 10; break;
        case THREAD_PRIORITY_NORMAL: offset = 0; break;
        case THREAD_PRIORITY_ABOVE_NORMAL: offset = -5; break;
        case THREAD_PRIORITY_HIGHEST: offset = -10; break;
        // Other values count five nice steps per level: priority 3 gives -15, and 7 gives -35, cut
        // to -20.
        default: offset = std::clamp(-5 * priority, -20, 19); break;
    }
    return std::clamp(ClassNice(priorityClass) + offset, -20, 19);
}

bool PrioritiesRecordedOnly() {
    const char* mode = std::getenv("MIVO_PRIORITIES");
    return mode && std::strcmp(mode, "recorded") == 0;
}

// The threads this layer started that are running, by thread id (under DispatchLock).
std::map<DWORD, ThreadObj*>& RunningThreads() {
    // The plain pointers hold good because ThreadMain keeps a reference to its object until after
    // Finish has removed the entry.
    static auto* m = new std::map<DWORD, ThreadObj*>;  // left alive: threads may end after static destruction
    return *m;
}

// Priorities set on threads this layer did not start (the main thread, library threads), by thread id.
std::map<DWORD, int>& ForeignPriorities() {
    // Used under DispatchLock. SetPriorityClass needs these values to recompute the nice value of
    // threads that have no ThreadObj.
    static auto* m = new std::map<DWORD, int>;  // left alive: threads may set priorities at exit
    return *m;
}

void ApplyNice(DWORD tid, DWORD priorityClass, int priority) {
    // The test for 0 matters: setpriority takes 0 to mean the caller, so a finished thread's
    // request would change the wrong thread.
    if (PrioritiesRecordedOnly() || tid == 0) return;
    // Raising beyond what the system permits fails here and leaves the thread as it was.
    setpriority(PRIO_PROCESS, static_cast<id_t>(tid), NiceFor(priorityClass, priority));
}

// Entry point of the threads made by StartThread: takes over the reference, publishes the thread
// id, waits out any suspension, runs the routine and records how it ended.
void* ThreadMain(void* arg) {
    // Moves the reference out of the heap cell made by StartThread. It keeps the object alive
    // while the thread runs, even if each handle is closed meanwhile.
    std::shared_ptr<ThreadObj> t(std::move(*static_cast<std::shared_ptr<ThreadObj>*>(arg)));
    delete static_cast<std::shared_ptr<ThreadObj>*>(arg);
    {
        std::unique_lock<std::mutex> lock(DispatchLock());
        // The id is published before the wait for resumption, so CreateThread can return for a
        // thread created suspended.
        t->tid = CachedTid();
        t->stateCv.notify_all();
        t->stateCv.wait(lock, [&] { return t->suspendCount == 0; });
    }
    t_self = t.get();
    // Runs on return and on ExitThread's unwinding alike.
    struct Finish {
        // Declared after t and so destroyed before it, which keeps the pointer valid in the
        // destructor.
        ThreadObj* t;
        DWORD code = 0;
        ~Finish() {
            std::lock_guard<std::mutex> lock(DispatchLock());
            RunningThreads().erase(t->tid);
            // Exit code and finished change under one hold of the lock, so a thread released by
            // the wait reads the final code.
            t->exitCode = t_exiting ? t_exitCode : code;
            t->finished = true;
            t->WakeWaitersLocked();
        }
    } finish{t.get()};
    // A routine that lets a failed allocation out ends its thread with E_OUTOFMEMORY as its exit code.
    finish.code = static_cast<DWORD>(win32::Guarded([&] {
        {
            std::lock_guard<std::mutex> lock(DispatchLock());
            RunningThreads()[t->tid] = t.get();
        }
        // A new thread starts at normal priority in the class of its process, whatever its creator runs at.
        ApplyNice(t->tid, g_priorityClass.load(), THREAD_PRIORITY_NORMAL);
        return static_cast<HRESULT>(t->start(t->parameter));
    }));
    return nullptr;
}

// Covers processors 0 to 63, as many as the mask has bits. The mask is left unwritten on failure.
bool CurrentAffinity(pthread_t thread, DWORD_PTR* mask) {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (pthread_getaffinity_np(thread, sizeof set, &set) != 0) return false;
    DWORD_PTR m = 0;
    for (int i = 0; i < 64; ++i)
        if (CPU_ISSET(i, &set)) m |= DWORD_PTR(1) << i;
    *mask = m;
    return true;
}

// Bit i stands for processor i, up to 63. On failure the answer is processor 0 alone rather than
// an empty mask.
DWORD_PTR ProcessMask() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(getpid(), sizeof set, &set) != 0) return 1;  // the main thread stands for the process
    DWORD_PTR m = 0;
    for (int i = 0; i < 64; ++i)
        if (CPU_ISSET(i, &set)) m |= DWORD_PTR(1) << i;
    return m;
}


// These two are fixed values without a table entry, so functions that accept them compare before
// any lookup. AddHandle gives out multiples of 4, so its handles cannot equal either.
const HANDLE kCurrentProcess = reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1));
const HANDLE kCurrentThread = reinterpret_cast<HANDLE>(static_cast<intptr_t>(-2));

}  // namespace

// ---- handles and waits ----

BOOL CloseHandle(HANDLE handle) {
    std::shared_ptr<KObject> doomed;  // destroyed outside the table lock
    {
        std::lock_guard<std::mutex> lock(HandleLock());
        auto it = HandleTable().find(reinterpret_cast<uintptr_t>(handle));
        if (it == HandleTable().end()) {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
        // Destroying the object may join a thread or work on a lock file, which would hold up each
        // handle call if done under HandleLock. The object lives on if another handle, a wait or
        // its running thread still refers to it.
        doomed = std::move(it->second);
        HandleTable().erase(it);
    }
    return TRUE;
}

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
    return WaitForMultipleObjects(1, &handle, FALSE, milliseconds);
}

// All handles are turned into strong references before the wait begins, so closing one during the
// wait does not pull its object away. One bad handle fails the call before anything is acquired.
DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds) {
    if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || !handles) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    std::vector<std::shared_ptr<KObject>> objects;
    objects.reserve(count);
    for (DWORD i = 0; i < count; ++i) {
        auto o = LookupHandle(handles[i]);
        if (!o || !o->Waitable()) {
            SetLastError(ERROR_INVALID_HANDLE);
            return WAIT_FAILED;
        }
        // Listed twice, a semaphore with count 1 would pass both tests and then be taken twice,
        // ending at -1.
        if (waitAll && std::find(objects.begin(), objects.end(), o) != objects.end()) {
            SetLastError(ERROR_INVALID_PARAMETER);  // one object twice in a wait-all
            return WAIT_FAILED;
        }
        objects.push_back(std::move(o));
    }
    return WaitObjects(objects, waitAll != FALSE, milliseconds);
}

// ---- events ----

HANDLE CreateEventA(LPSECURITY_ATTRIBUTES, BOOL manualReset, BOOL initialState, LPCSTR name) {
    // The reset mode and initial state go only into a new event; an existing one of that name
    // keeps its own.
    return CreateNamedOrNew(name, Kind::Event, [&]() -> std::shared_ptr<KObject> {
        SetLastError(ERROR_SUCCESS);
        return std::make_shared<EventObj>(manualReset != FALSE, initialState != FALSE);
    });
}

HANDLE CreateEventW(LPSECURITY_ATTRIBUTES attributes, BOOL manualReset, BOOL initialState, LPCWSTR name) {
    // Holds the converted text until CreateEventA returns, since only a pointer into it is passed
    // on.
    std::string n;
    return CreateEventA(attributes, manualReset, initialState, WideToUtf8(name, &n) ? n.c_str() : nullptr);
}

BOOL SetEvent(HANDLE event) {
    auto e = LookupAs<EventObj>(event, Kind::Event);
    if (!e) return FALSE;
    std::lock_guard<std::mutex> lock(DispatchLock());
    // Signals do not add up: setting an event twice before a wait lets an auto-reset waiter
    // through once. All waiters wake, the first to get the lock clears the state, and the rest
    // sleep again.
    e->state = true;
    e->WakeWaitersLocked();
    return TRUE;
}

// Wakes nobody, since clearing the state cannot complete a wait.
BOOL ResetEvent(HANDLE event) {
    auto e = LookupAs<EventObj>(event, Kind::Event);
    if (!e) return FALSE;
    std::lock_guard<std::mutex> lock(DispatchLock());
    e->state = false;
    return TRUE;
}

// ---- semaphores ----

HANDLE CreateSemaphoreA(LPSECURITY_ATTRIBUTES, LONG initialCount, LONG maximumCount, LPCSTR name) {
    if (maximumCount <= 0 || initialCount < 0 || initialCount > maximumCount) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return CreateNamedOrNew(name, Kind::Semaphore, [&]() -> std::shared_ptr<KObject> {
        SetLastError(ERROR_SUCCESS);
        return std::make_shared<SemaphoreObj>(initialCount, maximumCount);
    });
}

HANDLE CreateSemaphoreW(LPSECURITY_ATTRIBUTES attributes, LONG initialCount, LONG maximumCount, LPCWSTR name) {
    std::string n;
    return CreateSemaphoreA(attributes, initialCount, maximumCount, WideToUtf8(name, &n) ? n.c_str() : nullptr);
}

BOOL ReleaseSemaphore(HANDLE semaphore, LONG releaseCount, LPLONG previousCount) {
    auto s = LookupAs<SemaphoreObj>(semaphore, Kind::Semaphore);
    if (!s) return FALSE;
    if (releaseCount <= 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::lock_guard<std::mutex> lock(DispatchLock());
    // The sum is taken in 64 bits so that it cannot overflow LONG. A release is all or nothing:
    // count 3, maximum 5 and a release of 3 would make 6, so it fails and count stays 3.
    if (static_cast<int64_t>(s->count) + releaseCount > s->max) {
        SetLastError(ERROR_TOO_MANY_POSTS);
        return FALSE;
    }
    // The count before the release, written only when the release succeeds.
    if (previousCount) *previousCount = s->count;
    s->count += releaseCount;
    s->WakeWaitersLocked();
    return TRUE;
}

// ---- mutexes ----

HANDLE CreateMutexA(LPSECURITY_ATTRIBUTES, BOOL initialOwner, LPCSTR name) {
    const bool named = name && *name;
    if (!named) {
        // Without a name there is no file that could fail to open, so the result is not null, and
        // MakeMutex itself sets ERROR_SUCCESS.
        auto m = MakeMutex(nullptr, initialOwner != FALSE);
        return AddHandle(std::move(m));
    }
    // A mutex this process already has open: the same object, the creator's ownership wish ignored.
    return CreateNamedOrNew(name, Kind::Mutex, [&] { return MakeMutex(name, initialOwner != FALSE); });
}

HANDLE CreateMutexW(LPSECURITY_ATTRIBUTES attributes, BOOL initialOwner, LPCWSTR name) {
    std::string n;
    return CreateMutexA(attributes, initialOwner, WideToUtf8(name, &n) ? n.c_str() : nullptr);
}

BOOL ReleaseMutex(HANDLE mutex) {
    auto m = LookupAs<MutexObj>(mutex, Kind::Mutex);
    if (!m) return FALSE;
    std::lock_guard<std::mutex> lock(DispatchLock());
    // Ownership belongs to the thread, not to the handle: another thread holding a handle to the
    // same mutex is refused.
    if (m->owner != SelfId()) {
        SetLastError(ERROR_NOT_OWNER);
        return FALSE;
    }
    if (--m->recursion == 0) {
        // The local m still holds a reference, so erasing the list's entry cannot destroy the
        // mutex before Free runs.
        auto& owned = t_owned.list;
        auto it = std::find(owned.begin(), owned.end(), m);
        if (it != owned.end()) owned.erase(it);
        m->Free();
    }
    return TRUE;
}

// ---- threads ----

namespace {

// CreateThread's work, which may throw where it allocates.
HANDLE StartThread(SIZE_T stackSize, LPTHREAD_START_ROUTINE start, LPVOID parameter, DWORD creationFlags,
                   LPDWORD threadId) {
    // The object is complete before pthread_create runs, because the new thread may read it at
    // once.
    auto t = std::make_shared<ThreadObj>();
    t->start = start;
    t->parameter = parameter;
    t->suspendCount = (creationFlags & CREATE_SUSPENDED) ? 1 : 0;

    pthread_attr_t attr;
    pthread_attr_init(&attr);
    // Only requests above 8 MB change the stack size; a request for 1 MB keeps the default of the
    // thread library.
    if (stackSize > (8u << 20)) pthread_attr_setstacksize(&attr, stackSize);
    // A new thread may run on every processor of the process, whatever its creator was limited to.
    cpu_set_t processSet;
    CPU_ZERO(&processSet);
    if (sched_getaffinity(getpid(), sizeof processSet, &processSet) == 0)
        pthread_attr_setaffinity_np(&attr, sizeof processSet, &processSet);
    // The new thread owns this heap cell once pthread_create succeeds and deletes it itself. If
    // creation fails, it is deleted here.
    auto* arg = new std::shared_ptr<ThreadObj>(t);
    int rc = pthread_create(&t->thread, &attr, ThreadMain, arg);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        delete arg;
        win32::NoteResourceFailure(E_OUTOFMEMORY);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    {
        std::unique_lock<std::mutex> lock(DispatchLock());
        t->hasThread = true;
        // The thread id must be known before the handle goes out, both for threadId and for later
        // priority changes.
        t->stateCv.wait(lock, [&] { return t->tid != 0; });
    }
    if (threadId) *threadId = t->tid;
    return AddHandle(t);
}

}  // namespace

HANDLE CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T stackSize, LPTHREAD_START_ROUTINE start, LPVOID parameter,
                    DWORD creationFlags, LPDWORD threadId) {
    if (!start) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    HANDLE made = nullptr;
    // The lambda answers S_OK even if StartThread returned null: that failure has set its own last
    // error and travels in made. Only an exception takes the branch below.
    if (FAILED(win32::Guarded([&] {
            made = StartThread(stackSize, start, parameter, creationFlags, threadId);
            return S_OK;
        }))) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    return made;
}

DWORD ResumeThread(HANDLE thread) {
    // A thread that can make this call is running, so its suspend count is 0.
    if (thread == kCurrentThread) return 0;
    auto t = LookupAs<ThreadObj>(thread, Kind::Thread);
    if (!t) return static_cast<DWORD>(-1);
    std::lock_guard<std::mutex> lock(DispatchLock());
    // The answer is the count before the call: 1 for a thread created suspended, 0 for one already
    // running. A failure gives -1 as a DWORD.
    DWORD previous = static_cast<DWORD>(t->suspendCount);
    if (t->suspendCount > 0 && --t->suspendCount == 0) t->stateCv.notify_all();
    return previous;
}

// Does not return. pthread_exit unwinds the stack, which runs Finish in ThreadMain, so both
// variables must be set first. The flag is needed because 0 is a valid exit code.
void ExitThread(DWORD exitCode) {
    t_exitCode = exitCode;
    t_exiting = true;
    pthread_exit(nullptr);
}

BOOL GetExitCodeThread(HANDLE thread, LPDWORD exitCode) {
    if (!exitCode) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (thread == kCurrentThread) {
        *exitCode = STILL_ACTIVE;
        return TRUE;
    }
    auto t = LookupAs<ThreadObj>(thread, Kind::Thread);
    if (!t) return FALSE;
    // Until Finish has run, the stored code is STILL_ACTIVE.
    std::lock_guard<std::mutex> lock(DispatchLock());
    *exitCode = t->exitCode;
    return TRUE;
}

DWORD_PTR SetThreadAffinityMask(HANDLE thread, DWORD_PTR mask) {
    pthread_t target;
    // Declared outside the branch so that the reference lasts to the end of the function: the
    // object's destructor joins the thread, after which target would no longer be valid.
    std::shared_ptr<ThreadObj> t;
    if (thread == kCurrentThread) {
        target = pthread_self();
    } else {
        t = LookupAs<ThreadObj>(thread, Kind::Thread);
        if (!t) return 0;
        std::lock_guard<std::mutex> lock(DispatchLock());
        if (t->finished) {
            SetLastError(ERROR_INVALID_HANDLE);
            return 0;
        }
        target = t->thread;
    }
    // With a process mask of 0x0F, 0x03 is accepted and 0x10 refused.
    if (mask == 0 || (mask & ~ProcessMask()) != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // Read before the change, because the old mask is the return value. 0 is free to mean failure,
    // as an empty mask is not accepted.
    DWORD_PTR previous = 0;
    if (!CurrentAffinity(target, &previous)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int i = 0; i < 64; ++i)
        if (mask & (DWORD_PTR(1) << i)) CPU_SET(i, &set);
    if (pthread_setaffinity_np(target, sizeof set, &set) != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    return previous;
}

BOOL SetThreadPriority(HANDLE thread, int priority) {
    DWORD tid = 0;
    if (thread == kCurrentThread) {
        t_priority = priority;
        tid = CachedTid();
        std::lock_guard<std::mutex> lock(DispatchLock());
        // Threads with a ThreadObj record the value there, where calls through a handle find it
        // too. Others are listed by id for SetPriorityClass.
        if (t_self) {
            t_self->priority = priority;
        } else {
            ForeignPriorities()[tid] = priority;
        }
    } else {
        auto t = LookupAs<ThreadObj>(thread, Kind::Thread);
        if (!t) return FALSE;
        std::lock_guard<std::mutex> lock(DispatchLock());
        t->priority = priority;
        // The kernel may give a finished thread's id to a new one, so 0 makes ApplyNice do
        // nothing.
        tid = t->finished ? 0 : t->tid;
    }
    // The call succeeds even where the system refuses the nice value; the recorded priority is
    // what GetThreadPriority returns.
    ApplyNice(tid, g_priorityClass.load(), priority);
    return TRUE;
}

int GetThreadPriority(HANDLE thread) {
    // Another thread may have changed the priority through a handle, so the ThreadObj comes before
    // the thread's own copy.
    if (thread == kCurrentThread) return t_self ? t_self->priority : t_priority;
    auto t = LookupAs<ThreadObj>(thread, Kind::Thread);
    if (!t) return THREAD_PRIORITY_ERROR_RETURN;
    std::lock_guard<std::mutex> lock(DispatchLock());
    return t->priority;
}

HANDLE GetCurrentThread() { return kCurrentThread; }
HANDLE GetCurrentProcess() { return kCurrentProcess; }
DWORD GetCurrentThreadId() { return CachedTid(); }
DWORD GetCurrentProcessId() { return static_cast<DWORD>(getpid()); }

BOOL SetPriorityClass(HANDLE process, DWORD priorityClass) {
    if (process != kCurrentProcess) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    switch (priorityClass) {
        case NORMAL_PRIORITY_CLASS:
        case IDLE_PRIORITY_CLASS:
        case HIGH_PRIORITY_CLASS:
        case REALTIME_PRIORITY_CLASS:
        case BELOW_NORMAL_PRIORITY_CLASS:
        case ABOVE_NORMAL_PRIORITY_CLASS:
            break;
        default:
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
    }
    // Stored before the threads are listed: one that starts during the scan and is missed there
    // reads the new class in ThreadMain.
    g_priorityClass = priorityClass;
    // Every thread of the process moves with its class, each keeping its own priority.
    std::map<DWORD, int> priorities;
    {
        std::lock_guard<std::mutex> lock(DispatchLock());
        // Copied under the lock so that reading /proc and changing the threads can go on without
        // it.
        priorities = ForeignPriorities();
        for (const auto& [tid, t] : RunningThreads()) priorities[tid] = t->priority;
    }
    if (DIR* d = opendir("/proc/self/task")) {
        while (const dirent* e = readdir(d)) {
            // The entries "." and ".." parse as 0 and are skipped below.
            const long long tid = std::strtoll(e->d_name, nullptr, 10);
            if (tid <= 0 || tid > INT32_MAX) continue;
            const auto it = priorities.find(static_cast<DWORD>(tid));
            // A thread without a recorded priority counts as normal.
            ApplyNice(static_cast<DWORD>(tid), priorityClass, it == priorities.end() ? THREAD_PRIORITY_NORMAL : it->second);
        }
        closedir(d);
    }
    return TRUE;
}

DWORD GetPriorityClass(HANDLE process) {
    if (process != kCurrentProcess) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    return g_priorityClass;
}

// ---- processors ----

void GetSystemInfo(LPSYSTEM_INFO info) {
    if (!info) return;
    // Fields not filled in below read as 0.
    std::memset(info, 0, sizeof *info);
    info->wProcessorArchitecture = PROCESSOR_ARCHITECTURE_INTEL;
    info->dwPageSize = static_cast<DWORD>(sysconf(_SC_PAGESIZE));
    info->lpMinimumApplicationAddress = reinterpret_cast<LPVOID>(0x10000);
    info->lpMaximumApplicationAddress = reinterpret_cast<LPVOID>(0x7FFFFFFEFFFFull);
    info->dwActiveProcessorMask = ProcessMask();
    // Counts the processors the process may use, not those installed: mask 0xB gives 3.
    info->dwNumberOfProcessors = static_cast<DWORD>(__builtin_popcountll(info->dwActiveProcessorMask));
    if (info->dwNumberOfProcessors == 0) info->dwNumberOfProcessors = 1;
    info->dwProcessorType = PROCESSOR_INTEL_PENTIUM;
    info->dwAllocationGranularity = 65536;
    const auto& cpu = win32::GetCpuInfo();
    info->wProcessorLevel = static_cast<WORD>(cpu.family);
    // The model goes in the high byte and the stepping in the low one: model 0x9E and stepping 10
    // give 0x9E0A.
    info->wProcessorRevision = static_cast<WORD>((cpu.model << 8) | cpu.stepping);
}

BOOL GetProcessAffinityMask(HANDLE process, DWORD_PTR* processMask, DWORD_PTR* systemMask) {
    if (process != kCurrentProcess || !processMask || !systemMask) {
        SetLastError(process != kCurrentProcess ? ERROR_INVALID_HANDLE : ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *processMask = ProcessMask();
    long n = sysconf(_SC_NPROCESSORS_CONF);
    // n processors give the lowest n bits: 8 gives 0xFF. From 64 on, all bits are set directly,
    // since shifting a 64-bit value by 64 is undefined. Adding the process mask keeps it a subset
    // of the system mask.
    if (n < 1) n = 1;
    *systemMask = n >= 64 ? ~DWORD_PTR(0) : (DWORD_PTR(1) << n) - 1;
    *systemMask |= *processMask;
    return TRUE;
}

BOOL SetProcessAffinityMask(HANDLE process, DWORD_PTR mask) {
    if (process != kCurrentProcess) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    DWORD_PTR processMask = 0, systemMask = 0;
    // Cannot fail here: the process handle was checked above and both pointers are valid.
    GetProcessAffinityMask(process, &processMask, &systemMask);
    // Checked against the system mask rather than the process mask, so a process that narrowed
    // itself can ask for more processors again.
    if (mask == 0 || (mask & ~systemMask) != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int i = 0; i < 64; ++i)
        if (mask & (DWORD_PTR(1) << i)) CPU_SET(i, &set);
    // Linux keeps affinity per thread: the calling thread and every thread created later get it.
    if (sched_setaffinity(0, sizeof set, &set) != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return TRUE;
}
