// The maker's audio filters as one COM server: decoder, encoder and writers, registered in the filter category.
#include "platform/dshow/dllentry.h"
#include "outside/filters/mp3enc.h"
#include "outside/filters/mpadec.h"
#include "outside/filters/writers.h"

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
const REGPINTYPES kMp3 = {&MEDIATYPE_Audio, &MEDIASUBTYPE_MP3};
const REGFILTERPINS kEncoderPins[] = {
    {u"XForm In", FALSE, FALSE, FALSE, FALSE, nullptr, nullptr, 1, &kPcm},
    {u"XForm Out", FALSE, TRUE, FALSE, FALSE, nullptr, nullptr, 1, &kMp3},
};
// Encoders and writers are only ever added by class id: intelligent connection must not pick them.
const AMOVIESETUP_FILTER kEncoderSetup = {&CLSID_Mp3Encoder, u"MP3 Compressor", MERIT_DO_NOT_USE, 2, kEncoderPins};
const REGPINTYPES kAnything = {&GUID_NULL, &GUID_NULL};
const REGFILTERPINS kWriterPins[] = {{u"in", FALSE, FALSE, FALSE, FALSE, nullptr, nullptr, 1, &kAnything}};
const REGFILTERPINS kWavWriterPins[] = {{u"in", FALSE, FALSE, FALSE, FALSE, nullptr, nullptr, 1, &kPcm}};
const AMOVIESETUP_FILTER kWriterSetup = {&CLSID_OxelFileWriter, u"FileWriter", MERIT_DO_NOT_USE, 1, kWriterPins};
const AMOVIESETUP_FILTER kWavWriterSetup = {&CLSID_WavFileWriter, u"WAV FileWriter", MERIT_DO_NOT_USE, 1,
                                            kWavWriterPins};

}  // namespace

CFactoryTemplate g_Templates[] = {
    {u"OXEL MPEG Audio Decoder", &CLSID_OxelMpegAudioDecoder, CMpegAudioDecoder::CreateInstance, nullptr,
     &kDecoderSetup},
    {u"MP3 Compressor", &CLSID_Mp3Encoder, CMp3Encoder::CreateInstance, nullptr, &kEncoderSetup},
    {u"FileWriter", &CLSID_OxelFileWriter, COxelFileWriter::CreateInstance, nullptr, &kWriterSetup},
    {u"WAV FileWriter", &CLSID_WavFileWriter, CWavFileWriter::CreateInstance, nullptr, &kWavWriterSetup},
};
int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);

MIVO_EXPORT HRESULT DllRegisterServer() { return AMovieDllRegisterServer2(TRUE); }
MIVO_EXPORT HRESULT DllUnregisterServer() { return AMovieDllRegisterServer2(FALSE); }
