// What the tests of the video filters' pages and libraries share: objects made through their own
// CreateInstance, a page framed as a property frame holds it and driven through the UI layer's
// messages, and the registration of a filter library by the regsvr tool.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <set>
#include <string>
#include <vector>

#include "platform/com/objbase.h"
#include "platform/dshow/tests/test_filters.h"
#include "platform/ui/gdi.h"
#include "platform/ui/user.h"
#include "platform/win32/module.h"
#include "platform/win32/registry.h"
#include "testing/media.h"

namespace pagerig {

// An object of a class with a CreateInstance, with one reference (null when it could not be made).
template <class T>
T* New() {
    HRESULT hr = S_OK;
    auto* t = static_cast<T*>(T::CreateInstance(nullptr, &hr));
    if (t) t->NonDelegatingAddRef();
    return t;
}

// A page in a frame window, as a property frame holds it; the page code lives in the test program, so
// its dialog is registered under the program's own module.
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
    Framed(const Framed&) = delete;
    Framed& operator=(const Framed&) = delete;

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
    // The checked buttons among these ids.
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
    // Saves the page as a PNG that Pillow must read as wider than `minWidth` and taller than 150 pixels,
    // and tells how many colours it shows.
    size_t Snapshot(const std::string& name, int minWidth = 150) {
        const std::string png = mivo::testing::ScratchPath(name);
        EXPECT_TRUE(ui::SaveWindowPng(page->Window(), png));
        const auto opened = mivo::testing::Run("/usr/bin/python3 -c \"from PIL import Image; im = Image.open('" + png +
                                               "'); print(im.size[0] > " + std::to_string(minWidth) +
                                               " and im.size[1] > 150)\"");
        EXPECT_EQ(opened.output, "True\n") << "Pillow reads the page's picture";
        int w = 0, h = 0;
        const auto pixels = ui::WindowPixels(page->Window(), &w, &h);
        return std::set<uint32_t>(pixels.begin(), pixels.end()).size();
    }

    Page* page = nullptr;
    dstest::PageSite site;
    HWND frame = nullptr;
};

// The regsvr tool on a library of the build's bin folder: registers it, or unregisters it.
inline void Regsvr(const char* library, bool unregister) {
    const auto r = mivo::testing::Run("'" + mivo::testing::BinPath("regsvr") + "' " + (unregister ? "-u " : "") + "'" +
                                      mivo::testing::BinPath(library) + "'");
    ASSERT_EQ(r.exitCode, 0) << r.output;
}

// Whether a class is registered as served by `library`.
inline bool ClassRegistered(const CLSID& clsid, const char* library) {
    HKEY key = nullptr;
    const std::string path = "CLSID\\" + win32::GuidToString(clsid) + "\\InprocServer32";
    if (RegOpenKeyA(HKEY_CLASSES_ROOT, path.c_str(), &key) != ERROR_SUCCESS) return false;
    char server[1024] = {};
    LONG size = sizeof server;
    const bool ok = RegQueryValueA(key, nullptr, server, &size) == ERROR_SUCCESS &&
                    std::string(server).find(library) != std::string::npos;
    RegCloseKey(key);
    return ok;
}

}  // namespace pagerig
