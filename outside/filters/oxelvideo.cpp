// The maker's video-road filters of the source side as one COM server: splitters, the QuickTime parser, video
// decoders, the stream probes, and the generic decoders that stand in for installed codecs.
#include "platform/dshow/dllentry.h"
#include "outside/filters/audiodec.h"
#include "outside/filters/esink.h"
#include "outside/filters/mpegsplit.h"
#include "outside/filters/videodec.h"

namespace {

const REGPINTYPES kMpegIn[] = {{&MEDIATYPE_Stream, &MEDIASUBTYPE_MPEG1System},
                               {&MEDIATYPE_Stream, &MEDIASUBTYPE_MPEG2_PROGRAM},
                               {&MEDIATYPE_Stream, &MEDIASUBTYPE_MPEG1Video}};
const REGPINTYPES kTsIn = {&MEDIATYPE_Stream, &MEDIASUBTYPE_MPEG2_TRANSPORT};
const REGPINTYPES kAnyOut[] = {{&MEDIATYPE_Video, &GUID_NULL}, {&MEDIATYPE_Audio, &GUID_NULL}};
const REGFILTERPINS kMpegSplitterPins[] = {
    {u"Input", FALSE, FALSE, FALSE, FALSE, nullptr, nullptr, 3, kMpegIn},
    {u"Output", FALSE, TRUE, TRUE, TRUE, nullptr, nullptr, 2, kAnyOut},
};
const REGFILTERPINS kTsSplitterPins[] = {
    {u"Input", FALSE, FALSE, FALSE, FALSE, nullptr, nullptr, 1, &kTsIn},
    {u"Output", FALSE, TRUE, TRUE, TRUE, nullptr, nullptr, 2, kAnyOut},
};
const REGFILTERPINS kParserPins[] = {{u"Output", FALSE, TRUE, TRUE, TRUE, nullptr, nullptr, 2, kAnyOut}};

const REGPINTYPES kMpegVideoIn[] = {{&MEDIATYPE_Video, &MEDIASUBTYPE_MPEG1Payload},
                                    {&MEDIATYPE_Video, &MEDIASUBTYPE_MPEG2_VIDEO}};
// {47504A4D-0000-0010-8000-00AA00389B71}
MIVO_FOURCC_GUID(MEDIASUBTYPE_MJPG, 0x47504A4D);
const REGPINTYPES kMjpegIn = {&MEDIATYPE_Video, &MEDIASUBTYPE_MJPG};
const REGPINTYPES kAnyVideo = {&MEDIATYPE_Video, &GUID_NULL};
const REGPINTYPES kAnyAudio = {&MEDIATYPE_Audio, &GUID_NULL};
const REGPINTYPES kYuy2 = {&MEDIATYPE_Video, &MEDIASUBTYPE_YUY2};
const REGPINTYPES kPcm = {&MEDIATYPE_Audio, &MEDIASUBTYPE_PCM};
const REGFILTERPINS kMpegDecoderPins[] = {
    {u"XForm In", FALSE, FALSE, FALSE, FALSE, nullptr, nullptr, 2, kMpegVideoIn},
    {u"XForm Out", FALSE, TRUE, FALSE, FALSE, nullptr, nullptr, 1, &kYuy2},
};
const REGFILTERPINS kMjpegDecoderPins[] = {
    {u"XForm In", FALSE, FALSE, FALSE, FALSE, nullptr, nullptr, 1, &kMjpegIn},
    {u"XForm Out", FALSE, TRUE, FALSE, FALSE, nullptr, nullptr, 1, &kYuy2},
};
const REGFILTERPINS kGenericVideoPins[] = {
    {u"XForm In", FALSE, FALSE, FALSE, FALSE, nullptr, nullptr, 1, &kAnyVideo},
    {u"XForm Out", FALSE, TRUE, FALSE, FALSE, nullptr, nullptr, 1, &kYuy2},
};
const REGFILTERPINS kGenericAudioPins[] = {
    {u"XForm In", FALSE, FALSE, FALSE, FALSE, nullptr, nullptr, 1, &kAnyAudio},
    {u"XForm Out", FALSE, TRUE, FALSE, FALSE, nullptr, nullptr, 1, &kPcm},
};
const REGFILTERPINS kVideoProbePins[] = {{u"Input", TRUE, FALSE, FALSE, FALSE, nullptr, nullptr, 1, &kAnyVideo}};
const REGFILTERPINS kAudioProbePins[] = {{u"Input", TRUE, FALSE, FALSE, FALSE, nullptr, nullptr, 1, &kAnyAudio}};

// Splitters, the parser and the probes are only ever added by class id: intelligent connection and file rendering
// must not pick them. The decoders serve intelligent connection.
const AMOVIESETUP_FILTER kMpegSplitterSetup = {&CLSID_OxelMpegSplitter, u"OXEL MPEG Splitter", MERIT_DO_NOT_USE, 2,
                                               kMpegSplitterPins};
const AMOVIESETUP_FILTER kTsSplitterSetup = {&CLSID_OxelMpegTsSplitter, u"OXEL MPEG TS Splitter", MERIT_DO_NOT_USE, 2,
                                             kTsSplitterPins};
const AMOVIESETUP_FILTER kParserSetup = {&CLSID_QuicktimeParser, u"Quicktime Parser", MERIT_DO_NOT_USE, 1,
                                         kParserPins};
const AMOVIESETUP_FILTER kMpegDecoderSetup = {&CLSID_OxelMpegDecoder, u"OXEL MPEG Decoder", MERIT_NORMAL, 2,
                                              kMpegDecoderPins};
const AMOVIESETUP_FILTER kMjpegDecoderSetup = {&CLSID_OxelMjpegDecoder, u"OXEL MJPEG Decoder", MERIT_NORMAL, 2,
                                               kMjpegDecoderPins};
const AMOVIESETUP_FILTER kGenericVideoSetup = {&CLSID_GenericVideoDecoder, u"Generic Video Decoder", MERIT_NORMAL, 2,
                                               kGenericVideoPins};
const AMOVIESETUP_FILTER kGenericAudioSetup = {&CLSID_GenericAudioDecoder, u"Generic Audio Decoder", MERIT_NORMAL, 2,
                                               kGenericAudioPins};
const AMOVIESETUP_FILTER kVideoProbeSetup = {&CLSID_VideoESink, u"Video ESink", MERIT_DO_NOT_USE, 1, kVideoProbePins};
const AMOVIESETUP_FILTER kAudioProbeSetup = {&CLSID_AudioESink, u"Esink Audio", MERIT_DO_NOT_USE, 1, kAudioProbePins};

}  // namespace

CFactoryTemplate g_Templates[] = {
    {u"OXEL MPEG Splitter", &CLSID_OxelMpegSplitter, COxelMpegSplitter::CreateInstance, nullptr, &kMpegSplitterSetup},
    {u"OXEL MPEG TS Splitter", &CLSID_OxelMpegTsSplitter, COxelTsSplitter::CreateInstance, nullptr, &kTsSplitterSetup},
    {u"Quicktime Parser", &CLSID_QuicktimeParser, CQuicktimeParser::CreateInstance, nullptr, &kParserSetup},
    {u"OXEL MPEG Decoder", &CLSID_OxelMpegDecoder, COxelMpegDecoder::CreateInstance, nullptr, &kMpegDecoderSetup},
    {u"OXEL MJPEG Decoder", &CLSID_OxelMjpegDecoder, COxelMjpegDecoder::CreateInstance, nullptr, &kMjpegDecoderSetup},
    {u"Generic Video Decoder", &CLSID_GenericVideoDecoder, CGenericVideoDecoder::CreateInstance, nullptr,
     &kGenericVideoSetup},
    {u"Generic Audio Decoder", &CLSID_GenericAudioDecoder, CGenericAudioDecoder::CreateInstance, nullptr,
     &kGenericAudioSetup},
    {u"Video ESink", &CLSID_VideoESink, CStreamProbe::CreateVideo, nullptr, &kVideoProbeSetup},
    {u"Esink Audio", &CLSID_AudioESink, CStreamProbe::CreateAudio, nullptr, &kAudioProbeSetup},
};
int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);

MIVO_EXPORT HRESULT DllRegisterServer() { return AMovieDllRegisterServer2(TRUE); }
MIVO_EXPORT HRESULT DllUnregisterServer() { return AMovieDllRegisterServer2(FALSE); }
