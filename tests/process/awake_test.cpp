// The kiosk asks logind and the session's screen saver to keep the machine
// and the display awake, and holds logind's inhibitor for as long as it runs.
// Both services are stand-ins on a private bus started for the test.
#include <dbus/dbus.h>
#include <gtest/gtest.h>
#include <poll.h>

#include <optional>

#include "support/process.hpp"

using namespace ovrin::testing;
using namespace std::chrono_literals;

namespace {

// A bus daemon of its own, listening on a socket in `dir`.
struct PrivateBus {
    std::unique_ptr<Proc> daemon;
    std::string address;

    explicit PrivateBus(const std::filesystem::path& dir) {
        auto socket = dir / "bus";
        address = "unix:path=" + socket.string();
        // The daemon prints its address once it accepts connections; the
        // socket's file alone exists from bind, before it listens.
        daemon = spawn("/usr/bin/dbus-daemon",
                       {"--session", "--nofork", "--nopidfile", "--print-address", "--address=" + address}, {}, dir);
        for (int i = 0; i < 1000 && daemon->stdoutText().find('\n') == std::string::npos; ++i)
            std::this_thread::sleep_for(10ms);
    }
};

struct Seen {
    std::vector<std::string> logind, screenSaver;
    std::optional<int> inhibitor;  // our end of the descriptor handed to the kiosk
};

std::vector<std::string> stringArgs(DBusMessage* m) {
    std::vector<std::string> out;
    DBusMessageIter it;
    if (!dbus_message_iter_init(m, &it)) return out;
    do {
        if (dbus_message_iter_get_arg_type(&it) != DBUS_TYPE_STRING) break;
        const char* s = nullptr;
        dbus_message_iter_get_basic(&it, &s);
        out.emplace_back(s);
    } while (dbus_message_iter_next(&it));
    return out;
}

// Plays logind and the screen saver until both have been called or time is up.
class StandIns {
public:
    explicit StandIns(const std::string& address) {
        DBusError err;
        dbus_error_init(&err);
        conn_ = dbus_connection_open_private(address.c_str(), &err);
        if (conn_ && dbus_bus_register(conn_, &err)) {
            for (const char* name : {"org.freedesktop.login1", "org.freedesktop.ScreenSaver"})
                dbus_bus_request_name(conn_, name, DBUS_NAME_FLAG_DO_NOT_QUEUE, &err);
        }
        dbus_error_free(&err);
    }
    ~StandIns() {
        if (conn_) {
            dbus_connection_close(conn_);
            dbus_connection_unref(conn_);
        }
    }
    bool ready() const { return conn_ != nullptr; }

    Seen serve(std::chrono::milliseconds limit) {
        Seen seen;
        auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end && (seen.logind.empty() || seen.screenSaver.empty())) {
            dbus_connection_read_write(conn_, 50);
            while (DBusMessage* m = dbus_connection_pop_message(conn_)) {
                answer(m, seen);
                dbus_message_unref(m);
            }
        }
        return seen;
    }

private:
    void answer(DBusMessage* m, Seen& seen) {
        DBusMessage* reply = nullptr;
        if (dbus_message_is_method_call(m, "org.freedesktop.login1.Manager", "Inhibit")) {
            seen.logind = stringArgs(m);
            int fds[2];
            if (::pipe2(fds, O_CLOEXEC) != 0) return;
            reply = dbus_message_new_method_return(m);
            dbus_message_append_args(reply, DBUS_TYPE_UNIX_FD, &fds[1], DBUS_TYPE_INVALID);  // sends a copy
            ::close(fds[1]);
            seen.inhibitor = fds[0];
        } else if (dbus_message_is_method_call(m, "org.freedesktop.ScreenSaver", "Inhibit")) {
            seen.screenSaver = stringArgs(m);
            reply = dbus_message_new_method_return(m);
            dbus_uint32_t cookie = 7;
            dbus_message_append_args(reply, DBUS_TYPE_UINT32, &cookie, DBUS_TYPE_INVALID);
        }
        if (reply) {
            dbus_connection_send(conn_, reply, nullptr);
            dbus_connection_flush(conn_);
            dbus_message_unref(reply);
        }
    }

    DBusConnection* conn_ = nullptr;
};

// True when the other end of `fd` has been closed by everyone holding it.
bool released(int fd, std::chrono::milliseconds wait) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, static_cast<int>(wait.count())) > 0 && (p.revents & POLLHUP);
}

TEST(KeepAwake, BothInhibitorsAskedAndLogindsHeldUntilTheKioskEnds) {
    TempDir tmp;
    PrivateBus bus(tmp.path);
    StandIns services(bus.address);
    ASSERT_TRUE(services.ready()) << "no private bus at " << bus.address;

    std::filesystem::create_directories(tmp / "run");
    std::filesystem::create_directories(tmp / "bin");
    writeFile(tmp / "bin/xdg-open", "#!/bin/sh\nexit 0\n");
    std::filesystem::permissions(tmp / "bin/xdg-open", std::filesystem::perms::owner_all);
    auto kiosk = spawn(binaryUnderTest(), {},
                       {{"XDG_RUNTIME_DIR", (tmp / "run").string()},
                        {"XDG_DATA_HOME", (tmp / "share").string()},
                        {"PATH", (tmp / "bin").string() + ":/usr/bin:/bin"},
                        {"HOME", tmp.str()},
                        {"OVRIN_CLOUD", "http://127.0.0.1:9"},
                        {"OVRIN_LISTEN", "127.0.0.1:0"},
                        {"DBUS_SYSTEM_BUS_ADDRESS", bus.address},
                        {"DBUS_SESSION_BUS_ADDRESS", bus.address}},
                       tmp.path);

    Seen seen = services.serve(10s);
    EXPECT_EQ(seen.logind, (std::vector<std::string>{"sleep:idle", "Ovrin", "kiosk", "block"}));
    EXPECT_EQ(seen.screenSaver, (std::vector<std::string>{"Ovrin", "kiosk"}));
    ASSERT_TRUE(seen.inhibitor.has_value());

    EXPECT_FALSE(released(*seen.inhibitor, 300ms)) << "the kiosk let go of the inhibitor while running";
    EXPECT_EQ(kiosk->wait(200ms), -1);  // still running: a bus call never ends it
    kiosk->kill();
    EXPECT_TRUE(released(*seen.inhibitor, 2000ms));
    ::close(*seen.inhibitor);
}

}  // namespace
