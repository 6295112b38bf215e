#pragma once
// The kiosk window: the page of the local service in a locked-down,
// full-screen web view, the same policy on every system.
// Thread rules: prepareUIThread and openWindow on the process's first
// thread; the quit hook from any thread.
#include <functional>
#include <string>
#include <string_view>

namespace ovrin::window {

// Readies the first thread for the web view before anything else runs: the
// single-threaded COM apartment on Windows (a failure is logged as a
// warning with its code); nothing elsewhere.
void prepareUIThread();

// What the kiosk window shows and how.
struct WindowOptions {
    std::string baseURL;
    bool fullscreen = true;
    std::string dataDir;    // the web view keeps its own folder inside it
    std::string_view icon;  // PNG bytes, alive until openWindow returns; empty for the system's icon
};

// Closes the kiosk window; callable from any thread, does nothing once the
// window is gone.
using QuitHook = std::function<void()>;

// Shows the page in the kiosk window; false when no window can be made.
// Before the page loads, `takeQuit` receives the window's quit hook (so a
// page's exit request can always reach it). Runs the window's loop on the
// calling thread until the window closes.
bool openWindow(const WindowOptions& options, const std::function<void(QuitHook)>& takeQuit);

}  // namespace ovrin::window
