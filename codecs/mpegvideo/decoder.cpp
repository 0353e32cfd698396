// mpvmod2: the in-process COM server around the decoding engine.
#include <memory>
#include <new>

#include "codecs/mpegvideo/core.h"
#include "codecs/mpegvideo/idecoder.h"
#include "platform/com/dispatch.h"
#include "platform/com/factory.h"

namespace {

// The processor is examined once, when the library is loaded.
__attribute__((constructor)) void ProcessAttach() { mpv::ProcessCpuFeatures(); }

class CDecoder final : public CUnknown, public com::DispatchImpl<IDecoder, CDecoder> {
public:
    DECLARE_IUNKNOWN

    explicit CDecoder(LPUNKNOWN outer) : CUnknown("Decoder", outer) {
        m_core.reset(new (std::nothrow) mpv::VideoDecoderCore);
        if (m_core && !m_core->Valid()) m_core.reset();
        if (m_core) m_core->routines = &mpv::SelectRoutineTable(mpv::ProcessCpuFeatures());
    }

    static CUnknown* Create(LPUNKNOWN outer, HRESULT* phr) {
        auto* obj = new (std::nothrow) CDecoder(outer);
        if (!obj) *phr = E_OUTOFMEMORY;
        return obj;
    }

    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
        if (IsEqualIID(riid, IID_IDecoder) || IsEqualIID(riid, IID_IDispatch))
            return GetInterface(static_cast<IDecoder*>(this), ppv);
        return CUnknown::NonDelegatingQueryInterface(riid, ppv);
    }

    STDMETHODIMP Init() override {
        if (!m_core) return E_OUTOFMEMORY;
        m_core->Init();
        return S_OK;
    }
    STDMETHODIMP DeInit() override {
        if (!m_core) return E_OUTOFMEMORY;
        m_core->DeInit();
        return S_OK;
    }
    STDMETHODIMP Decode(LONG lLastFrame, BYTE* pdata, LONG lDataLen, BYTE* pBitmap, LONG lFrameMode,
                        LONG /*lQuality*/, LONG* plConsumed, LONG* plResult) override {
        if (!m_core) return E_OUTOFMEMORY;
        if (plConsumed) *plConsumed = -1;
        if (plResult) *plResult = E_FAIL;
        int32_t consumed = -1;
        if (m_core->DecodeStream(lLastFrame, pdata, lDataLen, pBitmap, lFrameMode, &consumed)) {
            if (plResult) *plResult = S_OK;
            if (plConsumed) *plConsumed = consumed;
        }
        return S_OK;
    }
    STDMETHODIMP SetupStride(LONG lStride) override {
        if (!m_core) return E_OUTOFMEMORY;
        m_core->SetupStride(lStride);
        return S_OK;
    }
    STDMETHODIMP SetupHeight(LONG lHeight) override {
        if (!m_core) return E_OUTOFMEMORY;
        m_core->SetupHeight(lHeight);
        return S_OK;
    }
    STDMETHODIMP SetOutputFormat(LONG bUseQuarterSize, LONG lPixelFormat) override {
        if (!m_core) return E_OUTOFMEMORY;
        return m_core->SetOutputFormat(bUseQuarterSize, lPixelFormat) ? S_OK : E_INVALIDARG;
    }

    static const com::DispatchInterface& Table() {
        static const com::DispatchInterface table{
            IID_IDecoder,
            "IDecoder",
            "IDecoder Interface",
            {
                {u"Init", 1, "method Init", {},
                 [](void* self, VARIANT*) { return static_cast<IDecoder*>(self)->Init(); }},
                {u"DeInit", 2, "method DeInit", {},
                 [](void* self, VARIANT*) { return static_cast<IDecoder*>(self)->DeInit(); }},
                {u"Decode", 3, "method Decode",
                 {{u"lLastFrame", VT_I4}, {u"pdata", VT_UI1 | VT_BYREF}, {u"lDataLen", VT_I4},
                  {u"pBitmap", VT_UI1 | VT_BYREF}, {u"lFrameMode", VT_I4}, {u"lQuality", VT_I4},
                  {u"plConsumed", VT_I4 | VT_BYREF}, {u"plResult", VT_I4 | VT_BYREF}},
                 [](void* self, VARIANT* a) {
                     return static_cast<IDecoder*>(self)->Decode(a[0].lVal, a[1].pbVal, a[2].lVal,
                                                                 a[3].pbVal, a[4].lVal, a[5].lVal,
                                                                 a[6].plVal, a[7].plVal);
                 }},
                {u"SetupStride", 4, "method SetupStride", {{u"lStride", VT_I4}},
                 [](void* self, VARIANT* a) {
                     return static_cast<IDecoder*>(self)->SetupStride(a[0].lVal);
                 }},
                {u"SetupHeight", 5, "method SetupHeight", {{u"lHeight", VT_I4}},
                 [](void* self, VARIANT* a) {
                     return static_cast<IDecoder*>(self)->SetupHeight(a[0].lVal);
                 }},
                {u"SetOutputFormat", 6, "method SetOutputFormat",
                 {{u"bUseQuarterSize", VT_I4}, {u"lPixelFormat", VT_I4}},
                 [](void* self, VARIANT* a) {
                     return static_cast<IDecoder*>(self)->SetOutputFormat(a[0].lVal, a[1].lVal);
                 }},
            }};
        return table;
    }

private:
    ~CDecoder() override = default;
    std::unique_ptr<mpv::VideoDecoderCore> m_core;
};

const com::ClassEntry kClasses[] = {{&CLSID_Decoder, &CDecoder::Create}};

}  // namespace

// Facts of the type library the server registers.
extern const com::TypeLibraryInfo kMpvmodTypeLibrary;
const com::TypeLibraryInfo kMpvmodTypeLibrary = {LIBID_MPVMODLib, 2, 0, 0x409, "MPVMODLib",
                                                 "mpvmod 2.0 Type Library"};

MIVO_EXPORT HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv) {
    return com::GetClassObjectFromTable(kClasses, 1, rclsid, riid, ppv);
}

MIVO_EXPORT HRESULT DllCanUnloadNow() { return com::ModuleCanUnloadNow(); }
