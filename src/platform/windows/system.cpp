// Browser, data folder, memory and sleep on Windows.
#include <objbase.h>
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <string>

#include "core/log.hpp"

#include "platform/platform.hpp"
#include "platform/windows/windows.hpp"
#include "platform/windows/wintext.hpp"

namespace ovrin::platform {

void prepareUIThread() {
    HRESULT hr = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    if (FAILED(hr)) logf("ogohlantirish: CoInitializeEx 0x{:08X}", static_cast<unsigned long>(hr));
}

void reachParentConsole() {
    HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
    if (out == nullptr || out == INVALID_HANDLE_VALUE) {
        // Started from a command prompt without redirection: a GUI program
        // has no standard handles of its own, so borrow the prompt's.
        if (::AttachConsole(ATTACH_PARENT_PROCESS)) {
            [[maybe_unused]] FILE* f = std::freopen("CONOUT$", "w", stdout);
            f = std::freopen("CONOUT$", "w", stderr);
        }
    }
    // The same bytes as elsewhere: a line ends in "\n", as the log's do.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
}

std::string browserCommandLine(const std::string& url) {
    // rundll32 hands everything after its first two words to the handler
    // unparsed; a URL with no space, quote or control character in it can
    // neither split into two arguments nor carry anything else along.
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string safe;
    for (unsigned char c : url) {
        if (c <= 0x20 || c == '"' || c == 0x7f) {
            safe += '%';
            safe += hex[c >> 4];
            safe += hex[c & 15];
        } else {
            safe += static_cast<char>(c);
        }
    }
    return "rundll32.exe url.dll,FileProtocolHandler " + safe;
}

void openBrowser(const std::string& url) {
    std::wstring cmd = win::widen(browserCommandLine(url));
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    // No handle of ours is passed on; the browser is never waited for.
    if (::CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi)) {
        ::CloseHandle(pi.hThread);
        ::CloseHandle(pi.hProcess);
    }
}

// LOCALAPPDATA and AppData are the Windows user folders; nothing else.
std::optional<std::string> userDataHome() { return std::nullopt; }

void releaseFreeMemory() {
    // Gives back whole free regions of the process heap, as malloc_trim does.
    ::HeapCompact(::GetProcessHeap(), 0);
}

void makeDataDir(const std::string& path) {
    // Under the user's own profile the inherited access is already the
    // user's (and the system's): nothing to narrow further.
    std::wstring w = win::widen(path);
    for (std::size_t i = 0; i <= w.size(); ++i) {
        if (i == w.size() || ((w[i] == L'\\' || w[i] == L'/') && i > 0 && w[i - 1] != L':')) {
            ::CreateDirectoryW(w.substr(0, i).c_str(), nullptr);
        }
    }
}

void keepAwake() { ::SetThreadExecutionState(ES_CONTINUOUS | ES_SYSTEM_REQUIRED | ES_DISPLAY_REQUIRED); }

}  // namespace ovrin::platform
