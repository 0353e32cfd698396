// Fixed-width fields of the filters' persisted settings: a short read or write is an error.
#pragma once

#include "platform/com/objidl.h"
#include "platform/dshow/interfaces.h"

namespace oxelcsc {

inline HRESULT WriteField(IStream* s, const void* p, ULONG n) {
    ULONG written = 0;
    const HRESULT hr = s->Write(p, n, &written);
    if (FAILED(hr)) return hr;
    return written == n ? S_OK : STG_E_MEDIUMFULL;
}

inline HRESULT ReadField(IStream* s, void* p, ULONG n) {
    ULONG got = 0;
    const HRESULT hr = s->Read(p, n, &got);
    if (FAILED(hr)) return hr;
    return got == n ? S_OK : VFW_E_FILE_TOO_SHORT;
}

}  // namespace oxelcsc
