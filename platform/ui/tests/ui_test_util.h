// Helpers shared by the UI tests: reading the real screen under the virtual display, and the explorer
// layout of a dialog's result buffer.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/user.h"
#include "platform/win32/windows.h"
#include "testing/media.h"

namespace uitest {

// The colours ("r g b") of the real screen at these points; the whole screen is also saved to `png` when one
// is named.
inline std::vector<std::string> ScreenColours(const std::vector<POINT>& points, const std::string& png = "") {
    std::string pts;
    for (auto& p : points) pts += "(" + std::to_string(p.x) + "," + std::to_string(p.y) + "),";
    const std::string save = png.empty() ? "" : "im.save('" + png + "'); ";
    auto r = mivo::testing::Run("/usr/bin/python3 -c \"from PIL import ImageGrab; import os; "
                                "im = ImageGrab.grab(xdisplay=os.environ['DISPLAY']).convert('RGB'); " + save +
                                "[print(*im.getpixel(p)) for p in [" + pts + "]]\"");
    EXPECT_EQ(r.exitCode, 0) << r.output;
    std::vector<std::string> out;
    size_t at = 0;
    for (size_t nl; (nl = r.output.find('\n', at)) != std::string::npos; at = nl + 1)
        out.push_back(r.output.substr(at, nl - at));
    out.resize(points.size());
    return out;
}

// A colour as ScreenColours gives it ("r g b").
inline std::string Rgb(COLORREF c) {
    return std::to_string(GetRValue(c)) + " " + std::to_string(GetGValue(c)) + " " + std::to_string(GetBValue(c));
}

// A drag with Alt held (the window manager's move) from `from` by dx, dy, paced as a hand drags: a window manager
// takes a press and motion that come all at once for a click.
// Given in the background by Give, and again when the window is still where it was three seconds after the last
// one (the desktop took it for a click). The window may follow before the button and Alt are let go: the drag
// is over once Finish returns (or the drag goes), so that the next gesture is not taken as part of it.
struct AltDrag {
    POINT from;
    int dx, dy;
    DWORD given = 0;
    std::unique_ptr<mivo::testing::Background> running = nullptr;
    ~AltDrag() { Finish(); }
    // Always false, so that it can stand in a pumping wait beside the state waited for.
    bool Give(bool stillThere) {
        if (given && (!stillThere || GetTickCount() - given < 3000)) return false;
        Finish();
        given = GetTickCount();
        auto at = [](int x, int y) { return std::to_string(x) + " " + std::to_string(y); };
        running = std::make_unique<mivo::testing::Background>(
            "xdotool mousemove " + at(from.x, from.y) + " keydown alt mousedown 1 sleep 0.1 mousemove " +
            at(from.x + dx / 2, from.y + dy / 2) + " sleep 0.1 mousemove " + at(from.x + dx, from.y + dy) +
            " sleep 0.1 mouseup 1 keyup alt");
        return false;
    }
    void Finish() {
        if (running) {
            EXPECT_EQ(running->Wait(), 0);
            running.reset();
        }
    }
};

// The explorer layout of a result buffer as a list of its zero-terminated strings (up to the empty one).
inline std::vector<std::string> Strings(const char* buf) {
    std::vector<std::string> out;
    while (*buf) {
        out.push_back(buf);
        buf += out.back().size() + 1;
    }
    return out;
}

}  // namespace uitest
