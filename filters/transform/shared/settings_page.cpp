/*
 * Moves a filter's settings between the filter, the page's members and the dialog controls as the
 * page is connected, shown, hidden and applied. Connecting fills the members; activation copies
 * them to the controls and only then lets WM_COMMAND mark the page dirty. Applying goes full
 * circle, controls to members to filter and back, so the page ends up showing what the filter then
 * answers.
 */
#include "filters/transform/shared/settings_page.h"

#include "platform/ui/user.h"

HRESULT CVideoSettingsPage::OnConnect(IUnknown* pUnknown) {
    Detach();
    if (!pUnknown || FAILED(Attach(pUnknown))) {
        Detach();
        return E_NOINTERFACE;
    }
    Reload();
    return S_OK;
}

HRESULT CVideoSettingsPage::OnDisconnect() {
    Detach();
    return S_OK;
}

HRESULT CVideoSettingsPage::Attach(IUnknown* object) {
    return object->QueryInterface(IID_IVideoFilterSettings, m_settings.PutVoid());
}

void CVideoSettingsPage::Detach() { m_settings = nullptr; }

HRESULT CVideoSettingsPage::OnActivate() {
    if (Window()) SetControls();
    m_active = true;
    return S_OK;
}

HRESULT CVideoSettingsPage::OnDeactivate() {
    m_active = false;
    // Keeps edits that were not applied in the members, so the next OnActivate shows them again.
    if (Window()) ReadControls();
    return S_OK;
}

HRESULT CVideoSettingsPage::OnApplyChanges() {
    if (Window()) ReadControls();
    if (m_settings) WriteToFilter();
    Reload();
    return OnActivate();
}

INT_PTR CVideoSettingsPage::OnReceiveMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_COMMAND) {
        // Set-up of the controls before activation is no change of the user's.
        if (m_active) SetDirty();
        return TRUE;
    }
    return CBasePropertyPage::OnReceiveMessage(hwnd, msg, wParam, lParam);
}

void CVideoSettingsPage::Reload() {
    ReadFromFilter();
    m_active = false;
}

LONG CVideoSettingsPage::Ask(IVideoFilterSettings* settings, LONG id, LONG fallback) {
    // Starting from the fallback makes GetValue's result code unnecessary here.
    LONG v = fallback;
    if (settings) settings->GetValue(id, &v);
    return v;
}

void CVideoSettingsPage::Check(int control, bool on) const {
    CheckDlgButton(Window(), control, on ? BST_CHECKED : BST_UNCHECKED);
}

bool CVideoSettingsPage::Checked(int control) const { return IsDlgButtonChecked(Window(), control) == BST_CHECKED; }
