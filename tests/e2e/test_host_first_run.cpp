// The picture host as a person first meets it: a file it cannot read is neither listed nor
// counted, a listener started quietly still says the port it took, and a picture that takes
// long over a network line shows its progress on standard error.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <string>

#include "host_process.h"
#include "program_runner.h"
#include "support/image_files.h"
#include "support/sim_terminal.h"

using e2e::Folder;
using e2e::HostProcess;
using host_tests::kHandshake;
using host_tests::SimTerminal;
using testing_support::make_image;
using testing_support::Rgb;
using testing_support::write_image;

namespace {

// Two pictures the host can read and a third it may not: the folder is open to every user,
// as the host runs as nobody when the tests run as root.
struct PicturesWithOneUnreadable {
    Folder pics;
    std::string unreadable = pics.path() + "/3-locked.png";
    PicturesWithOneUnreadable() {
        const auto image = make_image(40, 30, [](int, int) { return Rgb{200, 100, 50}; });
        EXPECT_TRUE(write_image(pics.path() + "/1-first.png", image));
        EXPECT_TRUE(write_image(pics.path() + "/2-second.png", image));
        EXPECT_TRUE(write_image(unreadable, image));
        chmod(pics.path().c_str(), 0755);
        chmod((pics.path() + "/1-first.png").c_str(), 0644);
        chmod((pics.path() + "/2-second.png").c_str(), 0644);
        chmod(unreadable.c_str(), 0);
    }
};

TEST(HostFirstRun, UnreadableFileIsNotListed) {
    PicturesWithOneUnreadable p;
    HostProcess host({"--list", p.pics.path()}, "", 0, "", true);
    EXPECT_EQ(host.wait_exit(), 0) << host.err();
    EXPECT_EQ(host.out(), p.pics.path() + "/1-first.png\n" + p.pics.path() + "/2-second.png\n");
    EXPECT_NE(host.err().find("cannot read " + p.unreadable + " (Permission denied); passed over"),
              std::string::npos)
        << host.err();
}

// Quiet, on port 0: the port is still said, and the menu counts the two pictures it can show.
TEST(HostFirstRun, QuietListenerSaysItsPortAndCountsWhatItCanShow) {
    PicturesWithOneUnreadable p;
    HostProcess host({"--quiet", "--line", "listen:0", p.pics.path()}, "", 0, "", true);
    const uint16_t port = host.listening_port(10000);
    ASSERT_NE(port, 0) << "no port said: " << host.err();
    SimTerminal t(port);
    ASSERT_TRUE(t.connected());
    ASSERT_EQ(t.take(10), kHandshake);
    t.send("KQZCONT");
    const std::string menu = t.take_until("Q quit\r\n");
    EXPECT_NE(menu.find(": 2 pictures.\r\n"), std::string::npos) << menu;
    t.hang_up();
    host.signal(SIGINT);
    EXPECT_EQ(host.wait_exit(), 0) << host.err();
}

// A terminal over TCP that has taken the record and not answered: standard error (a pipe
// here) gets a line about the picture on its way.
TEST(HostFirstRun, LongTransferOverTcpShowsProgress) {
    HostProcess host({"--demo", "--line", "listen:0"});
    const uint16_t port = host.listening_port(10000);
    ASSERT_NE(port, 0) << host.err();
    SimTerminal t(port);
    ASSERT_TRUE(t.connected());
    ASSERT_FALSE(t.to_first_record().empty());
    EXPECT_TRUE(host.wait_for("not yet answered, 0 resends", 15000)) << host.err();
    t.hang_up();
    host.signal(SIGINT);
    host.wait_exit();
}

} // namespace
