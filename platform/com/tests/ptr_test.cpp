// com::Ptr: every way of filling, copying, moving, querying and emptying one keeps the reference count
// balanced, so an object lives exactly as long as someone holds it.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/com/ptr.h"
#include "platform/com/tests/test_objects.h"

// An interface CCounted does not answer.
class INeverAnswered : public IUnknown {
protected:
    ~INeverAnswered() = default;
};
MIVO_GUID(IID_INeverAnswered, 0x6a1f0c3e, 0x53b2, 0x4a8e, 0x9d, 0x41, 0x1e, 0x27, 0x80, 0x5c, 0x3a, 0x7f);
MIVO_INTERFACE_ID(INeverAnswered, IID_INeverAnswered);

namespace {

// A plain object with two interfaces; counts its references and whether it is alive.
class CCounted final : public IValue, public IOuterName {
public:
    explicit CCounted(int* alive) : m_alive(alive) { ++*m_alive; }
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IValue)) return GetInterface(static_cast<IValue*>(this), ppv);
        if (IsEqualIID(riid, IID_IOuterName)) return GetInterface(static_cast<IOuterName*>(this), ppv);
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(++m_refs); }
    STDMETHODIMP_(ULONG) Release() override {
        const LONG left = --m_refs;
        if (left == 0) delete this;
        return static_cast<ULONG>(left);
    }
    STDMETHODIMP SetValue(LONG) override { return S_OK; }
    STDMETHODIMP GetValue(LONG* v) override {
        *v = 7;
        return S_OK;
    }
    STDMETHODIMP GetName(const char** name) override {
        *name = "counted";
        return S_OK;
    }
    LONG Refs() const { return m_refs; }

private:
    ~CCounted() { --*m_alive; }
    int* m_alive;
    LONG m_refs = 1;
};

// A function that hands out a referenced pointer, as interface methods do.
HRESULT HandOut(IValue* source, IValue** out) {
    *out = source;
    source->AddRef();
    return S_OK;
}

TEST(ComPtr, EveryOperationKeepsTheCountBalanced) {
    // Each scenario runs against a fresh object held once by the test; it returns the object's count at its
    // busiest point, and once it returns only the test's reference may remain.
    struct Scenario {
        const char* name;
        LONG busiest;
        std::function<LONG(CCounted*)> run;
    };
    auto value = [](CCounted* o) { return static_cast<IValue*>(o); };
    const Scenario scenarios[] = {
        {"empty and null", 1,
         [](CCounted* o) {
             com::Ptr<IValue> a, b = nullptr;
             EXPECT_FALSE(a);
             EXPECT_TRUE(a == nullptr && b == a);
             EXPECT_EQ(a.Reset(), 0u);
             return o->Refs();
         }},
        {"share adds one", 2,
         [&](CCounted* o) {
             com::Ptr<IValue> a(value(o));
             EXPECT_EQ(a.Get(), value(o));
             EXPECT_TRUE(a == value(o));
             return o->Refs();
         }},
        {"copies and self-assignment", 3,
         [&](CCounted* o) {
             com::Ptr<IValue> a = com::Share(value(o));
             com::Ptr<IValue> b(a);
             const com::Ptr<IValue>& alias = b;
             b = alias;
             a = b;
             EXPECT_TRUE(a == b);
             return o->Refs();
         }},
        {"moves transfer without counting", 2,
         [&](CCounted* o) {
             com::Ptr<IValue> a = com::Share(value(o));
             com::Ptr<IValue> b(std::move(a));
             com::Ptr<IValue> c;
             c = std::move(b);
             EXPECT_FALSE(a);
             EXPECT_FALSE(b);
             const LONG busiest = o->Refs();
             c = nullptr;
             EXPECT_EQ(o->Refs(), 1);
             return busiest;
         }},
        {"assignment releases the object held before", 2,
         [&](CCounted* o) {
             int otherAlive = 0;
             com::Ptr<IValue> a = com::Adopt(static_cast<IValue*>(new CCounted(&otherAlive)));
             a = com::Share(value(o));
             EXPECT_EQ(otherAlive, 0);
             return o->Refs();
         }},
        {"Put releases before the callee fills it", 3,
         [&](CCounted* o) {
             com::Ptr<IValue> a = com::Share(value(o));
             EXPECT_EQ(HandOut(value(o), a.Put()), S_OK);
             EXPECT_EQ(o->Refs(), 2);  // the first reference went back before the second arrived
             com::Ptr<IValue> b;
             EXPECT_EQ(HandOut(value(o), b.Put()), S_OK);
             return o->Refs();
         }},
        {"adopt, attach and detach", 2,
         [&](CCounted* o) {
             o->AddRef();
             com::Ptr<IValue> a = com::Adopt(value(o));
             EXPECT_EQ(o->Refs(), 2);
             o->AddRef();
             a.Attach(value(o));  // the same object again: still one reference held
             EXPECT_EQ(o->Refs(), 2);
             IValue* raw = a.Detach();
             EXPECT_FALSE(a);
             EXPECT_EQ(o->Refs(), 2);
             raw->Release();
             return LONG{2};
         }},
        {"CopyTo hands out a reference", 3,
         [&](CCounted* o) {
             com::Ptr<IValue> a = com::Share(value(o));
             IValue* out = nullptr;
             IUnknown* unk = nullptr;
             EXPECT_EQ(a.CopyTo(&out), S_OK);
             EXPECT_EQ(a.CopyTo(static_cast<IValue**>(nullptr)), E_POINTER);
             const LONG busiest = o->Refs();
             out->Release();
             EXPECT_EQ(a.CopyTo(&unk), S_OK);
             unk->Release();
             return busiest;
         }},
        {"QueryInterface by type", 3,
         [&](CCounted* o) {
             com::Ptr<IValue> a = com::Share(value(o));
             com::Ptr<IOuterName> name = a.As<IOuterName>();
             EXPECT_TRUE(name);
             const char* text = nullptr;
             name->GetName(&text);
             EXPECT_STREQ(text, "counted");
             com::Ptr<INeverAnswered> none;
             EXPECT_EQ(a.As(&none), E_NOINTERFACE);
             EXPECT_FALSE(none);
             EXPECT_FALSE(com::Query<INeverAnswered>(value(o)));
             EXPECT_FALSE(com::Query<IOuterName>(static_cast<IValue*>(nullptr)));
             EXPECT_EQ(com::Ptr<IValue>().As(&name), E_POINTER);
             EXPECT_FALSE(name);  // a failed query empties the target
             return LONG{3};
         }},
        {"derived to base conversion", 3,
         [&](CCounted* o) {
             com::Ptr<IValue> a = com::Share(value(o));
             com::Ptr<IUnknown> unk = a;
             const LONG busiest = o->Refs();
             com::Ptr<IUnknown> moved = std::move(a);
             EXPECT_EQ(o->Refs(), busiest);
             return busiest;
         }},
        {"Reset reports the count left", 2,
         [&](CCounted* o) {
             com::Ptr<IValue> a = com::Share(value(o));
             const LONG busiest = o->Refs();
             EXPECT_EQ(a.Reset(), 1u);
             EXPECT_FALSE(a);
             return busiest;
         }},
        {"containers move their elements", 65,
         [&](CCounted* o) {
             std::vector<com::Ptr<IValue>> held;
             for (int i = 0; i < 64; ++i) held.push_back(com::Share(value(o)));  // regrowth moves every element
             const LONG busiest = o->Refs();
             held.erase(held.begin(), held.begin() + 32);
             EXPECT_EQ(o->Refs(), 33);
             return busiest;
         }},
    };
    for (const Scenario& s : scenarios) {
        int alive = 0;
        auto* object = new CCounted(&alive);
        EXPECT_EQ(s.run(object), s.busiest) << s.name;
        EXPECT_EQ(object->Refs(), 1) << s.name;
        object->Release();
        EXPECT_EQ(alive, 0) << s.name;
    }
}

TEST(ComPtr, WorksWithAggregatedObjectsAndIidPpvArgs) {
    // A CUnknown-based object built by its class factory: references through any interface count on one object.
    const LONG before = CBaseObject::ObjectsActive();
    {
        // The factory starts with no references: sharing it gives the Ptr the first one.
        com::Ptr<IClassFactory> factory(new com::ClassFactory(&CTestValue::Create));
        com::Ptr<IValue> value;
        ASSERT_EQ(factory->CreateInstance(nullptr, IID_PPV_ARGS(value.Put())), S_OK);
        value->SetValue(42);
        com::Ptr<IUnknown> unk = value.As<IUnknown>();
        com::Ptr<IValue> again = unk.As<IValue>();
        LONG v = 0;
        again->GetValue(&v);
        EXPECT_EQ(v, 42);
        EXPECT_EQ(CBaseObject::ObjectsActive(), before + 2);
    }
    EXPECT_EQ(CBaseObject::ObjectsActive(), before);
}

}  // namespace
