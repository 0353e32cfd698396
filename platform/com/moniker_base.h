// Shared parts of the runtime's monikers: every IMoniker slot answered, the unsupported ones with E_NOTIMPL.
#pragma once

#include <string>
#include <vector>

#include "platform/com/objidl.h"
#include "platform/com/refcounted.h"

namespace com {

class MonikerBase : public IMoniker, public RefCount {
public:
    MIVO_REFCOUNTED_IUNKNOWN
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IPersist) || IsEqualIID(riid, IID_IPersistStream) ||
            IsEqualIID(riid, IID_IMoniker)) {
            return Hand(static_cast<IMoniker*>(this), ppv);
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }

    STDMETHODIMP IsDirty() override { return S_FALSE; }
    STDMETHODIMP Load(IStream*) override { return E_NOTIMPL; }
    STDMETHODIMP Save(IStream*, BOOL) override { return E_NOTIMPL; }
    STDMETHODIMP GetSizeMax(ULARGE_INTEGER*) override { return E_NOTIMPL; }

    STDMETHODIMP Reduce(IBindCtx*, DWORD, IMoniker**, IMoniker** ppmkReduced) override {
        if (!ppmkReduced) return E_POINTER;
        *ppmkReduced = this;
        AddRef();
        return MK_S_REDUCED_TO_SELF;
    }
    STDMETHODIMP ComposeWith(IMoniker*, BOOL, IMoniker** out) override { return NotImpl(out); }
    STDMETHODIMP Enum(BOOL, IEnumMoniker** out) override {
        // A simple moniker has no parts to enumerate.
        if (!out) return E_POINTER;
        *out = nullptr;
        return S_OK;
    }
    // Equal when the other moniker has the same class and display name.
    STDMETHODIMP IsEqual(IMoniker* other) override {
        if (!other) return E_INVALIDARG;
        CLSID a, b;
        if (FAILED(GetClassID(&a)) || FAILED(other->GetClassID(&b)) || !IsEqualCLSID(a, b)) return S_FALSE;
        LPOLESTR name = nullptr;
        if (FAILED(other->GetDisplayName(nullptr, nullptr, &name)) || !name) return S_FALSE;
        const bool same = std::u16string(name) == DisplayName();
        CoTaskMemFree(name);
        return same ? S_OK : S_FALSE;
    }
    STDMETHODIMP Hash(DWORD* out) override {
        if (!out) return E_POINTER;
        DWORD h = 0;
        for (char16_t c : DisplayName()) h = h * 31 + c;
        *out = h;
        return S_OK;
    }
    STDMETHODIMP IsRunning(IBindCtx*, IMoniker*, IMoniker*) override { return S_FALSE; }
    STDMETHODIMP GetTimeOfLastChange(IBindCtx*, IMoniker*, FILETIME*) override { return MK_E_UNAVAILABLE; }
    STDMETHODIMP Inverse(IMoniker** out) override { return NotImpl(out); }
    STDMETHODIMP CommonPrefixWith(IMoniker*, IMoniker** out) override { return NotImpl(out); }
    STDMETHODIMP RelativePathTo(IMoniker*, IMoniker** out) override { return NotImpl(out); }
    STDMETHODIMP GetDisplayName(IBindCtx*, IMoniker*, LPOLESTR* out) override {
        if (!out) return E_POINTER;
        const std::u16string name = DisplayName();
        *out = static_cast<LPOLESTR>(CoTaskMemAlloc((name.size() + 1) * sizeof(OLECHAR)));
        if (!*out) return E_OUTOFMEMORY;
        std::memcpy(*out, name.c_str(), (name.size() + 1) * sizeof(OLECHAR));
        return S_OK;
    }
    STDMETHODIMP ParseDisplayName(IBindCtx*, IMoniker*, LPOLESTR, ULONG* eaten, IMoniker** out) override {
        if (eaten) *eaten = 0;
        return NotImpl(out);
    }
    STDMETHODIMP IsSystemMoniker(DWORD* out) override {
        if (!out) return E_POINTER;
        *out = MKSYS_NONE;
        return S_FALSE;
    }

protected:
    virtual std::u16string DisplayName() const = 0;

    static HRESULT NotImpl(IMoniker** out) {
        if (out) *out = nullptr;
        return E_NOTIMPL;
    }
};

}  // namespace com
