// The host as a service: started by systemd's socket activation (systemd-socket-activate
// stands in for systemd: it listens, and starts the host with the socket on the first
// connection), and many hosts behind an ordinary TCP load balancer (HAProxy) serving one
// folder of pictures to terminals spread over them. The terminals are the whole vistrel on a
// tcp: line.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "host_process.h"
#include "terminal_helpers.h"

namespace fs = std::filesystem;
using e2e::HostProcess;
using e2e::MonitorClient;
using e2e::ok;
using e2e::TerminalRun;

namespace {

std::string found(const std::vector<std::string>& candidates) {
    for (const std::string& c : candidates)
        if (::access(c.c_str(), X_OK) == 0) return c;
    return "";
}

// A port of 127.0.0.1 free a moment ago, for a program that wants to be told one.
uint16_t free_port() {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    uint16_t port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    close(fd);
    return port;
}

// Whether 127.0.0.1:port takes a connection within `timeout_ms`.
bool accepts(uint16_t port, int timeout_ms = 10000) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < until) {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(port);
        const bool up = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        close(fd);
        if (up) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// How often `text` occurs in `s`.
int count_of(const std::string& s, const std::string& text) {
    int n = 0;
    for (size_t at = s.find(text); at != std::string::npos; at = s.find(text, at + 1))
        ++n;
    return n;
}

// A whole terminal on PC_COM1=tcp:127.0.0.1:PORT: through the menu to the pictures, each one
// shown and a key pressed, to the last, then Q. The number of pictures it showed, or a
// negative number for where it stopped.
struct Viewing {
    int seen = -1;
    e2e::RunResult result;
};
Viewing view_all(uint16_t port) {
    Viewing v;
    TerminalRun t("tcp:127.0.0.1:" + std::to_string(port));
    t.opt.timeout_ms = 180000;
    t.opt.during = [&](pid_t) {
        MonitorClient m(t.mon);
        if (!ok(m.request("wait text \"Q quit\" 60000", 65000))) return;
        m.request("type v");
        if (!ok(m.request("wait text DONE 60000", 65000))) {
            v.seen = -2;
            return;
        }
        for (v.seen = 1; v.seen < 100; ++v.seen) {
            m.request("events");
            m.request("key Space");
            if (!e2e::next_picture(m)) break;
        }
        if (!ok(m.request("wait text \"That was the last picture.\" 20000"))) v.seen = -3;
        m.request("type q");
        m.request("wait exit 20000");
    };
    v.result = e2e::run_program(VISTREL_BIN, t.opt);
    return v;
}

std::string socket_activate() {
    return found({"/usr/bin/systemd-socket-activate", "/lib/systemd/systemd-socket-activate"});
}

// The host started on the first connection with the socket systemd-socket-activate listens
// on: it serves there (and says so), and the terminal gets the pictures through it.
TEST(HostService, SocketActivationServesATerminal) {
    const std::string activate = socket_activate();
    if (activate.empty())
        GTEST_SKIP() << "systemd-socket-activate is missing: make deps installs systemd";
    const uint16_t port = free_port();
    ASSERT_NE(port, 0);
    HostProcess host({"-l", "127.0.0.1:" + std::to_string(port), VISTREL_HOST_BIN, "--demo",
                      "--line", "listen:127.0.0.1:0"},
                     "", 0, activate);
    ASSERT_TRUE(host.wait_for("Listening on")) << host.err();
    const Viewing v = view_all(port);
    EXPECT_FALSE(v.result.timed_out);
    EXPECT_EQ(v.result.code, 0) << v.result.err;
    EXPECT_EQ(v.seen, 4) << host.err();
    EXPECT_TRUE(host.wait_for(":" + std::to_string(port) +
                              " for terminals (PC_COM1=tcp:127.0.0.1:" + std::to_string(port) +
                              "), on the socket systemd passed"))
        << host.err();
    EXPECT_TRUE(host.wait_for("the link has ended: 4 pictures shown")) << host.err();
}

// Given more sockets than the one it serves on, the host says so and ends, rather than serve
// on one and leave the others unanswered.
TEST(HostService, MoreThanOneSocketIsRefused) {
    const std::string activate = socket_activate();
    if (activate.empty())
        GTEST_SKIP() << "systemd-socket-activate is missing: make deps installs systemd";
    const uint16_t a = free_port(), b = free_port();
    ASSERT_TRUE(a != 0 && b != 0 && a != b);
    HostProcess host({"-l", "127.0.0.1:" + std::to_string(a), "-l",
                      "127.0.0.1:" + std::to_string(b), VISTREL_HOST_BIN, "--demo", "--line",
                      "listen:127.0.0.1:0"},
                     "", 0, activate);
    ASSERT_TRUE(host.wait_for("Listening on")) << host.err();
    ASSERT_TRUE(accepts(a)); // starts the host
    EXPECT_EQ(host.wait_exit(20000), 2) << host.err();
    EXPECT_NE(host.err().find("systemd passed 2 sockets, the host serves on one"),
              std::string::npos)
        << host.err();
}

// Two hosts serving one folder behind HAProxy on loopback, and terminals spread over them
// (VISTREL_SPREAD_TERMINALS, 20 unless set): each terminal gets every picture from whichever
// host it reached, and both hosts serve some of them.
TEST(HostService, TwoHostsBehindALoadBalancer) {
    const std::string haproxy = found({"/usr/sbin/haproxy", "/usr/bin/haproxy"});
    if (haproxy.empty()) GTEST_SKIP() << "haproxy is missing: make deps installs it";
    int terminals = 20;
    if (const char* n = std::getenv("VISTREL_SPREAD_TERMINALS")) terminals = std::atoi(n);
    ASSERT_GT(terminals, 1);

    e2e::Folder pictures;
    {
        HostProcess make({"--demo", "--preview", pictures.path() + "/picture.png"});
        ASSERT_EQ(make.wait_exit(), 0) << make.err();
    }
    std::vector<std::unique_ptr<HostProcess>> hosts;
    std::vector<uint16_t> ports;
    for (int i = 0; i < 2; ++i) {
        hosts.push_back(std::make_unique<HostProcess>(
            std::vector<std::string>{"--line", "listen:0", pictures.path()}));
        ports.push_back(hosts.back()->listening_port());
        ASSERT_NE(ports.back(), 0) << hosts.back()->err();
    }
    const uint16_t front = free_port();
    ASSERT_NE(front, 0);
    e2e::Folder conf;
    std::ofstream(conf.path() + "/haproxy.cfg")
        << "global\n  maxconn 4096\n"
        << "defaults\n  mode tcp\n  timeout connect 5s\n  timeout client 300s\n"
        << "  timeout server 300s\n"
        << "frontend terminals\n  bind 127.0.0.1:" << front << "\n  default_backend hosts\n"
        << "backend hosts\n  balance roundrobin\n"
        << "  server a 127.0.0.1:" << ports[0] << "\n  server b 127.0.0.1:" << ports[1] << "\n";
    HostProcess balancer({"-f", conf.path() + "/haproxy.cfg", "-db"}, "", 0, haproxy);
    ASSERT_TRUE(accepts(front)) << balancer.err();

    std::vector<Viewing> seen(static_cast<size_t>(terminals));
    std::vector<std::thread> threads;
    for (size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&, i] { seen[i] = view_all(front); });
    for (std::thread& t : threads)
        t.join();
    for (size_t i = 0; i < seen.size(); ++i) {
        EXPECT_FALSE(seen[i].result.timed_out) << "terminal " << i;
        EXPECT_EQ(seen[i].result.code, 0) << "terminal " << i << ": " << seen[i].result.err;
        EXPECT_EQ(seen[i].seen, 4) << "terminal " << i;
    }
    // Each session's summary, from the host that served it (bounded wait for the last ones).
    std::vector<int> served(2);
    for (int waited = 0; waited < 200; ++waited) {
        for (size_t h = 0; h < 2; ++h)
            served[h] = count_of(hosts[h]->err(), "4 pictures shown, 0 resends");
        if (served[0] + served[1] >= terminals) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(served[0] + served[1], terminals) << hosts[0]->err() << hosts[1]->err();
    EXPECT_GT(served[0], 0);
    EXPECT_GT(served[1], 0);
}

} // namespace
