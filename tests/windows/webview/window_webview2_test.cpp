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

#include "window/webview_host.hpp"

namespace ovrin::window {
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
    void (*failEnvironments)(int, HRESULT);
    void (*setDelay)(const char*, int);
    void (*setSettingsLevel)(int);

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
                reinterpret_cast<void (*)(int, HRESULT)>(fn("FakeWebView2_FailEnvironments")),
                reinterpret_cast<void (*)(const char*, int)>(fn("FakeWebView2_SetDelay")),
                reinterpret_cast<void (*)(int)>(fn("FakeWebView2_SetSettingsLevel")),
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
    for (const char* off :
         {"AreDefaultContextMenusEnabled=0", "AreDevToolsEnabled=0", "IsZoomControlEnabled=0", "IsStatusBarEnabled=0",
          "AreBrowserAcceleratorKeysEnabled=0", "IsPinchZoomEnabled=0", "IsSwipeNavigationEnabled=0"})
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

// A runtime older than the newer settings still shows the page, with what
// it has switched off.
TEST_F(HostTest, OlderRuntimeStillStarts) {
    struct Case {
        int level;  // the newest settings interface it answers for
        int accelerators, pinch, swipe;
    };
    const Case cases[] = {{2, 0, 0, 0}, {3, 1, 0, 0}, {5, 1, 1, 0}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.level);
        fake().reset();
        fake().setSettingsLevel(k.level);
        open();
        auto c = calls();
        EXPECT_EQ(count(c, "AreDefaultContextMenusEnabled=0"), 1);
        EXPECT_EQ(count(c, "AreDevToolsEnabled=0"), 1);
        EXPECT_EQ(count(c, "AreBrowserAcceleratorKeysEnabled=0"), k.accelerators);
        EXPECT_EQ(count(c, "IsPinchZoomEnabled=0"), k.pinch);
        EXPECT_EQ(count(c, "IsSwipeNavigationEnabled=0"), k.swipe);
        EXPECT_EQ(count(c, std::string("Navigate ") + kHome), 1);
        host->destroy();
        host.reset();
    }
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
        int reports = 1;  // the runtime repeats its report while the page is silent
    };
    const Case cases[] = {
        {COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED, true, Reload},
        {COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED, false, Reload},
        // Silent for one report or two: a busy machine, not yet a hang.
        {COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE, true, Nothing},
        {COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE, true, Nothing, 2},
        {COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE, true, Reload, 3},
        // A cold start is slow, not hung.
        {COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE, false, Nothing, 3},
        {COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED, true, Recreate},
        {COREWEBVIEW2_PROCESS_FAILED_KIND_FRAME_RENDER_PROCESS_EXITED, true, Nothing},
        {COREWEBVIEW2_PROCESS_FAILED_KIND_GPU_PROCESS_EXITED, true, Nothing},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::to_string(k.kind) + (k.pageStarted ? " started" : " starting") + " x" +
                     std::to_string(k.reports));
        fake().reset();
        open();
        if (k.pageStarted) {
            ASSERT_TRUE(fake().contentLoading());
        }
        fake().reset();
        for (int i = 0; i < k.reports; ++i) ASSERT_TRUE(fake().failProcess(k.kind));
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

// After a change of resolution, scaling or rotation full screen covers the
// screen again; an ordinary window takes the place the system suggests for
// its new scale.
TEST_F(HostTest, FitsTheScreenAgainAfterDisplayChanges) {
    open();
    auto placed = [&] {
        RECT r{};
        GetWindowRect(window(), &r);
        return r;
    };
    auto coversScreen = [&] {
        RECT r = placed();
        return r.left == 0 && r.top == 0 && r.right == GetSystemMetrics(SM_CXSCREEN) &&
               r.bottom == GetSystemMetrics(SM_CYSCREEN);
    };

    RECT suggested{40, 30, 940, 730};
    SendMessageW(window(), WM_DPICHANGED, MAKEWPARAM(144, 144), reinterpret_cast<LPARAM>(&suggested));
    pumpUntil([&] { return placed().right == 940; }, 1000);
    RECT r = placed();
    EXPECT_EQ(r.left, 40);
    EXPECT_EQ(r.top, 30);
    EXPECT_EQ(r.right, 940);
    EXPECT_EQ(r.bottom, 730);
    SendMessageW(window(), WM_DISPLAYCHANGE, 32, MAKELPARAM(800, 600));
    pumpFor(100);
    EXPECT_EQ(placed().right, 940) << "an ordinary window is left where it is";

    makeFullscreen(window());
    ASSERT_TRUE(pumpUntil(coversScreen));
    for (UINT msg : {WM_DISPLAYCHANGE, WM_DPICHANGED}) {
        SCOPED_TRACE(msg);
        // As the old screen's size left it.
        SetWindowPos(window(), nullptr, 0, 0, 640, 480, SWP_NOZORDER | SWP_NOACTIVATE);
        ASSERT_TRUE(pumpUntil([&] { return placed().right == 640; }));
        SendMessageW(window(), msg, msg == WM_DPICHANGED ? MAKEWPARAM(144, 144) : 32,
                     msg == WM_DPICHANGED ? reinterpret_cast<LPARAM>(&suggested) : MAKELPARAM(640, 480));
        EXPECT_TRUE(pumpUntil(coversScreen));
        EXPECT_TRUE(GetWindowLongPtrW(window(), GWL_EXSTYLE) & WS_EX_TOPMOST);
    }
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

// The exit route's quit arrives while a new web view is being made after the
// browser process died: the wait inside the loop takes the quit message, and
// must hand it on, or the loop runs on under a blank window for ever.
TEST_F(HostTest, QuitWhileTheWebViewIsRemadeEndsTheLoop) {
    open();
    ASSERT_TRUE(fake().contentLoading());
    fake().reset();
    fake().setDelay("environment", 10000);
    ASSERT_TRUE(fake().failProcess(COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED));
    DWORD ui = GetCurrentThreadId();
    std::atomic<bool> returned{false}, rescued{false};
    std::thread exitTask([&] {
        // The new environment has been asked for: the wait for it runs.
        for (int i = 0; i < 500 && count(calls(), "CreateEnvironment ") == 0; ++i) Sleep(10);
        host->dispatch([h = host.get()] { h->quit(); });
        // Without the quit handed on, end the test's loop another way.
        for (int i = 0; i < 500 && !returned; ++i) Sleep(10);
        if (!returned) {
            rescued = true;
            PostThreadMessageW(ui, WM_QUIT, 0, 0);
        }
    });
    auto start = std::chrono::steady_clock::now();
    host->run();
    returned = true;
    exitTask.join();
    EXPECT_EQ(count(calls(), "CreateEnvironment "), 1);
    EXPECT_FALSE(rescued) << "the quit was lost in the wait for the new environment";
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(8));
}

// A browser process that died and whose environment cannot be made again is
// tried a few times, 5 s apart; then the process ends with status 1 for its
// supervisor to start afresh, rather than showing a blank window.
TEST_F(HostTest, EnvironmentThatStaysDownEndsTheProcess) {
    const std::string home = std::string("Navigate ") + kHome;
    open();
    fake().reset();
    fake().failEnvironments(1, E_FAIL);
    ASSERT_TRUE(fake().failProcess(COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED));
    ASSERT_TRUE(pumpUntil([&] { return count(calls(), home) == 1; }, 9000)) << "not back after one failure";
    EXPECT_EQ(count(calls(), "CreateEnvironment "), 2);

    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            fake().failEnvironments(1000, E_FAIL);
            fake().failProcess(COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED);
            host->run();
            std::exit(0);
        },
        ::testing::ExitedWithCode(1), "0x80004005.*4-urinishda ham; dastur yopiladi");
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

// Started again at once, the kiosk may find its user-data folder still held
// by the last one's browser process: that is waited for a few seconds; any
// other failure goes to the browser at once.
TEST_F(HostTest, HeldDataFolderIsWaitedForAtStart) {
    struct Case {
        int failures;
        HRESULT hr;
        bool made;
        int attempts;
    };
    const Case cases[] = {
        {2, E_ACCESSDENIED, true, 3},
        {1, HRESULT_FROM_WIN32(ERROR_INVALID_STATE), true, 2},
        {1000, E_ACCESSDENIED, false, 5},
        {1, E_FAIL, false, 1},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(&k - cases);
        fake().reset();
        fake().failEnvironments(k.failures, k.hr);
        auto made = createWebViewHost(settings());
        EXPECT_EQ(made.has_value(), k.made);
        EXPECT_EQ(count(calls(), "CreateEnvironment "), k.attempts);
        if (made) {
            host = std::move(*made);
            host->destroy();
            host.reset();
        } else {
            EXPECT_EQ(FindWindowW(nullptr, L"Ovrin"), nullptr);
        }
    }
}

// A runtime that never answers keeps no kiosk blank for good: after 30 s
// an environment counts as failed (the browser instead), a controller as
// one that could not be made (status 1).
TEST_F(HostTest, CreationThatNeverAnswersIsBounded) {
    // First: a death test's child runs the test again up to this point.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    fake().setDelay("controller", -1);
    EXPECT_EXIT(createWebViewHost(settings()), ::testing::ExitedWithCode(1), "boshqaruvchisi 30 s ichida yaratilmadi");

    fake().reset();
    fake().setDelay("environment", -1);
    auto start = std::chrono::steady_clock::now();
    auto made = createWebViewHost(settings());
    auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(made);
    EXPECT_NE(made.error().message.find("30 s ichida yaratilmadi"), std::string::npos) << made.error().message;
    EXPECT_GE(took, std::chrono::seconds(29));
    EXPECT_LT(took, std::chrono::seconds(40));
    EXPECT_EQ(FindWindowW(nullptr, L"Ovrin"), nullptr);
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
}  // namespace ovrin::window
