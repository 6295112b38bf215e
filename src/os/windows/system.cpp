// Browser, data folder, memory and sleep on Windows.
#include <windows.h>

#include <sddl.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "os/system.hpp"
#include "os/windows/windows.hpp"
#include "os/windows/wintext.hpp"

namespace ovrin::os {

// Windows has no SIGPIPE: a write to a closed pipe or socket fails there.
void prepareProcess() {}

std::string environmentVariable(const char* name) {
    std::wstring wname(name, name + std::char_traits<char>::length(name));
    DWORD n = ::GetEnvironmentVariableW(wname.c_str(), nullptr, 0);
    if (n == 0) return "";
    std::wstring w(n, L'\0');
    n = ::GetEnvironmentVariableW(wname.c_str(), w.data(), n);
    w.resize(n);
    return win::narrow(w);
}

std::tm localCalendar(std::time_t t) {
    std::tm tm{};
    ::localtime_s(&tm, &t);
    return tm;
}

void reachParentConsole() {
    HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
    if (out == nullptr || out == INVALID_HANDLE_VALUE) {
        // Started from a command prompt without redirection: a GUI program
        // has no standard handles of its own, so borrow the prompt's.
        if (::AttachConsole(ATTACH_PARENT_PROCESS)) {
            [[maybe_unused]] FILE* f = std::freopen("CONOUT$", "w", stdout);
            f = std::freopen("CONOUT$", "w", stderr);
            // The texts are UTF-8 (the log's dashes, Cyrillic paths); the
            // console's own code page would show them as other letters.
            ::SetConsoleOutputCP(CP_UTF8);
        }
    }
    // The same bytes as elsewhere: a line ends in "\n", as the log's do.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
}

namespace {

std::string rundll32Path() {
    // By its full path: a bare name is searched for in the current and the
    // program's folders first, where anyone may have put a rundll32.exe.
    wchar_t dir[MAX_PATH];
    UINT n = ::GetSystemDirectoryW(dir, MAX_PATH);
    std::wstring system = (n > 0 && n < MAX_PATH) ? std::wstring(dir, n) : std::wstring(L"C:\\Windows\\System32");
    return win::narrow(system) + "\\rundll32.exe";
}

}  // namespace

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
    return "\"" + rundll32Path() + "\" url.dll,FileProtocolHandler " + safe;
}

void openBrowser(const std::string& url) {
    std::wstring app = win::widen(rundll32Path());
    std::wstring cmd = win::widen(browserCommandLine(url));
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    // No handle of ours is passed on; the browser is never waited for.
    if (::CreateProcessW(app.c_str(), cmd.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &si,
                         &pi)) {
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

namespace {

std::wstring environmentValue(const wchar_t* name) {
    DWORD n = ::GetEnvironmentVariableW(name, nullptr, 0);
    if (n == 0) return {};
    std::wstring v(n, L'\0');
    n = ::GetEnvironmentVariableW(name, v.data(), n);
    v.resize(n);
    return v;
}

// Whether `path` is `dir` or lies below it, letters compared as the file
// system compares them.
bool within(const std::wstring& path, std::wstring dir) {
    while (!dir.empty() && (dir.back() == L'\\' || dir.back() == L'/')) dir.pop_back();
    if (dir.empty() || path.size() < dir.size()) return false;
    if (::CompareStringOrdinal(path.c_str(), static_cast<int>(dir.size()), dir.c_str(), static_cast<int>(dir.size()),
                               TRUE) != CSTR_EQUAL)
        return false;
    return path.size() == dir.size() || path[dir.size()] == L'\\' || path[dir.size()] == L'/';
}

// A security descriptor whose protected DACL gives the signed-in user, and
// nobody else, full access to the folder and, by inheritance, to all that
// is made in it. Null when the user's SID cannot be read.
struct LocalFreeDeleter {
    void operator()(void* p) const { ::LocalFree(p); }
};
using OwnedDescriptor = std::unique_ptr<void, LocalFreeDeleter>;

OwnedDescriptor ownerOnlyDescriptor() {
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return nullptr;
    DWORD size = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> buf(size);
    bool ok = size != 0 && ::GetTokenInformation(token, TokenUser, buf.data(), size, &size);
    ::CloseHandle(token);
    if (!ok) return nullptr;
    wchar_t* sid = nullptr;
    if (!::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buf.data())->User.Sid, &sid)) return nullptr;
    std::wstring sddl = std::wstring(L"D:P(A;OICI;FA;;;") + sid + L")";
    ::LocalFree(sid);
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &sd, nullptr))
        return nullptr;
    return OwnedDescriptor(sd);
}

}  // namespace

void makeDataDir(const std::string& path) {
    std::wstring w = win::widen(path);
    // Under the user's own local profile the inherited access is already
    // the user's (and the system's): nothing to narrow. Anywhere else (a
    // box's folder under ProgramData, the fallbacks) a folder made here is
    // the signed-in user's alone, as 0700 is on Linux.
    OwnedDescriptor sd;
    if (!within(w, environmentValue(L"LOCALAPPDATA"))) sd = ownerOnlyDescriptor();
    SECURITY_ATTRIBUTES sa{sizeof sa, sd.get(), FALSE};
    for (std::size_t i = 0; i <= w.size(); ++i) {
        if (i == w.size() || ((w[i] == L'\\' || w[i] == L'/') && i > 0 && w[i - 1] != L':')) {
            ::CreateDirectoryW(w.substr(0, i).c_str(), sd ? &sa : nullptr);
        }
    }
}

void keepAwake() { ::SetThreadExecutionState(ES_CONTINUOUS | ES_SYSTEM_REQUIRED | ES_DISPLAY_REQUIRED); }

}  // namespace ovrin::os
