// The DV filter library's classes and their registration.
#include "filters/transform/dv/dv_decoder.h"
#include "filters/transform/dv/dv_encoder.h"
#include "platform/dshow/dllentry.h"
#include "platform/dshow/uuids.h"

namespace {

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
constexpr DWORD kMeritDoNotUse = 0x200000;
const AMOVIESETUP_FILTER kDecoderSetup = {&CLSID_DVDecoderFilter, u"Ardentis DV Decoder", kMeritDoNotUse, 2,
                                          kDecoderPins};
const AMOVIESETUP_FILTER kEncoderSetup = {&CLSID_DVEncoderFilter, u"Ardentis DV Encoder", kMeritDoNotUse, 2,
                                          kEncoderPins};

}  // namespace

CFactoryTemplate g_Templates[] = {
    {u"Ardentis DV Decoder", &CLSID_DVDecoderFilter, CDVDecoderFilter::CreateInstance, nullptr, &kDecoderSetup},
    {u"Ardentis DV Encoder", &CLSID_DVEncoderFilter, CDVEncoderFilter::CreateInstance, nullptr, &kEncoderSetup},
};
int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);

MIVO_EXPORT HRESULT DllRegisterServer() { return AMovieDllRegisterServer2(TRUE); }
MIVO_EXPORT HRESULT DllUnregisterServer() { return AMovieDllRegisterServer2(FALSE); }
