/*
 * Lays out three property pages and carries values between a filter's numbered settings and the
 * dialog controls. On each page ReadFromFilter copies settings into members, SetControls shows the
 * members, ReadControls takes the controls back into members and WriteToFilter sends members to
 * the filter, so the members are the link between filter and window. Quality and field order go
 * through shared helper pairs that have to stay inverse to each other. The radio loops and offsets
 * rely on consecutive control ids, so renumbering an enum changes which buttons they reach.
 */
#include "filters/transform/csc/csc_pages.h"

#include <cstdlib>
#include <new>

#include "filters/transform/shared/fourcc_map.h"
#include "platform/ui/user.h"
#include "platform/win32/guard.h"

namespace oxelcsc {

namespace {

// ES_NUMBER lets only digits be typed, so no minus sign can be entered. Heights are therefore
// shown by size, and the scaler's page keeps the sign in its BottomUp box.
constexpr DWORD kEdit = ES_AUTOHSCROLL | ES_NUMBER | WS_BORDER | WS_GROUP | WS_TABSTOP | WS_VISIBLE;
constexpr DWORD kX = SS_CENTER | WS_VISIBLE;

// Format radios of CSCProp and the codes of the converter's preferred output.
struct FormatRadio {
    int radio;
    LONG code;
};
// These are the codes the converter accepts for id 1001, each with its radio. RGB32 has 32, ARGB
// has 25, and the radio labelled YUV32 stands for the FOURCC YUVA.
constexpr FormatRadio kFormatRadios[] = {
    {CCSCPropertyPage::kYuy2, LONG(kFourccYUY2)},    {CCSCPropertyPage::kUyvy, LONG(kFourccUYVY)},
    {CCSCPropertyPage::kRgb24, 24},                  {CCSCPropertyPage::kRgb32, 32},
    {CCSCPropertyPage::kArgb, 25},                   {CCSCPropertyPage::kYuv422P, LONG(kFourccP422)},
    {CCSCPropertyPage::kYuv420P, LONG(kFourccP420)}, {CCSCPropertyPage::kYuv411P, LONG(kFourccP411)},
    {CCSCPropertyPage::kYuv32, LONG(kFourccYUVA)},
};

}  // namespace

// ---------------- shared ----------------

void CVideoPropertyPage::ShowQuality(LONG quality) {
    // The ranges are below 20, 20 to 39, 40 to 50, and above 50, so 50 still shows Good and 51
    // shows Best.
    const int shown = quality < 20 ? kFast : quality < 40 ? kFair : quality <= 50 ? kGood : kBest;
    // Best to Fast are ids 110 to 113 without a gap. Each one is set or cleared, which leaves
    // exactly one checked.
    for (int id = kBest; id <= kFast; ++id) Check(id, id == shown);
}

LONG CVideoPropertyPage::QualityShown() const {
    // Each value returned here lies in the range ShowQuality maps to the same radio, so Good gives
    // 44 and 44 shows Good. Values in between are not kept: a filter at 55 shows Best, and
    // applying the page sends 63.
    if (Checked(kBest)) return 63;
    if (Checked(kGood)) return 44;
    if (Checked(kFair)) return 30;
    // Stands for Fast, and is also the answer when no quality radio is checked.
    return 10;
}

void CVideoPropertyPage::ShowField(int first, LONG code) {
    // The codes do not follow the order of the radios: the second, BottomFirst, is 3 and the
    // third, TopFirst, is 2. Any other code would clear all three, which is why the pages pass
    // their values through FieldCode first.
    Check(first, code == 0);
    Check(first + 1, code == 3);
    Check(first + 2, code == 2);
}

LONG CVideoPropertyPage::FieldShown(int first) const {
    if (Checked(first)) return 0;
    if (Checked(first + 2)) return 2;
    // BottomFirst is also the answer when nothing is checked, in line with FieldCode, which turns
    // everything but 0 and 2 into 3.
    return 3;
}

// ---------------- CSCProp ----------------

const DialogTemplate* CCSCPropertyPage::Template() {
    // Being a local static, the template is built on the first call and the returned pointer stays
    // valid afterwards.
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
    return NewPropertyPage(new (win32::noted) CCSCPropertyPage(unk), phr);
}

CCSCPropertyPage::CCSCPropertyPage(LPUNKNOWN unk) : CVideoPropertyPage("CSCProp", unk, kDialogId, kTitleId) {}

void CCSCPropertyPage::ReadFromFilter() {
    m_exclusive = Ask(3, 0);
    m_bottomUp = Ask(0, 0);
    // An entry without a code leaves the preset, "YUY2"; a code without a radio keeps the radio shown.
    const LONG code = Ask(1001, LONG(kFourccYUY2));
    for (const FormatRadio& r : kFormatRadios)
        if (r.code == code) m_format = r.radio;
}

void CCSCPropertyPage::SetControls() {
    // The nine format radios are ids 121 to 129. The two check boxes lie outside that range, at
    // 114 and 141, and are set on their own.
    for (int id = kYuy2; id <= kYuv32; ++id) Check(id, id == m_format);
    Check(kBottomUp, m_bottomUp != 0);
    Check(kExclusive, m_exclusive != 0);
}

void CCSCPropertyPage::ReadControls() {
    // Reset at every read so that an earlier choice does not linger. With no radio checked
    // m_format keeps its value, but WriteToFilter does not send it.
    m_formatChosen = false;
    for (int id = kYuy2; id <= kYuv32 && !m_formatChosen; ++id)
        if (Checked(id)) {
            m_format = id;
            m_formatChosen = true;
        }
    m_bottomUp = Checked(kBottomUp) ? 1 : 0;
    m_exclusive = Checked(kExclusive) ? 1 : 0;
}

void CCSCPropertyPage::WriteToFilter() {
    // The flags go before the format because id 1001 makes the converter propose an output type,
    // and its offer should already follow the exclusive setting by then.
    m_settings->SetValue(0, m_bottomUp);
    m_settings->SetValue(3, m_exclusive);
    // Only a radio checked in this very application names a format: a page applied without its window
    // leaves the filter's format alone.
    if (Window() && m_formatChosen)
        for (const FormatRadio& r : kFormatRadios)
            if (r.radio == m_format) m_settings->SetValue(1001, r.code);
}

// ---------------- ISclProp ----------------

const DialogTemplate* CISclPropertyPage::Template() {
    // The input size fields are disabled and only report. The input's field order radios are not:
    // their choice is sent back through the input settings.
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
    return NewPropertyPage(new (win32::noted) CISclPropertyPage(unk), phr);
}

CISclPropertyPage::CISclPropertyPage(LPUNKNOWN unk) : CVideoPropertyPage("ISclProp", unk, kDialogId, kTitleId) {}

LONG CISclPropertyPage::ChromaGridWidth(LONG fourcc, LONG width) {
    // Clearing the low bits rounds down: 722 becomes 720 for P411, 721 becomes 720 for YUY2, and
    // 721 stays as it is for a format not listed here.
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

HRESULT CISclPropertyPage::Attach(IUnknown* object) {
    HRESULT hr = CVideoPropertyPage::Attach(object);
    if (FAILED(hr)) return hr;
    com::Ptr<IVideoScaleDirect> direct;
    // The input side has settings of its own, reached through this interface, so an object without
    // it cannot use the page. The interface pointer is released on return; only m_input is kept.
    if (FAILED(hr = object->QueryInterface(IID_IVideoScaleDirect, direct.PutVoid()))) return hr;
    if (FAILED(hr = direct->GetSettings(1, m_input.Put()))) return hr;
    // A call that succeeds but yields no object counts as a failure, as the input values could not
    // be read without it.
    return m_input ? S_OK : E_NOINTERFACE;
}

void CISclPropertyPage::Detach() {
    CVideoPropertyPage::Detach();
    // Gives up the reference taken in Attach. WriteToFilter tests for this null.
    m_input = nullptr;
}

void CISclPropertyPage::ReadFromFilter() {
    // Kept for ReadControls, which rounds an entered width to the chroma grid of this format.
    m_fourcc = Ask(101, LONG(kFourccYUY2));
    m_outWidth = Ask(105, m_outWidth);
    m_outHeight = Ask(106, m_outHeight);
    // The sign has to be read before the next line drops it: -576 is kept as bottom-up plus 576,
    // and WriteToFilter joins the two again.
    m_bottomUp = m_outHeight < 0 ? 1 : 0;
    if (m_outHeight < 0) m_outHeight = -m_outHeight;
    m_quality = Ask(1, 63);
    m_lowPass = Ask(2, 0);
    m_outField = FieldCode(Ask(112, 0));
    m_inWidth = Ask(m_input.Get(), 105, m_inWidth);
    m_inHeight = Ask(m_input.Get(), 106, m_inHeight);
    m_inField = FieldCode(Ask(m_input.Get(), 112, 0));
}

void CISclPropertyPage::SetControls() {
    ShowQuality(m_quality);
    ShowField(kOutProgressive, m_outField);
    ShowField(kInProgressive, m_inField);
    // The last argument makes the shown number unsigned. The output height needs no std::abs
    // because ReadFromFilter has already removed its sign.
    SetDlgItemInt(m_hwnd, kOutWidth, UINT(m_outWidth), FALSE);
    SetDlgItemInt(m_hwnd, kOutHeight, UINT(m_outHeight), FALSE);
    // A bottom-up source's height is shown by its size, as the output's is.
    SetDlgItemInt(m_hwnd, kInWidth, UINT(std::abs(m_inWidth)), FALSE);
    SetDlgItemInt(m_hwnd, kInHeight, UINT(std::abs(m_inHeight)), FALSE);
    Check(kBottomUp, m_bottomUp != 0);
    Check(kLowPass, m_lowPass != 0);
}

void CISclPropertyPage::ReadControls() {
    BOOL number = FALSE;
    // GetDlgItemInt reports failure through `number` for an empty field or one too large to hold,
    // and the member then keeps its last value.
    UINT v = GetDlgItemInt(m_hwnd, kOutWidth, &number, FALSE);
    if (number) m_outWidth = ChromaGridWidth(m_fourcc, LONG(v));
    v = GetDlgItemInt(m_hwnd, kOutHeight, &number, FALSE);
    if (number) m_outHeight = LONG(v);
    m_bottomUp = Checked(kBottomUp) ? 1 : 0;
    m_lowPass = Checked(kLowPass) ? 1 : 0;
    m_inField = FieldShown(kInProgressive);
    m_outField = FieldShown(kOutProgressive);
    m_quality = QualityShown();
}

void CISclPropertyPage::WriteToFilter() {
    m_settings->SetValue(1, m_quality);
    m_settings->SetValue(105, m_outWidth);
    // Orientation travels as the sign of the height: 576 with the box checked is sent as -576.
    m_settings->SetValue(106, m_bottomUp ? -m_outHeight : m_outHeight);
    m_settings->SetValue(2, m_lowPass);
    m_settings->SetValue(112, m_outField);
    if (m_input) m_input->SetValue(112, m_inField);
}

// ---------------- DeIntProp ----------------

const DialogTemplate* CDeIntPropertyPage::Template() {
    // The size fields and field order radios are all disabled here, so the quality is the one
    // thing a user can change.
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
    return NewPropertyPage(new (win32::noted) CDeIntPropertyPage(unk), phr);
}

CDeIntPropertyPage::CDeIntPropertyPage(LPUNKNOWN unk) : CVideoPropertyPage("DeIntProp", unk, kDialogId, kTitleId) {}

void CDeIntPropertyPage::ReadFromFilter() {
    Ask(101, LONG(kFourccYUY2));
    m_width = Ask(105, m_width);
    // The sign may stay in the member, as SetControls drops it for display and the page never
    // sends the height back.
    m_height = Ask(106, m_height);
    m_quality = Ask(1, 63);
    m_field = FieldCode(Ask(112, 0));
}

void CDeIntPropertyPage::SetControls() {
    ShowQuality(m_quality);
    ShowField(kInProgressive, m_field);
    SetDlgItemInt(m_hwnd, kInWidth, UINT(std::abs(m_width)), FALSE);
    SetDlgItemInt(m_hwnd, kInHeight, UINT(std::abs(m_height)), FALSE);
}

void CDeIntPropertyPage::ReadControls() {
    // These radios cannot be clicked, so this reads back the order that SetControls has shown.
    m_field = FieldShown(kInProgressive);
    m_quality = QualityShown();
}

// Size and field order describe the input and are only displayed, so the quality is all that is
// sent.
void CDeIntPropertyPage::WriteToFilter() { m_settings->SetValue(1, m_quality); }

}  // namespace oxelcsc
