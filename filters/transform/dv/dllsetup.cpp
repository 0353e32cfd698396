// The DV filter library's classes and their registration.
#include "filters/transform/dv/dv_decoder.h"
#include "filters/transform/dv/dv_encoder.h"
#include "filters/transform/dv/dv_pages.h"
#include "platform/dshow/dllentry.h"
#include "platform/dshow/uuids.h"
#include "platform/ui/user.h"

namespace {

// Both pin tables share these two types with the roles swapped: the decoder takes dvsd and gives
// video, the encoder the reverse. GUID_NULL stands for an open subtype. The entry is narrower than
// the decoder itself, whose CheckInputType also takes dv25 and dv50.
const REGPINTYPES kDvsd = {&MEDIATYPE_Video, &MEDIASUBTYPE_dvsd};
const REGPINTYPES kAnyVideo = {&MEDIATYPE_Video, &GUID_NULL};
const REGFILTERPINS kDecoderPins[] = {
    {u"I", FALSE, FALSE, FALSE, FALSE, nullptr, nullptr, 1, &kDvsd},
    {u"O", FALSE, TRUE, FALSE, FALSE, nullptr, nullptr, 1, &kAnyVideo},
};
const REGFILTERPINS kEncoderPins[] = {
    {u"I", FALSE, FALSE, FALSE, FALSE, nullptr, nullptr, 1, &kAnyVideo},
    {u"O", FALSE, TRUE, FALSE, FALSE, nullptr, nullptr, 1, &kDvsd},
};
// At this merit the graph builder does not pick the filters by itself when it connects pins; an
// application has to add them explicitly.
constexpr DWORD kMeritDoNotUse = 0x200000;
const AMOVIESETUP_FILTER kDecoderSetup = {&CLSID_DVDecoderFilter, u"Ardentis DV Decoder", kMeritDoNotUse, 2,
                                          kDecoderPins};
const AMOVIESETUP_FILTER kEncoderSetup = {&CLSID_DVEncoderFilter, u"Ardentis DV Encoder", kMeritDoNotUse, 2,
                                          kEncoderPins};

// The pages' dialogs and title are the library's own resources while it is loaded.
void PageResources(BOOL loading, const CLSID* clsid) {
    // The base classes run this for each template that names it, with TRUE on load and FALSE on
    // unload, so each page brings in its own dialog.
    if (loading) {
        if (*clsid == CLSID_DVDecoderPropertyPage)
            ui::RegisterDialogTemplate(g_hInst, CDVDecoderPropertyPage::kDialogId, CDVDecoderPropertyPage::Template());
        else
            ui::RegisterDialogTemplate(g_hInst, CDVEncoderPropertyPage::kDialogId, CDVEncoderPropertyPage::Template());
        ui::RegisterString(g_hInst, CDVDecoderPropertyPage::kTitleId, CDVDecoderPropertyPage::kTitle);
    } else {
        ui::UnregisterModuleResources(g_hInst);
    }
}

}  // namespace

// A null setup pointer means the class is registered with COM but gets no filter entry, which is
// what a property page needs.
CFactoryTemplate g_Templates[] = {
    {u"Ardentis DV Decoder", &CLSID_DVDecoderFilter, CDVDecoderFilter::CreateInstance, nullptr, &kDecoderSetup},
    {u"DecProp", &CLSID_DVDecoderPropertyPage, CDVDecoderPropertyPage::CreateInstance, PageResources, nullptr},
    {u"Ardentis DV Encoder", &CLSID_DVEncoderFilter, CDVEncoderFilter::CreateInstance, nullptr, &kEncoderSetup},
    {u"EncProp", &CLSID_DVEncoderPropertyPage, CDVEncoderPropertyPage::CreateInstance, PageResources, nullptr},
};
int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);

// Both exports walk g_Templates, so a class missing there is neither registered nor removed.
MIVO_EXPORT HRESULT DllRegisterServer() { return AMovieDllRegisterServer2(TRUE); }
MIVO_EXPORT HRESULT DllUnregisterServer() { return AMovieDllRegisterServer2(FALSE); }
