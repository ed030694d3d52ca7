// What the terminal display leaves behind when the program ends at once: the answers to the
// queries it sent at the start are read before the terminal is given back (none reaches the
// shell's next line as typed text), and the pane's title is the one it had before.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "program_runner.h"
#include "tmux_session.h"

using e2e::Folder;
using e2e::TmuxSession;

namespace {

constexpr int kRuns = 5;

TEST(TermLeaving, AnswersAreReadAndTheTitleIsKept) {
    Folder dir;
    // Each run ends at once (no vistrel.cfg); whatever the terminal sent that nobody read is
    // then read by the shell's side, byte by byte, within 0.3 s.
    std::string script = "cd '" + dir.path() +
                         "'\n"
                         "printf '\\033]2;the shell\\033\\\\'\n"
                         "for i in $(seq " +
                         std::to_string(kRuns) +
                         "); do\n"
                         "  PC_DISPLAY=term '" VISTREL_BIN "' > /dev/null 2>&1\n"
                         "  stty -icanon -echo min 0 time 3\n"
                         "  printf 'run %s:[' $i; head -c 100 | od -An -c | tr -d '\\n'; "
                         "echo ']'\n"
                         "  stty icanon echo\n"
                         "done\n"
                         "echo FINISHED\n"
                         "exec sleep 600\n";
    dir.write("run.sh", script);
    TmuxSession t(dir.path() + "/run.sh", 100, 30);
    ASSERT_TRUE(t.started());
    ASSERT_TRUE(t.wait_for("FINISHED", 30000)) << t.capture();
    const std::string pane = t.capture();
    for (int i = 1; i <= kRuns; ++i)
        EXPECT_NE(pane.find("run " + std::to_string(i) + ":[]"), std::string::npos)
            << "an answer was left for the shell after run " << i << ":\n"
            << pane;
    std::string title = t.command({"display-message", "-p", "#{pane_title}"});
    while (!title.empty() && title.back() == '\n')
        title.pop_back();
    EXPECT_EQ(title, "the shell");
}

} // namespace
