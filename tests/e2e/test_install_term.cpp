// The installer in a real terminal (a tmux pane) with the terminal display: a click sent as
// the terminal's SGR mouse report accepts, and the final texts stay in the shell.
#include <gtest/gtest.h>

#include <string>

#include "installer_run.h"
#include "tmux_session.h"

using e2e::Folder;
using e2e::Monitor;
using e2e::TmuxSession;
using e2e::wait_file;

namespace {

TEST(InstallTerm, ClickInTheTerminalAcceptsAndTheTextStays) {
    Folder dir, aside;
    const std::string record = aside.path() + "/record";
    e2e::write_fake_extractor(dir.path(), record);
    dir.write("run.sh", "cd '" + dir.path() +
                            "'\n"
                            "export PC_DISPLAY=term TERM=xterm-256color PC_MONITOR=unix:" +
                            dir.path() +
                            "/mon.sock\n"
                            "'" INSTALL_BIN "' 2> err\n"
                            "echo $? > code\n"
                            "exec sleep 600\n");
    TmuxSession t(dir.path() + "/run.sh", 80, 25);
    ASSERT_TRUE(t.started());
    Monitor m(dir.path() + "/mon.sock");
    ASSERT_TRUE(m.connected());
    ASSERT_TRUE(m.wait_text("Reject"));
    ASSERT_TRUE(t.wait_for("Reject")) << t.capture();
    // The pane is the screen's size, so the report's 1-based cell is the screen's: column 30
    // of row 17 lies on Accept's face.
    t.send_keys({"\x1b[<0;30;17M", "\x1b[<0;30;17m"}, true);
    EXPECT_EQ(wait_file(dir.path() + "/code"), "0\n") << t.capture();
    EXPECT_NE(e2e::read_text(record), "");
    EXPECT_TRUE(t.wait_for("Vistrel successfully installed!  Have Fun.")) << t.capture();
    EXPECT_TRUE(t.wait_for(std::string(48, ' ') + "Halvorn Technologies")) << t.capture();
}

} // namespace
