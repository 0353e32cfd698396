// The Decoder COM class as its client sees it: class object, interfaces, aggregation, the
// automation view and the results of the six methods.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "codecs/mpegvideo/idecoder.h"
#include "platform/com/objbase.h"

namespace {

class Server {
public:
    Server() {
        const char* bin = std::getenv("MIVO_BIN");
        std::string path = std::string(bin ? bin : ".") + "/mpvmod2.so";
        handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle_) return;
        getClassObject = reinterpret_cast<LPFNGETCLASSOBJECT>(dlsym(handle_, "DllGetClassObject"));
        canUnloadNow = reinterpret_cast<LPFNCANUNLOADNOW>(dlsym(handle_, "DllCanUnloadNow"));
    }
    ~Server() {
        if (handle_) dlclose(handle_);
    }
    bool ok() const { return handle_ && getClassObject && canUnloadNow; }
    IClassFactory* Factory() {
        IClassFactory* f = nullptr;
        EXPECT_EQ(getClassObject(CLSID_Decoder, IID_IClassFactory, reinterpret_cast<void**>(&f)), S_OK);
        return f;
    }
    IDecoder* Create() {
        IClassFactory* f = Factory();
        IDecoder* d = nullptr;
        EXPECT_EQ(f->CreateInstance(nullptr, IID_IDecoder, reinterpret_cast<void**>(&d)), S_OK);
        f->Release();
        return d;
    }
    LPFNGETCLASSOBJECT getClassObject = nullptr;
    LPFNCANUNLOADNOW canUnloadNow = nullptr;

private:
    void* handle_ = nullptr;
};

Server& TheServer() {
    static Server s;
    return s;
}

TEST(DecoderCom, ClassObjectAndInterfaces) {
    Server& s = TheServer();
    ASSERT_TRUE(s.ok()) << dlerror();
    void* p = nullptr;
    EXPECT_EQ(s.getClassObject(IID_IDecoder, IID_IClassFactory, &p), CLASS_E_CLASSNOTAVAILABLE);
    IDecoder* d = s.Create();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(s.canUnloadNow(), S_FALSE);
    // Only IUnknown, IDispatch and IDecoder, all on one object.
    IUnknown* unk = nullptr;
    ASSERT_EQ(d->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unk)), S_OK);
    IDispatch* disp = nullptr;
    ASSERT_EQ(d->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&disp)), S_OK);
    EXPECT_EQ(static_cast<void*>(disp), static_cast<void*>(d));
    for (const IID* iid : {&IID_IClassFactory, &LIBID_MPVMODLib, &CLSID_Decoder}) {
        void* q = reinterpret_cast<void*>(1);
        EXPECT_EQ(d->QueryInterface(*iid, &q), E_NOINTERFACE);
        EXPECT_EQ(q, nullptr);
    }
    disp->Release();
    unk->Release();
    EXPECT_EQ(d->Release(), 0u);
    EXPECT_EQ(s.canUnloadNow(), S_OK);
}

// An outer object that aggregates a Decoder and exposes its interfaces as its own.
class Outer final : public IUnknown {
public:
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        if (IsEqualIID(riid, IID_IUnknown)) {
            *ppv = this;
            AddRef();
            return S_OK;
        }
        return inner->QueryInterface(riid, ppv);
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
    STDMETHODIMP_(ULONG) Release() override { return --refs; }
    IUnknown* inner = nullptr;
    ULONG refs = 1;
};

TEST(DecoderCom, Aggregated) {
    Server& s = TheServer();
    ASSERT_TRUE(s.ok());
    IClassFactory* f = s.Factory();
    Outer outer;
    void* p = nullptr;
    EXPECT_EQ(f->CreateInstance(&outer, IID_IDecoder, &p), CLASS_E_NOAGGREGATION);
    ASSERT_EQ(f->CreateInstance(&outer, IID_IUnknown, reinterpret_cast<void**>(&outer.inner)), S_OK);
    f->Release();
    IDecoder* d = nullptr;
    ASSERT_EQ(outer.QueryInterface(IID_IDecoder, reinterpret_cast<void**>(&d)), S_OK);
    EXPECT_EQ(outer.refs, 2u);  // the inner object's interfaces count on the outer object
    IUnknown* back = nullptr;
    ASSERT_EQ(d->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&back)), S_OK);
    EXPECT_EQ(back, &outer);
    back->Release();
    EXPECT_EQ(d->SetOutputFormat(1, 4), S_OK);
    d->Release();
    EXPECT_EQ(outer.refs, 1u);
    EXPECT_EQ(outer.inner->Release(), 0u);
}

TEST(DecoderCom, SetOutputFormatAcceptsOnlyItsPairs) {
    Server& s = TheServer();
    ASSERT_TRUE(s.ok());
    IDecoder* d = s.Create();
    struct Case {
        LONG quarter, format;
        HRESULT hr;
    };
    const Case cases[] = {{0, 6, S_OK}, {1, 6, S_OK}, {7, 6, S_OK}, {1, 4, S_OK}, {-1, 4, S_OK},
                          {0, 4, E_INVALIDARG}, {0, 5, E_INVALIDARG}, {1, 0, E_INVALIDARG},
                          {1, 3, E_INVALIDARG}, {0, -6, E_INVALIDARG}};
    for (const Case& c : cases) EXPECT_EQ(d->SetOutputFormat(c.quarter, c.format), c.hr) << c.quarter << "," << c.format;
    d->Release();
}

TEST(DecoderCom, DecodeReportsOutcomeThroughOutParameters) {
    Server& s = TheServer();
    ASSERT_TRUE(s.ok());
    IDecoder* d = s.Create();
    std::vector<BYTE> data = {0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    LONG consumed = 7, result = 7;
    // A fresh object is not ready: a normal call fails but the method succeeds.
    EXPECT_EQ(d->Decode(1, data.data(), 4, nullptr, 3, 2, &consumed, &result), S_OK);
    EXPECT_EQ(consumed, -1);
    EXPECT_EQ(result, E_FAIL);
    EXPECT_EQ(d->Init(), S_OK);
    EXPECT_EQ(d->SetupStride(0), S_OK);
    EXPECT_EQ(d->SetupHeight(576), S_OK);
    // A start-of-stream call on a sequence header succeeds and reports the bytes fetched.
    std::vector<BYTE> seq = {0, 0, 1, 0xB3, 0x16, 0x01, 0x20, 0x13, 0xFF, 0xFF, 0xE0, 0x18,
                             0, 0, 1, 0xB7, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(d->Decode(0, seq.data(), 16, nullptr, 3, 2, &consumed, &result), S_OK);
    EXPECT_EQ(result, S_OK);
    EXPECT_GT(consumed, 0);
    EXPECT_LE(consumed, 16 + 8);
    EXPECT_EQ(d->DeInit(), S_OK);
    d->Release();
}

TEST(DecoderCom, AutomationNamesAndInvoke) {
    Server& s = TheServer();
    ASSERT_TRUE(s.ok());
    IDecoder* d = s.Create();
    const char16_t* names[] = {u"Init", u"DeInit", u"Decode", u"SetupStride", u"SetupHeight", u"SetOutputFormat"};
    for (int i = 0; i < 6; ++i) {
        LPOLESTR n = const_cast<LPOLESTR>(names[i]);
        DISPID id = 0;
        EXPECT_EQ(d->GetIDsOfNames(IID_NULL, &n, 1, 0x409, &id), S_OK);
        EXPECT_EQ(id, i + 1) << i;
    }
    LPOLESTR bad = const_cast<LPOLESTR>(u"Encode");
    DISPID id = 0;
    EXPECT_EQ(d->GetIDsOfNames(IID_NULL, &bad, 1, 0x409, &id), DISP_E_UNKNOWNNAME);
    // SetOutputFormat(0, 4) through Invoke: arguments last first; the refusal comes back as an exception.
    VARIANT args[2];
    args[0].vt = VT_I4;
    args[0].lVal = 4;
    args[1].vt = VT_I4;
    args[1].lVal = 0;
    DISPPARAMS params{args, nullptr, 2, 0};
    EXCEPINFO info{};
    UINT argErr = 0;
    EXPECT_EQ(d->Invoke(6, IID_NULL, 0x409, DISPATCH_METHOD, &params, nullptr, &info, &argErr),
              DISP_E_EXCEPTION);
    EXPECT_EQ(info.scode, E_INVALIDARG);
    args[1].lVal = 1;
    EXPECT_EQ(d->Invoke(6, IID_NULL, 0x409, DISPATCH_METHOD, &params, nullptr, &info, &argErr), S_OK);
    d->Release();
}

}  // namespace
