// The table-driven IDispatch: names to ids, argument order, conversions and the platform's error codes,
// on a dual interface shaped like the decoding engine's (eight arguments, bytes and longs by reference).
#include <gtest/gtest.h>

#include <vector>

#include "platform/com/dispatch.h"
#include "platform/com/factory.h"

namespace {

class ITestDecoder : public IDispatch {
public:
    STDMETHOD(Init)() PURE;
    STDMETHOD(Decode)(LONG lLastFrame, BYTE* pdata, LONG lDataLen, BYTE* pBitmap, LONG lFrameMode, LONG lQuality,
                      LONG* plConsumed, LONG* plResult) PURE;
    STDMETHOD(SetOutputFormat)(LONG bUseQuarterSize, LONG lPixelFormat) PURE;

protected:
    ~ITestDecoder() = default;
};
MIVO_GUID(IID_ITestDecoder, 0x1d0b3c5e, 0x77a0, 0x4d7e, 0xa1, 0x22, 0x90, 0x13, 0x5b, 0x6c, 0x44, 0x01);

struct Call {
    LONG last, len, mode, quality;
    BYTE *data, *bitmap;
};

class CTestDecoder : public CUnknown, public com::DispatchImpl<ITestDecoder, CTestDecoder> {
public:
    DECLARE_IUNKNOWN
    CTestDecoder() : CUnknown("CTestDecoder", nullptr) {}

    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
        if (IsEqualIID(riid, IID_ITestDecoder) || IsEqualIID(riid, IID_IDispatch)) {
            return GetInterface(static_cast<ITestDecoder*>(this), ppv);
        }
        return CUnknown::NonDelegatingQueryInterface(riid, ppv);
    }
    STDMETHODIMP Init() override {
        ++inits;
        return S_OK;
    }
    STDMETHODIMP Decode(LONG lLastFrame, BYTE* pdata, LONG lDataLen, BYTE* pBitmap, LONG lFrameMode, LONG lQuality,
                        LONG* plConsumed, LONG* plResult) override {
        calls.push_back({lLastFrame, lDataLen, lFrameMode, lQuality, pdata, pBitmap});
        pBitmap[0] = pdata[0];
        *plConsumed = lDataLen + 4;
        *plResult = E_FAIL;
        return S_OK;
    }
    STDMETHODIMP SetOutputFormat(LONG bUseQuarterSize, LONG lPixelFormat) override {
        if (lPixelFormat != 6 && !(bUseQuarterSize && lPixelFormat == 4)) return E_INVALIDARG;
        return S_OK;
    }

    static const com::DispatchInterface& Table() {
        static const com::DispatchInterface table{
            IID_ITestDecoder,
            "ITestDecoder",
            "ITestDecoder Interface",
            {
                {u"Init", 1, "method Init", {}, [](void* self, VARIANT*) { return static_cast<ITestDecoder*>(self)->Init(); }},
                {u"Decode", 3, "method Decode",
                 {{u"lLastFrame", VT_I4}, {u"pdata", VT_UI1 | VT_BYREF}, {u"lDataLen", VT_I4},
                  {u"pBitmap", VT_UI1 | VT_BYREF}, {u"lFrameMode", VT_I4}, {u"lQuality", VT_I4},
                  {u"plConsumed", VT_I4 | VT_BYREF}, {u"plResult", VT_I4 | VT_BYREF}},
                 [](void* self, VARIANT* a) {
                     return static_cast<ITestDecoder*>(self)->Decode(a[0].lVal, a[1].pbVal, a[2].lVal, a[3].pbVal,
                                                                     a[4].lVal, a[5].lVal, a[6].plVal, a[7].plVal);
                 }},
                {u"SetOutputFormat", 6, "method SetOutputFormat", {{u"bUseQuarterSize", VT_I4}, {u"lPixelFormat", VT_I4}},
                 [](void* self, VARIANT* a) {
                     return static_cast<ITestDecoder*>(self)->SetOutputFormat(a[0].lVal, a[1].lVal);
                 }},
            }};
        return table;
    }

    int inits = 0;
    std::vector<Call> calls;
};

class DispatchTest : public ::testing::Test {
protected:
    void SetUp() override {
        obj = new CTestDecoder;
        ASSERT_EQ(obj->NonDelegatingQueryInterface(IID_IDispatch, reinterpret_cast<void**>(&disp)), S_OK);
    }
    void TearDown() override { EXPECT_EQ(disp->Release(), 0u); }

    // rgvarg for positional arguments given in declaration order.
    static std::vector<VARIANT> Reverse(std::vector<VARIANT> args) { return {args.rbegin(), args.rend()}; }
    static VARIANT I4(LONG v) {
        VARIANT x;
        VariantInit(&x);
        x.vt = VT_I4;
        x.lVal = v;
        return x;
    }
    static VARIANT Ref(VARTYPE vt, void* p) {
        VARIANT x;
        VariantInit(&x);
        x.vt = vt | VT_BYREF;
        x.byref = p;
        return x;
    }
    std::vector<VARIANT> DecodeArgs() {
        return {I4(1), Ref(VT_UI1, data), I4(100), Ref(VT_UI1, bitmap), I4(2), I4(7), Ref(VT_I4, &consumed),
                Ref(VT_I4, &result)};
    }
    HRESULT Invoke(DISPID id, std::vector<VARIANT>& rg, UINT* argErr = nullptr, EXCEPINFO* ei = nullptr,
                   WORD flags = DISPATCH_METHOD) {
        DISPPARAMS dp{rg.data(), nullptr, static_cast<UINT>(rg.size()), 0};
        VARIANT res;
        VariantInit(&res);
        return disp->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &dp, &res, ei, argErr);
    }

    CTestDecoder* obj = nullptr;
    IDispatch* disp = nullptr;
    BYTE data[8] = {0xB3};
    BYTE bitmap[8] = {};
    LONG consumed = 0, result = 0;
};

TEST_F(DispatchTest, NamesToIds) {
    struct Case {
        std::vector<const char16_t*> names;
        HRESULT hr;
        std::vector<DISPID> ids;
    } cases[] = {
        {{u"Decode"}, S_OK, {3}},
        {{u"dECODE"}, S_OK, {3}},  // names are case-insensitive
        {{u"SetOutputFormat", u"lPixelFormat", u"bUseQuarterSize"}, S_OK, {6, 1, 0}},
        {{u"Decode", u"plResult", u"nothing"}, DISP_E_UNKNOWNNAME, {3, 7, DISPID_UNKNOWN}},
        {{u"Play"}, DISP_E_UNKNOWNNAME, {DISPID_UNKNOWN}},
    };
    for (const Case& c : cases) {
        std::vector<LPOLESTR> names;
        for (const char16_t* n : c.names) names.push_back(const_cast<LPOLESTR>(n));
        std::vector<DISPID> ids(names.size(), 12345);
        EXPECT_EQ(disp->GetIDsOfNames(IID_NULL, names.data(), static_cast<UINT>(names.size()), 0x409, ids.data()), c.hr);
        EXPECT_EQ(ids, c.ids);
    }
    LPOLESTR name = const_cast<LPOLESTR>(u"Decode");
    DISPID id;
    EXPECT_EQ(disp->GetIDsOfNames(IID_ITestDecoder, &name, 1, 0x409, &id), DISP_E_UNKNOWNINTERFACE);
    UINT count = 9;
    EXPECT_EQ(disp->GetTypeInfoCount(&count), S_OK);
    EXPECT_EQ(count, 0u);
}

TEST_F(DispatchTest, EightArgumentsReachTheMethod) {
    std::vector<VARIANT> rg = Reverse(DecodeArgs());
    ASSERT_EQ(Invoke(3, rg), S_OK);
    ASSERT_EQ(obj->calls.size(), 1u);
    const Call& c = obj->calls[0];
    EXPECT_EQ(c.last, 1);
    EXPECT_EQ(c.data, data);
    EXPECT_EQ(c.len, 100);
    EXPECT_EQ(c.bitmap, bitmap);
    EXPECT_EQ(c.mode, 2);
    EXPECT_EQ(c.quality, 7);
    EXPECT_EQ(consumed, 104);  // written through the references
    EXPECT_EQ(result, E_FAIL);
    EXPECT_EQ(bitmap[0], 0xB3);

    // By-value arguments are converted: a short, a string and a double all become longs.
    std::vector<VARIANT> args = DecodeArgs();
    args[0].vt = VT_I2;
    args[0].iVal = -1;
    VariantInit(&args[2]);
    args[2].vt = VT_BSTR;
    args[2].bstrVal = SysAllocString(u"50");
    VariantInit(&args[5]);
    args[5].vt = VT_R8;
    args[5].dblVal = 2.5;
    rg = Reverse(args);
    ASSERT_EQ(Invoke(3, rg), S_OK);
    EXPECT_EQ(obj->calls[1].last, -1);
    EXPECT_EQ(obj->calls[1].len, 50);
    EXPECT_EQ(obj->calls[1].quality, 2);
    EXPECT_EQ(std::u16string(args[2].bstrVal), u"50");  // the caller's argument is left alone
    SysFreeString(args[2].bstrVal);

    // Named arguments: the first five by position, the last three by id in any order.
    args = DecodeArgs();
    std::vector<VARIANT> named = {args[7], args[5], args[6], args[4], args[3], args[2], args[1], args[0]};
    DISPID ids[3] = {7, 5, 6};
    DISPPARAMS dp{named.data(), ids, 8, 3};
    ASSERT_EQ(disp->Invoke(3, IID_NULL, 0, DISPATCH_METHOD, &dp, nullptr, nullptr, nullptr), S_OK);
    EXPECT_EQ(obj->calls[2].quality, 7);
    EXPECT_EQ(obj->calls[2].mode, 2);

    std::vector<VARIANT> none;
    ASSERT_EQ(Invoke(1, none), S_OK);
    EXPECT_EQ(obj->inits, 1);
}

TEST_F(DispatchTest, ErrorCodes) {
    struct Case {
        const char* what;
        int drop;      // arguments removed from the end
        int bad;       // index (declaration order) of the argument to spoil, -1 none
        VARIANT with;  // what it becomes
        HRESULT hr;
    };
    VARIANT wrongRef = Ref(VT_I2, &consumed);
    VARIANT byValueForRef = I4(5);
    VARIANT text;
    VariantInit(&text);
    text.vt = VT_UNKNOWN;
    text.punkVal = nullptr;
    VARIANT missing;
    VariantInit(&missing);
    missing.vt = VT_ERROR;
    missing.scode = DISP_E_PARAMNOTFOUND;
    VARIANT huge;
    VariantInit(&huge);
    huge.vt = VT_R8;
    huge.dblVal = 1e12;
    const Case cases[] = {
        {"seven arguments", 1, -1, {}, DISP_E_BADPARAMCOUNT},
        {"long* given as short*", 0, 6, wrongRef, DISP_E_TYPEMISMATCH},
        {"a value for a reference", 0, 1, byValueForRef, DISP_E_TYPEMISMATCH},
        {"an interface for a long", 0, 4, text, DISP_E_TYPEMISMATCH},
        {"a long out of range", 0, 2, huge, DISP_E_TYPEMISMATCH},
        {"an omitted argument", 0, 5, missing, DISP_E_PARAMNOTOPTIONAL},
    };
    for (const Case& c : cases) {
        std::vector<VARIANT> args = DecodeArgs();
        args.resize(args.size() - c.drop);
        if (c.bad >= 0) args[c.bad] = c.with;
        std::vector<VARIANT> rg = Reverse(args);
        UINT argErr = 999;
        EXPECT_EQ(Invoke(3, rg, &argErr), c.hr) << c.what;
        // The offending argument is named by its index in rgvarg (last argument first).
        if (c.bad >= 0) {
            EXPECT_EQ(argErr, rg.size() - 1 - c.bad) << c.what;
        }
    }
    EXPECT_TRUE(obj->calls.empty());

    std::vector<VARIANT> rg = Reverse(DecodeArgs());
    EXPECT_EQ(Invoke(4, rg), DISP_E_MEMBERNOTFOUND);
    EXPECT_EQ(Invoke(3, rg, nullptr, nullptr, DISPATCH_PROPERTYPUT), DISP_E_MEMBERNOTFOUND);
    DISPPARAMS dp{rg.data(), nullptr, 8, 0};
    EXPECT_EQ(disp->Invoke(3, IID_ITestDecoder, 0, DISPATCH_METHOD, &dp, nullptr, nullptr, nullptr),
              DISP_E_UNKNOWNINTERFACE);

    // A method that fails comes back as an exception carrying its HRESULT.
    std::vector<VARIANT> fmt = Reverse({I4(0), I4(4)});
    EXCEPINFO ei;
    EXPECT_EQ(Invoke(6, fmt, nullptr, &ei), DISP_E_EXCEPTION);
    EXPECT_EQ(ei.scode, E_INVALIDARG);
    fmt = Reverse({I4(1), I4(4)});
    EXPECT_EQ(Invoke(6, fmt), S_OK);
}

}  // namespace
