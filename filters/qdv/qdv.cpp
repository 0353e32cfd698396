// The platform's DV video decoder as a COM server of its own: it decodes with the project's DV decoder, so it
// lives above the codecs rather than among the platform's other system filters (qmedia.so).
#include "filters/qdv/dvdec.h"
#include "platform/dshow/dllentry.h"

namespace {

const REGPINTYPES kDvDecoderIn[] = {{&MEDIATYPE_Video, &MEDIASUBTYPE_dvsd}, {&MEDIATYPE_Video, &MEDIASUBTYPE_dv25},
                                    {&MEDIATYPE_Video, &MEDIASUBTYPE_dv50}, {&MEDIATYPE_Video, &MEDIASUBTYPE_dvsl}};
const REGPINTYPES kYuy2 = {&MEDIATYPE_Video, &MEDIASUBTYPE_YUY2};
const REGFILTERPINS kDvDecoderPins[] = {
    {u"XForm In", FALSE, FALSE, FALSE, FALSE, nullptr, nullptr, 4, kDvDecoderIn},
    {u"XForm Out", FALSE, TRUE, FALSE, FALSE, nullptr, nullptr, 1, &kYuy2},
};
const AMOVIESETUP_FILTER kDvDecoderSetup = {&CLSID_DVVideoCodec, u"DV Video Decoder", MERIT_NORMAL, 2,
                                            kDvDecoderPins};

}  // namespace

CFactoryTemplate g_Templates[] = {
    {u"DV Video Decoder", &CLSID_DVVideoCodec, CDvVideoDecoder::CreateInstance, nullptr, &kDvDecoderSetup},
};
int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);

MIVO_EXPORT HRESULT DllRegisterServer() { return AMovieDllRegisterServer2(TRUE); }
MIVO_EXPORT HRESULT DllUnregisterServer() { return AMovieDllRegisterServer2(FALSE); }
