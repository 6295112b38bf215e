// A running kiosk as the installer meets it: it holds the session's guard
// mutex and, unless started with "nowindow" (the browser mode), shows a
// window of the kiosk's class and title. It writes "up" to the file named by
// its first argument once it is, and "closed" when closed through its
// window, and then ends.
#include <windows.h>

#include <shellapi.h>

#include <cstring>
#include <string>

namespace {

std::wstring g_marker;

void mark(const char* text) {
    HANDLE f = CreateFileW(g_marker.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (f == INVALID_HANDLE_VALUE) return;
    DWORD n = 0;
    WriteFile(f, text, static_cast<DWORD>(strlen(text)), &n, nullptr);
    CloseHandle(f);
}

LRESULT CALLBACK windowProc(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_CLOSE) {
        mark("closed");
        DestroyWindow(w);
        return 0;
    }
    if (msg == WM_DESTROY) {
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcW(w, msg, wp, lp);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (argc < 2) return 2;
    g_marker = argv[1];
    bool window = !(argc > 2 && std::wstring(argv[2]) == L"nowindow");
    LocalFree(argv);

    HANDLE guard = CreateMutexW(nullptr, FALSE, L"Local\\Ovrin.app.qarmo");
    if (!guard || GetLastError() == ERROR_ALREADY_EXISTS) return 3;
    if (!window) {
        mark("up");
        Sleep(INFINITE);
        return 0;
    }
    WNDCLASSW wc{};
    wc.lpfnWndProc = windowProc;
    wc.hInstance = instance;
    wc.lpszClassName = L"OvrinKioskWindow";
    RegisterClassW(&wc);
    if (!CreateWindowExW(0, L"OvrinKioskWindow", L"Ovrin", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 200, 100, nullptr,
                         nullptr, instance, nullptr))
        return 4;
    mark("up");
    MSG m;
    while (GetMessageW(&m, nullptr, 0, 0) > 0) {
        TranslateMessage(&m);
        DispatchMessageW(&m);
    }
    return 0;
}
