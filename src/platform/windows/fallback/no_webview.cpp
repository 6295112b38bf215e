// The Windows edition built without its web view host: there is never a
// window, so the kiosk opens the default browser.
#include "platform/webview_host.hpp"

namespace ovrin::platform {

bool webViewAvailable() { return false; }

Result<std::unique_ptr<WebViewHost>> createWebViewHost(const WindowSettings&) { return fail("bu nashrda oyna yo'q"); }

void makeFullscreen(NativeHandle) {}

void presentWindow(NativeHandle) {}

}  // namespace ovrin::platform
