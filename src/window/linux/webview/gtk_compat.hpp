#pragma once
// What the GTK host needs of GTK, GDK and WebKitGTK beyond their plain calls,
// in one place: the display server's own ways (X11), calls deprecated in
// later GTK versions, and what the machine and the installed WebKit offer.
// Thread rules: UI thread (GTK's), except hasRenderNode and
// webProcessInstalled, which touch only files.
#include <dlfcn.h>
#include <unistd.h>

#include <gtk/gtk.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

#include <filesystem>

namespace ovrin::window::gtk {

// True when the machine has a GPU that renders: a DRM render node. Without
// one WebKit composites through a software GL (llvmpipe), which costs the
// page's process over 100 MiB and more CPU than drawing with no compositing.
inline bool hasRenderNode() {
    std::error_code ec;
    for (std::filesystem::directory_iterator it("/dev/dri", ec), end; !ec && it != end; it.increment(ec)) {
        if (it->path().filename().string().starts_with("renderD")) return true;
    }
    return false;
}

// The helper programs that run pages; without them a web view only ever
// shows a crashed page. They live beside the library in a folder of its name.
inline bool webProcessInstalled() {
    void* sym = ::dlsym(RTLD_DEFAULT, "webkit_get_major_version");
    Dl_info info{};
    if (!sym || !::dladdr(sym, &info) || !info.dli_fname) return false;
    namespace fs = std::filesystem;
    fs::path lib = fs::path(info.dli_fname).parent_path();
    for (const fs::path& dir : {lib / "webkit2gtk-4.1", lib.parent_path() / "libexec" / "webkit2gtk-4.1"}) {
        if (::access((dir / "WebKitWebProcess").c_str(), X_OK) == 0) return true;
    }
    return false;
}

// The primary monitor, or the first where the session names none.
inline GdkMonitor* primaryMonitor(GdkDisplay* display) {
    GdkMonitor* m = gdk_display_get_primary_monitor(display);
    return m ? m : gdk_display_get_monitor(display, 0);
}

// Whether the X server's own screen saver needs resetting on this display.
inline bool hasX11ScreenSaver(GtkWindow* window) {
#ifdef GDK_WINDOWING_X11
    return GDK_IS_X11_DISPLAY(gtk_widget_get_display(GTK_WIDGET(window)));
#else
    (void)window;
    return false;
#endif
}

// Counts as activity for the X server's own screen saver, which counts idle
// time from the last input; a kiosk may see none for hours.
inline void resetX11ScreenSaver(GtkWindow* window) {
#ifdef GDK_WINDOWING_X11
    // libX11 is already loaded by GDK; looked up so as not to link it for
    // one call.
    using ResetFn = int (*)(Display*);
    static auto reset = reinterpret_cast<ResetFn>(::dlsym(RTLD_DEFAULT, "XResetScreenSaver"));
    GdkDisplay* d = gtk_widget_get_display(GTK_WIDGET(window));
    if (reset && GDK_IS_X11_DISPLAY(d)) {
        reset(gdk_x11_display_get_xdisplay(d));
        gdk_display_flush(d);
    }
#else
    (void)window;
#endif
}

// The time stamp a request to raise the window carries: window managers
// hold back focus requests without a real one.
inline guint32 presentTime(GtkWindow* window) {
    guint32 stamp = GDK_CURRENT_TIME;
#ifdef GDK_WINDOWING_X11
    GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(window));
    if (gw && GDK_IS_X11_WINDOW(gw)) stamp = gdk_x11_get_server_time(gw);
#else
    (void)window;
#endif
    return stamp;
}

}  // namespace ovrin::window::gtk
