// Property pages: IPropertyPage and the page logic of CBasePropertyPage. The page's dialog window comes
// from a page host: the built-in one creates it from the page module's dialog template through the UI
// layer; tests may install another.
#pragma once

#include "platform/com/cunknown.h"
#include "platform/com/oleauto.h"
#include "platform/dshow/interfaces.h"
#include "platform/win32/guard.h"
#include "platform/win32/module.h"

struct HWND__;
using HWND = HWND__*;
struct MSG;  // the UI layer's message record
using LPMSG = MSG*;

struct PROPPAGEINFO {
    ULONG cb;
    LPOLESTR pszTitle;
    SIZE size;
    LPOLESTR pszDocString;
    LPOLESTR pszHelpFile;
    DWORD dwHelpContext;
};

constexpr DWORD PROPPAGESTATUS_DIRTY = 0x1;
constexpr DWORD PROPPAGESTATUS_VALIDATE = 0x2;
constexpr DWORD PROPPAGESTATUS_CLEAN = 0x4;

struct IPropertyPageSite : public IUnknown {
    STDMETHOD(OnStatusChange)(DWORD dwFlags) PURE;
    STDMETHOD(GetLocaleID)(LCID* pLocaleID) PURE;
    STDMETHOD(GetPageContainer)(IUnknown** ppUnk) PURE;
    STDMETHOD(TranslateAccelerator)(MSG* pMsg) PURE;

protected:
    ~IPropertyPageSite() = default;
};

struct IPropertyPage : public IUnknown {
    STDMETHOD(SetPageSite)(IPropertyPageSite* pPageSite) PURE;
    STDMETHOD(Activate)(HWND hWndParent, LPCRECT pRect, BOOL bModal) PURE;
    STDMETHOD(Deactivate)() PURE;
    STDMETHOD(GetPageInfo)(PROPPAGEINFO* pPageInfo) PURE;
    STDMETHOD(SetObjects)(ULONG cObjects, IUnknown** ppUnk) PURE;
    STDMETHOD(Show)(UINT nCmdShow) PURE;
    STDMETHOD(Move)(LPCRECT pRect) PURE;
    STDMETHOD(IsPageDirty)() PURE;
    STDMETHOD(Apply)() PURE;
    STDMETHOD(Help)(LPCOLESTR lpszHelpDir) PURE;
    STDMETHOD(TranslateAccelerator)(MSG* pMsg) PURE;

protected:
    ~IPropertyPage() = default;
};

MIVO_INTERFACE_ID(IPropertyPage, IID_IPropertyPage);
MIVO_INTERFACE_ID(IPropertyPageSite, IID_IPropertyPageSite);

class CBasePropertyPage;

namespace dshow {
// What a page host provides: the dialog of a page (from the template dialogId of the page's module,
// created hidden as a child of parent at rect, its messages going to the page's OnReceiveMessage),
// showing, moving and destroying it, and the page's title and size from the module's resources. Null
// members fail with E_NOTIMPL.
struct PropertyPageUi {
    HRESULT (*createDialog)(CBasePropertyPage* page, HINSTANCE module, int dialogId, HWND parent, LPCRECT rect,
                            HWND* dialog);
    HRESULT (*destroyDialog)(HWND dialog);
    HRESULT (*show)(HWND dialog, UINT nCmdShow);
    HRESULT (*move)(HWND dialog, LPCRECT rect);
    // Title text (resource string titleId) and dialog size in pixels.
    HRESULT (*pageInfo)(HINSTANCE module, int titleId, int dialogId, std::u16string* title, SIZE* size);
};
// Installs a host; null puts the built-in one back.
void SetPropertyPageUi(const PropertyPageUi* ui);
const PropertyPageUi* GetPropertyPageUi();
// The built-in host: dialogs of the UI layer.
const PropertyPageUi* DialogPropertyPageUi();
}  // namespace dshow

// ISpecifyPropertyPages::GetPages of an object with one page: a one-element list (the caller frees
// pElems with CoTaskMemFree); E_OUTOFMEMORY leaves an empty list.
HRESULT OnePropertyPage(CAUUID* pPages, REFCLSID page);
// What a page class's CreateInstance answers for a page made with new (win32::noted): the page, or null
// with E_OUTOFMEMORY.
CUnknown* NewPropertyPage(CUnknown* page, HRESULT* phr);

class CBasePropertyPage : public IPropertyPage, public CUnknown {
public:
    // Inlined, so the page remembers the module whose code builds it: its dialog and title are that
    // module's resources.
    __attribute__((always_inline)) CBasePropertyPage(LPCTSTR pName, LPUNKNOWN pUnk, int DialogId, int TitleId)
        : CUnknown(pName, pUnk), m_TitleId(TitleId), m_DialogId(DialogId), m_hInstance(win32::ThisModuleHandle()) {}
    __attribute__((always_inline)) CBasePropertyPage(LPCTSTR pName, LPUNKNOWN pUnk, int DialogId, int TitleId, HRESULT*)
        : CUnknown(pName, pUnk), m_TitleId(TitleId), m_DialogId(DialogId), m_hInstance(win32::ThisModuleHandle()) {}
    ~CBasePropertyPage() override;
    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // What a page supplies.
    virtual HRESULT OnConnect(IUnknown*) { return S_OK; }
    virtual HRESULT OnDisconnect() { return S_OK; }
    virtual HRESULT OnActivate() { return S_OK; }
    virtual HRESULT OnDeactivate() { return S_OK; }
    virtual HRESULT OnApplyChanges() { return S_OK; }
    virtual INT_PTR OnReceiveMessage(HWND, UINT, WPARAM, LPARAM) { return 0; }

    // IPropertyPage
    STDMETHODIMP SetPageSite(IPropertyPageSite* pPageSite) override;
    STDMETHODIMP Activate(HWND hWndParent, LPCRECT pRect, BOOL bModal) override;
    STDMETHODIMP Deactivate() override;
    STDMETHODIMP GetPageInfo(PROPPAGEINFO* pPageInfo) override;
    STDMETHODIMP SetObjects(ULONG cObjects, IUnknown** ppUnk) override;
    STDMETHODIMP Show(UINT nCmdShow) override;
    STDMETHODIMP Move(LPCRECT pRect) override;
    STDMETHODIMP IsPageDirty() override { return m_bDirty ? S_OK : S_FALSE; }
    STDMETHODIMP Apply() override;
    STDMETHODIMP Help(LPCOLESTR) override { return E_NOTIMPL; }
    STDMETHODIMP TranslateAccelerator(MSG*) override { return E_NOTIMPL; }

    // Marks the page changed and tells the site, so its Apply button lights up.
    void SetDirty();
    HWND Window() const { return m_hwnd; }
    HINSTANCE Instance() const { return m_hInstance; }

protected:
    HWND m_hwnd = nullptr;
    IPropertyPageSite* m_pPageSite = nullptr;
    BOOL m_bObjectSet = FALSE;
    BOOL m_bDirty = FALSE;
    int m_TitleId;
    int m_DialogId;
    HINSTANCE m_hInstance;
};
