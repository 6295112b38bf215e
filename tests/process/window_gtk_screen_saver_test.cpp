// The kiosk window counts as activity for the X server's own screen saver,
// which would otherwise blank a kiosk nobody has touched for a while. Played
// on a private virtual display; the server's idle time is read through its
// screen-saver extension.
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>

#include "support/process.hpp"
#include "support/timing.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>

extern char** environ;

using namespace ovrin::testing;
using namespace std::chrono_literals;

namespace {

// An Xvfb server on a display number it picks itself.
struct VirtualDisplay {
    pid_t pid = -1;
    std::string name;  // ":N", empty when the server did not start

    VirtualDisplay() {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, fds[1], 3);  // -displayfd 3
        posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addclosefrom_np(&fa, 4);
        std::vector<std::string> args{"Xvfb",       "-displayfd", "3",   "-screen", "0",
                                      "800x600x24", "-nolisten",  "tcp", "-noreset"};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        int rc = ::posix_spawnp(&pid, "Xvfb", &fa, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&fa);
        ::close(fds[1]);
        if (rc != 0) {
            pid = -1;
            ::close(fds[0]);
            return;
        }
        std::string number;
        auto end = std::chrono::steady_clock::now() + scaled(20s);
        while (number.find('\n') == std::string::npos && std::chrono::steady_clock::now() < end) {
            pollfd p{fds[0], POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            char buf[32];
            auto n = ::read(fds[0], buf, sizeof buf);
            if (n <= 0) break;
            number.append(buf, static_cast<std::size_t>(n));
        }
        ::close(fds[0]);
        if (auto nl = number.find('\n'); nl != std::string::npos) name = ":" + number.substr(0, nl);
    }
    ~VirtualDisplay() {
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
    }
};

// Milliseconds since the server last saw input (or a screen-saver reset).
unsigned long idleMs(::Display* d) {
    XScreenSaverInfo* info = XScreenSaverAllocInfo();
    XScreenSaverQueryInfo(d, DefaultRootWindow(d), info);
    unsigned long idle = info->idle;
    XFree(info);
    return idle;
}

TEST(ScreenSaver, KioskWindowCountsAsActivity) {
    VirtualDisplay x;
    ASSERT_FALSE(x.name.empty()) << "Xvfb did not start";
    ::Display* d = XOpenDisplay(x.name.c_str());
    ASSERT_NE(d, nullptr) << x.name;
    int eventBase = 0, errorBase = 0;
    ASSERT_TRUE(XScreenSaverQueryExtension(d, &eventBase, &errorBase));
    // Idle a while first, so that a reset shows as the idle time going down
    // (nothing else on this display makes input).
    ASSERT_TRUE(eventually([&] { return idleMs(d) >= 2000; }, 10s));
    const unsigned long before = idleMs(d);

    TempDir tmp;
    std::filesystem::create_directories(tmp / "run");
    auto kiosk = spawn(binaryUnderTest(), {},
                       {{"DISPLAY", x.name},
                        {"XDG_RUNTIME_DIR", (tmp / "run").string()},
                        {"XDG_DATA_HOME", (tmp / "share").string()},
                        {"HOME", tmp.str()},
                        {"OVRIN_CLOUD", "http://127.0.0.1:9"},
                        {"OVRIN_LISTEN", "127.0.0.1:0"},
                        {"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + (tmp / "no-bus").string()}},
                       tmp.path);
    bool reset = eventually([&] { return idleMs(d) < before; }, 60s);
    std::string log = kiosk->stderrText();
    kiosk->kill();
    XCloseDisplay(d);
    EXPECT_TRUE(reset) << "the display's idle time only grew while the kiosk ran; its log:\n" << log;
}

}  // namespace
