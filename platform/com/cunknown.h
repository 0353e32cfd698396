// The non-delegating IUnknown base with aggregation, and the per-module object and lock counts.
//
// Every shared object that compiles these headers gets its own counts (hidden symbols), so a server's
// DllCanUnloadNow sees only its own objects. An object remembers the counts of the module whose code
// constructed it, so its destructor decrements the same counts wherever it runs.
#pragma once

#include <atomic>

#include "platform/com/unknwn.h"

#define MIVO_MODULE_LOCAL __attribute__((visibility("hidden")))
#define MIVO_EXPORT extern "C" __attribute__((visibility("default")))

using LPCTSTR = const TCHAR*;

namespace com {

struct ModuleCounts {
    std::atomic<LONG> objects{0};  // live CBaseObject instances built by this module
    std::atomic<LONG> locks{0};    // IClassFactory::LockServer(TRUE) calls not yet undone
};

// The counts of the module that compiles the call.
MIVO_MODULE_LOCAL inline ModuleCounts& ThisModule() {
    static ModuleCounts counts;
    return counts;
}

// DllCanUnloadNow of this module: S_OK when no object lives and no lock is held.
MIVO_MODULE_LOCAL inline HRESULT ModuleCanUnloadNow() {
    const ModuleCounts& m = ThisModule();
    return (m.objects.load() == 0 && m.locks.load() == 0) ? S_OK : S_FALSE;
}

MIVO_MODULE_LOCAL inline void LockModule(BOOL lock) {
    if (lock) {
        ++ThisModule().locks;
    } else {
        --ThisModule().locks;
    }
}

}  // namespace com

// Counts itself in its module's object count for its whole life.
class CBaseObject {
public:
    // Inlined so the counts are those of the module that builds the object.
    __attribute__((always_inline)) explicit CBaseObject(LPCTSTR pName) : m_pName(pName), m_pModule(&com::ThisModule()) {
        ++m_pModule->objects;
    }
    CBaseObject(const CBaseObject&) = delete;
    CBaseObject& operator=(const CBaseObject&) = delete;
    virtual ~CBaseObject() { --m_pModule->objects; }

    // Objects of the calling module still alive.
    __attribute__((always_inline)) static LONG ObjectsActive() { return com::ThisModule().objects.load(); }
    LPCTSTR Name() const { return m_pName; }

private:
    LPCTSTR m_pName;
    com::ModuleCounts* m_pModule;
};

// The IUnknown of an object itself, never forwarded to an outer object: the aggregating outer object holds
// the inner one by this interface. Same slot order as IUnknown.
class INonDelegatingUnknown {
public:
    STDMETHOD(NonDelegatingQueryInterface)(REFIID riid, void** ppv) PURE;
    STDMETHOD_(ULONG, NonDelegatingAddRef)() PURE;
    STDMETHOD_(ULONG, NonDelegatingRelease)() PURE;

protected:
    ~INonDelegatingUnknown() = default;
};
using PNDUNKNOWN = INonDelegatingUnknown*;

// Base of COM objects that may be aggregated. Derived classes implement their interfaces' IUnknown
// methods with DECLARE_IUNKNOWN (forwarding to the owner) and extend NonDelegatingQueryInterface.
class CUnknown : public INonDelegatingUnknown, public CBaseObject {
public:
    // pUnk: the outer unknown when aggregated, else null (the object owns itself).
    __attribute__((always_inline)) CUnknown(LPCTSTR pName, LPUNKNOWN pUnk)
        : CBaseObject(pName), m_cRef(0), m_self(this), m_pUnknown(pUnk ? pUnk : &m_self) {}
    __attribute__((always_inline)) CUnknown(LPCTSTR pName, LPUNKNOWN pUnk, HRESULT* /*phr*/) : CUnknown(pName, pUnk) {}
    ~CUnknown() override = default;

    // Answers IID_IUnknown with the non-delegating unknown; derived classes add their interfaces and
    // pass everything else here.
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP_(ULONG) NonDelegatingAddRef() override;
    // Deletes the object when the count falls to zero.
    STDMETHODIMP_(ULONG) NonDelegatingRelease() override;

    // The object's controlling unknown: the outer object when aggregated, else its own non-delegating unknown.
    LPUNKNOWN GetOwner() const { return m_pUnknown; }
    // The non-delegating unknown as an IUnknown, the pointer an aggregating object keeps.
    LPUNKNOWN GetNonDelegatingUnknown() { return &m_self; }

protected:
    std::atomic<LONG> m_cRef;

private:
    // Presents INonDelegatingUnknown as an IUnknown without relying on vtable punning.
    class NonDelegatingView final : public IUnknown {
    public:
        explicit NonDelegatingView(CUnknown* owner) : m_owner(owner) {}
        STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override { return m_owner->NonDelegatingQueryInterface(riid, ppv); }
        STDMETHODIMP_(ULONG) AddRef() override { return m_owner->NonDelegatingAddRef(); }
        STDMETHODIMP_(ULONG) Release() override { return m_owner->NonDelegatingRelease(); }

    private:
        CUnknown* m_owner;
    };
    NonDelegatingView m_self;
    LPUNKNOWN const m_pUnknown;
};

inline STDMETHODIMP CUnknown::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown)) {
        *ppv = &m_self;
        NonDelegatingAddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

inline STDMETHODIMP_(ULONG) CUnknown::NonDelegatingAddRef() { return static_cast<ULONG>(++m_cRef); }

inline STDMETHODIMP_(ULONG) CUnknown::NonDelegatingRelease() {
    const LONG left = --m_cRef;
    if (left == 0) {
        // Guards against a second destruction when the destructor's own work adds and releases a reference.
        m_cRef = 1;
        delete this;
        return 0;
    }
    return static_cast<ULONG>(left > 0 ? left : 0);
}

// Hands out an interface pointer of an object with one reference added. The AddRef goes through the
// interface, which a CUnknown-derived object forwards to its owner.
inline HRESULT GetInterface(LPUNKNOWN pUnk, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = pUnk;
    pUnk->AddRef();
    return S_OK;
}

// IUnknown methods of an interface implemented by a CUnknown-derived class: everything goes to the owner.
#define DECLARE_IUNKNOWN                                                                                  \
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override { return GetOwner()->QueryInterface(riid, ppv); } \
    STDMETHODIMP_(ULONG) AddRef() override { return GetOwner()->AddRef(); }                               \
    STDMETHODIMP_(ULONG) Release() override { return GetOwner()->Release(); }
