// The MPEG video decoder filter library's class and its registration.
#include "filters/transform/mpegvideo/mpeg_video_decoder.h"
#include "platform/dshow/dllentry.h"
#include "platform/dshow/uuids.h"

namespace {

// The null subtype acts as a wildcard, so both pins are registered for video of whatever subtype.
const REGPINTYPES kAnyVideo = {&MEDIATYPE_Video, &GUID_NULL};
// Each row's second flag marks the output pin. kSetup repeats the row count as a literal 2, so
// adding a pin means changing both.
const REGFILTERPINS kPins[] = {
    {u"Input", FALSE, FALSE, FALSE, FALSE, nullptr, u"Output", 1, &kAnyVideo},
    {u"Output", FALSE, TRUE, FALSE, FALSE, nullptr, u"Input", 1, &kAnyVideo},
};
// A merit below normal makes automatic graph building try higher-ranked decoders first.
constexpr DWORD kMeritUnlikely = 0x400000;
const AMOVIESETUP_FILTER kSetup = {&CLSID_MpegVideoDecoderFilter, u"Ardentis MPEG Video Decoder", kMeritUnlikely, 2,
                                   kPins};

}  // namespace

// The DirectShow base classes find this table and its count by these exact global names, for class
// creation and registration alike.
CFactoryTemplate g_Templates[] = {
    {u"Ardentis MPEG Video Decoder", &CLSID_MpegVideoDecoderFilter, CMpegVideoDecoderFilter::CreateInstance, nullptr,
     &kSetup},
};
int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);

MIVO_EXPORT HRESULT DllRegisterServer() { return AMovieDllRegisterServer2(TRUE); }
MIVO_EXPORT HRESULT DllUnregisterServer() { return AMovieDllRegisterServer2(FALSE); }
