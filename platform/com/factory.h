// A class factory over creation functions, and DllGetClassObject over a table of classes.
#pragma once

#include <new>

#include "platform/com/objbase.h"
#include "platform/win32/guard.h"

namespace com {

// Creates one object, aggregated when pUnkOuter is not null. Sets *phr on failure (the object, if any, is
// then destroyed by the caller).
using CreateFunction = CUnknown* (*)(LPUNKNOWN pUnkOuter, HRESULT* phr);

struct ClassEntry {
    const CLSID* clsid;
    CreateFunction create;
};

// The factory of one class. Counts as an object of its module while it lives.
class ClassFactory final : public IClassFactory, public CBaseObject {
public:
    __attribute__((always_inline)) explicit ClassFactory(CreateFunction create)
        : CBaseObject("ClassFactory"), m_create(create) {}

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IClassFactory)) {
            return GetInterface(static_cast<IClassFactory*>(this), ppv);
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(++m_cRef); }
    STDMETHODIMP_(ULONG) Release() override {
        const LONG left = --m_cRef;
        if (left == 0) delete this;
        return static_cast<ULONG>(left);
    }

    STDMETHODIMP CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        // An aggregated object can only be handed out as its non-delegating IUnknown.
        if (pUnkOuter && !IsEqualIID(riid, IID_IUnknown)) return CLASS_E_NOAGGREGATION;
        HRESULT hr = S_OK;
        CUnknown* obj = m_create(pUnkOuter, &hr);
        if (!obj) return FAILED(hr) ? hr : E_OUTOFMEMORY;
        if (FAILED(hr)) {
            delete obj;
            return hr;
        }
        obj->NonDelegatingAddRef();
        hr = obj->NonDelegatingQueryInterface(riid, ppv);
        obj->NonDelegatingRelease();
        return hr;
    }
    STDMETHODIMP LockServer(BOOL fLock) override {
        LockModule(fLock);
        return S_OK;
    }

private:
    ~ClassFactory() override = default;
    CreateFunction m_create;
    std::atomic<LONG> m_cRef{0};
};

// DllGetClassObject over a table of classes: CLASS_E_CLASSNOTAVAILABLE for a class not in it.
MIVO_MODULE_LOCAL inline HRESULT GetClassObjectFromTable(const ClassEntry* table, size_t count, REFCLSID rclsid,
                                                         REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    for (size_t i = 0; i < count; ++i) {
        if (IsEqualCLSID(*table[i].clsid, rclsid)) {
            auto* factory = new (win32::noted) ClassFactory(table[i].create);
            if (!factory) return E_OUTOFMEMORY;
            factory->AddRef();
            const HRESULT hr = factory->QueryInterface(riid, ppv);
            factory->Release();
            return hr;
        }
    }
    return CLASS_E_CLASSNOTAVAILABLE;
}

}  // namespace com
