// Item monikers, the moniker enumerator and the running object table.
#include <algorithm>
#include <mutex>
#include <new>
#include <vector>

#include "platform/com/moniker_base.h"
#include "platform/win32/guard.h"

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
        *out = new (win32::noted) MonikerEnumerator(m_items.data(), m_items.size(), m_pos);
        return *out ? S_OK : E_OUTOFMEMORY;
    }

private:
    std::vector<IMoniker*> m_items;
    size_t m_pos;
};

// The process's table of running objects: registrations keep their object and moniker alive until
// they are revoked. Lookups compare monikers with IsEqual.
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

    STDMETHODIMP Register(DWORD, IUnknown* object, IMoniker* name, DWORD* pdwRegister) override {
        if (pdwRegister) *pdwRegister = 0;
        if (!object || !name || !pdwRegister) return E_INVALIDARG;
        std::lock_guard<std::mutex> lock(m_lock);
        // A second registration of one name succeeds with MK_S_MONIKERALREADYREGISTERED.
        bool already = Find(name) != m_entries.end();
        object->AddRef();
        name->AddRef();
        DWORD cookie = ++m_lastCookie;
        m_entries.push_back({cookie, object, name});
        *pdwRegister = cookie;
        return already ? MK_S_MONIKERALREADYREGISTERED : S_OK;
    }
    STDMETHODIMP Revoke(DWORD cookie) override {
        Entry gone{};
        {
            std::lock_guard<std::mutex> lock(m_lock);
            auto it = std::find_if(m_entries.begin(), m_entries.end(), [&](const Entry& e) { return e.cookie == cookie; });
            if (it == m_entries.end()) return E_INVALIDARG;
            gone = *it;
            m_entries.erase(it);
        }
        // Released outside the lock: the object's destructor may call back into the table.
        gone.object->Release();
        gone.name->Release();
        return S_OK;
    }
    STDMETHODIMP IsRunning(IMoniker* name) override {
        if (!name) return E_INVALIDARG;
        std::lock_guard<std::mutex> lock(m_lock);
        return Find(name) != m_entries.end() ? S_OK : S_FALSE;
    }
    STDMETHODIMP GetObject(IMoniker* name, IUnknown** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (!name) return E_INVALIDARG;
        std::lock_guard<std::mutex> lock(m_lock);
        auto it = Find(name);
        if (it == m_entries.end()) return MK_E_UNAVAILABLE;
        *out = it->object;
        (*out)->AddRef();
        return S_OK;
    }
    STDMETHODIMP NoteChangeTime(DWORD, FILETIME*) override { return E_NOTIMPL; }
    STDMETHODIMP GetTimeOfLastChange(IMoniker*, FILETIME*) override { return MK_E_UNAVAILABLE; }
    STDMETHODIMP EnumRunning(IEnumMoniker** out) override {
        std::lock_guard<std::mutex> lock(m_lock);
        std::vector<IMoniker*> names;
        for (const Entry& e : m_entries) names.push_back(e.name);
        return com::CreateMonikerEnumerator(names.data(), names.size(), out);
    }

private:
    struct Entry {
        DWORD cookie;
        IUnknown* object;
        IMoniker* name;
    };
    std::vector<Entry>::iterator Find(IMoniker* name) {
        return std::find_if(m_entries.begin(), m_entries.end(), [&](const Entry& e) { return e.name->IsEqual(name) == S_OK; });
    }
    std::mutex m_lock;
    std::vector<Entry> m_entries;
    DWORD m_lastCookie = 0;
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
    *ppmk = new (win32::noted) ItemMoniker(lpszDelim ? lpszDelim : u"", lpszItem ? lpszItem : u"");
    return *ppmk ? S_OK : E_OUTOFMEMORY;
}

namespace com {
HRESULT CreateMonikerEnumerator(IMoniker* const* monikers, size_t count, IEnumMoniker** ppenum) {
    if (!ppenum) return E_INVALIDARG;
    if (count && !monikers) return E_INVALIDARG;
    *ppenum = new (win32::noted) MonikerEnumerator(monikers, count, 0);
    return *ppenum ? S_OK : E_OUTOFMEMORY;
}
}  // namespace com
