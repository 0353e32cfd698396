#include "platform/dshow/fmapper.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "platform/com/propbag.h"
#include "platform/com/ptr.h"
#include "platform/com/register.h"
#include "platform/com/objbase.h"
#include "platform/com/oleauto.h"
#include "platform/dshow/dllentry.h"
#include "platform/win32/guard.h"
#include "platform/win32/registry.h"
#include "platform/win32/strings.h"


namespace dshow {
namespace {

std::string CategoryKey(REFCLSID category) { return "CLSID\\" + win32::GuidToString(category) + "\\Instance"; }

// An open registry key that closes itself.
class Key {
public:
    Key() = default;
    ~Key() {
        if (m_key) RegCloseKey(m_key);
    }
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
    LSTATUS Open(const std::string& path) { return RegOpenKeyExA(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &m_key); }
    LSTATUS Create(const std::string& path) {
        return RegCreateKeyExA(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &m_key, nullptr);
    }
    HKEY get() const { return m_key; }
    bool Text(const char* name, std::string* out) const {
        DWORD type = 0, size = 0;
        if (RegQueryValueExA(m_key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS || type != REG_SZ) return false;
        std::string buf(size, '\0');
        if (RegQueryValueExA(m_key, name, nullptr, &type, reinterpret_cast<BYTE*>(buf.data()), &size) != ERROR_SUCCESS) {
            return false;
        }
        buf.resize(std::strlen(buf.c_str()));
        *out = buf;
        return true;
    }
    bool Binary(const char* name, std::vector<BYTE>* out) const {
        DWORD type = 0, size = 0;
        if (RegQueryValueExA(m_key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS || type != REG_BINARY) return false;
        out->resize(size);
        return RegQueryValueExA(m_key, name, nullptr, &type, out->data(), &size) == ERROR_SUCCESS;
    }
    LSTATUS SetText(const char* name, const std::string& value) {
        return RegSetValueExA(m_key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                              static_cast<DWORD>(value.size() + 1));
    }
    std::vector<std::string> SubKeys() const {
        std::vector<std::string> names;
        for (DWORD i = 0;; ++i) {
            char name[256];
            DWORD size = sizeof name;
            if (RegEnumKeyExA(m_key, i, name, &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
            names.emplace_back(name, size);
        }
        return names;
    }

private:
    HKEY m_key = nullptr;
};

HRESULT FromStatus(LSTATUS status) { return status == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(static_cast<DWORD>(status)); }

// FilterData: version 2, merit, pin count; per pin its flags, type count and (major, minor) pairs.
std::vector<BYTE> EncodeFilterData(DWORD merit, const std::vector<RegisteredPin>& pins) {
    std::vector<BYTE> out;
    auto put = [&](const void* p, size_t n) { out.insert(out.end(), static_cast<const BYTE*>(p), static_cast<const BYTE*>(p) + n); };
    const DWORD version = 2;
    const DWORD count = static_cast<DWORD>(pins.size());
    put(&version, 4);
    put(&merit, 4);
    put(&count, 4);
    for (const RegisteredPin& pin : pins) {
        const DWORD types = static_cast<DWORD>(pin.types.size());
        put(&pin.flags, 4);
        put(&types, 4);
        for (const RegisteredPinType& t : pin.types) {
            put(&t.major, 16);
            put(&t.minor, 16);
        }
    }
    return out;
}

bool DecodeFilterData(const std::vector<BYTE>& data, DWORD* merit, std::vector<RegisteredPin>* pins) {
    size_t pos = 0;
    auto get = [&](void* p, size_t n) {
        if (pos + n > data.size()) return false;
        std::memcpy(p, data.data() + pos, n);
        pos += n;
        return true;
    };
    DWORD version = 0, count = 0;
    if (!get(&version, 4) || version != 2 || !get(merit, 4) || !get(&count, 4) || count > 1000) return false;
    for (DWORD i = 0; i < count; ++i) {
        RegisteredPin pin{};
        DWORD types = 0;
        if (!get(&pin.flags, 4) || !get(&types, 4) || types > 1000) return false;
        for (DWORD k = 0; k < types; ++k) {
            RegisteredPinType t{};
            if (!get(&t.major, 16) || !get(&t.minor, 16)) return false;
            pin.types.push_back(t);
        }
        pins->push_back(std::move(pin));
    }
    return true;
}

bool TypeMatches(const RegisteredPinType& reg, const GUID& major, const GUID& minor) {
    auto match = [](const GUID& a, const GUID& b) { return IsEqualGUID(a, GUID_NULL) || IsEqualGUID(b, GUID_NULL) || IsEqualGUID(a, b); };
    return match(reg.major, major) && match(reg.minor, minor);
}

// Pins of one direction that take one of the (major, minor) pairs.
bool PinsMatch(const RegisteredFilter& f, bool output, DWORD cTypes, const GUID* types, BOOL bRender) {
    for (const RegisteredPin& pin : f.pins) {
        if (((pin.flags & REG_PINFLAG_B_OUTPUT) != 0) != output) continue;
        if (bRender && !(pin.flags & REG_PINFLAG_B_RENDERER)) continue;
        if (cTypes == 0) return true;
        for (const RegisteredPinType& t : pin.types) {
            for (DWORD i = 0; i < cTypes; ++i) {
                if (TypeMatches(t, types[2 * i], types[2 * i + 1])) return true;
            }
        }
    }
    return false;
}

HRESULT EnumeratorOf(const std::vector<std::string>& paths, IEnumMoniker** ppEnum) {
    std::vector<com::Ptr<IMoniker>> monikers;
    for (const std::string& p : paths) {
        com::Ptr<IMoniker> m;
        if (SUCCEEDED(CreateDeviceMoniker(p, m.Put()))) monikers.push_back(std::move(m));
    }
    std::vector<IMoniker*> each;
    for (const com::Ptr<IMoniker>& m : monikers) each.push_back(m.Get());
    return com::CreateMonikerEnumerator(each.data(), each.size(), ppEnum);
}

std::vector<CLSID> AllCategories() {
    std::vector<CLSID> cats = {CLSID_LegacyAmFilterCategory};
    Key key;
    if (key.Open(CategoryKey(CLSID_ActiveMovieCategories)) == ERROR_SUCCESS) {
        for (const std::string& name : key.SubKeys()) {
            CLSID c{};
            if (win32::GuidFromString(name, &c) && std::find(cats.begin(), cats.end(), c) == cats.end()) cats.push_back(c);
        }
    }
    return cats;
}

}  // namespace

std::vector<RegisteredFilter> FiltersInCategory(REFCLSID category) {
    std::vector<RegisteredFilter> out;
    Key cat;
    const std::string base = CategoryKey(category);
    if (cat.Open(base) != ERROR_SUCCESS) return out;
    for (const std::string& instance : cat.SubKeys()) {
        RegisteredFilter f{};
        f.keyPath = base + "\\" + instance;
        Key key;
        if (key.Open(f.keyPath) != ERROR_SUCCESS) continue;
        std::string text;
        if (key.Text("CLSID", &text)) win32::GuidFromString(text, &f.clsid);
        if (key.Text("FriendlyName", &text)) f.name = win32::Utf8ToWide(text);
        std::vector<BYTE> data;
        f.merit = MERIT_DO_NOT_USE;
        if (key.Binary("FilterData", &data)) DecodeFilterData(data, &f.merit, &f.pins);
        out.push_back(std::move(f));
    }
    return out;
}

HRESULT CreateDeviceMoniker(const std::string& keyPath, IMoniker** ppMoniker) {
    if (!ppMoniker) return E_POINTER;
    return com::CreateRegistryMoniker(HKEY_CLASSES_ROOT, keyPath, u"@device:sw:" + win32::Utf8ToWide(keyPath), ppMoniker);
}

HRESULT CreateRegistryPropertyBag(const std::string& keyPath, IPropertyBag** ppBag) {
    if (!ppBag) return E_POINTER;
    return com::CreateRegistryPropertyBag(HKEY_CLASSES_ROOT, keyPath, ppBag);
}

HRESULT RegisterTemplates(const CFactoryTemplate* templates, int count, const std::string& modulePath, BOOL bRegister) {
    IFilterMapper2* mapper = nullptr;
    HRESULT hr = S_OK;
    CUnknown* obj = CFilterMapper2::CreateInstance(nullptr, &hr);
    if (!obj) return hr;
    obj->NonDelegatingAddRef();
    obj->NonDelegatingQueryInterface(IID_IFilterMapper2, reinterpret_cast<void**>(&mapper));
    obj->NonDelegatingRelease();
    HRESULT result = S_OK;
    for (int i = 0; i < count; ++i) {
        const CFactoryTemplate& t = templates[i];
        if (bRegister) {
            if (FAILED(com::RegisterInprocServer(*t.m_ClsID, win32::WideToUtf8(t.m_Name ? t.m_Name : u"").c_str(), modulePath, "Both"))) {
                result = SELFREG_E_CLASS;
                break;
            }
            if (const AMOVIESETUP_FILTER* setup = t.m_pAMovieSetup_Filter) {
                REGFILTER2 rf2{};
                rf2.dwVersion = 1;
                rf2.dwMerit = setup->dwMerit;
                rf2.cPins = setup->nPins;
                rf2.rgPins = setup->lpPin;
                hr = mapper->RegisterFilter(*setup->clsID, setup->strName, nullptr, &CLSID_LegacyAmFilterCategory, nullptr, &rf2);
                if (FAILED(hr)) {
                    result = hr;
                    break;
                }
            }
        } else {
            if (t.m_pAMovieSetup_Filter) mapper->UnregisterFilter(&CLSID_LegacyAmFilterCategory, nullptr, *t.m_ClsID);
            if (FAILED(com::UnregisterInprocServer(*t.m_ClsID))) result = SELFREG_E_CLASS;
        }
    }
    mapper->Release();
    return result;
}

}  // namespace dshow

using namespace dshow;

// ======================= CFilterMapper2 =======================

CUnknown* CFilterMapper2::CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) {
    auto* p = new (win32::noted) CFilterMapper2(pUnk);
    if (!p && phr) *phr = E_OUTOFMEMORY;
    return p;
}

STDMETHODIMP CFilterMapper2::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (IsEqualIID(riid, IID_IFilterMapper2)) return GetInterface(static_cast<IFilterMapper2*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CFilterMapper2::CreateCategory(REFCLSID clsidCategory, DWORD dwCategoryMerit, LPCWSTR Description) {
    return win32::Guarded([&]() -> HRESULT {
        Key key;
        const std::string path = CategoryKey(CLSID_ActiveMovieCategories) + "\\" + win32::GuidToString(clsidCategory);
        LSTATUS st = key.Create(path);
        if (st == ERROR_SUCCESS) st = key.SetText("FriendlyName", win32::WideToUtf8(Description ? Description : u""));
        if (st == ERROR_SUCCESS) st = key.SetText("CLSID", win32::GuidToString(clsidCategory));
        if (st == ERROR_SUCCESS) {
            st = RegSetValueExA(key.get(), "Merit", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&dwCategoryMerit), 4);
        }
        return FromStatus(st);
    });
}

STDMETHODIMP CFilterMapper2::UnregisterFilter(const CLSID* pclsidCategory, LPCOLESTR szInstance, REFCLSID Filter) {
    return win32::Guarded([&]() -> HRESULT {
        const CLSID& category = pclsidCategory ? *pclsidCategory : CLSID_LegacyAmFilterCategory;
        const std::string instance = szInstance ? win32::WideToUtf8(szInstance) : win32::GuidToString(Filter);
        const std::string path = CategoryKey(category) + "\\" + instance;
        return FromStatus(RegDeleteTreeA(HKEY_CLASSES_ROOT, path.c_str()));
    });
}

STDMETHODIMP CFilterMapper2::RegisterFilter(REFCLSID clsidFilter, LPCWSTR Name, IMoniker** ppMoniker,
                                            const CLSID* pclsidCategory, LPCOLESTR szInstance, const REGFILTER2* prf2) {
    return win32::Guarded([&]() -> HRESULT {
        if (!Name || !prf2) return E_POINTER;
        if (prf2->dwVersion != 1 && prf2->dwVersion != 2) return E_INVALIDARG;
        std::vector<RegisteredPin> pins;
        if (prf2->dwVersion == 1) {
            for (ULONG i = 0; i < prf2->cPins; ++i) {
                const REGFILTERPINS& p = prf2->rgPins[i];
                RegisteredPin pin{};
                pin.flags = (p.bRendered ? REG_PINFLAG_B_RENDERER : 0) | (p.bOutput ? REG_PINFLAG_B_OUTPUT : 0) |
                            (p.bZero ? REG_PINFLAG_B_ZERO : 0) | (p.bMany ? REG_PINFLAG_B_MANY : 0);
                for (UINT k = 0; k < p.nMediaTypes; ++k) {
                    pin.types.push_back({*p.lpMediaType[k].clsMajorType,
                                         p.lpMediaType[k].clsMinorType ? *p.lpMediaType[k].clsMinorType : GUID_NULL});
                }
                pins.push_back(std::move(pin));
            }
        } else {
            for (ULONG i = 0; i < prf2->cPins2; ++i) {
                const REGFILTERPINS2& p = prf2->rgPins2[i];
                RegisteredPin pin{p.dwFlags, {}};
                for (UINT k = 0; k < p.nMediaTypes; ++k) {
                    pin.types.push_back({*p.lpMediaType[k].clsMajorType,
                                         p.lpMediaType[k].clsMinorType ? *p.lpMediaType[k].clsMinorType : GUID_NULL});
                }
                pins.push_back(std::move(pin));
            }
        }
        const CLSID& category = pclsidCategory ? *pclsidCategory : CLSID_LegacyAmFilterCategory;
        const std::string instance = szInstance ? win32::WideToUtf8(szInstance) : win32::GuidToString(clsidFilter);
        const std::string path = CategoryKey(category) + "\\" + instance;
        Key key;
        LSTATUS st = key.Create(path);
        if (st == ERROR_SUCCESS) st = key.SetText("FriendlyName", win32::WideToUtf8(Name));
        if (st == ERROR_SUCCESS) st = key.SetText("CLSID", win32::GuidToString(clsidFilter));
        if (st == ERROR_SUCCESS) {
            const std::vector<BYTE> data = EncodeFilterData(prf2->dwMerit, pins);
            st = RegSetValueExA(key.get(), "FilterData", 0, REG_BINARY, data.data(), static_cast<DWORD>(data.size()));
        }
        if (st != ERROR_SUCCESS) return FromStatus(st);
        if (ppMoniker) return CreateDeviceMoniker(path, ppMoniker);
        return S_OK;
    });
}

STDMETHODIMP CFilterMapper2::EnumMatchingFilters(IEnumMoniker** ppEnum, DWORD, BOOL, DWORD dwMerit, BOOL bInputNeeded,
                                                 DWORD cInputTypes, const GUID* pInputTypes, const REGPINMEDIUM*,
                                                 const CLSID*, BOOL bRender, BOOL bOutputNeeded, DWORD cOutputTypes,
                                                 const GUID* pOutputTypes, const REGPINMEDIUM*, const CLSID*) {
    return win32::Guarded([&]() -> HRESULT {
        if (!ppEnum) return E_POINTER;
        *ppEnum = nullptr;
        if ((cInputTypes && !pInputTypes) || (cOutputTypes && !pOutputTypes)) return E_POINTER;
        std::vector<RegisteredFilter> matches;
        for (const CLSID& category : AllCategories()) {
            for (RegisteredFilter& f : FiltersInCategory(category)) {
                if (f.merit < dwMerit) continue;
                if (std::any_of(matches.begin(), matches.end(), [&](const RegisteredFilter& m) { return m.clsid == f.clsid; })) continue;
                if ((bInputNeeded || cInputTypes) && !PinsMatch(f, false, cInputTypes, pInputTypes, bRender)) continue;
                if ((bOutputNeeded || cOutputTypes) && !PinsMatch(f, true, cOutputTypes, pOutputTypes, FALSE)) continue;
                matches.push_back(std::move(f));
            }
        }
        // Highest merit first; equal merits keep the registry's order.
        std::stable_sort(matches.begin(), matches.end(), [](const RegisteredFilter& a, const RegisteredFilter& b) { return a.merit > b.merit; });
        std::vector<std::string> paths;
        for (const RegisteredFilter& f : matches) paths.push_back(f.keyPath);
        return EnumeratorOf(paths, ppEnum);
    });
}

// ======================= CSystemDeviceEnum =======================

CUnknown* CSystemDeviceEnum::CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) {
    auto* p = new (win32::noted) CSystemDeviceEnum(pUnk);
    if (!p && phr) *phr = E_OUTOFMEMORY;
    return p;
}

STDMETHODIMP CSystemDeviceEnum::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (IsEqualIID(riid, IID_ICreateDevEnum)) return GetInterface(static_cast<ICreateDevEnum*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CSystemDeviceEnum::CreateClassEnumerator(REFCLSID clsidDeviceClass, IEnumMoniker** ppEnumMoniker, DWORD) {
    return win32::Guarded([&]() -> HRESULT {
        if (!ppEnumMoniker) return E_POINTER;
        *ppEnumMoniker = nullptr;
        std::vector<std::string> paths;
        for (const RegisteredFilter& f : FiltersInCategory(clsidDeviceClass)) paths.push_back(f.keyPath);
        if (paths.empty()) return S_FALSE;
        return EnumeratorOf(paths, ppEnumMoniker);
    });
}
