// The DV filters' property pages: both talk to their filter through IVideoFilterSettings only, and
// show their controls in a dialog template of the filter library (101 decoder, 102 encoder; title
// string 1015).
#pragma once

#include "filters/transform/shared/settings_page.h"

struct DialogTemplate;

class CDVDecoderPropertyPage : public CVideoSettingsPage {
public:
    static constexpr int kDialogId = 101;
    static constexpr int kTitleId = 1015;
    static constexpr const char* kTitle = "Settings";  // string 1015
    // Controls: resolution radios 110 (full) to 113 (DC only), bottom-up check box 114, output radios
    // 121 YUY2, 122 UYVY, 123 RGB24, 124 RGB32, 125 ARGB, 126 native, 127 YUVA.
    enum Control : int {
        kFull = 110, kHalf = 111, kQuarter = 112, kDcOnly = 113, kBottomUp = 114,
        kYuy2 = 121, kUyvy = 122, kRgb24 = 123, kRgb32 = 124, kArgb = 125, kNative = 126, kYuva = 127,
    };
    static const DialogTemplate* Template();
    static CUnknown* CreateInstance(LPUNKNOWN pUnk, HRESULT* phr);

private:
    explicit CDVDecoderPropertyPage(LPUNKNOWN pUnk);
    void ReadFromFilter() override;
    void SetControls() override;
    void ReadControls() override;
    void WriteToFilter() override;

    LONG m_resolution = 1000;
    LONG m_bottomUp = 0;
    int m_output = kYuy2;
};

class CDVEncoderPropertyPage : public CVideoSettingsPage {
public:
    static constexpr int kDialogId = 102;
    static constexpr int kTitleId = 1015;
    static constexpr const char* kTitle = "Settings";
    // Controls: quality radios 110 "Best" and 111 "Fast", bottom-up check box 114, standard radios 116
    // PAL and 117 NTSC, compression radios 118 DVCAM, 119 DVPro25, 120 DVPro50, field order check box 128.
    enum Control : int {
        kBest = 110, kFast = 111, kBottomUp = 114, kPal = 116, kNtsc = 117,
        kDvcam = 118, kDvPro25 = 119, kDvPro50 = 120, kFieldOrder = 128,
    };
    static const DialogTemplate* Template();
    static CUnknown* CreateInstance(LPUNKNOWN pUnk, HRESULT* phr);

private:
    explicit CDVEncoderPropertyPage(LPUNKNOWN pUnk);
    void ReadFromFilter() override;
    void SetControls() override;
    void ReadControls() override;
    void WriteToFilter() override;

    LONG m_quality = 63;
    LONG m_standard = 2001;
    LONG m_fourcc = 0;  // "dvsd", set by the constructor
    LONG m_bottomUp = 0;
    LONG m_fieldOrderChange = 0;
};
