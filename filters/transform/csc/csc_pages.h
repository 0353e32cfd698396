// The property pages of the colour space converter (CSCProp, dialog 101), the image scaler (ISclProp,
// dialog 102) and the deinterlacer (DeIntProp, dialog 103); all three have the title string 1015
// "Settings" and talk to their filter through IVideoFilterSettings.
#pragma once

#include "filters/transform/csc/scale_interfaces.h"
#include "filters/transform/shared/settings_page.h"

struct DialogTemplate;

namespace oxelcsc {

// What the three pages share besides the settings page shape: the title and the quality and field radios.
class CVideoPropertyPage : public CVideoSettingsPage {
public:
    static constexpr int kTitleId = 1015;
    static constexpr const char* kTitle = "Settings";

    // Quality radios of the scaler's and the deinterlacer's pages, and the field radios.
    enum QualityControl : int { kBest = 110, kGood = 111, kFair = 112, kFast = 113, kBottomUp = 114 };
    enum FieldControl : int {
        kInWidth = 133, kInHeight = 134,
        kInProgressive = 135, kInBottomFirst = 136, kInTopFirst = 137,
        kOutProgressive = 138, kOutBottomFirst = 139, kOutTopFirst = 140,
    };

protected:
    using CVideoSettingsPage::CVideoSettingsPage;
    // A filter's field order as a page shows it: 0, 2 or 3.
    static LONG FieldCode(LONG fieldOrder) { return fieldOrder == 0 || fieldOrder == 2 ? fieldOrder : 3; }
    void ShowQuality(LONG quality);
    LONG QualityShown() const;
    // The field radios from `first` (Progressive, BottomFirst, TopFirst).
    void ShowField(int first, LONG code);
    LONG FieldShown(int first) const;
};

class CCSCPropertyPage : public CVideoPropertyPage {
public:
    static constexpr int kDialogId = 101;
    enum Control : int {
        kYuy2 = 121, kUyvy = 122, kRgb24 = 123, kRgb32 = 124, kArgb = 125,
        kYuv422P = 126, kYuv420P = 127, kYuv411P = 128, kYuv32 = 129, kExclusive = 141,
    };
    static const DialogTemplate* Template();
    static CUnknown* CreateInstance(LPUNKNOWN unk, HRESULT* phr);

private:
    explicit CCSCPropertyPage(LPUNKNOWN unk);
    void ReadFromFilter() override;
    void SetControls() override;
    void ReadControls() override;
    void WriteToFilter() override;

    LONG m_bottomUp = 0;
    LONG m_exclusive = 0;
    int m_format = kYuy2;
    bool m_formatChosen = false;  // a format radio was checked when the controls were read
};

class CISclPropertyPage : public CVideoPropertyPage {
public:
    static constexpr int kDialogId = 102;
    enum Control : int { kOutWidth = 130, kOutHeight = 131, kLowPass = 132 };
    static const DialogTemplate* Template();
    static CUnknown* CreateInstance(LPUNKNOWN unk, HRESULT* phr);

    // An entered output width on the chroma grid of the output format: down to a multiple of 4 for 4:1:1,
    // of 2 for the other subsampled formats; RGB, 4:4:4 and unknown formats keep it.
    static LONG ChromaGridWidth(LONG fourcc, LONG width);

private:
    explicit CISclPropertyPage(LPUNKNOWN unk);
    // The filter's settings, and its input pin's through IVideoScaleDirect.
    HRESULT Attach(IUnknown* object) override;
    void Detach() override;
    void ReadFromFilter() override;
    void SetControls() override;
    void ReadControls() override;
    void WriteToFilter() override;

    com::Ptr<IVideoFilterSettings> m_input;
    LONG m_fourcc = 0;
    LONG m_outWidth = 0;
    LONG m_outHeight = 0;
    LONG m_bottomUp = 0;
    LONG m_quality = 63;
    LONG m_lowPass = 0;
    LONG m_outField = 0;
    LONG m_inWidth = 0;
    LONG m_inHeight = 0;
    LONG m_inField = 0;
};

class CDeIntPropertyPage : public CVideoPropertyPage {
public:
    static constexpr int kDialogId = 103;
    static const DialogTemplate* Template();
    static CUnknown* CreateInstance(LPUNKNOWN unk, HRESULT* phr);

private:
    explicit CDeIntPropertyPage(LPUNKNOWN unk);
    void ReadFromFilter() override;
    void SetControls() override;
    void ReadControls() override;
    void WriteToFilter() override;

    LONG m_width = 0;
    LONG m_height = 0;
    LONG m_quality = 63;
    LONG m_field = 0;
};

}  // namespace oxelcsc
