#pragma once
// Whether Windows has the web view's runtime. Any thread.
namespace ovrin::window {

// True when a WebView2 runtime is registered: the first of the machine's
// 32-bit view, the machine's own view and the user's EdgeUpdate client key
// whose "pv" is a text that is neither empty nor "0.0.0.0".
bool webview2Available();

}  // namespace ovrin::window
