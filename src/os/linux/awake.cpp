// Staying awake on Linux: logind's sleep and idle inhibitor, held by the
// descriptor it hands back, and the session screen saver's inhibit, held
// while our connection to the session bus lives. Both services are optional.
// libdbus rather than GIO: it costs the launcher about 1 MB where GIO cost 3.
#include <dbus/dbus.h>
#include <fcntl.h>

#include <cstdlib>
#include <initializer_list>
#include <thread>

#include "os/system.hpp"

namespace ovrin::os {

namespace {

constexpr int kCallTimeoutMs = 2000;

// A connection the bus may drop without taking the kiosk with it (libdbus
// ends the process on disconnect by default).
DBusConnection* busConnection(DBusBusType type) {
    DBusError err;
    dbus_error_init(&err);
    DBusConnection* c = dbus_bus_get(type, &err);
    dbus_error_free(&err);
    if (c) dbus_connection_set_exit_on_disconnect(c, FALSE);
    return c;
}

// One method call with string arguments; the reply, or null.
DBusMessage* call(DBusConnection* bus, const char* dest, const char* path, const char* iface, const char* method,
                  std::initializer_list<const char*> args) {
    DBusMessage* m = dbus_message_new_method_call(dest, path, iface, method);
    if (!m) return nullptr;
    DBusMessageIter it;
    dbus_message_iter_init_append(m, &it);
    for (const char* a : args) dbus_message_iter_append_basic(&it, DBUS_TYPE_STRING, &a);
    DBusError err;
    dbus_error_init(&err);
    DBusMessage* r = dbus_connection_send_with_reply_and_block(bus, m, kCallTimeoutMs, &err);
    dbus_error_free(&err);
    dbus_message_unref(m);
    return r;
}

void inhibit() {
    if (DBusConnection* sys = busConnection(DBUS_BUS_SYSTEM)) {
        DBusMessage* r = call(sys, "org.freedesktop.login1", "/org/freedesktop/login1",
                              "org.freedesktop.login1.Manager", "Inhibit", {"sleep:idle", "Ovrin", "kiosk", "block"});
        if (r) {
            // The descriptor is the inhibitor: kept open, never closed, for
            // the life of the process.
            int fd = -1;
            DBusError err;
            dbus_error_init(&err);
            dbus_message_get_args(r, &err, DBUS_TYPE_UNIX_FD, &fd, DBUS_TYPE_INVALID);
            // A browser the kiosk starts must not hold the machine awake.
            if (fd >= 0) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
            dbus_error_free(&err);
            dbus_message_unref(r);
        }
    }
    // Without a session bus address libdbus would try to launch a bus; don't.
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (!address || !*address) return;
    if (DBusConnection* ses = busConnection(DBUS_BUS_SESSION)) {
        DBusMessage* r = call(ses, "org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver",
                              "org.freedesktop.ScreenSaver", "Inhibit", {"Ovrin", "kiosk"});
        if (r) dbus_message_unref(r);
    }
}

}  // namespace

// The bus calls may take a moment; start-up does not wait for them.
void keepAwake() { std::thread(inhibit).detach(); }

}  // namespace ovrin::os
