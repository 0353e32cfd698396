#include "platform/dshow/filters/media/avlog.h"

extern "C" {
#include <libavutil/log.h>
}

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "platform/win32/kernel.h"

namespace {

// The filter libraries load this library by dlopen. Its thread-locals take room in the static TLS block
// (initial-exec) rather than in blocks the loader allocates per thread on first use: the test build's sanitizer
// runtime misreads such a block when it starts 16 bytes past a page boundary, and its leak check then crashes at
// exit.
struct LastError {
    const void* object;
    std::string text;
};
// Newest last, one per object; a few are enough for the engines one thread drives.
constexpr size_t kKeptErrors = 16;
__attribute__((tls_model("initial-exec"))) thread_local std::vector<LastError> t_lastErrors;
__attribute__((tls_model("initial-exec"))) thread_local int t_printPrefix = 1;

void Keep(const void* object, std::string text) {
    auto& kept = t_lastErrors;
    for (auto it = kept.begin(); it != kept.end(); ++it) {
        if (it->object == object) {
            kept.erase(it);
            break;
        }
    }
    if (kept.size() == kKeptErrors) kept.erase(kept.begin());
    kept.push_back({object, std::move(text)});
}

void ToDebugOutput(void* object, int level, const char* format, va_list args) {
    if (level > av_log_get_level()) return;
    va_list copy;
    va_copy(copy, args);
    char line[1024];
    av_log_format_line2(object, level, format, args, line, sizeof line, &t_printPrefix);
    if (line[0]) OutputDebugStringA(line);
    if (level <= AV_LOG_ERROR) {
        // The reason names the component, not the address the debug line shows.
        char text[768];
        vsnprintf(text, sizeof text, format, copy);
        size_t n = strlen(text);
        while (n > 0 && (text[n - 1] == '\n' || text[n - 1] == '\r')) --n;
        const AVClass* kind = object ? *static_cast<AVClass* const*>(object) : nullptr;
        std::string error = kind && kind->item_name ? std::string(kind->item_name(object)) + ": " : std::string();
        error.append(text, n);
        Keep(object, std::move(error));
    }
    va_end(copy);
}

__attribute__((constructor)) void RouteOnLoad() { av_log_set_callback(ToDebugOutput); }
// Whoever still uses the libraries must not call into an unloaded library.
__attribute__((destructor)) void RestoreOnUnload() { av_log_set_callback(av_log_default_callback); }

}  // namespace

std::string LastAvError(const std::vector<const void*>& objects) {
    for (auto it = t_lastErrors.rbegin(); it != t_lastErrors.rend(); ++it) {
        for (const void* object : objects) {
            if (object && it->object == object) return it->text;
        }
    }
    return {};
}

void ClearAvError() { t_lastErrors.clear(); }
