// Until the GTK window lands, the kiosk always runs in the browser.
#include "platform/platform.hpp"

namespace ovrin::platform {

bool openWindow(const std::string&, bool, const std::string&, kiosk::Server&) { return false; }

}  // namespace ovrin::platform
