// The page logic of property pages; the dialog itself is the UI layer's.
#include <gtest/gtest.h>

#include "platform/com/objbase.h"
#include "platform/dshow/cprop.h"

namespace {

class CountingPage final : public CBasePropertyPage {
public:
    CountingPage() : CBasePropertyPage("Page", nullptr, 101, 202) {}
    HRESULT OnConnect(IUnknown* unk) override {
        connected = unk;
        return S_OK;
    }
    HRESULT OnDisconnect() override {
        connected = nullptr;
        return S_OK;
    }
    HRESULT OnActivate() override {
        ++activations;
        return S_OK;
    }
    HRESULT OnApplyChanges() override {
        ++applied;
        return S_OK;
    }
    IUnknown* connected = nullptr;
    int activations = 0;
    int applied = 0;
};

class Site final : public IPropertyPageSite {
public:
    STDMETHODIMP QueryInterface(REFIID, void** ppv) override {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
    STDMETHODIMP_(ULONG) Release() override { return --refs; }
    STDMETHODIMP OnStatusChange(DWORD flags) override {
        status.push_back(flags);
        return S_OK;
    }
    STDMETHODIMP GetLocaleID(LCID* p) override {
        *p = 0;
        return S_OK;
    }
    STDMETHODIMP GetPageContainer(IUnknown** pp) override {
        *pp = nullptr;
        return E_NOTIMPL;
    }
    STDMETHODIMP TranslateAccelerator(MSG*) override { return S_FALSE; }
    ULONG refs = 1;
    std::vector<DWORD> status;
};

HWND g_dialog = reinterpret_cast<HWND>(0x1000);
int g_destroyed = 0;

TEST(DshowPropertyPage, ObjectsDirtyStateAndApply) {
    auto* page = new CountingPage();
    page->AddRef();
    Site site;
    RECT rect{0, 0, 100, 100};

    // Without an object nothing can be shown or applied.
    EXPECT_EQ(page->Activate(nullptr, &rect, FALSE), E_UNEXPECTED);
    EXPECT_EQ(page->Apply(), E_UNEXPECTED);
    IUnknown* object = page;  // any object will do
    EXPECT_EQ(page->SetObjects(1, &object), S_OK);
    EXPECT_EQ(page->connected, object);
    IUnknown* two[2] = {object, object};
    EXPECT_EQ(page->SetObjects(2, two), E_UNEXPECTED);
    EXPECT_EQ(page->SetObjects(1, nullptr), E_POINTER);

    EXPECT_EQ(page->Apply(), E_UNEXPECTED) << "no site yet";
    EXPECT_EQ(page->SetPageSite(&site), S_OK);
    EXPECT_EQ(page->SetPageSite(&site), E_UNEXPECTED);
    EXPECT_EQ(page->IsPageDirty(), S_FALSE);
    EXPECT_EQ(page->Apply(), S_OK);
    EXPECT_EQ(page->applied, 0) << "nothing changed, nothing applied";
    page->SetDirty();
    EXPECT_EQ(site.status, std::vector<DWORD>{PROPPAGESTATUS_DIRTY});
    EXPECT_EQ(page->IsPageDirty(), S_OK);
    EXPECT_EQ(page->Apply(), S_OK);
    EXPECT_EQ(page->applied, 1);
    EXPECT_EQ(page->IsPageDirty(), S_FALSE);

    // The dialog comes from the UI layer.
    EXPECT_EQ(page->Activate(nullptr, &rect, FALSE), E_NOTIMPL);
    dshow::PropertyPageUi ui{};
    ui.createDialog = [](CBasePropertyPage*, int dialogId, HWND, LPCRECT, HWND* dialog) {
        EXPECT_EQ(dialogId, 101);
        *dialog = g_dialog;
        return S_OK;
    };
    ui.destroyDialog = [](HWND) {
        ++g_destroyed;
        return S_OK;
    };
    ui.pageInfo = [](int titleId, int, std::u16string* title, SIZE* size) {
        *title = titleId == 202 ? u"Settings" : u"?";
        *size = {320, 240};
        return S_OK;
    };
    dshow::SetPropertyPageUi(&ui);
    EXPECT_EQ(page->Activate(nullptr, &rect, FALSE), S_OK);
    EXPECT_EQ(page->Window(), g_dialog);
    EXPECT_EQ(page->activations, 1);
    EXPECT_EQ(page->Activate(nullptr, &rect, FALSE), E_UNEXPECTED) << "one window at a time";
    PROPPAGEINFO info{};
    ASSERT_EQ(page->GetPageInfo(&info), S_OK);
    EXPECT_EQ(std::u16string(info.pszTitle), u"Settings");
    EXPECT_EQ(info.size.cx, 320);
    CoTaskMemFree(info.pszTitle);
    EXPECT_EQ(page->Deactivate(), S_OK);
    EXPECT_EQ(g_destroyed, 1);
    EXPECT_EQ(page->Deactivate(), E_UNEXPECTED);
    dshow::SetPropertyPageUi(nullptr);

    EXPECT_EQ(page->SetObjects(0, nullptr), S_OK);
    EXPECT_EQ(page->connected, nullptr);
    EXPECT_EQ(page->SetPageSite(nullptr), S_OK);
    EXPECT_EQ(site.refs, 1u);
    EXPECT_EQ(page->Release(), 0u);
}

}  // namespace
