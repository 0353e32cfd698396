// A plain reference count for the runtime's own non-aggregatable objects.
#pragma once

#include <atomic>

#include "platform/com/unknwn.h"

namespace com {

// Holds the count; the object deletes itself through its virtual destructor at zero.
class RefCount {
public:
    virtual ~RefCount() = default;
    ULONG AddRefImpl() { return static_cast<ULONG>(++m_refs); }
    ULONG ReleaseImpl() {
        const LONG left = --m_refs;
        if (left == 0) delete this;
        return static_cast<ULONG>(left);
    }

private:
    std::atomic<LONG> m_refs{1};
};

// Hands out *ppv = p with a reference; for QueryInterface implementations.
template <class I>
HRESULT Hand(I* p, void** ppv) {
    *ppv = p;
    p->AddRef();
    return S_OK;
}

}  // namespace com

#define MIVO_REFCOUNTED_IUNKNOWN                                   \
    STDMETHODIMP_(ULONG) AddRef() override { return AddRefImpl(); } \
    STDMETHODIMP_(ULONG) Release() override { return ReleaseImpl(); }
