// The filter's property page: the audio stream, a transport-stream service with its video and audio PIDs, and
// the two pass-through outputs.
#pragma once

#include "platform/dshow/cprop.h"

// Declares a DirectShow property page that the base class drives through overridden callbacks:
// connecting hands it an object, window messages reach it while its dialog exists, and applying
// asks it to commit edits. The filter pointer, the chosen audio and the dialog handle persist in
// members between those calls.
struct DialogTemplate;

namespace demux {

class CDemuxNGFilter;

class CFilterProperties4 final : public CBasePropertyPage {
public:
    static constexpr int kDialogId = 102;
    static constexpr int kTitleId = 1;
    static constexpr const char* kTitle = "Ardentis Demux Properties";  // string 1

    // Control numbers of dialog 102.
    enum : int {
        // Must equal the number in the dialog template, or messages and lookups for this control
        // miss it.
        kAudioCombo = 103,
        kServiceList = 1014,
        kVideoPidCombo = 1015,
        kAudioPidCombo = 1016,
        kVideoPidLabel = 1017,
        kResetButton = 1018,
        kAddAudioPidButton = 1019,
        kClearPidsButton = 1020,
        kPidsEdit = 1021,
        kPsMuxCheck = 1023,
        kUpdateButton = 1024,
        kTsPassCheck = 1025,
        kAudioPidLabel = 1026,
        kProgramEdit = 1027,
        kPmtPidEdit = 1028,
    };

    // Dialog 102 of this module.
    static const DialogTemplate* Template();

    // The constructor is private, so outside code obtains a page here.
    static CUnknown* CreateInstance(LPUNKNOWN pUnk, HRESULT* phr);
    ~CFilterProperties4() override;

    HRESULT OnConnect(IUnknown* pUnknown) override;
    HRESULT OnDisconnect() override;
    // Activation and deactivation succeed without touching any state, so neither can be relied on
    // for setup or cleanup.
    HRESULT OnActivate() override { return S_OK; }
    HRESULT OnDeactivate() override { return S_OK; }
    HRESULT OnApplyChanges() override;
    INT_PTR OnReceiveMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) override;

    int32_t ChosenAudio() const { return m_audio; }

private:
    explicit CFilterProperties4(LPUNKNOWN pUnk);
    void InitDialog(HWND hwnd);
    void ServiceChosen(HWND hwnd);
    void UpdateLabel(HWND hwnd, int combo);
    void FreeServices(HWND hwnd);
    void MarkDirty();

    // A raw pointer: assigning it takes no COM reference by itself.
    CDemuxNGFilter* m_filter = nullptr;
    int32_t m_audio = 0;
    HWND m_dialog = nullptr;
};

}  // namespace demux
