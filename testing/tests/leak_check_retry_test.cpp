// The launcher every test program runs through: a second run only when the leak check itself crashed at exit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "testing/media.h"

namespace mt = mivo::testing;

// Each case is a small shell program that logs its own starts to a file, so the test sees both the
// exit code the launcher hands back and how often it ran the program. The tracer's crash line
// earns a second run when it stands alone, not beside a failed test or a sanitizer report.
TEST(LeakCheckRetry, RunsAgainOnlyWhenTheLeakCheckAloneCrashed) {
    const std::string runs = mt::ScratchPath("runs.txt");
    const struct {
        const char* name;
        // A program's first run (the runs file is still empty) and its later runs, as shell text.
        const char* first;
        const char* later;
        // What the launcher returns: after a second run, that run's code, so 134 then 0 gives 0.
        int exitCode;
        size_t runCount;
    } cases[] = {
        {"passes", "exit 0", "exit 0", 0, 1},
        {"leak check crashed once", "echo '[  PASSED  ] 3 tests.'; echo 'Tracer caught signal 11: addr=0x18' >&2; exit 134",
         "exit 0", 0, 2},
        {"leak check crashed twice", "echo 'Tracer caught signal 11' >&2; exit 134",
         "echo 'Tracer caught signal 11' >&2; exit 134", 134, 2},
        {"a test failed", "echo '[  FAILED  ] A.B'; echo 'Tracer caught signal 11' >&2; exit 134", "exit 0", 134, 1},
        {"a leak found", "echo '==1==ERROR: LeakSanitizer: detected memory leaks'; echo 'Tracer caught signal 11'; exit 23",
         "exit 0", 23, 1},
        {"an overrun found", "echo '==1==ERROR: AddressSanitizer: heap-buffer-overflow'; echo 'Tracer caught signal 11'; exit 1",
         "exit 0", 1, 1},
        {"undefined behaviour", "echo 'x.cpp:3:5: runtime error: signed integer overflow'; echo 'Tracer caught signal 11'; exit 1",
         "exit 0", 1, 1},
        {"an ordinary failure", "echo '[  FAILED  ] A.B'; exit 1", "exit 0", 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A file left by the previous case would make the first run count two lines and take the
        // later branch.
        std::remove(runs.c_str());
        // The line is appended before counting, so the first run reads 1 and the second reads 2.
        const std::string program = "echo run >> '" + runs + "'; if [ \"$(wc -l < '" + runs + "')\" -eq 1 ]; then " +
                                    c.first + "; else " + c.later + "; fi";
        // The quoted heredoc delimiter keeps the outer shell from expanding the program's $(wc
        // ...), which must be evaluated afresh in each run.
        const mt::CommandResult r =
            mt::Run("'" MIVO_LAUNCHER "' bash -c \"$(cat <<'PROGRAM'\n" + program + "\nPROGRAM\n)\"");
        EXPECT_EQ(r.exitCode, c.exitCode) << r.output;
        std::ifstream in(runs);
        const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        // One newline per start; a third run after two crashes would give 3 and fail here.
        EXPECT_EQ(static_cast<size_t>(std::count(text.begin(), text.end(), '\n')), c.runCount) << r.output;
    }
}
