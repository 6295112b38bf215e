#pragma once
// The window around the web view, as the kiosk window needs it. Each system
// implements this seam once (GTK + WebKitGTK on Linux, WebView2 on Windows),
// with the policy both share in WindowEngine (engine.hpp); openWindow is
// written only against it.
// Thread rules: a host is made and driven on the UI thread; only dispatch
// may be called from other threads.
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace ovrin::window {

// The system's own handle of the top-level window (a GtkWindow* on Linux).
using NativeHandle = void*;

// Fixed at creation.
struct WindowSettings {
    std::string title;
    int width = 0;  // requested outer size, centred on the primary screen
    int height = 0;
    std::string_view icon;    // PNG bytes; empty for the system's default icon
    std::string userDataDir;  // the web view's own data folder
};

class WebViewHost {
public:
    virtual ~WebViewHost() = default;

    // The window keeps its resizable frame but cannot be made smaller.
    virtual void setMinimumSize(int width, int height) = 0;
    virtual NativeHandle nativeHandle() const = 0;
    // Runs in every document loaded afterwards, before the document's own
    // scripts.
    virtual void addScriptToEveryDocument(std::string_view source) = 0;
    // Loads the page. The host keeps its main frame on this URL's origin
    // from then on, and reloads it by itself when the page's process dies
    // or hangs.
    virtual void navigate(const std::string& url) = 0;
    // Runs the UI thread's loop until quit() or until the window is closed.
    virtual void run() = 0;
    // Callable from any thread: `f` runs on the UI thread inside the loop,
    // soon after, in the order of the calls. Dropped once destroyed.
    virtual void dispatch(std::function<void()> f) = 0;
    // Ends run(); also when asked before run() has started.
    virtual void quit() = 0;
    // Takes the window down; the host is inert afterwards.
    virtual void destroy() = 0;
};

// True when this system can show a web view now (a runtime is installed and,
// where it matters, a display is reachable). UI thread; before create.
bool webViewAvailable();
// Creates the window with its web view filling it, shown. Fails, with
// nothing left behind, when the web view cannot be made.
Result<std::unique_ptr<WebViewHost>> createWebViewHost(const WindowSettings& settings);
// Borderless, always on top, covering the whole primary screen.
void makeFullscreen(NativeHandle window);
// Restores, raises and focuses the window (a second start asked for it).
void presentWindow(NativeHandle window);

// The host of a system whose web view lives in a module loaded at run time
// (so the kiosk starts fast and small, and runs in the browser where the
// web view's libraries are missing): the module hands these four over.
struct WebViewModule {
    bool (*available)();
    Result<std::unique_ptr<WebViewHost>> (*create)(const WindowSettings&);
    void (*fullscreen)(NativeHandle);
    void (*present)(NativeHandle);
};

}  // namespace ovrin::window

// The one symbol such a module exports.
extern "C" const ovrin::window::WebViewModule* ovrin_webview_module();
