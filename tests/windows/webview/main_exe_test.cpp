// The whole kiosk, ovrin.exe, as a launcher and a guest meet it, with the
// fake web view loader (fake_loader.cpp) beside it in place of the real one:
// how it ends, how its window comes up, and how it comes back when the web
// view's browser process dies. The fake is driven through its message-only
// window and writes what it was asked to a file.
#include <winsock2.h>
#include <ws2tcpip.h>
//
#include <windows.h>

#include <WebView2.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr wchar_t kRuntimeKey[] = L"Software\\Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
// The fake's own messages (fake_loader.cpp).
constexpr UINT kFailMessage = WM_APP + 8;
constexpr UINT kDelayMessage = WM_APP + 9;

fs::path here() {
    wchar_t self[MAX_PATH]{};
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    return fs::path(self).parent_path();
}

std::vector<std::string> readLines(const fs::path& file) {
    std::vector<std::string> out;
    std::ifstream in(file, std::ios::binary);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

bool waitFor(const std::function<bool()>& done, int ms) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        Sleep(50);
    }
    return true;
}

// One ovrin.exe with a data folder of its own.
class Kiosk : public ::testing::Test {
protected:
    // The runtime counts as installed for the user while these tests run.
    static void SetUpTestSuite() {
        const wchar_t pv[] = L"120.0.0.0";
        ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, kRuntimeKey, L"pv", REG_SZ, pv, sizeof pv), ERROR_SUCCESS);
    }
    static void TearDownTestSuite() { RegDeleteTreeW(HKEY_CURRENT_USER, kRuntimeKey); }

    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("ovrin-kiosk-" + std::to_string(GetCurrentProcessId()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }

    void TearDown() override {
        if (pi_.hProcess) {
            if (WaitForSingleObject(pi_.hProcess, 0) == WAIT_TIMEOUT) {
                TerminateProcess(pi_.hProcess, 99);
                WaitForSingleObject(pi_.hProcess, 10000);
            }
            CloseHandle(pi_.hThread);
            CloseHandle(pi_.hProcess);
        }
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    void start(const std::wstring& args) {
        SetEnvironmentVariableW(L"LOCALAPPDATA", dir_.wstring().c_str());
        SetEnvironmentVariableW(L"FAKE_WEBVIEW2_LOG", (dir_ / "fake.log").wstring().c_str());
        // Nowhere: the page never loads in the fake anyway.
        SetEnvironmentVariableW(L"OVRIN_CLOUD", L"http://127.0.0.1:9");
        for (const wchar_t* unset : {L"OVRIN_LISTEN", L"OVRIN_WEB_DIR", L"TESVO_API", L"TESVO_APP_SECRET"})
            SetEnvironmentVariableW(unset, nullptr);
        fs::path exe = here() / "ovrin.exe";
        std::wstring cmd = L"\"" + exe.wstring() + L"\" " + args;
        STARTUPINFOW si{};
        si.cb = sizeof si;
        BOOL started = CreateProcessW(exe.wstring().c_str(), cmd.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                      dir_.wstring().c_str(), &si, &pi_);
        SetEnvironmentVariableW(L"FAKE_WEBVIEW2_LOG", nullptr);
        ASSERT_TRUE(started) << GetLastError();
        ASSERT_TRUE(waitFor([&] { return count("Navigate ") > 0; }, 60000)) << "the page was never loaded";
        ASSERT_TRUE(waitFor([&] { return window() != nullptr; }, 10000));
    }

    std::vector<std::string> fakeLog() const { return readLines(dir_ / "fake.log"); }
    std::vector<std::string> appLog() const { return readLines(dir_ / "Ovrin" / "app.log"); }

    // Lines of the fake's record holding `what`, and when each was written.
    std::vector<unsigned long long> times(const std::string& what) const {
        std::vector<unsigned long long> out;
        for (const auto& line : fakeLog())
            if (line.find(" " + what) != std::string::npos) out.push_back(std::stoull(line));
        return out;
    }
    int count(const std::string& what) const { return static_cast<int>(times(what).size()); }

    bool logged(const std::string& text) const {
        for (const auto& line : appLog())
            if (line.find(text) != std::string::npos) return true;
        return false;
    }

    bool ours(HWND w) const {
        DWORD pid = 0;
        GetWindowThreadProcessId(w, &pid);
        return pid == pi_.dwProcessId;
    }
    HWND window() const {
        for (HWND w = nullptr; (w = FindWindowExW(nullptr, w, nullptr, L"Ovrin"));)
            if (ours(w)) return w;
        return nullptr;
    }
    // The fake's message-only window inside the kiosk.
    HWND fake() const {
        for (HWND w = nullptr; (w = FindWindowExW(HWND_MESSAGE, w, L"FakeWebView2Poster", nullptr));)
            if (ours(w)) return w;
        return nullptr;
    }
    LRESULT failProcess(COREWEBVIEW2_PROCESS_FAILED_KIND kind) const {
        return SendMessageW(fake(), kFailMessage, static_cast<WPARAM>(kind), 0);
    }

    // What the page's exit button sends; the status of the reply.
    int postExit() const {
        int port = 0;
        // The start-up line: "Ovrin <version>: <base URL> (bulut ...".
        for (const auto& line : appLog()) {
            if (auto at = line.find(": http://127.0.0.1:"); at != std::string::npos) {
                port = std::stoi(line.substr(at + 19));
                break;
            }
        }
        if (port == 0) return -1;
        WSADATA wsa;
        WSAStartup(MAKEWORD(2, 2), &wsa);
        SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<u_short>(port));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int status = -1;
        if (connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) {
            std::string req = "POST /local/exit HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                              "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
            send(s, req.data(), static_cast<int>(req.size()), 0);
            char buf[64]{};
            if (recv(s, buf, sizeof buf - 1, 0) > 12) status = std::atoi(buf + 9);
        }
        closesocket(s);
        return status;
    }

    // The exit status, or none when still running after `ms`.
    std::optional<DWORD> exitStatus(int ms) const {
        if (WaitForSingleObject(pi_.hProcess, static_cast<DWORD>(ms)) != WAIT_OBJECT_0) return std::nullopt;
        DWORD code = 0;
        GetExitCodeProcess(pi_.hProcess, &code);
        return code;
    }

    fs::path dir_;
    PROCESS_INFORMATION pi_{};
};

TEST_F(Kiosk, ExitRouteEndsItWithStatusZero) {
    start(L"");
    HWND w = window();
    // Full screen: no frame, above the rest, the whole screen.
    ASSERT_TRUE(waitFor(
        [&] {
            RECT r{};
            GetWindowRect(w, &r);
            return r.right == GetSystemMetrics(SM_CXSCREEN) && r.bottom == GetSystemMetrics(SM_CYSCREEN);
        },
        5000));
    EXPECT_EQ(GetWindowLongPtrW(w, GWL_STYLE) & WS_CAPTION, 0);
    EXPECT_TRUE(GetWindowLongPtrW(w, GWL_EXSTYLE) & WS_EX_TOPMOST);

    EXPECT_EQ(postExit(), 204);
    EXPECT_EQ(exitStatus(10000), 0u);
}

// Per-monitor aware (version 2 where the system has it), so that sizes stay
// physical pixels after the scaling changes. Read from the manifest: wine
// makes every window per-monitor aware whatever the manifest says.
TEST(KioskManifest, AsksForPerMonitorAwareness) {
    HMODULE exe = LoadLibraryExW((here() / "ovrin.exe").wstring().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_TRUE(exe);
    HRSRC res = FindResourceW(exe, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));  // RT_MANIFEST
    ASSERT_TRUE(res);
    std::string manifest(static_cast<const char*>(LockResource(LoadResource(exe, res))), SizeofResource(exe, res));
    FreeLibrary(exe);
    EXPECT_NE(manifest.find(">PerMonitorV2, PerMonitor</dpiAwareness>"), std::string::npos) << manifest;
    EXPECT_NE(manifest.find(">true</dpiAware>"), std::string::npos) << "older systems: aware of the system's scale";
}

// An ordinary window, and Alt+F4 ends the kiosk as the exit route does.
// (A launcher's "start minimised" is left to a real machine: wine shows the
// window whatever the STARTUPINFO says.)
TEST_F(Kiosk, WindowedAndClosedByAltF4EndsWithStatusZero) {
    start(L"-windowed");
    HWND w = window();
    EXPECT_TRUE(IsWindowVisible(w));
    LONG_PTR style = GetWindowLongPtrW(w, GWL_STYLE);
    EXPECT_EQ(style & WS_OVERLAPPEDWINDOW, WS_OVERLAPPEDWINDOW);
    EXPECT_FALSE(GetWindowLongPtrW(w, GWL_EXSTYLE) & WS_EX_TOPMOST);

    PostMessageW(w, WM_SYSCOMMAND, SC_CLOSE, 0);  // what Alt+F4 sends
    EXPECT_EQ(exitStatus(10000), 0u);
}

// Each death of the browser process brings a new web view with the page,
// after a wait that doubles while the deaths come in a row.
TEST_F(Kiosk, BrowserProcessCrashComesBackWithBackOff) {
    start(L"-windowed");
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(failProcess(COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED), 1) << "no web view";
        ASSERT_TRUE(waitFor([&] { return count("Navigate ") == i + 2; }, 10000));
        auto failed = times("ProcessFailed ").back();
        auto back = times("Navigate ").back();
        EXPECT_GE(back - failed, (500ull << i) - 50);
        EXPECT_LT(back - failed, (500ull << i) + 900) << "waited as for a later failure";
        EXPECT_EQ(count("CreateEnvironment "), i + 2);
    }
    EXPECT_TRUE(logged("WebView2 ketma-ket 3-marta qayta yaratiladi, 2000 ms dan keyin"));

    EXPECT_EQ(postExit(), 204);
    EXPECT_EQ(exitStatus(10000), 0u);
}

// The exit route's quit, taken while the new web view is still being made,
// still ends the kiosk (and not a blank window that stays for ever).
TEST_F(Kiosk, ExitWhileTheWebViewIsRemadeEndsItWithStatusZero) {
    start(L"-windowed");
    ASSERT_EQ(SendMessageW(fake(), kDelayMessage, 15000, 0), 1);
    ASSERT_EQ(failProcess(COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED), 1);
    ASSERT_TRUE(waitFor([&] { return count("CreateEnvironment ") == 2; }, 10000));
    EXPECT_EQ(postExit(), 204);
    EXPECT_EQ(exitStatus(8000), 0u) << "still running: the quit was lost";
}

}  // namespace
