#include "filters/demux/page.h"

#include <cstdlib>
#include <cstring>

#include "filters/demux/filter.h"
#include "platform/ui/user.h"
#include "platform/ui/wsprintf.h"

namespace demux {

const DialogTemplate* CFilterProperties4::Template() {
    constexpr DWORD kPush = BS_PUSHBUTTON | WS_VISIBLE | WS_TABSTOP;
    constexpr DWORD kCheck = BS_AUTOCHECKBOX | WS_VISIBLE | WS_TABSTOP;
    constexpr DWORD kLabel = SS_LEFT | WS_VISIBLE;
    constexpr DWORD kReadOnly = ES_READONLY | WS_BORDER | WS_VISIBLE | WS_TABSTOP;
    static const DialogTemplate page{
        WS_CHILD | DS_SETFONT, 0, 0, 292, 213, "", nullptr, "MS Sans Serif", 8,
        {{WC_BUTTONA, "IAMStreamSelect", -1, BS_GROUPBOX | WS_VISIBLE, 7, 7, 117, 57},
         {WC_COMBOBOXA, "", kAudioCombo, CBS_DROPDOWNLIST | WS_VSCROLL | WS_VISIBLE | WS_TABSTOP, 18, 23, 98, 49},
         {WC_BUTTONA, "IMPEGDemuxDVBFilter", -1, BS_GROUPBOX | WS_VISIBLE, 7, 68, 278, 132},
         {WC_LISTBOXA, "", kServiceList, LBS_NOTIFY | LBS_SORT | WS_VSCROLL | WS_BORDER | WS_VISIBLE | WS_TABSTOP, 17,
          78, 152, 81},
         {WC_BUTTONA, "&Reset", kResetButton, kPush, 172, 79, 49, 14},
         {WC_BUTTONA, "&Update", kUpdateButton, kPush, 227, 79, 49, 14},
         {WC_STATICA, "VPid:", kVideoPidLabel, kLabel, 171, 96, 50, 8},
         {WC_STATICA, "APid:", kAudioPidLabel, kLabel, 226, 96, 59, 8},
         {WC_COMBOBOXA, "", kVideoPidCombo, CBS_DROPDOWN | CBS_SORT | WS_VSCROLL | WS_VISIBLE | WS_TABSTOP, 170, 107,
          53, 38},
         {WC_COMBOBOXA, "", kAudioPidCombo, CBS_DROPDOWN | CBS_SORT | WS_VSCROLL | WS_VISIBLE | WS_TABSTOP, 226, 107,
          52, 37},
         {WC_STATICA, "PMT Pid:", -1, kLabel, 170, 125, 48, 8},
         {WC_STATICA, "Program Number:", -1, kLabel, 226, 125, 59, 8},
         {WC_EDITA, "", kPmtPidEdit, kReadOnly, 171, 136, 51, 12},
         {WC_EDITA, "", kProgramEdit, kReadOnly, 227, 136, 50, 12},
         {WC_BUTTONA, "Add Audio Pid", kAddAudioPidButton, kPush, 74, 167, 50, 14},
         {WC_BUTTONA, "Clear Pids:", kClearPidsButton, kPush, 128, 167, 40, 14},
         {WC_EDITA, "", kPidsEdit, kReadOnly, 171, 167, 106, 14},
         {WC_BUTTONA, "PS Mux :", kPsMuxCheck, kCheck, 17, 171, 45, 10},
         {WC_BUTTONA, "TS Passthrough", kTsPassCheck, kCheck, 17, 187, 67, 10}}};
    return &page;
}

CUnknown* CFilterProperties4::CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) {
    return NewPropertyPage(new (std::nothrow) CFilterProperties4(pUnk), phr);
}

CFilterProperties4::CFilterProperties4(LPUNKNOWN pUnk) : CBasePropertyPage("CFilterProperties4", pUnk, kDialogId, kTitleId) {}

CFilterProperties4::~CFilterProperties4() {
    if (m_filter) static_cast<IBaseFilter*>(m_filter)->Release();
}

HRESULT CFilterProperties4::OnConnect(IUnknown* pUnknown) {
    if (!pUnknown) return E_POINTER;
    void* object = nullptr;
    if (FAILED(pUnknown->QueryInterface(IID_DemuxFilterObject, &object)) || !object) return E_NOINTERFACE;
    if (m_filter) static_cast<IBaseFilter*>(m_filter)->Release();
    m_filter = static_cast<CDemuxNGFilter*>(object);
    return S_OK;
}

HRESULT CFilterProperties4::OnDisconnect() {
    if (!m_filter) return E_UNEXPECTED;
    static_cast<IBaseFilter*>(m_filter)->Release();
    m_filter = nullptr;
    return S_OK;
}

void CFilterProperties4::MarkDirty() { SetDirty(); }

void CFilterProperties4::InitDialog(HWND hwnd) {
    m_dialog = hwnd;
    if (!m_filter) return;
    HWND audio = GetDlgItem(hwnd, kAudioCombo);
    IAMStreamSelect* select = static_cast<IAMStreamSelect*>(m_filter);
    DWORD count = 0;
    if (SUCCEEDED(select->Count(&count))) {
        for (DWORD i = 0; i < count; ++i) {
            AM_MEDIA_TYPE* mt = nullptr;
            DWORD flags = 0;
            if (select->Info(LONG(i), &mt, &flags, nullptr, nullptr, nullptr, nullptr, nullptr) != S_OK || !mt) continue;
            const char* format = mt->subtype == MEDIASUBTYPE_MPEG1AudioPayload ? "#%ld MPEG-I Audio"
                                 : mt->subtype == MEDIASUBTYPE_DOLBY_AC3      ? "#%ld Dolby AC-3"
                                 : mt->subtype == MEDIASUBTYPE_DVD_LPCM_AUDIO ? "#%ld Linear PCM"
                                                                              : nullptr;
            DeleteMediaType(mt);
            if (!format) continue;
            char name[64];
            wsprintfA(name, format, LONG(i));
            const LRESULT item = SendMessageA(audio, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(name));
            if (item < 0) continue;
            SendMessageA(audio, CB_SETITEMDATA, WPARAM(item), LPARAM(i));
            if (flags & AMSTREAMSELECTINFO_ENABLED) {
                SendMessageA(audio, CB_SETCURSEL, WPARAM(item), 0);
                // Applying without another choice keeps the stream the pin carries.
                m_audio = int32_t(i);
            }
        }
    }
    HWND list = GetDlgItem(hwnd, kServiceList);
    int32_t services = 0;
    if (SUCCEEDED(m_filter->GetServiceCount(&services))) {
        for (int32_t i = 0; i < services; ++i) {
            ServiceRecord record;
            if (FAILED(m_filter->GetService(i, &record))) continue;
            record.name[sizeof record.name - 1] = 0;
            char text[300];
            if (record.name[0]) std::strcpy(text, record.name);
            else wsprintfA(text, "<Unnamed %ld>", LONG(record.programNumber));
            const LRESULT item = SendMessageA(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text));
            if (item < 0) continue;
            SendMessageA(list, LB_SETITEMDATA, WPARAM(item), reinterpret_cast<LPARAM>(new ServiceRecord(record)));
        }
    }
}

void CFilterProperties4::UpdateLabel(HWND hwnd, int combo) {
    const LRESULT sel = SendDlgItemMessageA(hwnd, combo, CB_GETCURSEL, 0, 0);
    if (sel == CB_ERR) return;
    const LRESULT type = SendDlgItemMessageA(hwnd, combo, CB_GETITEMDATA, WPARAM(sel), 0);
    const char* text = type == 1   ? "VPid: MPEG1"
                       : type == 2 ? "VPid: MPEG2"
                       : type == 3 ? "APid: MPEG1"
                       : type == 4 ? "APid: MPEG2"
                       : type == 129 ? "APid: AC-3"
                                     : nullptr;
    if (text) SetDlgItemTextA(hwnd, combo == kVideoPidCombo ? kVideoPidLabel : kAudioPidLabel, text);
    MarkDirty();
}

void CFilterProperties4::ServiceChosen(HWND hwnd) {
    const LRESULT sel = SendDlgItemMessageA(hwnd, kServiceList, LB_GETCURSEL, 0, 0);
    if (sel == LB_ERR) return;
    auto* record = reinterpret_cast<ServiceRecord*>(SendDlgItemMessageA(hwnd, kServiceList, LB_GETITEMDATA, WPARAM(sel), 0));
    SendDlgItemMessageA(hwnd, kVideoPidCombo, CB_RESETCONTENT, 0, 0);
    SendDlgItemMessageA(hwnd, kAudioPidCombo, CB_RESETCONTENT, 0, 0);
    if (!record || reinterpret_cast<LRESULT>(record) == LB_ERR) return;
    SetDlgItemInt(hwnd, kProgramEdit, UINT(record->programNumber), TRUE);
    SetDlgItemInt(hwnd, kPmtPidEdit, UINT(record->pmtPid), TRUE);
    for (const auto& s : record->streams) {
        if (s.pid == 0) break;
        const int combo = (s.streamType == 1 || s.streamType == 2)                            ? kVideoPidCombo
                          : (s.streamType == 3 || s.streamType == 4 || s.streamType == 129) ? kAudioPidCombo
                                                                                             : 0;
        if (!combo) continue;
        char text[16];
        wsprintfA(text, "%ld", LONG(s.pid));
        const LRESULT item = SendDlgItemMessageA(hwnd, combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text));
        if (item >= 0) SendDlgItemMessageA(hwnd, combo, CB_SETITEMDATA, WPARAM(item), LPARAM(s.streamType));
    }
    SendDlgItemMessageA(hwnd, kAudioPidCombo, CB_SETCURSEL, 0, 0);
    SendDlgItemMessageA(hwnd, kVideoPidCombo, CB_SETCURSEL, 0, 0);
    UpdateLabel(hwnd, kVideoPidCombo);
    UpdateLabel(hwnd, kAudioPidCombo);
}

void CFilterProperties4::FreeServices(HWND hwnd) {
    HWND list = GetDlgItem(hwnd, kServiceList);
    const LRESULT n = SendMessageA(list, LB_GETCOUNT, 0, 0);
    for (LRESULT i = 0; i < n; ++i) {
        const LRESULT data = SendMessageA(list, LB_GETITEMDATA, WPARAM(i), 0);
        if (data && data != LB_ERR) delete reinterpret_cast<ServiceRecord*>(data);
    }
    SendMessageA(list, LB_RESETCONTENT, 0, 0);
    SendDlgItemMessageA(hwnd, kVideoPidCombo, CB_RESETCONTENT, 0, 0);
    SendDlgItemMessageA(hwnd, kAudioPidCombo, CB_RESETCONTENT, 0, 0);
}

INT_PTR CFilterProperties4::OnReceiveMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
        case WM_INITDIALOG:
            InitDialog(hwnd);
            return 1;
        case WM_COMMAND: {
            const int id = LOWORD(wParam), code = HIWORD(wParam);
            if (id == kAudioCombo && code == CBN_SELCHANGE) {
                const LRESULT sel = SendDlgItemMessageA(hwnd, kAudioCombo, CB_GETCURSEL, 0, 0);
                if (sel != CB_ERR) {
                    m_audio = int32_t(SendDlgItemMessageA(hwnd, kAudioCombo, CB_GETITEMDATA, WPARAM(sel), 0));
                    MarkDirty();
                }
            } else if (id == kServiceList && code == LBN_SELCHANGE) {
                ServiceChosen(hwnd);
            } else if ((id == kVideoPidCombo || id == kAudioPidCombo) && code == CBN_SELCHANGE) {
                UpdateLabel(hwnd, id);
            } else if (id == kPsMuxCheck || id == kTsPassCheck) {
                if (IsDlgButtonChecked(hwnd, id) == BST_CHECKED) MarkDirty();
            }
            // The push buttons carry no action.
            return 1;
        }
        case WM_DESTROY:
            FreeServices(hwnd);
            return 1;
        default:
            return CBasePropertyPage::OnReceiveMessage(hwnd, msg, wParam, lParam);
    }
}

namespace {
// The PID a combo's text names; -1 when none.
int32_t PidOf(HWND dialog, int combo) {
    char text[32] = {};
    GetDlgItemTextA(dialog, combo, text, sizeof text);
    const int32_t pid = std::atoi(text);
    return pid == 0 ? -1 : pid;
}
}  // namespace

HRESULT CFilterProperties4::OnApplyChanges() {
    if (!m_filter) return E_UNEXPECTED;
    HRESULT hr = static_cast<IAMStreamSelect*>(m_filter)->Enable(m_audio, AMSTREAMSELECTENABLE_ENABLE);
    HWND hwnd = m_dialog;
    if (!hwnd) return hr;
    const LRESULT sel = SendDlgItemMessageA(hwnd, kServiceList, LB_GETCURSEL, 0, 0);
    if (sel != LB_ERR) {
        const LRESULT data = SendDlgItemMessageA(hwnd, kServiceList, LB_GETITEMDATA, WPARAM(sel), 0);
        if (data && data != LB_ERR) {
            const auto* record = reinterpret_cast<const ServiceRecord*>(data);
            hr = m_filter->SetSelection(record->programNumber, PidOf(hwnd, kVideoPidCombo), PidOf(hwnd, kAudioPidCombo));
        }
    }
    if (IsDlgButtonChecked(hwnd, kTsPassCheck) == BST_CHECKED) {
        hr = m_filter->CreateTSDataPin();
        if (FAILED(hr)) CheckDlgButton(hwnd, kTsPassCheck, BST_UNCHECKED);
    }
    if (IsDlgButtonChecked(hwnd, kPsMuxCheck) == BST_CHECKED) {
        hr = m_filter->CreatePSPin();
        if (FAILED(hr)) CheckDlgButton(hwnd, kPsMuxCheck, BST_UNCHECKED);
    }
    return hr;
}

}  // namespace demux
