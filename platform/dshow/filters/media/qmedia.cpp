// The platform's media system filters (splitters, parsers, the DV splitter, the DV video encoder, the AVI
// multiplexer), as one COM server. The DV video decoder is served by qdv.so (filters/qdv), whose engine is the
// project's own DV decoder.
#include "platform/dshow/dllentry.h"
#include "platform/dshow/filters/media/avimux.h"
#include "platform/dshow/filters/media/avisource.h"
#include "platform/dshow/filters/media/dvenc.h"
#include "platform/dshow/filters/media/dvsplit.h"
#include "platform/dshow/filters/media/mpeg1split.h"
#include "platform/dshow/filters/media/mpeg2split.h"

namespace {

// The three stream subtypes the splitter's input is registered for. The pin entry that uses this
// array carries its length as a plain 3, so a subtype added here is not registered until that
// number grows too.
const REGPINTYPES kMpegIn[] = {{&MEDIATYPE_Stream, &MEDIASUBTYPE_MPEG1System},
                               {&MEDIATYPE_Stream, &MEDIASUBTYPE_MPEG1Video},
                               {&MEDIATYPE_Stream, &MEDIASUBTYPE_MPEG1Audio}};
const REGPINTYPES kVideoOut = {&MEDIATYPE_Video, &MEDIASUBTYPE_MPEG1Payload};
const REGPINTYPES kAudioOut = {&MEDIATYPE_Audio, &MEDIASUBTYPE_MPEG1AudioPayload};
// The four flags of a pin are, in order: rendered, output, may be absent, may occur more than
// once. Video and Audio both have the third set, since an input of pure MPEG-1 video or pure
// MPEG-1 audio gives one of them and not the other.
const REGFILTERPINS kSplitterPins[] = {
    {u"Input", FALSE, FALSE, FALSE, FALSE, nullptr, nullptr, 3, kMpegIn},
    {u"Video", FALSE, TRUE, TRUE, FALSE, nullptr, nullptr, 1, &kVideoOut},
    {u"Audio", FALSE, TRUE, TRUE, FALSE, nullptr, nullptr, 1, &kAudioOut},
};
// The number after the merit is the length of the pin array that follows. MERIT_NORMAL lets the
// graph builder pick the filter by itself when it connects pins.
const AMOVIESETUP_FILTER kSplitterSetup = {&CLSID_MPEG1Splitter, u"MPEG-I Stream Splitter", MERIT_NORMAL, 3,
                                           kSplitterPins};
// The AVI/WAV source and the AVI splitter: any number of audio and video outputs.
const REGPINTYPES kAnyStream[] = {{&MEDIATYPE_Audio, &GUID_NULL}, {&MEDIATYPE_Video, &GUID_NULL}};
// Unlike the splitters' "Output" pins, this one may not be absent, though it may occur many times:
// a source has at least one stream to give.
const REGFILTERPINS kSourcePins[] = {{u"Output", FALSE, TRUE, FALSE, TRUE, nullptr, nullptr, 2, kAnyStream}};
const REGPINTYPES kAviIn = {&MEDIATYPE_Stream, &MEDIASUBTYPE_Avi};
const REGFILTERPINS kAviSplitterPins[] = {
    {u"input pin", FALSE, FALSE, FALSE, FALSE, nullptr, nullptr, 1, &kAviIn},
    {u"Output", FALSE, TRUE, TRUE, TRUE, nullptr, nullptr, 2, kAnyStream},
};
const AMOVIESETUP_FILTER kAviSplitterSetup = {&CLSID_AviSplitter, u"AVI Splitter", MERIT_NORMAL, 2, kAviSplitterPins};
// MERIT_UNLIKELY ranks the source below filters of normal merit, so the graph builder tries those
// first.
const AMOVIESETUP_FILTER kSourceSetup = {&CLSID_AVIDoc, u"File Source (AVI/WAV)", MERIT_UNLIKELY, 1, kSourcePins};

const REGPINTYPES kMpeg2In = {&MEDIATYPE_Stream, &MEDIASUBTYPE_MPEG2_PROGRAM};
// GUID_NULL as subtype is a wildcard. Video is registered as MPEG-2 alone, while the audio may be
// of any kind.
const REGPINTYPES kMpeg2Out[] = {{&MEDIATYPE_Video, &MEDIASUBTYPE_MPEG2_VIDEO}, {&MEDIATYPE_Audio, &GUID_NULL}};
const REGFILTERPINS kMpeg2Pins[] = {
    {u"Input", FALSE, FALSE, FALSE, FALSE, nullptr, nullptr, 1, &kMpeg2In},
    {u"Output", FALSE, TRUE, TRUE, TRUE, nullptr, nullptr, 2, kMpeg2Out},
};
const AMOVIESETUP_FILTER kMpeg2Setup = {&CLSID_MPEG2Splitter, u"MPEG-2 Splitter", MERIT_NORMAL, 2, kMpeg2Pins};
const REGPINTYPES kAc3In = {&MEDIATYPE_Stream, &MEDIASUBTYPE_DOLBY_AC3};
const REGPINTYPES kAc3Out = {&MEDIATYPE_Audio, &MEDIASUBTYPE_DOLBY_AC3};
// The subtype is the same on both pins. What changes is the major type: a byte stream goes in and
// typed audio comes out.
const REGFILTERPINS kAc3Pins[] = {
    {u"Input", FALSE, FALSE, FALSE, FALSE, nullptr, nullptr, 1, &kAc3In},
    {u"Audio", FALSE, TRUE, FALSE, FALSE, nullptr, nullptr, 1, &kAc3Out},
};
const AMOVIESETUP_FILTER kAc3Setup = {&CLSID_AC3Parser, u"AC3 Parser Filter", MERIT_NORMAL, 2, kAc3Pins};

const REGPINTYPES kDvIn = {&MEDIATYPE_Interleaved, &MEDIASUBTYPE_dvsd};
const REGPINTYPES kDvVideo = {&MEDIATYPE_Video, &MEDIASUBTYPE_dvsd};
const REGPINTYPES kPcm = {&MEDIATYPE_Audio, &MEDIASUBTYPE_PCM};
// Neither output is flagged as absent or repeated, so the registry describes one video and one
// audio pin.
const REGFILTERPINS kDvSplitterPins[] = {
    {u"Input", FALSE, FALSE, FALSE, FALSE, nullptr, nullptr, 1, &kDvIn},
    {u"DVVidOut0", FALSE, TRUE, FALSE, FALSE, nullptr, nullptr, 1, &kDvVideo},
    {u"AudOut00", FALSE, TRUE, FALSE, FALSE, nullptr, nullptr, 1, &kPcm},
};
const AMOVIESETUP_FILTER kDvSplitterSetup = {&CLSID_DVSplitter, u"DV Splitter", MERIT_NORMAL, 3, kDvSplitterPins};
const REGPINTYPES kYuy2 = {&MEDIATYPE_Video, &MEDIASUBTYPE_YUY2};
// The output shares kDvVideo with the DV splitter's video pin, so a change to that type alters the
// registration of both filters.
const REGFILTERPINS kDvEncoderPins[] = {
    {u"XForm In", FALSE, FALSE, FALSE, FALSE, nullptr, nullptr, 1, &kYuy2},
    {u"XForm Out", FALSE, TRUE, FALSE, FALSE, nullptr, nullptr, 1, &kDvVideo},
};
// MERIT_DO_NOT_USE keeps the encoder out of automatic graph building; an application has to add it
// by its CLSID. Otherwise the builder could slip a lossy encoding step between two pins that
// merely failed to connect directly.
const AMOVIESETUP_FILTER kDvEncoderSetup = {&CLSID_DVVideoEnc, u"DV Video Encoder", MERIT_DO_NOT_USE, 2,
                                            kDvEncoderPins};
// Both GUIDs are wildcards, so the multiplexer's registration rules out no input type; whether a
// type is accepted is settled when the pins connect.
const REGPINTYPES kAnything = {&GUID_NULL, &GUID_NULL};
const REGPINTYPES kAviOut = {&MEDIATYPE_Stream, &MEDIASUBTYPE_Avi};
const REGFILTERPINS kAviMuxPins[] = {
    {u"Input 01", FALSE, FALSE, FALSE, TRUE, nullptr, nullptr, 1, &kAnything},
    {u"AVI Out", FALSE, TRUE, FALSE, FALSE, nullptr, nullptr, 1, &kAviOut},
};
const AMOVIESETUP_FILTER kAviMuxSetup = {&CLSID_AviDest, u"AVI Mux", MERIT_DO_NOT_USE, 2, kAviMuxPins};

}  // namespace

// The class factory looks up a requested CLSID here and calls the entry's creation function, and
// registration walks the same entries for their setup data. The table stands outside the unnamed
// namespace because the server's entry code finds it by this name. AVI/WAV source and AVI splitter
// are one class with two creation functions, so the CLSID decides which role an object takes.
CFactoryTemplate g_Templates[] = {
    {u"MPEG-I Stream Splitter", &CLSID_MPEG1Splitter, CMpeg1Splitter::CreateInstance, nullptr, &kSplitterSetup},
    {u"File Source (AVI/WAV)", &CLSID_AVIDoc, CAviWavSource::CreateInstance, nullptr, &kSourceSetup},
    {u"AVI Splitter", &CLSID_AviSplitter, CAviWavSource::CreateSplitter, nullptr, &kAviSplitterSetup},
    {u"MPEG-2 Splitter", &CLSID_MPEG2Splitter, CMpeg2Splitter::CreateInstance, nullptr, &kMpeg2Setup},
    {u"AC3 Parser Filter", &CLSID_AC3Parser, CAc3Parser::CreateInstance, nullptr, &kAc3Setup},
    {u"DV Splitter", &CLSID_DVSplitter, CDvSplitter::CreateInstance, nullptr, &kDvSplitterSetup},
    {u"DV Video Encoder", &CLSID_DVVideoEnc, CDvVideoEncoder::CreateInstance, nullptr, &kDvEncoderSetup},
    {u"AVI Mux", &CLSID_AviDest, CAviMux::CreateInstance, nullptr, &kAviMuxSetup},
};
// Derived from the array, so an entry added to or removed from the table needs no second edit.
int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);

// TRUE registers and FALSE removes what the table's entries describe, so a filter without an entry
// there is not registered.
MIVO_EXPORT HRESULT DllRegisterServer() { return AMovieDllRegisterServer2(TRUE); }
MIVO_EXPORT HRESULT DllUnregisterServer() { return AMovieDllRegisterServer2(FALSE); }
