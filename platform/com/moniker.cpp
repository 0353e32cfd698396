// Item monikers, the moniker enumerator and the running object table.
#include <new>

#include "platform/com/moniker_base.h"

namespace {

// {00000304-0000-0000-C000-000000000046}, the item moniker's class.
MIVO_GUID(CLSID_ItemMoniker, 0x00000304, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);

class ItemMoniker final : public com::MonikerBase {
public:
    ItemMoniker(std::u16string delim, std::u16string item) : m_delim(std::move(delim)), m_item(std::move(item)) {}

    STDMETHODIMP GetClassID(CLSID* out) override {
        if (!out) return E_POINTER;
        *out = CLSID_ItemMoniker;
        return S_OK;
    }
    // An item names an object inside a container moniker to its left; alone it binds to nothing.
    STDMETHODIMP BindToObject(IBindCtx*, IMoniker*, REFIID, void** ppv) override {
        if (ppv) *ppv = nullptr;
        return MK_E_NOOBJECT;
    }
    STDMETHODIMP BindToStorage(IBindCtx*, IMoniker*, REFIID, void** ppv) override {
        if (ppv) *ppv = nullptr;
        return MK_E_NOSTORAGE;
    }
    STDMETHODIMP IsSystemMoniker(DWORD* out) override {
        if (!out) return E_POINTER;
        *out = MKSYS_ITEMMONIKER;
        return S_OK;
    }

protected:
    std::u16string DisplayName() const override { return m_delim + m_item; }

private:
    std::u16string m_delim, m_item;
};

class MonikerEnumerator final : public IEnumMoniker, public com::RefCount {
public:
    MonikerEnumerator(IMoniker* const* items, size_t count, size_t pos) : m_items(items, items + count), m_pos(pos) {
        for (IMoniker* m : m_items) m->AddRef();
    }
    ~MonikerEnumerator() override {
        for (IMoniker* m : m_items) m->Release();
    }
    MIVO_REFCOUNTED_IUNKNOWN
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IEnumMoniker)) return com::Hand(this, ppv);
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP Next(ULONG celt, IMoniker** rgelt, ULONG* fetched) override {
        if (fetched) *fetched = 0;
        if (!rgelt) return E_POINTER;
        // Without a count pointer only one moniker may be asked for.
        if (!fetched && celt != 1) return E_INVALIDARG;
        ULONG n = 0;
        while (n < celt && m_pos < m_items.size()) {
            rgelt[n] = m_items[m_pos++];
            rgelt[n]->AddRef();
            ++n;
        }
        if (fetched) *fetched = n;
        return n == celt ? S_OK : S_FALSE;
    }
    STDMETHODIMP Skip(ULONG celt) override {
        const size_t left = m_items.size() - m_pos;
        if (celt > left) {
            m_pos = m_items.size();
            return S_FALSE;
        }
        m_pos += celt;
        return S_OK;
    }
    STDMETHODIMP Reset() override {
        m_pos = 0;
        return S_OK;
    }
    STDMETHODIMP Clone(IEnumMoniker** out) override {
        if (!out) return E_POINTER;
        *out = new (std::nothrow) MonikerEnumerator(m_items.data(), m_items.size(), m_pos);
        return *out ? S_OK : E_OUTOFMEMORY;
    }

private:
    std::vector<IMoniker*> m_items;
    size_t m_pos;
};

// The table exists so that callers can ask for it, but no object is ever registered in it: there is
// no other process to look graphs up from.
class RunningObjectTable final : public IRunningObjectTable {
public:
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IRunningObjectTable)) return com::Hand(this, ppv);
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    // One table for the process: counting is not needed.
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }

    STDMETHODIMP Register(DWORD, IUnknown*, IMoniker*, DWORD* pdwRegister) override {
        if (pdwRegister) *pdwRegister = 0;
        return E_FAIL;
    }
    STDMETHODIMP Revoke(DWORD) override { return E_INVALIDARG; }
    STDMETHODIMP IsRunning(IMoniker*) override { return S_FALSE; }
    STDMETHODIMP GetObject(IMoniker*, IUnknown** out) override {
        if (out) *out = nullptr;
        return MK_E_UNAVAILABLE;
    }
    STDMETHODIMP NoteChangeTime(DWORD, FILETIME*) override { return E_INVALIDARG; }
    STDMETHODIMP GetTimeOfLastChange(IMoniker*, FILETIME*) override { return MK_E_UNAVAILABLE; }
    STDMETHODIMP EnumRunning(IEnumMoniker** out) override { return com::CreateMonikerEnumerator(nullptr, 0, out); }
};

}  // namespace

HRESULT GetRunningObjectTable(DWORD /*reserved*/, LPRUNNINGOBJECTTABLE* pprot) {
    if (!pprot) return E_INVALIDARG;
    static RunningObjectTable table;
    *pprot = &table;
    return S_OK;
}

HRESULT CreateItemMoniker(LPCOLESTR lpszDelim, LPCOLESTR lpszItem, LPMONIKER* ppmk) {
    if (!ppmk) return E_INVALIDARG;
    *ppmk = new (std::nothrow) ItemMoniker(lpszDelim ? lpszDelim : u"", lpszItem ? lpszItem : u"");
    return *ppmk ? S_OK : E_OUTOFMEMORY;
}

namespace com {
HRESULT CreateMonikerEnumerator(IMoniker* const* monikers, size_t count, IEnumMoniker** ppenum) {
    if (!ppenum) return E_INVALIDARG;
    if (count && !monikers) return E_INVALIDARG;
    *ppenum = new (std::nothrow) MonikerEnumerator(monikers, count, 0);
    return *ppenum ? S_OK : E_OUTOFMEMORY;
}
}  // namespace com
