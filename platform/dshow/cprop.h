// Property pages: IPropertyPage and the page logic of CBasePropertyPage. The page's dialog window comes
// from the UI layer through a hook; until one is installed, Activate fails with E_NOTIMPL and everything
// else (objects, dirty state, apply, page information) works.
#pragma once

#include "platform/com/cunknown.h"
#include "platform/com/oleauto.h"
#include "platform/dshow/interfaces.h"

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
// What the UI layer provides for pages: the dialog of a page (created as a child of parent at rect, its
// messages going to the page's OnReceiveMessage), showing, moving and destroying it, and the page's title
// and size from the module's resources. Null members fail with E_NOTIMPL.
struct PropertyPageUi {
    HRESULT (*createDialog)(CBasePropertyPage* page, int dialogId, HWND parent, LPCRECT rect, HWND* dialog);
    HRESULT (*destroyDialog)(HWND dialog);
    HRESULT (*show)(HWND dialog, UINT nCmdShow);
    HRESULT (*move)(HWND dialog, LPCRECT rect);
    // Title text (resource string) and dialog size in pixels.
    HRESULT (*pageInfo)(int titleId, int dialogId, std::u16string* title, SIZE* size);
};
void SetPropertyPageUi(const PropertyPageUi* ui);
const PropertyPageUi* GetPropertyPageUi();
}  // namespace dshow

class CBasePropertyPage : public IPropertyPage, public CUnknown {
public:
    __attribute__((always_inline)) CBasePropertyPage(LPCTSTR pName, LPUNKNOWN pUnk, int DialogId, int TitleId)
        : CUnknown(pName, pUnk), m_TitleId(TitleId), m_DialogId(DialogId) {}
    __attribute__((always_inline)) CBasePropertyPage(LPCTSTR pName, LPUNKNOWN pUnk, int DialogId, int TitleId, HRESULT*)
        : CUnknown(pName, pUnk), m_TitleId(TitleId), m_DialogId(DialogId) {}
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

protected:
    HWND m_hwnd = nullptr;
    IPropertyPageSite* m_pPageSite = nullptr;
    BOOL m_bObjectSet = FALSE;
    BOOL m_bDirty = FALSE;
    int m_TitleId;
    int m_DialogId;
};
