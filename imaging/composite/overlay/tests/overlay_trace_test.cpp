/*
 * Reads captured debug output to check that the trace macro skips its arguments by default, and
 * that direct OverlayTrace calls neither interleave nor exceed a length limit.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "imaging/composite/overlay/overlay_trace.h"
#include "platform/win32/kernel.h"

namespace {

TEST(OverlayTrace, SwitchedOffByDefaultWholeMessagesWhenOn) {
    win32::ClearDebugOutput();
    int evaluated = 0;
    // The increment is a side effect that would reveal an evaluated argument.
    OVERLAY_TRACE(2, "**never formatted %d\n", ++evaluated);
    EXPECT_EQ(evaluated, 0);
    EXPECT_EQ(win32::DebugOutput(), "");

    // Two threads tracing at once give two whole messages.
    const std::string a(1500, 'a'), b(1500, 'b');
    std::thread t1([&] {
        for (int i = 0; i < 50; ++i) overlay::OverlayTrace(4, "<%s>", a.c_str());
    });
    std::thread t2([&] {
        for (int i = 0; i < 50; ++i) overlay::OverlayTrace(4, "<%s>", b.c_str());
    });
    t1.join();
    t2.join();
    const std::string out = win32::DebugOutput();
    // 2 x 50 messages of 1500 letters plus two brackets; fatal, because the loop indexes in steps
    // of 1502.
    ASSERT_EQ(out.size(), 100u * 1502);
    for (size_t i = 0; i < out.size(); i += 1502) {
        // The threads' order is not fixed, so each message's first letter selects the expected
        // text.
        const char c = out[i + 1];
        EXPECT_EQ(out.substr(i, 1502), "<" + std::string(1500, c) + ">");
    }

    // Longer text is cut to the buffer.
    win32::ClearDebugOutput();
    overlay::OverlayTrace(2, "%s", std::string(3000, 'x').c_str());
    EXPECT_EQ(win32::DebugOutput(), std::string(2047, 'x'));
    win32::ClearDebugOutput();
}

}  // namespace
