// A host window for skin controls, solid-colour test bitmaps and pixel reading.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "app/skin/skin.h"

namespace skintest {

// A solid bitmap resource of this colour (0xRRGGBB).
inline void SolidBitmap(int id, int width, int height, uint32_t rgb) {
    ui::RegisterBitmap(id, width, height, std::vector<uint32_t>(static_cast<size_t>(width) * height, 0xFF000000u | rgb));
}

// The host answers WM_DRAWITEM as the converter's windows do and records the sliders' notifications.
struct Host {
    static inline SkinManager* manager = nullptr;
    static inline std::vector<MSG> scrolls;

    static LRESULT Proc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
        if (msg == WM_DRAWITEM && manager) {
            auto* di = reinterpret_cast<DRAWITEMSTRUCT*>(lp);
            DWORD state = 0;
            manager->GetState(di->CtlID, &state);
            manager->DrawControl(di->CtlID, FALSE, (di->itemState & ODS_SELECTED) || state,
                                 (di->itemState & ODS_DISABLED) != 0, FALSE);
            return TRUE;
        }
        if (msg == kSkinHScroll || msg == kSkinVScroll) {
            scrolls.push_back(MSG{h, msg, wp, lp, 0, {0, 0}});
            return 0;
        }
        if (msg == WM_ERASEBKGND) {
            RECT r;
            GetClientRect(h, &r);
            HBRUSH b = CreateSolidBrush(RGB(0x11, 0x22, 0x33));
            FillRect(reinterpret_cast<HDC>(wp), &r, b);
            DeleteObject(b);
            return 1;
        }
        return DefWindowProcA(h, msg, wp, lp);
    }
};

class SkinTest : public ::testing::Test {
protected:
    void SetUp() override {
        static bool registered = [] {
            WNDCLASSA wc{};
            wc.lpfnWndProc = Host::Proc;
            wc.lpszClassName = "SkinTestHost";
            return RegisterClassA(&wc) != 0;
        }();
        ASSERT_TRUE(registered);
        host = CreateWindowExA(0, "SkinTestHost", "host", WS_POPUP | WS_VISIBLE | WS_CLIPCHILDREN, 100, 50, 525, 346, nullptr, nullptr,
                               nullptr, nullptr);
        ASSERT_NE(host, nullptr);
        UpdateWindow(host);  // the first paint of the face, before controls draw on it
        font = CreateFontA(-11, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, "MS Sans Serif");
        manager = std::make_unique<SkinManager>(host, nullptr, font);
        Host::manager = manager.get();
        Host::scrolls.clear();
    }
    void TearDown() override {
        // As in the program: the windows go first, their manager after them.
        Host::manager = nullptr;
        ui::DestroyAllWindows();
        manager.reset();
        DeleteObject(font);
    }

    // The host's pixels (0xRRGGBB), after everything pending is painted.
    uint32_t Pixel(int x, int y) {
        int w = 0, h = 0;
        std::vector<uint32_t> px = ui::WindowPixels(host, &w, &h);
        if (x < 0 || y < 0 || x >= w || y >= h) return 0xFFFFFFFFu;
        return px[static_cast<size_t>(y) * w + x] & 0xFFFFFF;
    }
    std::vector<uint32_t> Pixels(int* w, int* h) {
        std::vector<uint32_t> px = ui::WindowPixels(host, w, h);
        for (auto& p : px) p &= 0xFFFFFF;
        return px;
    }

    HWND host = nullptr;
    HFONT font = nullptr;
    std::unique_ptr<SkinManager> manager;
};

}  // namespace skintest
