// The platform's media system filters that the audio road needs, as one COM server.
#include "platform/dshow/dllentry.h"
#include "platform/dshow/filters/media/mpeg1split.h"

namespace {

const REGPINTYPES kMpegIn[] = {{&MEDIATYPE_Stream, &MEDIASUBTYPE_MPEG1Audio}};
const REGPINTYPES kAudioOut = {&MEDIATYPE_Audio, &MEDIASUBTYPE_MPEG1AudioPayload};
const REGFILTERPINS kSplitterPins[] = {
    {u"Input", FALSE, FALSE, FALSE, FALSE, nullptr, nullptr, 1, kMpegIn},
    {u"Output", FALSE, TRUE, TRUE, FALSE, nullptr, nullptr, 1, &kAudioOut},
};
const AMOVIESETUP_FILTER kSplitterSetup = {&CLSID_MPEG1Splitter, u"MPEG-I Stream Splitter", MERIT_NORMAL, 2,
                                           kSplitterPins};

}  // namespace

CFactoryTemplate g_Templates[] = {
    {u"MPEG-I Stream Splitter", &CLSID_MPEG1Splitter, CMpeg1Splitter::CreateInstance, nullptr, &kSplitterSetup},
};
int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);

MIVO_EXPORT HRESULT DllRegisterServer() { return AMovieDllRegisterServer2(TRUE); }
MIVO_EXPORT HRESULT DllUnregisterServer() { return AMovieDllRegisterServer2(FALSE); }
