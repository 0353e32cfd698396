// COM initialisation, task memory and GUID text.
#include <cstdlib>

#include "platform/com/objbase.h"
#include "platform/win32/faults.h"
#include "platform/win32/guard.h"

namespace {
thread_local int t_initCount = 0;
}  // namespace

HRESULT CoInitializeEx(LPVOID /*pvReserved*/, DWORD /*dwCoInit*/) {
    // Apartments are not modelled: every thread may call every object, as the system's objects are
    // either free-threaded or used from one thread. The count only keeps calls balanced.
    return t_initCount++ == 0 ? S_OK : S_FALSE;
}

HRESULT CoInitialize(LPVOID pvReserved) { return CoInitializeEx(pvReserved, COINIT_APARTMENTTHREADED); }

void CoUninitialize() {
    if (t_initCount > 0) --t_initCount;
}

HRESULT OleRun(LPUNKNOWN pUnknown) { return pUnknown ? S_OK : E_INVALIDARG; }

namespace {

void* NotedIfNull(void* p) {
    if (!p) win32::NoteResourceFailure(E_OUTOFMEMORY);
    return p;
}

}  // namespace

LPVOID CoTaskMemAlloc(SIZE_T cb) {
    return NotedIfNull(win32::faults::Fails(win32::faults::Resource::Memory) ? nullptr : std::malloc(cb ? cb : 1));
}

LPVOID CoTaskMemRealloc(LPVOID pv, SIZE_T cb) {
    if (cb == 0) {
        std::free(pv);
        return nullptr;
    }
    return NotedIfNull(win32::faults::Fails(win32::faults::Resource::Memory) ? nullptr : std::realloc(pv, cb));
}

void CoTaskMemFree(LPVOID pv) { std::free(pv); }

int StringFromGUID2(REFGUID rguid, LPOLESTR lpsz, int cchMax) {
    const std::string text = win32::GuidToString(rguid);
    const int need = static_cast<int>(text.size()) + 1;
    if (!lpsz || cchMax < need) return 0;
    for (size_t i = 0; i < text.size(); ++i) lpsz[i] = static_cast<OLECHAR>(text[i]);
    lpsz[text.size()] = 0;
    return need;
}

HRESULT StringFromCLSID(REFCLSID rclsid, LPOLESTR* lplpsz) {
    if (!lplpsz) return E_INVALIDARG;
    *lplpsz = nullptr;
    auto* buf = static_cast<LPOLESTR>(CoTaskMemAlloc(39 * sizeof(OLECHAR)));
    if (!buf) return E_OUTOFMEMORY;
    StringFromGUID2(rclsid, buf, 39);
    *lplpsz = buf;
    return S_OK;
}

HRESULT CLSIDFromString(LPCOLESTR lpsz, LPCLSID pclsid) {
    if (!lpsz || !pclsid) return E_INVALIDARG;
    std::string text;
    for (LPCOLESTR p = lpsz; *p; ++p) {
        if (*p > 0x7F || text.size() > 38) return CO_E_CLASSSTRING;
        text.push_back(static_cast<char>(*p));
    }
    // Only the braced form is a class string.
    if (text.size() != 38 || text.front() != '{' || text.back() != '}') return CO_E_CLASSSTRING;
    GUID g;
    if (!win32::GuidFromString(text, &g)) return CO_E_CLASSSTRING;
    *pclsid = g;
    return S_OK;
}
