// Activation through the registry: a test server registered with regsvr into this test's own registry,
// created from this module, aggregated, unloaded; broken registrations; property bags through monikers.
#include <gtest/gtest.h>

#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>

#include <string>
#include <thread>
#include <vector>

#include "platform/com/propbag.h"
#include "platform/com/register.h"
#include "platform/com/tests/test_objects.h"
#include "testing/media.h"

namespace mt = mivo::testing;

namespace {

const std::string kServer = COM_TEST_SERVER;
const std::string kClassKey = "CLSID\\" + win32::GuidToString(CLSID_TestValue);

std::string RealPath(const std::string& p) {
    char buf[PATH_MAX];
    return ::realpath(p.c_str(), buf) ? buf : p;
}

mt::CommandResult Regsvr(const std::string& args) { return mt::Run(std::string(COM_REGSVR) + " " + args); }

// A string value, or "<absent>".
std::string ReadString(HKEY root, const std::string& path, const char* name) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return "<absent>";
    char buf[1024] = {};
    DWORD size = sizeof buf - 1, type = 0;
    const LONG st = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buf), &size);
    RegCloseKey(key);
    if (st != ERROR_SUCCESS || type != REG_SZ) return "<absent>";
    return std::string(buf);
}
bool KeyExists(HKEY root, const std::string& path) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    RegCloseKey(key);
    return true;
}

// Runs FreshProcess.CreateTestValue in a new process of this test program, which reads the registry from
// its file afresh, and returns the HRESULT that process got from CoCreateInstance.
HRESULT CreateInFreshProcess() {
    char self[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return E_UNEXPECTED;
    self[n] = 0;
    const std::string out = mt::ScratchPath("fresh-process.txt");
    std::remove(out.c_str());
    const mt::CommandResult r =
        mt::Run("COM_FRESH_PROCESS_RESULT=" + out + " " + self +
                " --gtest_also_run_disabled_tests --gtest_filter=FreshProcess.DISABLED_CreateTestValue");
    EXPECT_EQ(r.exitCode, 0) << r.output;
    const std::vector<uint8_t> bytes = mt::ReadFileBytes(out);
    return static_cast<HRESULT>(std::stoul(std::string(bytes.begin(), bytes.end()), nullptr, 16));
}

HRESULT CreateValue(IValue** out, DWORD ctx = CLSCTX_INPROC_SERVER) {
    return CoCreateInstance(CLSID_TestValue, nullptr, ctx, IID_IValue, reinterpret_cast<void**>(out));
}

class Activation : public ::testing::Test {
protected:
    void SetUp() override {
        CoInitialize(nullptr);
        const mt::CommandResult r = Regsvr("-s " + kServer);
        ASSERT_EQ(r.exitCode, 0) << r.output;
        EXPECT_EQ(r.output, "");  // silent
    }
    void TearDown() override {
        CoFreeUnusedLibraries();
        EXPECT_EQ(com::LoadedServerCount(), 0) << "every server's objects were released";
        Regsvr("-u -s " + kServer);
        CoUninitialize();
    }
};

TEST_F(Activation, RegisterCreateRestartUnregister) {
    // What registration wrote.
    EXPECT_EQ(ReadString(HKEY_CLASSES_ROOT, kClassKey, nullptr), "Test Value Class");
    EXPECT_EQ(ReadString(HKEY_CLASSES_ROOT, kClassKey + "\\InprocServer32", nullptr), RealPath(kServer));
    EXPECT_EQ(ReadString(HKEY_CLASSES_ROOT, kClassKey + "\\InprocServer32", "ThreadingModel"), "Both");
    const std::string lib = "TypeLib\\{6A1F0C3E-53B2-4A8E-9D41-1E27805C3A20}\\1.0";
    EXPECT_EQ(ReadString(HKEY_CLASSES_ROOT, lib, nullptr), "Test Server 1.0 Type Library");
    EXPECT_EQ(ReadString(HKEY_CLASSES_ROOT, lib + "\\409\\win32", nullptr), RealPath(kServer));
    const std::string itf = "Interface\\" + win32::GuidToString(IID_IValue);
    EXPECT_EQ(ReadString(HKEY_CLASSES_ROOT, itf, nullptr), "IValue");
    EXPECT_EQ(ReadString(HKEY_CLASSES_ROOT, itf + "\\TypeLib", "Version"), "1.0");

    IValue* a = nullptr;
    IValue* b = nullptr;
    ASSERT_EQ(CreateValue(&a), S_OK) << com::LastActivationError();
    // Every context flag reaches the in-process server; the library is loaded once.
    ASSERT_EQ(CreateValue(&b, CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER), S_OK);
    EXPECT_EQ(com::LoadedServerCount(), 1);
    EXPECT_EQ(a->SetValue(7), S_OK);
    EXPECT_EQ(b->SetValue(9), S_OK);
    LONG v = 0;
    a->GetValue(&v);
    EXPECT_EQ(v, 7);  // two separate objects
    EXPECT_EQ(OleRun(a), S_OK);
    EXPECT_EQ(a->Release(), 0u);
    CoFreeUnusedLibraries();
    EXPECT_EQ(com::LoadedServerCount(), 1) << "b still lives";
    EXPECT_EQ(b->Release(), 0u);
    CoFreeUnusedLibraries();
    EXPECT_EQ(com::LoadedServerCount(), 0);

    // Found again by a new process, which reads the registry from its file.
    EXPECT_EQ(CreateInFreshProcess(), S_OK);

    const mt::CommandResult r = Regsvr("-u " + kServer);
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("DllUnregisterServer"), std::string::npos) << r.output;
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, kClassKey));
    EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, "CLSID"));
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, "TypeLib\\{6A1F0C3E-53B2-4A8E-9D41-1E27805C3A20}"));
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, itf));
    a = reinterpret_cast<IValue*>(1);
    EXPECT_EQ(CreateValue(&a), REGDB_E_CLASSNOTREG);
    EXPECT_EQ(a, nullptr);
    EXPECT_EQ(CreateInFreshProcess(), REGDB_E_CLASSNOTREG);
}

// The other half of CreateInFreshProcess: only runs when started by it.
TEST(FreshProcess, DISABLED_CreateTestValue) {
    const char* out = getenv("COM_FRESH_PROCESS_RESULT");
    ASSERT_NE(out, nullptr) << "started by the activation tests in a process of its own";
    CoInitialize(nullptr);
    IValue* v = nullptr;
    const HRESULT hr = CreateValue(&v);
    if (v) {
        LONG x = 0;
        EXPECT_EQ(v->SetValue(3), S_OK);
        EXPECT_EQ(v->GetValue(&x), S_OK);
        EXPECT_EQ(x, 3);
        v->Release();
    }
    CoFreeUnusedLibraries();
    CoUninitialize();
    char text[16];
    std::snprintf(text, sizeof text, "%08x", static_cast<unsigned>(hr));
    mt::WriteFileBytes(out, std::vector<uint8_t>(text, text + 8));
}

std::atomic<int> g_outerAlive{0};

// An object of this module that aggregates the server's CTestValue.
class CAggregator : public CUnknown, public IOuterName {
public:
    DECLARE_IUNKNOWN
    CAggregator() : CUnknown("CAggregator", nullptr) { ++g_outerAlive; }
    ~CAggregator() override {
        if (m_inner) m_inner->Release();
        --g_outerAlive;
    }
    HRESULT Init() {
        return CoCreateInstance(CLSID_TestValue, GetOwner(), CLSCTX_INPROC_SERVER, IID_IUnknown,
                                reinterpret_cast<void**>(&m_inner));
    }
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
        if (IsEqualIID(riid, IID_IOuterName)) return GetInterface(static_cast<IOuterName*>(this), ppv);
        if (IsEqualIID(riid, IID_IValue) && m_inner) return m_inner->QueryInterface(riid, ppv);
        return CUnknown::NonDelegatingQueryInterface(riid, ppv);
    }
    STDMETHODIMP GetName(const char** name) override {
        *name = "aggregator";
        return S_OK;
    }
    LONG Refs() const { return m_cRef.load(); }

private:
    IUnknown* m_inner = nullptr;
};

TEST_F(Activation, AggregationAcrossModulesThenUnload) {
    auto* outer = new CAggregator;
    IUnknown* self = outer->GetNonDelegatingUnknown();
    self->AddRef();
    void* p = reinterpret_cast<void*>(1);
    EXPECT_EQ(CoCreateInstance(CLSID_TestValue, outer->GetOwner(), CLSCTX_INPROC_SERVER, IID_IValue, &p),
              CLASS_E_NOAGGREGATION);
    EXPECT_EQ(p, nullptr);
    ASSERT_EQ(outer->Init(), S_OK) << com::LastActivationError();

    IValue* value = nullptr;
    ASSERT_EQ(self->QueryInterface(IID_IValue, reinterpret_cast<void**>(&value)), S_OK);
    EXPECT_EQ(outer->Refs(), 2);  // the inner interface counts on the outer object
    IOuterName* name = nullptr;
    ASSERT_EQ(value->QueryInterface(IID_IOuterName, reinterpret_cast<void**>(&name)), S_OK);
    const char* text = nullptr;
    name->GetName(&text);
    EXPECT_STREQ(text, "aggregator");
    IUnknown* identity = nullptr;
    ASSERT_EQ(value->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)), S_OK);
    EXPECT_EQ(identity, self);
    identity->Release();
    value->SetValue(5);

    CoFreeUnusedLibraries();
    EXPECT_EQ(com::LoadedServerCount(), 1) << "the inner object keeps its server loaded";
    name->Release();
    value->Release();
    EXPECT_EQ(self->Release(), 0u);
    EXPECT_EQ(g_outerAlive.load(), 0);

    // A lock on the server also keeps it loaded, with no object alive.
    IClassFactory* f = nullptr;
    ASSERT_EQ(CoGetClassObject(CLSID_TestValue, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                               reinterpret_cast<void**>(&f)),
              S_OK);
    f->LockServer(TRUE);
    f->Release();
    CoFreeUnusedLibraries();
    EXPECT_EQ(com::LoadedServerCount(), 1);
    ASSERT_EQ(CoGetClassObject(CLSID_TestValue, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                               reinterpret_cast<void**>(&f)),
              S_OK);
    f->LockServer(FALSE);
    f->Release();
    // TearDown checks that the server is unloaded now.
}

TEST_F(Activation, ConcurrentCreationLoadsOnce) {
    // Threads create objects while another frees unused servers: every creation succeeds and the library
    // is loaded once. A keeper object holds the server for the whole run, since a server whose last object
    // is being released on one thread may be unloaded by another (as on the platform).
    IValue* keeper = nullptr;
    ASSERT_EQ(CreateValue(&keeper), S_OK);
    std::atomic<int> failures{0};
    std::atomic<bool> stop{false};
    std::thread freer([&] {
        while (!stop) CoFreeUnusedLibraries();
    });
    std::vector<std::thread> creators;
    for (int t = 0; t < 4; ++t) {
        creators.emplace_back([&, t] {
            for (int i = 0; i < 25; ++i) {
                IValue* v = nullptr;
                if (CreateValue(&v) != S_OK) {
                    ++failures;
                    continue;
                }
                LONG x = 0;
                v->SetValue(t * 100 + i);
                v->GetValue(&x);
                if (x != t * 100 + i || com::LoadedServerCount() != 1) ++failures;
                v->Release();
            }
        });
    }
    for (std::thread& c : creators) c.join();
    stop = true;
    freer.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(com::LoadedServerCount(), 1);
    keeper->Release();
}

TEST_F(Activation, BrokenRegistrationsFailClearly) {
    const std::string notLib = mt::ScratchPath("not-a-library.so");
    mt::WriteFileBytes(notLib, {'h', 'e', 'l', 'l', 'o'});
    const std::string noEntry = std::string(getenv("MIVO_BIN")) + "/libmivo_win32.so";
    struct Case {
        const char* what;
        GUID clsid;
        const char* server;  // null: no InprocServer32 key
        HRESULT expected;
    } cases[] = {
        {"missing file", {0x7b000001, 0, 0, {1}}, "/nonexistent/server.so", HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND)},
        {"not a library", {0x7b000002, 0, 0, {1}}, notLib.c_str(), CO_E_ERRORINDLL},
        {"no DllGetClassObject", {0x7b000003, 0, 0, {1}}, noEntry.c_str(), CO_E_ERRORINDLL},
        {"class not served", {0x7b000004, 0, 0, {1}}, kServer.c_str(), CLASS_E_CLASSNOTAVAILABLE},
        {"no InprocServer32", {0x7b000005, 0, 0, {1}}, nullptr, REGDB_E_CLASSNOTREG},
        {"empty InprocServer32", {0x7b000006, 0, 0, {1}}, "", REGDB_E_CLASSNOTREG},
    };
    for (const Case& c : cases) {
        const std::string key = "CLSID\\" + win32::GuidToString(c.clsid);
        ASSERT_EQ(com::SetRegistryString(HKEY_CLASSES_ROOT, key, nullptr, c.what), S_OK);
        if (c.server) {
            ASSERT_EQ(com::SetRegistryString(HKEY_CLASSES_ROOT, key + "\\InprocServer32", nullptr, c.server), S_OK);
        }
        void* p = reinterpret_cast<void*>(1);
        EXPECT_EQ(CoCreateInstance(c.clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &p), c.expected) << c.what;
        EXPECT_EQ(p, nullptr) << c.what;
        EXPECT_FALSE(com::LastActivationError().empty()) << c.what;
        EXPECT_EQ(com::DeleteRegistryTree(HKEY_CLASSES_ROOT, key), S_OK);
    }
    EXPECT_EQ(CoCreateInstance(CLSID_TestValue, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, nullptr), E_INVALIDARG);
}

TEST(Regsvr, ExitCodesAndMessages) {
    const std::string notLib = mt::ScratchPath("garbage.so");
    mt::WriteFileBytes(notLib, {0x7f, 'E', 'L', 'F', 0});
    const std::string noEntry = std::string(getenv("MIVO_BIN")) + "/libmivo_win32.so";
    struct Case {
        std::string args;
        int exitCode;
        const char* says;  // expected in the output; "" = silent
    } cases[] = {
        {"", 1, "usage"},
        {"-x " + kServer, 1, "usage"},
        {"/nonexistent/x.so", 3, "not found"},
        {notLib, 3, "cannot be loaded"},
        {noEntry, 4, "DllRegisterServer"},
        {"-u " + noEntry, 4, "DllUnregisterServer"},
        {"-s " + noEntry, 0, ""},  // not a self-registering server: skipped quietly
        {"-u -s " + noEntry, 0, ""},
        {"-s /nonexistent/x.so", 3, "not found"},
    };
    for (const Case& c : cases) {
        const mt::CommandResult r = Regsvr(c.args);
        EXPECT_EQ(r.exitCode, c.exitCode) << c.args << ": " << r.output;
        if (*c.says) {
            EXPECT_NE(r.output.find(c.says), std::string::npos) << c.args << ": " << r.output;
        } else {
            EXPECT_EQ(r.output, "") << c.args;
        }
    }
}

TEST(Regsvr, RegistryNestedBeyondTheLimitIsDamagedNotACrash) {
    // 10,000 levels in 20 KB: refused as damaged before anything walks it, and never written over.
    std::string text = "MIVO REGISTRY 1\n[HKEY_LOCAL_MACHINE";
    for (int i = 0; i < 10000; ++i) text += "\\k";
    text += "]\nEND\n";
    const std::string path = mt::ScratchPath("deep-registry.txt");
    mt::WriteFileBytes(path, std::vector<uint8_t>(text.begin(), text.end()));
    const mt::CommandResult r = mt::Run("MIVO_REGISTRY='" + path + "' " + COM_REGSVR + " " + kServer);
    EXPECT_EQ(r.exitCode, 5) << r.output;
    EXPECT_NE(r.output.find("is damaged (line 2: a key nested deeper than 512 levels)"), std::string::npos)
        << r.output;
    const auto after = mt::ReadFileBytes(path);
    EXPECT_EQ(std::string(after.begin(), after.end()), text);
}

TEST_F(Activation, PropertyBagsThroughMonikers) {
    // Two entries of a category, as filter registration creates them; the second names a class.
    const std::string category = "CLSID\\{7B0000AA-0000-0000-0000-000000000001}\\Instance";
    ASSERT_EQ(com::SetRegistryString(HKEY_CLASSES_ROOT, category + "\\First", "FriendlyName", "First Entry"), S_OK);
    ASSERT_EQ(com::SetRegistryString(HKEY_CLASSES_ROOT, category + "\\" + win32::GuidToString(CLSID_TestValue),
                                     "CLSID", win32::GuidToString(CLSID_TestValue)),
              S_OK);

    struct Seen {
        std::u16string display;
        IMoniker* moniker;
    };
    auto enumerate = [&]() {
        std::vector<Seen> seen;
        IEnumMoniker* e = nullptr;
        EXPECT_EQ(com::EnumerateRegistryMonikers(HKEY_CLASSES_ROOT, category, u"@reg:", &e), S_OK);
        IMoniker* m = nullptr;
        while (e->Next(1, &m, nullptr) == S_OK) {
            LPOLESTR name = nullptr;
            m->GetDisplayName(nullptr, nullptr, &name);
            seen.push_back({name, m});
            CoTaskMemFree(name);
        }
        e->Release();
        return seen;
    };

    std::vector<Seen> seen = enumerate();
    ASSERT_EQ(seen.size(), 2u);
    for (Seen& s : seen) {
        IPropertyBag* bag = nullptr;
        ASSERT_EQ(s.moniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag, reinterpret_cast<void**>(&bag)), S_OK);
        VARIANT v;
        VariantInit(&v);
        v.vt = VT_I4;
        v.lVal = 44100;
        ASSERT_EQ(bag->Write(u"DstFrquency", &v), S_OK);
        v.vt = VT_BSTR;
        v.bstrVal = SysAllocString((u"name of " + s.display).c_str());
        ASSERT_EQ(bag->Write(u"Label", &v), S_OK);
        VariantClear(&v);
        v.vt = VT_R8;
        v.dblVal = 1.5;
        EXPECT_EQ(bag->Write(u"Real", &v), E_INVALIDARG);
        bag->Release();
        void* other = reinterpret_cast<void*>(1);
        EXPECT_EQ(s.moniker->BindToStorage(nullptr, nullptr, IID_IStream, &other), MK_E_NOSTORAGE);
        EXPECT_EQ(other, nullptr);
        s.moniker->Release();
    }

    // A new enumerator sees what was written.
    seen = enumerate();
    ASSERT_EQ(seen.size(), 2u);
    for (Seen& s : seen) {
        IPropertyBag* bag = nullptr;
        ASSERT_EQ(s.moniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag, reinterpret_cast<void**>(&bag)), S_OK);
        VARIANT v;
        VariantInit(&v);
        v.vt = VT_I4;
        ASSERT_EQ(bag->Read(u"DstFrquency", &v, nullptr), S_OK);
        EXPECT_EQ(v.vt, VT_I4);
        EXPECT_EQ(v.lVal, 44100);
        VariantInit(&v);  // VT_EMPTY: the stored type
        ASSERT_EQ(bag->Read(u"Label", &v, nullptr), S_OK);
        ASSERT_EQ(v.vt, VT_BSTR);
        EXPECT_EQ(std::u16string(v.bstrVal), u"name of " + s.display);
        VariantClear(&v);
        v.vt = VT_BSTR;  // converted on request
        ASSERT_EQ(bag->Read(u"DstFrquency", &v, nullptr), S_OK);
        EXPECT_EQ(std::u16string(v.bstrVal), u"44100");
        VariantClear(&v);
        EXPECT_EQ(bag->Read(u"Missing", &v, nullptr), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
        EXPECT_EQ(v.vt, VT_EMPTY);
        bag->Release();

        // Binding to the object creates the class the entry names.
        IValue* obj = nullptr;
        const HRESULT hr = s.moniker->BindToObject(nullptr, nullptr, IID_IValue, reinterpret_cast<void**>(&obj));
        if (s.display == u"@reg:First") {
            EXPECT_EQ(hr, MK_E_NOOBJECT);
        } else {
            ASSERT_EQ(hr, S_OK) << com::LastActivationError();
            obj->Release();
        }
        s.moniker->Release();
    }
    EXPECT_EQ(com::DeleteRegistryTree(HKEY_CLASSES_ROOT, "CLSID\\{7B0000AA-0000-0000-0000-000000000001}"), S_OK);
    IEnumMoniker* e = nullptr;
    ASSERT_EQ(com::EnumerateRegistryMonikers(HKEY_CLASSES_ROOT, category, u"@reg:", &e), S_OK);
    IMoniker* m = nullptr;
    EXPECT_EQ(e->Next(1, &m, nullptr), S_FALSE);
    e->Release();
}

}  // namespace
