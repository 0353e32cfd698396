// The property page shape the video filters share: the page talks to its filter through
// IVideoFilterSettings only, keeps its values in members, and moves them between filter, members
// and dialog controls. A derived page supplies those four moves and its dialog template.
#pragma once

#include "filters/transform/shared/video_filter_settings.h"
#include "platform/com/ptr.h"
#include "platform/dshow/cprop.h"
#include "platform/ui/user.h"

class CVideoSettingsPage : public CBasePropertyPage {
public:
    HRESULT OnConnect(IUnknown* pUnknown) override;
    HRESULT OnDisconnect() override;
    HRESULT OnActivate() override;
    HRESULT OnDeactivate() override;
    HRESULT OnApplyChanges() override;
    INT_PTR OnReceiveMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) override;

protected:
    // Styles of the pages' dialogs: the page itself, a radio, the first radio of a group, a check box and
    // a group box.
    static constexpr DWORD kPage = WS_CHILD | DS_SETFONT | DS_CONTROL;
    static constexpr DWORD kRadio = BS_AUTORADIOBUTTON | WS_VISIBLE;
    static constexpr DWORD kFirstRadio = BS_AUTORADIOBUTTON | WS_GROUP | WS_TABSTOP | WS_VISIBLE;
    static constexpr DWORD kCheck = BS_AUTOCHECKBOX | WS_GROUP | WS_TABSTOP | WS_VISIBLE;
    static constexpr DWORD kGroup = BS_GROUPBOX | WS_VISIBLE;

    __attribute__((always_inline)) CVideoSettingsPage(LPCTSTR name, LPUNKNOWN pUnk, int dialogId, int titleId)
        : CBasePropertyPage(name, pUnk, dialogId, titleId) {}

    // The interfaces the page talks through; a failure leaves the page without a filter.
    virtual HRESULT Attach(IUnknown* object);
    virtual void Detach();

    virtual void ReadFromFilter() = 0;  // filter -> members
    virtual void SetControls() = 0;     // members -> controls (only with a window)
    virtual void ReadControls() = 0;    // controls -> members (only with a window)
    virtual void WriteToFilter() = 0;   // members -> filter

    // A value the filter answers, or `fallback` when there is no filter or the call leaves it.
    static LONG Ask(IVideoFilterSettings* settings, LONG id, LONG fallback);
    LONG Ask(LONG id, LONG fallback) const { return Ask(m_settings.Get(), id, fallback); }
    void Check(int control, bool on) const;
    bool Checked(int control) const;

    com::Ptr<IVideoFilterSettings> m_settings;

private:
    void Reload();

    bool m_active = false;  // controls set up: from then on a click is the user's change
};
