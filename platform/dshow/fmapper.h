// Registered filters: the filter mapper (IFilterMapper2), the system device enumerator (ICreateDevEnum),
// device monikers with a property bag on their registry entry, and the registration of a module's
// classes from its factory templates.
//
// Registry layout: HKEY_CLASSES_ROOT\CLSID\{category}\Instance\{instance} holds "FriendlyName" (text),
// "CLSID" (text) and "FilterData" (binary: merit, pins, pin types) plus any value a filter stores in its
// property bag; categories are listed under CLSID\{CLSID_ActiveMovieCategories}\Instance.
#pragma once

#include <string>
#include <vector>

#include "platform/com/objidl.h"
#include "platform/dshow/amfilter.h"
#include "platform/dshow/setup.h"

class CFactoryTemplate;

struct IFilterMapper2 : public IUnknown {
    STDMETHOD(CreateCategory)(REFCLSID clsidCategory, DWORD dwCategoryMerit, LPCWSTR Description) PURE;
    STDMETHOD(UnregisterFilter)(const CLSID* pclsidCategory, LPCOLESTR szInstance, REFCLSID Filter) PURE;
    STDMETHOD(RegisterFilter)(REFCLSID clsidFilter, LPCWSTR Name, IMoniker** ppMoniker, const CLSID* pclsidCategory,
                              LPCOLESTR szInstance, const REGFILTER2* prf2) PURE;
    STDMETHOD(EnumMatchingFilters)(IEnumMoniker** ppEnum, DWORD dwFlags, BOOL bExactMatch, DWORD dwMerit,
                                   BOOL bInputNeeded, DWORD cInputTypes, const GUID* pInputTypes,
                                   const REGPINMEDIUM* pMedIn, const CLSID* pPinCategoryIn, BOOL bRender,
                                   BOOL bOutputNeeded, DWORD cOutputTypes, const GUID* pOutputTypes,
                                   const REGPINMEDIUM* pMedOut, const CLSID* pPinCategoryOut) PURE;

protected:
    ~IFilterMapper2() = default;
};

struct ICreateDevEnum : public IUnknown {
    STDMETHOD(CreateClassEnumerator)(REFCLSID clsidDeviceClass, IEnumMoniker** ppEnumMoniker, DWORD dwFlags) PURE;

protected:
    ~ICreateDevEnum() = default;
};

MIVO_INTERFACE_ID(IFilterMapper2, IID_IFilterMapper2);
MIVO_INTERFACE_ID(ICreateDevEnum, IID_ICreateDevEnum);

namespace dshow {

// One registered filter as the mapper reads it back.
struct RegisteredPinType {
    GUID major;
    GUID minor;
};
struct RegisteredPin {
    DWORD flags;  // REG_PINFLAG_B_*
    std::vector<RegisteredPinType> types;
};
struct RegisteredFilter {
    CLSID clsid;
    std::u16string name;
    DWORD merit;
    std::vector<RegisteredPin> pins;
    std::string keyPath;  // under HKEY_CLASSES_ROOT
};

// Every filter registered in a category (reading the registry now).
std::vector<RegisteredFilter> FiltersInCategory(REFCLSID category);
// A moniker on a registered entry: BindToObject creates the filter, BindToStorage gives its property bag.
HRESULT CreateDeviceMoniker(const std::string& keyPath, IMoniker** ppMoniker);
// A property bag on a registry key: VT_I4 as 32-bit numbers, VT_BSTR as text.
HRESULT CreateRegistryPropertyBag(const std::string& keyPath, IPropertyBag** ppBag);

// The registration DllRegisterServer / DllUnregisterServer of a module make from its template table:
// the COM class keys (InprocServer32 = modulePath) and, for templates with setup data, the filter's
// entry in the DirectShow filter category.
HRESULT RegisterTemplates(const CFactoryTemplate* templates, int count, const std::string& modulePath,
                          BOOL bRegister);

}  // namespace dshow

class CFilterMapper2 final : public CUnknown, public IFilterMapper2 {
public:
    static CUnknown* CreateInstance(LPUNKNOWN pUnk, HRESULT* phr);
    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP CreateCategory(REFCLSID clsidCategory, DWORD dwCategoryMerit, LPCWSTR Description) override;
    STDMETHODIMP UnregisterFilter(const CLSID* pclsidCategory, LPCOLESTR szInstance, REFCLSID Filter) override;
    STDMETHODIMP RegisterFilter(REFCLSID clsidFilter, LPCWSTR Name, IMoniker** ppMoniker, const CLSID* pclsidCategory,
                                LPCOLESTR szInstance, const REGFILTER2* prf2) override;
    STDMETHODIMP EnumMatchingFilters(IEnumMoniker** ppEnum, DWORD dwFlags, BOOL bExactMatch, DWORD dwMerit,
                                     BOOL bInputNeeded, DWORD cInputTypes, const GUID* pInputTypes,
                                     const REGPINMEDIUM* pMedIn, const CLSID* pPinCategoryIn, BOOL bRender,
                                     BOOL bOutputNeeded, DWORD cOutputTypes, const GUID* pOutputTypes,
                                     const REGPINMEDIUM* pMedOut, const CLSID* pPinCategoryOut) override;

private:
    explicit CFilterMapper2(LPUNKNOWN pUnk) : CUnknown("Filter Mapper", pUnk) {}
};

class CSystemDeviceEnum final : public CUnknown, public ICreateDevEnum {
public:
    static CUnknown* CreateInstance(LPUNKNOWN pUnk, HRESULT* phr);
    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
    // Any category; S_FALSE and no enumerator for an empty one.
    STDMETHODIMP CreateClassEnumerator(REFCLSID clsidDeviceClass, IEnumMoniker** ppEnumMoniker, DWORD dwFlags) override;

private:
    explicit CSystemDeviceEnum(LPUNKNOWN pUnk) : CUnknown("System Device Enumerator", pUnk) {}
};
