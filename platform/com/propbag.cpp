// Registry property bags and registry monikers.
#include <new>
#include <vector>

#include "platform/com/moniker_base.h"
#include "platform/com/oleauto.h"
#include "platform/com/propbag.h"
#include "platform/win32/guard.h"

namespace {

// {0E6B4F6D-6A0C-4E55-9C2F-1B7A2D5C8E31}: the class of the runtime's registry monikers.
MIVO_GUID(CLSID_RegistryMoniker, 0x0E6B4F6D, 0x6A0C, 0x4E55, 0x9C, 0x2F, 0x1B, 0x7A, 0x2D, 0x5C, 0x8E, 0x31);

class RegistryPropertyBag final : public IPropertyBag, public com::RefCount {
public:
    RegistryPropertyBag(HKEY root, std::string path) : m_root(root), m_path(std::move(path)) {}
    MIVO_REFCOUNTED_IUNKNOWN
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IPropertyBag)) return com::Hand(this, ppv);
        *ppv = nullptr;
        return E_NOINTERFACE;
    }

    STDMETHODIMP Read(LPCOLESTR name, VARIANT* var, IErrorLog*) override {
    return win32::Guarded([&]() -> HRESULT {
            if (!name || !var) return E_POINTER;
            const std::string valueName = com::Utf8FromWide(name);
            HKEY key = nullptr;
            LONG st = RegOpenKeyExA(m_root, m_path.c_str(), 0, KEY_READ, &key);
            if (st != ERROR_SUCCESS) return HRESULT_FROM_WIN32(st);
            DWORD type = 0, size = 0;
            st = RegQueryValueExA(key, valueName.c_str(), nullptr, &type, nullptr, &size);
            std::vector<BYTE> data(size + 2, 0);
            if (st == ERROR_SUCCESS) {
                st = RegQueryValueExA(key, valueName.c_str(), nullptr, &type, data.data(), &size);
            }
            RegCloseKey(key);
            if (st != ERROR_SUCCESS) return HRESULT_FROM_WIN32(st);

            VARIANT value;
            VariantInit(&value);
            switch (type) {
                case REG_DWORD:
                    if (size != 4) return E_FAIL;
                    value.vt = VT_I4;
                    std::memcpy(&value.lVal, data.data(), 4);
                    break;
                case REG_SZ:
                case REG_EXPAND_SZ: {
                    std::string text(reinterpret_cast<const char*>(data.data()), std::min<size_t>(size, data.size()));
                    while (!text.empty() && text.back() == '\0') text.pop_back();
                    value.vt = VT_BSTR;
                    value.bstrVal = com::BstrFromUtf8(text);
                    if (!value.bstrVal) return E_OUTOFMEMORY;
                    break;
                }
                default:
                    // Binary and other value types have no variant form here.
                    return DISP_E_TYPEMISMATCH;
            }
            const VARTYPE want = var->vt;
            if (want == VT_EMPTY || want == value.vt) {
                VariantClear(var);
                *var = value;
                return S_OK;
            }
            const HRESULT hr = VariantChangeType(&value, &value, 0, want);
            if (FAILED(hr)) {
                VariantClear(&value);
                return hr;
            }
            VariantClear(var);
            *var = value;
            return S_OK;
    });
}

    STDMETHODIMP Write(LPCOLESTR name, VARIANT* var) override {
    return win32::Guarded([&]() -> HRESULT {
            if (!name || !var) return E_POINTER;
            DWORD type;
            std::vector<BYTE> data;
            switch (var->vt) {
                case VT_I4:
                case VT_UI4:
                case VT_INT:
                case VT_UINT: {
                    type = REG_DWORD;
                    data.resize(4);
                    std::memcpy(data.data(), &var->lVal, 4);
                    break;
                }
                case VT_BSTR: {
                    type = REG_SZ;
                    const std::string text = com::Utf8FromWide(var->bstrVal, SysStringLen(var->bstrVal));
                    data.assign(text.begin(), text.end());
                    data.push_back(0);
                    break;
                }
                default:
                    return E_INVALIDARG;
            }
            HKEY key = nullptr;
            LONG st = RegCreateKeyExA(m_root, m_path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr,
                                      &key, nullptr);
            if (st != ERROR_SUCCESS) return HRESULT_FROM_WIN32(st);
            const std::string valueName = com::Utf8FromWide(name);
            st = RegSetValueExA(key, valueName.c_str(), 0, type, data.data(), static_cast<DWORD>(data.size()));
            RegCloseKey(key);
            return st == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(st);
    });
}

private:
    HKEY m_root;
    std::string m_path;
};

class RegistryMoniker final : public com::MonikerBase {
public:
    RegistryMoniker(HKEY root, std::string path, std::u16string display)
        : m_root(root), m_path(std::move(path)), m_display(std::move(display)) {}

    STDMETHODIMP GetClassID(CLSID* out) override {
        if (!out) return E_POINTER;
        *out = CLSID_RegistryMoniker;
        return S_OK;
    }

    STDMETHODIMP BindToObject(IBindCtx*, IMoniker*, REFIID riid, void** ppv) override {
    return win32::Guarded([&]() -> HRESULT {
            if (!ppv) return E_POINTER;
            *ppv = nullptr;
            IPropertyBag* bag = nullptr;
            HRESULT hr = com::CreateRegistryPropertyBag(m_root, m_path, &bag);
            if (FAILED(hr)) return hr;
            com::ScopedVariant read;
            read.v.vt = VT_BSTR;
            hr = bag->Read(u"CLSID", &read.v, nullptr);
            bag->Release();
            if (FAILED(hr)) return MK_E_NOOBJECT;
            CLSID clsid;
            hr = CLSIDFromString(read.v.bstrVal, &clsid);
            if (FAILED(hr)) return MK_E_NOOBJECT;
            return CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, riid, ppv);
    });
}

    STDMETHODIMP BindToStorage(IBindCtx*, IMoniker*, REFIID riid, void** ppv) override {
    return win32::Guarded([&]() -> HRESULT {
            if (!ppv) return E_POINTER;
            *ppv = nullptr;
            if (!IsEqualIID(riid, IID_IPropertyBag)) return MK_E_NOSTORAGE;
            // The entry must exist: a bag over a removed key would silently recreate it on write.
            HKEY key = nullptr;
            const LONG st = RegOpenKeyExA(m_root, m_path.c_str(), 0, KEY_READ, &key);
            if (st != ERROR_SUCCESS) return HRESULT_FROM_WIN32(st);
            RegCloseKey(key);
            return com::CreateRegistryPropertyBag(m_root, m_path, reinterpret_cast<IPropertyBag**>(ppv));
    });
}

protected:
    std::u16string DisplayName() const override { return m_display; }

private:
    HKEY m_root;
    std::string m_path;
    std::u16string m_display;
};

}  // namespace

namespace com {

HRESULT CreateRegistryPropertyBag(HKEY root, const std::string& keyPath, IPropertyBag** ppBag) {
    if (!ppBag) return E_POINTER;
    *ppBag = new (win32::noted) RegistryPropertyBag(root, keyPath);
    return *ppBag ? S_OK : E_OUTOFMEMORY;
}

HRESULT CreateRegistryMoniker(HKEY root, const std::string& keyPath, const std::u16string& displayName,
                              IMoniker** ppmk) {
    if (!ppmk) return E_POINTER;
    *ppmk = new (win32::noted) RegistryMoniker(root, keyPath, displayName);
    return *ppmk ? S_OK : E_OUTOFMEMORY;
}

HRESULT EnumerateRegistryMonikers(HKEY root, const std::string& parentPath, const std::u16string& displayPrefix,
                                  IEnumMoniker** ppenum) {
    if (!ppenum) return E_POINTER;
    *ppenum = nullptr;
    std::vector<IMoniker*> monikers;
    HKEY key = nullptr;
    if (RegOpenKeyExA(root, parentPath.c_str(), 0, KEY_READ, &key) == ERROR_SUCCESS) {
        for (DWORD i = 0;; ++i) {
            char name[MAX_PATH];
            DWORD len = sizeof name;
            const LONG st = RegEnumKeyExA(key, i, name, &len, nullptr, nullptr, nullptr, nullptr);
            if (st == ERROR_MORE_DATA) continue;  // a name longer than the platform allows: skipped
            if (st != ERROR_SUCCESS) break;
            const std::string sub(name, len);
            IMoniker* m = nullptr;
            if (SUCCEEDED(CreateRegistryMoniker(root, parentPath + "\\" + sub, displayPrefix + WideFromUtf8(sub), &m))) {
                monikers.push_back(m);
            }
        }
        RegCloseKey(key);
    }
    const HRESULT hr = CreateMonikerEnumerator(monikers.data(), monikers.size(), ppenum);
    for (IMoniker* m : monikers) m->Release();
    return hr;
}

}  // namespace com
