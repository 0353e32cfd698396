// The maker's audio filters as one COM server: decoder, encoder and writers, registered in the filter category.
#include "platform/dshow/dllentry.h"
#include "outside/filters/mpadec.h"

namespace {

const REGPINTYPES kMpegIn[] = {{&MEDIATYPE_Audio, &MEDIASUBTYPE_MPEG1AudioPayload},
                               {&MEDIATYPE_Audio, &MEDIASUBTYPE_MP3},
                               {&MEDIATYPE_Audio, &MEDIASUBTYPE_MPEG1Payload}};
const REGPINTYPES kPcm = {&MEDIATYPE_Audio, &MEDIASUBTYPE_PCM};
const REGFILTERPINS kDecoderPins[] = {
    {u"XForm In", FALSE, FALSE, FALSE, FALSE, nullptr, nullptr, 3, kMpegIn},
    {u"XForm Out", FALSE, TRUE, FALSE, FALSE, nullptr, nullptr, 1, &kPcm},
};
const AMOVIESETUP_FILTER kDecoderSetup = {&CLSID_OxelMpegAudioDecoder, u"OXEL MPEG Audio Decoder", MERIT_NORMAL, 2,
                                          kDecoderPins};

}  // namespace

CFactoryTemplate g_Templates[] = {
    {u"OXEL MPEG Audio Decoder", &CLSID_OxelMpegAudioDecoder, CMpegAudioDecoder::CreateInstance, nullptr,
     &kDecoderSetup},
};
int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);

MIVO_EXPORT HRESULT DllRegisterServer() { return AMovieDllRegisterServer2(TRUE); }
MIVO_EXPORT HRESULT DllUnregisterServer() { return AMovieDllRegisterServer2(FALSE); }
