// DrawDib sessions as plain handles.
#include "platform/ui/drawdib.h"
#include "platform/win32/guard.h"

#include <mutex>
#include <set>

namespace {
// Hands out session handles that are each a one-byte heap block recorded in a mutex-guarded set,
// so closing a handle the set does not hold returns FALSE and frees nothing.
std::mutex g_lock;
std::set<HDRAWDIB>& Open() {
    static std::set<HDRAWDIB> s;
    return s;
}
}  // namespace

HDRAWDIB DrawDibOpen() {
    auto* h = reinterpret_cast<HDRAWDIB>(new (win32::noted) char(0));
    if (!h) return nullptr;
    std::lock_guard<std::mutex> g(g_lock);
    Open().insert(h);
    return h;
}

BOOL DrawDibClose(HDRAWDIB dd) {
    std::lock_guard<std::mutex> g(g_lock);
    if (!Open().erase(dd)) return FALSE;
    delete reinterpret_cast<char*>(dd);
    return TRUE;
}
