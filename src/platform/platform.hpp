#pragma once
// Everything that differs between operating systems. Each system has its
// own folder beside this header (linux/, windows/) implementing it.
// Thread rules: prepareUIThread and openWindow on the process's first
// thread; the rest from any thread. Nothing here knows the kiosk service.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace ovrin::platform {

// Readies the first thread for the window before anything else runs: the
// single-threaded COM apartment on Windows (a failure is logged as a
// warning with its code); nothing elsewhere.
void prepareUIThread();

// Lets the option list and the version reach the console that started a
// program without one of its own (a GUI-subsystem exe run from a command
// prompt), written byte for byte as elsewhere; nothing on Linux.
void reachParentConsole();

// True when this process is the only kiosk of the user's session. The guard
// is held until the process ends.
bool singleInstance();
// Asks the kiosk that holds the guard to bring its window forward.
void focusExisting();
// What the first kiosk does when a second one asks it to come forward; set
// by the window. Called on a background thread.
void setPresentHandler(std::function<void()> handler);

// Hands memory the program has freed back to the system (after a burst of
// large relays the allocator would otherwise keep it).
void releaseFreeMemory();

// Keeps the system and the display awake while the kiosk runs; best effort.
void keepAwake();

// Opens the URL in the user's default browser, without waiting.
void openBrowser(const std::string& url);

// The user's own data folder for applications, when the system has one
// ($XDG_DATA_HOME or ~/.local/share on Linux).
std::optional<std::string> userDataHome();

// Creates a folder and its parents, owner-only where supported.
void makeDataDir(const std::string& path);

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

}  // namespace ovrin::platform
