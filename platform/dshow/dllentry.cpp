// Entry points compiled into each filter library (static library mivo_dshow_entry).
#include "platform/dshow/dllentry.h"

#include <new>

#include "platform/com/register.h"
#include "platform/dshow/fmapper.h"

MIVO_EXPORT HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, void** pv) {
    return GetClassObjectFromTemplates(g_Templates, g_cTemplates, rclsid, riid, pv);
}

MIVO_EXPORT HRESULT DllCanUnloadNow() { return com::ModuleCanUnloadNow(); }

HRESULT AMovieDllRegisterServer2(BOOL bRegister) {
    return dshow::RegisterTemplates(g_Templates, g_cTemplates, com::ThisModulePath(), bRegister);
}

HINSTANCE g_hInst = nullptr;

namespace {
// The templates' init routines run when the library is loaded and unloaded.
__attribute__((constructor)) void InitTemplatesOnLoad() {
    g_hInst = win32::ThisModuleHandle();
    for (int i = 0; i < g_cTemplates; ++i) {
        if (g_Templates[i].m_lpfnInit) g_Templates[i].m_lpfnInit(TRUE, g_Templates[i].m_ClsID);
    }
}
__attribute__((destructor)) void InitTemplatesOnUnload() {
    for (int i = 0; i < g_cTemplates; ++i) {
        if (g_Templates[i].m_lpfnInit) g_Templates[i].m_lpfnInit(FALSE, g_Templates[i].m_ClsID);
    }
}
}  // namespace
