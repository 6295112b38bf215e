// The kiosk window: the page of the local service in a locked-down web view.
// Written only against the web view host, so every system shares it.
#include <memory>
#include <optional>
#include <string_view>

#include "core/log.hpp"
#include "os/files.hpp"
#include "os/instance.hpp"
#include "window/webview_host.hpp"
#include "window/window.hpp"

namespace ovrin::window {

namespace scripts {
extern const std::string_view page_guard;
}

namespace {

constexpr int kWidth = 1080;  // a portrait kiosk screen
constexpr int kHeight = 1920;
constexpr int kMinWidth = 800;
constexpr int kMinHeight = 600;

// Runs `f` on the host's UI thread, if the host is still there by then.
// Callers on other threads may outlive the window, so they hold it weakly.
void onUIThread(const std::weak_ptr<WebViewHost>& weak, std::function<void(WebViewHost&)> f) {
    auto host = weak.lock();
    if (!host) return;
    host->dispatch([weak, f = std::move(f)] {
        if (auto h = weak.lock()) f(*h);
    });
}

}  // namespace

bool openWindow(const WindowOptions& options, const std::function<void(QuitHook)>& takeQuit) {
    if (!webViewAvailable()) return false;

    WindowSettings settings{
        .title = "Ovrin",
        .width = kWidth,
        .height = kHeight,
        .icon = options.icon,
        .userDataDir = os::joinPath(options.dataDir, "WebView2"),
    };
    auto made = createWebViewHost(settings);
    if (!made) {
        logLine(made.error().message);
        return false;
    }
    std::shared_ptr<WebViewHost> host = std::move(*made);
    std::weak_ptr<WebViewHost> weak = host;

    // However this ends, the window goes, and nothing from other threads
    // reaches it afterwards.
    struct Teardown {
        WebViewHost& host;
        ~Teardown() {
            os::setPresentHandler(nullptr);
            host.destroy();
        }
    } teardown{*host};

    // Before the page loads, so the exit route can always reach the window.
    if (takeQuit) takeQuit([weak] { onUIThread(weak, [](WebViewHost& h) { h.quit(); }); });
    os::setPresentHandler([weak] { onUIThread(weak, [](WebViewHost& h) { presentWindow(h.nativeHandle()); }); });

    host->setMinimumSize(kMinWidth, kMinHeight);
    if (options.fullscreen) makeFullscreen(host->nativeHandle());
    host->addScriptToEveryDocument(scripts::page_guard);
    host->navigate(options.baseURL);
    host->run();
    return true;
}

}  // namespace ovrin::window
