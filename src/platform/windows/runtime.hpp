#pragma once
// Whether the web view's runtime is installed on this machine.

namespace ovrin::platform {

// True when a WebView2 runtime is registered (machine-wide or for this
// user). Any thread.
bool webview2Available();

}  // namespace ovrin::platform
