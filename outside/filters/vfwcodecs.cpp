// The installed MPEG-4 video compressors as one COM server: the MPEG-4 part 2 compressor is listed in the video
// compressor category (where the converter looks for one by name), the MP42 compressor among the registered
// filters under its friendly name (the converter's fallback).
#include "outside/filters/mpeg4enc.h"
#include "platform/com/objbase.h"
#include "platform/dshow/dllentry.h"
#include "platform/dshow/fmapper.h"

namespace {

const REGPINTYPES kRawVideo[] = {{&MEDIATYPE_Video, &MEDIASUBTYPE_YUY2}, {&MEDIATYPE_Video, &MEDIASUBTYPE_I420}};
const REGPINTYPES kCompressed = {&MEDIATYPE_Video, &GUID_NULL};
const REGFILTERPINS kPins[] = {
    {u"Input", FALSE, FALSE, FALSE, FALSE, nullptr, nullptr, 2, kRawVideo},
    {u"Output", FALSE, TRUE, FALSE, FALSE, nullptr, nullptr, 1, &kCompressed},
};
// Compressors are chosen by name, never by intelligent connection.
const AMOVIESETUP_FILTER kMp42Setup = {&CLSID_Mp42Compressor, kMp42CompressorName, MERIT_DO_NOT_USE, 2, kPins};

}  // namespace

CFactoryTemplate g_Templates[] = {
    {kMpeg4CompressorName, &CLSID_Mpeg4Compressor, CMpeg4Compressor::CreateMpeg4, nullptr, nullptr},
    {kMp42CompressorName, &CLSID_Mp42Compressor, CMpeg4Compressor::CreateMp42, nullptr, &kMp42Setup},
};
int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);

namespace {

// The category entry of the MPEG-4 part 2 compressor.
HRESULT RegisterInCategory(BOOL bRegister) {
    IFilterMapper2* mapper = nullptr;
    HRESULT hr = CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper2,
                                  reinterpret_cast<void**>(&mapper));
    if (FAILED(hr)) return hr;
    if (bRegister) {
        REGFILTER2 rf2{};
        rf2.dwVersion = 1;
        rf2.dwMerit = MERIT_DO_NOT_USE;
        rf2.cPins = 2;
        rf2.rgPins = kPins;
        hr = mapper->RegisterFilter(CLSID_Mpeg4Compressor, kMpeg4CompressorName, nullptr, &CLSID_VideoCompressorCategory,
                                    nullptr, &rf2);
    } else {
        mapper->UnregisterFilter(&CLSID_VideoCompressorCategory, nullptr, CLSID_Mpeg4Compressor);
    }
    mapper->Release();
    return hr;
}

}  // namespace

MIVO_EXPORT HRESULT DllRegisterServer() {
    const HRESULT hr = AMovieDllRegisterServer2(TRUE);
    return FAILED(hr) ? hr : RegisterInCategory(TRUE);
}

MIVO_EXPORT HRESULT DllUnregisterServer() {
    RegisterInCategory(FALSE);
    return AMovieDllRegisterServer2(FALSE);
}
