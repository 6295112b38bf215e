// Single-instance guard: a named mutex in the logon session's namespace. A
// second start finds the first one's window by its class and title and
// brings it forward itself, so no message has to pass between the two
// processes.
#include <windows.h>

#include <mutex>

#include "os/instance.hpp"
#include "os/windows/windows.hpp"

namespace ovrin::os {
namespace {

constexpr wchar_t kMutexName[] = L"Local\\Ovrin.app.qarmo";
constexpr wchar_t kWindowTitle[] = L"Ovrin";

std::mutex g_mu;
std::function<void()> g_present;

}  // namespace

bool singleInstance() {
    // Default security: the handle is not inherited by child processes.
    HANDLE h = ::CreateMutexW(nullptr, FALSE, kMutexName);
    if (h != nullptr && ::GetLastError() == ERROR_ALREADY_EXISTS) {
        ::CloseHandle(h);
        return false;
    }
    // Held, never waited on or released, until the process ends. Any other
    // failure never keeps the kiosk from starting.
    return true;
}

void focusExisting() {
    HWND w = ::FindWindowW(kKioskWindowClass, kWindowTitle);
    if (!w) return;
    ::ShowWindow(w, SW_RESTORE);
    ::SetForegroundWindow(w);
}

// The second start raises the window itself (above); the handler is kept
// for a window that wants to hear of it some other way.
void setPresentHandler(std::function<void()> handler) {
    std::lock_guard lk(g_mu);
    g_present = std::move(handler);
}

}  // namespace ovrin::os
