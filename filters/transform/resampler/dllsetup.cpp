// The library's classes and their registration.
#include "filters/transform/resampler/resampler.h"
#include "platform/dshow/dllentry.h"
#include "platform/ui/user.h"

namespace {

const REGPINTYPES kPcm = {&MEDIATYPE_Audio, &MEDIASUBTYPE_PCM};
const REGFILTERPINS kPins[] = {
    {u"Input", FALSE, FALSE, FALSE, FALSE, nullptr, nullptr, 1, &kPcm},
    {u"Output", FALSE, TRUE, FALSE, FALSE, nullptr, nullptr, 1, &kPcm},
};
const AMOVIESETUP_FILTER kSetup = {&CLSID_SampleRater, u"SampleRater", 0x200000, 2, kPins};

// The page's dialog and title are the library's own resources while it is loaded.
void PageResources(BOOL loading, const CLSID*) {
    if (loading) {
        ui::RegisterDialogTemplate(g_hInst, CResamplerPropertyPage::kDialogId, CResamplerPropertyPage::Template());
        ui::RegisterString(g_hInst, CResamplerPropertyPage::kTitleId, CResamplerPropertyPage::kTitle);
    } else {
        ui::UnregisterModuleResources(g_hInst);
    }
}

}  // namespace

CFactoryTemplate g_Templates[] = {
    {u"SampleRater", &CLSID_SampleRater, CResamplerFilter::CreateInstance, nullptr, &kSetup},
    {u"SampleRater Property Page", &CLSID_SampleRaterPropertyPage, CResamplerPropertyPage::CreateInstance,
     PageResources, nullptr},
};
int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);

MIVO_EXPORT HRESULT DllRegisterServer() { return AMovieDllRegisterServer2(TRUE); }
MIVO_EXPORT HRESULT DllUnregisterServer() { return AMovieDllRegisterServer2(FALSE); }
