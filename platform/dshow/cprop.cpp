#include "platform/dshow/cprop.h"

#include <atomic>
#include <cstring>
#include <string>

#include "platform/com/objbase.h"

namespace dshow {
namespace {
std::atomic<const PropertyPageUi*> g_ui{nullptr};
}
void SetPropertyPageUi(const PropertyPageUi* ui) { g_ui = ui; }
const PropertyPageUi* GetPropertyPageUi() {
    const PropertyPageUi* ui = g_ui.load();
    return ui ? ui : DialogPropertyPageUi();
}
}  // namespace dshow

CBasePropertyPage::~CBasePropertyPage() {
    // A page released while still active takes its dialog with it, so no message reaches a freed page.
    if (m_hwnd) {
        const dshow::PropertyPageUi* ui = dshow::GetPropertyPageUi();
        if (ui->destroyDialog) ui->destroyDialog(m_hwnd);
        m_hwnd = nullptr;
    }
    if (m_pPageSite) m_pPageSite->Release();
}

STDMETHODIMP CBasePropertyPage::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (IsEqualIID(riid, IID_IPropertyPage)) return GetInterface(static_cast<IPropertyPage*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CBasePropertyPage::SetPageSite(IPropertyPageSite* pPageSite) {
    if (pPageSite) {
        if (m_pPageSite) return E_UNEXPECTED;
        m_pPageSite = pPageSite;
        m_pPageSite->AddRef();
    } else {
        if (!m_pPageSite) return E_UNEXPECTED;
        m_pPageSite->Release();
        m_pPageSite = nullptr;
    }
    return S_OK;
}

STDMETHODIMP CBasePropertyPage::SetObjects(ULONG cObjects, IUnknown** ppUnk) {
    if (cObjects == 1) {
        if (!ppUnk || !*ppUnk) return E_POINTER;
        m_bObjectSet = TRUE;
        return OnConnect(*ppUnk);
    }
    if (cObjects == 0) {
        m_bObjectSet = FALSE;
        return OnDisconnect();
    }
    return E_UNEXPECTED;
}

STDMETHODIMP CBasePropertyPage::Activate(HWND hWndParent, LPCRECT pRect, BOOL) {
    if (!pRect) return E_POINTER;
    // A page shows the settings of an object: it needs one, and only one window at a time.
    if (!m_bObjectSet) return E_UNEXPECTED;
    if (m_hwnd) return E_UNEXPECTED;
    const dshow::PropertyPageUi* ui = dshow::GetPropertyPageUi();
    if (!ui->createDialog) return E_NOTIMPL;
    HRESULT hr = ui->createDialog(this, m_hInstance, m_DialogId, hWndParent, pRect, &m_hwnd);
    if (FAILED(hr)) {
        m_hwnd = nullptr;
        return hr;
    }
    hr = OnActivate();
    if (FAILED(hr)) {
        Deactivate();
        return hr;
    }
    return S_OK;
}

STDMETHODIMP CBasePropertyPage::Deactivate() {
    if (!m_hwnd) return E_UNEXPECTED;
    const HRESULT hr = OnDeactivate();
    const dshow::PropertyPageUi* ui = dshow::GetPropertyPageUi();
    if (ui->destroyDialog) ui->destroyDialog(m_hwnd);
    m_hwnd = nullptr;
    return hr;
}

STDMETHODIMP CBasePropertyPage::GetPageInfo(PROPPAGEINFO* pPageInfo) {
    if (!pPageInfo) return E_POINTER;
    std::u16string title;
    SIZE size{0, 0};
    const dshow::PropertyPageUi* ui = dshow::GetPropertyPageUi();
    if (ui->pageInfo) ui->pageInfo(m_hInstance, m_TitleId, m_DialogId, &title, &size);
    const size_t bytes = (title.size() + 1) * sizeof(OLECHAR);
    LPOLESTR text = static_cast<LPOLESTR>(CoTaskMemAlloc(bytes));
    if (!text) return E_OUTOFMEMORY;
    std::memcpy(text, title.c_str(), bytes);
    pPageInfo->cb = sizeof(PROPPAGEINFO);
    pPageInfo->pszTitle = text;
    pPageInfo->size = size;
    pPageInfo->pszDocString = nullptr;
    pPageInfo->pszHelpFile = nullptr;
    pPageInfo->dwHelpContext = 0;
    return S_OK;
}

STDMETHODIMP CBasePropertyPage::Show(UINT nCmdShow) {
    if (!m_hwnd) return E_UNEXPECTED;
    const dshow::PropertyPageUi* ui = dshow::GetPropertyPageUi();
    return ui->show ? ui->show(m_hwnd, nCmdShow) : E_NOTIMPL;
}

STDMETHODIMP CBasePropertyPage::Move(LPCRECT pRect) {
    if (!pRect) return E_POINTER;
    if (!m_hwnd) return E_UNEXPECTED;
    const dshow::PropertyPageUi* ui = dshow::GetPropertyPageUi();
    return ui->move ? ui->move(m_hwnd, pRect) : E_NOTIMPL;
}

STDMETHODIMP CBasePropertyPage::Apply() {
    // Nothing to apply to before an object is set, and nothing to do when nothing changed.
    if (!m_bObjectSet) return E_UNEXPECTED;
    if (!m_pPageSite) return E_UNEXPECTED;
    if (!m_bDirty) return S_OK;
    const HRESULT hr = OnApplyChanges();
    if (SUCCEEDED(hr)) m_bDirty = FALSE;
    return hr;
}

void CBasePropertyPage::SetDirty() {
    m_bDirty = TRUE;
    if (m_pPageSite) m_pPageSite->OnStatusChange(PROPPAGESTATUS_DIRTY);
}

CUnknown* NewPropertyPage(CUnknown* page, HRESULT* phr) {
    if (!page && phr) *phr = E_OUTOFMEMORY;
    return page;
}

HRESULT OnePropertyPage(CAUUID* pPages, REFCLSID page) {
    if (!pPages) return E_POINTER;
    pPages->cElems = 0;
    pPages->pElems = static_cast<GUID*>(CoTaskMemAlloc(sizeof(GUID)));
    if (!pPages->pElems) return E_OUTOFMEMORY;
    pPages->cElems = 1;
    pPages->pElems[0] = page;
    return S_OK;
}
