// The GTK web view lives in a module beside the executable, loaded only when
// a window is wanted: its hundred libraries would otherwise cost every start
// most of a second and tens of megabytes, even in browser mode.
#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "core/log.hpp"
#include "window/webview_host.hpp"
#include "window/window.hpp"

namespace ovrin::window {
namespace {

constexpr const char* kModuleName = "ovrin-webview.so";

std::filesystem::path executableDir() {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path(".") : exe.parent_path();
}

const WebViewModule* loadModule() {
    static const WebViewModule* module = []() -> const WebViewModule* {
        auto dir = executableDir();
        const char* last = "";
        for (const auto& p : {dir / kModuleName, dir / "../lib/ovrin" / kModuleName}) {
            std::error_code ec;
            if (!std::filesystem::exists(p, ec)) continue;
            void* h = ::dlopen(p.c_str(), RTLD_NOW | RTLD_LOCAL);
            if (!h) {
                last = ::dlerror();
                continue;
            }
            auto entry = reinterpret_cast<const WebViewModule* (*)()>(::dlsym(h, "ovrin_webview_module"));
            if (entry) return entry();
        }
        if (*last) logf("oyna moduli yuklanmadi: {}", last);
        return nullptr;
    }();
    return module;
}

}  // namespace

bool webViewAvailable() {
    // Without a display there is nothing to load the web view for.
    const char* x = std::getenv("DISPLAY");
    const char* w = std::getenv("WAYLAND_DISPLAY");
    if ((!x || !*x) && (!w || !*w)) return false;
    auto m = loadModule();
    return m && m->available();
}

Result<std::unique_ptr<WebViewHost>> createWebViewHost(const WindowSettings& settings) {
    auto m = loadModule();
    if (!m) return fail("oyna moduli yo'q");
    return m->create(settings);
}

void makeFullscreen(NativeHandle window) {
    if (auto m = loadModule()) m->fullscreen(window);
}

void presentWindow(NativeHandle window) {
    if (auto m = loadModule()) m->present(window);
}

// GTK needs nothing of the thread before the window is made.
void prepareUIThread() {}

}  // namespace ovrin::window
