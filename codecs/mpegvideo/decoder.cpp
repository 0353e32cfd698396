// mpvmod2: the in-process COM server around the decoding engine.
#include <memory>
#include <new>
#include <string>

#include "codecs/mpegvideo/core.h"
#include "codecs/mpegvideo/idecoder.h"
#include "platform/com/dispatch.h"
#include "platform/com/factory.h"
#include "platform/com/register.h"
#include "platform/win32/guard.h"

namespace {

// The processor is examined once, when the library is loaded.
__attribute__((constructor)) void ProcessAttach() { mpv::ProcessCpuFeatures(); }

// Thin COM shell around one engine object. Decoding state lives in the core, so the methods only
// check that the core exists, forward the call and turn its outcome into an HRESULT. Without a
// core, the object still answers QueryInterface, but its six IDecoder methods return
// E_OUTOFMEMORY.
class CDecoder final : public CUnknown, public com::DispatchImpl<IDecoder, CDecoder> {
public:
    DECLARE_IUNKNOWN

    explicit CDecoder(LPUNKNOWN outer) : CUnknown("Decoder", outer) {
        m_core.reset(new (win32::noted) mpv::VideoDecoderCore);
        // A core that was allocated but lacks its block buffer or first matrix is dropped here, so
        // a non-null m_core is the single test the methods need.
        if (m_core && !m_core->Valid()) m_core.reset();
        // Replaces the core's routine table with the one chosen for this processor, before a
        // caller can reach the object and start decoding.
        if (m_core) m_core->routines = &mpv::SelectRoutineTable(mpv::ProcessCpuFeatures());
    }

    static CUnknown* Create(LPUNKNOWN outer, HRESULT* phr) {
        // A null object is reported through phr; on success *phr is left as the caller set it. A
        // missing core is not reported here and first shows when an IDecoder method is called.
        auto* obj = new (win32::noted) CDecoder(outer);
        if (!obj) *phr = E_OUTOFMEMORY;
        return obj;
    }

    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
        // One pointer serves both interface ids, because IDecoder itself extends IDispatch; other
        // ids go to the base class.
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
        // Both outputs hold failure values before decoding starts, so a failed decode leaves -1
        // and E_FAIL behind. Either pointer may be null.
        if (plConsumed) *plConsumed = -1;
        if (plResult) *plResult = E_FAIL;
        int32_t consumed = -1;
        // The return value only tells whether a core exists: a failed decode still returns S_OK,
        // and callers must read *plResult. The consumed count is copied out on success only.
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
        // The one setter that can refuse its arguments; stride and height are stored as given.
        return m_core->SetOutputFormat(bUseQuarterSize, lPixelFormat) ? S_OK : E_INVALIDARG;
    }

    static const com::DispatchInterface& Table() {
        // Built on the first call and shared afterwards. Registration and unregistration pass this
        // same table, so names, ids and parameter types changed here also change what they work
        // with.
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
                     // Arguments are indexed in the order of the parameter list above: a[0] is
                     // lLastFrame, a[7] is plResult. The union member read must match the declared
                     // type: VT_I4 uses lVal, VT_UI1 by reference pbVal, VT_I4 by reference plVal.
                     // Since self is a void pointer, it must have been made from an IDecoder
                     // pointer; this cast cannot adjust it.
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
    // Private, so outside code cannot delete the object or place it on the stack; it ends through
    // the base class's virtual destructor, and m_core then frees the engine.
    ~CDecoder() override = default;
    std::unique_ptr<mpv::VideoDecoderCore> m_core;
};

const com::ClassEntry kClasses[] = {{&CLSID_Decoder, &CDecoder::Create}};

}  // namespace

// Facts of the type library the server registers.
extern const com::TypeLibraryInfo kMpvmodTypeLibrary;
// The extern declaration above gives this constant external linkage; a namespace-scope const would
// otherwise be local to this source file.
const com::TypeLibraryInfo kMpvmodTypeLibrary = {LIBID_MPVMODLib, 2, 0, 0x409, "MPVMODLib",
                                                 "mpvmod 2.0 Type Library"};

MIVO_EXPORT HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv) {
    // The 1 is the number of entries in kClasses and must grow with that table.
    return com::GetClassObjectFromTable(kClasses, 1, rclsid, riid, ppv);
}

MIVO_EXPORT HRESULT DllCanUnloadNow() { return com::ModuleCanUnloadNow(); }

namespace {
// Names the registry tree that registration writes and unregistration deletes, so both must see
// the same string.
constexpr char kProgId[] = "Mpvmod.Decoder.2";
constexpr char kClassName[] = "Decoder Class";
}  // namespace

// Writes the class, its ProgID and the type library under HKEY_CLASSES_ROOT.
MIVO_EXPORT HRESULT DllRegisterServer() {
    const std::string path = com::ThisModulePath();
    const std::string clsid = win32::GuidToString(CLSID_Decoder);
    const std::string classKey = "CLSID\\" + clsid;
    HRESULT hr = S_OK;
    auto set = [&](const std::string& key, const std::string& value) {
        // The first failure sticks in hr and turns later calls into no-ops, so the original error
        // is returned. Keys already written are not rolled back.
        if (SUCCEEDED(hr)) hr = com::SetRegistryString(HKEY_CLASSES_ROOT, key, nullptr, value);
    };
    set(kProgId, kClassName);
    set(std::string(kProgId) + "\\CLSID", clsid);
    set(std::string(kProgId) + "\\CurVer", kProgId);
    if (SUCCEEDED(hr)) hr = com::RegisterInprocServer(CLSID_Decoder, kClassName, path, "Both");
    set(classKey + "\\ProgID", kProgId);
    set(classKey + "\\VersionIndependentProgID", kProgId);
    set(classKey + "\\TypeLib", win32::GuidToString(LIBID_MPVMODLib));
    if (SUCCEEDED(hr)) {
        // An empty key: the class is programmable.
        HKEY key = nullptr;
        // Opens the key if it already exists, so registering again succeeds.
        LONG st = RegCreateKeyExA(HKEY_CLASSES_ROOT, (classKey + "\\Programmable").c_str(), 0, nullptr,
                                  REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr, &key, nullptr);
        // Registry calls return Win32 codes, which need converting: access denied, 5, becomes
        // 0x80070005.
        if (st == ERROR_SUCCESS) RegCloseKey(key);
        else hr = HRESULT_FROM_WIN32(st);
    }
    const com::DispatchInterface* interfaces[] = {&CDecoder::Table()};
    if (SUCCEEDED(hr)) hr = com::RegisterTypeLibrary(kMpvmodTypeLibrary, interfaces, 1, path);
    return hr;
}

// Removes what DllRegisterServer wrote; the CLSID key itself stays.
MIVO_EXPORT HRESULT DllUnregisterServer() {
    const com::DispatchInterface* interfaces[] = {&CDecoder::Table()};
    // The three removals run regardless of each other's outcome, so one failure does not leave the
    // rest registered. The first error in this order is returned: if the class and ProgID steps
    // both fail, the caller gets the class error.
    HRESULT hr = com::UnregisterTypeLibrary(kMpvmodTypeLibrary, interfaces, 1);
    const HRESULT hrClass = com::UnregisterInprocServer(CLSID_Decoder);
    const HRESULT hrProgId = com::DeleteRegistryTree(HKEY_CLASSES_ROOT, kProgId);
    if (SUCCEEDED(hr)) hr = hrClass;
    if (SUCCEEDED(hr)) hr = hrProgId;
    return hr;
}
