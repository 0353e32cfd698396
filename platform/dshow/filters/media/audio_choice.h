// The audio streams a splitter with one audio pin offers through IAMStreamSelect: their container stream
// indices and types, and the one the pin carries (the first by default). The answers that do not depend on
// the container are given here; `open` says whether the splitter has a source.
#pragma once

#include <vector>

#include "platform/dshow/filters/pullsplit.h"

struct AudioStreamChoice {
    std::vector<int> streams;
    std::vector<CMediaType> types;
    int selected = 0;

    void Clear() {
        streams.clear();
        types.clear();
        selected = 0;
    }

    // E_FAIL without a source or without an audio pin.
    HRESULT Count(bool open, DWORD* pcStreams) const {
        if (!pcStreams) return E_POINTER;
        if (!open || types.empty()) return E_FAIL;
        *pcStreams = static_cast<DWORD>(types.size());
        return S_OK;
    }

    // Info's type, enabled flag, object (the audio pin) and no unknown; S_FALSE for an index out of range.
    // The caller adds the locale, group and name.
    HRESULT Info(bool open, LONG index, AM_MEDIA_TYPE** ppmt, DWORD* pdwFlags, IPin* pin, IUnknown** ppObject,
                 IUnknown** ppUnk) const {
        if (!open || types.empty()) return E_FAIL;
        if (index < 0 || index >= static_cast<LONG>(types.size())) return S_FALSE;
        if (ppmt) {
            *ppmt = CreateMediaType(&types[static_cast<size_t>(index)]);
            if (!*ppmt) return E_OUTOFMEMORY;
        }
        if (pdwFlags) *pdwFlags = index == selected ? DWORD{AMSTREAMSELECTINFO_ENABLED} : DWORD{0};
        if (ppObject) {
            *ppObject = pin;
            (*ppObject)->AddRef();
        }
        if (ppUnk) *ppUnk = nullptr;
        return S_OK;
    }

    // Makes stream `index` the pin's, while stopped. One audio pin carries exactly one stream: it can be
    // switched, never switched off; a connection made for another stream's format stays as it is (the
    // caller reconnects).
    HRESULT Enable(bool open, LONG index, DWORD dwFlags, FILTER_STATE state, CSplitterOutputPin* pin) {
        if (!open || types.empty()) return E_FAIL;
        if (index < 0 || index >= static_cast<LONG>(types.size())) return E_INVALIDARG;
        if (!(dwFlags & (AMSTREAMSELECTENABLE_ENABLE | AMSTREAMSELECTENABLE_ENABLEALL))) return E_NOTIMPL;
        if (state != State_Stopped) return VFW_E_NOT_STOPPED;
        const CMediaType& type = types[static_cast<size_t>(index)];
        if (pin->IsConnected() && !(type == pin->CurrentMediaType())) return VFW_E_TYPE_NOT_ACCEPTED;
        selected = static_cast<int>(index);
        pin->m_type = type;
        return S_OK;
    }
};
