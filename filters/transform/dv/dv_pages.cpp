/*
 * Shows the DV decoder's and encoder's settings as two dialog pages. Each page holds its values in
 * members that sit between the filter and the controls: ReadFromFilter fills them from the filter
 * and SetControls shows them, while ReadControls takes them back from the dialog and WriteToFilter
 * stores them through m_settings. The two directions must use the same codes, so a new choice has
 * to be added to both as well as to the template.
 */
#include "filters/transform/dv/dv_pages.h"

#include <new>

#include "filters/transform/dv/dv_decoder.h"
#include "filters/transform/dv/dv_encoder.h"
#include "platform/ui/user.h"
#include "platform/win32/guard.h"

using namespace dvbox;

// ---------------- decoder page ----------------

const DialogTemplate* CDVDecoderPropertyPage::Template() {
    // SetControls and ReadControls walk the radio buttons by id, from kFull to kDcOnly and from
    // kYuy2 to kYuva, so a button added to a group needs an id inside its run. The template is
    // static because the caller receives a pointer to it.
    static const DialogTemplate page{
        kPage, 0, 0, 194, 190, "", nullptr, "MS Shell Dlg", 8,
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
    return NewPropertyPage(new (win32::noted) CDVDecoderPropertyPage(pUnk), phr);
}

CDVDecoderPropertyPage::CDVDecoderPropertyPage(LPUNKNOWN pUnk)
    : CVideoSettingsPage("DecProp", pUnk, kDialogId, kTitleId) {}

void CDVDecoderPropertyPage::ReadFromFilter() {
    m_resolution = Ask(DVDecResolution, 1000);
    m_bottomUp = Ask(DVDecBottomUp, 0) ? 1 : 0;
    // The setting mixes two kinds of code: the small numbers 24, 25 and 32 for the RGB formats and
    // FOURCCs for the YUV ones. WriteToFilter holds the reverse table.
    switch (Ask(DVDecDefaultOutput, static_cast<LONG>(kFourccYUY2))) {
    case 24: m_output = kRgb24; break;
    case 25: m_output = kArgb; break;
    case 32: m_output = kRgb32; break;
    case static_cast<LONG>(kFourccP420):
    case static_cast<LONG>(kFourccP411):
    // One button stands for all three planar formats, and WriteToFilter stores kFourccP420 for it.
    case static_cast<LONG>(kFourccP422): m_output = kNative; break;
    case static_cast<LONG>(kFourccYUY2): m_output = kYuy2; break;
    case static_cast<LONG>(kFourccYUVA): m_output = kYuva; break;
    case static_cast<LONG>(kFourccUYVY): m_output = kUyvy; break;
    // An unlisted code leaves m_output as it was.
    default: break;
    }
}

void CDVDecoderPropertyPage::SetControls() {
    // Resolution values lie 890 above the control ids, so 1000 belongs to id 110; ReadControls
    // adds the same offset back. A value outside the run unchecks each button in it.
    for (int id = kFull; id <= kDcOnly; ++id) Check(id, id == m_resolution - 890);
    for (int id = kYuy2; id <= kYuva; ++id) Check(id, id == m_output);
    Check(kBottomUp, m_bottomUp != 0);
}

void CDVDecoderPropertyPage::ReadControls() {
    // The first checked button wins. With none checked, the member keeps its earlier value.
    for (int id = kFull; id <= kDcOnly; ++id)
        if (Checked(id)) {
            m_resolution = id + 890;
            break;
        }
    for (int id = kYuy2; id <= kYuva; ++id)
        if (Checked(id)) {
            m_output = id;
            break;
        }
    m_bottomUp = Checked(kBottomUp) ? 1 : 0;
}

void CDVDecoderPropertyPage::WriteToFilter() {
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
    // An m_output without a code ends the call here, with the resolution and the line order
    // already stored and the default output left alone.
    default: return;
    }
    m_settings->SetValue(DVDecDefaultOutput, code);
}

// ---------------- encoder page ----------------

const DialogTemplate* CDVEncoderPropertyPage::Template() {
    // Unlike the decoder page, the code below names each of these controls singly, so their ids
    // need not be consecutive.
    static const DialogTemplate page{
        kPage, 0, 0, 164, 135, "", nullptr, "MS Shell Dlg", 8,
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
    return NewPropertyPage(new (win32::noted) CDVEncoderPropertyPage(pUnk), phr);
}

CDVEncoderPropertyPage::CDVEncoderPropertyPage(LPUNKNOWN pUnk)
    : CVideoSettingsPage("EncProp", pUnk, kDialogId, kTitleId), m_fourcc(static_cast<LONG>(kFourccDvsd)) {}

void CDVEncoderPropertyPage::ReadFromFilter() {
    m_fieldOrderChange = Ask(DVEncFieldOrderChange, 0) ? 1 : 0;
    m_bottomUp = Ask(DVEncBottomUp, 0) ? 1 : 0;
    m_quality = Ask(DVEncQuality, 63);
    m_standard = Ask(DVEncVideoStandard, 2001);
    m_fourcc = Ask(DVEncFourcc, static_cast<LONG>(kFourccDvsd));
}

void CDVEncoderPropertyPage::SetControls() {
    // The quality number shows as one of two choices split at 45. ReadControls stores 63 or 44,
    // one on each side, so its own values come back to the same button; a 50 from elsewhere shows
    // as Best and is read back as 63.
    const bool fast = m_quality < 45;
    Check(kFast, fast);
    Check(kBest, !fast);
    Check(kPal, m_standard == 2001);
    // Any value other than 2001 shows as NTSC, and ReadControls then turns it into 2000.
    Check(kNtsc, m_standard != 2001);
    // The setting carries the FOURCC as a signed LONG, so it is cast back before being compared
    // with the unsigned constants.
    const auto fourcc = static_cast<uint32_t>(m_fourcc);
    // A compression outside the three leaves their buttons as they are instead of clearing them.
    if (fourcc == kFourccDv50 || fourcc == kFourccDv25 || fourcc == kFourccDvsd) {
        Check(kDvPro50, fourcc == kFourccDv50);
        Check(kDvPro25, fourcc == kFourccDv25);
        Check(kDvcam, fourcc == kFourccDvsd);
    }
    Check(kBottomUp, m_bottomUp != 0);
    Check(kFieldOrder, m_fieldOrderChange != 0);
}

void CDVEncoderPropertyPage::ReadControls() {
    m_standard = Checked(kPal) ? 2001 : 2000;
    m_quality = Checked(kBest) ? 63 : 44;
    m_bottomUp = Checked(kBottomUp) ? 1 : 0;
    m_fieldOrderChange = Checked(kFieldOrder) ? 1 : 0;
    // DVPro50 is never tested itself: it is the result when neither of the other two buttons is
    // checked.
    m_fourcc = static_cast<LONG>(Checked(kDvcam)     ? kFourccDvsd
                                 : Checked(kDvPro25) ? kFourccDv25
                                                             : kFourccDv50);
}

void CDVEncoderPropertyPage::WriteToFilter() {
    // The five values go out on each call, changed or not, so ReadControls has to run first for
    // the dialog's state to reach the filter.
    m_settings->SetValue(DVEncQuality, m_quality);
    m_settings->SetValue(DVEncBottomUp, m_bottomUp);
    m_settings->SetValue(DVEncFieldOrderChange, m_fieldOrderChange);
    m_settings->SetValue(DVEncVideoStandard, m_standard);
    m_settings->SetValue(DVEncFourcc, m_fourcc);
}
