// IUnknown rules, aggregation through CUnknown, class factories, module counts, task memory and GUID text.
#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "platform/com/tests/test_objects.h"

namespace {

std::atomic<int> g_outerAlive{0};

// Aggregates a CTestValue and exposes its IValue as if it were its own.
class COuter : public CUnknown, public IOuterName {
public:
    DECLARE_IUNKNOWN
    COuter() : CUnknown("COuter", nullptr) { ++g_outerAlive; }
    ~COuter() override {
        if (m_inner) m_inner->Release();
        --g_outerAlive;
    }
    HRESULT Init() {
        com::ClassFactory* f = new com::ClassFactory(&CTestValue::Create);
        f->AddRef();
        const HRESULT hr = f->CreateInstance(GetOwner(), IID_IUnknown, reinterpret_cast<void**>(&m_inner));
        f->Release();
        return hr;
    }
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
        if (IsEqualIID(riid, IID_IOuterName)) return GetInterface(static_cast<IOuterName*>(this), ppv);
        if (IsEqualIID(riid, IID_IValue)) return m_inner->QueryInterface(riid, ppv);
        return CUnknown::NonDelegatingQueryInterface(riid, ppv);
    }
    STDMETHODIMP GetName(const char** name) override {
        *name = "outer";
        return S_OK;
    }
    LONG RefCount() const { return m_cRef.load(); }

private:
    IUnknown* m_inner = nullptr;  // the inner object's non-delegating unknown
};

TEST(Aggregation, OuterControlsIdentityAndLifetime) {
    const LONG before = CBaseObject::ObjectsActive();
    COuter* outer = new COuter;
    IUnknown* outerUnk = outer->GetNonDelegatingUnknown();
    outerUnk->AddRef();
    ASSERT_EQ(outer->Init(), S_OK);
    EXPECT_EQ(CBaseObject::ObjectsActive(), before + 2);

    IValue* value = nullptr;
    ASSERT_EQ(outerUnk->QueryInterface(IID_IValue, reinterpret_cast<void**>(&value)), S_OK);
    ASSERT_NE(value, nullptr);
    // References taken through the inner object's interface count on the outer object.
    EXPECT_EQ(outer->RefCount(), 2);

    // The outer object's own interface is reachable from the inner interface...
    IOuterName* name = nullptr;
    ASSERT_EQ(value->QueryInterface(IID_IOuterName, reinterpret_cast<void**>(&name)), S_OK);
    const char* text = nullptr;
    name->GetName(&text);
    EXPECT_STREQ(text, "outer");

    // ...and IUnknown is the same pointer whichever interface it is asked from.
    IUnknown* u1 = nullptr;
    IUnknown* u2 = nullptr;
    IUnknown* u3 = nullptr;
    ASSERT_EQ(value->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&u1)), S_OK);
    ASSERT_EQ(name->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&u2)), S_OK);
    ASSERT_EQ(outerUnk->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&u3)), S_OK);
    EXPECT_EQ(u1, outerUnk);
    EXPECT_EQ(u2, outerUnk);
    EXPECT_EQ(u3, outerUnk);

    // The inner object works through the outer identity.
    EXPECT_EQ(value->SetValue(42), S_OK);
    LONG v = 0;
    EXPECT_EQ(value->GetValue(&v), S_OK);
    EXPECT_EQ(v, 42);

    void* none = reinterpret_cast<void*>(1);
    EXPECT_EQ(value->QueryInterface(IID_IClassFactory, &none), E_NOINTERFACE);
    EXPECT_EQ(none, nullptr);

    for (IUnknown* p : {static_cast<IUnknown*>(value), static_cast<IUnknown*>(name), u1, u2, u3}) p->Release();
    EXPECT_EQ(outer->RefCount(), 1);
    EXPECT_EQ(outerUnk->Release(), 0u);
    EXPECT_EQ(g_outerAlive.load(), 0);
    EXPECT_EQ(CBaseObject::ObjectsActive(), before);
}

CUnknown* CreateFailing(LPUNKNOWN outer, HRESULT* phr) {
    *phr = E_ACCESSDENIED;
    return new CTestValue(outer);
}

TEST(ClassFactory, CreationRulesAndServerLock) {
    const LONG before = CBaseObject::ObjectsActive();
    ASSERT_EQ(com::ModuleCanUnloadNow(), S_OK);
    IClassFactory* factory = nullptr;
    const com::ClassEntry table[] = {{&CLSID_TestValue, &CTestValue::Create}, {&CLSID_TestValue2, &CreateFailing}};
    EXPECT_EQ(com::GetClassObjectFromTable(table, 1, CLSID_TestValue2, IID_IClassFactory,
                                           reinterpret_cast<void**>(&factory)),
              CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(factory, nullptr);
    ASSERT_EQ(com::GetClassObjectFromTable(table, 2, CLSID_TestValue, IID_IClassFactory,
                                           reinterpret_cast<void**>(&factory)),
              S_OK);
    // A live factory keeps the module loaded.
    EXPECT_EQ(com::ModuleCanUnloadNow(), S_FALSE);

    COuter* outer = new COuter;
    outer->GetNonDelegatingUnknown()->AddRef();
    struct Case {
        IUnknown* outer;
        const IID* iid;
        HRESULT expected;
    } cases[] = {
        {outer->GetOwner(), &IID_IValue, CLASS_E_NOAGGREGATION},  // aggregation asks for IUnknown only
        {nullptr, &IID_IOuterName, E_NOINTERFACE},                 // unknown interface: object destroyed
        {nullptr, &IID_IValue, S_OK},
        {nullptr, &IID_IUnknown, S_OK},
        {outer->GetOwner(), &IID_IUnknown, S_OK},
    };
    for (const Case& c : cases) {
        void* p = reinterpret_cast<void*>(1);
        EXPECT_EQ(factory->CreateInstance(c.outer, *c.iid, &p), c.expected);
        if (c.expected == S_OK) {
            ASSERT_NE(p, nullptr);
            // The new object holds exactly the reference handed out.
            EXPECT_EQ(static_cast<IUnknown*>(p)->Release(), 0u);
        } else {
            EXPECT_EQ(p, nullptr);
        }
    }
    outer->GetNonDelegatingUnknown()->Release();

    IClassFactory* failing = nullptr;
    ASSERT_EQ(com::GetClassObjectFromTable(table, 2, CLSID_TestValue2, IID_IClassFactory,
                                           reinterpret_cast<void**>(&failing)),
              S_OK);
    void* p = reinterpret_cast<void*>(1);
    EXPECT_EQ(failing->CreateInstance(nullptr, IID_IValue, &p), E_ACCESSDENIED);
    EXPECT_EQ(p, nullptr);
    failing->Release();

    EXPECT_EQ(factory->LockServer(TRUE), S_OK);
    EXPECT_EQ(factory->Release(), 0u);
    EXPECT_EQ(CBaseObject::ObjectsActive(), before);
    EXPECT_EQ(com::ModuleCanUnloadNow(), S_FALSE);  // still locked
    com::LockModule(FALSE);
    EXPECT_EQ(com::ModuleCanUnloadNow(), S_OK);
}

TEST(TaskMemory, AllocReallocFree) {
    auto* p = static_cast<BYTE*>(CoTaskMemAlloc(16));
    ASSERT_NE(p, nullptr);
    for (int i = 0; i < 16; ++i) p[i] = static_cast<BYTE>(i);
    p = static_cast<BYTE*>(CoTaskMemRealloc(p, 4096));
    ASSERT_NE(p, nullptr);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(p[i], i);
    CoTaskMemFree(p);
    CoTaskMemFree(nullptr);  // allowed
    void* zero = CoTaskMemAlloc(0);
    EXPECT_NE(zero, nullptr);
    CoTaskMemFree(zero);
}

TEST(GuidText, RoundTripAndRejects) {
    OLECHAR buf[39];
    EXPECT_EQ(StringFromGUID2(IID_IClassFactory, buf, 38), 0);  // no room for the terminator
    ASSERT_EQ(StringFromGUID2(IID_IClassFactory, buf, 39), 39);
    EXPECT_EQ(std::u16string(buf), u"{00000001-0000-0000-C000-000000000046}");
    CLSID back{};
    EXPECT_EQ(CLSIDFromString(buf, &back), S_OK);
    EXPECT_EQ(back, IID_IClassFactory);

    LPOLESTR text = nullptr;
    ASSERT_EQ(StringFromCLSID(CLSID_TestValue, &text), S_OK);
    EXPECT_EQ(std::u16string(text), u"{6A1F0C3E-53B2-4A8E-9D41-1E27805C3A10}");
    CoTaskMemFree(text);

    EXPECT_EQ(CLSIDFromString(u"{6a1f0c3e-53b2-4a8e-9d41-1e27805c3a10}", &back), S_OK);  // any case
    EXPECT_EQ(back, CLSID_TestValue);
    const char16_t* bad[] = {u"", u"6A1F0C3E-53B2-4A8E-9D41-1E27805C3A10", u"{6A1F0C3E-53B2-4A8E-9D41-1E27805C3A1}",
                             u"{6A1F0C3E-53B2-4A8E-9D41-1E27805C3A1G}", u"{6A1F0C3E-53B2-4A8E-9D41-1E27805C3A100}",
                             u"{6A1F0C3E+53B2-4A8E-9D41-1E27805C3A10}"};
    for (const char16_t* b : bad) EXPECT_EQ(CLSIDFromString(b, &back), CO_E_CLASSSTRING) << std::u16string(b).size();
}

TEST(Initialisation, CountsPerThread) {
    EXPECT_EQ(CoInitialize(nullptr), S_OK);
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_FALSE);
    CoUninitialize();
    CoUninitialize();
    EXPECT_EQ(CoInitialize(nullptr), S_OK);
    CoUninitialize();
    EXPECT_EQ(OleRun(nullptr), E_INVALIDARG);
}

}  // namespace
