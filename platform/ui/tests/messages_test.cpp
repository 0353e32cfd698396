// Windows, messages, modal loops, hooks, accelerators and timers, headless.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "platform/ui/ui.h"
#include "platform/win32/windows.h"

namespace {

struct Log {
    std::vector<UINT> msgs;
    std::vector<WPARAM> sizes;  // WM_SIZE kinds
    std::vector<WPARAM> commands;
    std::vector<UINT_PTR> timers;
    std::vector<DWORD> timerTimes;
    std::vector<LPARAM> hits;  // WM_SETCURSOR's hit and mouse message
};
Log* g_log = nullptr;

LRESULT TestProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    if (g_log) {
        g_log->msgs.push_back(msg);
        if (msg == WM_COMMAND) g_log->commands.push_back(wp);
        if (msg == WM_SIZE) g_log->sizes.push_back(wp);
        if (msg == WM_SETCURSOR) g_log->hits.push_back(lp);
        if (msg == WM_TIMER) {
            g_log->timers.push_back(wp);
            g_log->timerTimes.push_back(timeGetTime());
        }
    }
    if (msg == WM_DESTROY) return 0;
    return DefWindowProcA(h, msg, wp, lp);
}

class Messages : public ::testing::Test {
protected:
    void SetUp() override {
        static bool registered = [] {
            WNDCLASSA wc{};
            wc.lpfnWndProc = TestProc;
            wc.cbWndExtra = 16;
            wc.cbClsExtra = 8;
            wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
            wc.lpszClassName = "MsgTest";
            return RegisterClassA(&wc) != 0;
        }();
        ASSERT_TRUE(registered);
        g_log = &log;
        win32::UseVirtualClock(1000);
    }
    void TearDown() override {
        ui::DestroyAllWindows();
        ui::SetModalResponder(nullptr);
        g_log = nullptr;
        win32::UseRealClock();
    }
    HWND Top(int w = 200, int h = 100) {
        return CreateWindowExA(0, "MsgTest", "top", WS_POPUP | WS_VISIBLE, 10, 20, w, h, nullptr, nullptr, nullptr,
                               nullptr);
    }
    Log log;
};

TEST_F(Messages, PostFromAnotherThreadWakesGetMessage) {
    HWND w = Top();
    ASSERT_TRUE(w);
    ui::PumpMessages();  // the first paint
    std::thread t([&] {
        for (int i = 0; i < 3; ++i) PostMessageA(w, WM_APP + i, i, -i);
    });
    std::vector<UINT> got;
    MSG m;
    while (got.size() < 3 && GetMessageA(&m, nullptr, 0, 0)) {
        if (m.message >= WM_APP) {
            EXPECT_EQ(m.wParam, static_cast<WPARAM>(m.message - WM_APP));
            EXPECT_EQ(m.lParam, -static_cast<LPARAM>(m.message - WM_APP));
            got.push_back(m.message);
        }
        DispatchMessageA(&m);
    }
    t.join();
    EXPECT_EQ(got, (std::vector<UINT>{WM_APP, WM_APP + 1, WM_APP + 2}));  // in posting order

    // WM_QUIT ends the loop with its exit code, after what was posted before it.
    PostMessageA(w, WM_APP + 7, 0, 0);
    PostQuitMessage(42);
    ASSERT_TRUE(GetMessageA(&m, nullptr, 0, 0));
    EXPECT_EQ(m.message, WM_APP + 7u);
    EXPECT_FALSE(GetMessageA(&m, nullptr, 0, 0));
    EXPECT_EQ(m.message, static_cast<UINT>(WM_QUIT));
    EXPECT_EQ(m.wParam, 42u);
    EXPECT_FALSE(PostMessageA(reinterpret_cast<HWND>(0x1234), WM_APP, 0, 0));
}

TEST_F(Messages, TimersFireOnVirtualTime) {
    HWND w = Top();
    ui::PumpMessages();
    ASSERT_EQ(SetTimer(w, 7, 100, nullptr), 7u);
    ASSERT_EQ(SetTimer(w, 8, 250, nullptr), 8u);
    MSG m;
    win32::AdvanceClock(99);
    EXPECT_FALSE(PeekMessageA(&m, nullptr, WM_TIMER, WM_TIMER, PM_REMOVE));
    win32::AdvanceClock(1);
    ASSERT_TRUE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(m.message, static_cast<UINT>(WM_TIMER));
    EXPECT_EQ(m.wParam, 7u);
    EXPECT_FALSE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));  // fires once per interval, no backlog

    // Interval 100 from t=1100 and 250 from t=1000, stepped by 50 up to t=1400.
    std::vector<UINT_PTR> ids;
    for (int step = 0; step < 6; ++step) {
        win32::AdvanceClock(50);
        while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE))
            if (m.message == WM_TIMER) ids.push_back(m.wParam);
    }
    EXPECT_EQ(ids, (std::vector<UINT_PTR>{7, 8, 7, 7}));

    // A thread waiting in GetMessage wakes when another thread moves the clock to the next timer.
    std::thread clock([] { win32::AdvanceClock(100); });
    ASSERT_TRUE(GetMessageA(&m, nullptr, 0, 0));
    clock.join();
    EXPECT_EQ(m.message, static_cast<UINT>(WM_TIMER));
    EXPECT_EQ(m.wParam, 7u);

    EXPECT_TRUE(KillTimer(w, 7));
    EXPECT_FALSE(KillTimer(w, 7));
    // A timer procedure is called by DispatchMessage instead of the window procedure.
    static int procCalls = 0;
    UINT_PTR id = SetTimer(nullptr, 0, 50, [](HWND, UINT, UINT_PTR, DWORD) { ++procCalls; });
    ASSERT_NE(id, 0u);
    KillTimer(w, 8);
    win32::AdvanceClock(50);
    log.timers.clear();
    ui::PumpMessages();
    EXPECT_EQ(procCalls, 1);
    EXPECT_TRUE(log.timers.empty());
    KillTimer(nullptr, id);
}

TEST_F(Messages, WindowDataAndDefaults) {
    HWND w = Top();
    ASSERT_TRUE(w);
    // Window extra bytes, user data, class extra bytes.
    EXPECT_EQ(SetWindowLongA(w, 4, 0x12345678), 0);
    EXPECT_EQ(GetWindowLongA(w, 4), 0x12345678);
    EXPECT_EQ(GetWindowLongA(w, 16), 0);  // past the extra bytes
    SetWindowLongPtrA(w, GWLP_USERDATA, 0x5555);
    EXPECT_EQ(GetWindowLongPtrA(w, GWLP_USERDATA), 0x5555);
    EXPECT_EQ(GetClassLongA(w, 0), 0u);

    HWND c = CreateWindowExA(0, "MsgTest", "child", WS_CHILD | WS_VISIBLE, 5, 6, 50, 20, w,
                             reinterpret_cast<HMENU>(33), nullptr, nullptr);
    ASSERT_TRUE(c);
    EXPECT_EQ(GetDlgItem(w, 33), c);
    EXPECT_EQ(GetParent(c), w);
    POINT p{1, 1};
    ClientToScreen(c, &p);
    EXPECT_EQ(p.x, 10 + 5 + 1);
    EXPECT_EQ(p.y, 20 + 6 + 1);
    EXPECT_EQ(WindowFromPoint(POINT{16, 27}), c);
    EXPECT_EQ(WindowFromPoint(POINT{12, 22}), w);

    char buf[16];
    EXPECT_TRUE(SetWindowTextA(w, "a longer title"));
    EXPECT_EQ(GetWindowTextA(w, buf, 6), 5);
    EXPECT_STREQ(buf, "a lon");
    EXPECT_EQ(GetWindowTextLengthA(w), 14);

    // WM_CLOSE destroys the window and its children through DefWindowProc.
    SendMessageA(w, WM_CLOSE, 0, 0);
    EXPECT_FALSE(IsWindow(w));
    EXPECT_FALSE(IsWindow(c));
    EXPECT_EQ(std::count(log.msgs.begin(), log.msgs.end(), static_cast<UINT>(WM_DESTROY)), 2);
}

TEST_F(Messages, ZOrderAndTopmost) {
    HWND a = Top(), b = Top(), c = Top();
    EXPECT_EQ(ui::TopLevelWindows(), (std::vector<HWND>{a, b, c}));
    SetWindowPos(a, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    SetWindowPos(b, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    // A topmost window stays above windows brought to the top later.
    EXPECT_EQ(ui::TopLevelWindows(), (std::vector<HWND>{c, b, a}));
    EXPECT_EQ(WindowFromPoint(POINT{15, 25}), a);
    SetWindowPos(a, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    SetWindowPos(c, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    EXPECT_EQ(ui::TopLevelWindows().back(), c);
    SetWindowPos(c, nullptr, 300, 400, 10, 10, SWP_NOZORDER);
    RECT r;
    GetWindowRect(c, &r);
    EXPECT_EQ(r.left, 300);
    EXPECT_EQ(r.bottom, 410);
}

TEST_F(Messages, AcceleratorsTurnKeysIntoCommands) {
    HWND w = Top();
    ACCEL table[] = {{FVIRTKEY | FCONTROL, 'O', 101}, {FVIRTKEY, VK_DELETE, 102}, {0, 'q', 103}};
    ui::RegisterAccelerators(5, std::vector<ACCEL>(table, table + 3));
    HACCEL acc = LoadAcceleratorsA(nullptr, MAKEINTRESOURCEA(5));
    ASSERT_TRUE(acc);
    SetFocus(w);
    auto run = [&] {
        MSG m;
        while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
            if (!TranslateAcceleratorA(w, acc, &m)) {
                TranslateMessage(&m);
                DispatchMessageA(&m);
            }
        }
    };
    ui::SendKey('O', true);  // no Ctrl: not an accelerator
    ui::SendKey('O', false);
    run();
    EXPECT_TRUE(log.commands.empty());
    ui::SendKey(VK_CONTROL, true);
    ui::SendKey('O', true);
    ui::SendKey('O', false);
    ui::SendKey(VK_CONTROL, false);
    ui::SendKey(VK_DELETE, true);
    ui::SendChar('q');
    run();
    EXPECT_EQ(log.commands, (std::vector<WPARAM>{MAKEWPARAM(101, 1), MAKEWPARAM(102, 1), MAKEWPARAM(103, 1)}));
}

// ---------------------------------------------------------------- dialogs

constexpr int kDlg = 900;
const DialogTemplate kTemplate{WS_POPUP | WS_CAPTION | DS_CENTER,
                               0,
                               0,
                               200,
                               80,
                               "Choose",
                               nullptr,
                               "MS Shell Dlg",
                               8,
                               {{WC_BUTTONA, "OK", IDOK, WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON, 10, 50, 50, 14},
                                {WC_BUTTONA, "Cancel", IDCANCEL, WS_VISIBLE | WS_TABSTOP, 70, 50, 50, 14},
                                {WC_EDITA, "", 10, WS_VISIBLE | WS_TABSTOP, 10, 10, 100, 12}}};

std::vector<UINT>* g_hooked = nullptr;
LRESULT GetMsgHook(int code, WPARAM wp, LPARAM lp) {
    if (code == HC_ACTION && wp == PM_REMOVE && g_hooked) g_hooked->push_back(reinterpret_cast<MSG*>(lp)->message);
    return CallNextHookEx(nullptr, code, wp, lp);
}

INT_PTR ChooseProc(HWND dlg, UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
        case WM_INITDIALOG:
            SetWindowLongPtrA(dlg, DWLP_USER, lp);
            SetTimer(dlg, 1, 100, nullptr);
            return TRUE;
        case WM_TIMER:
            // Ends itself with the value it was given.
            KillTimer(dlg, 1);
            PostMessageA(dlg, WM_APP, 0, 0);
            return TRUE;
        case WM_APP: EndDialog(dlg, GetWindowLongPtrA(dlg, DWLP_USER)); return TRUE;
        case WM_COMMAND:
            if (LOWORD(wp) == IDOK || LOWORD(wp) == IDCANCEL) EndDialog(dlg, LOWORD(wp) == IDOK ? 1000 : 2000);
            return TRUE;
    }
    return FALSE;
}

// A message taken from its queue is delivered even when the hooks that look at it cannot run (here a hook whose
// allocation fails): lost, a graph's event or a queue's next entry left a conversion waiting for ever. Both ways of
// taking a message.
LRESULT FailingHook(int code, WPARAM wp, LPARAM lp) {
    if (code == HC_ACTION && wp == PM_REMOVE) throw std::bad_alloc();
    return CallNextHookEx(nullptr, code, wp, lp);
}

TEST_F(Messages, AMessageIsDeliveredWhenItsHooksFail) {
    HWND w = Top(100, 100);
    HHOOK hook = SetWindowsHookExA(WH_GETMESSAGE, FailingHook, nullptr, GetCurrentThreadId());
    ASSERT_TRUE(hook);
    for (const bool peek : {true, false}) {
        SCOPED_TRACE(peek ? "PeekMessage" : "GetMessage");
        ASSERT_TRUE(PostMessageA(w, WM_APP + 7, 1, 2));
        MSG msg{};
        const BOOL got = peek ? PeekMessageA(&msg, w, WM_APP + 7, WM_APP + 7, PM_REMOVE)
                              : GetMessageA(&msg, w, WM_APP + 7, WM_APP + 7);
        EXPECT_EQ(got, TRUE);
        EXPECT_EQ(msg.message, static_cast<UINT>(WM_APP + 7));
        EXPECT_EQ(msg.wParam, 1u);
    }
    EXPECT_TRUE(UnhookWindowsHookEx(hook));
}

TEST_F(Messages, ModalDialogEndsWithItsValueAndHookSeesItsMessages) {
    ui::RegisterDialogTemplate(kDlg, &kTemplate);
    HWND owner = Top(400, 300);
    std::vector<UINT> hooked;
    g_hooked = &hooked;
    HHOOK hook = SetWindowsHookExA(WH_GETMESSAGE, GetMsgHook, nullptr, GetCurrentThreadId());
    ASSERT_TRUE(hook);
    win32::SetSleepAdvancesClock(true);
    // The clock moves only when someone moves it: the responder's thread does.
    std::atomic<bool> done{false};
    std::thread clock([&] {
        while (!done) {
            win32::AdvanceClock(10);
            std::this_thread::yield();
        }
    });
    bool ownerDisabledInside = false;
    ui::SetModalResponder([&](const ui::ModalRequest& r) {
        EXPECT_EQ(r.kind, "dialog");
        EXPECT_EQ(r.title, "Choose");
        ownerDisabledInside = !IsWindowEnabled(owner);
        return ui::ModalAnswer{};
    });
    INT_PTR result = DialogBoxParamA(nullptr, MAKEINTRESOURCEA(kDlg), owner, ChooseProc, 77);
    done = true;
    clock.join();
    win32::SetSleepAdvancesClock(false);
    EXPECT_EQ(result, 77);
    EXPECT_TRUE(ownerDisabledInside);
    EXPECT_TRUE(IsWindowEnabled(owner));
    // The hook saw the timer and the posted message retrieved by the nested loop.
    EXPECT_NE(std::find(hooked.begin(), hooked.end(), static_cast<UINT>(WM_TIMER)), hooked.end());
    EXPECT_NE(std::find(hooked.begin(), hooked.end(), static_cast<UINT>(WM_APP)), hooked.end());
    EXPECT_TRUE(UnhookWindowsHookEx(hook));
    g_hooked = nullptr;

    EXPECT_EQ(DialogBoxParamA(nullptr, MAKEINTRESOURCEA(12345), owner, ChooseProc, 0), -1);  // no template
}

// Two libraries using the same dialog and string ids each get their own; a module without its own (or
// no module) gets the process-wide one; a module's resources go away with it.
TEST_F(Messages, ResourcesBelongToTheirModule) {
    static int a = 0, b = 0, c = 0;
    const HINSTANCE moduleA = reinterpret_cast<HINSTANCE>(&a), moduleB = reinterpret_cast<HINSTANCE>(&b),
                    other = reinterpret_cast<HINSTANCE>(&c);
    constexpr int kId = 4102;
    static const DialogTemplate shared{WS_POPUP, 0, 0, 40, 16, "shared", nullptr, "MS Shell Dlg", 8, {}};
    static const DialogTemplate ofA{WS_POPUP, 0, 0, 80, 16, "A", nullptr, "MS Shell Dlg", 8, {}};
    static const DialogTemplate ofB{WS_POPUP, 0, 0, 120, 16, "B", nullptr, "MS Shell Dlg", 8, {}};
    ui::RegisterDialogTemplate(kId, &shared);
    ui::RegisterDialogTemplate(moduleA, kId, &ofA);
    ui::RegisterDialogTemplate(moduleB, kId, &ofB);
    ui::RegisterString(kId, "process");
    ui::RegisterString(moduleA, kId, "library A");
    ui::RegisterString(moduleB, kId, "library B");

    auto title = [](HINSTANCE module) {
        HWND d = CreateDialogParamA(module, MAKEINTRESOURCEA(kId), nullptr, nullptr, 0);
        char text[32] = {};
        if (d) GetWindowTextA(d, text, sizeof text);
        DestroyWindow(d);
        return std::string(text);
    };
    auto string = [](HINSTANCE module) {
        char text[32] = {};
        LoadStringA(module, kId, text, sizeof text);
        return std::string(text);
    };
    struct Case {
        HINSTANCE module;
        const char* title;
        const char* text;
    } cases[] = {{moduleA, "A", "library A"}, {moduleB, "B", "library B"}, {other, "shared", "process"},
                 {nullptr, "shared", "process"}};
    for (const Case& k : cases) {
        EXPECT_EQ(title(k.module), k.title);
        EXPECT_EQ(string(k.module), k.text);
    }
    EXPECT_EQ(ui::FindDialogTemplate(moduleB, kId), &ofB);

    // Library A unloads: its lookups fall back to the process-wide ones, B keeps its own.
    ui::UnregisterModuleResources(moduleA);
    EXPECT_EQ(title(moduleA), "shared");
    EXPECT_EQ(string(moduleA), "process");
    EXPECT_EQ(title(moduleB), "B");
    EXPECT_EQ(string(moduleB), "library B");
    // Without a process-wide one, nothing is found.
    ui::RegisterDialogTemplate(kId, nullptr);
    EXPECT_EQ(ui::FindDialogTemplate(moduleA, kId), nullptr);
    EXPECT_EQ(CreateDialogParamA(moduleA, MAKEINTRESOURCEA(kId), nullptr, nullptr, 0), nullptr);
    EXPECT_EQ(DialogBoxParamA(moduleA, MAKEINTRESOURCEA(kId), nullptr, nullptr, 0), -1);
    ui::UnregisterModuleResources(moduleB);
    EXPECT_EQ(string(moduleB), "process");
}

TEST_F(Messages, DialogKeysLayoutAndTemplateClass) {
    HWND owner = Top(400, 300);
    // Enter is the default button, Escape is Cancel: both from the keyboard through IsDialogMessage.
    for (auto [vk, expect] : {std::pair{VK_RETURN, 1000}, std::pair{VK_ESCAPE, 2000}}) {
        int key = vk;
        ui::SetModalResponder([key](const ui::ModalRequest& r) {
            SetFocus(GetDlgItem(r.window, 10));
            ui::SendKey(key, true);
            return ui::ModalAnswer{};
        });
        EXPECT_EQ(DialogBoxIndirectParamA(nullptr, &kTemplate, owner, ChooseProc, 0), expect);
    }
    ui::SetModalResponder(nullptr);

    // Layout in dialog units (6 x 13 pixels per 4 x 8 units), centred on the owner.
    HWND dlg = CreateDialogIndirectParamA(nullptr, &kTemplate, owner, ChooseProc, 0);
    ASSERT_TRUE(dlg);
    RECT r;
    GetWindowRect(dlg, &r);
    EXPECT_EQ(r.right - r.left, 300);
    EXPECT_EQ(r.bottom - r.top, 130);
    EXPECT_EQ(r.left, 10 + (400 - 300) / 2);
    EXPECT_EQ(r.top, 20 + (300 - 130) / 2);
    HWND ok = GetDlgItem(dlg, IDOK);
    GetWindowRect(ok, &r);
    EXPECT_EQ(r.left - 10 - 50, 15);
    EXPECT_EQ(r.right - r.left, 75);
    EXPECT_EQ(GetFocus(), ok);  // the first tab stop
    EXPECT_EQ(GetNextDlgTabItem(dlg, ok, FALSE), GetDlgItem(dlg, IDCANCEL));
    EXPECT_EQ(GetNextDlgTabItem(dlg, ok, TRUE), GetDlgItem(dlg, 10));
    DestroyWindow(dlg);

    // Without an owner it is centred on the screen (the fixed 1280 x 1024 one, headless); centred on an owner near
    // the screen's edge, it is moved back wholly onto the screen.
    struct Placement {
        bool owned;
        int ownerX, ownerY;
        RECT expected;
    } placements[] = {
        {false, 0, 0, {(1280 - 300) / 2, (1024 - 130) / 2, (1280 + 300) / 2, (1024 + 130) / 2}},
        {true, 1100, 950, {1280 - 300, 1024 - 130, 1280, 1024}},
        {true, -150, -120, {0, 0, 300, 130}},
    };
    for (const Placement& p : placements) {
        HWND o = p.owned ? owner : nullptr;
        if (o) SetWindowPos(o, nullptr, p.ownerX, p.ownerY, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
        dlg = CreateDialogIndirectParamA(nullptr, &kTemplate, o, ChooseProc, 0);
        ASSERT_TRUE(dlg);
        GetWindowRect(dlg, &r);
        EXPECT_TRUE(EqualRect(&r, &p.expected)) << p.ownerX << "," << p.ownerY << ": " << r.left << "," << r.top;
        DestroyWindow(dlg);
    }

    // A template naming its own class: that class's procedure gets the dialog's messages.
    static std::vector<UINT> seen;
    WNDCLASSA wc{};
    wc.lpfnWndProc = [](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
        seen.push_back(m);
        return DefDlgProcA(h, m, w, l);
    };
    wc.cbWndExtra = DLGWINDOWEXTRA;
    wc.lpszClassName = "OwnDialogClass";
    ASSERT_TRUE(RegisterClassA(&wc));
    DialogTemplate own = kTemplate;
    own.className = "OwnDialogClass";
    dlg = CreateDialogIndirectParamA(nullptr, &own, nullptr, nullptr, 0);
    ASSERT_TRUE(dlg);
    char cls[32];
    GetClassNameA(dlg, cls, sizeof cls);
    EXPECT_STREQ(cls, "OwnDialogClass");
    EXPECT_NE(std::find(seen.begin(), seen.end(), static_cast<UINT>(WM_INITDIALOG)), seen.end());
    DestroyWindow(dlg);
}

TEST_F(Messages, MessageBoxAnswersAndBeeps) {
    struct Case {
        UINT type;
        int headless;  // the default button's answer when nobody responds
    } cases[] = {{MB_OK, IDOK}, {MB_YESNO, IDYES}, {MB_YESNO | MB_DEFBUTTON2, IDNO}, {MB_OKCANCEL, IDOK}};
    for (auto& c : cases) EXPECT_EQ(MessageBoxA(nullptr, "text", "caption", c.type), c.headless) << c.type;
    std::vector<std::string> seen;
    ui::SetModalResponder([&](const ui::ModalRequest& r) {
        seen.push_back(r.kind + "|" + r.title + "|" + r.text);
        ui::ModalAnswer a;
        a.result = IDNO;
        return a;
    });
    EXPECT_EQ(MessageBoxA(nullptr, "scalability not supported\n", "Error", MB_YESNO), IDNO);
    EXPECT_EQ(seen, (std::vector<std::string>{"messagebox|Error|scalability not supported\n"}));
    ui::ClearBeeps();
    MessageBeep(MB_ICONEXCLAMATION);
    MessageBeep(0);
    EXPECT_EQ(ui::Beeps(), (std::vector<UINT>{MB_ICONEXCLAMATION, 0}));
}

}  // namespace

namespace {

// ---- messages sent between threads

std::atomic<DWORD> g_ranOn{0}, g_peerRanOn{0};

LRESULT SendProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_APP) {
        g_ranOn = GetCurrentThreadId();
        // lp: a window of the sending thread, asked in turn while that thread waits for this answer.
        LRESULT peer = lp ? SendMessageA(reinterpret_cast<HWND>(lp), WM_APP + 1, wp, 0) : 0;
        return static_cast<LRESULT>(wp) * 10 + peer;
    }
    if (msg == WM_APP + 1) {
        g_peerRanOn = GetCurrentThreadId();
        return static_cast<LRESULT>(wp) + 1;
    }
    return DefWindowProcA(h, msg, wp, lp);
}

TEST_F(Messages, SendFromAnotherThreadRunsOnTheWindowsThread) {
    WNDCLASSA wc{};
    wc.lpfnWndProc = SendProc;
    wc.lpszClassName = "SendTest";
    static bool registered = RegisterClassA(&wc) != 0;
    ASSERT_TRUE(registered);
    HWND w = CreateWindowExA(0, "SendTest", "", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    ASSERT_TRUE(w);
    DWORD main = GetCurrentThreadId();
    std::atomic<DWORD> worker{0};
    for (bool nested : {false, true}) {
        g_ranOn = g_peerRanOn = 0;
        std::thread t([&] {
            worker = GetCurrentThreadId();
            HWND own = CreateWindowExA(0, "SendTest", "", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
            // Blocks until the main thread has run the message; the answer is the procedure's.
            LRESULT r = SendMessageA(w, WM_APP, 4, nested ? reinterpret_cast<LPARAM>(own) : 0);
            PostMessageA(w, WM_APP + 2, static_cast<WPARAM>(r), 0);
            DestroyWindow(own);
        });
        MSG m{};
        while (GetMessageA(&m, nullptr, 0, 0) && m.message != WM_APP + 2) DispatchMessageA(&m);
        t.join();
        EXPECT_EQ(m.message, WM_APP + 2u);
        EXPECT_EQ(g_ranOn, main);
        if (nested) {
            // The waiting sender ran the message sent back to its own window, on its own thread.
            EXPECT_EQ(m.wParam, 45u);
            EXPECT_EQ(g_peerRanOn, worker.load());
        } else {
            EXPECT_EQ(m.wParam, 40u);
        }
    }
    // A thread sending to its own window calls the procedure directly.
    EXPECT_EQ(SendMessageA(w, WM_APP + 1, 1, 0), 2);
    EXPECT_EQ(g_peerRanOn, main);

    // Drawing on the window from another thread does not wait for this thread's loop (it is busy
    // joining that thread).
    std::thread([&] {
        HDC dc = GetDC(w);
        EXPECT_TRUE(dc);
        EXPECT_EQ(ReleaseDC(w, dc), 1);
    }).join();

    // A window whose thread has ended answers 0 at once instead of leaving the sender waiting.
    HWND orphan = nullptr;
    std::thread([&] {
        orphan = CreateWindowExA(0, "SendTest", "", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    }).join();
    ASSERT_TRUE(orphan);
    g_ranOn = 0;
    EXPECT_EQ(SendMessageA(orphan, WM_APP, 4, 0), 0);
    EXPECT_EQ(g_ranOn, 0u);
    DestroyWindow(orphan);
}

// ---- the system move loop

bool g_captionHit = false;
std::vector<RECT> g_rectAtApp;

LRESULT MoveProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_NCHITTEST && g_captionHit) return HTCAPTION;
    if (msg == WM_LBUTTONDOWN && !g_captionHit) {
        // A caption-less face: the press is handed on as a press on a caption, at a point of the
        // window's own choosing.
        return DefWindowProcA(h, WM_NCLBUTTONDOWN, HTCAPTION, MAKELPARAM(5, 5));
    }
    if (msg == WM_APP) {
        RECT r;
        GetWindowRect(h, &r);
        g_rectAtApp.push_back(r);
    }
    return DefWindowProcA(h, msg, wp, lp);
}

TEST_F(Messages, SystemMoveLoopFollowsTheMouse) {
    WNDCLASSA wc{};
    wc.lpfnWndProc = MoveProc;
    wc.lpszClassName = "MoveTest";
    static bool registered = RegisterClassA(&wc) != 0;
    ASSERT_TRUE(registered);
    struct Case {
        const char* what;
        bool captionHit, escape;
        POINT end;  // top-left corner afterwards
    };
    const Case cases[] = {
        {"press handed on by the window", false, false, {180, 110}},
        {"caption found by hit-testing", true, false, {180, 110}},
        {"Escape puts the window back", false, true, {100, 100}},
    };
    for (const Case& c : cases) {
        g_captionHit = c.captionHit;
        g_rectAtApp.clear();
        HWND w = CreateWindowExA(0, "MoveTest", "", WS_POPUP | WS_VISIBLE, 100, 100, 200, 100, nullptr, nullptr,
                                 nullptr, nullptr);
        ui::PumpMessages();
        // Everything the user does is queued first; the loop then reads it in order.
        ui::SendMouse(WM_LBUTTONDOWN, POINT{150, 150}, MK_LBUTTON);
        ui::SendMouse(WM_MOUSEMOVE, POINT{180, 170}, MK_LBUTTON);
        PostMessageA(w, WM_APP, 0, 0);  // dispatched by the loop meanwhile
        ui::SendMouse(WM_MOUSEMOVE, POINT{230, 160}, MK_LBUTTON);
        if (c.escape)
            PostMessageA(w, WM_KEYDOWN, VK_ESCAPE, 0);
        else
            ui::SendMouse(WM_LBUTTONUP, POINT{230, 160}, 0);
        PostMessageA(w, WM_APP, 0, 0);  // after the loop
        ui::PumpMessages();
        ASSERT_EQ(g_rectAtApp.size(), 2u) << c.what;
        EXPECT_EQ(g_rectAtApp[0].left, 130) << c.what;
        EXPECT_EQ(g_rectAtApp[0].top, 120) << c.what;
        RECT r;
        GetWindowRect(w, &r);
        EXPECT_EQ(r.left, c.end.x) << c.what;
        EXPECT_EQ(r.top, c.end.y) << c.what;
        EXPECT_EQ(r.right - r.left, 200) << c.what;
        EXPECT_EQ(GetCapture(), nullptr) << c.what;
        DestroyWindow(w);
    }
}

// Keys become characters as on a US keyboard.
TEST_F(Messages, KeysTranslateToCharacters) {
    HWND w = Top();
    struct Case {
        int vk;
        bool shift;
        char c;  // 0: no character
    };
    const Case cases[] = {
        {'A', false, 'a'},          {'A', true, 'A'},          {'7', false, '7'},         {'7', true, '&'},
        {'0', true, ')'},           {VK_OEM_PERIOD, false, '.'}, {VK_OEM_MINUS, true, '_'}, {VK_OEM_2, false, '/'},
        {VK_OEM_5, false, '\\'},    {VK_OEM_7, true, '"'},       {VK_SPACE, false, ' '},    {VK_RETURN, false, '\r'},
        {VK_LEFT, false, 0},        {VK_F1, false, 0},         {0x1BE, false, 0},
    };
    for (const Case& c : cases) {
        ui::SetKeyDown(VK_SHIFT, c.shift);
        MSG key{w, WM_KEYDOWN, static_cast<WPARAM>(c.vk), 1, 0, {0, 0}};
        EXPECT_EQ(TranslateMessage(&key), c.c != 0) << c.vk;
        MSG m{};
        bool got = PeekMessageA(&m, w, WM_CHAR, WM_CHAR, PM_REMOVE);
        EXPECT_EQ(got, c.c != 0) << c.vk;
        if (got) {
            EXPECT_EQ(m.wParam, static_cast<WPARAM>(static_cast<unsigned char>(c.c))) << c.vk;
        }
    }
    ui::SetKeyDown(VK_SHIFT, false);
}

// The corners a round region cuts off belong to the window below.
TEST_F(Messages, WindowFromPointHonoursRegions) {
    HWND below = Top(200, 100);
    HWND round = CreateWindowExA(0, "MsgTest", "round", WS_POPUP | WS_VISIBLE, 10, 20, 200, 100, nullptr, nullptr,
                                 nullptr, nullptr);
    ASSERT_TRUE(SetWindowRgn(round, CreateRoundRectRgn(0, 0, 201, 101, 40, 40), FALSE));
    EXPECT_EQ(WindowFromPoint(POINT{10 + 1, 20 + 1}), below);      // cut corner
    EXPECT_EQ(WindowFromPoint(POINT{10 + 100, 20 + 50}), round);   // inside
    EXPECT_EQ(WindowFromPoint(POINT{10 + 198, 20 + 98}), below);   // the opposite corner
    EXPECT_EQ(WindowFromPoint(POINT{10 + 20, 20 + 1}), round);     // the straight top edge
}

// The window under the pointer sets its class's cursor, a parent may decide for its children, and
// a window may choose its own.
LRESULT CursorHostProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_SETCURSOR && GetDlgCtrlID(reinterpret_cast<HWND>(wp)) == 4) {  // the parent decides
        SetCursor(LoadCursorA(nullptr, IDC_HAND));
        return TRUE;
    }
    return DefWindowProcA(h, msg, wp, lp);
}
LRESULT BusyProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_SETCURSOR) {
        SetCursor(LoadCursorA(nullptr, IDC_WAIT));
        return TRUE;
    }
    return DefWindowProcA(h, msg, wp, lp);
}

TEST_F(Messages, PointerShapeFollowsTheWindowUnderIt) {
    WNDCLASSA wc{};
    wc.lpfnWndProc = CursorHostProc;
    wc.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    wc.lpszClassName = "CursorHost";
    ASSERT_TRUE(RegisterClassA(&wc));
    wc.lpfnWndProc = BusyProc;
    wc.hCursor = nullptr;
    wc.lpszClassName = "CursorBusy";
    ASSERT_TRUE(RegisterClassA(&wc));
    HWND host = CreateWindowExA(0, "CursorHost", "", WS_POPUP | WS_VISIBLE, 0, 0, 400, 300, nullptr, nullptr,
                                nullptr, nullptr);
    struct Child {
        const char* cls;
        int id, x, y;
        LPCSTR expected;  // the cursor over it
    } children[] = {
        {WC_EDITA, 1, 10, 10, IDC_IBEAM},
        {WC_BUTTONA, 2, 10, 50, IDC_ARROW},
        {"CursorBusy", 3, 10, 90, IDC_WAIT},
        {WC_EDITA, 4, 10, 130, IDC_HAND},
        {WC_STATICA, 5, 10, 170, IDC_ARROW},  // a label lets the pointer through to the window
        {WC_LISTBOXA, 6, 10, 210, IDC_ARROW},
    };
    for (auto& c : children)
        ASSERT_TRUE(CreateWindowExA(0, c.cls, "x", WS_CHILD | WS_VISIBLE, c.x, c.y, 100, 30, host,
                                    reinterpret_cast<HMENU>(static_cast<intptr_t>(c.id)), nullptr, nullptr));
    SetCursor(nullptr);
    for (auto& c : children) {
        ui::SendMouse(WM_MOUSEMOVE, POINT{c.x + 5, c.y + 5});
        EXPECT_EQ(GetCursor(), LoadCursorA(nullptr, c.expected)) << c.id;
        ui::SendMouse(WM_MOUSEMOVE, POINT{300, 5});  // the host itself
        EXPECT_EQ(GetCursor(), LoadCursorA(nullptr, IDC_ARROW)) << c.id;
    }
    // While the mouse is captured the shape stays as it is.
    SetCapture(host);
    ui::SendMouse(WM_MOUSEMOVE, POINT{15, 15});
    EXPECT_EQ(GetCursor(), LoadCursorA(nullptr, IDC_ARROW));
    ReleaseCapture();
    EXPECT_EQ(SetCursor(LoadCursorA(nullptr, IDC_WAIT)), LoadCursorA(nullptr, IDC_ARROW));
    DestroyWindow(host);
    UnregisterClassA("CursorHost", nullptr);
    UnregisterClassA("CursorBusy", nullptr);
}

}  // namespace

namespace {

size_t Seen(const std::vector<UINT>& msgs, UINT msg) { return static_cast<size_t>(std::count(msgs.begin(), msgs.end(), msg)); }

// A top-level window's text is its title, which the desktop shows: setting it leaves the client area as drawn (a
// converting window retitled with its progress every second repainted its whole skin each time), while a child's
// text is drawn in its client area, which is painted again.
TEST_F(Messages, ATitleRepaintsNoClientAreaAChildsTextDoes) {
    HWND w = Top();
    HWND c = CreateWindowExA(0, "MsgTest", "label", WS_CHILD | WS_VISIBLE, 5, 6, 50, 20, w, nullptr, nullptr, nullptr);
    ASSERT_TRUE(c);
    ui::PumpMessages();
    const struct Case {
        const char* what;
        HWND window;
        size_t paints;
    } cases[] = {{"top-level", w, 0}, {"child", c, 1}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        log = Log{};
        EXPECT_TRUE(SetWindowTextA(k.window, "Mivo (42 %)"));
        ui::PumpMessages();
        EXPECT_EQ(Seen(log.msgs, WM_PAINT), k.paints);
        char text[16] = {};
        EXPECT_EQ(GetWindowTextA(k.window, text, sizeof text), 11);
        EXPECT_STREQ(text, "Mivo (42 %)");
    }
}

// Minimised, a window stays shown but iconic: it hears WM_SIZE with SIZE_MINIMIZED, gives up the keyboard and
// paints nothing; restored (SW_RESTORE or the system command the desktop sends) it hears SIZE_RESTORED with its
// size, is active again with its focus back, and paints whole.
TEST_F(Messages, MinimisedWindowsAreIconicAndComeBackWhole) {
    HWND w = Top(200, 100);
    HWND edit = CreateWindowExA(0, WC_EDITA, "", WS_CHILD | WS_VISIBLE | WS_TABSTOP, 5, 5, 100, 20, w, nullptr,
                                nullptr, nullptr);
    SetFocus(edit);
    ui::PumpMessages();
    log = Log{};
    EXPECT_TRUE(ShowWindow(w, SW_MINIMIZE));
    EXPECT_TRUE(IsIconic(w));
    EXPECT_TRUE(IsWindowVisible(w));
    EXPECT_EQ(log.sizes, std::vector<WPARAM>{SIZE_MINIMIZED});
    EXPECT_EQ(GetFocus(), nullptr);
    EXPECT_NE(GetActiveWindow(), w);
    InvalidateRect(w, nullptr, TRUE);
    ui::PumpMessages();
    EXPECT_EQ(Seen(log.msgs, WM_PAINT), 0u) << "a minimised window paints";
    ShowWindow(w, SW_SHOW);  // shown as it is: still minimised
    EXPECT_TRUE(IsIconic(w));

    log = Log{};
    SendMessageA(w, WM_SYSCOMMAND, SC_RESTORE, 0);
    EXPECT_FALSE(IsIconic(w));
    EXPECT_EQ(log.sizes, std::vector<WPARAM>{SIZE_RESTORED});
    EXPECT_EQ(GetFocus(), edit);
    EXPECT_EQ(GetActiveWindow(), w);
    ui::PumpMessages();
    EXPECT_EQ(Seen(log.msgs, WM_PAINT), 1u);
    EXPECT_EQ(Seen(log.msgs, WM_ERASEBKGND), 1u);

    SendMessageA(w, WM_SYSCOMMAND, SC_MINIMIZE, 0);
    EXPECT_TRUE(IsIconic(w));
    ShowWindow(w, SW_RESTORE);
    EXPECT_FALSE(IsIconic(w));
    EXPECT_FALSE(IsIconic(edit));  // only top-level windows minimise
}

// While a modal dialog has disabled its owner, neither the owner nor its enabled controls take the mouse: a press
// there is an error hit for the window under the pointer (which beeps), and it brings the dialog forward, back
// from its icon when it was minimised.
TEST_F(Messages, ADisabledOwnerTakesNoInputAndPutsItsDialogForward) {
    HWND owner = Top(300, 200);  // at 10, 20
    HWND button = CreateWindowExA(0, WC_BUTTONA, "Go", WS_CHILD | WS_VISIBLE, 10, 10, 80, 30, owner,
                                  reinterpret_cast<HMENU>(5), nullptr, nullptr);
    HWND dialog = CreateWindowExA(0, "MsgTest", "dialog", WS_POPUP | WS_VISIBLE, 400, 20, 100, 100, owner, nullptr,
                                  nullptr, nullptr);
    ASSERT_TRUE(button && dialog);
    EnableWindow(owner, FALSE);
    struct Case {
        const char* what;
        POINT at;
        bool minimised;  // the dialog, before the press
        UINT press;
    } cases[] = {
        {"the owner's enabled button", {10 + 30, 20 + 25}, false, WM_LBUTTONDOWN},
        {"the owner's face", {10 + 200, 20 + 150}, false, WM_LBUTTONDOWN},
        {"the face, the dialog minimised", {10 + 200, 20 + 150}, true, WM_LBUTTONDOWN},
        {"a click that makes a double click, the dialog minimised", {10 + 200, 20 + 150}, true, WM_LBUTTONDBLCLK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.minimised) ShowWindow(dialog, SW_MINIMIZE);
        SetActiveWindow(owner);
        ui::PumpMessages();
        log = Log{};
        ui::ClearBeeps();
        ui::SendMouse(c.press, c.at, MK_LBUTTON);
        ui::SendMouse(WM_LBUTTONUP, c.at);
        ui::PumpMessages();
        EXPECT_TRUE(log.commands.empty()) << "the button was clicked";
        EXPECT_EQ(log.hits, std::vector<LPARAM>{MAKELPARAM(static_cast<WORD>(HTERROR), c.press)});
        EXPECT_EQ(ui::Beeps(), std::vector<UINT>{0});
        EXPECT_EQ(GetActiveWindow(), dialog);
        EXPECT_FALSE(IsIconic(dialog));
    }
}

// A dialog stays above its owner, in its owner's band: over an owner kept on top (topmost), whatever window is put on
// top later (a tooltip, topmost itself), the dialog lies above the owner and takes the clicks where it lies. The owner
// it holds disabled hands its activation to it: restored from its icon, or activated, the owner passes the keyboard
// to the dialog, and Enter presses the dialog's button.
TEST_F(Messages, ADialogStaysAboveItsOwnerAndTakesItsActivation) {
    HWND owner = Top(300, 200);  // at 10, 20
    HWND field = CreateWindowExA(0, WC_EDITA, "", WS_CHILD | WS_VISIBLE | WS_TABSTOP, 5, 5, 100, 20, owner, nullptr,
                                 nullptr, nullptr);
    SetWindowPos(owner, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    SetFocus(field);
    HWND dialog = CreateWindowExA(0, "MsgTest", "dialog", WS_POPUP | WS_VISIBLE, 50, 60, 150, 100, owner, nullptr,
                                  nullptr, nullptr);
    HWND ok = CreateWindowExA(0, WC_BUTTONA, "OK", WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON, 10, 10, 80,
                              30, dialog, reinterpret_cast<HMENU>(IDOK), nullptr, nullptr);
    ASSERT_TRUE(field && dialog && ok);
    EnableWindow(owner, FALSE);
    HWND tip = CreateWindowExA(WS_EX_NOACTIVATE, "MsgTest", "tip", WS_POPUP | WS_VISIBLE, 700, 700, 20, 20, nullptr,
                               nullptr, nullptr, nullptr);
    SetWindowPos(tip, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    EXPECT_EQ(ui::TopLevelWindows(), (std::vector<HWND>{owner, dialog, tip}));
    const POINT onOk{50 + 10 + 40, 60 + 10 + 15};
    EXPECT_EQ(WindowFromPoint(onOk), ok);
    ui::PumpMessages();
    log = Log{};
    ui::SendMouse(WM_LBUTTONDOWN, onOk, MK_LBUTTON);
    ui::SendMouse(WM_LBUTTONUP, onOk);
    ui::PumpMessages();
    EXPECT_EQ(log.commands, std::vector<WPARAM>{MAKEWPARAM(IDOK, BN_CLICKED)});

    struct Case {
        const char* what;
        std::function<void()> activate;
    } cases[] = {
        {"the owner restored from its icon",
         [&] {
             ShowWindow(dialog, SW_MINIMIZE);
             ShowWindow(owner, SW_MINIMIZE);
             ShowWindow(dialog, SW_RESTORE);
             SendMessageA(owner, WM_SYSCOMMAND, SC_RESTORE, 0);
         }},
        {"the owner activated", [&] { SetActiveWindow(owner); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetFocus(nullptr);
        c.activate();
        EXPECT_EQ(GetActiveWindow(), dialog);
        EXPECT_TRUE(GetFocus() == dialog || IsChild(dialog, GetFocus())) << GetFocus();
        ui::PumpMessages();
        log = Log{};
        ui::SendKey(VK_RETURN, true);
        ui::SendKey(VK_RETURN, false);
        MSG m;
        while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE))
            if (!IsDialogMessageA(dialog, &m)) DispatchMessageA(&m);
        EXPECT_EQ(log.commands, std::vector<WPARAM>{MAKEWPARAM(IDOK, BN_CLICKED)});
    }
}

// WM_MOUSELEAVE comes once, when the pointer moves off the tracked window (onto another window or none), when the
// window goes from under it, or at once when the pointer is not over it.
TEST_F(Messages, MouseLeaveComesOnceThePointerLeaves) {
    HWND a = Top(200, 100);
    HWND b = CreateWindowExA(0, "MsgTest", "b", WS_POPUP | WS_VISIBLE, 300, 20, 100, 100, nullptr, nullptr, nullptr,
                             nullptr);
    TRACKMOUSEEVENT track{sizeof(TRACKMOUSEEVENT), TME_LEAVE, a, 0};
    struct Case {
        const char* what;
        POINT pointer;  // where the pointer is as the tracking starts
        std::function<void()> then;
        size_t leaves;
    } cases[] = {
        {"onto another window", {50, 50}, [] { ui::SendMouse(WM_MOUSEMOVE, POINT{350, 50}); }, 1},
        {"onto no window", {50, 50}, [] { ui::SendMouse(WM_MOUSEMOVE, POINT{900, 900}); }, 1},
        {"staying on it", {50, 50}, [] { ui::SendMouse(WM_MOUSEMOVE, POINT{60, 60}); }, 0},
        {"the window hidden", {50, 50}, [a] { ShowWindow(a, SW_HIDE); }, 1},
        {"the window minimised", {50, 50}, [a] { ShowWindow(a, SW_MINIMIZE); }, 1},
        {"not over it at all", {350, 50}, [] {}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ShowWindow(a, SW_SHOW);
        ShowWindow(a, SW_RESTORE);
        ui::SendMouse(WM_MOUSEMOVE, c.pointer);
        ui::PumpMessages();
        log = Log{};
        ASSERT_TRUE(TrackMouseEvent(&track));
        c.then();
        ui::PumpMessages();
        EXPECT_EQ(Seen(log.msgs, WM_MOUSELEAVE), c.leaves);
        // One leave for one request, whatever the pointer does after it.
        ui::SendMouse(WM_MOUSEMOVE, POINT{1000, 1000});
        ui::SendMouse(WM_MOUSEMOVE, POINT{50, 50});
        ui::SendMouse(WM_MOUSEMOVE, POINT{1000, 1000});
        ui::PumpMessages();
        EXPECT_EQ(Seen(log.msgs, WM_MOUSELEAVE), 1u);
    }
    (void)b;
}

// In a dialog the arrow keys go round within a group (from a control with WS_GROUP to the next one) past labels,
// and choose the radio button they reach; Tab goes from group to group; Enter presses the focused push button,
// or else the default one.
TEST_F(Messages, DialogArrowsMoveWithinAGroupAndEnterPressesTheFocusedButton) {
    const DialogTemplate tmpl{WS_POPUP | WS_CAPTION,
                              0,
                              0,
                              200,
                              120,
                              "Groups",
                              nullptr,
                              "MS Shell Dlg",
                              8,
                              {{WC_BUTTONA, "One", 11, WS_VISIBLE | WS_TABSTOP | WS_GROUP | BS_AUTORADIOBUTTON, 10, 10, 60, 12},
                               {WC_STATICA, "label", -1, WS_VISIBLE, 10, 24, 60, 10},
                               {WC_BUTTONA, "Two", 12, WS_VISIBLE | BS_AUTORADIOBUTTON, 10, 36, 60, 12},
                               {WC_BUTTONA, "Three", 13, WS_VISIBLE | BS_AUTORADIOBUTTON, 10, 50, 60, 12},
                               {WC_BUTTONA, "Go", 20, WS_VISIBLE | WS_TABSTOP | WS_GROUP, 100, 10, 50, 14},
                               {WC_BUTTONA, "OK", IDOK, WS_VISIBLE | WS_TABSTOP | WS_GROUP | BS_DEFPUSHBUTTON, 100,
                                90, 50, 14}}};
    HWND dlg = CreateDialogIndirectParamA(nullptr, &tmpl, nullptr, [](HWND, UINT m, WPARAM w, LPARAM) -> INT_PTR {
        if (m == WM_COMMAND && HIWORD(w) == BN_CLICKED && g_log) g_log->commands.push_back(LOWORD(w));
        return m == WM_INITDIALOG;
    }, 0);
    ASSERT_TRUE(dlg);
    ShowWindow(dlg, SW_SHOW);
    auto press = [&](int vk) {
        ui::SendKey(vk, true);
        ui::SendKey(vk, false);
        MSG m;
        while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE))
            if (!IsDialogMessageA(dlg, &m)) {
                TranslateMessage(&m);
                DispatchMessageA(&m);
            }
    };
    struct Row {
        int key;
        int focus;    // the control with the focus after it
        int checked;  // the radio button checked then (0: none)
        std::vector<WPARAM> pressed;  // buttons the key pressed
    } rows[] = {
        {VK_DOWN, 12, 12, {12}},  // past the label
        {VK_DOWN, 13, 13, {13}},
        {VK_DOWN, 11, 11, {11}},  // round
        {VK_UP, 13, 13, {13}},
        {VK_RETURN, 13, 13, {IDOK}},  // a radio button: the default
        {VK_TAB, 20, 13, {}},
        {VK_DOWN, 20, 13, {}},  // a group of its own
        {VK_RETURN, 20, 13, {20}},
        {VK_TAB, IDOK, 13, {}},
        {VK_RETURN, IDOK, 13, {IDOK}},
    };
    EXPECT_EQ(GetFocus(), GetDlgItem(dlg, 11));
    for (const Row& r : rows) {
        SCOPED_TRACE(r.key);
        log = Log{};
        press(r.key);
        EXPECT_EQ(GetDlgCtrlID(GetFocus()), r.focus);
        for (int id : {11, 12, 13}) EXPECT_EQ(IsDlgButtonChecked(dlg, id), id == r.checked ? BST_CHECKED : BST_UNCHECKED) << id;
        EXPECT_EQ(log.commands, r.pressed);
    }
}

}  // namespace
