// Device-context coordinate calls on the layer's fixed one-to-one mapping.
#include "platform/ui/dcmapping.h"

#include <map>
#include <mutex>

#include "platform/ui/gdi_internal.h"

namespace {

// GetGraphicsMode takes this lock itself and std::mutex is not recursive, so SetWorldTransform
// calls it without holding the lock.
std::mutex g_lock;
// The graphics mode chosen per DC; DCs without an entry are GM_COMPATIBLE.
std::map<HDC, int>& Modes() {
    // Built on the first call; both callers hold g_lock while they use the map.
    static std::map<HDC, int> m;
    return m;
}

bool Known(HDC dc) { return dc && ui::detail::LookupDC(dc) != nullptr; }

}  // namespace

int SetGraphicsMode(HDC dc, int mode) {
    // 0 is neither of the two modes, so a caller can tell a refusal from a previous mode.
    if (!Known(dc) || (mode != GM_COMPATIBLE && mode != GM_ADVANCED)) return 0;
    std::lock_guard<std::mutex> g(g_lock);
    // Handles are reused after DeleteDC: forget modes of DCs that are gone.
    for (auto it = Modes().begin(); it != Modes().end();) it = ui::detail::LookupDC(it->first) ? std::next(it) : Modes().erase(it);
    auto it = Modes().find(dc);
    // Read before the assignment below, which overwrites the value `it` refers to.
    int old = it == Modes().end() ? GM_COMPATIBLE : it->second;
    Modes()[dc] = mode;
    return old;
}

int GetGraphicsMode(HDC dc) {
    if (!Known(dc)) return 0;
    std::lock_guard<std::mutex> g(g_lock);
    auto it = Modes().find(dc);
    return it == Modes().end() ? GM_COMPATIBLE : it->second;
}

BOOL SetWorldTransform(HDC dc, const XFORM* x) {
    if (!Known(dc) || !x || GetGraphicsMode(dc) != GM_ADVANCED) return FALSE;
    // The comparison is exact: a scale of 0.999 is refused. Accepting the identity stores nothing,
    // since it is the only transform there is.
    return x->eM11 == 1.0f && x->eM12 == 0.0f && x->eM21 == 0.0f && x->eM22 == 1.0f && x->eDx == 0.0f &&
           x->eDy == 0.0f;
}

BOOL GetWorldTransform(HDC dc, XFORM* x) {
    if (!Known(dc) || !x) return FALSE;
    *x = XFORM{1.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f};
    return TRUE;
}

int SetMapMode(HDC dc, int mode) { return Known(dc) && mode == MM_TEXT ? MM_TEXT : 0; }
int GetMapMode(HDC dc) { return Known(dc) ? MM_TEXT : 0; }

BOOL SetViewportOrgEx(HDC dc, int x, int y, LPPOINT old) {
    if (!Known(dc) || x != 0 || y != 0) return FALSE;
    if (old) *old = POINT{0, 0};
    return TRUE;
}

BOOL SetWindowOrgEx(HDC dc, int x, int y, LPPOINT old) { return SetViewportOrgEx(dc, x, y, old); }

// Logical and device units are equal, so the points stay as they are: 30,40 remains 30,40. A null
// array passes only with a count of 0.
BOOL DPtoLP(HDC dc, LPPOINT points, int count) { return Known(dc) && (points || count == 0) && count >= 0; }
BOOL LPtoDP(HDC dc, LPPOINT points, int count) { return DPtoLP(dc, points, count); }
