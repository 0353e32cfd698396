// The platform's media system filters that the audio road needs, as one COM server.
#include "platform/dshow/dllentry.h"
#include "platform/dshow/filters/media/avisource.h"
#include "platform/dshow/filters/media/mpeg1split.h"

namespace {

const REGPINTYPES kMpegIn[] = {{&MEDIATYPE_Stream, &MEDIASUBTYPE_MPEG1System},
                               {&MEDIATYPE_Stream, &MEDIASUBTYPE_MPEG1Video},
                               {&MEDIATYPE_Stream, &MEDIASUBTYPE_MPEG1Audio}};
const REGPINTYPES kVideoOut = {&MEDIATYPE_Video, &MEDIASUBTYPE_MPEG1Payload};
const REGPINTYPES kAudioOut = {&MEDIATYPE_Audio, &MEDIASUBTYPE_MPEG1AudioPayload};
const REGFILTERPINS kSplitterPins[] = {
    {u"Input", FALSE, FALSE, FALSE, FALSE, nullptr, nullptr, 3, kMpegIn},
    {u"Video", FALSE, TRUE, TRUE, FALSE, nullptr, nullptr, 1, &kVideoOut},
    {u"Audio", FALSE, TRUE, TRUE, FALSE, nullptr, nullptr, 1, &kAudioOut},
};
const AMOVIESETUP_FILTER kSplitterSetup = {&CLSID_MPEG1Splitter, u"MPEG-I Stream Splitter", MERIT_NORMAL, 3,
                                           kSplitterPins};
// The AVI/WAV source and the AVI splitter: any number of audio and video outputs.
const REGPINTYPES kAnyStream[] = {{&MEDIATYPE_Audio, &GUID_NULL}, {&MEDIATYPE_Video, &GUID_NULL}};
const REGFILTERPINS kSourcePins[] = {{u"Output", FALSE, TRUE, FALSE, TRUE, nullptr, nullptr, 2, kAnyStream}};
const REGPINTYPES kAviIn = {&MEDIATYPE_Stream, &MEDIASUBTYPE_Avi};
const REGFILTERPINS kAviSplitterPins[] = {
    {u"input pin", FALSE, FALSE, FALSE, FALSE, nullptr, nullptr, 1, &kAviIn},
    {u"Output", FALSE, TRUE, TRUE, TRUE, nullptr, nullptr, 2, kAnyStream},
};
const AMOVIESETUP_FILTER kAviSplitterSetup = {&CLSID_AviSplitter, u"AVI Splitter", MERIT_NORMAL, 2, kAviSplitterPins};
const AMOVIESETUP_FILTER kSourceSetup = {&CLSID_AVIDoc, u"File Source (AVI/WAV)", MERIT_UNLIKELY, 1, kSourcePins};

}  // namespace

CFactoryTemplate g_Templates[] = {
    {u"MPEG-I Stream Splitter", &CLSID_MPEG1Splitter, CMpeg1Splitter::CreateInstance, nullptr, &kSplitterSetup},
    {u"File Source (AVI/WAV)", &CLSID_AVIDoc, CAviWavSource::CreateInstance, nullptr, &kSourceSetup},
    {u"AVI Splitter", &CLSID_AviSplitter, CAviWavSource::CreateSplitter, nullptr, &kAviSplitterSetup},
};
int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);

MIVO_EXPORT HRESULT DllRegisterServer() { return AMovieDllRegisterServer2(TRUE); }
MIVO_EXPORT HRESULT DllUnregisterServer() { return AMovieDllRegisterServer2(FALSE); }
