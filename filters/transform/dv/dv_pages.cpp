#include "filters/transform/dv/dv_pages.h"

#include <new>

#include "filters/transform/dv/dv_decoder.h"
#include "filters/transform/dv/dv_encoder.h"
#include "platform/ui/user.h"

using namespace dvbox;

namespace {

constexpr DWORD kRadio = BS_AUTORADIOBUTTON | WS_VISIBLE;
constexpr DWORD kFirstRadio = BS_AUTORADIOBUTTON | WS_GROUP | WS_TABSTOP | WS_VISIBLE;
constexpr DWORD kCheck = BS_AUTOCHECKBOX | WS_GROUP | WS_TABSTOP | WS_VISIBLE;
constexpr DWORD kGroup = BS_GROUPBOX | WS_VISIBLE;

// A value the filter answers, or `fallback` when the call leaves it.
LONG Ask(IVideoFilterSettings* s, LONG id, LONG fallback) {
    LONG v = fallback;
    if (s) s->GetValue(id, &v);
    return v;
}

void Check(HWND dlg, int id, bool on) { CheckDlgButton(dlg, id, on ? BST_CHECKED : BST_UNCHECKED); }
bool Checked(HWND dlg, int id) { return IsDlgButtonChecked(dlg, id) == BST_CHECKED; }

}  // namespace

// ---------------- decoder page ----------------

const DialogTemplate* CDVDecoderPropertyPage::Template() {
    static const DialogTemplate page{
        WS_CHILD | DS_SETFONT | DS_CONTROL, 0, 0, 194, 190, "", nullptr, "MS Shell Dlg", 8,
        {{WC_BUTTONA, "Decoding Resolution", -1, kGroup, 6, 9, 169, 80},
         {WC_BUTTONA, "Full        (NTSC:720x480, PAL: 720x576)", kFull, kFirstRadio, 14, 21, 153, 14},
         {WC_BUTTONA, "Half       (NTSC: 360x240, PAL: 360x288)", kHalf, kRadio, 14, 37, 153, 14},
         {WC_BUTTONA, "Quarter (NTSC:180x120, PAL: 180x144)", kQuarter, kRadio, 14, 53, 153, 14},
         {WC_BUTTONA, "DC         (NTSC: 90x60, PAL: 90x72)", kDcOnly, kRadio, 14, 69, 153, 14},
         {WC_BUTTONA, "Default Output Media", -1, kGroup, 6, 103, 169, 60},
         {WC_BUTTONA, "YUY2", kYuy2, kFirstRadio, 14, 115, 40, 10},
         {WC_BUTTONA, "UYVY", kUyvy, kRadio, 14, 130, 40, 10},
         {WC_BUTTONA, "YUV32", kYuva, kRadio, 14, 145, 40, 10},
         {WC_BUTTONA, "RGB32", kRgb32, kRadio, 70, 115, 40, 10},
         {WC_BUTTONA, "ARGB", kArgb, kRadio, 70, 130, 40, 10},
         {WC_BUTTONA, "RGB24", kRgb24, kRadio, 70, 145, 40, 10},
         {WC_BUTTONA, "Nativ", kNative, kRadio, 121, 115, 40, 10},
         {WC_BUTTONA, "BottomUp instead of TopDown", kBottomUp, kCheck, 14, 169, 153, 14}}};
    return &page;
}

CUnknown* CDVDecoderPropertyPage::CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) {
    auto* page = new (std::nothrow) CDVDecoderPropertyPage(pUnk);
    if (!page && phr) *phr = E_OUTOFMEMORY;
    return page;
}

CDVDecoderPropertyPage::CDVDecoderPropertyPage(LPUNKNOWN pUnk)
    : CBasePropertyPage("DecProp", pUnk, kDialogId, kTitleId) {}

CDVDecoderPropertyPage::~CDVDecoderPropertyPage() {
    if (m_settings) m_settings->Release();
}

HRESULT CDVDecoderPropertyPage::OnConnect(IUnknown* pUnknown) {
    if (m_settings) {
        m_settings->Release();
        m_settings = nullptr;
    }
    if (!pUnknown || FAILED(pUnknown->QueryInterface(IID_IVideoFilterSettings, reinterpret_cast<void**>(&m_settings)))) {
        m_settings = nullptr;
        return E_NOINTERFACE;
    }
    ReadFromFilter();
    return S_OK;
}

HRESULT CDVDecoderPropertyPage::OnDisconnect() {
    if (m_settings) m_settings->Release();
    m_settings = nullptr;
    return S_OK;
}

HRESULT CDVDecoderPropertyPage::OnActivate() {
    SetControls();
    m_active = true;
    return S_OK;
}

HRESULT CDVDecoderPropertyPage::OnDeactivate() {
    m_active = false;
    ReadControls();
    return S_OK;
}

HRESULT CDVDecoderPropertyPage::OnApplyChanges() {
    ReadControls();
    WriteToFilter();
    ReadFromFilter();
    return OnActivate();
}

INT_PTR CDVDecoderPropertyPage::OnReceiveMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_COMMAND) {
        // Set-up of the controls before activation is no change of the user's.
        if (m_active) SetDirty();
        return TRUE;
    }
    return CBasePropertyPage::OnReceiveMessage(hwnd, msg, wParam, lParam);
}

void CDVDecoderPropertyPage::ReadFromFilter() {
    m_resolution = Ask(m_settings, DVDecResolution, 1000);
    m_bottomUp = Ask(m_settings, DVDecBottomUp, 0) ? 1 : 0;
    switch (Ask(m_settings, DVDecDefaultOutput, static_cast<LONG>(kFourccYUY2))) {
    case 24: m_output = kRgb24; break;
    case 25: m_output = kArgb; break;
    case 32: m_output = kRgb32; break;
    case static_cast<LONG>(kFourccP420):
    case static_cast<LONG>(kFourccP411):
    case static_cast<LONG>(kFourccP422): m_output = kNative; break;
    case static_cast<LONG>(kFourccYUY2): m_output = kYuy2; break;
    case static_cast<LONG>(kFourccYUVA): m_output = kYuva; break;
    case static_cast<LONG>(kFourccUYVY): m_output = kUyvy; break;
    default: break;
    }
    m_active = false;
}

void CDVDecoderPropertyPage::SetControls() {
    if (!m_hwnd) return;
    for (int id = kFull; id <= kDcOnly; ++id) Check(m_hwnd, id, id == m_resolution - 890);
    for (int id = kYuy2; id <= kYuva; ++id) Check(m_hwnd, id, id == m_output);
    Check(m_hwnd, kBottomUp, m_bottomUp != 0);
}

void CDVDecoderPropertyPage::ReadControls() {
    if (!m_hwnd) return;
    for (int id = kFull; id <= kDcOnly; ++id)
        if (Checked(m_hwnd, id)) {
            m_resolution = id + 890;
            break;
        }
    for (int id = kYuy2; id <= kYuva; ++id)
        if (Checked(m_hwnd, id)) {
            m_output = id;
            break;
        }
    m_bottomUp = Checked(m_hwnd, kBottomUp) ? 1 : 0;
}

void CDVDecoderPropertyPage::WriteToFilter() {
    if (!m_settings) return;
    m_settings->SetValue(DVDecResolution, m_resolution);
    m_settings->SetValue(DVDecBottomUp, m_bottomUp);
    LONG code = 0;
    switch (m_output) {
    case kYuy2: code = static_cast<LONG>(kFourccYUY2); break;
    case kUyvy: code = static_cast<LONG>(kFourccUYVY); break;
    case kRgb24: code = 24; break;
    case kRgb32: code = 32; break;
    case kArgb: code = 25; break;
    case kNative: code = static_cast<LONG>(kFourccP420); break;
    case kYuva: code = static_cast<LONG>(kFourccYUVA); break;
    default: return;
    }
    m_settings->SetValue(DVDecDefaultOutput, code);
}

// ---------------- encoder page ----------------

const DialogTemplate* CDVEncoderPropertyPage::Template() {
    static const DialogTemplate page{
        WS_CHILD | DS_SETFONT | DS_CONTROL, 0, 0, 164, 135, "", nullptr, "MS Shell Dlg", 8,
        {{WC_BUTTONA, "Video Standard", -1, kGroup, 6, 7, 70, 45},
         {WC_BUTTONA, "PAL", kPal, kFirstRadio, 14, 20, 33, 10},
         {WC_BUTTONA, "NTSC", kNtsc, kRadio, 14, 36, 38, 10},
         {WC_BUTTONA, "Quality", -1, kGroup, 88, 7, 70, 45},
         {WC_BUTTONA, "Best", kBest, kFirstRadio, 97, 20, 35, 10},
         {WC_BUTTONA, "Fast", kFast, kRadio, 97, 36, 35, 10},
         {WC_BUTTONA, "Compression standard", -1, kGroup, 6, 62, 152, 31},
         {WC_BUTTONA, "DVCAM", kDvcam, kFirstRadio, 14, 75, 40, 10},
         {WC_BUTTONA, "DVPro25", kDvPro25, kRadio, 62, 75, 42, 10},
         {WC_BUTTONA, "DVPro50", kDvPro50, kRadio, 111, 75, 42, 10},
         {WC_BUTTONA, "BottomUp instead of TopDown", kBottomUp, kCheck, 6, 102, 152, 10},
         {WC_BUTTONA, "Change field order", kFieldOrder, kCheck, 6, 116, 152, 10}}};
    return &page;
}

CUnknown* CDVEncoderPropertyPage::CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) {
    auto* page = new (std::nothrow) CDVEncoderPropertyPage(pUnk);
    if (!page && phr) *phr = E_OUTOFMEMORY;
    return page;
}

CDVEncoderPropertyPage::CDVEncoderPropertyPage(LPUNKNOWN pUnk)
    : CBasePropertyPage("EncProp", pUnk, kDialogId, kTitleId), m_fourcc(static_cast<LONG>(kFourccDvsd)) {}

CDVEncoderPropertyPage::~CDVEncoderPropertyPage() {
    if (m_settings) m_settings->Release();
}

HRESULT CDVEncoderPropertyPage::OnConnect(IUnknown* pUnknown) {
    if (m_settings) {
        m_settings->Release();
        m_settings = nullptr;
    }
    if (!pUnknown || FAILED(pUnknown->QueryInterface(IID_IVideoFilterSettings, reinterpret_cast<void**>(&m_settings)))) {
        m_settings = nullptr;
        return E_NOINTERFACE;
    }
    ReadFromFilter();
    return S_OK;
}

HRESULT CDVEncoderPropertyPage::OnDisconnect() {
    if (m_settings) m_settings->Release();
    m_settings = nullptr;
    return S_OK;
}

HRESULT CDVEncoderPropertyPage::OnActivate() {
    SetControls();
    m_active = true;
    return S_OK;
}

HRESULT CDVEncoderPropertyPage::OnDeactivate() {
    m_active = false;
    ReadControls();
    return S_OK;
}

HRESULT CDVEncoderPropertyPage::OnApplyChanges() {
    ReadControls();
    WriteToFilter();
    ReadFromFilter();
    return OnActivate();
}

INT_PTR CDVEncoderPropertyPage::OnReceiveMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_COMMAND) {
        if (m_active) SetDirty();
        return TRUE;
    }
    return CBasePropertyPage::OnReceiveMessage(hwnd, msg, wParam, lParam);
}

void CDVEncoderPropertyPage::ReadFromFilter() {
    m_fieldOrderChange = Ask(m_settings, DVEncFieldOrderChange, 0) ? 1 : 0;
    m_bottomUp = Ask(m_settings, DVEncBottomUp, 0) ? 1 : 0;
    m_quality = Ask(m_settings, DVEncQuality, 63);
    m_standard = Ask(m_settings, DVEncVideoStandard, 2001);
    m_fourcc = Ask(m_settings, DVEncFourcc, static_cast<LONG>(kFourccDvsd));
    m_active = false;
}

void CDVEncoderPropertyPage::SetControls() {
    if (!m_hwnd) return;
    const bool fast = m_quality < 45;
    Check(m_hwnd, kFast, fast);
    Check(m_hwnd, kBest, !fast);
    Check(m_hwnd, kPal, m_standard == 2001);
    Check(m_hwnd, kNtsc, m_standard != 2001);
    const auto fourcc = static_cast<uint32_t>(m_fourcc);
    if (fourcc == kFourccDv50 || fourcc == kFourccDv25 || fourcc == kFourccDvsd) {
        Check(m_hwnd, kDvPro50, fourcc == kFourccDv50);
        Check(m_hwnd, kDvPro25, fourcc == kFourccDv25);
        Check(m_hwnd, kDvcam, fourcc == kFourccDvsd);
    }
    Check(m_hwnd, kBottomUp, m_bottomUp != 0);
    Check(m_hwnd, kFieldOrder, m_fieldOrderChange != 0);
}

void CDVEncoderPropertyPage::ReadControls() {
    if (!m_hwnd) return;
    m_standard = Checked(m_hwnd, kPal) ? 2001 : 2000;
    m_quality = Checked(m_hwnd, kBest) ? 63 : 44;
    m_bottomUp = Checked(m_hwnd, kBottomUp) ? 1 : 0;
    m_fieldOrderChange = Checked(m_hwnd, kFieldOrder) ? 1 : 0;
    m_fourcc = static_cast<LONG>(Checked(m_hwnd, kDvcam)     ? kFourccDvsd
                                 : Checked(m_hwnd, kDvPro25) ? kFourccDv25
                                                             : kFourccDv50);
}

void CDVEncoderPropertyPage::WriteToFilter() {
    if (!m_settings) return;
    m_settings->SetValue(DVEncQuality, m_quality);
    m_settings->SetValue(DVEncBottomUp, m_bottomUp);
    m_settings->SetValue(DVEncFieldOrderChange, m_fieldOrderChange);
    m_settings->SetValue(DVEncVideoStandard, m_standard);
    m_settings->SetValue(DVEncFourcc, m_fourcc);
}
