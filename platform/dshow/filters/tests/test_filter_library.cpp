// A filter library for the registration tests: registered through its DllRegisterServer, found by the
// mapper and created through COM like any installed filter.
#include "platform/dshow/dllentry.h"
#include "platform/dshow/tests/test_filters.h"

using namespace dstest;

namespace {

MIVO_GUID(CLSID_Resizer, 0x1A2B3C31, 0x0000, 0x4000, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x31);
MIVO_GUID(CLSID_Refuser, 0x1A2B3C32, 0x0000, 0x4000, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x32);
MIVO_GUID(CLSID_Forbidden, 0x1A2B3C33, 0x0000, 0x4000, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x33);

// Turns 64-byte PCM samples into a 128-byte-sample type.
CUnknown* CreateResizer(LPUNKNOWN, HRESULT*) {
    auto* f = new XorTransform();
    f->proposed = PcmType(128);
    return f;
}
// Registered for PCM, but takes nothing when asked.
class Refuser final : public CTransInPlaceFilter {
public:
    Refuser() : CTransInPlaceFilter("Refuser", nullptr, CLSID_Refuser, nullptr) {}
    HRESULT Transform(IMediaSample*) override { return S_OK; }
    HRESULT CheckInputType(const CMediaType*) override { return VFW_E_TYPE_NOT_ACCEPTED; }
};
CUnknown* CreateRefuser(LPUNKNOWN, HRESULT*) { return new Refuser(); }

const REGPINTYPES kPcm = {&MEDIATYPE_Audio, &MEDIASUBTYPE_PCM};
const REGFILTERPINS kPins[] = {
    {u"In", FALSE, FALSE, FALSE, FALSE, nullptr, nullptr, 1, &kPcm},
    {u"Out", FALSE, TRUE, FALSE, FALSE, nullptr, nullptr, 1, &kPcm},
};
const AMOVIESETUP_FILTER kResizer = {&CLSID_Resizer, u"Test Resizer", MERIT_NORMAL, 2, kPins};
const AMOVIESETUP_FILTER kRefuser = {&CLSID_Refuser, u"Test Refuser", MERIT_PREFERRED, 2, kPins};
const AMOVIESETUP_FILTER kForbidden = {&CLSID_Forbidden, u"Test Forbidden", MERIT_DO_NOT_USE, 2, kPins};

}  // namespace

CFactoryTemplate g_Templates[] = {
    {u"Test Resizer", &CLSID_Resizer, CreateResizer, nullptr, &kResizer},
    {u"Test Refuser", &CLSID_Refuser, CreateRefuser, nullptr, &kRefuser},
    {u"Test Forbidden", &CLSID_Forbidden, CreateResizer, nullptr, &kForbidden},
};
int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);

MIVO_EXPORT HRESULT DllRegisterServer() { return AMovieDllRegisterServer2(TRUE); }
MIVO_EXPORT HRESULT DllUnregisterServer() { return AMovieDllRegisterServer2(FALSE); }
