// A filter that hands out interfaces of its own (a settings interface, a dialog, a file source, ILongLines)
// besides what its base filter answers.
#pragma once

#include "platform/com/cunknown.h"

template <class Base, class... Interfaces>
class CFilterWith : public Base, public Interfaces... {
public:
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        HRESULT hr = E_NOINTERFACE;
        const bool mine = ((IsEqualIID(riid, InterfaceId<Interfaces>::value) &&
                            (hr = GetInterface(static_cast<Interfaces*>(this), ppv), true)) ||
                           ...);
        return mine ? hr : Base::NonDelegatingQueryInterface(riid, ppv);
    }

protected:
    using Base::Base;
};
