// The filter library's classes and their registration.
#include "filters/transform/csc/csc_filter.h"
#include "filters/transform/csc/csc_pages.h"
#include "filters/transform/csc/deinterlacer_filter.h"
#include "filters/transform/csc/registration.h"
#include "filters/transform/csc/scaler_filter.h"
#include "platform/com/objbase.h"
#include "platform/com/ptr.h"
#include "platform/dshow/dllentry.h"
#include "platform/dshow/uuids.h"
#include "platform/ui/user.h"

using namespace oxelcsc;

namespace {

// A null subtype stands for any subtype, so both pins are registered for all video.
const REGPINTYPES kAnyVideo = {&MEDIATYPE_Video, &GUID_NULL};
// The second flag marks the output pin. Each pin lists a single media type, the shared wildcard
// above.
const REGFILTERPINS kPins[] = {
    {u"I", FALSE, FALSE, FALSE, FALSE, nullptr, nullptr, 1, &kAnyVideo},
    {u"O", FALSE, TRUE, FALSE, FALSE, nullptr, nullptr, 1, &kAnyVideo},
};
// With this merit the graph builder does not pick the filter by itself when it connects pins; an
// application has to add it. The 2 is the number of entries in kPins and must follow that table.
const AMOVIESETUP_FILTER kCscSetup = {&CLSID_ColorSpaceConverter, u"Ardentis CSC", kMeritDoNotUse, 2, kPins};
const AMOVIESETUP_FILTER kScalerSetup = {&CLSID_ImageScaler, u"Ardentis Image Scaler", kMeritDoNotUse, 2, kPins};
const AMOVIESETUP_FILTER kDeinterlacerSetup = {&CLSID_VideoDeinterlacer, u"Ardentis Video Deinterlacer",
                                               kMeritDoNotUse, 2, kPins};

// The pages' dialogs and title are the library's own resources while it is loaded (there is no resource
// section to carry them).
void PageResources(BOOL loading, const CLSID*) {
    // Only the CSCProp entry of g_Templates names this function, yet it registers the dialogs of
    // all three pages, so the work is done once per load. Unloading drops everything registered
    // under the module in one call.
    if (loading) {
        ui::RegisterDialogTemplate(g_hInst, CCSCPropertyPage::kDialogId, CCSCPropertyPage::Template());
        ui::RegisterDialogTemplate(g_hInst, CISclPropertyPage::kDialogId, CISclPropertyPage::Template());
        ui::RegisterDialogTemplate(g_hInst, CDeIntPropertyPage::kDialogId, CDeIntPropertyPage::Template());
        ui::RegisterString(g_hInst, CVideoPropertyPage::kTitleId, CVideoPropertyPage::kTitle);
    } else {
        ui::UnregisterModuleResources(g_hInst);
    }
}

// The mapper is only lent to the work function and released on return. COM must already be
// initialised on the calling thread. If the mapper cannot be created, that error is returned and
// the work is not started.
HRESULT WithMapper(HRESULT (*work)(IFilterMapper2*)) {
    com::Ptr<IFilterMapper2> mapper;
    const HRESULT hr = CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper2,
                                        mapper.PutVoid());
    if (FAILED(hr)) return hr;
    return work(mapper.Get());
}

}  // namespace

// Only the filters carry setup data; the pages leave it null and are registered as plain COM
// classes.
CFactoryTemplate g_Templates[] = {
    {u"Ardentis CSC", &CLSID_ColorSpaceConverter, CColorSpaceConverterFilter::CreateInstance, nullptr, &kCscSetup},
    {u"CSCProp", &CLSID_CSCPropertyPage, CCSCPropertyPage::CreateInstance, PageResources, nullptr},
    {u"Ardentis Image Scaler", &CLSID_ImageScaler, CImageScalerFilter::CreateInstance, nullptr, &kScalerSetup},
    {u"ISclProp", &CLSID_ISclPropertyPage, CISclPropertyPage::CreateInstance, nullptr, nullptr},
    {u"Ardentis Video Deinterlacer", &CLSID_VideoDeinterlacer, CDeinterlacerFilter::CreateInstance, nullptr,
     &kDeinterlacerSetup},
    {u"DeIntProp", &CLSID_DeIntPropertyPage, CDeIntPropertyPage::CreateInstance, nullptr, nullptr},
};
// Counted from the table, so a new entry needs no second edit.
int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);

// Every class the standard way, then the three filters in the maker's category as well.
MIVO_EXPORT HRESULT DllRegisterServer() {
    // The category is touched only after the standard registration has succeeded.
    const HRESULT hr = AMovieDllRegisterServer2(TRUE);
    if (FAILED(hr)) return hr;
    return WithMapper(RegisterInCategory);
}

MIVO_EXPORT HRESULT DllUnregisterServer() {
    const HRESULT hr = AMovieDllRegisterServer2(FALSE);
    if (FAILED(hr)) return hr;
    return WithMapper(UnregisterFromCategory);
}
