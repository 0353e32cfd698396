// The table-driven IDispatch.
#include "platform/com/dispatch.h"

namespace com {
namespace {

char16_t Fold(char16_t c) { return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - u'a' + u'A') : c; }

bool SameName(const char16_t* a, const char16_t* b) {
    if (!a || !b) return false;
    for (; *a && *b; ++a, ++b) {
        if (Fold(*a) != Fold(*b)) return false;
    }
    return *a == *b;
}

void ClearAll(std::vector<VARIANT>& args) {
    for (VARIANT& v : args) VariantClear(&v);
}

}  // namespace

const DispatchMethod* DispatchInterface::Find(DISPID id) const {
    for (const DispatchMethod& m : methods) {
        if (m.dispid == id) return &m;
    }
    return nullptr;
}

HRESULT DispatchGetIDsOfNames(const DispatchInterface& itf, REFIID riid, LPOLESTR* rgszNames, UINT cNames,
                              DISPID* rgDispId) {
    if (!IsEqualIID(riid, IID_NULL)) return DISP_E_UNKNOWNINTERFACE;
    if (cNames == 0) return S_OK;
    if (!rgszNames || !rgDispId) return E_INVALIDARG;
    const DispatchMethod* method = nullptr;
    for (const DispatchMethod& m : itf.methods) {
        if (SameName(m.name, rgszNames[0])) {
            method = &m;
            break;
        }
    }
    HRESULT hr = S_OK;
    rgDispId[0] = method ? method->dispid : DISPID_UNKNOWN;
    if (!method) hr = DISP_E_UNKNOWNNAME;
    for (UINT i = 1; i < cNames; ++i) {
        rgDispId[i] = DISPID_UNKNOWN;
        if (method) {
            for (size_t p = 0; p < method->params.size(); ++p) {
                if (SameName(method->params[p].name, rgszNames[i])) rgDispId[i] = static_cast<DISPID>(p);
            }
        }
        if (rgDispId[i] == DISPID_UNKNOWN) hr = DISP_E_UNKNOWNNAME;
    }
    return hr;
}

HRESULT DispatchInvoke(const DispatchInterface& itf, void* self, DISPID dispIdMember, REFIID riid, WORD wFlags,
                       DISPPARAMS* pDispParams, VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr) {
    if (!IsEqualIID(riid, IID_NULL)) return DISP_E_UNKNOWNINTERFACE;
    const DispatchMethod* method = itf.Find(dispIdMember);
    // Methods answer a method call or a property get (as automation controllers combine both).
    if (!method || !(wFlags & (DISPATCH_METHOD | DISPATCH_PROPERTYGET))) return DISP_E_MEMBERNOTFOUND;
    if (!pDispParams) return E_INVALIDARG;
    const UINT cArgs = pDispParams->cArgs;
    const UINT cNamed = pDispParams->cNamedArgs;
    if (cNamed > cArgs || (cArgs && !pDispParams->rgvarg) || (cNamed && !pDispParams->rgdispidNamedArgs)) {
        return E_INVALIDARG;
    }
    const size_t n = method->params.size();
    if (cArgs != n) return DISP_E_BADPARAMCOUNT;

    // Where each parameter comes from in rgvarg: positional ones fill the first slots, the last argument
    // at index 0 of rgvarg; named ones sit at the front of rgvarg in the order of rgdispidNamedArgs.
    std::vector<int> source(n, -1);
    const UINT positional = cArgs - cNamed;
    for (UINT p = 0; p < positional; ++p) source[p] = static_cast<int>(cArgs - 1 - p);
    for (UINT k = 0; k < cNamed; ++k) {
        const DISPID id = pDispParams->rgdispidNamedArgs[k];
        if (id < 0 || static_cast<size_t>(id) >= n || source[id] != -1) {
            if (puArgErr) *puArgErr = k;
            return DISP_E_PARAMNOTFOUND;
        }
        source[id] = static_cast<int>(k);
    }

    std::vector<VARIANT> args(n);
    for (VARIANT& v : args) VariantInit(&v);
    for (size_t p = 0; p < n; ++p) {
        const VARIANT& in = pDispParams->rgvarg[source[p]];
        const VARTYPE want = method->params[p].type;
        HRESULT hr = S_OK;
        if (want & VT_BYREF) {
            // References are passed through untouched and must match exactly.
            if (in.vt != want) {
                hr = DISP_E_TYPEMISMATCH;
            } else {
                args[p] = in;
            }
        } else if (in.vt == VT_ERROR && in.scode == static_cast<SCODE>(DISP_E_PARAMNOTFOUND)) {
            hr = DISP_E_PARAMNOTOPTIONAL;  // an omitted argument: every parameter here is required
        } else {
            hr = VariantChangeType(&args[p], &in, 0, want);
            if (hr == DISP_E_OVERFLOW || hr == DISP_E_BADVARTYPE) hr = DISP_E_TYPEMISMATCH;
        }
        if (FAILED(hr)) {
            if (puArgErr) *puArgErr = static_cast<UINT>(source[p]);
            ClearAll(args);
            return hr;
        }
    }

    const HRESULT result = method->call(self, args.data());
    // By-reference arguments were shallow copies and own nothing.
    for (size_t p = 0; p < n; ++p) {
        if (!(method->params[p].type & VT_BYREF)) VariantClear(&args[p]);
    }
    if (pVarResult) VariantInit(pVarResult);
    if (FAILED(result)) {
        if (pExcepInfo) {
            std::memset(pExcepInfo, 0, sizeof *pExcepInfo);
            pExcepInfo->scode = result;
        }
        return DISP_E_EXCEPTION;
    }
    return S_OK;
}

}  // namespace com
