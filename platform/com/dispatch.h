// IDispatch answered from a table of methods, and type-library facts kept as data.
//
// A dual interface lists its methods once: name, dispatch id, parameter names and types, and a call
// thunk that receives the arguments already checked and converted, in declaration order.
#pragma once

#include <initializer_list>
#include <vector>

#include "platform/com/oleauto.h"

namespace com {

// The facts a type library records about itself.
struct TypeLibraryInfo {
    GUID libid;
    WORD majorVersion;
    WORD minorVersion;
    LCID lcid;
    const char* name;        // library name
    const char* helpString;  // shown by type-library browsers
};

struct DispatchParam {
    const char16_t* name;
    // VT_I4 for long, VT_UI1 | VT_BYREF for unsigned char*, VT_I4 | VT_BYREF for long*, ...
    VARTYPE type;
};

struct DispatchMethod {
    const char16_t* name;
    DISPID dispid;
    const char* helpString;
    std::vector<DispatchParam> params;
    // args[i] holds parameter i with vt == params[i].type (by-value types converted, by-reference types exact).
    HRESULT (*call)(void* self, VARIANT* args);
};

// The interface described to automation clients.
struct DispatchInterface {
    IID iid;
    const char* name;
    const char* helpString;
    std::vector<DispatchMethod> methods;

    const DispatchMethod* Find(DISPID id) const;
};

// GetIDsOfNames over a table: the first name is a method (case-insensitive), the others its parameter names,
// whose ids are their positions. Unknown names get DISPID_UNKNOWN and the result DISP_E_UNKNOWNNAME.
HRESULT DispatchGetIDsOfNames(const DispatchInterface& itf, REFIID riid, LPOLESTR* rgszNames, UINT cNames,
                              DISPID* rgDispId);

// Invoke over a table. Positional arguments arrive last first, named ones by parameter id; a count that is not
// the method's gives DISP_E_BADPARAMCOUNT, an argument of the wrong type DISP_E_TYPEMISMATCH with its index
// (in rgvarg) in *puArgErr, a method that fails DISP_E_EXCEPTION with its HRESULT in pExcepInfo->scode.
HRESULT DispatchInvoke(const DispatchInterface& itf, void* self, DISPID dispIdMember, REFIID riid, WORD wFlags,
                       DISPPARAMS* pDispParams, VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr);

// The four IDispatch methods of a dual interface Itf, implemented from Table() of the derived class.
//   class CDecoder : public CUnknown, public com::DispatchImpl<IDecoder, CDecoder> { ...
//       static const com::DispatchInterface& Table(); };
template <class Itf, class Derived>
class DispatchImpl : public Itf {
public:
    STDMETHODIMP GetTypeInfoCount(UINT* pctinfo) override {
        if (!pctinfo) return E_INVALIDARG;
        *pctinfo = 0;  // names and ids come from the method table; no ITypeInfo object is offered
        return S_OK;
    }
    STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo** ppTInfo) override {
        if (ppTInfo) *ppTInfo = nullptr;
        return DISP_E_BADINDEX;
    }
    STDMETHODIMP GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID, DISPID* rgDispId) override {
        return DispatchGetIDsOfNames(Derived::Table(), riid, rgszNames, cNames, rgDispId);
    }
    STDMETHODIMP Invoke(DISPID dispIdMember, REFIID riid, LCID, WORD wFlags, DISPPARAMS* pDispParams,
                        VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr) override {
        return DispatchInvoke(Derived::Table(), static_cast<Itf*>(this), dispIdMember, riid, wFlags, pDispParams,
                              pVarResult, pExcepInfo, puArgErr);
    }

protected:
    ~DispatchImpl() = default;
};

}  // namespace com
