// A second process for the kernel-layer tests: holds named objects, writes the registry, prints what
// it sees on stdout, and waits for its stdin to close where a test needs it alive.
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

#include "platform/win32/windows.h"

namespace {

void WaitForStdinClose() {
    std::string line;
    while (std::getline(std::cin, line)) {
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    std::string cmd = argv[1];
    if (cmd == "mutex" && argc == 3) {
        // Creates (owning it when new) and reports; keeps it until stdin closes.
        HANDLE h = CreateMutexA(nullptr, TRUE, argv[2]);
        DWORD err = GetLastError();
        if (!h) return 3;
        DWORD w = WaitForSingleObject(h, 0);
        std::printf("exists=%d wait=%u\n", err == ERROR_ALREADY_EXISTS ? 1 : 0, w);
        std::fflush(stdout);
        WaitForStdinClose();
        return 0;
    }
    if (cmd == "debug" && argc == 3) {
        OutputDebugStringA(argv[2]);
        return 0;
    }
    return 2;
}
