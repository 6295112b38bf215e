// The web view host on Linux: a GTK 3 window holding a WebKitGTK web view.
// Besides what the kiosk window asks of any host, it keeps a guest inside
// the page: no new windows, no leaving the local service's origin, and a
// page whose process crashed or hangs is loaded again.
#include <time.h>
#include <unistd.h>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "core/log.hpp"
#include "window/engine.hpp"
#include "window/linux/webview/gtk_compat.hpp"
#include "window/linux/webview/shared_pages.hpp"
#include "window/webview_host.hpp"

namespace ovrin::window {
namespace {

// The X server's own screen saver counts idle time from the last input; a
// kiosk may see none for hours.
constexpr guint kScreenSaverResetMs = 30000;

// WebKit keeps objects of its own for the screens the page shows and lets go
// of them only when its memory pressure handler releases memory, by default
// from a third of the machine's memory (up to 3 GB): the page's process grew
// by about 0.2 MiB per guest, a gigabyte before the handler steps in. With a
// limit of the window's own it releases from half of it (the strict threshold).
constexpr guint kPageMemoryLimitMiB = 256;

// Milliseconds since this process started, for the start-up measurement.
long long msSinceProcessStart() {
    std::ifstream in("/proc/self/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), {});
    auto close = stat.rfind(')');  // the command name may hold spaces
    if (close == std::string::npos) return -1;
    std::istringstream fields(stat.substr(close + 2));
    std::string f;
    // Fields after the name start at 3 (state); starttime is field 22.
    for (int i = 3; i < 22 && fields >> f; ++i) {
    }
    unsigned long long startTicks = 0;
    if (!(fields >> startTicks)) return -1;
    timespec now{};
    ::clock_gettime(CLOCK_BOOTTIME, &now);
    long ticks = ::sysconf(_SC_CLK_TCK);
    long long nowMs = now.tv_sec * 1000LL + now.tv_nsec / 1000000;
    return nowMs - static_cast<long long>(startTicks * 1000 / static_cast<unsigned long long>(ticks));
}

// The mechanics of GTK and WebKit; what to do about the page is the
// engine's.
class GtkHost final : public WebViewHost, private WebViewBackend {
public:
    explicit GtkHost(const WindowSettings& s);
    ~GtkHost() override;

    void setMinimumSize(int width, int height) override;
    NativeHandle nativeHandle() const override { return window_; }
    void addScriptToEveryDocument(std::string_view source) override;
    void navigate(const std::string& url) override;
    void run() override { engine_.run(); }
    void dispatch(std::function<void()> f) override { engine_.dispatch(std::move(f)); }
    void quit() override { engine_.quit(); }
    void destroy() override;

private:
    // WebViewBackend
    void load(const std::string& url) override;
    // WebKit starts a new page process by itself: loading the page again
    // is all there is to remake.
    void recreate() override { engine_.loadHome(); }
    void startTimer(Timer timer, std::chrono::milliseconds after) override;
    void cancelTimer(Timer timer) override;
    void runLoop() override { g_main_loop_run(loop_); }
    void stopLoop() override { g_main_loop_quit(loop_); }
    bool wake(const std::shared_ptr<DispatchQueue>& queue) override;
    void askPage(PageAnswer answer) override;
    void endPage() override;

    guint& timerId(Timer timer) { return timer == Timer::Recovery ? recoveryTimer_ : probeTimer_; }

    static void onWindowDestroyed(GtkWidget*, gpointer self);
    static void onActiveChanged(GObject*, GParamSpec*, gpointer self);
    static gboolean onKeyPress(GtkWidget* window, GdkEventKey* event, gpointer);
    static gboolean onContextMenu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer);
    static GtkWidget* onCreate(WebKitWebView*, WebKitNavigationAction*, gpointer);
    static gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType, gpointer self);
    static void onLoadChanged(WebKitWebView*, WebKitLoadEvent, gpointer self);
    static void onProcessTerminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer self);
    static gboolean onScreenSaverTimer(gpointer self);

    GtkWindow* window_ = nullptr;
    WebKitWebView* view_ = nullptr;
    WebKitUserContentManager* content_ = nullptr;
    GMainLoop* loop_ = nullptr;
    bool shownOnce_ = false;

    GCancellable* probeCancel_ = g_cancellable_new();
    guint probeTimer_ = 0;
    guint recoveryTimer_ = 0;
    guint screenSaverTimer_ = 0;

    // Last, so it goes first: its queue closes before anything else here.
    WindowEngine engine_{*this, {.runtime = "WebKit", .askPage = true}};
};

GtkHost::GtkHost(const WindowSettings& s) {
    loop_ = g_main_loop_new(nullptr, FALSE);

    // The web view's storage (local storage, cache, cookies) lives in its
    // own folder inside the kiosk's data folder.
    std::string cache = (std::filesystem::path(s.userDataDir) / "cache").string();
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new("base-data-directory", s.userDataDir.c_str(),
                                                                     "base-cache-directory", cache.c_str(), nullptr);
    WebKitMemoryPressureSettings* memory = webkit_memory_pressure_settings_new();
    webkit_memory_pressure_settings_set_memory_limit(memory, kPageMemoryLimitMiB);
    // Never killed for it: that would lose a guest's order.
    webkit_memory_pressure_settings_set_kill_threshold(memory, 0);
    auto* context = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data,
                                                    "memory-pressure-settings", memory, nullptr));
    webkit_memory_pressure_settings_free(memory);
    g_object_unref(data);

    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    // A real GPU keeps WebKit's compositing; without one it only costs.
    if (!gtk::hasRenderNode()) {
        webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
        logLine("oyna: GPU topilmadi — sahifa kompozitsiyasiz chiziladi");
        // Then each frame crosses to this process in a fresh shared buffer;
        // the kernel's setting decides whether that costs 2 or 2,000 page
        // faults, and only the machine's owner may change it.
        if (gtk::sharedHugePagesOff(gtk::readSharedHugePagesPolicy()).value_or(false))
            logLine(
                "oyna: umumiy xotira katta sahifalarsiz (transparent_hugepage/shmem_enabled) — kadrlar sekinroq "
                "chiziladi");
    }

    content_ = webkit_user_content_manager_new();
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings", settings,
                                         "user-content-manager", content_, nullptr));
    g_object_unref(context);
    g_object_unref(settings);

    g_signal_connect(view_, "context-menu", G_CALLBACK(onContextMenu), this);
    g_signal_connect(view_, "create", G_CALLBACK(onCreate), this);
    g_signal_connect(view_, "decide-policy", G_CALLBACK(onDecidePolicy), this);
    g_signal_connect(view_, "load-changed", G_CALLBACK(onLoadChanged), this);
    g_signal_connect(view_, "web-process-terminated", G_CALLBACK(onProcessTerminated), this);

    window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_title(window_, s.title.c_str());
    gtk_window_set_default_size(window_, s.width, s.height);
    if (GdkMonitor* m = gtk::primaryMonitor(gtk_widget_get_display(GTK_WIDGET(window_)))) {
        GdkRectangle r{};
        gdk_monitor_get_geometry(m, &r);
        // Centred even when larger than the screen: offsets may be negative.
        gtk_window_move(window_, r.x + (r.width - s.width) / 2, r.y + (r.height - s.height) / 2);
    }
    if (!s.icon.empty()) {
        GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
        GError* err = nullptr;
        bool read =
            gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(s.icon.data()), s.icon.size(), &err);
        // Closed in any case: the loader insists on it before it goes.
        read = gdk_pixbuf_loader_close(loader, read ? &err : nullptr) && read;
        GdkPixbuf* icon = read ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
        if (icon) {
            // GDK silently leaves out of the window's icon list whatever goes
            // past 262,144 values, and a 512-pixel artwork alone does: hand
            // over the usual sizes instead.
            GList* sizes = nullptr;
            for (int side : {256, 128, 64, 48, 32, 24, 16}) {
                if (GdkPixbuf* scaled = gdk_pixbuf_scale_simple(icon, side, side, GDK_INTERP_BILINEAR))
                    sizes = g_list_append(sizes, scaled);
            }
            gtk_window_set_icon_list(window_, sizes);
            g_list_free_full(sizes, g_object_unref);
        } else {
            logf("oyna: belgi rasmi o'qilmadi: {}", err ? err->message : "?");
        }
        g_clear_error(&err);
        g_object_unref(loader);
    }
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    g_signal_connect(window_, "destroy", G_CALLBACK(onWindowDestroyed), this);
    g_signal_connect(window_, "notify::is-active", G_CALLBACK(onActiveChanged), this);
    g_signal_connect(window_, "key-press-event", G_CALLBACK(onKeyPress), this);
    gtk_widget_show_all(GTK_WIDGET(window_));

    if (gtk::hasX11ScreenSaver(window_)) {
        onScreenSaverTimer(this);
        screenSaverTimer_ = g_timeout_add(kScreenSaverResetMs, onScreenSaverTimer, this);
    }
}

GtkHost::~GtkHost() {
    // destroy() has taken the window down on the UI thread; what is left is
    // plain memory, safe to free on whichever thread lets go last.
    g_object_unref(probeCancel_);
}

void GtkHost::setMinimumSize(int width, int height) {
    if (!window_) return;
    GdkGeometry g{};
    g.min_width = width;
    g.min_height = height;
    gtk_window_set_geometry_hints(window_, nullptr, &g, GDK_HINT_MIN_SIZE);
}

void GtkHost::addScriptToEveryDocument(std::string_view source) {
    if (!content_) return;
    std::string text(source);
    WebKitUserScript* script = webkit_user_script_new(text.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content_, script);
    webkit_user_script_unref(script);
}

void GtkHost::navigate(const std::string& url) {
    if (!view_) return;
    engine_.navigate(url);
}

void GtkHost::load(const std::string& url) {
    if (view_) webkit_web_view_load_uri(view_, url.c_str());
}

void GtkHost::startTimer(Timer timer, std::chrono::milliseconds after) {
    cancelTimer(timer);
    auto fired = [](gpointer self) -> gboolean {
        auto* h = static_cast<GtkHost*>(self);
        // Spent before the engine may start it again.
        h->recoveryTimer_ = 0;
        h->engine_.timerFired(Timer::Recovery);
        return G_SOURCE_REMOVE;
    };
    auto probeFired = [](gpointer self) -> gboolean {
        auto* h = static_cast<GtkHost*>(self);
        h->probeTimer_ = 0;
        h->engine_.timerFired(Timer::Probe);
        return G_SOURCE_REMOVE;
    };
    timerId(timer) = g_timeout_add(static_cast<guint>(after.count()),
                                   timer == Timer::Recovery ? GSourceFunc(fired) : GSourceFunc(probeFired), this);
}

void GtkHost::cancelTimer(Timer timer) {
    guint& id = timerId(timer);
    if (id) g_source_remove(id);
    id = 0;
}

bool GtkHost::wake(const std::shared_ptr<DispatchQueue>& queue) {
    // g_idle_add is safe from any thread and wakes the UI thread's loop; the
    // source holds the queue, which may outlive the host.
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer q) -> gboolean {
            (*static_cast<std::shared_ptr<DispatchQueue>*>(q))->drain();
            return G_SOURCE_REMOVE;
        },
        new std::shared_ptr<DispatchQueue>(queue),
        [](gpointer q) { delete static_cast<std::shared_ptr<DispatchQueue>*>(q); });
    return true;
}

void GtkHost::askPage(PageAnswer answer) {
    if (!view_) return;
    // A script in a world of its own: the page sees nothing of it, and it
    // answers only when the page's thread is free.
    webkit_web_view_evaluate_javascript(
        view_, "0", -1, "ovrin-probe", nullptr, probeCancel_,
        [](GObject* view, GAsyncResult* res, gpointer data) {
            std::unique_ptr<PageAnswer> answer(static_cast<PageAnswer*>(data));
            GError* err = nullptr;
            if (JSCValue* v = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), res, &err))
                g_object_unref(v);
            g_clear_error(&err);
            answer->answered();
        },
        new PageAnswer(std::move(answer)));
}

void GtkHost::endPage() {
    if (view_) webkit_web_view_terminate_web_process(view_);
}

void GtkHost::destroy() {
    engine_.destroy();
    if (screenSaverTimer_) g_source_remove(screenSaverTimer_);
    screenSaverTimer_ = 0;
    g_cancellable_cancel(probeCancel_);
    if (view_) g_signal_handlers_disconnect_by_data(view_, this);
    if (window_) {
        GtkWindow* w = window_;
        g_signal_handlers_disconnect_by_data(w, this);
        window_ = nullptr;
        view_ = nullptr;
        gtk_widget_destroy(GTK_WIDGET(w));
    }
    if (content_) {
        g_object_unref(content_);
        content_ = nullptr;
    }
    if (loop_) {
        g_main_loop_unref(loop_);
        loop_ = nullptr;
    }
}

void GtkHost::onWindowDestroyed(GtkWidget*, gpointer self) {
    // Closed by the user (close button, Alt+F4): the loop ends with it.
    auto* h = static_cast<GtkHost*>(self);
    if (h->view_) g_signal_handlers_disconnect_by_data(h->view_, h);
    h->window_ = nullptr;
    h->view_ = nullptr;
    h->engine_.windowClosed();
}

void GtkHost::onActiveChanged(GObject* window, GParamSpec*, gpointer self) {
    auto* h = static_cast<GtkHost*>(self);
    if (h->view_ && gtk_window_is_active(GTK_WINDOW(window))) gtk_widget_grab_focus(GTK_WIDGET(h->view_));
}

gboolean GtkHost::onKeyPress(GtkWidget* window, GdkEventKey* event, gpointer) {
    // Alt+F4 closes the window even in a session without a window manager,
    // where nothing else would; with one, it never gets here.
    bool alt = (event->state & gtk_accelerator_get_default_mod_mask()) == GDK_MOD1_MASK;
    if (alt && event->keyval == GDK_KEY_F4) {
        gtk_window_close(GTK_WINDOW(window));
        return TRUE;
    }
    return FALSE;
}

gboolean GtkHost::onContextMenu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer) {
    return TRUE;  // handled: no menu
}

GtkWidget* GtkHost::onCreate(WebKitWebView*, WebKitNavigationAction*, gpointer) {
    logLine("oyna: yangi oyna ochish rad etildi");
    return nullptr;
}

gboolean GtkHost::onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                 gpointer self) {
    auto* h = static_cast<GtkHost*>(self);
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        // window.open, target=_blank, middle click: the kiosk has one window.
        logLine("oyna: yangi oyna ochish rad etildi");
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
        auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
        WebKitURIRequest* req =
            webkit_navigation_action_get_request(webkit_navigation_policy_decision_get_navigation_action(nav));
        const char* uri = req ? webkit_uri_request_get_uri(req) : nullptr;
        // WebKit does not say here which frame asks.
        if (!h->engine_.navigationAllowed(uri ? uri : "", WindowEngine::Frame::Unknown)) {
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
    }
    return FALSE;  // WebKit's own handling
}

void GtkHost::onLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer self) {
    auto* h = static_cast<GtkHost*>(self);
    if (event == WEBKIT_LOAD_COMMITTED) h->engine_.loadCommitted();
    if (event != WEBKIT_LOAD_FINISHED || h->shownOnce_) return;
    h->shownOnce_ = true;
    // Measured once, at the page's first frame after loading: the second
    // animation frame only begins once the first has been drawn.
    webkit_web_view_call_async_javascript_function(
        view, "await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));", -1, nullptr,
        "ovrin-probe", nullptr, h->probeCancel_,
        [](GObject* v, GAsyncResult* res, gpointer) {
            GError* err = nullptr;
            JSCValue* done = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(v), res, &err);
            if (done) {
                logf("oyna: sahifa ko'rsatildi, ishga tushgandan {} ms", msSinceProcessStart());
                g_object_unref(done);
            }
            g_clear_error(&err);
        },
        nullptr);
}

void GtkHost::onProcessTerminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self) {
    auto* h = static_cast<GtkHost*>(self);
    using PageEnd = WindowEngine::PageEnd;
    h->engine_.pageGone(reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API       ? PageEnd::EndedByUs
                        : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? PageEnd::OutOfMemory
                                                                             : PageEnd::Crashed);
}

gboolean GtkHost::onScreenSaverTimer(gpointer self) {
    auto* h = static_cast<GtkHost*>(self);
    if (h->window_) gtk::resetX11ScreenSaver(h->window_);
    return G_SOURCE_CONTINUE;
}

// The module's side of the host functions, handed over only through its
// table: the executable defines the same operations under the same names.
bool moduleAvailable() {
    // A display must be reachable; GTK says so without exiting when not.
    if (!gtk_init_check(nullptr, nullptr)) return false;
    return gtk::webProcessInstalled();
}

Result<std::unique_ptr<WebViewHost>> moduleCreate(const WindowSettings& settings) {
    return std::unique_ptr<WebViewHost>(std::make_unique<GtkHost>(settings));
}

void moduleFullscreen(NativeHandle handle) {
    if (!handle) return;
    GtkWindow* w = GTK_WINDOW(handle);
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(w));
    GdkMonitor* monitor = gtk::primaryMonitor(display);
    if (!monitor) return;
    GdkRectangle r{};
    gdk_monitor_get_geometry(monitor, &r);
    int index = 0;
    for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i) {
        if (gdk_display_get_monitor(display, i) == monitor) index = i;
    }
    gtk_window_set_decorated(w, FALSE);
    gtk_window_set_keep_above(w, TRUE);
    // A window manager takes the full-screen request; without one (a bare X
    // kiosk session) the position and size alone cover the screen.
    gtk_window_move(w, r.x, r.y);
    gtk_window_resize(w, r.width, r.height);
    gtk_window_fullscreen_on_monitor(w, gtk_widget_get_screen(GTK_WIDGET(w)), index);
}

void modulePresent(NativeHandle handle) {
    if (!handle) return;
    GtkWindow* w = GTK_WINDOW(handle);
    gtk_window_deiconify(w);
    gtk_window_present_with_time(w, gtk::presentTime(w));
}

}  // namespace
}  // namespace ovrin::window

extern "C" __attribute__((visibility("default"))) const ovrin::window::WebViewModule* ovrin_webview_module() {
    using namespace ovrin::window;
    static const WebViewModule module{&moduleAvailable, &moduleCreate, &moduleFullscreen, &modulePresent};
    return &module;
}
