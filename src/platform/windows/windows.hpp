#pragma once
// What the Windows edition adds to the platform interface, for the web view
// host and the tests of this folder.
#include <string>

namespace ovrin::platform {

// The class the kiosk window registers. The second start looks for it (the
// title alone would also match an Explorer window showing a folder named
// "Ovrin"), and the installer closes the window of that class before it
// replaces the files (packaging/windows/ovrin.nsi spells it too).
inline constexpr wchar_t kKioskWindowClass[] = L"OvrinKioskWindow";

// True when a WebView2 runtime is registered: the first of the machine's
// 32-bit view, the machine's own view and the user's EdgeUpdate client key
// whose "pv" is a text that is neither empty nor "0.0.0.0". Any thread.
bool webview2Available();

// The command line openBrowser runs for a URL.
std::string browserCommandLine(const std::string& url);

}  // namespace ovrin::platform
