// The running object table, item monikers and the moniker enumerator.
#include <gtest/gtest.h>

#include <cstdio>
#include <unistd.h>

#include "platform/com/objidl.h"

namespace {

TEST(RunningObjectTable, GraphRegistrationHeldUntilRevoked) {
    // What a graph registration does: an item moniker "!FilterGraph ..." registered with flags 0.
    IRunningObjectTable* rot = nullptr;
    ASSERT_EQ(GetRunningObjectTable(0, &rot), S_OK);
    ASSERT_NE(rot, nullptr);
    char item[64];
    std::snprintf(item, sizeof item, "FilterGraph %08x pid %08x", 0x1234u, static_cast<unsigned>(getpid()));
    const std::u16string wide = com::WideFromUtf8(item);
    IMoniker* mk = nullptr;
    ASSERT_EQ(CreateItemMoniker(u"!", wide.c_str(), &mk), S_OK);
    LPOLESTR name = nullptr;
    ASSERT_EQ(mk->GetDisplayName(nullptr, nullptr, &name), S_OK);
    EXPECT_EQ(std::u16string(name), u"!" + wide);
    CoTaskMemFree(name);

    IMoniker* object = nullptr;  // any counted object will do
    ASSERT_EQ(CreateItemMoniker(u"!", u"object", &object), S_OK);
    DWORD cookie = 0, second = 0;
    ASSERT_EQ(rot->Register(0, object, mk, &cookie), S_OK);
    EXPECT_NE(cookie, 0u);
    EXPECT_EQ(rot->Register(0, object, mk, &second), MK_S_MONIKERALREADYREGISTERED);
    EXPECT_NE(second, cookie);
    EXPECT_EQ(rot->IsRunning(mk), S_OK);
    IUnknown* got = nullptr;
    ASSERT_EQ(rot->GetObject(mk, &got), S_OK);
    EXPECT_EQ(got, static_cast<IUnknown*>(object));
    got->Release();
    IEnumMoniker* running = nullptr;
    ASSERT_EQ(rot->EnumRunning(&running), S_OK);
    IMoniker* names[3] = {};
    ULONG n = 0;
    EXPECT_EQ(running->Next(3, names, &n), S_FALSE);
    EXPECT_EQ(n, 2u);
    for (ULONG i = 0; i < n; ++i) {
        EXPECT_EQ(names[i]->IsEqual(mk), S_OK);
        names[i]->Release();
    }
    running->Release();

    EXPECT_EQ(rot->Revoke(cookie), S_OK);
    EXPECT_EQ(rot->Revoke(cookie), E_INVALIDARG);
    EXPECT_EQ(rot->IsRunning(mk), S_OK);  // the second registration is still there
    EXPECT_EQ(rot->Revoke(second), S_OK);
    EXPECT_EQ(rot->IsRunning(mk), S_FALSE);
    IUnknown* none = reinterpret_cast<IUnknown*>(1);
    EXPECT_EQ(rot->GetObject(mk, &none), MK_E_UNAVAILABLE);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(rot->Register(0, nullptr, mk, &cookie), E_INVALIDARG);
    EXPECT_EQ(object->Release(), 0u);  // the table let go of every reference it took
    rot->Release();

    IMoniker* same = nullptr;
    IMoniker* other = nullptr;
    ASSERT_EQ(CreateItemMoniker(u"!", wide.c_str(), &same), S_OK);
    ASSERT_EQ(CreateItemMoniker(u"!", u"other", &other), S_OK);
    EXPECT_EQ(mk->IsEqual(same), S_OK);
    EXPECT_EQ(mk->IsEqual(other), S_FALSE);
    void* bound = reinterpret_cast<void*>(1);
    EXPECT_EQ(mk->BindToObject(nullptr, nullptr, IID_IUnknown, &bound), MK_E_NOOBJECT);
    EXPECT_EQ(bound, nullptr);
    EXPECT_EQ(mk->Release(), 0u);
    EXPECT_EQ(same->Release(), 0u);
    EXPECT_EQ(other->Release(), 0u);
}

TEST(MonikerEnumerator, NextSkipResetClone) {
    IMoniker* items[3] = {};
    const char16_t* names[3] = {u"a", u"b", u"c"};
    for (int i = 0; i < 3; ++i) ASSERT_EQ(CreateItemMoniker(u"!", names[i], &items[i]), S_OK);
    IEnumMoniker* e = nullptr;
    ASSERT_EQ(com::CreateMonikerEnumerator(items, 3, &e), S_OK);
    for (IMoniker* m : items) m->Release();  // the enumerator keeps its own references

    auto nameOf = [](IMoniker* m) {
        LPOLESTR n = nullptr;
        m->GetDisplayName(nullptr, nullptr, &n);
        std::u16string s(n);
        CoTaskMemFree(n);
        return s;
    };
    IMoniker* got[4] = {};
    ULONG n = 0;
    ASSERT_EQ(e->Next(2, got, &n), S_OK);
    ASSERT_EQ(n, 2u);
    EXPECT_EQ(nameOf(got[0]), u"!a");
    EXPECT_EQ(nameOf(got[1]), u"!b");
    got[0]->Release();
    got[1]->Release();
    IEnumMoniker* clone = nullptr;
    ASSERT_EQ(e->Clone(&clone), S_OK);
    EXPECT_EQ(e->Next(4, got, &n), S_FALSE);  // fewer than asked
    ASSERT_EQ(n, 1u);
    EXPECT_EQ(nameOf(got[0]), u"!c");
    got[0]->Release();
    ASSERT_EQ(clone->Next(1, got, nullptr), S_OK);  // the clone kept the position
    EXPECT_EQ(nameOf(got[0]), u"!c");
    got[0]->Release();
    EXPECT_EQ(clone->Next(2, got, nullptr), E_INVALIDARG);
    clone->Release();
    ASSERT_EQ(e->Reset(), S_OK);
    EXPECT_EQ(e->Skip(2), S_OK);
    EXPECT_EQ(e->Skip(2), S_FALSE);
    ASSERT_EQ(e->Reset(), S_OK);
    EXPECT_EQ(e->Next(3, got, &n), S_OK);
    for (ULONG i = 0; i < n; ++i) got[i]->Release();
    EXPECT_EQ(e->Release(), 0u);
}

}  // namespace
