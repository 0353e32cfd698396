// com::Ptr<T>: an owning interface pointer. It holds exactly one reference, releases it when it goes
// away, and asks for other interfaces by type, so no path through a function needs a hand-written Release.
//
//   com::Ptr<IEnumPins> pins;
//   if (FAILED(filter->EnumPins(pins.Put()))) return;     // out-parameters land through Put()
//   com::Ptr<IMediaSeeking> seeking = graph.As<IMediaSeeking>();   // QueryInterface by type; null when refused
//   *ppFilter = found.Detach();                            // hands the reference to the caller
//
// Constructing from a raw pointer shares it (adds a reference); com::Adopt takes over a reference the caller
// already owns (a PIN_INFO's filter, a pointer returned with a reference). There is deliberately no implicit
// conversion to T*: Get() makes every borrow visible.
#pragma once

#include <cstddef>
#include <type_traits>
#include <utility>

#include "platform/com/unknwn.h"

namespace com {

template <class T>
class Ptr {
public:
    using Interface = T;

    Ptr() noexcept = default;
    Ptr(std::nullptr_t) noexcept {}
    // Shares p: the Ptr takes a reference of its own.
    explicit Ptr(T* p) noexcept : m_p(p) { AddRefHeld(); }
    Ptr(const Ptr& other) noexcept : m_p(other.m_p) { AddRefHeld(); }
    Ptr(Ptr&& other) noexcept : m_p(std::exchange(other.m_p, nullptr)) {}
    // From a pointer to a derived interface (IMediaEventEx -> IMediaEvent, anything -> IUnknown).
    template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*> && !std::is_same_v<U, T>>>
    Ptr(const Ptr<U>& other) noexcept : m_p(other.Get()) {
        AddRefHeld();
    }
    template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*> && !std::is_same_v<U, T>>>
    Ptr(Ptr<U>&& other) noexcept : m_p(other.Detach()) {}
    ~Ptr() { ReleaseHeld(); }

    Ptr& operator=(const Ptr& other) noexcept {
        Ptr(other).Swap(*this);
        return *this;
    }
    Ptr& operator=(Ptr&& other) noexcept {
        Ptr(std::move(other)).Swap(*this);
        return *this;
    }
    Ptr& operator=(std::nullptr_t) noexcept {
        Reset();
        return *this;
    }

    T* Get() const noexcept { return m_p; }
    T* operator->() const noexcept { return m_p; }
    T& operator*() const noexcept { return *m_p; }
    explicit operator bool() const noexcept { return m_p != nullptr; }

    // Releases what is held and returns the slot, for a call that hands out a referenced pointer.
    T** Put() noexcept {
        Reset();
        return &m_p;
    }
    void** PutVoid() noexcept { return reinterpret_cast<void**>(Put()); }

    // Drops the reference; returns what Release returned (0 when nothing was held), for reference traces.
    ULONG Reset() noexcept { return m_p ? std::exchange(m_p, nullptr)->Release() : 0; }
    // Takes over a reference the caller owns, releasing the one held before.
    void Attach(T* p) noexcept {
        if (p == m_p) {
            // Adopting the same object again: the extra reference belongs to us now, so give it back.
            if (p) p->Release();
            return;
        }
        ReleaseHeld();
        m_p = p;
    }
    // Gives up the reference without releasing it.
    [[nodiscard]] T* Detach() noexcept { return std::exchange(m_p, nullptr); }

    // Hands out the pointer with a reference of the receiver's own (E_POINTER for a null slot).
    HRESULT CopyTo(T** out) const noexcept {
        if (!out) return E_POINTER;
        *out = m_p;
        AddRefHeld();
        return S_OK;
    }
    // CopyTo for an interface this pointer converts to (an IUnknown** or a base interface's slot).
    template <class U, class = std::enable_if_t<std::is_convertible_v<T*, U*> && !std::is_same_v<U, T>>>
    HRESULT CopyTo(U** out) const noexcept {
        if (!out) return E_POINTER;
        *out = m_p;
        AddRefHeld();
        return S_OK;
    }

    // QueryInterface by type. A null Ptr, or one whose object refuses, gives a null result.
    template <class U>
    HRESULT As(Ptr<U>* out) const noexcept {
        if (!out) return E_POINTER;
        if (!m_p) {
            out->Reset();
            return E_POINTER;
        }
        return m_p->QueryInterface(InterfaceId<U>::value, out->PutVoid());
    }
    template <class U>
    Ptr<U> As() const noexcept {
        Ptr<U> out;
        As(&out);
        return out;
    }

    void Swap(Ptr& other) noexcept { std::swap(m_p, other.m_p); }

    friend bool operator==(const Ptr& a, const Ptr& b) noexcept { return a.m_p == b.m_p; }
    friend bool operator==(const Ptr& a, const T* b) noexcept { return a.m_p == b; }
    friend bool operator==(const Ptr& a, std::nullptr_t) noexcept { return a.m_p == nullptr; }

private:
    void AddRefHeld() const noexcept {
        if (m_p) m_p->AddRef();
    }
    void ReleaseHeld() noexcept {
        if (m_p) std::exchange(m_p, nullptr)->Release();
    }

    T* m_p = nullptr;
};

// Wraps a pointer whose reference the caller already owns.
template <class T>
Ptr<T> Adopt(T* p) noexcept {
    Ptr<T> out;
    out.Attach(p);
    return out;
}

// Shares a raw pointer (adds a reference).
template <class T>
Ptr<T> Share(T* p) noexcept {
    return Ptr<T>(p);
}

// QueryInterface of a raw pointer by type; null for a null pointer or a refusal.
template <class U, class T>
Ptr<U> Query(T* p) noexcept {
    Ptr<U> out;
    if (p) p->QueryInterface(InterfaceId<U>::value, out.PutVoid());
    return out;
}
template <class U, class T>
HRESULT Query(T* p, Ptr<U>* out) noexcept {
    if (!out) return E_POINTER;
    if (!p) {
        out->Reset();
        return E_POINTER;
    }
    return p->QueryInterface(InterfaceId<U>::value, out->PutVoid());
}

}  // namespace com
