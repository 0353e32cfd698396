// Interfaces and classes of the test objects, shared by the in-process tests and the test server library.
#pragma once

#include "platform/com/factory.h"

// A value holder, the interface of the aggregatable inner object.
class IValue : public IUnknown {
public:
    STDMETHOD(SetValue)(LONG v) PURE;
    STDMETHOD(GetValue)(LONG* v) PURE;

protected:
    ~IValue() = default;
};
MIVO_GUID(IID_IValue, 0x6a1f0c3e, 0x53b2, 0x4a8e, 0x9d, 0x41, 0x1e, 0x27, 0x80, 0x5c, 0x3a, 0x01);
MIVO_INTERFACE_ID(IValue, IID_IValue);

// The interface of the aggregating outer object.
class IOuterName : public IUnknown {
public:
    STDMETHOD(GetName)(const char** name) PURE;

protected:
    ~IOuterName() = default;
};
MIVO_GUID(IID_IOuterName, 0x6a1f0c3e, 0x53b2, 0x4a8e, 0x9d, 0x41, 0x1e, 0x27, 0x80, 0x5c, 0x3a, 0x02);
MIVO_INTERFACE_ID(IOuterName, IID_IOuterName);

MIVO_GUID(CLSID_TestValue, 0x6a1f0c3e, 0x53b2, 0x4a8e, 0x9d, 0x41, 0x1e, 0x27, 0x80, 0x5c, 0x3a, 0x10);
MIVO_GUID(CLSID_TestValue2, 0x6a1f0c3e, 0x53b2, 0x4a8e, 0x9d, 0x41, 0x1e, 0x27, 0x80, 0x5c, 0x3a, 0x11);

// Aggregatable object implementing IValue.
class CTestValue : public CUnknown, public IValue {
public:
    DECLARE_IUNKNOWN
    CTestValue(LPUNKNOWN outer) : CUnknown("CTestValue", outer) {}

    static CUnknown* Create(LPUNKNOWN outer, HRESULT* phr) {
        auto* p = new (std::nothrow) CTestValue(outer);
        if (!p) *phr = E_OUTOFMEMORY;
        return p;
    }

    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
        if (IsEqualIID(riid, IID_IValue)) return GetInterface(static_cast<IValue*>(this), ppv);
        return CUnknown::NonDelegatingQueryInterface(riid, ppv);
    }
    STDMETHODIMP SetValue(LONG v) override {
        m_value = v;
        return S_OK;
    }
    STDMETHODIMP GetValue(LONG* v) override {
        if (!v) return E_POINTER;
        *v = m_value;
        return S_OK;
    }
    LONG RefCount() const { return m_cRef.load(); }

private:
    LONG m_value = 0;
};
