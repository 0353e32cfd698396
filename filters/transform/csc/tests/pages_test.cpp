// The property pages of the converter, the scaler and the deinterlacer, driven through the UI layer's
// messages.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "filters/transform/csc/csc_filter.h"
#include "filters/transform/csc/csc_pages.h"
#include "filters/transform/csc/tests/csc_test_rig.h"
#include "platform/com/objbase.h"
#include "platform/dshow/tests/test_filters.h"
#include "platform/ui/gdi.h"
#include "platform/ui/user.h"
#include "testing/media.h"

using namespace oxelcsc;

namespace {

template <class T>
T* New() {
    HRESULT hr = S_OK;
    auto* t = static_cast<T*>(T::CreateInstance(nullptr, &hr));
    if (t) t->NonDelegatingAddRef();
    return t;
}

// A page in a frame window, as a property frame holds it; the page code lives in this program, so its
// dialog is registered under the program's own module.
template <class Page>
class Framed {
public:
    explicit Framed(IUnknown* object) {
        ui::RegisterDialogTemplate(win32::ThisModuleHandle(), Page::kDialogId, Page::Template());
        ui::RegisterString(win32::ThisModuleHandle(), Page::kTitleId, Page::kTitle);
        page = New<Page>();
        EXPECT_EQ(page->SetPageSite(&site), S_OK);
        IUnknown* objects[] = {object};
        EXPECT_EQ(page->SetObjects(1, objects), S_OK);
        frame = CreateWindowExA(0, WC_STATICA, "Properties", WS_POPUP | WS_VISIBLE, 0, 0, 420, 420, nullptr, nullptr,
                                nullptr, nullptr);
    }
    ~Framed() {
        if (page->Window()) page->Deactivate();
        page->SetObjects(0, nullptr);
        page->SetPageSite(nullptr);
        page->NonDelegatingRelease();
        DestroyWindow(frame);
    }
    HWND Activate() {
        PROPPAGEINFO info{};
        EXPECT_EQ(page->GetPageInfo(&info), S_OK);
        EXPECT_EQ(std::u16string(info.pszTitle), u"Settings");
        CoTaskMemFree(info.pszTitle);
        RECT area{4, 4, 4 + info.size.cx, 4 + info.size.cy};
        EXPECT_EQ(page->Activate(frame, &area, FALSE), S_OK);
        page->Show(SW_SHOW);
        return page->Window();
    }
    void Click(int id) {
        SendMessageA(GetDlgItem(page->Window(), id), BM_CLICK, 0, 0);
        ui::PumpMessages();
    }
    bool Checked(int id) { return IsDlgButtonChecked(page->Window(), id) == BST_CHECKED; }
    std::vector<int> CheckedOf(std::initializer_list<int> ids) {
        std::vector<int> out;
        for (int id : ids)
            if (Checked(id)) out.push_back(id);
        return out;
    }
    std::string Text(int id) {
        char text[64] = {};
        GetDlgItemTextA(page->Window(), id, text, sizeof text);
        return text;
    }
    void SetText(int id, const char* text) { SetDlgItemTextA(page->Window(), id, text); }
    // Saves the page as a PNG that Pillow must read, and tells how many colours it shows.
    size_t Snapshot(const std::string& name) {
        const std::string png = mivo::testing::ScratchPath(name);
        EXPECT_TRUE(ui::SaveWindowPng(page->Window(), png));
        const auto opened = mivo::testing::Run("/usr/bin/python3 -c \"from PIL import Image; im = Image.open('" + png +
                                               "'); print(im.size[0] > 150 and im.size[1] > 150)\"");
        EXPECT_EQ(opened.output, "True\n") << "Pillow reads the page's picture";
        int w = 0, h = 0;
        const auto pixels = ui::WindowPixels(page->Window(), &w, &h);
        return std::set<uint32_t>(pixels.begin(), pixels.end()).size();
    }

    Page* page = nullptr;
    dstest::PageSite site;
    HWND frame = nullptr;
};

LONG Value(IVideoFilterSettings* s, LONG id) {
    LONG v = -12345;
    EXPECT_EQ(s->GetValue(id, &v), S_OK) << id;
    return v;
}

using Csc = CCSCPropertyPage;
constexpr std::initializer_list<int> kFormatRadios = {Csc::kYuy2,    Csc::kUyvy,     Csc::kRgb24,
                                                      Csc::kRgb32,   Csc::kArgb,     Csc::kYuv422P,
                                                      Csc::kYuv420P, Csc::kYuv411P,  Csc::kYuv32};

TEST(CscPages, ConverterPage) {
    auto* csc = New<CColorSpaceConverterFilter>();
    ASSERT_NE(csc, nullptr);
    IVideoFilterSettings* s = csc;
    // Entry 7 has no code: the page keeps its preset, "YUY2".
    ASSERT_EQ(s->SetValue(1001, 7), S_OK);
    ASSERT_EQ(s->SetValue(3, 1), S_OK);
    {
        Framed<Csc> f(static_cast<IBaseFilter*>(csc));
        EXPECT_EQ(f.page->OnReceiveMessage(nullptr, WM_COMMAND, MAKEWPARAM(Csc::kRgb24, BN_CLICKED), 0), TRUE);
        EXPECT_EQ(f.page->IsPageDirty(), S_FALSE) << "a click before activation is no change";
        ASSERT_TRUE(f.Activate());
        EXPECT_EQ(f.CheckedOf(kFormatRadios), std::vector<int>{Csc::kYuy2});
        EXPECT_EQ(f.CheckedOf({Csc::kExclusive, Csc::kBottomUp}), std::vector<int>{Csc::kExclusive});
        EXPECT_EQ(f.Text(Csc::kYuv32), "YUV32");
        EXPECT_EQ(f.page->IsPageDirty(), S_FALSE);
        EXPECT_GT(f.Snapshot("csc_page.png"), 3u) << "the page shows its controls";

        // Each radio applied writes its code; the check boxes their flags.
        struct Case {
            int radio;
            LONG code;
            int32_t entry;
        } cases[] = {{Csc::kYuy2, LONG(kFourccYUY2), 2},  {Csc::kUyvy, LONG(kFourccUYVY), 0},
                     {Csc::kRgb24, 24, 4},                {Csc::kRgb32, 32, 6},
                     {Csc::kArgb, 25, 8},                 {Csc::kYuv422P, LONG(kFourccP422), 14},
                     {Csc::kYuv420P, LONG(kFourccP420), 10}, {Csc::kYuv411P, LONG(kFourccP411), 12},
                     {Csc::kYuv32, LONG(kFourccYUVA), 18}};
        f.Click(Csc::kBottomUp);
        f.Click(Csc::kExclusive);
        EXPECT_EQ(f.page->IsPageDirty(), S_OK);
        ASSERT_FALSE(f.site.status.empty());
        EXPECT_EQ(f.site.status.back(), PROPPAGESTATUS_DIRTY);
        for (const Case& c : cases) {
            SCOPED_TRACE(c.radio);
            f.Click(c.radio);
            ASSERT_EQ(f.page->Apply(), S_OK);
            EXPECT_EQ(Value(s, 1001), c.code);
            EXPECT_EQ(csc->DefaultEntry(), c.entry);
            EXPECT_EQ(Value(s, 0), 1);
            EXPECT_EQ(Value(s, 3), 0);
            EXPECT_EQ(f.CheckedOf(kFormatRadios), std::vector<int>{c.radio}) << "the page shows the filter again";
            EXPECT_EQ(f.page->IsPageDirty(), S_FALSE);
        }
    }
    csc->NonDelegatingRelease();
}

TEST(CscPages, ObjectsWithoutTheInterfacesAreRefused) {
    auto* source = new csctest::Source(csctest::VideoType(MEDIASUBTYPE_YUY2, 64, 48, 16, kFourccYUY2));
    source->NonDelegatingAddRef();
    IUnknown* object = static_cast<IBaseFilter*>(source);
    auto* csc = New<Csc>();
    EXPECT_EQ(csc->OnConnect(object), E_NOINTERFACE);
    EXPECT_EQ(csc->OnConnect(nullptr), E_NOINTERFACE);
    csc->NonDelegatingRelease();
    source->NonDelegatingRelease();
}

}  // namespace
