// A second process for the kernel-layer tests: holds named objects, writes the registry, prints what
// it sees on stdout, and waits for its stdin to close where a test needs it alive.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>

#include <sys/resource.h>
#include <unistd.h>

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
    if (cmd == "regwrite" && argc == 4) {
        // Writes N numbered DWORD values, each in a call of its own.
        HKEY key = nullptr;
        if (RegCreateKeyA(HKEY_LOCAL_MACHINE, "Software\\Race", &key) != ERROR_SUCCESS) return 3;
        int n = std::atoi(argv[3]);
        for (int i = 0; i < n; ++i) {
            std::string name = argv[2] + std::to_string(i);
            DWORD v = static_cast<DWORD>(i);
            if (RegSetValueExA(key, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), 4) != ERROR_SUCCESS)
                return 4;
        }
        RegCloseKey(key);
        return 0;
    }
    if (cmd == "nice" && argc == 4) {
        // Sets the class, then a priority on a thread of this layer; prints the nice values of the main thread,
        // that thread and a thread started behind the layer's back.
        if (!SetPriorityClass(GetCurrentProcess(), static_cast<DWORD>(std::strtoul(argv[2], nullptr, 0)))) return 3;
        static int priority = std::atoi(argv[3]);
        static int threadNice = 99;
        HANDLE h = CreateThread(nullptr, 0, [](LPVOID) -> DWORD {
            SetThreadPriority(GetCurrentThread(), priority);
            threadNice = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
            return 0;
        }, nullptr, 0, nullptr);
        WaitForSingleObject(h, INFINITE);
        CloseHandle(h);
        int plainNice = 99;
        std::thread([&] { plainNice = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid())); }).join();
        std::printf("%d %d %d\n", getpriority(PRIO_PROCESS, static_cast<id_t>(gettid())), threadNice, plainNice);
        return 0;
    }
    if (cmd == "regset" && argc == 5) {
        HKEY key = nullptr;
        if (RegCreateKeyA(HKEY_LOCAL_MACHINE, argv[2], &key) != ERROR_SUCCESS) return 3;
        LONG rc = RegSetValueExA(key, argv[3], 0, REG_SZ, reinterpret_cast<const BYTE*>(argv[4]),
                                 static_cast<DWORD>(std::strlen(argv[4]) + 1));
        RegCloseKey(key);
        return rc == ERROR_SUCCESS ? 0 : 4;
    }
    if (cmd == "regdump" && argc == 4) {
        // Prints every value of a key as name|type|hex bytes, then "end".
        HKEY root = std::string(argv[2]) == "HKCU" ? HKEY_CURRENT_USER
                    : std::string(argv[2]) == "HKCR" ? HKEY_CLASSES_ROOT
                                                     : HKEY_LOCAL_MACHINE;
        HKEY key = nullptr;
        if (RegOpenKeyExA(root, argv[3], 0, KEY_READ, &key) != ERROR_SUCCESS) return 3;
        for (DWORD i = 0;; ++i) {
            char name[512];
            BYTE data[4096];
            DWORD nameSize = sizeof name, dataSize = sizeof data, type = 0;
            LONG rc = RegEnumValueA(key, i, name, &nameSize, nullptr, &type, data, &dataSize);
            if (rc == ERROR_NO_MORE_ITEMS) break;
            if (rc != ERROR_SUCCESS) return 4;
            std::printf("%s|%u|", name, type);
            for (DWORD b = 0; b < dataSize; ++b) std::printf("%02x", data[b]);
            std::printf("\n");
        }
        std::printf("end\n");
        RegCloseKey(key);
        return 0;
    }
    if (cmd == "debug" && argc == 3) {
        OutputDebugStringA(argv[2]);
        return 0;
    }
    return 2;
}
