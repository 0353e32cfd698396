// The page logic of property pages; the dialog itself is the UI layer's.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "platform/com/objbase.h"
#include "platform/dshow/cprop.h"
#include "platform/dshow/tests/test_filters.h"
#include "platform/ui/user.h"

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


HWND g_dialog = reinterpret_cast<HWND>(0x1000);
int g_destroyed = 0;

TEST(DshowPropertyPage, ObjectsDirtyStateAndApply) {
    auto* page = new CountingPage();
    page->AddRef();
    dstest::PageSite site;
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

    // The dialog comes from the page host.
    dshow::PropertyPageUi ui{};
    dshow::SetPropertyPageUi(&ui);
    EXPECT_EQ(page->Activate(nullptr, &rect, FALSE), E_NOTIMPL);
    ui.createDialog = [](CBasePropertyPage*, HINSTANCE, int dialogId, HWND, LPCRECT, HWND* dialog) {
        EXPECT_EQ(dialogId, 101);
        *dialog = g_dialog;
        return S_OK;
    };
    ui.destroyDialog = [](HWND) {
        ++g_destroyed;
        return S_OK;
    };
    ui.pageInfo = [](HINSTANCE, int titleId, int, std::u16string* title, SIZE* size) {
        *title = titleId == 202 ? u"Settings" : u"?";
        *size = {320, 240};
        return S_OK;
    };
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
    EXPECT_EQ(dshow::GetPropertyPageUi(), dshow::DialogPropertyPageUi());

    EXPECT_EQ(page->SetObjects(0, nullptr), S_OK);
    EXPECT_EQ(page->connected, nullptr);
    EXPECT_EQ(page->SetPageSite(nullptr), S_OK);
    EXPECT_EQ(site.refs, 1u);
    EXPECT_EQ(page->Release(), 0u);
}

// A page of this program: its dialog and title are registered under the program's own instance handle,
// beside a process-wide template of the same id that must not be used.
constexpr int kPageDialog = 7101, kPageTitle = 7102, kEdit = 300;
const DialogTemplate kPageTemplate{WS_POPUP | WS_CAPTION | WS_VISIBLE | DS_SETFONT, 0, 0, 100, 40, "page", nullptr,
                                   "MS Sans Serif", 8, {{"Edit", "", kEdit, WS_TABSTOP, 4, 4, 60, 12}}};
const DialogTemplate kOtherTemplate{WS_CHILD, 0, 0, 30, 30, "other", nullptr, "MS Shell Dlg", 8, {}};

class MessagePage final : public CBasePropertyPage {
public:
    explicit MessagePage(int dialogId) : CBasePropertyPage("Page", nullptr, dialogId, kPageTitle) {}
    INT_PTR OnReceiveMessage(HWND hwnd, UINT msg, WPARAM, LPARAM) override {
        seen.push_back({hwnd, msg});
        return msg == WM_INITDIALOG || msg == WM_COMMAND;
    }
    bool Saw(HWND hwnd, UINT msg) const {
        return std::find(seen.begin(), seen.end(), std::pair{hwnd, msg}) != seen.end();
    }
    std::vector<std::pair<HWND, UINT>> seen;
};

RECT WindowRectIn(HWND hwnd, HWND frame) {
    RECT r{}, f{};
    GetWindowRect(hwnd, &r);
    GetWindowRect(frame, &f);
    OffsetRect(&r, -f.left, -f.top);
    return r;
}

TEST(DshowPropertyPage, BuiltInHostMakesTheDialogFromThePageModule) {
    const HINSTANCE self = win32::ThisModuleHandle();
    ASSERT_NE(self, nullptr);
    ui::RegisterDialogTemplate(kPageDialog, &kOtherTemplate);
    ui::RegisterDialogTemplate(self, kPageDialog, &kPageTemplate);
    ui::RegisterString(self, kPageTitle, "Einstellungen \xc3\xa4");
    HWND frame = CreateWindowExA(0, "Static", "frame", WS_POPUP | WS_VISIBLE, 100, 50, 400, 300, nullptr, nullptr,
                                 nullptr, nullptr);
    ASSERT_TRUE(frame);

    auto* page = new MessagePage(kPageDialog);
    page->AddRef();
    EXPECT_EQ(page->Instance(), self);
    IUnknown* object = page;
    ASSERT_EQ(page->SetObjects(1, &object), S_OK);
    RECT rect{10, 20, 210, 120};
    EXPECT_EQ(page->Activate(nullptr, &rect, FALSE), E_INVALIDARG) << "a page needs a frame";
    ASSERT_EQ(page->Activate(frame, &rect, FALSE), S_OK);
    HWND dlg = page->Window();
    ASSERT_TRUE(IsWindow(dlg));
    EXPECT_TRUE(page->Saw(dlg, WM_INITDIALOG));
    EXPECT_TRUE(GetDlgItem(dlg, kEdit)) << "the module's template, not the process-wide one";
    EXPECT_EQ(GetParent(dlg), frame);
    const DWORD style = static_cast<DWORD>(GetWindowLongA(dlg, GWL_STYLE));
    EXPECT_EQ(style & (WS_CHILD | WS_POPUP | WS_CAPTION), WS_CHILD) << std::hex << style;
    EXPECT_FALSE(IsWindowVisible(dlg)) << "hidden until the frame shows it";
    RECT r = WindowRectIn(dlg, frame);
    EXPECT_TRUE(EqualRect(&r, &rect)) << r.left << "," << r.top << " " << r.right << "," << r.bottom;

    EXPECT_EQ(page->Show(SW_SHOW), S_OK);
    EXPECT_TRUE(IsWindowVisible(dlg));
    RECT moved{0, 0, 50, 60};
    EXPECT_EQ(page->Move(&moved), S_OK);
    r = WindowRectIn(dlg, frame);
    EXPECT_TRUE(EqualRect(&r, &moved));
    SendMessageA(dlg, WM_COMMAND, MAKEWPARAM(kEdit, EN_CHANGE), reinterpret_cast<LPARAM>(GetDlgItem(dlg, kEdit)));
    EXPECT_TRUE(page->Saw(dlg, WM_COMMAND));

    // Title from the module's strings; size of the template in pixels (6 x 13 pixels per 4 x 8 units).
    PROPPAGEINFO info{};
    ASSERT_EQ(page->GetPageInfo(&info), S_OK);
    EXPECT_EQ(std::u16string(info.pszTitle), u"Einstellungen \u00e4");
    EXPECT_EQ(info.size.cx, 100 * 6 / 4);
    EXPECT_EQ(info.size.cy, 40 * 13 / 8);
    CoTaskMemFree(info.pszTitle);

    EXPECT_EQ(page->Deactivate(), S_OK);
    EXPECT_FALSE(IsWindow(dlg));
    EXPECT_TRUE(page->Saw(dlg, WM_DESTROY));

    // Released while active: the dialog goes with the page.
    ASSERT_EQ(page->Activate(frame, &rect, FALSE), S_OK);
    dlg = page->Window();
    EXPECT_EQ(page->Release(), 0u);
    EXPECT_FALSE(IsWindow(dlg));

    // A page whose module has no such dialog: a clear error, and empty page information.
    auto* missing = new MessagePage(kPageDialog + 98);
    missing->AddRef();
    object = missing;
    ASSERT_EQ(missing->SetObjects(1, &object), S_OK);
    EXPECT_EQ(missing->Activate(frame, &rect, FALSE), HRESULT_FROM_WIN32(ERROR_RESOURCE_NAME_NOT_FOUND));
    EXPECT_EQ(missing->Window(), nullptr);
    ASSERT_EQ(missing->GetPageInfo(&info), S_OK);
    EXPECT_EQ(info.size.cx, 0);
    CoTaskMemFree(info.pszTitle);
    EXPECT_EQ(missing->Release(), 0u);

    DestroyWindow(frame);
    ui::UnregisterModuleResources(self);
    ui::RegisterDialogTemplate(kPageDialog, nullptr);
}

}  // namespace
