// The built executable: options, exit statuses, data folder, log, and the
// single-instance guard. Also run against ovrin.exe under wine (OVRIN_BIN).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <regex>

#include "app/build_info.hpp"
#include "support/http_client.hpp"
#include "support/process.hpp"

using namespace ovrin::testing;
using namespace std::chrono_literals;

namespace {

class Launcher : public ::testing::Test {
protected:
    TempDir tmp;
    std::filesystem::path share = dataHome(tmp.path);
    // No display, an empty runtime folder of its own, a data folder of its
    // own (`share`/Ovrin), and a browser opener that does nothing.
    std::map<std::string, std::string> env() {
        std::filesystem::create_directories(tmp / "run");
        std::filesystem::create_directories(tmp / "bin");
        auto opener = tmp / "bin/xdg-open";
        if (!std::filesystem::exists(opener)) {
            writeFile(opener, "#!/bin/sh\nexit 0\n");
            std::filesystem::permissions(opener, std::filesystem::perms::owner_all);
        }
        std::map<std::string, std::string> e{{"XDG_RUNTIME_DIR", (tmp / "run").string()},
                                             {"XDG_DATA_HOME", share.string()},
                                             {"PATH", (tmp / "bin").string() + ":/usr/bin:/bin"},
                                             {"OVRIN_CLOUD", "http://127.0.0.1:9"},
                                             {"HOME", tmp.str()}};
        return e;
    }
    // Waits for the start-up line and gives the port it names.
    unsigned short waitForStart(Proc& p) {
        return portIn(waitForText([&] { return p.stderrText(); }, kStartLine));
    }
    // Waits until `text()` holds a match of `re` (five seconds at most, longer
    // for a slower binary under test); the match and its groups, or nothing.
    static std::vector<std::string> waitForText(const std::function<std::string()>& text, const std::string& re) {
        std::regex r(re);
        for (int i = 0; i < patience(5000ms).count() / 10; ++i) {
            std::smatch m;
            std::string t = text();
            if (std::regex_search(t, m, r)) return {m.begin(), m.end()};
            std::this_thread::sleep_for(10ms);
        }
        return {};
    }
    static unsigned short portIn(const std::vector<std::string>& m) {
        return m.size() < 2 ? 0 : static_cast<unsigned short>(std::stoi(m[1]));
    }
    std::filesystem::path appLog() { return tmp / "share/Ovrin/app.log"; }
    static constexpr const char* kStartLine =
        R"(Ovrin 1\.0\.0: http://127\.0\.0\.1:(\d+) \(bulut http://127\.0\.0\.1:9, Tesvo=false\))";
};

int modeOf(const std::filesystem::path& p) {
    struct stat sb {};
    return ::stat(p.c_str(), &sb) == 0 ? static_cast<int>(sb.st_mode & 07777) : -1;
}

}  // namespace

TEST_F(Launcher, VersionTouchesNothing) {
    auto p = spawn(binaryUnderTest(), {"-version"}, env(), tmp.path);
    EXPECT_EQ(p->wait(), 0);
    EXPECT_EQ(p->stdoutText(), "1.0.0\n");
    EXPECT_FALSE(std::filesystem::exists(share / "Ovrin"));
    EXPECT_TRUE(std::filesystem::is_empty(tmp / "run"));  // no guard taken
}

TEST_F(Launcher, CommandLineStatuses) {
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string stderrHas;
    } cases[] = {
        {{"-h"}, 0, "Ovrin servisi manzili"},
        {{"--help"}, 0, "to'liq ekran emas, oddiy oyna"},
        {{"-nope"}, 2, "flag provided but not defined: -nope"},
        {{"--cloud"}, 2, "flag needs an argument"},
        {{"-windowed=perhaps"}, 2, "invalid boolean value"},
    };
    for (const auto& c : cases) {
        auto p = spawn(binaryUnderTest(), c.args, env(), tmp.path);
        EXPECT_EQ(p->wait(), c.status) << c.args[0];
        std::string err = p->stderrText();
        EXPECT_NE(err.find(c.stderrHas), std::string::npos) << c.args[0] << ": " << err;
        EXPECT_NE(err.find("versiya"), std::string::npos) << c.args[0];  // the option list follows
    }
    EXPECT_FALSE(std::filesystem::exists(share / "Ovrin"));
}

TEST_F(Launcher, StartsServesAndGuardsASecondStart) {
    auto first = spawn(binaryUnderTest(), {}, env(), tmp.path);
    unsigned short port = waitForStart(*first);
    ASSERT_NE(port, 0) << first->stderrText();

    auto r = get(port, "/local/state");
    EXPECT_EQ(r.status, 200);
    EXPECT_NE(r.body.find("\"cloud\":\"http://127.0.0.1:9\""), std::string::npos);

    auto data = share / "Ovrin";
    struct stat sb {};
    ASSERT_EQ(::stat(data.c_str(), &sb), 0);
    if (!windowsBinary()) {
        EXPECT_EQ(sb.st_mode & 0777, 0700u);
    }
    std::string log;
    for (int i = 0; i < patience(3000ms).count() / 10 && log.find("brauzerda") == std::string::npos; ++i) {
        std::this_thread::sleep_for(10ms);
        log = readFile(data / "app.log");
    }
    EXPECT_NE(log.find("Ovrin 1.0.0: http://127.0.0.1:" + std::to_string(port)), std::string::npos);
    EXPECT_NE(log.find("WebView2 yo'q — brauzerda ochiladi"), std::string::npos) << log;  // no display here

    auto second = spawn(binaryUnderTest(), {}, env(), tmp.path);
    EXPECT_EQ(second->wait(), 0);
    EXPECT_NE(readFile(data / "app.log").find("ovrin allaqachon ochiq — ikkinchi nusxa yopildi"), std::string::npos);
    EXPECT_EQ(get(port, "/local/state").status, 200);  // the first is unaffected
    EXPECT_EQ(first->wait(200ms), -1);                 // browser mode never ends by itself
}

TEST_F(Launcher, FatalStartErrorsExitOne) {
    auto e = env();
    e["OVRIN_LISTEN"] = "not-an-address";
    auto p = spawn(binaryUnderTest(), {}, e, tmp.path);
    EXPECT_EQ(p->wait(), 1);
    EXPECT_NE(p->stderrText().find("listen tcp not-an-address"), std::string::npos) << p->stderrText();

    e = env();
    e["OVRIN_WEB_DIR"] = binaryPath(tmp / "missing");
    p = spawn(binaryUnderTest(), {}, e, tmp.path);
    EXPECT_EQ(p->wait(), 1);
    EXPECT_NE(readFile(share / "Ovrin/app.log").find("missing"), std::string::npos);
}

// -cloud, then OVRIN_CLOUD, each trimmed of blanks and ending slashes; a
// blank value counts as none, and with none the build's own address is used.
// (Starting contacts no cloud, so the built-in one is never reached.)
TEST_F(Launcher, CloudAddressOrder) {
    struct Case {
        const char* env;  // nullptr: OVRIN_CLOUD not set at all
        std::vector<std::string> args;
        const char* named;
    } cases[] = {
        {" http://127.0.0.1:8/ ", {"-cloud", " http://127.0.0.1:7// "}, "http://127.0.0.1:7"},
        {" http://127.0.0.1:8/ ", {}, "http://127.0.0.1:8"},
        {" http://127.0.0.1:8/ ", {"-cloud", "   "}, "http://127.0.0.1:8"},
        {"   ", {"-cloud", "http://127.0.0.1:7"}, "http://127.0.0.1:7"},
        {nullptr, {}, ovrin::build::kDefaultCloud},
        {" ", {"-cloud", " "}, ovrin::build::kDefaultCloud},
    };
    ASSERT_NE(std::string(ovrin::build::kDefaultCloud), "");
    for (const auto& c : cases) {
        auto e = env();
        if (c.env) e["OVRIN_CLOUD"] = c.env;
        else e.erase("OVRIN_CLOUD");
        e["OVRIN_LISTEN"] = "127.0.0.1:0";
        auto p = spawn(binaryUnderTest(), c.args, e, tmp.path);
        auto m =
            waitForText([&] { return p->stderrText(); }, R"(Ovrin [^:]+: http://127\.0\.0\.1:\d+ \(bulut (\S*), )");
        ASSERT_EQ(m.size(), 2u) << p->stderrText();
        EXPECT_EQ(m[1], c.named) << "env '" << (c.env ? c.env : "(unset)") << "'";
    }
}

// The browser the kiosk starts outlives it: it inherits none of the kiosk's
// descriptors (listener, log, lock), or it would keep the port after the
// kiosk ends. The kiosk's own descriptors are all close-on-exec.
TEST_F(Launcher, BrowserInheritsNoDescriptors) {
    if (windowsBinary())
        GTEST_SKIP()
            << "descriptors and /proc are the Linux edition's; Windows handles are checked by windows_layer_test";
    auto e = env();
    auto seen = tmp / "opener-fds.txt";
    writeFile(tmp / "bin/xdg-open", "#!/bin/sh\nls -l /proc/$$/fd/ > '" + seen.string() + ".part' && mv '" +
                                        seen.string() + ".part' '" + seen.string() + "'\n");
    auto p = spawn(binaryUnderTest(), {}, e, tmp.path);
    ASSERT_NE(waitForStart(*p), 0) << p->stderrText();
    ASSERT_FALSE(waitForText([&] { return readFile(seen); }, " 0 -> ").empty()) << "the opener never ran";
    std::string fds = readFile(seen);
    EXPECT_EQ(fds.find("socket:"), std::string::npos) << fds;
    EXPECT_EQ(fds.find((tmp / "share").string()), std::string::npos) << fds;  // app.log
    EXPECT_EQ(fds.find((tmp / "run").string()), std::string::npos) << fds;    // lock, presence socket

    auto fdinfo = std::filesystem::path("/proc") / std::to_string(p->pid) / "fdinfo";
    int checked = 0;
    for (const auto& entry : std::filesystem::directory_iterator(fdinfo)) {
        int fd = std::stoi(entry.path().filename().string());
        if (fd <= 2) continue;
        std::smatch m;
        std::string info = readFile(entry.path());
        if (!std::regex_search(info, m, std::regex(R"(flags:\s*([0-7]+))"))) continue;  // closed meanwhile
        std::error_code ec;
        auto target = std::filesystem::read_symlink(
            std::filesystem::path("/proc") / std::to_string(p->pid) / "fd" / std::to_string(fd), ec);
        EXPECT_NE(std::stoul(m[1], nullptr, 8) & O_CLOEXEC, 0u) << "descriptor " << fd << " -> " << target;
        ++checked;
    }
    EXPECT_GE(checked, 3);  // at least the listener, the log and the lock
}

// Standard error that is gone or that nobody reads neither ends the kiosk
// (SIGPIPE) nor holds it (a full pipe written under the log lock); every
// line still reaches app.log, and the pipe's end shared with the parent keeps
// its blocking mode.
TEST_F(Launcher, ClosedOrFullStderrNeitherStopsNorBlocks) {
    if (windowsBinary()) GTEST_SKIP() << "SIGPIPE and non-blocking pipes are the Linux edition's";
    for (bool full : {false, true}) {
        SCOPED_TRACE(full ? "full pipe" : "closed pipe");
        int pfd[2];
        ASSERT_EQ(::pipe2(pfd, O_CLOEXEC), 0);
        if (full) {
            ::fcntl(pfd[1], F_SETFL, O_NONBLOCK);
            char block[4096] = {};
            while (::write(pfd[1], block, sizeof block) > 0) {
            }
            while (::write(pfd[1], block, 1) > 0) {
            }
            ::fcntl(pfd[1], F_SETFL, 0);
        } else {
            ::close(pfd[0]);
            pfd[0] = -1;
        }
        auto p = spawn(binaryUnderTest(), {}, env(), tmp.path, "", pfd[1]);
        auto log = [&] { return readFile(appLog()); };
        unsigned short port = portIn(waitForText(log, kStartLine));
        EXPECT_NE(port, 0) << "status " << p->wait(100ms) << ", log: " << log();
        if (port != 0) {
            EXPECT_EQ(get(port, "/local/state").status, 200);
            EXPECT_FALSE(waitForText(log, "WebView2 yo'q — brauzerda ochiladi").empty()) << log();
            EXPECT_EQ(p->wait(100ms), -1);  // still serving
        }
        EXPECT_EQ(::fcntl(pfd[1], F_GETFL) & O_NONBLOCK, 0);
        p->kill();
        for (int fd : pfd)
            if (fd >= 0) ::close(fd);
        std::filesystem::remove(appLog());
    }
}

// A second start finds the first running before it touches the log: the
// running kiosk's app.log, past the rotation size by now, stays where it is
// and keeps receiving that kiosk's lines.
TEST_F(Launcher, SecondStartLeavesTheRunningKiosksLogInPlace) {
    if (windowsBinary())
        GTEST_SKIP() << "written for the Linux data folder; Windows rotation is checked by windows_layer_test";
    auto first = spawn(binaryUnderTest(), {}, env(), tmp.path);
    unsigned short port = waitForStart(*first);
    ASSERT_NE(port, 0) << first->stderrText();
    std::ofstream(appLog(), std::ios::app) << std::string(5 * 1024 * 1024, 'x') << '\n';

    auto second = spawn(binaryUnderTest(), {}, env(), tmp.path);
    EXPECT_EQ(second->wait(), 0);
    auto log = [&] { return readFile(appLog()); };
    EXPECT_FALSE(std::filesystem::exists(tmp / "share/Ovrin/app.log.1"));
    EXPECT_FALSE(waitForText(log, "ovrin allaqachon ochiq — ikkinchi nusxa yopildi").empty());

    EXPECT_EQ(request(port, thttp::verb::post, "/local/unpair").status, 200);  // logs "kiosk uzildi"
    EXPECT_FALSE(waitForText(log, "kiosk uzildi").empty());
}

// The data folder is made owner-only only when the kiosk creates it; a
// folder that exists keeps its mode, and so does the current folder used
// when no other can be named. New parents get the usual mode.
TEST_F(Launcher, DataFolderModeSetOnlyWhenCreated) {
    if (windowsBinary()) GTEST_SKIP() << "folder modes are the Linux edition's";
    mode_t mask = ::umask(0);
    ::umask(mask);
    const int usual = static_cast<int>(0777 & ~mask);
    namespace fs = std::filesystem;
    fs::create_directories(tmp / "old/Ovrin");
    fs::permissions(tmp / "old/Ovrin", fs::perms(0755));
    fs::create_directories(tmp / "cwd");
    fs::permissions(tmp / "cwd", fs::perms(0755));
    struct Case {
        const char* name;
        std::string dataHome;  // XDG_DATA_HOME; empty: none, nor HOME (the current folder)
        fs::path folder;
        int mode;
        int parentMode;  // -1: not checked
    } cases[] = {
        {"existing folder", (tmp / "old").string(), tmp / "old/Ovrin", 0755, -1},
        {"new folder and parents", (tmp / "new/deeper").string(), tmp / "new/deeper/Ovrin", 0700, usual},
        {"current folder", "", tmp / "cwd", 0755, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto e = env();
        if (c.dataHome.empty()) {
            e.erase("XDG_DATA_HOME");
            e.erase("HOME");
        } else {
            e["XDG_DATA_HOME"] = c.dataHome;
        }
        auto p = spawn(binaryUnderTest(), {}, e, tmp.path, (tmp / "cwd").string());
        ASSERT_FALSE(waitForText([&] { return readFile(c.folder / "app.log"); }, "Ovrin 1\\.0\\.0: ").empty())
            << p->stderrText();
        EXPECT_EQ(modeOf(c.folder), c.mode);
        if (c.parentMode >= 0) {
            EXPECT_EQ(modeOf(c.folder.parent_path()), c.parentMode);
        }
        p->kill();
    }
}

// OVRIN_LISTEN=localhost:PORT listens where the base URL and the loopback
// guard agree, also where the hosts file names ::1 first for localhost.
TEST_F(Launcher, ListenOnLocalhostGivesAWorkingBaseURL) {
    if (windowsBinary()) GTEST_SKIP() << "a private /etc/hosts needs a Linux mount namespace";
    writeFile(tmp / "hosts", "::1 localhost\n127.0.0.1 localhost\n");
    // A hosts file of our own needs a mount namespace; not every machine allows one.
    bool ownHosts = std::system("unshare -rm true >/dev/null 2>&1") == 0;
    for (bool ipv6First : {false, true}) {
        SCOPED_TRACE(ipv6First ? "::1 listed first" : "the system's hosts file");
        if (ipv6First && !ownHosts) {
            std::cout << "[   NOTE   ] no mount namespace here: the ::1-first hosts file is not tried\n";
            continue;
        }
        auto e = env();
        e["OVRIN_LISTEN"] = "localhost:0";
        auto p = ipv6First ? spawn("/usr/bin/unshare",
                                   {"-rm", "sh", "-c", "mount --bind \"$1\" /etc/hosts && exec \"$0\"",
                                    binaryUnderTest(), (tmp / "hosts").string()},
                                   e, tmp.path)
                           : spawn(binaryUnderTest(), {}, e, tmp.path);
        auto m = waitForText([&] { return p->stderrText(); }, R"(Ovrin 1\.0\.0: http://((\S+):(\d+)) )");
        ASSERT_EQ(m.size(), 4u) << p->stderrText();
        std::string host = m[2];
        if (host.starts_with('[')) host = host.substr(1, host.size() - 2);
        auto r = request(static_cast<unsigned short>(std::stoi(m[3])), thttp::verb::get, "/local/state",
                         {{"Host", m[1]}}, "", host);
        EXPECT_EQ(r.status, 200) << m[0] << r.body;
        p->kill();
    }
}
