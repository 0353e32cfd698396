// The maker's video-road filters of the sink side as one COM server: the video scaler and resampler, the MPEG
// video and audio encoders and the program-stream multiplexer. All are added by class id only.
#include "platform/dshow/dllentry.h"
#include "outside/filters/mpaenc.h"
#include "outside/filters/mpegenc.h"
#include "outside/filters/mpegmux.h"
#include "outside/filters/vresampler.h"
#include "outside/filters/vscaler.h"

namespace {

const REGPINTYPES kRawVideo[] = {{&MEDIATYPE_Video, &MEDIASUBTYPE_YUY2}, {&MEDIATYPE_Video, &MEDIASUBTYPE_I420}};
const REGPINTYPES kMpegVideo[] = {{&MEDIATYPE_Video, &MEDIASUBTYPE_MPEG1Payload},
                                  {&MEDIATYPE_Video, &MEDIASUBTYPE_MPEG2_VIDEO}};
const REGPINTYPES kPcm = {&MEDIATYPE_Audio, &MEDIASUBTYPE_PCM};
const REGPINTYPES kMpegAudio = {&MEDIATYPE_Audio, &MEDIASUBTYPE_MPEG1AudioPayload};
const REGPINTYPES kProgram[] = {{&MEDIATYPE_Stream, &MEDIASUBTYPE_MPEG2_PROGRAM},
                                {&MEDIATYPE_Stream, &MEDIASUBTYPE_MPEG1System}};
const REGFILTERPINS kScalerPins[] = {
    {u"XForm In", FALSE, FALSE, FALSE, FALSE, nullptr, nullptr, 2, kRawVideo},
    {u"XForm Out", FALSE, TRUE, FALSE, FALSE, nullptr, nullptr, 2, kRawVideo},
};
const REGFILTERPINS kEncoderPins[] = {
    {u"XForm In", FALSE, FALSE, FALSE, FALSE, nullptr, nullptr, 2, kRawVideo},
    {u"XForm Out", FALSE, TRUE, FALSE, FALSE, nullptr, nullptr, 2, kMpegVideo},
};
const REGFILTERPINS kAudioPins[] = {
    {u"XForm In", FALSE, FALSE, FALSE, FALSE, nullptr, nullptr, 1, &kPcm},
    {u"XForm Out", FALSE, TRUE, FALSE, FALSE, nullptr, nullptr, 1, &kMpegAudio},
};
const REGFILTERPINS kMuxPins[] = {
    {u"Video", FALSE, FALSE, FALSE, FALSE, nullptr, nullptr, 2, kMpegVideo},
    {u"Audio", FALSE, FALSE, FALSE, FALSE, nullptr, nullptr, 1, &kMpegAudio},
    {u"Output", FALSE, TRUE, FALSE, FALSE, nullptr, nullptr, 2, kProgram},
};
const AMOVIESETUP_FILTER kScalerSetup = {&CLSID_VideoScaler, u"VideoScaler", MERIT_DO_NOT_USE, 2, kScalerPins};
const AMOVIESETUP_FILTER kResamplerSetup = {&CLSID_VideoResampler, u"Video Resampler", MERIT_DO_NOT_USE, 2,
                                            kScalerPins};
const AMOVIESETUP_FILTER kEncoderSetup = {&CLSID_MpegEncoder, u"MPEG Encoder", MERIT_DO_NOT_USE, 2, kEncoderPins};
const AMOVIESETUP_FILTER kAudioSetup = {&CLSID_MpegAudioCompressor, u"MPEG Audio Compressor", MERIT_DO_NOT_USE, 2,
                                        kAudioPins};
const AMOVIESETUP_FILTER kMuxSetup = {&CLSID_OxelMultiplexor, u"OXEL MPEG Multiplexor", MERIT_DO_NOT_USE, 3,
                                      kMuxPins};

}  // namespace

CFactoryTemplate g_Templates[] = {
    {u"VideoScaler", &CLSID_VideoScaler, CVideoScaler::CreateInstance, nullptr, &kScalerSetup},
    {u"Video Resampler", &CLSID_VideoResampler, CVideoResampler::CreateInstance, nullptr, &kResamplerSetup},
    {u"MPEG Encoder", &CLSID_MpegEncoder, CMpegEncoder::CreateInstance, nullptr, &kEncoderSetup},
    {u"MPEG Audio Compressor", &CLSID_MpegAudioCompressor, CMpegAudioCompressor::CreateInstance, nullptr,
     &kAudioSetup},
    {u"OXEL MPEG Multiplexor", &CLSID_OxelMultiplexor, COxelMultiplexor::CreateInstance, nullptr, &kMuxSetup},
};
int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);

MIVO_EXPORT HRESULT DllRegisterServer() { return AMovieDllRegisterServer2(TRUE); }
MIVO_EXPORT HRESULT DllUnregisterServer() { return AMovieDllRegisterServer2(FALSE); }
