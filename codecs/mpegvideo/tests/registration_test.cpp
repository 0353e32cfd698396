// Registration by regsvr into this test's own registry, then activation by class id.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "codecs/mpegvideo/idecoder.h"
#include "platform/com/objbase.h"
#include "platform/com/register.h"
#include "testing/media.h"

namespace {

std::string ReadString(const std::string& path, const char* name) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return "<absent>";
    char buf[1024] = {};
    DWORD size = sizeof buf - 1, type = 0;
    const LONG st = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buf), &size);
    RegCloseKey(key);
    if (st != ERROR_SUCCESS || type != REG_SZ) return "<absent>";
    return buf;
}

bool KeyExists(const std::string& path) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    RegCloseKey(key);
    return true;
}

std::string Server() {
    const char* bin = std::getenv("MIVO_BIN");  // set by ctest
    return std::string(bin ? bin : ".") + "/mpvmod2.so";
}

TEST(DecoderRegistration, RegsvrThenCoCreateInstance) {
    auto r = mivo::testing::Run(std::string(MPV_REGSVR) + " -s " + Server());
    ASSERT_EQ(r.exitCode, 0) << r.output;
    const std::string cls = "CLSID\\{ABDE1B7C-E4C1-4821-9F47-572CBA4B9CDB}";
    EXPECT_EQ(ReadString("Mpvmod.Decoder.2", nullptr), "Decoder Class");
    EXPECT_EQ(ReadString("Mpvmod.Decoder.2\\CLSID", nullptr), "{ABDE1B7C-E4C1-4821-9F47-572CBA4B9CDB}");
    EXPECT_EQ(ReadString("Mpvmod.Decoder.2\\CurVer", nullptr), "Mpvmod.Decoder.2");
    EXPECT_EQ(ReadString(cls, nullptr), "Decoder Class");
    EXPECT_EQ(ReadString(cls + "\\ProgID", nullptr), "Mpvmod.Decoder.2");
    EXPECT_EQ(ReadString(cls + "\\VersionIndependentProgID", nullptr), "Mpvmod.Decoder.2");
    EXPECT_EQ(ReadString(cls + "\\InprocServer32", "ThreadingModel"), "Both");
    EXPECT_NE(ReadString(cls + "\\InprocServer32", nullptr).find("mpvmod2.so"), std::string::npos);
    EXPECT_EQ(ReadString(cls + "\\TypeLib", nullptr), "{ABDE1B7B-E4C1-4821-9F47-572CBA4B9CDB}");
    EXPECT_TRUE(KeyExists(cls + "\\Programmable"));
    EXPECT_EQ(ReadString("TypeLib\\{ABDE1B7B-E4C1-4821-9F47-572CBA4B9CDB}\\2.0", nullptr), "mpvmod 2.0 Type Library");
    EXPECT_EQ(ReadString("Interface\\{ABDE1B7A-E4C1-4821-9F47-572CBA4B9CDB}", nullptr), "IDecoder");

    CoInitialize(nullptr);
    IDecoder* d = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_Decoder, nullptr, CLSCTX_INPROC_SERVER, IID_IDecoder,
                               reinterpret_cast<void**>(&d)),
              S_OK);
    EXPECT_EQ(d->SetOutputFormat(0, 4), E_INVALIDARG);
    EXPECT_EQ(d->Init(), S_OK);
    d->Release();

    // Aggregated: the outer object gets the inner non-delegating IUnknown only.
    struct Outer final : IUnknown {
        STDMETHODIMP QueryInterface(REFIID, void** ppv) override {
            *ppv = nullptr;
            return E_NOINTERFACE;
        }
        STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
        STDMETHODIMP_(ULONG) Release() override { return --refs; }
        ULONG refs = 1;
    } outer;
    void* p = nullptr;
    EXPECT_EQ(CoCreateInstance(CLSID_Decoder, &outer, CLSCTX_INPROC_SERVER, IID_IDecoder, &p), CLASS_E_NOAGGREGATION);
    IUnknown* inner = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_Decoder, &outer, CLSCTX_INPROC_SERVER, IID_IUnknown,
                               reinterpret_cast<void**>(&inner)),
              S_OK);
    IDecoder* viaInner = nullptr;
    ASSERT_EQ(inner->QueryInterface(IID_IDecoder, reinterpret_cast<void**>(&viaInner)), S_OK);
    EXPECT_EQ(outer.refs, 2u);
    viaInner->Release();
    EXPECT_EQ(inner->Release(), 0u);
    CoUninitialize();

    r = mivo::testing::Run(std::string(MPV_REGSVR) + " -u -s " + Server());
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_FALSE(KeyExists(cls));
    EXPECT_FALSE(KeyExists("Mpvmod.Decoder.2"));
    EXPECT_TRUE(KeyExists("CLSID"));
}

}  // namespace
