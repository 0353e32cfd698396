// Persistence of filter settings and the class factory over a template table.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/com/objbase.h"
#include "platform/dshow/amfilter.h"
#include "platform/dshow/dllentry.h"
#include "platform/dshow/pstream.h"

namespace {

MIVO_GUID(CLSID_Settings, 0x1A2B3C10, 0x0000, 0x4000, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10);

// A filter without pins that keeps two settings: a number and a flag.
class SettingsFilter final : public CBaseFilter, public CPersistStream {
public:
    SettingsFilter() : CBaseFilter("Settings", nullptr, &m_lock, CLSID_Settings), CPersistStream(nullptr, nullptr) {}
    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
        if (IsEqualIID(riid, IID_IPersistStream)) return GetInterface(static_cast<IPersistStream*>(this), ppv);
        return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
    }
    STDMETHODIMP GetClassID(CLSID* pClsid) override { return CBaseFilter::GetClassID(pClsid); }
    int GetPinCount() override { return 0; }
    CBasePin* GetPin(int) override { return nullptr; }

    HRESULT WriteToStream(IStream* s) override {
        HRESULT hr = s->Write(&number, 4, nullptr);
        if (SUCCEEDED(hr)) hr = s->Write(&flag, 1, nullptr);
        return hr;
    }
    HRESULT ReadFromStream(IStream* s) override {
        ULONG got = 0;
        HRESULT hr = s->Read(&number, 4, &got);
        if (SUCCEEDED(hr) && got == 4) hr = s->Read(&flag, 1, &got);
        if (FAILED(hr)) return hr;
        return got == 1 ? S_OK : VFW_E_FILE_TOO_SHORT;
    }
    int SizeMax() override { return 5; }
    DWORD GetSoftwareVersion() override { return version; }

    CCritSec m_lock;
    int32_t number = 0;
    BYTE flag = 0;
    DWORD version = 0;
};

std::vector<BYTE> StreamBytes(IStream* s) {
    LARGE_INTEGER zero{};
    ULARGE_INTEGER end{};
    s->Seek(zero, STREAM_SEEK_END, &end);
    s->Seek(zero, STREAM_SEEK_SET, nullptr);
    std::vector<BYTE> bytes(static_cast<size_t>(end.QuadPart));
    ULONG got = 0;
    s->Read(bytes.data(), static_cast<ULONG>(bytes.size()), &got);
    s->Seek(zero, STREAM_SEEK_SET, nullptr);
    return bytes;
}

std::vector<BYTE> Utf16(const char* text) {
    std::vector<BYTE> out;
    for (const char* p = text; *p; ++p) {
        out.push_back(static_cast<BYTE>(*p));
        out.push_back(0);
    }
    return out;
}

TEST(DshowPersist, VersionPrefixThenFields) {
    struct Case {
        DWORD version;
        const char* prefix;
    } cases[] = {{0, "00000000000 "}, {7, "00000000007 "}, {2147483647u, "02147483647 "}};
    for (const Case& c : cases) {
        auto* filter = new SettingsFilter();
        filter->AddRef();
        filter->version = c.version;
        filter->number = -123456;
        filter->flag = 1;
        filter->SetDirty(TRUE);
        IPersistStream* ps = nullptr;
        ASSERT_EQ(filter->QueryInterface(IID_IPersistStream, reinterpret_cast<void**>(&ps)), S_OK);
        ULARGE_INTEGER size{};
        ASSERT_EQ(ps->GetSizeMax(&size), S_OK);
        EXPECT_EQ(size.QuadPart, 24u + 5u);
        EXPECT_EQ(ps->IsDirty(), S_OK);

        IStream* stream = nullptr;
        ASSERT_EQ(com::CreateMemoryStream(&stream), S_OK);
        ASSERT_EQ(ps->Save(stream, TRUE), S_OK);
        EXPECT_EQ(ps->IsDirty(), S_FALSE);
        std::vector<BYTE> bytes = StreamBytes(stream);
        ASSERT_EQ(bytes.size(), 29u);
        EXPECT_EQ(std::vector<BYTE>(bytes.begin(), bytes.begin() + 24), Utf16(c.prefix));
        int32_t n = 0;
        std::memcpy(&n, bytes.data() + 24, 4);
        EXPECT_EQ(n, -123456);
        EXPECT_EQ(bytes[28], 1);

        auto* fresh = new SettingsFilter();
        fresh->AddRef();
        IPersistStream* ps2 = nullptr;
        ASSERT_EQ(fresh->QueryInterface(IID_IPersistStream, reinterpret_cast<void**>(&ps2)), S_OK);
        ASSERT_EQ(ps2->Load(stream), S_OK);
        EXPECT_EQ(fresh->number, -123456);
        EXPECT_EQ(fresh->flag, 1);
        CLSID clsid{};
        EXPECT_EQ(ps2->GetClassID(&clsid), S_OK);
        EXPECT_TRUE(IsEqualCLSID(clsid, CLSID_Settings));
        ps2->Release();
        ps->Release();
        stream->Release();
        EXPECT_EQ(fresh->Release(), 0u);
        EXPECT_EQ(filter->Release(), 0u);
    }
}

TEST(DshowPersist, MalformedPrefixIsRefused) {
    struct Case {
        std::vector<BYTE> bytes;
        HRESULT want;
    } cases[] = {
        {Utf16("0000000000x "), VFW_E_INVALID_FILE_FORMAT},
        {Utf16("000000000000"), VFW_E_INVALID_FILE_FORMAT},
        {Utf16("00000"), VFW_E_FILE_TOO_SHORT},
        {{}, VFW_E_FILE_TOO_SHORT},
        {Utf16("-0000000001 "), VFW_E_FILE_TOO_SHORT},  // valid prefix, fields missing
    };
    for (const Case& c : cases) {
        IStream* stream = nullptr;
        ASSERT_EQ(com::CreateMemoryStream(&stream), S_OK);
        if (!c.bytes.empty()) stream->Write(c.bytes.data(), static_cast<ULONG>(c.bytes.size()), nullptr);
        LARGE_INTEGER zero{};
        stream->Seek(zero, STREAM_SEEK_SET, nullptr);
        auto* filter = new SettingsFilter();
        filter->AddRef();
        EXPECT_EQ(filter->Load(stream), c.want);
        EXPECT_EQ(filter->Release(), 0u);
        stream->Release();
    }
}

}  // namespace
CUnknown* CreateSettings(LPUNKNOWN, HRESULT*) { return new SettingsFilter(); }
namespace {

TEST(DshowFactory, TemplatesGiveClassFactories) {
    CFactoryTemplate templates[] = {{u"Settings", &CLSID_Settings, CreateSettings, nullptr, nullptr}};
    IClassFactory* factory = nullptr;
    ASSERT_EQ(GetClassObjectFromTemplates(templates, 1, CLSID_Settings, IID_IClassFactory,
                                          reinterpret_cast<void**>(&factory)),
              S_OK);
    IBaseFilter* filter = nullptr;
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IBaseFilter, reinterpret_cast<void**>(&filter)), S_OK);
    CLSID clsid{};
    filter->GetClassID(&clsid);
    EXPECT_TRUE(IsEqualCLSID(clsid, CLSID_Settings));
    EXPECT_EQ(filter->Release(), 0u);
    IUnknown* outer = reinterpret_cast<IUnknown*>(factory);
    EXPECT_EQ(factory->CreateInstance(outer, IID_IBaseFilter, reinterpret_cast<void**>(&filter)), E_NOINTERFACE);
    EXPECT_EQ(factory->Release(), 0u);
    void* none = nullptr;
    EXPECT_EQ(GetClassObjectFromTemplates(templates, 1, CLSID_FilterGraph, IID_IClassFactory, &none),
              CLASS_E_CLASSNOTAVAILABLE);
}

}  // namespace

// This test program is a module of its own with one class.
CFactoryTemplate g_Templates[] = {{u"Settings", &CLSID_Settings, CreateSettings, nullptr, nullptr}};
int g_cTemplates = 1;

namespace {
TEST(DshowFactory, ModuleEntryPoints) {
    IClassFactory* factory = nullptr;
    ASSERT_EQ(DllGetClassObject(CLSID_Settings, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
    EXPECT_EQ(DllCanUnloadNow(), S_FALSE) << "a live factory keeps the module";
    factory->LockServer(TRUE);
    EXPECT_EQ(factory->Release(), 0u);
    EXPECT_EQ(DllCanUnloadNow(), S_FALSE) << "a lock keeps the module";
    // The lock is undone through a new factory.
    ASSERT_EQ(DllGetClassObject(CLSID_Settings, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
    factory->LockServer(FALSE);
    IBaseFilter* filter = nullptr;
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IBaseFilter, reinterpret_cast<void**>(&filter)), S_OK);
    factory->Release();
    EXPECT_EQ(DllCanUnloadNow(), S_FALSE) << "a live filter keeps the module";
    filter->Release();
    EXPECT_EQ(DllCanUnloadNow(), S_OK);
}
}  // namespace
