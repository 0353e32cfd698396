// BSTR, VARIANT and UTF-8 text conversion.
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "platform/com/oleauto.h"
#include "platform/win32/faults.h"
#include "platform/win32/guard.h"
#include "platform/win32/utf.h"

namespace {

// A BSTR points just past a 32-bit byte count; the text is followed by a null character.
constexpr size_t kPrefix = sizeof(DWORD);

BSTR AllocBytes(const void* data, size_t bytes) {
    if (bytes > 0x7FFFFFF0u) return nullptr;
    auto* block = win32::faults::Fails(win32::faults::Resource::Memory)
                      ? nullptr
                      : static_cast<BYTE*>(std::malloc(kPrefix + bytes + sizeof(OLECHAR) + 1));
    if (!block) {
        win32::NoteResourceFailure(E_OUTOFMEMORY);
        return nullptr;
    }
    const DWORD count = static_cast<DWORD>(bytes);
    std::memcpy(block, &count, kPrefix);
    if (data) {
        std::memcpy(block + kPrefix, data, bytes);
    } else {
        std::memset(block + kPrefix, 0, bytes);
    }
    // Two zero bytes after the data, plus one more for odd byte lengths, so the text is always terminated.
    std::memset(block + kPrefix + bytes, 0, sizeof(OLECHAR) + 1);
    return reinterpret_cast<BSTR>(block + kPrefix);
}

bool IsInteger(VARTYPE vt) {
    switch (vt) {
        case VT_I1: case VT_I2: case VT_I4: case VT_I8: case VT_INT:
        case VT_UI1: case VT_UI2: case VT_UI4: case VT_UI8: case VT_UINT:
            return true;
        default:
            return false;
    }
}

// Reads an integer-typed variant into 64 bits (unsigned 64-bit values above INT64_MAX do not occur here).
int64_t ReadInteger(const VARIANT& v) {
    switch (v.vt) {
        case VT_I1: return v.cVal;
        case VT_I2: return v.iVal;
        case VT_I4: return v.lVal;
        case VT_I8: return v.llVal;
        case VT_INT: return v.intVal;
        case VT_UI1: return v.bVal;
        case VT_UI2: return v.uiVal;
        case VT_UI4: return v.ulVal;
        case VT_UI8: return static_cast<int64_t>(v.ullVal);
        case VT_UINT: return v.uintVal;
        default: return 0;
    }
}

HRESULT WriteInteger(VARIANT* out, VARTYPE vt, int64_t x) {
    auto fits = [x](int64_t lo, int64_t hi) { return x >= lo && x <= hi; };
    switch (vt) {
        case VT_I1: if (!fits(INT8_MIN, INT8_MAX)) return DISP_E_OVERFLOW; out->cVal = static_cast<CHAR>(x); break;
        case VT_I2: if (!fits(INT16_MIN, INT16_MAX)) return DISP_E_OVERFLOW; out->iVal = static_cast<SHORT>(x); break;
        case VT_I4: if (!fits(INT32_MIN, INT32_MAX)) return DISP_E_OVERFLOW; out->lVal = static_cast<LONG>(x); break;
        case VT_INT: if (!fits(INT32_MIN, INT32_MAX)) return DISP_E_OVERFLOW; out->intVal = static_cast<INT>(x); break;
        case VT_I8: out->llVal = x; break;
        case VT_UI1: if (!fits(0, UINT8_MAX)) return DISP_E_OVERFLOW; out->bVal = static_cast<BYTE>(x); break;
        case VT_UI2: if (!fits(0, UINT16_MAX)) return DISP_E_OVERFLOW; out->uiVal = static_cast<USHORT>(x); break;
        case VT_UI4: if (!fits(0, UINT32_MAX)) return DISP_E_OVERFLOW; out->ulVal = static_cast<ULONG>(x); break;
        case VT_UINT: if (!fits(0, UINT32_MAX)) return DISP_E_OVERFLOW; out->uintVal = static_cast<UINT>(x); break;
        case VT_UI8: if (x < 0) return DISP_E_OVERFLOW; out->ullVal = static_cast<ULONGLONG>(x); break;
        default: return DISP_E_TYPEMISMATCH;
    }
    out->vt = vt;
    return S_OK;
}

// Rounds half to even, as the platform's conversions from floating point to integers do.
HRESULT RoundToInteger(double d, int64_t* out) {
    if (!std::isfinite(d) || d >= 9.2e18 || d <= -9.2e18) return DISP_E_OVERFLOW;
    *out = static_cast<int64_t>(std::nearbyint(d));
    return S_OK;
}

}  // namespace

BSTR SysAllocString(const OLECHAR* psz) {
    if (!psz) return nullptr;
    return SysAllocStringLen(psz, static_cast<UINT>(std::char_traits<OLECHAR>::length(psz)));
}

BSTR SysAllocStringLen(const OLECHAR* pch, UINT cch) {
    if (cch > 0x3FFFFFF0u) return nullptr;
    return AllocBytes(pch, static_cast<size_t>(cch) * sizeof(OLECHAR));
}

BSTR SysAllocStringByteLen(LPCSTR psz, UINT len) { return AllocBytes(psz, len); }

void SysFreeString(BSTR bstr) {
    if (bstr) std::free(reinterpret_cast<BYTE*>(bstr) - kPrefix);
}

UINT SysStringByteLen(BSTR bstr) {
    if (!bstr) return 0;
    DWORD count;
    std::memcpy(&count, reinterpret_cast<BYTE*>(bstr) - kPrefix, kPrefix);
    return count;
}

UINT SysStringLen(BSTR bstr) { return SysStringByteLen(bstr) / sizeof(OLECHAR); }

void VariantInit(VARIANTARG* pvarg) {
    std::memset(pvarg, 0, sizeof(VARIANT));
    pvarg->vt = VT_EMPTY;
}

HRESULT VariantClear(VARIANTARG* pvarg) {
    if (!pvarg) return E_INVALIDARG;
    if (!(pvarg->vt & VT_BYREF)) {
        switch (pvarg->vt) {
            case VT_BSTR:
                SysFreeString(pvarg->bstrVal);
                break;
            case VT_UNKNOWN:
            case VT_DISPATCH:
                if (pvarg->punkVal) pvarg->punkVal->Release();
                break;
            default:
                if ((pvarg->vt & VT_ARRAY) || (pvarg->vt & ~VT_TYPEMASK) != 0) return DISP_E_BADVARTYPE;
                break;
        }
    }
    VariantInit(pvarg);
    return S_OK;
}

HRESULT VariantCopy(VARIANTARG* pvargDest, const VARIANTARG* pvargSrc) {
    if (!pvargDest || !pvargSrc) return E_INVALIDARG;
    if (pvargDest == pvargSrc) return S_OK;
    if ((pvargSrc->vt & VT_ARRAY)) return DISP_E_BADVARTYPE;
    VARIANT copy = *pvargSrc;
    if (pvargSrc->vt == VT_BSTR && pvargSrc->bstrVal) {
        copy.bstrVal = SysAllocStringByteLen(reinterpret_cast<LPCSTR>(pvargSrc->bstrVal), SysStringByteLen(pvargSrc->bstrVal));
        if (!copy.bstrVal) return E_OUTOFMEMORY;
    } else if ((pvargSrc->vt == VT_UNKNOWN || pvargSrc->vt == VT_DISPATCH) && pvargSrc->punkVal) {
        pvargSrc->punkVal->AddRef();
    }
    const HRESULT hr = VariantClear(pvargDest);
    if (FAILED(hr)) {
        VARIANT tmp = copy;
        VariantClear(&tmp);
        return hr;
    }
    *pvargDest = copy;
    return S_OK;
}

HRESULT VariantChangeType(VARIANTARG* pvargDest, const VARIANTARG* pvarSrc, USHORT /*wFlags*/, VARTYPE vt) {
    if (!pvargDest || !pvarSrc) return E_INVALIDARG;
    // Work on a copy so that source and destination may be the same variant.
    VARIANT src;
    VariantInit(&src);
    HRESULT hr;
    if (pvarSrc->vt & VT_BYREF) {
        // Dereference one level of the scalar by-reference forms.
        const VARTYPE base = pvarSrc->vt & ~VT_BYREF;
        if (!pvarSrc->byref) return E_INVALIDARG;
        if (base == VT_VARIANT) return VariantChangeType(pvargDest, pvarSrc->pvarVal, 0, vt);
        switch (base) {
            case VT_I1: case VT_UI1: src.bVal = *pvarSrc->pbVal; break;
            case VT_I2: case VT_UI2: case VT_BOOL: src.iVal = *pvarSrc->piVal; break;
            case VT_I4: case VT_UI4: case VT_INT: case VT_UINT: case VT_ERROR: src.lVal = *pvarSrc->plVal; break;
            case VT_I8: case VT_UI8: src.llVal = *pvarSrc->pllVal; break;
            case VT_R4: src.fltVal = *pvarSrc->pfltVal; break;
            case VT_R8: src.dblVal = *pvarSrc->pdblVal; break;
            case VT_BSTR: src.bstrVal = *pvarSrc->pbstrVal; break;
            default: return DISP_E_TYPEMISMATCH;
        }
        src.vt = base;
        VARIANT tmp;
        VariantInit(&tmp);
        hr = VariantCopy(&tmp, &src);
        if (FAILED(hr)) return hr;
        src = tmp;
    } else {
        hr = VariantCopy(&src, pvarSrc);
        if (FAILED(hr)) return hr;
    }

    VARIANT out;
    VariantInit(&out);
    hr = S_OK;
    if (src.vt == vt) {
        out = src;
        VariantInit(&src);
    } else if (vt == VT_BSTR) {
        std::string text;
        if (IsInteger(src.vt)) {
            text = std::to_string(ReadInteger(src));
        } else if (src.vt == VT_BOOL) {
            text = src.boolVal ? "True" : "False";
        } else if (src.vt == VT_EMPTY) {
        } else if (src.vt == VT_R4 || src.vt == VT_R8) {
            char buf[64];
            std::snprintf(buf, sizeof buf, "%.15g", src.vt == VT_R4 ? static_cast<double>(src.fltVal) : src.dblVal);
            text = buf;
        } else {
            hr = DISP_E_TYPEMISMATCH;
        }
        if (SUCCEEDED(hr)) {
            out.bstrVal = com::BstrFromUtf8(text);
            out.vt = VT_BSTR;
            if (!out.bstrVal) hr = E_OUTOFMEMORY;
        }
    } else {
        // Everything else goes through a number.
        int64_t i = 0;
        double d = 0;
        bool isFloat = false;
        if (IsInteger(src.vt)) {
            i = ReadInteger(src);
        } else if (src.vt == VT_EMPTY) {
            i = 0;
        } else if (src.vt == VT_BOOL) {
            i = src.boolVal ? -1 : 0;
        } else if (src.vt == VT_R4 || src.vt == VT_R8) {
            d = src.vt == VT_R4 ? src.fltVal : src.dblVal;
            isFloat = true;
        } else if (src.vt == VT_BSTR) {
            const std::string text = com::Utf8FromWide(src.bstrVal, SysStringLen(src.bstrVal));
            const char* begin = text.c_str();
            char* end = nullptr;
            errno = 0;
            d = std::strtod(begin, &end);
            while (end && (*end == ' ' || *end == '\t')) ++end;
            if (end == begin || !end || *end != 0) {
                hr = DISP_E_TYPEMISMATCH;
            } else if (errno == ERANGE) {
                hr = DISP_E_OVERFLOW;
            }
            isFloat = true;
        } else {
            hr = DISP_E_TYPEMISMATCH;
        }
        if (SUCCEEDED(hr)) {
            if (vt == VT_R4 || vt == VT_R8) {
                const double value = isFloat ? d : static_cast<double>(i);
                if (vt == VT_R4) {
                    if (std::isfinite(value) && std::fabs(value) > std::numeric_limits<float>::max()) {
                        hr = DISP_E_OVERFLOW;
                    } else {
                        out.fltVal = static_cast<float>(value);
                    }
                } else {
                    out.dblVal = value;
                }
                if (SUCCEEDED(hr)) out.vt = vt;
            } else if (vt == VT_BOOL) {
                out.boolVal = (isFloat ? d != 0 : i != 0) ? VARIANT_TRUE : VARIANT_FALSE;
                out.vt = VT_BOOL;
            } else if (IsInteger(vt)) {
                if (isFloat) hr = RoundToInteger(d, &i);
                if (SUCCEEDED(hr)) hr = WriteInteger(&out, vt, i);
            } else {
                hr = DISP_E_TYPEMISMATCH;
            }
        }
    }
    VariantClear(&src);
    if (FAILED(hr)) return hr;
    VariantClear(pvargDest);
    *pvargDest = out;
    return S_OK;
}

namespace com {

std::u16string WideFromUtf8(const std::string& text) { return utf::Utf8ToUtf16(text); }

std::string Utf8FromWide(const OLECHAR* text, size_t length) {
    if (!text) return std::string();
    return utf::Utf16ToUtf8(std::u16string_view(text, length));
}

BSTR BstrFromUtf8(const std::string& text) {
    const std::u16string w = WideFromUtf8(text);
    return SysAllocStringLen(w.data(), static_cast<UINT>(w.size()));
}

}  // namespace com
