// Fuzz target: the converter's settings reader on whatever the registry holds. The input is cut into the
// eight stored values (each: a type byte, a length byte, that many bytes), written as a registry file, and read
// by LoadSettings; the folders must come back terminated within their buffers and the stream index not
// negative. An input reaches the reader when the registry took the file and the reader found the settings key.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "app/settings.h"
#include "testing/fuzz_seeds.h"

namespace {

std::string g_path;

// The registry file and its lock go at exit.
void RemoveRegistry() {
    std::remove(g_path.c_str());
    std::remove((g_path + ".lock").c_str());
}

}  // namespace

extern "C" void MivoFuzzInitialize() {
    const char* scratch = std::getenv("MIVO_TEST_SCRATCH");
    g_path = std::string(scratch && *scratch ? scratch : "/tmp") + "/mivo-settings-fuzz-" + std::to_string(getpid()) +
             ".txt";
    std::error_code ignored;
    std::filesystem::create_directories(std::filesystem::path(g_path).parent_path(), ignored);
    std::atexit(RemoveRegistry);
    setenv("MIVO_REGISTRY", g_path.c_str(), 1);
    setenv("MIVO_UI", "headless", 1);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const char* const kNames[] = {"Quality", "OutputFormat", "OutputFolder", "FilterIndex",
                                         "InputFolder", "PAL_NOT_NTSC", "Language", "PIN"};
    std::string text = "MIVO REGISTRY 1\n[HKEY_LOCAL_MACHINE\\Software\\Ardentis Systems\\Ardentis Mivo]\n";
    size_t at = 0;
    for (const char* name : kNames) {
        if (at + 2 > size) break;
        const unsigned type = data[at] % 12;
        const size_t length = std::min<size_t>(data[at + 1] * 2u, size - at - 2);
        at += 2;
        text += std::string("\"") + name + "\"=hex(" + std::to_string(type) + "):";
        for (size_t i = 0; i < length; ++i) {
            char hex[4];
            std::snprintf(hex, sizeof hex, i ? ",%02x" : "%02x", data[at + i]);
            text += hex;
        }
        text += "\n";
        at += length;
    }
    text += "END\n";
    if (FILE* f = std::fopen(g_path.c_str(), "wb")) {
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
    }
    LoadSettings(nullptr);
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Ardentis Systems\\Ardentis Mivo", 0, KEY_READ, &key) ==
        ERROR_SUCCESS) {
        RegCloseKey(key);
        fuzzing::Reached();
    }
    if (!std::memchr(mivo::OutputFolder, 0, kPathBytes) || !std::memchr(mivo::InputFolder, 0, kPathBytes)) std::abort();
    if (mivo::Language < 0) std::abort();
    return 0;
}
