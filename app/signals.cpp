// SIGINT, SIGTERM and SIGHUP close the program as its close button does.
#include <pthread.h>
#include <signal.h>

#include <thread>

#include "app/shell.h"
#include "platform/win32/windows.h"

bool CloseOnSignals() {
    sigset_t signals;
    sigemptyset(&signals);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        // A signal the starting shell ignores stays ignored (a background job keeps the terminal's Ctrl+C away).
        struct sigaction now {};
        if (sigaction(signal, nullptr, &now) == 0 && now.sa_handler == SIG_IGN) continue;
        sigaddset(&signals, signal);
    }
    // Blocked here, and so in every thread started after: only the watcher takes them.
    if (pthread_sigmask(SIG_BLOCK, &signals, nullptr) != 0) return false;
    std::thread([signals] {
        for (;;) {
            int signal = 0;
            if (sigwait(&signals, &signal) != 0) continue;
            // Before the window is made the request waits for it; the start takes it from there.
            while (!hMainWindow) Sleep(20);
            PostMessageA(hMainWindow, WM_CLOSEREQUEST, 0, 0);
        }
    }).detach();
    return true;
}
