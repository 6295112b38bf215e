// Holds wine's desktop for the whole test session. Wine starts the desktop's
// own process (explorer.exe) for the first program that makes a window, and
// that process keeps the program's standard error for as long as any
// program of the session is on the desktop; started from a test, it keeps
// the test's output pipe open and CTest waits for it. Started first, from
// the session script with its output on /dev/null, this program makes the
// desktop start here and stay up until the session ends (wineserver -k).
//   desktop_holder <file to write "ready" to once the desktop is up>
#include <windows.h>

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    // A window only this program can see: it puts the thread on the desktop
    // (which starts the desktop's process and waits for it) and can never
    // take focus from the windows under test.
    HWND window = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    if (!window) return 1;
    if (std::FILE* ready = std::fopen(argv[1], "w")) {
        std::fputs("ready\n", ready);
        std::fclose(ready);
    }
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) DispatchMessageW(&message);
    return 0;
}
