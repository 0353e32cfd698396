// Class factories from a module's table of factory templates, and the module's exported entry points.
//
// A filter library defines
//     CFactoryTemplate g_Templates[] = {...};
//     int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);
// and links the static library mivo_dshow_entry, which supplies DllGetClassObject and DllCanUnloadNow
// (and runs the templates' init routines when the library is loaded and unloaded).
#pragma once

#include "platform/com/factory.h"
#include "platform/dshow/setup.h"

using LPFNNewCOMObject = CUnknown* (*)(LPUNKNOWN pUnkOuter, HRESULT* phr);
using LPFNInitRoutine = void (*)(BOOL bLoading, const CLSID* rclsid);

class CFactoryTemplate {
public:
    const WCHAR* m_Name;
    const CLSID* m_ClsID;
    LPFNNewCOMObject m_lpfnNew;
    LPFNInitRoutine m_lpfnInit;
    const AMOVIESETUP_FILTER* m_pAMovieSetup_Filter;

    BOOL IsClassID(REFCLSID rclsid) const { return IsEqualCLSID(*m_ClsID, rclsid); }
    CUnknown* CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) const { return m_lpfnNew(pUnk, phr); }
};

// The module's template table (defined by the module).
extern CFactoryTemplate g_Templates[];
extern int g_cTemplates;

// The module's own instance handle (its resources are registered under it), set as the library loads,
// before the templates' init routines run.
extern MIVO_MODULE_LOCAL HINSTANCE g_hInst;

// A class factory over one template; counts as an object of the module that creates it.
class CClassFactory final : public IClassFactory, public CBaseObject {
public:
    __attribute__((always_inline)) explicit CClassFactory(const CFactoryTemplate* pTemplate)
        : CBaseObject("Class factory"), m_pTemplate(pTemplate) {}

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;
    STDMETHODIMP CreateInstance(LPUNKNOWN pUnkOuter, REFIID riid, void** ppv) override;
    STDMETHODIMP LockServer(BOOL fLock) override;

private:
    ~CClassFactory() override = default;
    const CFactoryTemplate* m_pTemplate;
    std::atomic<LONG> m_cRef{0};
};

// Registers (TRUE) or unregisters (FALSE) every class of the module's template table: the COM class keys with
// this module as their server, and for templates with setup data the filter's entry (name, class id, merit,
// pins and types) in the DirectShow filter category. A module's DllRegisterServer calls it with TRUE.
HRESULT AMovieDllRegisterServer2(BOOL bRegister);

// The module's entry points (from mivo_dshow_entry).
extern "C" HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, void** pv);
extern "C" HRESULT DllCanUnloadNow();

// The lookup DllGetClassObject makes, over any template table.
HRESULT GetClassObjectFromTemplates(const CFactoryTemplate* templates, int count, REFCLSID rclsid, REFIID riid,
                                    void** pv);
