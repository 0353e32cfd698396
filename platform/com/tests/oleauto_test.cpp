// BSTR layout, VARIANT ownership and conversions, UTF-8 round trips.
#include <gtest/gtest.h>

#include "platform/com/oleauto.h"
#include "platform/com/tests/test_objects.h"

namespace {

TEST(Bstr, LengthPrefixAndTerminator) {
    BSTR s = SysAllocString(u"Hello");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(SysStringLen(s), 5u);
    EXPECT_EQ(SysStringByteLen(s), 10u);
    DWORD prefix;
    std::memcpy(&prefix, reinterpret_cast<BYTE*>(s) - 4, 4);  // the byte count sits right before the text
    EXPECT_EQ(prefix, 10u);
    EXPECT_EQ(s[5], 0);
    SysFreeString(s);

    // Embedded nulls count; a null BSTR is the empty string.
    const OLECHAR withNull[] = {u'a', 0, u'b'};
    s = SysAllocStringLen(withNull, 3);
    EXPECT_EQ(SysStringLen(s), 3u);
    EXPECT_EQ(s[2], u'b');
    EXPECT_EQ(s[3], 0);
    SysFreeString(s);
    s = SysAllocStringLen(nullptr, 4);  // uninitialised contents in the platform; zeros here
    EXPECT_EQ(SysStringLen(s), 4u);
    SysFreeString(s);
    EXPECT_EQ(SysAllocString(nullptr), nullptr);
    EXPECT_EQ(SysStringLen(nullptr), 0u);
    SysFreeString(nullptr);
    s = SysAllocStringByteLen("abc", 3);
    EXPECT_EQ(SysStringByteLen(s), 3u);
    EXPECT_EQ(SysStringLen(s), 1u);
    EXPECT_EQ(0, std::memcmp(s, "abc", 4));  // terminated after the odd byte as well
    SysFreeString(s);
}

TEST(Variant, ClearReleasesWhatItOwns) {
    VARIANT v;
    VariantInit(&v);
    EXPECT_EQ(v.vt, VT_EMPTY);
    v.vt = VT_BSTR;
    v.bstrVal = SysAllocString(u"owned");
    EXPECT_EQ(VariantClear(&v), S_OK);  // the sanitizer sees a leak if the string stays
    EXPECT_EQ(v.vt, VT_EMPTY);

    auto* obj = new CTestValue(nullptr);
    IUnknown* unk = obj->GetNonDelegatingUnknown();
    unk->AddRef();
    v.vt = VT_UNKNOWN;
    v.punkVal = unk;
    unk->AddRef();
    VARIANT copy;
    VariantInit(&copy);
    ASSERT_EQ(VariantCopy(&copy, &v), S_OK);
    EXPECT_EQ(obj->RefCount(), 3);
    VariantClear(&v);
    VariantClear(&copy);
    EXPECT_EQ(obj->RefCount(), 1);
    unk->Release();

    // By-reference values belong to someone else.
    LONG l = 5;
    v.vt = VT_I4 | VT_BYREF;
    v.plVal = &l;
    EXPECT_EQ(VariantClear(&v), S_OK);
    EXPECT_EQ(l, 5);

    BSTR s = SysAllocString(u"deep");
    v.vt = VT_BSTR;
    v.bstrVal = s;
    ASSERT_EQ(VariantCopy(&copy, &v), S_OK);
    EXPECT_NE(copy.bstrVal, s);
    EXPECT_EQ(std::u16string(copy.bstrVal), u"deep");
    VariantClear(&v);
    VariantClear(&copy);
}

TEST(Variant, ChangeTypeTable) {
    struct Case {
        VARTYPE from;
        int64_t in;
        VARTYPE to;
        HRESULT hr;
        int64_t out;
    } cases[] = {
        {VT_I2, -5, VT_I4, S_OK, -5},
        {VT_UI1, 200, VT_I4, S_OK, 200},
        {VT_I4, 300, VT_UI1, DISP_E_OVERFLOW, 0},
        {VT_I4, -1, VT_UI4, DISP_E_OVERFLOW, 0},
        {VT_UI4, 0xFFFFFFFF, VT_I4, DISP_E_OVERFLOW, 0},
        {VT_I4, 70000, VT_I2, DISP_E_OVERFLOW, 0},
        {VT_BOOL, VARIANT_TRUE, VT_I4, S_OK, -1},
        {VT_I4, 7, VT_BOOL, S_OK, VARIANT_TRUE},
        {VT_EMPTY, 0, VT_I4, S_OK, 0},
        {VT_I4, 1, VT_UNKNOWN, DISP_E_TYPEMISMATCH, 0},
    };
    for (const Case& c : cases) {
        VARIANT in, out;
        VariantInit(&in);
        VariantInit(&out);
        in.vt = c.from;
        switch (c.from) {
            case VT_I2: case VT_BOOL: in.iVal = static_cast<SHORT>(c.in); break;
            case VT_UI1: in.bVal = static_cast<BYTE>(c.in); break;
            case VT_UI4: in.ulVal = static_cast<ULONG>(c.in); break;
            default: in.lVal = static_cast<LONG>(c.in); break;
        }
        EXPECT_EQ(VariantChangeType(&out, &in, 0, c.to), c.hr) << c.from << "->" << c.to << " " << c.in;
        if (c.hr == S_OK) {
            EXPECT_EQ(out.vt, c.to);
            const int64_t got = c.to == VT_I4 ? out.lVal : c.to == VT_BOOL ? out.boolVal : 0;
            EXPECT_EQ(got, c.out);
        } else {
            EXPECT_EQ(out.vt, VT_EMPTY);
        }
    }

    // Doubles round half to even; strings parse as numbers.
    struct Real {
        double d;
        LONG l;
    } reals[] = {{2.5, 2}, {3.5, 4}, {-2.5, -2}, {2.4999, 2}, {-0.6, -1}};
    for (const Real& r : reals) {
        VARIANT in, out;
        VariantInit(&in);
        VariantInit(&out);
        in.vt = VT_R8;
        in.dblVal = r.d;
        ASSERT_EQ(VariantChangeType(&out, &in, 0, VT_I4), S_OK);
        EXPECT_EQ(out.lVal, r.l) << r.d;
    }
    VARIANT v, out;
    VariantInit(&v);
    VariantInit(&out);
    v.vt = VT_BSTR;
    v.bstrVal = SysAllocString(u" 44100 ");
    ASSERT_EQ(VariantChangeType(&v, &v, 0, VT_I4), S_OK);  // in place: the string is freed
    EXPECT_EQ(v.vt, VT_I4);
    EXPECT_EQ(v.lVal, 44100);
    ASSERT_EQ(VariantChangeType(&out, &v, 0, VT_BSTR), S_OK);
    EXPECT_EQ(std::u16string(out.bstrVal), u"44100");
    VariantClear(&out);
    v.vt = VT_BSTR;
    v.bstrVal = SysAllocString(u"12x");
    EXPECT_EQ(VariantChangeType(&out, &v, 0, VT_I4), DISP_E_TYPEMISMATCH);
    VariantClear(&v);
    // A by-reference source is read through.
    LONG target = 99;
    v.vt = VT_I4 | VT_BYREF;
    v.plVal = &target;
    ASSERT_EQ(VariantChangeType(&out, &v, 0, VT_I2), S_OK);
    EXPECT_EQ(out.iVal, 99);
}

TEST(Utf8, RoundTripAndInvalidInput) {
    const std::string text = "Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC \xF0\x9F\x8E\xAC";  // 2-, 3- and 4-byte forms
    const std::u16string wide = com::WideFromUtf8(text);
    EXPECT_EQ(wide, u"Grüße € 🎬");
    EXPECT_EQ(com::Utf8FromWide(wide.data(), wide.size()), text);
    BSTR b = com::BstrFromUtf8(text);
    EXPECT_EQ(SysStringLen(b), wide.size());
    SysFreeString(b);
    // Truncated, overlong and stray bytes become replacement characters, never a crash.
    EXPECT_EQ(com::WideFromUtf8("a\xE2\x82"), u"a\uFFFD");  // one sequence cut short: one replacement
    EXPECT_EQ(com::WideFromUtf8("\xC0\xAF"), u"\uFFFD\uFFFD");
    EXPECT_EQ(com::WideFromUtf8("\x80z"), u"\uFFFDz");
    const char16_t lone[] = {0xD800, u'x'};
    EXPECT_EQ(com::Utf8FromWide(lone, 2), "\xEF\xBF\xBDx");
}

}  // namespace
