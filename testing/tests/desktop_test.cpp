// The virtual desktops the display tests run on: a server that takes every client as clients come and go, and window
// managers that come up at their first start however many desktops start at once.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "testing/media.h"

namespace mt = mivo::testing;

// A server that resets when its last client leaves forgets what that client left on the root window, and closes
// every connection it accepted meanwhile: a client coming while another leaves is turned away.
TEST(VirtualDisplay, KeepsItsStateWhenItsLastClientLeaves) {
    ASSERT_TRUE(mt::RequireTools({"Xvfb", "xprop", "xdpyinfo"}));
    const auto r = mt::Run(mt::OnVirtualDisplay(
        mt::Desktop::Bare, "sh -c 'xprop -root -f _MIVO_KEPT 8s -set _MIVO_KEPT kept && xprop -root _MIVO_KEPT'",
        "64x64"));
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("_MIVO_KEPT(STRING) = \"kept\""), std::string::npos) << r.output;
}

// Sixteen desktops start at once, half under each window manager, beside whatever other servers the machine runs,
// each while short clients come and go on its server (as the start's own probe does): every window manager comes up
// at its first start, and every client is taken.
TEST(VirtualDisplay, ManyDesktopsComeUpAtOnceWhileClientsComeAndGo) {
    ASSERT_TRUE(mt::RequireTools({"Xvfb", "xdotool", "xdpyinfo", "openbox", "fluxbox"}));
    const int count = 16;
    const std::string folder = mt::ScratchPath("desktops");
    mt::Run("rm -rf '" + folder + "' && mkdir -p '" + folder + "'");
    std::ofstream script(folder + "/all.sh");
    for (int i = 0; i < count; ++i) {
        const mt::Desktop desktop = i % 2 ? mt::Desktop::Fluxbox : mt::Desktop::Openbox;
        const std::string one = folder + "/" + std::to_string(i);
        std::ofstream(one + ".sh") << "(for k in $(seq 30); do xdpyinfo >/dev/null 2>&1 || echo a client was turned away; "
                                      "done) &\n"
                                   << mt::UnderWindowManager(desktop, "xdotool get_desktop") << "\n"
                                   << "rc=$?; wait; exit $rc\n";
        script << "(" << mt::OnVirtualDisplay(mt::Desktop::Bare, "bash '" + one + ".sh'", "320x240")
               << "; echo \"exit=$?\") >'" << one << ".txt' 2>&1 &\n";
    }
    script << "wait\n";
    script.close();
    const auto all = mt::Run("bash '" + folder + "/all.sh'");
    EXPECT_EQ(all.exitCode, 0) << all.output;
    for (int i = 0; i < count; ++i) {
        SCOPED_TRACE(mt::DesktopName(i % 2 ? mt::Desktop::Fluxbox : mt::Desktop::Openbox) + std::string(" ") +
                     std::to_string(i));
        std::ifstream in(folder + "/" + std::to_string(i) + ".txt");
        const std::string output((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(output, "0\nexit=0\n");
    }
}
