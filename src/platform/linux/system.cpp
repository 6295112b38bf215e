// Browser, data folders and staying awake on Linux.
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gio/gio.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

#include "core/log.hpp"
#include "platform/platform.hpp"

extern char** environ;

namespace ovrin::platform {

void openBrowser(const std::string& url) {
    pid_t pid = 0;
    std::string prog = "xdg-open";
    char* argv[] = {prog.data(), const_cast<char*>(url.c_str()), nullptr};
    if (::posix_spawnp(&pid, "xdg-open", nullptr, nullptr, argv, environ) == 0) {
        // Reaped in the background so it leaves no zombie; never waited on here.
        std::thread([pid] { ::waitpid(pid, nullptr, 0); }).detach();
    }
}

std::optional<std::string> userDataHome() {
    const char* xdg = std::getenv("XDG_DATA_HOME");
    if (xdg && *xdg) return std::string(xdg);
    const char* home = std::getenv("HOME");
    if (home && *home) return std::string(home) + "/.local/share";
    return std::nullopt;
}

void makeDataDir(const std::string& path) {
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    ::chmod(path.c_str(), 0700);
}

static void inhibitSleep() {
    // Held for the life of the process: logind blocks idle and sleep while
    // the descriptor it hands back stays open; the session's screen saver
    // is asked not to blank the display. Both are optional services.
    GError* err = nullptr;
    GDBusConnection* sys = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, &err);
    if (sys) {
        GUnixFDList* fds = nullptr;
        GVariant* r = g_dbus_connection_call_with_unix_fd_list_sync(
            sys, "org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager", "Inhibit",
            g_variant_new("(ssss)", "sleep:idle", "Ovrin", "kiosk", "block"), G_VARIANT_TYPE("(h)"),
            G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &fds, nullptr, &err);
        if (r) g_variant_unref(r);  // the fd list keeps the inhibitor alive; leaked on purpose
    }
    g_clear_error(&err);
    // Without a session bus address GLib would try to launch a bus; don't.
    const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (!bus || !*bus) return;
    GDBusConnection* ses = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
    if (ses) {
        GVariant* r = g_dbus_connection_call_sync(ses, "org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver",
                                                  "org.freedesktop.ScreenSaver", "Inhibit",
                                                  g_variant_new("(ss)", "Ovrin", "kiosk"), G_VARIANT_TYPE("(u)"),
                                                  G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &err);
        if (r) g_variant_unref(r);
    }
    g_clear_error(&err);
}

}  // namespace ovrin::platform

namespace ovrin::platform {

// The bus calls may take a moment; start-up does not wait for them.
void keepAwake() { std::thread(inhibitSleep).detach(); }

}  // namespace ovrin::platform
