// The WebView2 host against the fake loader beside this test (tests/windows/
// webview/fake_loader.cpp): what it asks of the runtime, what it lets the page
// do, how it recovers from dying processes, and its window and loop.
#include <windows.h>

#include <WebView2.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/webview_host.hpp"

namespace ovrin::platform {
namespace {

// The fake's test-only exports.
struct Fake {
    void (*reset)();
    void (*setFailure)(const char*);
    const char* (*calls)();
    int (*navigate)(const wchar_t*, int);
    int (*requestNewWindow)(const wchar_t*);
    int (*failProcess)(int);
    int (*contentLoading)();

    static const Fake& get() {
        static const Fake fake = [] {
            HMODULE m = LoadLibraryW(L"WebView2Loader.dll");
            auto fn = [m](const char* name) {
                FARPROC p = m ? GetProcAddress(m, name) : nullptr;
                if (!p) std::abort();
                return reinterpret_cast<void (*)()>(p);
            };
            return Fake{
                reinterpret_cast<void (*)()>(fn("FakeWebView2_Reset")),
                reinterpret_cast<void (*)(const char*)>(fn("FakeWebView2_SetFailure")),
                reinterpret_cast<const char* (*)()>(fn("FakeWebView2_Calls")),
                reinterpret_cast<int (*)(const wchar_t*, int)>(fn("FakeWebView2_Navigate")),
                reinterpret_cast<int (*)(const wchar_t*)>(fn("FakeWebView2_RequestNewWindow")),
                reinterpret_cast<int (*)(int)>(fn("FakeWebView2_FailProcess")),
                reinterpret_cast<int (*)()>(fn("FakeWebView2_ContentLoading")),
            };
        }();
        return fake;
    }
};

std::vector<std::string> lines(const char* text) {
    std::vector<std::string> out;
    std::string s(text);
    for (size_t start = 0, end; start < s.size(); start = end + 1) {
        end = s.find('\n', start);
        if (end == std::string::npos) end = s.size();
        out.push_back(s.substr(start, end - start));
    }
    return out;
}

int count(const std::vector<std::string>& calls, const std::string& prefix) {
    int n = 0;
    for (const auto& c : calls) n += c.rfind(prefix, 0) == 0;
    return n;
}

int indexOf(const std::vector<std::string>& calls, const std::string& prefix) {
    for (size_t i = 0; i < calls.size(); ++i)
        if (calls[i].rfind(prefix, 0) == 0) return static_cast<int>(i);
    return -1;
}

// Runs this thread's messages until `done` or the time is up.
bool pumpUntil(const std::function<bool()>& done, int ms = 3000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    MSG msg;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    }
    return true;
}

void pumpFor(int ms) {
    pumpUntil([] { return false; }, ms);
}

constexpr const char* kHome = "http://127.0.0.1:8123/";
constexpr const char* kGuard = "(() => { window.__OVRIN_WINDOWS__ = true; })();\n// guard";

// A user name outside ASCII: the folder must reach the runtime unchanged.
constexpr const char* kUserData =
    "C:\\Users\\\xD0\x90\xD0\xBB\xD0\xB8\xD1\x88\xD0\xB5\xD1\x80\\AppData\\Local\\Ovrin\\WebView2";

WindowSettings settings() {
    return WindowSettings{.title = "Ovrin", .width = 1080, .height = 1920, .userDataDir = kUserData};
}

class HostTest : public ::testing::Test {
protected:
    void SetUp() override { fake().reset(); }
    void TearDown() override {
        if (host) host->destroy();
    }

    static const Fake& fake() { return Fake::get(); }
    static std::vector<std::string> calls() { return lines(fake().calls()); }

    // A host with the guard added and the home page loaded.
    void open() {
        auto made = createWebViewHost(settings());
        ASSERT_TRUE(made) << made.error().message;
        host = std::move(*made);
        host->addScriptToEveryDocument(kGuard);
        host->navigate(kHome);
    }
    HWND window() const { return static_cast<HWND>(host->nativeHandle()); }

    std::unique_ptr<WebViewHost> host;
};

TEST_F(HostTest, CreatesTheWindowAndALockedDownWebView) {
    open();
    auto c = calls();
    EXPECT_EQ(c.at(0), std::string("CreateEnvironment browser=(null) data=") + kUserData + " options=none");
    EXPECT_EQ(count(c, "CreateController parent=window"), 1);
    for (const char* off : {"AreDefaultContextMenusEnabled=0", "AreDevToolsEnabled=0", "IsZoomControlEnabled=0",
                            "IsStatusBarEnabled=0", "AreBrowserAcceleratorKeysEnabled=0"})
        EXPECT_EQ(count(c, off), 1) << off;
    for (const char* event : {"add_navigation", "add_frameNavigation", "add_newWindow", "add_processFailed"})
        EXPECT_EQ(count(c, event), 1) << event;

    // The web view fills the client area and is shown.
    RECT client{};
    GetClientRect(window(), &client);
    EXPECT_NE(indexOf(c, "Bounds 0 0 " + std::to_string(client.right) + " " + std::to_string(client.bottom)), -1);
    EXPECT_EQ(count(c, "IsVisible=1"), 1);

    // An ordinary window titled "Ovrin", centred by its requested size, which
    // is larger than the test's screen: negative offsets, and the system may
    // cut the size down to the screen.
    wchar_t title[16]{};
    GetWindowTextW(window(), title, 16);
    EXPECT_STREQ(title, L"Ovrin");
    LONG_PTR style = GetWindowLongPtrW(window(), GWL_STYLE);
    EXPECT_EQ(style & WS_OVERLAPPEDWINDOW, WS_OVERLAPPEDWINDOW);
    EXPECT_TRUE(IsWindowVisible(window()));
    RECT r{};
    GetWindowRect(window(), &r);
    EXPECT_EQ(r.left, (GetSystemMetrics(SM_CXSCREEN) - 1080) / 2);
    EXPECT_EQ(r.top, (GetSystemMetrics(SM_CYSCREEN) - 1920) / 2);
    EXPECT_LT(r.top, 0);
}

TEST_F(HostTest, GuardIsInPlaceBeforeTheFirstNavigation) {
    open();
    auto c = calls();
    int added = indexOf(c, "AddScript ");
    int done = indexOf(c, "ScriptAdded");
    int nav = indexOf(c, std::string("Navigate ") + kHome);
    ASSERT_NE(added, -1);
    EXPECT_EQ(c[added], "AddScript " + std::to_string(std::string(kGuard).size()) +
                            " (() => { window.__OVRIN_WINDOWS__ = true; })();");
    EXPECT_LT(added, done);
    EXPECT_LT(done, nav) << "navigated before the runtime had the script";
}

TEST_F(HostTest, KeepsThePageOnItsOwnOrigin) {
    open();
    struct Case {
        const wchar_t* url;
        bool mainFrame;
        bool allowed;
    };
    const Case cases[] = {
        {L"http://127.0.0.1:8123/", true, true},
        {L"http://127.0.0.1:8123/index.html?a=1#x", true, true},
        {L"HTTP://127.0.0.1:8123/menu", true, true},
        {L"http://127.0.0.1:8123/inner.html", false, true},
        {L"about:blank", false, true},
        {L"about:blank", true, false},
        {L"http://127.0.0.1:8124/", true, false},
        {L"http://localhost:8123/", true, false},
        {L"https://127.0.0.1:8123/", true, false},
        {L"http://127.0.0.1/", true, false},
        {L"http://127.0.0.1:8123@evil.example/", true, false},
        {L"http://evil.example\\@127.0.0.1:8123/", true, false},
        {L"http://127.0.0.1:8123.evil.example/", true, false},
        {L"https://evil.example/", false, false},
        {L"file:///C:/Windows/win.ini", true, false},
        {L"file://127.0.0.1:8123/x", true, false},
        {L"data:text/html,<b>x</b>", true, false},
        {L"ftp://127.0.0.1:8123/", true, false},
        {L"", true, false},
    };
    for (const Case& k : cases) {
        int cancelled = fake().navigate(k.url, k.mainFrame);
        ASSERT_NE(cancelled, -1) << "no handler";
        std::string where = std::string(k.mainFrame ? "page " : "frame ") + std::to_string(&k - cases);
        EXPECT_EQ(cancelled == 0, k.allowed) << where;
    }
}

TEST_F(HostTest, RefusesNewWindows) {
    open();
    for (const wchar_t* url : {L"http://127.0.0.1:8123/other", L"https://evil.example/"})
        EXPECT_EQ(fake().requestNewWindow(url), 1);
}

TEST_F(HostTest, RecoversFromDyingProcesses) {
    enum Expect { Nothing, Reload, Recreate };
    struct Case {
        COREWEBVIEW2_PROCESS_FAILED_KIND kind;
        bool pageStarted;  // its content began loading before the failure
        Expect expect;
    };
    const Case cases[] = {
        {COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED, true, Reload},
        {COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED, false, Reload},
        {COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE, true, Reload},
        // A cold start is slow, not hung: the runtime says so again later.
        {COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE, false, Nothing},
        {COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED, true, Recreate},
        {COREWEBVIEW2_PROCESS_FAILED_KIND_FRAME_RENDER_PROCESS_EXITED, true, Nothing},
        {COREWEBVIEW2_PROCESS_FAILED_KIND_GPU_PROCESS_EXITED, true, Nothing},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::to_string(k.kind) + (k.pageStarted ? " started" : " starting"));
        fake().reset();
        open();
        if (k.pageStarted) {
            ASSERT_TRUE(fake().contentLoading());
        }
        fake().reset();
        ASSERT_TRUE(fake().failProcess(k.kind));
        std::string home = std::string("Navigate ") + kHome;
        bool navigated = pumpUntil([&] { return count(calls(), home) > 0; }, k.expect == Nothing ? 1500 : 5000);
        auto c = calls();
        EXPECT_EQ(navigated, k.expect != Nothing);
        if (k.expect == Recreate) {
            // The dead controller goes, a new environment and controller
            // come, locked down and guarded as the first, before the page.
            int close = indexOf(c, "Close");
            int env = indexOf(c, "CreateEnvironment ");
            ASSERT_NE(close, -1);
            EXPECT_LT(close, env);
            EXPECT_LT(env, indexOf(c, "CreateController"));
            EXPECT_EQ(count(c, "AreDevToolsEnabled=0"), 1);
            EXPECT_EQ(count(c, "AreDefaultContextMenusEnabled=0"), 1);
            EXPECT_EQ(count(c, "AddScript "), 1);
            int script = indexOf(c, "ScriptAdded");
            ASSERT_NE(script, -1);
            EXPECT_LT(script, indexOf(c, home));
            EXPECT_EQ(fake().navigate(L"https://evil.example/", true), 1);
        } else {
            EXPECT_EQ(count(c, "CreateEnvironment"), 0);
            EXPECT_EQ(count(c, "Close"), 0);
        }
        host->destroy();
        host.reset();
    }
}

// A page that keeps dying is brought back ever more slowly, not every
// 500 ms for ever; a second report while it is coming back adds no wait.
TEST_F(HostTest, RepeatedFailuresBackOff) {
    using Ms = std::chrono::milliseconds;
    const std::string home = std::string("Navigate ") + kHome;
    for (auto kind : {COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED,
                      COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED}) {
        SCOPED_TRACE(static_cast<int>(kind));
        fake().reset();
        open();
        std::vector<long long> waited;
        for (int i = 0; i < 3; ++i) {
            fake().reset();
            auto start = std::chrono::steady_clock::now();
            ASSERT_TRUE(fake().failProcess(kind));
            if (i == 1) {
                ASSERT_TRUE(fake().failProcess(kind));
            }
            ASSERT_TRUE(pumpUntil([&] { return count(calls(), home) > 0; }, 8000)) << "failure " << i;
            waited.push_back(std::chrono::duration_cast<Ms>(std::chrono::steady_clock::now() - start).count());
            EXPECT_EQ(count(calls(), home), 1) << "failure " << i;
        }
        // 500, 1000 and 2000 ms; timers never fire early, but may late.
        EXPECT_GE(waited[0], 450);
        EXPECT_GE(waited[1], 950);
        EXPECT_LT(waited[1], 1950) << "the second report counted as another failure";
        EXPECT_GE(waited[2], 1950);
        host->destroy();
        host.reset();
    }
}

TEST_F(HostTest, WebViewFollowsTheWindow) {
    open();
    host->setMinimumSize(800, 600);

    fake().reset();
    SetWindowPos(window(), nullptr, 10, 10, 900, 700, SWP_NOZORDER | SWP_NOACTIVATE);
    pumpFor(50);
    RECT client{};
    GetClientRect(window(), &client);
    auto c = calls();
    ASSERT_FALSE(c.empty());
    EXPECT_EQ(c.back(), "Bounds 0 0 " + std::to_string(client.right) + " " + std::to_string(client.bottom));

    MINMAXINFO info{};
    SendMessageW(window(), WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&info));
    EXPECT_EQ(info.ptMinTrackSize.x, 800);
    EXPECT_EQ(info.ptMinTrackSize.y, 600);

    // Activation hands the keyboard to the page.
    fake().reset();
    SendMessageW(window(), WM_ACTIVATE, WA_ACTIVE, 0);
    EXPECT_EQ(count(calls(), "MoveFocus"), 1);

    makeFullscreen(window());
    // With a window manager the new place arrives a moment later.
    pumpUntil([&] {
        RECT now{};
        GetWindowRect(window(), &now);
        return now.right - now.left == GetSystemMetrics(SM_CXSCREEN);
    });
    // The system adds WS_CLIPSIBLINGS to every top-level window by itself.
    EXPECT_EQ(GetWindowLongPtrW(window(), GWL_STYLE) & ~WS_CLIPSIBLINGS, static_cast<LONG_PTR>(WS_POPUP | WS_VISIBLE));
    EXPECT_TRUE(GetWindowLongPtrW(window(), GWL_EXSTYLE) & WS_EX_TOPMOST);
    RECT r{};
    GetWindowRect(window(), &r);
    EXPECT_EQ(r.left, 0);
    EXPECT_EQ(r.top, 0);
    EXPECT_EQ(r.right, GetSystemMetrics(SM_CXSCREEN));
    EXPECT_EQ(r.bottom, GetSystemMetrics(SM_CYSCREEN));
    c = calls();
    EXPECT_EQ(c.back(), "Bounds 0 0 " + std::to_string(r.right) + " " + std::to_string(r.bottom));
}

TEST_F(HostTest, DispatchRunsInOrderAndQuitEndsTheLoopFromAnyThread) {
    open();
    std::vector<int> seen;
    std::thread other([&] {
        for (int i = 0; i < 500; ++i) host->dispatch([&seen, i] { seen.push_back(i); });
        host->quit();
    });
    host->run();
    other.join();
    ASSERT_EQ(seen.size(), 500u);
    for (int i = 0; i < 500; ++i) ASSERT_EQ(seen[i], i);

    // As the exit route does it: a dispatched quit.
    std::thread exitTask([&] { host->dispatch([h = host.get()] { h->quit(); }); });
    host->run();
    exitTask.join();

    // Asked before the loop starts, the loop does not wait.
    host->quit();
    host->run();

    // Once destroyed, late calls from other threads do nothing.
    host->destroy();
    bool ran = false;
    std::thread late([&] { host->dispatch([&ran] { ran = true; }); });
    late.join();
    pumpFor(100);
    EXPECT_FALSE(ran);
}

TEST_F(HostTest, ClosingTheWindowEndsTheLoop) {
    open();
    HWND w = window();
    PostMessageW(w, WM_CLOSE, 0, 0);
    host->run();
    EXPECT_FALSE(IsWindow(w));
    EXPECT_EQ(count(calls(), "Close"), 1);
}

// Failures before a window exists send the kiosk to the browser; after it,
// the window could not be locked down and the process ends.
TEST_F(HostTest, RuntimeThatCannotStartLeavesNothingBehind) {
    for (const char* kind : {"create", "environment"}) {
        fake().reset();
        fake().setFailure(kind);
        auto made = createWebViewHost(settings());
        ASSERT_FALSE(made) << kind;
        EXPECT_NE(made.error().message.find("WebView2 muhiti yaratilmadi"), std::string::npos) << kind;
        EXPECT_EQ(FindWindowW(nullptr, L"Ovrin"), nullptr) << kind;
    }
}

TEST_F(HostTest, WebViewThatCannotBeLockedDownEndsTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    fake().setFailure("controller");
    EXPECT_EXIT(createWebViewHost(settings()), ::testing::ExitedWithCode(1), "boshqaruvchisi yaratilmadi");
    fake().setFailure("settings");
    EXPECT_EXIT(createWebViewHost(settings()), ::testing::ExitedWithCode(1),
                "sozlamasi o'chirilmadi: AreDevToolsEnabled");
}

// The loader missing from beside the executable: a copy of this test in a
// folder of its own.
TEST(LoaderMissing, AnswersFailure) {
    if (std::getenv("OVRIN_LOADER_MISSING_CHILD")) {
        auto made = createWebViewHost(settings());
        std::exit(!made && made.error().message.find("WebView2Loader.dll yuklanmadi") != std::string::npos ? 0 : 3);
    }
    wchar_t self[MAX_PATH]{}, temp[MAX_PATH]{};
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    GetTempPathW(MAX_PATH, temp);
    std::wstring dir = std::wstring(temp) + L"ovrin-loader-missing-" + std::to_wstring(GetCurrentProcessId());
    CreateDirectoryW(dir.c_str(), nullptr);
    std::wstring copy = dir + L"\\host_test.exe";
    ASSERT_TRUE(CopyFileW(self, copy.c_str(), FALSE));

    SetEnvironmentVariableW(L"OVRIN_LOADER_MISSING_CHILD", L"1");
    std::wstring cmd = L"\"" + copy + L"\" --gtest_filter=LoaderMissing.AnswersFailure";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    BOOL started = CreateProcessW(copy.c_str(), cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi);
    SetEnvironmentVariableW(L"OVRIN_LOADER_MISSING_CHILD", nullptr);
    ASSERT_TRUE(started);
    // Bounded, and the child ended on every path: one left running would keep
    // the test's output open, and CTest would wait for it to its own limit.
    DWORD waited = WaitForSingleObject(pi.hProcess, 120000);
    if (waited != WAIT_OBJECT_0) {
        TerminateProcess(pi.hProcess, 98);
        WaitForSingleObject(pi.hProcess, 10000);
    }
    DWORD code = 99;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    DeleteFileW(copy.c_str());
    RemoveDirectoryW(dir.c_str());
    ASSERT_EQ(waited, WAIT_OBJECT_0) << "the copy without a loader did not end within 120 s";
    EXPECT_EQ(code, 0u);
}

}  // namespace
}  // namespace ovrin::platform
