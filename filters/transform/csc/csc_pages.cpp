#include "filters/transform/csc/csc_pages.h"

#include <cstdlib>
#include <new>

#include "filters/transform/shared/fourcc_map.h"
#include "platform/ui/user.h"

namespace oxelcsc {

namespace {

constexpr DWORD kRadio = BS_AUTORADIOBUTTON | WS_VISIBLE;
constexpr DWORD kFirstRadio = BS_AUTORADIOBUTTON | WS_GROUP | WS_TABSTOP | WS_VISIBLE;
constexpr DWORD kCheck = BS_AUTOCHECKBOX | WS_GROUP | WS_TABSTOP | WS_VISIBLE;
constexpr DWORD kGroup = BS_GROUPBOX | WS_VISIBLE;
constexpr DWORD kEdit = ES_AUTOHSCROLL | ES_NUMBER | WS_BORDER | WS_GROUP | WS_TABSTOP | WS_VISIBLE;
constexpr DWORD kX = SS_CENTER | WS_VISIBLE;
constexpr DWORD kPage = WS_CHILD | DS_SETFONT | DS_CONTROL;

// A value the object answers; the preset stands where it does not.
LONG Ask(IVideoFilterSettings* s, LONG id, LONG preset) {
    LONG v = preset;
    if (s) s->GetValue(id, &v);
    return v;
}

void Check(HWND dlg, int id, bool on) { CheckDlgButton(dlg, id, on ? BST_CHECKED : BST_UNCHECKED); }
bool Checked(HWND dlg, int id) { return IsDlgButtonChecked(dlg, id) == BST_CHECKED; }

template <class Interface>
void ReleaseAndClear(Interface*& p) {
    if (p) p->Release();
    p = nullptr;
}

// Format radios of CSCProp and the codes of the converter's preferred output.
struct FormatRadio {
    int radio;
    LONG code;
};
constexpr FormatRadio kFormatRadios[] = {
    {CCSCPropertyPage::kYuy2, LONG(kFourccYUY2)},    {CCSCPropertyPage::kUyvy, LONG(kFourccUYVY)},
    {CCSCPropertyPage::kRgb24, 24},                  {CCSCPropertyPage::kRgb32, 32},
    {CCSCPropertyPage::kArgb, 25},                   {CCSCPropertyPage::kYuv422P, LONG(kFourccP422)},
    {CCSCPropertyPage::kYuv420P, LONG(kFourccP420)}, {CCSCPropertyPage::kYuv411P, LONG(kFourccP411)},
    {CCSCPropertyPage::kYuv32, LONG(kFourccYUVA)},
};

}  // namespace

// ---------------- shared ----------------

INT_PTR CVideoPropertyPage::OnReceiveMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_COMMAND) {
        // The page's own set-up of its controls is no change of the user's.
        if (m_active) SetDirty();
        return TRUE;
    }
    return CBasePropertyPage::OnReceiveMessage(hwnd, msg, wParam, lParam);
}

void CVideoPropertyPage::ShowQuality(LONG quality) {
    const int shown = quality < 20 ? kFast : quality < 40 ? kFair : quality <= 50 ? kGood : kBest;
    for (int id = kBest; id <= kFast; ++id) Check(m_hwnd, id, id == shown);
}

LONG CVideoPropertyPage::QualityShown() const {
    if (Checked(m_hwnd, kBest)) return 63;
    if (Checked(m_hwnd, kGood)) return 44;
    if (Checked(m_hwnd, kFair)) return 30;
    return 10;
}

void CVideoPropertyPage::ShowField(int first, LONG code) {
    Check(m_hwnd, first, code == 0);
    Check(m_hwnd, first + 1, code == 3);
    Check(m_hwnd, first + 2, code == 2);
}

LONG CVideoPropertyPage::FieldShown(int first) const {
    if (Checked(m_hwnd, first)) return 0;
    if (Checked(m_hwnd, first + 2)) return 2;
    return 3;
}

// ---------------- CSCProp ----------------

const DialogTemplate* CCSCPropertyPage::Template() {
    static const DialogTemplate page{
        kPage, 0, 0, 194, 125, "", nullptr, "MS Shell Dlg", 8,
        {{WC_BUTTONA, "Default Output Media", -1, kGroup, 6, 9, 182, 85},
         {WC_BUTTONA, "YUY2", kYuy2, kFirstRadio, 14, 23, 37, 10},
         {WC_BUTTONA, "UYVY", kUyvy, kRadio, 14, 40, 37, 10},
         {WC_BUTTONA, "YUV32", kYuv32, kRadio, 14, 57, 37, 10},
         {WC_BUTTONA, "ARGB", kArgb, kRadio, 64, 23, 37, 10},
         {WC_BUTTONA, "RGB32", kRgb32, kRadio, 64, 40, 37, 10},
         {WC_BUTTONA, "RGB24", kRgb24, kRadio, 64, 57, 37, 10},
         {WC_BUTTONA, "YUV422P", kYuv422P, kRadio, 125, 23, 45, 10},
         {WC_BUTTONA, "YUV420P", kYuv420P, kRadio, 125, 40, 45, 10},
         {WC_BUTTONA, "YUV411P", kYuv411P, kRadio, 125, 57, 45, 10},
         {WC_BUTTONA, "Selection exclusive", kExclusive, kCheck, 14, 70, 142, 14},
         {WC_BUTTONA, "BottomUp instead of TopDown", kBottomUp, kCheck, 6, 100, 182, 14}}};
    return &page;
}

CUnknown* CCSCPropertyPage::CreateInstance(LPUNKNOWN unk, HRESULT* phr) {
    auto* page = new (std::nothrow) CCSCPropertyPage(unk);
    if (!page && phr) *phr = E_OUTOFMEMORY;
    return page;
}

CCSCPropertyPage::CCSCPropertyPage(LPUNKNOWN unk) : CVideoPropertyPage("CSCProp", unk, kDialogId, kTitleId) {}

CCSCPropertyPage::~CCSCPropertyPage() { ReleaseAndClear(m_settings); }

HRESULT CCSCPropertyPage::OnConnect(IUnknown* object) {
    ReleaseAndClear(m_settings);
    if (!object || FAILED(object->QueryInterface(IID_IVideoFilterSettings, reinterpret_cast<void**>(&m_settings)))) {
        m_settings = nullptr;
        return E_NOINTERFACE;
    }
    ReadFromFilter();
    return S_OK;
}

HRESULT CCSCPropertyPage::OnDisconnect() {
    ReleaseAndClear(m_settings);
    return S_OK;
}

void CCSCPropertyPage::ReadFromFilter() {
    m_exclusive = Ask(m_settings, 3, 0);
    m_bottomUp = Ask(m_settings, 0, 0);
    // An entry without a code leaves the preset, "YUY2"; a code without a radio keeps the radio shown.
    const LONG code = Ask(m_settings, 1001, LONG(kFourccYUY2));
    for (const FormatRadio& r : kFormatRadios)
        if (r.code == code) m_format = r.radio;
    m_active = false;
}

HRESULT CCSCPropertyPage::OnActivate() {
    if (m_hwnd) {
        for (int id = kYuy2; id <= kYuv32; ++id) Check(m_hwnd, id, id == m_format);
        Check(m_hwnd, kBottomUp, m_bottomUp != 0);
        Check(m_hwnd, kExclusive, m_exclusive != 0);
    }
    m_active = true;
    return S_OK;
}

bool CCSCPropertyPage::ReadControls() {
    if (!m_hwnd) return false;
    bool selected = false;
    for (int id = kYuy2; id <= kYuv32 && !selected; ++id)
        if (Checked(m_hwnd, id)) {
            m_format = id;
            selected = true;
        }
    m_bottomUp = Checked(m_hwnd, kBottomUp) ? 1 : 0;
    m_exclusive = Checked(m_hwnd, kExclusive) ? 1 : 0;
    return selected;
}

HRESULT CCSCPropertyPage::OnDeactivate() {
    m_active = false;
    ReadControls();
    return S_OK;
}

HRESULT CCSCPropertyPage::OnApplyChanges() {
    const bool selected = ReadControls();
    if (m_settings) {
        m_settings->SetValue(0, m_bottomUp);
        m_settings->SetValue(3, m_exclusive);
        if (selected)
            for (const FormatRadio& r : kFormatRadios)
                if (r.radio == m_format) m_settings->SetValue(1001, r.code);
    }
    ReadFromFilter();
    return OnActivate();
}

// ---------------- ISclProp ----------------

const DialogTemplate* CISclPropertyPage::Template() {
    static const DialogTemplate page{
        kPage, 0, 0, 179, 160, "", nullptr, "MS Shell Dlg", 8,
        {{WC_BUTTONA, "Input", -1, kGroup, 7, 7, 78, 76},
         {WC_EDITA, "", kInWidth, kEdit | WS_DISABLED, 13, 22, 26, 14},
         {WC_STATICA, "x", -1, kX, 43, 24, 8, 8},
         {WC_EDITA, "", kInHeight, kEdit | WS_DISABLED, 53, 22, 26, 14},
         {WC_BUTTONA, "Progressive", kInProgressive, kFirstRadio, 16, 42, 53, 10},
         {WC_BUTTONA, "BottomFirst", kInBottomFirst, kRadio, 16, 55, 51, 10},
         {WC_BUTTONA, "TopFirst", kInTopFirst, kRadio, 16, 68, 41, 10},
         {WC_BUTTONA, "Output", -1, kGroup, 94, 7, 78, 76},
         {WC_EDITA, "", kOutWidth, kEdit, 99, 22, 26, 14},
         {WC_STATICA, "x", -1, kX, 130, 24, 8, 8},
         {WC_EDITA, "", kOutHeight, kEdit, 140, 22, 26, 14},
         {WC_BUTTONA, "Progressive", kOutProgressive, kFirstRadio, 108, 42, 53, 10},
         {WC_BUTTONA, "BottomFirst", kOutBottomFirst, kRadio, 108, 55, 51, 10},
         {WC_BUTTONA, "TopFirst", kOutTopFirst, kRadio, 108, 68, 41, 10},
         {WC_BUTTONA, "Quality", -1, kGroup, 7, 91, 165, 30},
         {WC_BUTTONA, "Best", kBest, kFirstRadio, 16, 102, 33, 10},
         {WC_BUTTONA, "Good", kGood, kRadio, 52, 102, 33, 10},
         {WC_BUTTONA, "Fair", kFair, kRadio, 94, 102, 33, 10},
         {WC_BUTTONA, "Fast", kFast, kRadio, 136, 102, 33, 10},
         {WC_BUTTONA, "activate LP filtering", kLowPass, kCheck, 7, 127, 165, 10},
         {WC_BUTTONA, "BottomUp instead of TopDown", kBottomUp, kCheck, 7, 142, 165, 10}}};
    return &page;
}

CUnknown* CISclPropertyPage::CreateInstance(LPUNKNOWN unk, HRESULT* phr) {
    auto* page = new (std::nothrow) CISclPropertyPage(unk);
    if (!page && phr) *phr = E_OUTOFMEMORY;
    return page;
}

CISclPropertyPage::CISclPropertyPage(LPUNKNOWN unk) : CVideoPropertyPage("ISclProp", unk, kDialogId, kTitleId) {}

CISclPropertyPage::~CISclPropertyPage() { ReleaseInterfaces(); }

void CISclPropertyPage::ReleaseInterfaces() {
    ReleaseAndClear(m_settings);
    ReleaseAndClear(m_input);
}

LONG CISclPropertyPage::ChromaGridWidth(LONG fourcc, LONG width) {
    switch (uint32_t(fourcc)) {
        case kFourccP411: return width & ~3;
        case kFourccYUY2:
        case kFourccUYVY:
        case kFourccP420:
        case kFourccYV12:
        case kFourccP422: return width & ~1;
        default: return width;
    }
}

HRESULT CISclPropertyPage::OnConnect(IUnknown* object) {
    ReleaseInterfaces();
    IVideoScaleDirect* direct = nullptr;
    bool ok = object &&
              SUCCEEDED(object->QueryInterface(IID_IVideoFilterSettings, reinterpret_cast<void**>(&m_settings))) &&
              SUCCEEDED(object->QueryInterface(IID_IVideoScaleDirect, reinterpret_cast<void**>(&direct)));
    if (ok) ok = SUCCEEDED(direct->GetSettings(1, &m_input)) && m_input;
    if (direct) direct->Release();
    if (!ok) {
        ReleaseInterfaces();
        return E_NOINTERFACE;
    }
    ReadFromFilter();
    return S_OK;
}

HRESULT CISclPropertyPage::OnDisconnect() {
    ReleaseInterfaces();
    return S_OK;
}

void CISclPropertyPage::ReadFromFilter() {
    m_fourcc = Ask(m_settings, 101, LONG(kFourccYUY2));
    m_outWidth = Ask(m_settings, 105, m_outWidth);
    m_outHeight = Ask(m_settings, 106, m_outHeight);
    m_bottomUp = m_outHeight < 0 ? 1 : 0;
    if (m_outHeight < 0) m_outHeight = -m_outHeight;
    m_quality = Ask(m_settings, 1, 63);
    m_lowPass = Ask(m_settings, 2, 0);
    m_outField = FieldCode(Ask(m_settings, 112, 0));
    m_inWidth = Ask(m_input, 105, m_inWidth);
    m_inHeight = Ask(m_input, 106, m_inHeight);
    m_inField = FieldCode(Ask(m_input, 112, 0));
    m_active = false;
}

HRESULT CISclPropertyPage::OnActivate() {
    if (m_hwnd) {
        ShowQuality(m_quality);
        ShowField(kOutProgressive, m_outField);
        ShowField(kInProgressive, m_inField);
        SetDlgItemInt(m_hwnd, kOutWidth, UINT(m_outWidth), FALSE);
        SetDlgItemInt(m_hwnd, kOutHeight, UINT(m_outHeight), FALSE);
        // A bottom-up source's height is shown by its size, as the output's is.
        SetDlgItemInt(m_hwnd, kInWidth, UINT(std::abs(m_inWidth)), FALSE);
        SetDlgItemInt(m_hwnd, kInHeight, UINT(std::abs(m_inHeight)), FALSE);
        Check(m_hwnd, kBottomUp, m_bottomUp != 0);
        Check(m_hwnd, kLowPass, m_lowPass != 0);
    }
    m_active = true;
    return S_OK;
}

void CISclPropertyPage::ReadControls() {
    if (!m_hwnd) return;
    BOOL number = FALSE;
    UINT v = GetDlgItemInt(m_hwnd, kOutWidth, &number, FALSE);
    if (number) m_outWidth = ChromaGridWidth(m_fourcc, LONG(v));
    v = GetDlgItemInt(m_hwnd, kOutHeight, &number, FALSE);
    if (number) m_outHeight = LONG(v);
    m_bottomUp = Checked(m_hwnd, kBottomUp) ? 1 : 0;
    m_lowPass = Checked(m_hwnd, kLowPass) ? 1 : 0;
    m_inField = FieldShown(kInProgressive);
    m_outField = FieldShown(kOutProgressive);
    m_quality = QualityShown();
}

HRESULT CISclPropertyPage::OnDeactivate() {
    m_active = false;
    ReadControls();
    return S_OK;
}

HRESULT CISclPropertyPage::OnApplyChanges() {
    ReadControls();
    if (m_settings) {
        m_settings->SetValue(1, m_quality);
        m_settings->SetValue(105, m_outWidth);
        m_settings->SetValue(106, m_bottomUp ? -m_outHeight : m_outHeight);
        m_settings->SetValue(2, m_lowPass);
        m_settings->SetValue(112, m_outField);
    }
    if (m_input) m_input->SetValue(112, m_inField);
    ReadFromFilter();
    return OnActivate();
}

// ---------------- DeIntProp ----------------

const DialogTemplate* CDeIntPropertyPage::Template() {
    static const DialogTemplate page{
        kPage, 0, 0, 110, 150, "", nullptr, "MS Shell Dlg", 8,
        {{WC_BUTTONA, "Input", -1, kGroup, 7, 7, 93, 75},
         {WC_EDITA, "", kInWidth, kEdit | WS_DISABLED, 13, 15, 26, 14},
         {WC_STATICA, "x", -1, kX, 43, 17, 8, 8},
         {WC_EDITA, "", kInHeight, kEdit | WS_DISABLED, 62, 15, 26, 14},
         {WC_BUTTONA, "Progressive", kInProgressive, kFirstRadio | WS_DISABLED, 16, 35, 53, 10},
         {WC_BUTTONA, "BottomFirst", kInBottomFirst, kRadio | WS_DISABLED, 16, 48, 51, 10},
         {WC_BUTTONA, "TopFirst", kInTopFirst, kRadio | WS_DISABLED, 16, 62, 41, 10},
         {WC_BUTTONA, "Quality", -1, kGroup, 7, 92, 93, 50},
         {WC_BUTTONA, "Best", kBest, kFirstRadio, 13, 106, 30, 10},
         {WC_BUTTONA, "Good", kGood, kRadio, 13, 124, 33, 10},
         {WC_BUTTONA, "Fair", kFair, kRadio, 61, 106, 31, 10},
         {WC_BUTTONA, "Fast", kFast, kRadio, 61, 124, 29, 10}}};
    return &page;
}

CUnknown* CDeIntPropertyPage::CreateInstance(LPUNKNOWN unk, HRESULT* phr) {
    auto* page = new (std::nothrow) CDeIntPropertyPage(unk);
    if (!page && phr) *phr = E_OUTOFMEMORY;
    return page;
}

CDeIntPropertyPage::CDeIntPropertyPage(LPUNKNOWN unk) : CVideoPropertyPage("DeIntProp", unk, kDialogId, kTitleId) {}

CDeIntPropertyPage::~CDeIntPropertyPage() { ReleaseAndClear(m_settings); }

HRESULT CDeIntPropertyPage::OnConnect(IUnknown* object) {
    ReleaseAndClear(m_settings);
    if (!object || FAILED(object->QueryInterface(IID_IVideoFilterSettings, reinterpret_cast<void**>(&m_settings)))) {
        m_settings = nullptr;
        return E_NOINTERFACE;
    }
    ReadFromFilter();
    return S_OK;
}

HRESULT CDeIntPropertyPage::OnDisconnect() {
    ReleaseAndClear(m_settings);
    return S_OK;
}

void CDeIntPropertyPage::ReadFromFilter() {
    Ask(m_settings, 101, LONG(kFourccYUY2));
    m_width = Ask(m_settings, 105, m_width);
    m_height = Ask(m_settings, 106, m_height);
    m_quality = Ask(m_settings, 1, 63);
    m_field = FieldCode(Ask(m_settings, 112, 0));
    m_active = false;
}

HRESULT CDeIntPropertyPage::OnActivate() {
    if (m_hwnd) {
        ShowQuality(m_quality);
        ShowField(kInProgressive, m_field);
        SetDlgItemInt(m_hwnd, kInWidth, UINT(std::abs(m_width)), FALSE);
        SetDlgItemInt(m_hwnd, kInHeight, UINT(std::abs(m_height)), FALSE);
    }
    m_active = true;
    return S_OK;
}

HRESULT CDeIntPropertyPage::OnDeactivate() {
    m_active = false;
    if (m_hwnd) {
        m_field = FieldShown(kInProgressive);
        m_quality = QualityShown();
    }
    return S_OK;
}

HRESULT CDeIntPropertyPage::OnApplyChanges() {
    if (m_hwnd) {
        m_field = FieldShown(kInProgressive);
        m_quality = QualityShown();
    }
    if (m_settings) m_settings->SetValue(1, m_quality);
    ReadFromFilter();
    return OnActivate();
}

}  // namespace oxelcsc
