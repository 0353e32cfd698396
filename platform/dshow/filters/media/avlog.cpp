#include "platform/dshow/filters/media/avlog.h"

extern "C" {
#include <libavutil/log.h>
}

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "platform/win32/kernel.h"

namespace {

// The filter libraries load this library by dlopen. Its thread-locals take room in the static TLS block
// (initial-exec) rather than in blocks the loader allocates per thread on first use: the test build's sanitizer
// runtime misreads such a block when it starts 16 bytes past a page boundary, and its leak check then crashes at
// exit.
__attribute__((tls_model("initial-exec"))) thread_local std::string t_lastError;
__attribute__((tls_model("initial-exec"))) thread_local int t_printPrefix = 1;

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
        t_lastError = kind && kind->item_name ? std::string(kind->item_name(object)) + ": " : std::string();
        t_lastError.append(text, n);
    }
    va_end(copy);
}

__attribute__((constructor)) void RouteOnLoad() { av_log_set_callback(ToDebugOutput); }
// Whoever still uses the libraries must not call into an unloaded library.
__attribute__((destructor)) void RestoreOnUnload() { av_log_set_callback(av_log_default_callback); }

}  // namespace

std::string LastAvError() { return t_lastError; }

void ClearAvError() { t_lastError.clear(); }
