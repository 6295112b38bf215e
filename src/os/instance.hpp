#pragma once
// One kiosk per user session: the guard a first start holds, and the way a
// second start brings the first one's window forward.
// Thread rules: any thread; the present handler is called on a background
// thread.
#include <functional>

namespace ovrin::os {

// True when this process is the only kiosk of the user's session. The guard
// is held until the process ends.
bool singleInstance();
// Asks the kiosk that holds the guard to bring its window forward.
void focusExisting();
// What the first kiosk does when a second one asks it to come forward; set
// by the window.
void setPresentHandler(std::function<void()> handler);

}  // namespace ovrin::os
