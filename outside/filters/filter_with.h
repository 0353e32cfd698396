// A filter that hands out one interface of its own (a settings interface, a dialog, a file source)
// besides what its base filter answers.
#pragma once

#include "platform/com/cunknown.h"

template <class Base, class Interface>
class CFilterWith : public Base, public Interface {
public:
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        if (IsEqualIID(riid, InterfaceId<Interface>::value)) return GetInterface(static_cast<Interface*>(this), ppv);
        return Base::NonDelegatingQueryInterface(riid, ppv);
    }

protected:
    using Base::Base;
};
