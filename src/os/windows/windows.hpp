#pragma once
// What the Windows edition adds to the system layer, for the web view host
// and the tests of this folder.
#include <string>

namespace ovrin::os {

// The class the kiosk window registers. The second start looks for it (the
// title alone would also match an Explorer window showing a folder named
// "Ovrin"), and the installer closes the window of that class before it
// replaces the files (packaging/windows/ovrin.nsi spells it too).
inline constexpr wchar_t kKioskWindowClass[] = L"OvrinKioskWindow";

// The command line openBrowser runs for a URL.
std::string browserCommandLine(const std::string& url);

}  // namespace ovrin::os
