// The library's classes and their registration.
#include "filters/demux/filter.h"
#include "filters/demux/page.h"
#include "platform/dshow/dllentry.h"
#include "platform/ui/user.h"

using demux::CDemuxNGFilter;
using demux::CFilterProperties4;

namespace {

// Tells DirectShow what the library holds. Pin types feed the pin list, the pin list feeds the
// filter's setup record, and the class table ties that record to the filter's factory. The base
// classes walk the table to create and register classes, so one left out of it gets neither.
const REGPINTYPES kTransport = {&MEDIATYPE_Stream, &MEDIASUBTYPE_MPEG2_TRANSPORT};
const REGPINTYPES kVideo = {&MEDIATYPE_Video, &MEDIASUBTYPE_MPEG2_VIDEO};
const REGPINTYPES kAudio = {&MEDIATYPE_Audio, &MEDIASUBTYPE_MPEG1AudioPayload};
const REGPINTYPES kProgram = {&MEDIATYPE_Stream, &MEDIASUBTYPE_MPEG2_PROGRAM};
// The third flag lets an output have no instance: a radio programme, for example, gets no video
// pin.
const REGFILTERPINS kPins[] = {
    {u"MPEG2-TS Input", FALSE, FALSE, FALSE, FALSE, nullptr, nullptr, 1, &kTransport},
    {u"Video", FALSE, TRUE, TRUE, FALSE, nullptr, nullptr, 1, &kVideo},
    {u"Audio", FALSE, TRUE, TRUE, FALSE, nullptr, nullptr, 1, &kAudio},
    {u"ISO 13818-1", FALSE, TRUE, TRUE, FALSE, nullptr, nullptr, 1, &kProgram},
};
// The 4 has to match the number of entries in kPins.
const AMOVIESETUP_FILTER kSetup = {&CLSID_DemuxNGFilter, u"Ardentis MPEG2 Demux r4", 0x00200000, 4, kPins};

// The page's dialog and title are the library's own resources while it is loaded.
void PageResources(BOOL loading, const CLSID*) {
    if (loading) {
        ui::RegisterDialogTemplate(g_hInst, CFilterProperties4::kDialogId, CFilterProperties4::Template());
        ui::RegisterString(g_hInst, CFilterProperties4::kTitleId, CFilterProperties4::kTitle);
    } else {
        ui::UnregisterModuleResources(g_hInst);
    }
}

}  // namespace

// The page has no setup record, so it is registered as a COM class but not as a filter.
CFactoryTemplate g_Templates[] = {
    {u"Ardentis MPEG2 Demux r4", &CLSID_DemuxNGFilter, CDemuxNGFilter::CreateInstance, nullptr, &kSetup},
    {u"Ardentis Demux Property Page", &CLSID_FilterProperties4, CFilterProperties4::CreateInstance, PageResources,
     nullptr},
};
// The base classes find the table and this count by name, so both need external linkage.
int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);

MIVO_EXPORT HRESULT DllRegisterServer() { return AMovieDllRegisterServer2(TRUE); }
MIVO_EXPORT HRESULT DllUnregisterServer() { return AMovieDllRegisterServer2(FALSE); }
