// Windows, classes, message queues, timers, hooks and accelerators.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <map>

#include "platform/ui/gdi.h"
#include "platform/ui/internal.h"
#include "platform/win32/guard.h"
#include "platform/win32/windows.h"

namespace ui::detail {
namespace {

// Holds the process's windows and classes and gives each thread a message queue, on which the
// Win32 calls for windows, input, timers, hooks and accelerators are built. PostMessageA and the
// input functions append to a queue and wake its thread; GetMessageA and PeekMessageA pump the
// back end, run what other threads sent, then look for a posted message, quit, paint or timer, and
// DispatchMessageA hands the find to the window procedure. SendMessageA calls the procedure
// directly on the window's own thread and otherwise queues a Sent and waits. This recursive mutex
// guards the window and class tables, timers and hooks, and each queue has a mutex of its own for
// its messages. Handles are resolved with Get, whose shared pointer keeps a Window object alive
// even when a handler destroys the window.
std::recursive_mutex& Lock() {
    static std::recursive_mutex m;
    return m;
}

struct Timer {
    HWND hwnd;
    UINT_PTR id;
    UINT elapse;
    // Travels in the lParam of WM_TIMER; DispatchMessageA calls it instead of the window
    // procedure.
    TIMERPROC proc;
    // On the win32::ClockNow clock; FindMessage moves it on when it takes the timer's message.
    uint64_t due;
};

struct Hook {
    HHOOK handle;
    // SetWindowsHookExA accepts WH_GETMESSAGE alone, so no other kind gets in.
    int kind;
    HOOKPROC proc;
    DWORD thread;  // 0: every thread
};

struct Queue;

// A message sent from another thread: the sender waits until the window's thread has run it.
struct Sent {
    HWND hwnd;
    UINT msg;
    WPARAM wParam;
    LPARAM lParam;
    // Written before done is set with release order, and read by the sender after it sees done
    // with acquire order.
    LRESULT result = 0;
    std::atomic<bool> done{false};
    // Shared, so the receiver can still wake the sender's queue.
    std::shared_ptr<Queue> sender;
};

struct Queue {
    DWORD thread = 0;
    // Guards the posted and sent lists and the quit request. The last time and position are
    // touched by the queue's own thread.
    std::mutex m;
    std::deque<MSG> posted;
    std::deque<std::shared_ptr<Sent>> sent;  // from other threads, in sending order
    bool ended = false;  // its thread has ended: what is sent to it is answered 0 at once
    // An auto-reset event: one signal ends one wait, so code that may have swallowed a signal
    // meant for a later wait sets it again.
    HANDLE wake = nullptr;
    // A flag and not a queue entry, so messages already posted are delivered before WM_QUIT, and a
    // second request just replaces the exit code.
    bool quit = false;
    int quitCode = 0;
    DWORD lastTime = 0;
    POINT lastPos{0, 0};  // the cursor when the last message retrieved was posted
    std::vector<Timer> timers;  // under Lock()
};

// Keyed by ClassKey. Windows share ownership of their class.
std::map<std::string, std::shared_ptr<WndClass>>& Classes() {
    static std::map<std::string, std::shared_ptr<WndClass>> c;
    return c;
}
// Ordered by handle, and handles only rise, so FindMessage offers the older window, such as a
// parent, for painting before the newer.
std::map<HWND, std::shared_ptr<Window>>& Windows() {
    static std::map<HWND, std::shared_ptr<Window>> w;
    return w;
}
std::vector<HWND>& TopOrder() {  // bottom to top
    static std::vector<HWND> t;
    return t;
}
// Keeps the top-level order as the desktop stacks windows: the topmost band above the others, and every owned
// window above its owner.
void ArrangeTopLevels(std::vector<HWND>& order);
// The queue of an ended thread stays here until a new thread with the same number asks for its
// own.
std::map<DWORD, std::shared_ptr<Queue>>& Queues() {
    static std::map<DWORD, std::shared_ptr<Queue>> q;
    return q;
}
std::vector<Hook>& Hooks() {
    static std::vector<Hook> h;
    return h;
}
// Raised by 4 before use, so the first handle is 0x10004, clear of the fixed desktop handle 0x10.
uintptr_t g_nextHandle = 0x10000;
// Numbers timers that have no window; raised before use, so the first is 0x7001.
UINT_PTR g_nextTimerId = 0x7000;
// Shared by the whole process, not kept per thread. The active window is a top-level one, and
// SetFocus updates it along with the focus.
HWND g_focus = nullptr, g_capture = nullptr, g_active = nullptr;
HWND g_tracked = nullptr;  // the window a TME_LEAVE request watches
POINT g_cursor{0, 0};
std::atomic<HCURSOR> g_shownCursor{nullptr};
// Kept apart from g_asyncKeys so that GetKeyState agrees with the message being handled, even when
// later keys already wait in the queue.
BYTE g_keys[256] = {};       // as of the last key message retrieved
BYTE g_asyncKeys[256] = {};  // as of now

// A mouse button's press (a second one of a double click too).
bool IsButtonDown(UINT msg) {
    return msg == WM_LBUTTONDOWN || msg == WM_LBUTTONDBLCLK || msg == WM_RBUTTONDOWN || msg == WM_RBUTTONDBLCLK;
}

// The key state follows the messages as the thread retrieves them, the mouse buttons' too.
void TrackKeys(const MSG& m) {
    // The mask keeps the index inside the 256 entries. For mouse messages wParam holds flags, and
    // vk is not used.
    int vk = static_cast<int>(m.wParam & 0xFF);
    if (m.message == WM_KEYDOWN || m.message == WM_SYSKEYDOWN) g_keys[vk] = 1;
    if (m.message == WM_KEYUP || m.message == WM_SYSKEYUP) g_keys[vk] = 0;
    if (m.message == WM_LBUTTONDOWN || m.message == WM_LBUTTONDBLCLK) g_keys[VK_LBUTTON] = 1;
    if (m.message == WM_LBUTTONUP) g_keys[VK_LBUTTON] = 0;
    if (m.message == WM_RBUTTONDOWN || m.message == WM_RBUTTONDBLCLK) g_keys[VK_RBUTTON] = 1;
    if (m.message == WM_RBUTTONUP) g_keys[VK_RBUTTON] = 0;
}

// A window procedure's answer. One that lets an exception out (an allocation that failed while it painted) ends its
// message with 0 and a line in the debug output: the exception never reaches the message loop or the sender.
LRESULT CallProc(WNDPROC proc, HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    LRESULT result = 0;
    const HRESULT hr = win32::Guarded([&] {
        result = proc(hwnd, msg, wParam, lParam);
        return S_OK;
    });
    if (FAILED(hr)) {
        char line[96];
        snprintf(line, sizeof line, "window procedure: message 0x%x failed [%08x]\n", msg, static_cast<unsigned>(hr));
        OutputDebugStringA(line);
    }
    return result;
}

std::string Upper(std::string s) {
    // toupper needs a value in the unsigned char range; a negative char would be undefined
    // behaviour.
    for (char& c : s) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    return s;
}

// Makes class names compare without regard to case and keeps numbered classes apart: "Button"
// becomes "BUTTON", the number 5 becomes "#5".
std::string ClassKey(LPCSTR name) {
    if (IS_INTRESOURCE(name)) return "#" + std::to_string(reinterpret_cast<uintptr_t>(name));
    return Upper(name);
}

void Wake(Queue& q);

// Ends the thread's queue when the thread ends, so that no sender waits for it forever.
struct QueueOwner {
    std::shared_ptr<Queue> q;
    ~QueueOwner();
};
// Its destructor runs as the thread exits. QueueFor fills it when a thread asks for its own queue.
thread_local QueueOwner t_queueOwner;

// Finds the thread's queue or makes one. Another thread may be the one to create it; the queue is
// tied to its thread's end once that thread asks for it itself.
std::shared_ptr<Queue> QueueFor(DWORD thread) {
    std::lock_guard<std::recursive_mutex> g(Lock());
    // A reference into the map, so the assignments below replace the stored entry.
    auto& q = Queues()[thread];
    bool mine = thread == GetCurrentThreadId();
    if (q && mine && q->ended) q = nullptr;  // a new thread with the number of an ended one
    if (!q) {
        q = std::make_shared<Queue>();
        q->thread = thread;
        // Auto-reset and initially not signalled.
        q->wake = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    }
    if (mine && t_queueOwner.q != q) t_queueOwner.q = q;
    return q;
}

void Wake(Queue& q) { SetEvent(q.wake); }

QueueOwner::~QueueOwner() {
    if (!q) return;
    // The waiting messages are moved out under the lock and answered outside it. SendMessageA
    // tests ended under the same lock, so a message either lands in this list or is refused; none
    // is left without an answer.
    std::deque<std::shared_ptr<Sent>> left;
    {
        std::lock_guard<std::mutex> g(q->m);
        q->ended = true;
        left.swap(q->sent);
    }
    for (auto& s : left) {
        s->done.store(true, std::memory_order_release);  // answered 0
        Wake(*s->sender);
    }
}

// Runs the messages other threads sent to this thread's windows and answers their senders.
// True when there was one.
bool ReceiveSent(Queue& q) {
    bool any = false;
    for (;;) {
        std::shared_ptr<Sent> s;
        {
            // Released before the procedure runs, because that procedure may post to this very
            // queue and the mutex is not recursive.
            std::lock_guard<std::mutex> g(q.m);
            if (q.sent.empty()) return any;
            s = q.sent.front();
            q.sent.pop_front();
        }
        any = true;
        auto w = Get(s->hwnd);  // a window destroyed meanwhile answers 0
        s->result = w && w->proc ? CallProc(w->proc, s->hwnd, s->msg, s->wParam, s->lParam) : 0;
        // Set after the result is stored, and before the wake, so the sender finds both when it
        // looks.
        s->done.store(true, std::memory_order_release);
        Wake(*s->sender);
    }
}

bool InRange(UINT msg, UINT lo, UINT hi) {
    // Zero for both limits means no filter. Otherwise both ends are included.
    if (lo == 0 && hi == 0) return true;
    return msg >= lo && msg <= hi;
}

bool MatchesWindow(HWND filter, HWND hwnd) {
    if (!filter) return true;
    // A filter also takes in the window's descendants. Thread messages, which have no window, do
    // not match a filter.
    return hwnd == filter || IsChild(filter, hwnd);
}

// Looks for the next message in priority order: posted, paint, timer.
bool FindMessage(Queue& q, MSG* out, HWND filter, UINT lo, UINT hi, bool remove) {
    {
        std::lock_guard<std::mutex> g(q.m);
        for (auto it = q.posted.begin(); it != q.posted.end(); ++it) {
            // A WM_QUIT that was posted as a message passes whatever the filters are.
            if (it->message == WM_QUIT || (MatchesWindow(filter, it->hwnd) && InRange(it->message, lo, hi))) {
                *out = *it;
                if (remove) q.posted.erase(it);
                return true;
            }
        }
        // Reached when no posted message matched, so quitting waits for those. The message is made
        // up here from the flag.
        if (q.quit && InRange(WM_QUIT, lo, hi)) {
            *out = MSG{nullptr, WM_QUIT, static_cast<WPARAM>(q.quitCode), 0, timeGetTime(), g_cursor};
            if (remove) q.quit = false;
            return true;
        }
    }
    std::lock_guard<std::recursive_mutex> g(Lock());
    if (InRange(WM_PAINT, lo, hi)) {
        // The paint message is made up from the invalid flag and nothing is taken from a list, so
        // remove plays no part: it is found again until the window is validated.
        for (auto& [h, w] : Windows()) {
            // A minimised window paints when it is restored.
            if (w->thread == q.thread && w->invalid && !w->destroyed && MatchesWindow(filter, h) &&
                IsWindowVisible(h) && !IsIconic(TopLevel(h))) {
                *out = MSG{h, WM_PAINT, 0, 0, timeGetTime(), g_cursor};
                return true;
            }
        }
    }
    if (InRange(WM_TIMER, lo, hi)) {
        // Of the timers already due, the one due longest goes first: at 1000, a timer due at 950
        // comes before one due at 980.
        uint64_t now = win32::ClockNow();
        Timer* best = nullptr;
        for (auto& t : q.timers)
            if (t.due <= now && MatchesWindow(filter, t.hwnd) && (!best || t.due < best->due)) best = &t;
        if (best) {
            *out = MSG{best->hwnd, WM_TIMER, best->id, reinterpret_cast<LPARAM>(best->proc),
                       static_cast<DWORD>(now), g_cursor};
            // Counted from now and not from the old due time, so missed intervals merge: a 100 ms
            // timer due at 1000 but taken at 1350 fires once and is next due at 1450.
            if (remove) best->due = now + best->elapse;
            return true;
        }
    }
    return false;
}

// Gives the wait until the nearest timer: 0 when one is already due, INFINITE when there is none.
DWORD NextTimerWait(Queue& q) {
    std::lock_guard<std::recursive_mutex> g(Lock());
    if (q.timers.empty()) return INFINITE;
    uint64_t now = win32::ClockNow();
    uint64_t due = UINT64_MAX;
    for (auto& t : q.timers) due = std::min(due, t.due);
    // The cap keeps a far due time from being truncated or read as INFINITE.
    return due <= now ? 0 : static_cast<DWORD>(std::min<uint64_t>(due - now, 0x7FFFFFFF));
}

// The message is already taken from its queue: hooks that cannot run (no memory for their list, or a hook's own
// failure) are skipped for it, and the message is still delivered. Lost, a graph's event or a queue's next entry
// left a conversion waiting for ever.
void CallGetMessageHooks(MSG* msg, UINT remove) {
    win32::Guarded([&] {
        // A copy, so the lock is not held while hooks run and a hook may remove itself without
        // disturbing the loop.
        std::vector<Hook> hooks;
        {
            std::lock_guard<std::recursive_mutex> g(Lock());
            DWORD self = GetCurrentThreadId();
            for (auto it = Hooks().rbegin(); it != Hooks().rend(); ++it)
                if (it->kind == WH_GETMESSAGE && (it->thread == 0 || it->thread == self)) hooks.push_back(*it);
        }
        // The most recently installed hook runs first; CallNextHookEx is a no-op in this chain, so each
        // hook is called in turn.
        for (auto& h : hooks) h.proc(HC_ACTION, remove, reinterpret_cast<LPARAM>(msg));
        return S_OK;
    });
}

void DestroyTree(HWND hwnd);

}  // namespace

// Null for an unknown or destroyed handle, which callers test. The shared pointer stays usable
// after the window leaves the table.
std::shared_ptr<Window> Get(HWND hwnd) {
    std::lock_guard<std::recursive_mutex> g(Lock());
    auto it = Windows().find(hwnd);
    if (it == Windows().end() || it->second->destroyed) return nullptr;
    return it->second;
}

// Climbs parents while the window is a child; it does not go on to an owner, so a dialog is its
// own top level. Null for a dead handle.
HWND TopLevel(HWND hwnd) {
    auto w = Get(hwnd);
    while (w && (w->style & WS_CHILD) && w->parent) {
        auto p = Get(w->parent);
        if (!p) break;
        w = p;
    }
    return w ? w->handle : nullptr;
}

// Adds up the child positions below the top-level window, whose own position is left out: a button
// at (10, 5) in a panel at (20, 30) gives (30, 35).
POINT OffsetInTop(HWND hwnd) {
    POINT p{0, 0};
    auto w = Get(hwnd);
    while (w && (w->style & WS_CHILD) && w->parent) {
        p.x += w->rect.left;
        p.y += w->rect.top;
        w = Get(w->parent);
    }
    return p;
}

// The low word carries the control's id, cut to 16 bits, and the high word the notification code.
// Sent, so the parent has handled it on return.
void NotifyParent(HWND control, WORD code) {
    auto w = Get(control);
    if (!w || !w->parent) return;
    SendMessageA(w->parent, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(w->id), code),
                 reinterpret_cast<LPARAM>(control));
}

// Its entries are optional callbacks, so test one before calling it; headless, pump is null.
Backend& GetBackend() {
    static Backend b;
    return b;
}

namespace {

void BackendChanged(HWND hwnd) {
    if (auto f = GetBackend().windowChanged) {
        // A child's change is reported as a change of the top-level window that holds it.
        HWND top = TopLevel(hwnd);
        if (top) f(top);
    }
}

// Order matters: owned popups go first, WM_DESTROY reaches a window before its children go, and
// WM_NCDESTROY after. The handle stays valid through both messages, so handlers can still use it;
// after that every table drops it.
void DestroyTree(HWND hwnd) {
    auto w = Get(hwnd);
    if (!w) return;
    // Owned popups go first.
    std::vector<HWND> owned;
    {
        // Collected first, because destroying them removes entries from the map being walked.
        std::lock_guard<std::recursive_mutex> g(Lock());
        for (auto& [h, o] : Windows())
            if (o->owner == hwnd && !o->destroyed && !(o->style & WS_CHILD)) owned.push_back(h);
    }
    for (HWND o : owned) DestroyTree(o);
    if (!(w->style & WS_CHILD) && GetBackend().windowDestroyed) GetBackend().windowDestroyed(hwnd);
    SendMessageA(hwnd, WM_DESTROY, 0, 0);
    // A copy: each child takes itself out of the original list.
    std::vector<HWND> kids = w->children;
    for (HWND c : kids) DestroyTree(c);
    SendMessageA(hwnd, WM_NCDESTROY, 0, 0);
    WindowDestroyed(hwnd);
    std::lock_guard<std::recursive_mutex> g(Lock());
    // Others may still hold the shared pointer; the flag tells them the window is gone.
    w->destroyed = true;
    if (g_focus == hwnd) g_focus = nullptr;
    // The window can no longer be told of the lost capture, but the back end still has to let go
    // of the mouse.
    if (g_capture == hwnd) {
        g_capture = nullptr;
        if (auto c = GetBackend().captureChanged) c(nullptr, false);
    }
    if (g_active == hwnd) g_active = nullptr;
    if (g_tracked == hwnd) g_tracked = nullptr;
    // Searched in every queue, so that no timer fires for a handle that no longer exists.
    for (auto& [t, q] : Queues()) {
        auto& ts = q->timers;
        ts.erase(std::remove_if(ts.begin(), ts.end(), [&](const Timer& t) { return t.hwnd == hwnd; }), ts.end());
    }
    // Finds nothing for a top-level window, whose parent is null.
    if (auto p = Windows().find(w->parent); p != Windows().end()) {
        auto& c = p->second->children;
        c.erase(std::remove(c.begin(), c.end(), hwnd), c.end());
    }
    auto& top = TopOrder();
    top.erase(std::remove(top.begin(), top.end(), hwnd), top.end());
    Windows().erase(hwnd);
}

}  // namespace
}  // namespace ui::detail

using namespace ui::detail;

// ---------------------------------------------------------------- classes

namespace ui::detail {
ATOM AddClass(const WNDCLASSEXA* wc, bool system);
}

ATOM RegisterClassExA(const WNDCLASSEXA* wc) {
    RegisterControlClasses();
    return AddClass(wc, false);
}

// Returns 0 for missing data or a name already registered, otherwise a number counting up from
// 0xC000.
ATOM ui::detail::AddClass(const WNDCLASSEXA* wc, bool system) {
    if (!wc || !wc->lpszClassName || !wc->lpfnWndProc) return 0;
    std::lock_guard<std::recursive_mutex> g(Lock());
    std::string key = ClassKey(wc->lpszClassName);
    if (Classes().count(key)) return 0;  // ERROR_CLASS_ALREADY_EXISTS
    auto c = std::make_shared<WndClass>();
    // A numbered class is named by its key, such as "#5", so ClassKey on the stored name finds it
    // again.
    c->name = IS_INTRESOURCE(wc->lpszClassName) ? key : wc->lpszClassName;
    c->style = wc->style;
    c->proc = wc->lpfnWndProc;
    // Negative sizes count as 0.
    c->clsExtra = std::max(0, wc->cbClsExtra);
    c->wndExtra = std::max(0, wc->cbWndExtra);
    c->extra.assign(c->clsExtra, 0);
    c->instance = wc->hInstance;
    c->icon = wc->hIcon;
    c->cursor = wc->hCursor;
    c->background = wc->hbrBackground;
    // System classes are refused by UnregisterClassA.
    c->system = system;
    Classes()[key] = c;
    static ATOM next = 0xC000;
    return next++;
}

ATOM RegisterClassA(const WNDCLASSA* wc) {
    if (!wc) return 0;
    // Widens the older structure, leaving the small icon empty, so both calls share one path.
    WNDCLASSEXA ex{sizeof(WNDCLASSEXA), wc->style, wc->lpfnWndProc, wc->cbClsExtra, wc->cbWndExtra,
                   wc->hInstance, wc->hIcon, wc->hCursor, wc->hbrBackground, wc->lpszMenuName,
                   wc->lpszClassName, nullptr};
    return RegisterClassExA(&ex);
}

BOOL UnregisterClassA(LPCSTR className, HINSTANCE) {
    if (!className) return FALSE;
    std::lock_guard<std::recursive_mutex> g(Lock());
    auto it = Classes().find(ClassKey(className));
    if (it == Classes().end() || it->second->system) return FALSE;
    // A window shares the class object, so comparing pointers finds the windows still using it.
    for (auto& [h, w] : Windows())
        if (w->cls == it->second && !w->destroyed) return FALSE;  // still in use
    Classes().erase(it);
    return TRUE;
}

BOOL GetClassInfoA(HINSTANCE, LPCSTR className, WNDCLASSA* out) {
    if (!className || !out) return FALSE;
    RegisterControlClasses();
    std::lock_guard<std::recursive_mutex> g(Lock());
    auto it = Classes().find(ClassKey(className));
    if (it == Classes().end()) return FALSE;
    auto& c = *it->second;
    *out = WNDCLASSA{c.style, c.proc, c.clsExtra, c.wndExtra, c.instance, c.icon, c.cursor, c.background,
                     nullptr, className};
    return TRUE;
}

int GetClassNameA(HWND hwnd, LPSTR buffer, int size) {
    auto w = Get(hwnd);
    if (!w || !buffer || size <= 0) return 0;
    // Leaves room for the terminator: "Button" into 4 bytes gives "But" and returns 3.
    int n = std::min<int>(size - 1, static_cast<int>(w->cls->name.size()));
    memcpy(buffer, w->cls->name.data(), n);
    buffer[n] = 0;
    return n;
}

DWORD GetClassLongA(HWND hwnd, int index) {
    auto w = Get(hwnd);
    if (!w) return 0;
    // All 4 bytes must lie inside the class's extra memory: with 8 bytes, 0 to 4 are valid.
    // Negative indexes are answered 0.
    if (index >= 0 && index + 4 <= w->cls->clsExtra) {
        DWORD v;
        memcpy(&v, w->cls->extra.data() + index, 4);
        return v;
    }
    return 0;
}

// ---------------------------------------------------------------- windows

HWND CreateWindowExA(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style, int x, int y, int width,
                     int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param) {
    RegisterControlClasses();
    StartDisplay();
    std::shared_ptr<WndClass> cls;
    {
        std::lock_guard<std::recursive_mutex> g(Lock());
        if (!className) return nullptr;
        auto it = Classes().find(ClassKey(className));
        if (it == Classes().end()) return nullptr;
        // Sharing the class keeps it alive once the lock is released.
        cls = it->second;
    }
    // A child needs a living parent. A top-level window may have none, but one that is named must
    // exist.
    if ((style & WS_CHILD) && !Get(parent)) return nullptr;
    if (parent && !Get(parent)) return nullptr;
    // The default applies to both coordinates, or both sizes, when the first of the pair asks for
    // it. A default size is empty, so the window has to be sized later.
    if (x == CW_USEDEFAULT) x = y = 0;
    if (width == CW_USEDEFAULT) width = height = 0;
    auto w = std::make_shared<Window>();
    w->cls = cls;
    w->proc = cls->proc;
    w->style = style;
    w->exStyle = exStyle;
    // Relative to the parent for a child, in screen coordinates otherwise. Negative sizes become
    // empty.
    w->rect = RECT{x, y, x + std::max(0, width), y + std::max(0, height)};
    w->instance = instance;
    w->thread = GetCurrentThreadId();
    QueueFor(w->thread);  // the thread's queue ends with the thread
    w->extra.assign(cls->wndExtra, 0);
    w->text = windowName && !IS_INTRESOURCE(windowName) ? windowName : "";
    w->acceptFiles = (exStyle & WS_EX_ACCEPTFILES) != 0;
    if (style & WS_CHILD) {
        w->parent = parent;
        // For a child the menu argument carries its control id.
        w->id = reinterpret_cast<LONG_PTR>(menu);
    } else {
        // The owner is always a top-level window: naming a control makes the window that holds it
        // the owner.
        w->owner = parent ? TopLevel(parent) : nullptr;
    }
    HWND h;
    {
        std::lock_guard<std::recursive_mutex> g(Lock());
        g_nextHandle += 4;
        h = reinterpret_cast<HWND>(g_nextHandle);
        w->handle = h;
        // Entered in the tables before the creation messages, so that handlers can already use the
        // handle.
        Windows()[h] = w;
        if (style & WS_CHILD) {
            // Lists run from bottom to top, so a new child lies above its siblings.
            Windows()[parent]->children.push_back(h);
        } else {
            TopOrder().push_back(h);
            ArrangeTopLevels(TopOrder());
        }
    }
    QueueFor(w->thread);
    // Lives on this stack frame, so handlers may use it during the two creation messages but must
    // not keep the pointer.
    CREATESTRUCTA cs{param, instance, menu, parent, height, width, y, x, static_cast<LONG>(style),
                     windowName, className, exStyle};
    // Refused by 0 from WM_NCCREATE or -1 from WM_CREATE. Note that the two answers mean opposite
    // things for 0.
    if (!SendMessageA(h, WM_NCCREATE, 0, reinterpret_cast<LPARAM>(&cs)) ||
        SendMessageA(h, WM_CREATE, 0, reinterpret_cast<LPARAM>(&cs)) == -1) {
        DestroyWindow(h);
        return nullptr;
    }
    // A creation handler may have destroyed the window while reporting success.
    if (!Get(h)) return nullptr;
    // A window created visible is painted, but it is not activated and gets no WM_SHOWWINDOW; that
    // takes ShowWindow.
    if (style & WS_VISIBLE) {
        InvalidateRect(h, nullptr, TRUE);
        BackendChanged(h);
    }
    return h;
}

BOOL DestroyWindow(HWND hwnd) {
    if (!Get(hwnd)) return FALSE;
    // Both are read now, since nothing can be asked of the handle after DestroyTree.
    HWND parent = GetParent(hwnd);
    bool child = (Get(hwnd)->style & WS_CHILD) != 0;
    DestroyTree(hwnd);
    // The parent repaints the place the child covered.
    if (child && parent) InvalidateRect(parent, nullptr, TRUE);
    return TRUE;
}

BOOL IsWindow(HWND hwnd) { return Get(hwnd) != nullptr; }

// Every window from this one up to its top-level window must carry WS_VISIBLE. An owner's
// visibility does not count.
BOOL IsWindowVisible(HWND hwnd) {
    auto w = Get(hwnd);
    while (w) {
        if (!(w->style & WS_VISIBLE)) return FALSE;
        if (!(w->style & WS_CHILD)) return TRUE;
        w = Get(w->parent);
    }
    return FALSE;
}

BOOL IsWindowEnabled(HWND hwnd) {
    auto w = Get(hwnd);
    // Looks at the window's own flag. A control in a disabled parent still counts as enabled here,
    // so SendMouse climbs the ancestors itself.
    return w && !(w->style & WS_DISABLED);
}

// Returns whether the window was disabled before, and sends nothing when the state does not
// change.
BOOL EnableWindow(HWND hwnd, BOOL enable) {
    auto w = Get(hwnd);
    if (!w) return FALSE;
    BOOL wasDisabled = (w->style & WS_DISABLED) != 0;
    if (enable == !wasDisabled) return wasDisabled;
    if (enable)
        w->style &= ~WS_DISABLED;
    else
        w->style |= WS_DISABLED;
    if (!enable) {
        // Otherwise keys would keep going to the disabled window. With no focus, SendKey falls
        // back to the active window.
        if (g_focus == hwnd || IsChild(hwnd, g_focus)) g_focus = nullptr;
        if (g_capture == hwnd) ReleaseCapture();
    }
    SendMessageA(hwnd, WM_ENABLE, enable ? TRUE : FALSE, 0);
    InvalidateRect(hwnd, nullptr, TRUE);
    return wasDisabled;
}

namespace {

// The mouse left the window a TME_LEAVE request watches (or the window went from under it).
void MouseLeft() {
    HWND left = g_tracked;
    // Cleared before posting, so one request yields one WM_MOUSELEAVE; the window has to ask
    // again.
    g_tracked = nullptr;
    if (left) PostMessageA(left, WM_MOUSELEAVE, 0, 0);
}

// True for the window itself as well as its descendants; a null handle is within nothing.
bool Within(HWND outer, HWND hwnd) { return hwnd && (hwnd == outer || IsChild(outer, hwnd)); }

HWND EnabledOwnedWindow(HWND top);

}  // namespace

// Returns the window itself unless it is disabled and a usable dialog stands in front of it. A
// null handle comes back as null.
HWND ui::detail::ActivationFor(HWND top) {
    if (top && !IsWindowEnabled(top))
        if (HWND owned = EnabledOwnedWindow(top); owned && !IsIconic(owned)) return owned;
    return top;
}

namespace {

// Activates `top`, or the dialog that holds it: the keyboard goes there unless it is there already.
void Activate(HWND top) {
    const HWND active = ActivationFor(top);
    // When the window itself is activated the focus is left alone. It moves just when a dialog
    // stands in and does not hold the keyboard yet.
    g_active = active;
    if (active != top && !Within(active, g_focus)) SetFocus(active);
}

}  // namespace

namespace ui::detail {
namespace {

// A window is topmost when it or a window that owns it is: a dialog stays in its owner's band.
bool InTopmostBand(HWND hwnd) {
    // Follows the chain of owners, so a dialog of a dialog of a topmost window is found too.
    for (auto w = Get(hwnd); w; w = Get(w->owner))
        if (w->exStyle & WS_EX_TOPMOST) return true;
    return false;
}

void ArrangeTopLevels(std::vector<HWND>& order) {
    // Stable, so windows keep their relative order within each band. The topmost ones move to the
    // end, which is the top.
    std::stable_partition(order.begin(), order.end(), [](HWND h) { return !InTopmostBand(h); });
    // An owned window lies above its owner: one found below it moves to just above it.
    for (size_t i = 0; i < order.size();) {
        auto w = Get(order[i]);
        const auto owner = w ? std::find(order.begin(), order.end(), w->owner) : order.end();
        // No owner in the list, or the owner already lies lower.
        if (owner == order.end() || owner < order.begin() + static_cast<std::ptrdiff_t>(i)) {
            ++i;
            continue;
        }
        // Copied out, because inserting moves the elements.
        const HWND owned = order[i];
        // With A owning D, [D, A] becomes [D, A, D] and then [A, D]. The index stays put, since
        // its place now holds a window not yet looked at.
        order.insert(owner + 1, owned);
        order.erase(order.begin() + static_cast<std::ptrdiff_t>(i));
    }
}

}  // namespace
}  // namespace ui::detail

// Returns whether the window was visible before. Three changes are told apart, visibility,
// minimising and restoring, and the messages go out after the style is changed.
BOOL ShowWindow(HWND hwnd, int cmd) {
    auto w = Get(hwnd);
    if (!w) return FALSE;
    const BOOL was = (w->style & WS_VISIBLE) != 0;
    const bool topLevel = !(w->style & WS_CHILD);
    bool minimize = topLevel && (cmd == SW_MINIMIZE || cmd == SW_SHOWMINIMIZED || cmd == SW_SHOWMINNOACTIVE);
    // Where nothing on the desktop minimises windows (no window manager), the window stays as it is shown.
    if (minimize && GetBackend().canMinimize && !GetBackend().canMinimize(hwnd)) minimize = false;
    // SW_SHOWNORMAL counts as a restore for a minimised window; plain SW_SHOW leaves it minimised.
    const bool restore = (cmd == SW_RESTORE || cmd == SW_SHOWNORMAL) && (w->style & WS_MINIMIZE);
    const bool show = cmd != SW_HIDE;
    const bool activate = cmd != SW_SHOWNA && cmd != SW_SHOWMINNOACTIVE && cmd != SW_MINIMIZE;
    const bool shownChanges = show != (was != 0);
    // Nothing to change. A visible window shown again is therefore not activated by this call.
    if (!shownChanges && !restore && !(minimize && !(w->style & WS_MINIMIZE))) return was;
    if (shownChanges) {
        if (show)
            w->style |= WS_VISIBLE;
        else
            w->style &= ~WS_VISIBLE;
        SendMessageA(hwnd, WM_SHOWWINDOW, show, 0);
        if (show) {
            InvalidateRect(hwnd, nullptr, TRUE);
            if (topLevel && activate && !minimize) Activate(hwnd);
        } else {
            // A hidden window must not keep the keyboard. The focus is dropped here without
            // WM_KILLFOCUS.
            if (Within(hwnd, g_focus)) g_focus = nullptr;
            if (Within(hwnd, g_tracked)) MouseLeft();
            // The parent repaints what the hidden child covered.
            if (w->parent) InvalidateRect(w->parent, nullptr, TRUE);
        }
    }
    if (minimize && !(w->style & WS_MINIMIZE)) {
        // Iconified: the keyboard leaves the window (its focus is kept for the restore) and the mouse with it.
        w->style |= WS_MINIMIZE;
        if (Within(hwnd, g_focus)) {
            // Saved before SetFocus, which clears g_focus.
            w->lastFocus = g_focus;
            SetFocus(nullptr);
        }
        if (Within(hwnd, g_tracked)) MouseLeft();
        if (g_active == hwnd) g_active = nullptr;
        // The stored rectangle keeps its values, which is where the restore takes the size from.
        SendMessageA(hwnd, WM_SIZE, SIZE_MINIMIZED, 0);
    } else if (restore) {
        // Back to its place and size, active, painted whole.
        w->style &= ~WS_MINIMIZE;
        SendMessageA(hwnd, WM_SIZE, SIZE_RESTORED,
                     MAKELPARAM(static_cast<WORD>(w->rect.right - w->rect.left),
                                static_cast<WORD>(w->rect.bottom - w->rect.top)));
        InvalidateRect(hwnd, nullptr, TRUE);
        if (ActivationFor(hwnd) != hwnd) {
            Activate(hwnd);  // its dialog takes the keyboard; its own focus waits for the dialog's end
        } else {
            g_active = hwnd;
            HWND focus = w->lastFocus;
            // Cleared before use, so a stale handle is not tried at a later restore.
            w->lastFocus = nullptr;
            // The remembered control may have been destroyed, hidden, disabled or moved elsewhere
            // since the window was minimised.
            if (focus && Within(hwnd, focus) && IsWindowVisible(focus) && IsWindowEnabled(focus)) SetFocus(focus);
        }
    }
    // After the handlers have run, so the back end reads the final state.
    BackendChanged(hwnd);
    return was;
}

BOOL IsIconic(HWND hwnd) {
    auto w = Get(hwnd);
    // Children are not minimised here, whatever their style says.
    return w && !(w->style & WS_CHILD) && (w->style & WS_MINIMIZE);
}

// Paints now, past the queue: the window first, then its descendants, so children end up on top of
// what their parent drew.
BOOL UpdateWindow(HWND hwnd) {
    return Answer<BOOL>(FALSE, [&]() -> BOOL {
        auto w = Get(hwnd);
        if (!w) return FALSE;
        if (w->invalid) SendMessageA(hwnd, WM_PAINT, 0, 0);
        // A copy, since a paint handler may add or remove children.
        for (HWND c : std::vector<HWND>(w->children)) UpdateWindow(c);
        return TRUE;
    });
}

// The new rectangle is stored before any message is sent, so handlers of WM_MOVE and WM_SIZE read
// the final geometry.
BOOL SetWindowPos(HWND hwnd, HWND after, int x, int y, int cx, int cy, UINT flags) {
    auto w = Get(hwnd);
    if (!w) return FALSE;
    RECT r = w->rect;
    if (!(flags & SWP_NOMOVE)) {
        OffsetRect(&r, x - r.left, y - r.top);
    }
    if (!(flags & SWP_NOSIZE)) {
        r.right = r.left + std::max(0, cx);
        r.bottom = r.top + std::max(0, cy);
    }
    // Compared before the store below overwrites the old rectangle.
    bool moved = r.left != w->rect.left || r.top != w->rect.top;
    bool sized = (r.right - r.left) != (w->rect.right - w->rect.left) ||
                 (r.bottom - r.top) != (w->rect.bottom - w->rect.top);
    w->rect = r;
    if (!(flags & SWP_NOZORDER)) {
        std::lock_guard<std::recursive_mutex> g(Lock());
        // The flag stays on the window until HWND_NOTOPMOST clears it; other positions move the
        // window within its band.
        if (after == HWND_TOPMOST) w->exStyle |= WS_EX_TOPMOST;
        if (after == HWND_NOTOPMOST) w->exStyle &= ~WS_EX_TOPMOST;
        std::vector<HWND>* list = nullptr;
        if (w->style & WS_CHILD) {
            auto p = Get(w->parent);
            if (p) list = &p->children;
        } else {
            list = &TopOrder();
        }
        // The list runs from bottom to top, so HWND_BOTTOM inserts at the front and HWND_TOP
        // appends.
        if (list) {
            list->erase(std::remove(list->begin(), list->end(), hwnd), list->end());
            if (after == HWND_BOTTOM) {
                list->insert(list->begin(), hwnd);
            } else if (after == HWND_TOP || after == HWND_TOPMOST || after == HWND_NOTOPMOST) {
                list->push_back(hwnd);
            } else {
                // Placing C after B in [A, B, C] gives [A, C, B]. When the other window is not in
                // this list, the window goes on top.
                auto it = std::find(list->begin(), list->end(), after);
                list->insert(it == list->end() ? list->end() : it, hwnd);  // just below `after`
            }
            // The requested place may break the rules on bands and owners, so it is corrected at
            // once.
            if (!(w->style & WS_CHILD)) ArrangeTopLevels(*list);
        }
    }
    // SW_SHOWNA shows without activating, whether or not the caller passed SWP_NOACTIVATE.
    if (flags & SWP_SHOWWINDOW) ShowWindow(hwnd, SW_SHOWNA);
    if (flags & SWP_HIDEWINDOW) ShowWindow(hwnd, SW_HIDE);
    // Coordinates are cut to 16 bits, so a receiver must sign-extend them to get negative
    // positions back.
    if (moved) SendMessageA(hwnd, WM_MOVE, 0, MAKELPARAM(static_cast<WORD>(r.left), static_cast<WORD>(r.top)));
    if (sized)
        SendMessageA(hwnd, WM_SIZE, 0,
                     MAKELPARAM(static_cast<WORD>(r.right - r.left), static_cast<WORD>(r.bottom - r.top)));
    if (!(flags & SWP_NOREDRAW) && (moved || sized)) {
        InvalidateRect(hwnd, nullptr, TRUE);
        // The parent is repainted as well, for the area the child left.
        if (w->parent) InvalidateRect(w->parent, nullptr, TRUE);
    }
    BackendChanged(hwnd);
    return TRUE;
}

BOOL MoveWindow(HWND hwnd, int x, int y, int width, int height, BOOL repaint) {
    return SetWindowPos(hwnd, nullptr, x, y, width, height, SWP_NOZORDER | (repaint ? 0 : SWP_NOREDRAW));
}

BOOL GetWindowRect(HWND hwnd, LPRECT rect) {
    auto w = Get(hwnd);
    if (!w || !rect) return FALSE;
    POINT p{0, 0};
    // The stored position is relative to the parent, so the screen origin is worked out from the
    // chain of parents.
    ClientToScreen(hwnd, &p);
    *rect = RECT{p.x, p.y, p.x + w->rect.right - w->rect.left, p.y + w->rect.bottom - w->rect.top};
    return TRUE;
}

// Windows here have no non-client frame: the client area is the whole window.
BOOL GetClientRect(HWND hwnd, LPRECT rect) {
    auto w = Get(hwnd);
    if (!w || !rect) return FALSE;
    *rect = RECT{0, 0, w->rect.right - w->rect.left, w->rect.bottom - w->rect.top};
    return TRUE;
}

// Adds up positions to the first window that is not a child, whose rectangle is in screen
// coordinates. With a window at (100, 50) and a child at (10, 20), the child's point (1, 1)
// becomes (111, 71).
BOOL ClientToScreen(HWND hwnd, LPPOINT point) {
    auto w = Get(hwnd);
    if (!w || !point) return FALSE;
    while (w) {
        point->x += w->rect.left;
        point->y += w->rect.top;
        if (!(w->style & WS_CHILD)) break;
        w = Get(w->parent);
    }
    return TRUE;
}

BOOL ScreenToClient(HWND hwnd, LPPOINT point) {
    if (!Get(hwnd) || !point) return FALSE;
    // The screen position of the window's origin is what separates the two systems.
    POINT o{0, 0};
    ClientToScreen(hwnd, &o);
    point->x -= o.x;
    point->y -= o.y;
    return TRUE;
}

HWND GetParent(HWND hwnd) {
    auto w = Get(hwnd);
    if (!w) return nullptr;
    // For a window that is not a child this is the owner, and null when it has none.
    return (w->style & WS_CHILD) ? w->parent : w->owner;
}

HWND SetParent(HWND child, HWND parent) {
    auto w = Get(child);
    if (!w) return nullptr;
    HWND old = GetParent(child);
    std::lock_guard<std::recursive_mutex> g(Lock());
    if (w->style & WS_CHILD) {
        if (auto p = Get(w->parent)) {
            auto& c = p->children;
            c.erase(std::remove(c.begin(), c.end(), child), c.end());
        }
        if (auto np = Get(parent)) {
            w->parent = parent;
            np->children.push_back(child);
        }
    } else {
        w->owner = parent;
    }
    return old;
}

namespace {
// Visits a child before its own children. False means the callback stopped the walk, and it passes
// up through every level.
bool EnumTree(HWND parent, WNDENUMPROC proc, LPARAM lParam) {
    auto w = Get(parent);
    if (!w) return true;
    // Copied, and each handle is checked again, because the callback may destroy windows.
    for (HWND c : std::vector<HWND>(w->children)) {
        if (!Get(c)) continue;
        if (!proc(c, lParam) || !EnumTree(c, proc, lParam)) return false;
    }
    return true;
}
}  // namespace

BOOL EnumChildWindows(HWND parent, WNDENUMPROC proc, LPARAM lParam) {
    if (!Get(parent) || !proc) return FALSE;
    return EnumTree(parent, proc, lParam) ? TRUE : FALSE;
}

// Follows the stored order, bottom to top: GW_HWNDFIRST gives the lowest sibling and GW_HWNDNEXT
// the one just above.
HWND GetWindow(HWND hwnd, UINT cmd) {
    auto w = Get(hwnd);
    if (!w) return nullptr;
    std::lock_guard<std::recursive_mutex> g(Lock());
    if (cmd == GW_CHILD) return w->children.empty() ? nullptr : w->children.front();
    if (cmd == GW_OWNER) return w->owner;
    const std::vector<HWND>* sib = nullptr;
    if (w->style & WS_CHILD) {
        auto p = Get(w->parent);
        if (!p) return nullptr;
        sib = &p->children;
    } else {
        sib = &TopOrder();
    }
    if (sib->empty()) return nullptr;
    auto it = std::find(sib->begin(), sib->end(), hwnd);
    switch (cmd) {
        case GW_HWNDFIRST: return sib->front();
        case GW_HWNDLAST: return sib->back();
        case GW_HWNDNEXT: return (it == sib->end() || it + 1 == sib->end()) ? nullptr : *(it + 1);
        case GW_HWNDPREV: return (it == sib->end() || it == sib->begin()) ? nullptr : *(it - 1);
    }
    return nullptr;
}

// Searches direct children, not grandchildren. Where ids repeat, the lowest child in the stacking
// order is returned.
HWND GetDlgItem(HWND dialog, int id) {
    auto w = Get(dialog);
    if (!w) return nullptr;
    for (HWND c : w->children) {
        auto cw = Get(c);
        if (cw && cw->id == id) return c;
    }
    return nullptr;
}

int GetDlgCtrlID(HWND hwnd) {
    auto w = Get(hwnd);
    return w ? static_cast<int>(w->id) : 0;
}

HWND ChildWindowFromPoint(HWND parent, POINT pt) {
    auto w = Get(parent);
    if (!w) return nullptr;
    RECT cr;
    GetClientRect(parent, &cr);
    if (!PtInRect(&cr, pt)) return nullptr;
    // From the top of the stack down, so of overlapping children the one in front is found. Hidden
    // ones are skipped, disabled ones are not.
    for (auto it = w->children.rbegin(); it != w->children.rend(); ++it) {
        auto c = Get(*it);
        if (c && (c->style & WS_VISIBLE) && PtInRect(&c->rect, pt)) return *it;
    }
    // Inside the parent but on none of its children; null is kept for points outside.
    return parent;
}

// Takes the highest visible top-level window at the point, then goes down through its children
// until none of them claims it.
HWND WindowFromPoint(POINT pt) {
    std::vector<HWND> tops = ui::TopLevelWindows();
    for (auto it = tops.rbegin(); it != tops.rend(); ++it) {
        auto w = Get(*it);
        // A minimised window is not on the screen.
        if (!w || (w->style & (WS_VISIBLE | WS_MINIMIZE)) != WS_VISIBLE || !PtInRect(&w->rect, pt)) continue;
        // A window region cuts the window: a point outside it belongs to what lies below.
        if (w->region && !PtInRegion(w->region, pt.x - w->rect.left, pt.y - w->rect.top)) continue;
        HWND cur = *it;
        for (;;) {
            // Child rectangles are relative to their parent, so the point is converted anew at
            // each level.
            POINT local = pt;
            ScreenToClient(cur, &local);
            auto cw = Get(cur);
            HWND next = nullptr;
            for (auto c = cw->children.rbegin(); c != cw->children.rend(); ++c) {
                auto k = Get(*c);
                if (!k || !(k->style & WS_VISIBLE) || !PtInRect(&k->rect, local)) continue;
                POINT kl = local;
                kl.x -= k->rect.left;
                kl.y -= k->rect.top;
                // The child is asked with screen coordinates. HTTRANSPARENT lets the point through
                // to a sibling below, or to the parent.
                if (SendMessageA(*c, WM_NCHITTEST, 0, MAKELPARAM(static_cast<WORD>(pt.x), static_cast<WORD>(pt.y))) ==
                    HTTRANSPARENT)
                    continue;
                next = *c;
                break;
            }
            if (!next) return cur;
            cur = next;
        }
    }
    return nullptr;
}

BOOL SetWindowTextA(HWND hwnd, LPCSTR text) {
    return Answer<BOOL>(FALSE, [&]() -> BOOL {
        // Goes through WM_SETTEXT, so a window procedure can handle its own text; the answer is
        // what that procedure returned.
        return Get(hwnd) ? static_cast<BOOL>(SendMessageA(hwnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text))) : FALSE;
    });
}

int GetWindowTextA(HWND hwnd, LPSTR buffer, int size) {
    if (!Get(hwnd) || !buffer || size <= 0) return 0;
    // The size includes the terminator, and DefWindowProcA returns the length without it.
    return static_cast<int>(SendMessageA(hwnd, WM_GETTEXT, size, reinterpret_cast<LPARAM>(buffer)));
}

int GetWindowTextLengthA(HWND hwnd) {
    return Get(hwnd) ? static_cast<int>(SendMessageA(hwnd, WM_GETTEXTLENGTH, 0, 0)) : 0;
}

LONG_PTR GetWindowLongPtrA(HWND hwnd, int index) {
    auto w = Get(hwnd);
    if (!w) return 0;
    // In a dialog the low indexes name fields of their own rather than extra bytes.
    if (w->isDialog && index >= 0 && index <= DWLP_USER) {
        if (index == DWLP_MSGRESULT) return w->msgResult;
        if (index == DWLP_DLGPROC) return reinterpret_cast<LONG_PTR>(w->dlgProc);
        if (index == DWLP_USER) return w->dlgUser;
    }
    switch (index) {
        case GWL_WNDPROC: return reinterpret_cast<LONG_PTR>(w->proc);
        case GWL_HINSTANCE: return reinterpret_cast<LONG_PTR>(w->instance);
        case GWL_HWNDPARENT: return reinterpret_cast<LONG_PTR>(GetParent(hwnd));
        case GWL_STYLE: return static_cast<LONG>(w->style);
        case GWL_EXSTYLE: return static_cast<LONG>(w->exStyle);
        case GWL_USERDATA: return w->userData;
        case GWL_ID: return w->id;
    }
    // The whole value must fit: with 8-byte values and 12 extra bytes, indexes 0 to 4 are valid.
    // Anything else reads as 0.
    if (index >= 0 && static_cast<size_t>(index) + sizeof(LONG_PTR) <= w->extra.size()) {
        LONG_PTR v;
        memcpy(&v, w->extra.data() + index, sizeof v);
        return v;
    }
    return 0;
}

// Just stores and returns the previous value: no message is sent, nothing is repainted and the
// stacking order stays, so a changed style shows when something else causes an update.
LONG_PTR SetWindowLongPtrA(HWND hwnd, int index, LONG_PTR value) {
    auto w = Get(hwnd);
    if (!w) return 0;
    LONG_PTR old = GetWindowLongPtrA(hwnd, index);
    if (w->isDialog && index >= 0 && index <= DWLP_USER) {
        if (index == DWLP_MSGRESULT) w->msgResult = value;
        if (index == DWLP_DLGPROC) w->dlgProc = reinterpret_cast<DLGPROC>(value);
        if (index == DWLP_USER) w->dlgUser = value;
        return old;
    }
    switch (index) {
        // This is how a window is subclassed: the next message goes to the new procedure, and the
        // caller keeps the old one to pass messages on.
        case GWL_WNDPROC: w->proc = reinterpret_cast<WNDPROC>(value); return old;
        case GWL_STYLE: w->style = static_cast<DWORD>(value); return old;
        case GWL_EXSTYLE: w->exStyle = static_cast<DWORD>(value); return old;
        case GWL_USERDATA: w->userData = value; return old;
        case GWL_ID: w->id = value; return old;
        case GWL_HWNDPARENT: w->owner = reinterpret_cast<HWND>(value); return old;
    }
    if (index >= 0 && static_cast<size_t>(index) + sizeof(LONG_PTR) <= w->extra.size()) {
        memcpy(w->extra.data() + index, &value, sizeof value);
    }
    return old;
}

// Extra bytes are read as 4-byte values, so neighbouring slots lie 4 apart. Negative indexes and a
// dialog's own fields go to the pointer-sized version and are cut to 32 bits.
LONG GetWindowLongA(HWND hwnd, int index) {
    auto w = Get(hwnd);
    if (!w) return 0;
    if (index >= 0 && !(w->isDialog && index <= DWLP_USER)) {
        if (static_cast<size_t>(index) + 4 > w->extra.size()) return 0;
        LONG v;
        memcpy(&v, w->extra.data() + index, 4);
        return v;
    }
    return static_cast<LONG>(GetWindowLongPtrA(hwnd, index));
}

LONG SetWindowLongA(HWND hwnd, int index, LONG value) {
    auto w = Get(hwnd);
    if (!w) return 0;
    if (index >= 0 && !(w->isDialog && index <= DWLP_USER)) {
        // Nothing is written when the 4 bytes do not fit in the extra memory.
        if (static_cast<size_t>(index) + 4 > w->extra.size()) return 0;
        LONG old;
        memcpy(&old, w->extra.data() + index, 4);
        memcpy(w->extra.data() + index, &value, 4);
        return old;
    }
    return static_cast<LONG>(SetWindowLongPtrA(hwnd, index, value));
}

WORD GetWindowWord(HWND hwnd, int index) {
    auto w = Get(hwnd);
    // Two bytes, from the extra memory alone; negative indexes give 0.
    if (!w || index < 0 || static_cast<size_t>(index) + 2 > w->extra.size()) return 0;
    WORD v;
    memcpy(&v, w->extra.data() + index, 2);
    return v;
}

// True for a descendant at whatever depth. A window is not its own child, and an owned popup is no
// child of its owner.
BOOL IsChild(HWND parent, HWND hwnd) {
    auto w = Get(hwnd);
    while (w && (w->style & WS_CHILD)) {
        if (w->parent == parent) return TRUE;
        w = Get(w->parent);
    }
    return FALSE;
}

HWND GetFocus() { return g_focus; }

HWND SetFocus(HWND hwnd) {
    HWND old = g_focus;
    // A dead handle leaves the focus where it is; null takes it away from everyone.
    if (hwnd && !Get(hwnd)) return nullptr;
    if (hwnd == old) return old;
    // Changed before the messages, so that GetFocus in a handler gives the new window.
    g_focus = hwnd;
    if (old && Get(old)) SendMessageA(old, WM_KILLFOCUS, reinterpret_cast<WPARAM>(hwnd), 0);
    // The WM_KILLFOCUS handler may have moved the focus again, and then this window must not be
    // told that it has it.
    if (hwnd && g_focus == hwnd) SendMessageA(hwnd, WM_SETFOCUS, reinterpret_cast<WPARAM>(old), 0);
    if (hwnd) g_active = TopLevel(hwnd);
    return old;
}

HWND GetActiveWindow() { return g_active; }
HWND SetActiveWindow(HWND hwnd) {
    HWND old = g_active;
    // A control activates the window that holds it. A dead handle changes nothing.
    if (Get(hwnd)) Activate(TopLevel(hwnd));
    return old;
}
BOOL SetForegroundWindow(HWND hwnd) {
    if (!Get(hwnd)) return FALSE;
    SetActiveWindow(hwnd);
    // The back end raises the window that really takes the keyboard, which may be a dialog in
    // front of the one named.
    if (auto f = GetBackend().activate) f(ActivationFor(TopLevel(hwnd)));
    return TRUE;
}
HWND GetForegroundWindow() { return g_active; }
HWND GetCapture() { return g_capture; }

HWND SetCapture(HWND hwnd) {
    HWND old = g_capture;
    // A dead or null handle ends the capture.
    g_capture = Get(hwnd) ? hwnd : nullptr;
    if (auto c = GetBackend().captureChanged)
        c(g_capture ? TopLevel(g_capture) : nullptr, g_keys[VK_LBUTTON] || g_keys[VK_RBUTTON]);
    // The former holder is told, unless it captures again.
    if (old && old != hwnd) SendMessageA(old, WM_CAPTURECHANGED, 0, reinterpret_cast<LPARAM>(hwnd));
    return old;
}

BOOL ReleaseCapture() {
    HWND old = g_capture;
    // Cleared before the message, so a handler that asks finds no capture.
    g_capture = nullptr;
    if (auto c = GetBackend().captureChanged) c(nullptr, false);
    if (old) SendMessageA(old, WM_CAPTURECHANGED, 0, 0);
    return TRUE;
}

BOOL TrackMouseEvent(TRACKMOUSEEVENT* track) {
    if (!track || track->cbSize < sizeof(TRACKMOUSEEVENT)) return FALSE;
    if (track->dwFlags & TME_CANCEL) {
        // A cancel for some other window leaves the present request alone.
        if ((track->dwFlags & TME_LEAVE) && g_tracked == track->hwndTrack) g_tracked = nullptr;
        return TRUE;
    }
    // Of the tracking requests just TME_LEAVE is carried out.
    if (!(track->dwFlags & TME_LEAVE) || !Get(track->hwndTrack)) return FALSE;
    g_tracked = track->hwndTrack;
    // A window the pointer is not over is left at once.
    if (WindowFromPoint(g_cursor) != g_tracked) MouseLeft();
    return TRUE;
}

void ui::detail::PointerLeft() { MouseLeft(); }

// Looks for a visible window with painting due, here or among the descendants. A hidden child is
// skipped with everything inside it.
bool ui::detail::PaintPending(HWND hwnd) {
    auto w = Get(hwnd);
    if (!w || !(w->style & WS_VISIBLE)) return false;
    if (w->invalid) return true;
    std::vector<HWND> kids;
    {
        std::lock_guard<std::recursive_mutex> g(Lock());
        kids = w->children;
    }
    for (HWND c : kids)
        if (PaintPending(c)) return true;
    return false;
}

// A fixed value that is not in the window table, so Get answers null for it.
HWND GetDesktopWindow() { return reinterpret_cast<HWND>(0x10); }

// Either argument may be null to match everything. Class names ignore case and titles must be
// equal; the lowest match in the stacking order is returned.
HWND FindWindowA(LPCSTR className, LPCSTR windowName) {
    for (HWND h : ui::TopLevelWindows()) {
        auto w = Get(h);
        if (!w) continue;
        if (className && ClassKey(className) != ClassKey(w->cls->name.c_str())) continue;
        if (windowName && w->text != windowName) continue;
        return h;
    }
    return nullptr;
}

BOOL InvalidateRect(HWND hwnd, const RECT* rect, BOOL erase) {
    return Answer<BOOL>(FALSE, [&]() -> BOOL {
        auto w = Get(hwnd);
        if (!w) return FALSE;
        RECT r;
        if (rect) {
            r = *rect;
        } else {
            GetClientRect(hwnd, &r);
        }
        // The damage is kept as one bounding rectangle, so two far corners make everything between
        // them due as well.
        if (w->invalid)
            UnionRect(&w->invalidRect, &w->invalidRect, &r);
        else
            w->invalidRect = r;
        w->invalid = true;
        // A request to erase is kept even when a later call asks for none.
        w->erase = w->erase || erase;
        // Children paint over their parent: a repainted parent repaints the children that lie inside.
        for (HWND c : std::vector<HWND>(w->children)) {
            auto cw = Get(c);
            RECT x;
            // A child that is touched is repainted whole. Its rectangle and the damaged one are
            // both in the parent's client coordinates.
            if (cw && IntersectRect(&x, &cw->rect, &r)) InvalidateRect(c, nullptr, erase);
        }
        auto q = QueueFor(w->thread);
        // Without this a thread waiting in GetMessageA would not notice that it has something to
        // paint.
        Wake(*q);
        return TRUE;
    });
}

// Clears the whole window whatever rectangle is given, since the damage is one rectangle and not a
// region.
BOOL ValidateRect(HWND hwnd, const RECT*) {
    auto w = Get(hwnd);
    if (!w) return FALSE;
    w->invalid = false;
    w->erase = false;
    return TRUE;
}

BOOL RedrawWindow(HWND hwnd, const RECT* rect, HRGN, UINT flags) {
    if (!Get(hwnd)) return FALSE;
    // Invalidated before the update, so that both flags together repaint before the call returns.
    if (flags & RDW_INVALIDATE) InvalidateRect(hwnd, rect, (flags & RDW_ERASE) != 0);
    if (flags & RDW_UPDATENOW) UpdateWindow(hwnd);
    return TRUE;
}

BOOL GetCursorPos(LPPOINT point) {
    if (!point) return FALSE;
    *point = g_cursor;
    return TRUE;
}
// Moves the recorded position and nothing else; no mouse message follows.
BOOL SetCursorPos(int x, int y) {
    g_cursor = POINT{x, y};
    return TRUE;
}
HCURSOR SetCursor(HCURSOR cursor) {
    // Exchanged in one step, and the back end hears of real changes alone.
    HCURSOR old = g_shownCursor.exchange(cursor);
    if (old != cursor)
        if (auto f = GetBackend().cursorChanged) f(cursor);
    return old;
}
HCURSOR GetCursor() { return g_shownCursor.load(); }
HCURSOR LoadCursorA(HINSTANCE, LPCSTR name) { return reinterpret_cast<HCURSOR>(const_cast<LPSTR>(name)); }
// The handle is the resource name itself: icon 101 has handle 101, which is the key IconPixels
// looks up.
HICON LoadIconA(HINSTANCE, LPCSTR name) { return reinterpret_cast<HICON>(const_cast<LPSTR>(name)); }

namespace {
struct IconPicture {
    int width, height;
    std::vector<uint32_t> pixels;
};
// One id can hold the same icon in several sizes.
std::map<uintptr_t, std::vector<IconPicture>>& Icons() {
    static std::map<uintptr_t, std::vector<IconPicture>> icons;
    return icons;
}
}  // namespace

void ui::RegisterIcon(int id, int width, int height, std::vector<uint32_t> pixels) {
    // A picture whose pixel count does not match its size is ignored, so readers can rely on width
    // times height. Further calls with the same id add sizes.
    if (width <= 0 || height <= 0 || pixels.size() != static_cast<size_t>(width) * height) return;
    std::lock_guard<std::recursive_mutex> g(Lock());
    Icons()[static_cast<uintptr_t>(id)].push_back(IconPicture{width, height, std::move(pixels)});
}

std::vector<uint32_t> ui::detail::IconPixels(HICON icon, int* width, int* height) {
    std::lock_guard<std::recursive_mutex> g(Lock());
    auto it = Icons().find(reinterpret_cast<uintptr_t>(icon));
    if (!icon || it == Icons().end()) return {};
    // The largest area wins, and the first registered among equals: of 16x16 and 32x32 the second
    // is returned. For an unknown icon the result is empty and the sizes are not written.
    const IconPicture* best = nullptr;
    for (const IconPicture& p : it->second)
        if (!best || p.width * p.height > best->width * best->height) best = &p;
    *width = best->width;
    *height = best->height;
    return best->pixels;
}

namespace {
// Headless, a fixed screen so that centring and layout are the same on every machine.
constexpr RECT kFixedScreen{0, 0, 1280, 1024};

RECT Screen(POINT near, bool work) {
    StartDisplay();  // the first window is placed before it is made
    RECT whole = kFixedScreen, usable = kFixedScreen;
    // Without a back end, or when it has no answer, both areas are the fixed screen.
    if (auto f = GetBackend().screenArea; !f || !f(near, &whole, &usable)) return kFixedScreen;
    return work ? usable : whole;
}
}  // namespace

RECT ui::detail::WorkArea(HWND owner) {
    // The screen is chosen by the owner's centre, else by the pointer, else by the origin.
    POINT near{0, 0};
    RECT r;
    if (owner && GetWindowRect(owner, &r))
        near = POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
    else if (auto c = GetBackend().cursorPos)
        c(&near);
    return Screen(near, true);
}

BOOL SystemParametersInfoA(UINT action, UINT, PVOID data, UINT) {
    if (action != SPI_GETWORKAREA || !data) return FALSE;
    *static_cast<RECT*>(data) = Screen(POINT{0, 0}, true);
    return TRUE;
}

void ui::detail::KeepWindowsOnTheScreen() {
    // The returned list is a copy, so moving windows inside the loop is no problem.
    for (HWND top : ui::TopLevelWindows()) {
        auto w = Get(top);
        // Tips and dropped lists place themselves where they show; a minimised window has no place on the screen.
        if (!w || !IsWindowVisible(top) || IsIconic(top) || (w->exStyle & WS_EX_NOACTIVATE)) continue;
        const RECT r = w->rect, work = WorkArea(top);
        const LONG width = r.right - r.left, height = r.bottom - r.top;
        // Wholly inside, as far as it fits; a window larger than the work area keeps its top-left corner in it.
        const LONG x = std::max<LONG>(work.left, std::min<LONG>(r.left, work.right - width));
        // With a work area from 0 to 1024 and a height of 300, a top of 900 becomes 724. A height
        // of 1200 would give -176, and the outer maximum lifts that to 0.
        const LONG y = std::max<LONG>(work.top, std::min<LONG>(r.top, work.bottom - height));
        if (x != r.left || y != r.top)
            SetWindowPos(top, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
}

int GetSystemMetrics(int index) {
    switch (index) {
        case SM_CXSCREEN: {
            const RECT s = Screen(POINT{0, 0}, false);
            return s.right - s.left;
        }
        case SM_CYSCREEN: {
            const RECT s = Screen(POINT{0, 0}, false);
            return s.bottom - s.top;
        }
        case SM_CXVSCROLL: return 16;
        case SM_CYCAPTION: return 18;
        case SM_CXBORDER:
        case SM_CYBORDER: return 1;
        case SM_CXDLGFRAME:
        case SM_CYDLGFRAME: return 3;
    }
    // An index not listed above gives 0.
    return 0;
}

// Reports the high bit alone, which makes a pressed key negative; callers test for less than zero.
// The toggle state is not given.
SHORT GetKeyState(int key) { return (key >= 0 && key < 256 && g_keys[key]) ? static_cast<SHORT>(0x8000) : 0; }
SHORT GetAsyncKeyState(int key) {
    return (key >= 0 && key < 256 && g_asyncKeys[key]) ? static_cast<SHORT>(0x8000) : 0;
}

DWORD GetWindowThreadProcessId(HWND hwnd, LPDWORD processId) {
    auto w = Get(hwnd);
    // Every window in the table belongs to this process.
    if (processId) *processId = w ? GetCurrentProcessId() : 0;
    return w ? w->thread : 0;
}

// ---------------------------------------------------------------- messages

LRESULT SendMessageA(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    return Answer<LRESULT>(0, [&]() -> LRESULT {
        auto w = Get(hwnd);
        if (!w || !w->proc) return 0;
        DWORD self = GetCurrentThreadId();
        // A direct call: messages already posted to the window are overtaken.
        if (w->thread == self) return CallProc(w->proc, hwnd, msg, wParam, lParam);
        // Another thread's window: its thread runs the message when it next looks at its queue, and
        // the sender waits for the answer. Meanwhile the sender runs what is sent to its own windows,
        // so two threads sending to each other do not block.
        auto target = QueueFor(w->thread);
        auto me = QueueFor(self);
        auto s = std::make_shared<Sent>();
        s->hwnd = hwnd;
        s->msg = msg;
        s->wParam = wParam;
        s->lParam = lParam;
        s->sender = me;
        {
            std::lock_guard<std::mutex> g(target->m);
            // Tested under the same lock as the push, so the message cannot slip in after the
            // ending thread has emptied its list.
            if (target->ended) return 0;  // nobody left to run it
            target->sent.push_back(s);
        }
        Wake(*target);
        // Sleeps just when nothing was sent to this thread, and tests done again after each wake,
        // since other events signal the same queue.
        while (!s->done.load(std::memory_order_acquire)) {
            if (ReceiveSent(*me)) continue;
            WaitForSingleObject(me->wake, INFINITE);
        }
        Wake(*me);  // a posted message may have woken the wait: leave the signal for the next GetMessage
        return s->result;
    });
}

LRESULT SendDlgItemMessageA(HWND dialog, int id, UINT msg, WPARAM wParam, LPARAM lParam) {
    // A missing control gives a null handle, and SendMessageA answers 0 for it.
    return SendMessageA(GetDlgItem(dialog, id), msg, wParam, lParam);
}

// Subclassing procedures pass messages on through here; an exception from the old procedure ends
// as 0, as for a direct send.
LRESULT CallWindowProcA(WNDPROC proc, HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    return proc ? CallProc(proc, hwnd, msg, wParam, lParam) : 0;
}

BOOL PostMessageA(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    return Answer<BOOL>(FALSE, [&]() -> BOOL {
        DWORD thread;
        if (!hwnd) {
            // With no window the message goes to the caller's own thread, where DispatchMessageA
            // drops it; the loop itself has to handle it.
            thread = GetCurrentThreadId();
        } else {
            auto w = Get(hwnd);
            if (!w) return FALSE;
            thread = w->thread;
        }
        auto q = QueueFor(thread);
        {
            std::lock_guard<std::mutex> g(q->m);
            // Time and cursor position are those of the posting, which may lie well before the
            // retrieval.
            q->posted.push_back(MSG{hwnd, msg, wParam, lParam, timeGetTime(), g_cursor});
        }
        Wake(*q);
        return TRUE;
    });
}

BOOL PostThreadMessageA(DWORD threadId, UINT msg, WPARAM wParam, LPARAM lParam) {
    return Answer<BOOL>(FALSE, [&]() -> BOOL {
        {
            std::lock_guard<std::recursive_mutex> g(Lock());
            // A thread without a queue is refused. QueueFor would otherwise create one that nobody
            // reads.
            if (!Queues().count(threadId)) return FALSE;
        }
        auto q = QueueFor(threadId);
        {
            std::lock_guard<std::mutex> g(q->m);
            q->posted.push_back(MSG{nullptr, msg, wParam, lParam, timeGetTime(), g_cursor});
        }
        Wake(*q);
        return TRUE;
    });
}

void PostQuitMessage(int exitCode) {
    auto q = QueueFor(GetCurrentThreadId());
    {
        std::lock_guard<std::mutex> g(q->m);
        // Delivered once the posted messages are used up; see FindMessage.
        q->quit = true;
        q->quitCode = exitCode;
    }
    Wake(*q);
}

BOOL PeekMessageA(LPMSG msg, HWND hwnd, UINT lo, UINT hi, UINT removeMsg) {
    return Answer<BOOL>(FALSE, [&]() -> BOOL {
        if (!msg) return FALSE;
        // First, so that what the desktop has waiting can still be found by this call.
        if (auto p = GetBackend().pump) p();
        auto q = QueueFor(GetCurrentThreadId());
        ReceiveSent(*q);
        if (!FindMessage(*q, msg, hwnd, lo, hi, (removeMsg & PM_REMOVE) != 0)) return FALSE;
        // A message merely looked at leaves the key state alone, or it would be counted again when
        // it is taken.
        if (removeMsg & PM_REMOVE) TrackKeys(*msg);
        q->lastTime = msg->time;
        q->lastPos = msg->pt;
        // Last, so a hook sees the message after the key state follows it and may change it before
        // the caller does.
        CallGetMessageHooks(msg, removeMsg & PM_REMOVE);
        return TRUE;
    });
}

BOOL GetMessageA(LPMSG msg, HWND hwnd, UINT lo, UINT hi) {
    if (!msg) return -1;
    for (;;) {
        // A pass that could not allocate what it needed waits a moment and looks again: -1 would end the caller's
        // message loop, and the program with it.
        const BOOL got = Answer(-1, [&]() -> BOOL {
            auto q = QueueFor(GetCurrentThreadId());
            if (auto p = GetBackend().pump) p();
            ReceiveSent(*q);
            if (FindMessage(*q, msg, hwnd, lo, hi, true)) {
                TrackKeys(*msg);
                q->lastTime = msg->time;
                q->lastPos = msg->pt;
                CallGetMessageHooks(msg, PM_REMOVE);
                return msg->message == WM_QUIT ? FALSE : TRUE;
            }
            // Sleeps until the next timer is due or something signals the queue.
            DWORD wait = NextTimerWait(*q);
            // With a display the desktop's events must be read: poll it every few milliseconds.
            if (GetBackend().pump && wait > 10) wait = 10;
            WaitForSingleObject(q->wake, wait);
            // Neither TRUE nor FALSE: nothing was found in this pass, so the loop goes round
            // again.
            return 2;
        });
        if (got == -1) Sleep(10);
        if (got == TRUE || got == FALSE) return got;
    }
}

BOOL WaitMessage() {
    auto q = QueueFor(GetCurrentThreadId());
    MSG m;
    ReceiveSent(*q);
    // Looks without removing, so the message is still there for the caller's next GetMessageA.
    if (FindMessage(*q, &m, nullptr, 0, 0, false)) return TRUE;
    // Waits once. The return can therefore come from a sent message, with nothing to retrieve.
    WaitForSingleObject(q->wake, NextTimerWait(*q));
    ReceiveSent(*q);
    Wake(*q);  // leave the wake signal for the GetMessage that follows
    return TRUE;
}

DWORD GetMessageTime() { return QueueFor(GetCurrentThreadId())->lastTime; }

namespace {
// The punctuation keys of the US layout: the key, its character, its shifted character.
struct OemKey {
    int vk;
    char plain, shifted;
};
constexpr OemKey kOemKeys[] = {{VK_OEM_1, ';', ':'},  {VK_OEM_PLUS, '=', '+'},  {VK_OEM_COMMA, ',', '<'},
                               {VK_OEM_MINUS, '-', '_'}, {VK_OEM_PERIOD, '.', '>'}, {VK_OEM_2, '/', '?'},
                               {VK_OEM_3, '`', '~'},  {VK_OEM_4, '[', '{'},    {VK_OEM_5, '\\', '|'},
                               {VK_OEM_6, ']', '}'},  {VK_OEM_7, '\'', '"'}};
}  // namespace

BOOL TranslateMessage(const MSG* msg) {
    if (!msg || (msg->message != WM_KEYDOWN && msg->message != WM_SYSKEYDOWN)) return FALSE;
    int vk = static_cast<int>(msg->wParam);
    char c = 0;
    // The state as of the message just retrieved, so fast typing does not mix up the shift of a
    // later key.
    bool shift = GetKeyState(VK_SHIFT) < 0;
    if (GetKeyState(VK_CONTROL) < 0) {
        // Control with a letter gives 1 to 26: Ctrl+C is 67 - 65 + 1 = 3. With other keys control
        // gives no character.
        if (vk >= 'A' && vk <= 'Z') c = static_cast<char>(vk - 'A' + 1);
    } else if (vk >= 'A' && vk <= 'Z') {
        c = static_cast<char>(shift ? vk : vk - 'A' + 'a');
    } else if (vk >= '0' && vk <= '9') {
        // The string is indexed by the digit: shift and 2 give '@'.
        c = shift ? ")!@#$%^&*("[vk - '0'] : static_cast<char>(vk);
    } else if (auto k = std::find_if(std::begin(kOemKeys), std::end(kOemKeys), [&](const OemKey& o) { return o.vk == vk; });
               k != std::end(kOemKeys)) {
        c = shift ? k->shifted : k->plain;
    } else if (vk == VK_SPACE || vk == VK_RETURN || vk == VK_BACK || vk == VK_TAB || vk == VK_ESCAPE) {
        c = static_cast<char>(vk == VK_RETURN ? '\r' : vk);
    }
    // Arrows, function keys and the like have no character.
    if (!c) return FALSE;
    // The layout's own characters come as text of their own.
    if ((msg->lParam & ui::kTypedSeparately) && static_cast<unsigned char>(c) >= 32) return FALSE;
    // Appended to the queue, so messages already waiting come before the character.
    PostMessageA(msg->hwnd, msg->message == WM_SYSKEYDOWN ? WM_SYSCHAR : WM_CHAR, static_cast<BYTE>(c),
                 msg->lParam);
    return TRUE;
}

LRESULT DispatchMessageA(const MSG* msg) {
    return Answer<LRESULT>(0, [&]() -> LRESULT {
        if (!msg) return 0;
        // A timer with a callback goes to it directly and the window procedure sees nothing.
        if (msg->message == WM_TIMER && msg->lParam) {
            auto proc = reinterpret_cast<TIMERPROC>(msg->lParam);
            win32::Guarded([&] {
                proc(msg->hwnd, WM_TIMER, msg->wParam, msg->time);
                return S_OK;
            });
            return 0;
        }
        // Thread messages have no window to go to.
        if (!msg->hwnd) return 0;
        LRESULT r = SendMessageA(msg->hwnd, msg->message, msg->wParam, msg->lParam);
        // A window that did not validate itself would be asked to paint forever.
        if (msg->message == WM_PAINT) ValidateRect(msg->hwnd, nullptr);
        return r;
    });
}

// ---------------------------------------------------------------- timers

UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapse, TIMERPROC proc) {
    // A timer lives in the queue of the window's thread, so its messages arrive there even when
    // another thread sets it.
    DWORD thread = GetCurrentThreadId();
    if (hwnd) {
        auto w = Get(hwnd);
        if (!w) return 0;
        thread = w->thread;
    }
    auto q = QueueFor(thread);
    elapse = std::max<UINT>(elapse, 10);  // the platform's minimum interval
    {
        std::lock_guard<std::recursive_mutex> g(Lock());
        // Without a window the caller's id is ignored; the returned number is the one KillTimer
        // needs, along with a null window.
        if (!hwnd) id = ++g_nextTimerId;
        uint64_t due = win32::ClockNow() + elapse;
        bool found = false;
        // The same window and id restart the existing timer with the new interval instead of
        // adding a second one.
        for (auto& t : q->timers) {
            if (t.hwnd == hwnd && t.id == id) {
                t = Timer{hwnd, id, elapse, proc, due};
                found = true;
            }
        }
        if (!found) q->timers.push_back(Timer{hwnd, id, elapse, proc, due});
    }
    // The thread may be in a wait reckoned without this timer.
    Wake(*q);
    // Zero means failure, so a timer with id 0 reports 1.
    return hwnd ? (id ? id : 1) : id;
}

BOOL KillTimer(HWND hwnd, UINT_PTR id) {
    std::lock_guard<std::recursive_mutex> g(Lock());
    BOOL found = FALSE;
    // Every queue is searched, because the timer lies with the window's thread and not with the
    // caller's. Timer messages are made up on demand, so none is left waiting afterwards.
    for (auto& [t, q] : Queues()) {
        auto& ts = q->timers;
        auto it = std::remove_if(ts.begin(), ts.end(), [&](const Timer& t) { return t.hwnd == hwnd && t.id == id; });
        if (it != ts.end()) found = TRUE;
        ts.erase(it, ts.end());
    }
    return found;
}

// ---------------------------------------------------------------- hooks

HHOOK SetWindowsHookExA(int idHook, HOOKPROC proc, HINSTANCE, DWORD threadId) {
    // Other kinds of hook are refused with null, so callers must be ready to go without.
    if (!proc || idHook != WH_GETMESSAGE) return nullptr;
    std::lock_guard<std::recursive_mutex> g(Lock());
    static uintptr_t next = 0x100;
    HHOOK h = reinterpret_cast<HHOOK>(++next);
    Hooks().push_back(Hook{h, idHook, proc, threadId});
    return h;
}

BOOL UnhookWindowsHookEx(HHOOK hook) {
    std::lock_guard<std::recursive_mutex> g(Lock());
    auto& hs = Hooks();
    // FindMessage's hook pass works on a copy, so a hook may call this for itself.
    auto it = std::remove_if(hs.begin(), hs.end(), [&](const Hook& h) { return h.handle == hook; });
    if (it == hs.end()) return FALSE;
    hs.erase(it, hs.end());
    return TRUE;
}

LRESULT CallNextHookEx(HHOOK, int, WPARAM, LPARAM) { return 0; }

// ---------------------------------------------------------------- accelerators

namespace {
struct AccelTable {
    std::vector<ACCEL> entries;
    bool created = false;  // by CreateAcceleratorTable (loaded ones are never freed)
};
std::map<int, std::vector<ACCEL>>& AccelResources() {
    static std::map<int, std::vector<ACCEL>> r;
    return r;
}
// Registered strings keyed by (module, id); the null module holds the process-wide ones. Never destroyed:
// libraries still loaded at exit drop theirs after static destructors have run.
struct StringTable {
    // Strings have a mutex of their own and do not use Lock().
    std::mutex mutex;
    std::map<std::pair<HINSTANCE, int>, std::string> entries;
};
StringTable& Strings() {
    static auto* t = new StringTable;
    return *t;
}
}  // namespace

HACCEL CreateAcceleratorTableA(const ACCEL* entries, int count) {
    if (!entries || count <= 0) return nullptr;
    // Copies the entries; the caller may free its array, and owns the table until
    // DestroyAcceleratorTable.
    auto* t = new AccelTable{std::vector<ACCEL>(entries, entries + count), true};
    return reinterpret_cast<HACCEL>(t);
}

BOOL DestroyAcceleratorTable(HACCEL table) {
    auto* t = reinterpret_cast<AccelTable*>(table);
    // A loaded table is an element of a static map and must not be deleted.
    if (!t || !t->created) return FALSE;
    delete t;
    return TRUE;
}

HACCEL LoadAcceleratorsA(HINSTANCE, LPCSTR name) {
    if (!IS_INTRESOURCE(name)) return nullptr;
    std::lock_guard<std::recursive_mutex> g(Lock());
    auto it = AccelResources().find(static_cast<int>(reinterpret_cast<uintptr_t>(name)));
    if (it == AccelResources().end()) return nullptr;
    // Loaded tables live as long as the process, as resources do.
    static std::map<int, AccelTable> loaded;
    // Map elements do not move, so the handle stays good and loading the same id again returns the
    // same one, with its entries refreshed.
    auto& t = loaded[it->first];
    t.entries = it->second;
    return reinterpret_cast<HACCEL>(&t);
}

int TranslateAcceleratorA(HWND hwnd, HACCEL table, LPMSG msg) {
    if (!table || !msg || !Get(hwnd)) return 0;
    auto* t = reinterpret_cast<AccelTable*>(table);
    bool keyDown = msg->message == WM_KEYDOWN || msg->message == WM_SYSKEYDOWN;
    bool chr = msg->message == WM_CHAR || msg->message == WM_SYSCHAR;
    if (!keyDown && !chr) return 0;
    // Gathered as the same flags the entries use, so they can be compared in one step.
    BYTE mods = (GetKeyState(VK_SHIFT) < 0 ? FSHIFT : 0) | (GetKeyState(VK_CONTROL) < 0 ? FCONTROL : 0) |
                (GetKeyState(VK_MENU) < 0 ? FALT : 0);
    for (const ACCEL& a : t->entries) {
        bool virt = (a.fVirt & FVIRTKEY) != 0;
        // Virtual-key entries match key presses and the others match characters, each on its own
        // message.
        if (virt != keyDown || a.key != msg->wParam) continue;
        // The modifiers must be exactly equal: an entry for Ctrl+S does not fire on Ctrl+Shift+S.
        // Character entries skip this test.
        if (virt && (a.fVirt & (FSHIFT | FCONTROL | FALT)) != mods) continue;
        // The 1 in the high word tells the receiver that the command came from an accelerator. It
        // is sent, so it has been handled before the 1 is returned.
        SendMessageA(hwnd, WM_COMMAND, MAKEWPARAM(a.cmd, 1), 0);
        return 1;
    }
    return 0;
}

void ui::RegisterAccelerators(int id, std::vector<ACCEL> entries) {
    std::lock_guard<std::recursive_mutex> g(Lock());
    // Replaces the whole table of this id. Handles already loaded keep their entries until the id
    // is loaded again.
    AccelResources()[id] = std::move(entries);
}

void ui::RegisterString(int id, std::string text) { RegisterString(nullptr, id, std::move(text)); }

void ui::RegisterString(HINSTANCE module, int id, std::string text) {
    StringTable& t = Strings();
    std::lock_guard<std::mutex> g(t.mutex);
    // A second registration of the same module and id replaces the first.
    t.entries[{module, id}] = std::move(text);
}

void ui::detail::ForgetModuleStrings(HINSTANCE module) {
    StringTable& t = Strings();
    std::lock_guard<std::mutex> g(t.mutex);
    // The strings registered without a module have a null key and stay.
    std::erase_if(t.entries, [module](const auto& e) { return e.first.first == module; });
}

int LoadStringA(HINSTANCE instance, UINT id, LPSTR buffer, int size) {
    StringTable& t = Strings();
    std::lock_guard<std::mutex> g(t.mutex);
    auto it = t.entries.find({instance, static_cast<int>(id)});
    // A module's own string comes first; the process-wide one is the fallback.
    if (it == t.entries.end() && instance) it = t.entries.find({nullptr, static_cast<int>(id)});
    if (it == t.entries.end() || !buffer || size <= 0) return 0;
    // A long string is cut to leave room for the terminator; the result is the length copied.
    int n = std::min<int>(size - 1, static_cast<int>(it->second.size()));
    memcpy(buffer, it->second.data(), n);
    buffer[n] = 0;
    return n;
}

// ---------------------------------------------------------------- DefWindowProc

namespace {

// The system move loop: the window follows the mouse from where the button went down until it
// is released; Escape puts it back. Other messages are dispatched meanwhile.
void MoveLoop(HWND hwnd) {
    HWND top = TopLevel(hwnd);
    auto q = QueueFor(GetCurrentThreadId());
    POINT start = q->lastPos;  // where the press that started the move was
    RECT r0;
    if (!GetWindowRect(top, &r0)) return;
    // Works from the original place and the whole distance, so steps do not add up errors: left
    // 200, pressed at 250 and now at 270 gives 220. Passing the start point puts the window back.
    auto moveTo = [&](POINT p) {
        SetWindowPos(top, nullptr, r0.left + p.x - start.x, r0.top + p.y - start.y, 0, 0,
                     SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    };
    SetCapture(top);
    MSG m;
    // Ends too when a handler destroys the window or something else takes the capture.
    while (IsWindow(top) && GetCapture() == top) {
        if (!GetMessageA(&m, nullptr, 0, 0)) {
            PostQuitMessage(static_cast<int>(m.wParam));  // for the loop that runs this one
            break;
        }
        if (m.message == WM_MOUSEMOVE || m.message == WM_LBUTTONUP) {
            // With a display, the pointer itself: the window moves under it, so positions
            // relative to the window lag behind.
            POINT p = m.pt;
            if (auto c = GetBackend().cursorPos) c(&p);
            moveTo(p);
            if (m.message == WM_LBUTTONUP) break;
            // Not dispatched: the window does not see the moves that drag it.
            continue;
        }
        if (m.message == WM_KEYDOWN && m.wParam == VK_ESCAPE) {
            moveTo(start);
            break;
        }
        if (m.message >= WM_MOUSEMOVE && m.message <= WM_RBUTTONDBLCLK) continue;  // the move owns the mouse
        TranslateMessage(&m);
        DispatchMessageA(&m);
    }
    // The capture may already belong to another window, which must keep it.
    if (GetCapture() == top) ReleaseCapture();
}

}  // namespace

LRESULT DefWindowProcA(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    auto w = Get(hwnd);
    if (!w) return 0;
    switch (msg) {
        case WM_NCCREATE: return TRUE;
        // Closing means destroying unless the window handles the message itself.
        case WM_CLOSE: DestroyWindow(hwnd); return 0;
        case WM_SYSCOMMAND:
            // The low four bits carry extra data, such as the hit code added to SC_MOVE below, and
            // are masked off before comparing.
            if ((wParam & 0xFFF0) == SC_CLOSE) SendMessageA(hwnd, WM_CLOSE, 0, 0);
            if ((wParam & 0xFFF0) == SC_MOVE) MoveLoop(hwnd);
            if ((wParam & 0xFFF0) == SC_MINIMIZE) ShowWindow(hwnd, SW_MINIMIZE);
            if ((wParam & 0xFFF0) == SC_RESTORE) ShowWindow(hwnd, SW_RESTORE);
            return 0;
        case WM_NCLBUTTONDOWN:
            // A press on the caption moves the window.
            if (wParam == static_cast<WPARAM>(HTCAPTION))
                SendMessageA(hwnd, WM_SYSCOMMAND, SC_MOVE | static_cast<WPARAM>(HTCAPTION), lParam);
            return 0;
        case WM_SETTEXT:
            // Null counts as an empty text.
            w->text = lParam ? reinterpret_cast<LPCSTR>(lParam) : "";
            // A top-level window's text is its title, which the desktop shows: its client area stays as drawn (a
            // converting window retitled every second repainted its whole skin each time).
            if ((w->style & WS_VISIBLE) && (w->style & WS_CHILD)) InvalidateRect(hwnd, nullptr, TRUE);
            BackendChanged(hwnd);
            return TRUE;
        case WM_GETTEXT: {
            if (!lParam || wParam == 0) return 0;
            // wParam is the buffer size including the terminator, so at most one character less is
            // copied.
            int n = std::min<int>(static_cast<int>(wParam) - 1, static_cast<int>(w->text.size()));
            memcpy(reinterpret_cast<char*>(lParam), w->text.data(), n);
            reinterpret_cast<char*>(lParam)[n] = 0;
            return n;
        }
        case WM_GETTEXTLENGTH: return static_cast<LRESULT>(w->text.size());
        case WM_SETFONT:
            w->font = reinterpret_cast<HFONT>(wParam);
            if (lParam) InvalidateRect(hwnd, nullptr, TRUE);
            return 0;
        case WM_GETFONT: return reinterpret_cast<LRESULT>(w->font);
        case WM_NCHITTEST: return HTCLIENT;
        case WM_SETCURSOR: {
            // The parent may choose first; then the window under the pointer shows its class's cursor.
            if ((w->style & WS_CHILD) && w->parent && SendMessageA(w->parent, WM_SETCURSOR, wParam, lParam)) return TRUE;
            // The message came up from a child. FALSE lets that child go on with its own cursor.
            if (reinterpret_cast<HWND>(wParam) != hwnd) return FALSE;
            // The hit codes are signed and HTERROR is negative, hence the cast before comparing.
            if (static_cast<SHORT>(LOWORD(lParam)) == HTERROR) {
                // A press where input is refused (a window a modal dialog disabled).
                if (IsButtonDown(HIWORD(lParam))) MessageBeep(0);
                SetCursor(LoadCursorA(nullptr, IDC_ARROW));
                return TRUE;
            }
            if (static_cast<SHORT>(LOWORD(lParam)) == HTCLIENT) {
                if (!w->cls->cursor) return FALSE;
                SetCursor(w->cls->cursor);
                return TRUE;
            }
            SetCursor(LoadCursorA(nullptr, IDC_ARROW));
            return TRUE;
        }
        case WM_ERASEBKGND: {
            // Zero reports that the background was not erased.
            if (!w->cls->background) return 0;
            EraseWithClassBrush(hwnd, reinterpret_cast<HDC>(wParam));
            return 1;
        }
        case WM_PAINT: {
            // Painting nothing still erases the background (with the class brush).
            PAINTSTRUCT ps;
            BeginPaint(hwnd, &ps);
            EndPaint(hwnd, &ps);
            return 0;
        }
        case WM_DROPFILES: DragFinish(reinterpret_cast<HDROP>(wParam)); return 0;
        case WM_MOUSEWHEEL:
            // A control that does not scroll leaves the wheel to its parent.
            if ((w->style & WS_CHILD) && w->parent) return SendMessageA(w->parent, msg, wParam, lParam);
            return 0;
    }
    return 0;
}

// ---------------------------------------------------------------- test and back-end support

bool ui::IsHeadless() {
    // A back end with a display provides the pump.
    return GetBackend().pump == nullptr;
}

std::vector<HWND> ui::TopLevelWindows() {
    std::lock_guard<std::recursive_mutex> g(Lock());
    // A copy made under the lock, so callers can walk it while windows come and go.
    return TopOrder();
}

void ui::DestroyAllWindows() {
    for (;;) {
        // Read anew each round, because destroying one window takes its owned windows along.
        auto tops = TopLevelWindows();
        if (tops.empty()) break;
        DestroyWindow(tops.back());
    }
    // What the windows left behind is cleared too, so the next use starts afresh. Queued messages
    // and timers are cleared for the calling thread alone.
    std::lock_guard<std::recursive_mutex> g(Lock());
    g_focus = g_capture = g_active = g_tracked = nullptr;
    memset(g_keys, 0, sizeof g_keys);
    memset(g_asyncKeys, 0, sizeof g_asyncKeys);
    auto q = Queues().find(GetCurrentThreadId());
    if (q != Queues().end()) {
        std::lock_guard<std::mutex> qg(q->second->m);
        q->second->posted.clear();
        q->second->quit = false;
        q->second->timers.clear();
    }
}

bool ui::PumpMessages() {
    MSG m;
    // Runs until nothing is waiting. It ends because dispatching validates painted windows and a
    // timer that was taken is due again later.
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
        // The quit message is consumed here; false is how the caller learns of it.
        if (m.message == WM_QUIT) return false;
        TranslateMessage(&m);
        DispatchMessageA(&m);
    }
    return true;
}

void ui::SetKeyDown(int vk, bool down) {
    // Sets both states at once, without a message.
    if (vk >= 0 && vk < 256) g_keys[vk] = g_asyncKeys[vk] = down ? 1 : 0;
}

void ui::SendKey(int vk, bool down, bool typedSeparately) {
    // The present state changes now; the other one follows when the message is retrieved.
    if (vk >= 0 && vk < 256) g_asyncKeys[vk] = down ? 1 : 0;
    // Without a focus the active window gets the key, so its accelerators still work.
    HWND target = g_focus ? g_focus : g_active;
    if (!target) return;
    // Read after the update, so pressing Alt itself goes out as WM_SYSKEYDOWN and releasing it as
    // WM_KEYUP.
    bool alt = GetAsyncKeyState(VK_MENU) < 0;
    UINT msg = down ? (alt ? WM_SYSKEYDOWN : WM_KEYDOWN) : (alt ? WM_SYSKEYUP : WM_KEYUP);
    // A repeat count of 1; for a release the top two bits are set as well, for a key that was down
    // and is going up.
    LPARAM flags = down ? 1 : static_cast<LPARAM>(0xC0000001u);
    // TranslateMessage then makes no printable character of the key, which would otherwise be
    // typed twice.
    if (typedSeparately) flags |= kTypedSeparately;
    PostMessageA(target, msg, static_cast<WPARAM>(vk), flags);
}

void ui::SendChar(char c) {
    HWND target = g_focus ? g_focus : g_active;
    // Cast to a byte first, so characters above 127 do not arrive as negative numbers.
    if (target) PostMessageA(target, WM_CHAR, static_cast<BYTE>(c), 1);
}

void ui::SendText(const std::string& utf8) {
    // One message per byte, so a character of several UTF-8 bytes arrives in pieces that the
    // receiver has to join.
    for (char c : utf8) SendChar(c);
}

namespace {

// The enabled window that a disabled top-level window's owned windows put in front (the question or dialog
// that disabled it), the topmost of them; null when there is none.
HWND EnabledOwnedWindow(HWND top) {
    std::vector<HWND> tops = ui::TopLevelWindows();
    // From the top of the stack down, so the front one of several dialogs is found. Windows that
    // refuse activation, such as tips, are passed over.
    for (auto it = tops.rbegin(); it != tops.rend(); ++it) {
        if (*it == top || !IsWindowVisible(*it) || !IsWindowEnabled(*it) ||
            (GetWindowLongA(*it, GWL_EXSTYLE) & WS_EX_NOACTIVATE))
            continue;
        // Follows the whole chain of owners, so a dialog opened by a dialog counts too.
        for (HWND o = GetWindow(*it, GW_OWNER); o; o = GetWindow(o, GW_OWNER))
            if (o == top) return *it;
    }
    return nullptr;
}

}  // namespace

void ui::SendMouse(UINT msg, POINT screen, WPARAM keys) {
    g_cursor = screen;
    // Done before the move is posted, so WM_MOUSELEAVE reaches the old window's queue first.
    if (msg == WM_MOUSEMOVE && g_tracked && WindowFromPoint(screen) != g_tracked) MouseLeft();
    // A window with the capture gets the input wherever the pointer is, and the tests for disabled
    // windows are skipped.
    HWND target = g_capture;
    HWND under = nullptr;
    if (!target) {
        // Kept apart from target, which climbs away from disabled windows, so the window really
        // under the pointer can be told of the refusal.
        under = target = WindowFromPoint(screen);
        // Input over a disabled control goes to its first enabled ancestor. A disabled top-level window (owner
        // of a modal dialog) takes none, whatever its controls are.
        while (target && !IsWindowEnabled(target)) {
            auto w = Get(target);
            target = (w && (w->style & WS_CHILD)) ? w->parent : nullptr;
        }
        if (target && !IsWindowEnabled(TopLevel(target))) target = nullptr;
    }
    const bool wheel = msg == WM_MOUSEWHEEL;
    if (!target) {
        const bool press = IsButtonDown(msg);
        // The window under the pointer hears of it as an error hit (DefWindowProc beeps at a press); a press
        // outside every window beeps at once.
        if (under && msg != WM_LBUTTONUP && msg != WM_RBUTTONUP && !wheel)
            SendMessageA(under, WM_SETCURSOR, reinterpret_cast<WPARAM>(under),
                         MAKELPARAM(static_cast<WORD>(HTERROR), static_cast<WORD>(msg)));
        else if (msg == WM_LBUTTONDOWN)
            MessageBeep(0);
        // A press on a window that a dialog of its own disabled brings that dialog forward, back from its icon
        // when the desktop minimised it.
        if (press) {
            // The window is looked up again, since the handlers above may have changed what lies
            // under the pointer.
            if (HWND owned = EnabledOwnedWindow(TopLevel(WindowFromPoint(screen)))) {
                // Restored first, so the activation that follows finds it off its icon.
                if (IsIconic(owned)) ShowWindow(owned, SW_RESTORE);
                SetForegroundWindow(owned);
            }
        }
        return;
    }
    if (wheel) {
        // The wheel turns what lies under the pointer; its point stays a screen point.
        PostMessageA(target, msg, keys, MAKELPARAM(static_cast<WORD>(screen.x), static_cast<WORD>(screen.y)));
        return;
    }
    // A button release or captured input skips this, so the pointer's shape stays as it is during
    // a drag.
    if (!g_capture && msg != WM_LBUTTONUP && msg != WM_RBUTTONUP) {
        // The window under the pointer chooses the pointer's shape before it sees the mouse.
        LRESULT hit = SendMessageA(target, WM_NCHITTEST, 0,
                                   MAKELPARAM(static_cast<WORD>(screen.x), static_cast<WORD>(screen.y)));
        SendMessageA(target, WM_SETCURSOR, reinterpret_cast<WPARAM>(target),
                     MAKELPARAM(static_cast<WORD>(hit), static_cast<WORD>(msg)));
        // One of the two handlers may have destroyed the window.
        if (!ui::detail::Get(target)) return;
        // A press on a caption is turned into the non-client message with a screen point;
        // DefWindowProcA makes a move of it.
        if (msg == WM_LBUTTONDOWN && hit == HTCAPTION) {
            PostMessageA(target, WM_NCLBUTTONDOWN, HTCAPTION,
                         MAKELPARAM(static_cast<WORD>(screen.x), static_cast<WORD>(screen.y)));
            return;
        }
    }
    POINT local = screen;
    // With the capture the point can lie outside the window: screen x 95 over an origin at 100
    // gives -5, packed as 0xFFFB, so receivers must read the words as signed.
    ScreenToClient(target, &local);
    PostMessageA(target, msg, keys, MAKELPARAM(static_cast<WORD>(local.x), static_cast<WORD>(local.y)));
}

// ---------------------------------------------------------------- characters

LPSTR CharUpperA(LPSTR text) {
    // Changes a to z and leaves other bytes alone, so the result does not depend on a locale.
    auto up = [](unsigned char c) { return static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c); };
    // The argument may be a single character in place of a pointer, and the answer then comes back
    // the same way: 'b' (98) gives 66.
    if (IS_INTRESOURCE(text))
        return reinterpret_cast<LPSTR>(static_cast<uintptr_t>(static_cast<unsigned char>(
            up(static_cast<unsigned char>(reinterpret_cast<uintptr_t>(text) & 0xFF)))));
    // Changes the caller's string in place, so it must be writable and terminated.
    for (char* p = text; *p; ++p) *p = up(static_cast<unsigned char>(*p));
    return text;
}
