// IUnknown and IClassFactory with the platform's method order and identifiers, and the method macros.
#pragma once

#include <type_traits>

#include "platform/win32/types.h"

#define STDMETHOD(method) virtual HRESULT STDMETHODCALLTYPE method
#define STDMETHOD_(type, method) virtual type STDMETHODCALLTYPE method
#define STDMETHODIMP HRESULT STDMETHODCALLTYPE
#define STDMETHODIMP_(type) type STDMETHODCALLTYPE
#define STDAPI extern "C" HRESULT
#define STDAPI_(type) extern "C" type
#define PURE = 0

// Interfaces are abstract classes without data: a pointer to one is a pointer to its vtable slot.
// Destruction always goes through Release, so the destructors are protected and non-virtual.
class IUnknown {
public:
    STDMETHOD(QueryInterface)(REFIID riid, void** ppv) PURE;
    STDMETHOD_(ULONG, AddRef)() PURE;
    STDMETHOD_(ULONG, Release)() PURE;

protected:
    ~IUnknown() = default;
};
using LPUNKNOWN = IUnknown*;

class IClassFactory : public IUnknown {
public:
    STDMETHOD(CreateInstance)(IUnknown* pUnkOuter, REFIID riid, void** ppv) PURE;
    STDMETHOD(LockServer)(BOOL fLock) PURE;

protected:
    ~IClassFactory() = default;
};
using LPCLASSFACTORY = IClassFactory*;

MIVO_GUID(IID_IUnknown, 0x00000000, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);
MIVO_GUID(IID_IClassFactory, 0x00000001, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);

// The interface id that goes with an interface type, for templates such as com::Ptr and IID_PPV_ARGS.
template <class T>
struct InterfaceId;
#define MIVO_INTERFACE_ID(Type, iid)              \
    template <>                                   \
    struct InterfaceId<Type> {                    \
        static constexpr const IID& value = iid;  \
    }
MIVO_INTERFACE_ID(IUnknown, IID_IUnknown);
MIVO_INTERFACE_ID(IClassFactory, IID_IClassFactory);

#define IID_PPV_ARGS(pp) InterfaceId<std::remove_pointer_t<std::remove_reference_t<decltype(*(pp))>>>::value, \
                         reinterpret_cast<void**>(pp)
