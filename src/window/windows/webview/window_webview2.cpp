// The web view host on Windows: a top-level Win32 window holding a WebView2
// controller. Besides what the kiosk window asks of any host, it keeps a
// guest inside the page: no new windows, no leaving the local service's
// origin, a page whose process died or hangs is loaded again, and a browser
// process that died is replaced by a new environment and controller. A
// runtime that cannot be brought back ends the process with status 1, so
// that whatever supervises the kiosk starts a fresh one instead of leaving a
// blank window on the screen.
//
// Threads: everything here runs on the UI thread (the one that created the
// host and runs its loop), except dispatch() and quit(), which any thread may
// call. The SDK calls every handler on the UI thread, from inside a message
// loop.
#include <windows.h>

#include <WebView2.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "core/log.hpp"
#include "os/windows/windows.hpp"
#include "os/windows/wintext.hpp"
#include "window/engine.hpp"
#include "window/webview_host.hpp"
#include "window/windows/runtime.hpp"
#include "window/windows/webview/com.hpp"

namespace ovrin::window {
namespace {

using com::Com;
using com::handler;
using os::win::narrow;
using os::win::widen;

constexpr int kIconResource = 2;
// Wakes the UI thread to run what dispatch() queued.
constexpr UINT kDispatchMessage = WM_APP + 1;
// The runtime answers a creation call within a few seconds; one that has
// not answered in this time (a browser process stuck on its way up) would
// keep the kiosk blank for good, so it counts as a failed attempt.
constexpr auto kCreateLimit = std::chrono::seconds(30);
// A new environment that could not be made while recovering is tried again
// this much later, this many times in all; then a fresh process has the
// better chance, and the supervisor's restart gives it one.
constexpr std::chrono::milliseconds kEnvironmentRetry{5000};
constexpr int kEnvironmentAttempts = 4;
// A kiosk restarted at once may find its user-data folder still held by
// the browser process of the one that just ended, which takes a moment to
// go: tried again this often before the kiosk settles for the browser.
constexpr int kStartAttempts = 5;
constexpr auto kStartRetry = std::chrono::seconds(1);
// The engine's timers.
constexpr UINT_PTR kRecoveryTimer = 1;
constexpr UINT_PTR kProbeTimer = 2;

using CreateEnvironmentFn = HRESULT(STDAPICALLTYPE*)(PCWSTR, PCWSTR, ICoreWebView2EnvironmentOptions*,
                                                     ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*);

std::string hex(HRESULT hr) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08lX", static_cast<unsigned long>(hr));
    return buf;
}

// A text the SDK allocated for us.
struct CoText {
    LPWSTR p = nullptr;
    ~CoText() { CoTaskMemFree(p); }
    std::wstring_view view() const { return p ? std::wstring_view(p) : std::wstring_view(); }
};

[[noreturn]] void fatal(const std::string& message) {
    logLine(message);
    std::fflush(nullptr);
    std::_Exit(1);
}

std::wstring executableDir() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (n == 0) return L".";
        if (n < path.size()) {
            path.resize(n);
            break;
        }
        path.resize(path.size() * 2);
    }
    size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? L"." : path.substr(0, slash);
}

// What an asynchronous creation call answered.
template <class T>
struct Pending {
    bool done = false;
    HRESULT hr = E_PENDING;
    Com<T> result;
};

// How a wait inside the window's own loop ended.
enum class Wait { Done, Stopped, TimedOut };

// Why an environment could not be made.
struct EnvironmentError {
    std::string message;
    bool stopped = false;     // the loop was asked to quit or the window closed
    bool folderHeld = false;  // the user-data folder is still another process's
};

// What the runtime answers when another browser process still holds the
// user-data folder: its files locked, or its process running with other
// settings.
bool folderHeld(HRESULT hr) { return hr == E_ACCESSDENIED || hr == HRESULT_FROM_WIN32(ERROR_INVALID_STATE); }

// The mechanics of Win32 and WebView2; what to do about the page is the
// engine's.
class WebView2Host final : public WebViewHost, private WebViewBackend {
public:
    WebView2Host() = default;

    Result<void> init(const WindowSettings& s);

    void setMinimumSize(int width, int height) override {
        minWidth_ = width;
        minHeight_ = height;
    }
    NativeHandle nativeHandle() const override { return hwnd_; }
    void addScriptToEveryDocument(std::string_view source) override;
    void navigate(const std::string& url) override { engine_.navigate(url); }
    void run() override;
    void dispatch(std::function<void()> f) override { engine_.dispatch(std::move(f)); }
    void quit() override { engine_.quit(); }
    void destroy() override;

private:
    // WebViewBackend
    void load(const std::string& url) override;
    // After the browser process died: a new environment and controller,
    // with the same settings, guards and scripts, then the home page.
    void recreate() override;
    void startTimer(Timer timer, std::chrono::milliseconds after) override;
    void cancelTimer(Timer timer) override;
    void runLoop() override;
    void stopLoop() override { PostQuitMessage(0); }
    bool wake(const std::shared_ptr<DispatchQueue>&) override;

    static LRESULT CALLBACK windowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
    LRESULT onMessage(UINT msg, WPARAM wp, LPARAM lp);

    // Runs the thread's messages until `done` answers true, the loop is
    // asked to quit or the window closes (Stopped), or `limit` is over. A
    // quit message taken here is posted again for the loop that waits for
    // it, with its code.
    template <class F>
    Wait pumpUntil(F done, std::chrono::milliseconds limit = kCreateLimit);
    // One attempt.
    std::expected<void, EnvironmentError> tryEnvironment();
    // At start: a held user-data folder is waited for a little.
    Result<void> createEnvironment();
    // The controller, its settings and handlers; the process ends when any
    // of it fails, since the window could not be locked down.
    void createWebView();
    bool addScript(const std::wstring& source);
    void fitToWindow();
    // After the screen changed (resolution, scaling, rotation): full screen
    // covers it again.
    void fitToScreen();
    bool fullscreen() const;
    void focusWebView();
    void closeWebView();

    HRESULT onNavigationStarting(ICoreWebView2NavigationStartingEventArgs* args, bool mainFrame);
    HRESULT onNewWindowRequested(ICoreWebView2NewWindowRequestedEventArgs* args);
    HRESULT onProcessFailed(ICoreWebView2ProcessFailedEventArgs* args);
    HRESULT onContentLoading();

    HWND hwnd_ = nullptr;
    bool quitSeen_ = false;  // a wait inside the loop took the quit message, and passed it on
    int minWidth_ = 0;
    int minHeight_ = 0;

    CreateEnvironmentFn createEnvironment_ = nullptr;
    std::wstring userDataDir_;
    Com<ICoreWebView2Environment> environment_;
    Com<ICoreWebView2Controller> controller_;
    Com<ICoreWebView2> webview_;
    EventRegistrationToken navigationToken_{}, frameNavigationToken_{}, newWindowToken_{}, processFailedToken_{},
        contentLoadingToken_{};

    std::vector<std::wstring> scripts_;
    int environmentFailures_ = 0;  // in a row, while recovering

    // Last, so it goes first: its queue closes before anything else here.
    WindowEngine engine_{*this, {.runtime = "WebView2"}};
};

Result<void> WebView2Host::init(const WindowSettings& s) {
    // The loader ships beside the executable; a full path keeps the DLL
    // search order out of it.
    std::wstring loaderPath = executableDir() + L"\\WebView2Loader.dll";
    HMODULE loader = LoadLibraryW(loaderPath.c_str());
    if (!loader) return fail("oyna: WebView2Loader.dll yuklanmadi (xato " + std::to_string(GetLastError()) + ")");
    // Kept loaded for the life of the process: the runtime's objects call
    // back into it.
    // Through void(*)(): the one cast from FARPROC that states its intent.
    createEnvironment_ = reinterpret_cast<CreateEnvironmentFn>(
        reinterpret_cast<void (*)()>(GetProcAddress(loader, "CreateCoreWebView2EnvironmentWithOptions")));
    if (!createEnvironment_)
        return fail("oyna: WebView2Loader.dll ichida CreateCoreWebView2EnvironmentWithOptions yo'q");

    userDataDir_ = widen(s.userDataDir);
    // The environment before the window, so a runtime that cannot start
    // leaves no empty window behind on the way to the browser.
    if (auto made = createEnvironment(); !made) return made;

    HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.style = CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = windowProc;
    wc.hInstance = instance;
    // The executable's own icon group; the PNG in the settings is for
    // systems whose programs carry no icon resources. The small icon (title
    // bar, taskbar) is taken from the group at its own size rather than
    // left to Windows to shrink the large one.
    wc.hIcon = static_cast<HICON>(
        LoadImageW(instance, MAKEINTRESOURCEW(kIconResource), IMAGE_ICON, 0, 0, LR_DEFAULTSIZE | LR_SHARED));
    wc.hIconSm =
        static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(kIconResource), IMAGE_ICON,
                                      GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON), LR_SHARED));
    wc.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    wc.lpszClassName = os::kKioskWindowClass;
    if (!RegisterClassExW(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
        return fail("oyna: oyna sinfi ro'yxatdan o'tmadi (xato " + std::to_string(GetLastError()) + ")");

    // Centred on the primary screen, even when larger than it.
    int x = (GetSystemMetrics(SM_CXSCREEN) - s.width) / 2;
    int y = (GetSystemMetrics(SM_CYSCREEN) - s.height) / 2;
    std::wstring title = widen(s.title);
    if (!CreateWindowExW(0, os::kKioskWindowClass, title.c_str(), WS_OVERLAPPEDWINDOW, x, y, s.width, s.height, nullptr,
                         nullptr, instance, this))
        return fail("oyna: oyna yaratilmadi (xato " + std::to_string(GetLastError()) + ")");
    // The first ShowWindow of a process is made to follow its launcher's
    // STARTUPINFO (a shortcut set to start minimised): spent on that here,
    // then the window is shown whatever the launcher asked, since a kiosk
    // out of sight serves nobody.
    ShowWindow(hwnd_, SW_SHOWDEFAULT);
    ShowWindow(hwnd_, SW_SHOWNORMAL);
    UpdateWindow(hwnd_);

    createWebView();
    return {};
}

template <class F>
Wait WebView2Host::pumpUntil(F done, std::chrono::milliseconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    MSG msg;
    while (!done()) {
        if (engine_.closed() || engine_.quitAsked() || quitSeen_) return Wait::Stopped;
        auto left = std::chrono::ceil<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0) return Wait::TimedOut;
        if (!PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            MsgWaitForMultipleObjectsEx(0, nullptr, static_cast<DWORD>(left.count()), QS_ALLINPUT, MWMO_INPUTAVAILABLE);
            continue;
        }
        if (msg.message == WM_QUIT) {
            // Meant for run(), which would otherwise never end.
            quitSeen_ = true;
            PostQuitMessage(static_cast<int>(msg.wParam));
            return Wait::Stopped;
        }
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    return Wait::Done;
}

std::expected<void, EnvironmentError> WebView2Host::tryEnvironment() {
    auto pending = std::make_shared<Pending<ICoreWebView2Environment>>();
    auto done = handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
        IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
        [pending](HRESULT hr, ICoreWebView2Environment* env) {
            pending->done = true;
            pending->hr = hr;
            if (SUCCEEDED(hr) && env) {
                env->AddRef();
                pending->result = Com<ICoreWebView2Environment>::adopt(env);
            }
            return S_OK;
        });
    // No options object: the defaults are what the kiosk wants.
    HRESULT hr = createEnvironment_(nullptr, userDataDir_.c_str(), nullptr, done.get());
    if (FAILED(hr)) return std::unexpected(EnvironmentError{"oyna: WebView2 muhiti yaratilmadi (" + hex(hr) + ")"});
    switch (pumpUntil([&] { return pending->done; })) {
        case Wait::Done:
            break;
        case Wait::Stopped:
            return std::unexpected(EnvironmentError{"oyna: WebView2 muhiti kutilayotganda oyna yopildi", true});
        case Wait::TimedOut:
            // A late answer finds only `pending`, and its environment goes
            // with it.
            return std::unexpected(EnvironmentError{"oyna: WebView2 muhiti " + std::to_string(kCreateLimit.count()) +
                                                    " s ichida yaratilmadi"});
    }
    if (FAILED(pending->hr) || !pending->result) {
        HRESULT why = FAILED(pending->hr) ? pending->hr : E_POINTER;
        return std::unexpected(
            EnvironmentError{"oyna: WebView2 muhiti yaratilmadi (" + hex(why) + ")", false, folderHeld(why)});
    }
    environment_ = std::move(pending->result);
    return {};
}

Result<void> WebView2Host::createEnvironment() {
    for (int attempt = 1;; ++attempt) {
        auto made = tryEnvironment();
        if (made) return {};
        if (!made.error().folderHeld || attempt == kStartAttempts) return fail(made.error().message);
        logLine(made.error().message + " — ma'lumot papkasi band, yana urinib ko'riladi");
        if (pumpUntil([] { return false; }, kStartRetry) == Wait::Stopped) return fail(made.error().message);
    }
}

void WebView2Host::createWebView() {
    auto pending = std::make_shared<Pending<ICoreWebView2Controller>>();
    auto done = handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
        IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
        [pending](HRESULT hr, ICoreWebView2Controller* controller) {
            pending->done = true;
            pending->hr = hr;
            if (SUCCEEDED(hr) && controller) {
                controller->AddRef();
                pending->result = Com<ICoreWebView2Controller>::adopt(controller);
            }
            return S_OK;
        });
    HRESULT hr = environment_->CreateCoreWebView2Controller(hwnd_, done.get());
    if (FAILED(hr)) fatal("oyna: WebView2 boshqaruvchisi yaratilmadi (" + hex(hr) + ")");
    switch (pumpUntil([&] { return pending->done; })) {
        case Wait::Done:
            break;
        case Wait::Stopped:
            // Closed or quit while it was being made: nothing is left to show.
            return;
        case Wait::TimedOut:
            fatal("oyna: WebView2 boshqaruvchisi " + std::to_string(kCreateLimit.count()) + " s ichida yaratilmadi");
    }
    if (FAILED(pending->hr) || !pending->result)
        fatal("oyna: WebView2 boshqaruvchisi yaratilmadi (" + hex(FAILED(pending->hr) ? pending->hr : E_POINTER) + ")");
    controller_ = std::move(pending->result);
    if (FAILED(hr = controller_->get_CoreWebView2(webview_.put())) || !webview_)
        fatal("oyna: WebView2 boshqaruvchisi yaratilmadi (" + hex(FAILED(hr) ? hr : E_POINTER) + ")");

    Com<ICoreWebView2Settings> settings;
    if (FAILED(hr = webview_->get_Settings(settings.put())) || !settings)
        fatal("oyna: WebView2 sozlamalari o'qilmadi (" + hex(FAILED(hr) ? hr : E_POINTER) + ")");
    auto off = [](const char* name, HRESULT result) {
        if (FAILED(result))
            fatal(std::string("oyna: WebView2 sozlamasi o'chirilmadi: ") + name + " (" + hex(result) + ")");
    };
    off("AreDefaultContextMenusEnabled", settings->put_AreDefaultContextMenusEnabled(FALSE));
    off("AreDevToolsEnabled", settings->put_AreDevToolsEnabled(FALSE));
    // The rest closes smaller doors, and the page guard covers most of
    // them too; a runtime too old for one (a fixed version without the
    // newer interfaces) still shows the kiosk.
    auto offIfCan = [](const char* name, HRESULT result) {
        if (FAILED(result))
            logLine(std::string("oyna: WebView2 sozlamasi o'chirilmadi: ") + name + " (" + hex(result) +
                    ") — usiz davom etiladi");
    };
    offIfCan("IsZoomControlEnabled", settings->put_IsZoomControlEnabled(FALSE));
    offIfCan("IsStatusBarEnabled", settings->put_IsStatusBarEnabled(FALSE));
    auto settings3 = settings.as<ICoreWebView2Settings3>(IID_ICoreWebView2Settings3);
    offIfCan("AreBrowserAcceleratorKeysEnabled",
             settings3 ? settings3->put_AreBrowserAcceleratorKeysEnabled(FALSE) : E_NOINTERFACE);
    // A touch screen pinches the page larger whatever the page asks
    // (user-scalable=no is not heeded here), and nothing would undo it;
    // a swipe would go back in the history.
    auto settings5 = settings.as<ICoreWebView2Settings5>(IID_ICoreWebView2Settings5);
    offIfCan("IsPinchZoomEnabled", settings5 ? settings5->put_IsPinchZoomEnabled(FALSE) : E_NOINTERFACE);
    auto settings6 = settings.as<ICoreWebView2Settings6>(IID_ICoreWebView2Settings6);
    offIfCan("IsSwipeNavigationEnabled", settings6 ? settings6->put_IsSwipeNavigationEnabled(FALSE) : E_NOINTERFACE);

    // The guards that keep a guest on the page count as settings too.
    off("NavigationStarting",
        webview_->add_NavigationStarting(handler<ICoreWebView2NavigationStartingEventHandler>(
                                             IID_ICoreWebView2NavigationStartingEventHandler,
                                             [this](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* a) {
                                                 return onNavigationStarting(a, true);
                                             })
                                             .get(),
                                         &navigationToken_));
    off("FrameNavigationStarting",
        webview_->add_FrameNavigationStarting(handler<ICoreWebView2NavigationStartingEventHandler>(
                                                  IID_ICoreWebView2NavigationStartingEventHandler,
                                                  [this](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* a) {
                                                      return onNavigationStarting(a, false);
                                                  })
                                                  .get(),
                                              &frameNavigationToken_));
    off("NewWindowRequested",
        webview_->add_NewWindowRequested(
            handler<ICoreWebView2NewWindowRequestedEventHandler>(
                IID_ICoreWebView2NewWindowRequestedEventHandler,
                [this](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* a) { return onNewWindowRequested(a); })
                .get(),
            &newWindowToken_));
    off("ProcessFailed",
        webview_->add_ProcessFailed(
            handler<ICoreWebView2ProcessFailedEventHandler>(
                IID_ICoreWebView2ProcessFailedEventHandler,
                [this](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* a) { return onProcessFailed(a); })
                .get(),
            &processFailedToken_));
    // Only tells when the page has started: without it the start grace
    // simply runs its full length.
    if (FAILED(hr = webview_->add_ContentLoading(
                   handler<ICoreWebView2ContentLoadingEventHandler>(
                       IID_ICoreWebView2ContentLoadingEventHandler,
                       [this](ICoreWebView2*, ICoreWebView2ContentLoadingEventArgs*) { return onContentLoading(); })
                       .get(),
                   &contentLoadingToken_)))
        logLine("oyna: ContentLoading kuzatilmaydi (" + hex(hr) + ")");

    fitToWindow();
    controller_->put_IsVisible(TRUE);
    // The window may have become active before there was a web view to
    // take the focus.
    if (GetForegroundWindow() == hwnd_) focusWebView();
}

bool WebView2Host::addScript(const std::wstring& source) {
    auto added = std::make_shared<Pending<IUnknown>>();
    auto done = handler<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>(
        IID_ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler, [added](HRESULT hr, LPCWSTR) {
            added->done = true;
            added->hr = hr;
            return S_OK;
        });
    HRESULT hr = webview_->AddScriptToExecuteOnDocumentCreated(source.c_str(), done.get());
    // Waited for, so that the next navigation cannot start without it.
    if (SUCCEEDED(hr)) {
        Wait waited = pumpUntil([&] { return added->done; });
        if (waited == Wait::Stopped) return false;
        hr = waited == Wait::TimedOut ? HRESULT_FROM_WIN32(ERROR_TIMEOUT) : added->hr;
    }
    if (FAILED(hr)) {
        logLine("oyna: sahifa skripti qo'shilmadi (" + hex(hr) + ")");
        return false;
    }
    return true;
}

void WebView2Host::addScriptToEveryDocument(std::string_view source) {
    scripts_.push_back(widen(source));
    if (webview_) addScript(scripts_.back());
}

void WebView2Host::load(const std::string& url) {
    if (!webview_) return;
    if (HRESULT hr = webview_->Navigate(widen(url).c_str()); FAILED(hr))
        logLine("oyna: " + url + " ochilmadi (" + hex(hr) + ")");
}

void WebView2Host::run() {
    engine_.run();
    // The quit a wait inside passed on is spent.
    quitSeen_ = false;
}

void WebView2Host::runLoop() {
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

bool WebView2Host::wake(const std::shared_ptr<DispatchQueue>&) {
    // Any thread, under the queue's lock: the queue closes before the window
    // goes, so the handle is still the window's here.
    return hwnd_ && PostMessageW(hwnd_, kDispatchMessage, 0, 0) != 0;
}

void WebView2Host::startTimer(Timer timer, std::chrono::milliseconds after) {
    if (hwnd_)
        SetTimer(hwnd_, timer == Timer::Recovery ? kRecoveryTimer : kProbeTimer, static_cast<UINT>(after.count()),
                 nullptr);
}

void WebView2Host::cancelTimer(Timer timer) {
    if (hwnd_) KillTimer(hwnd_, timer == Timer::Recovery ? kRecoveryTimer : kProbeTimer);
}

void WebView2Host::destroy() {
    bool open = !engine_.closed();
    engine_.destroy();
    closeWebView();
    environment_.reset();
    // Taken down, not closed: the engine asks no quit for it.
    if (hwnd_ && open) DestroyWindow(hwnd_);
    hwnd_ = nullptr;
}

void WebView2Host::closeWebView() {
    if (webview_) {
        webview_->remove_NavigationStarting(navigationToken_);
        webview_->remove_FrameNavigationStarting(frameNavigationToken_);
        webview_->remove_NewWindowRequested(newWindowToken_);
        webview_->remove_ProcessFailed(processFailedToken_);
        webview_->remove_ContentLoading(contentLoadingToken_);
        webview_.reset();
    }
    if (controller_) {
        controller_->Close();
        controller_.reset();
    }
}

void WebView2Host::fitToWindow() {
    if (!controller_ || !hwnd_) return;
    RECT r{};
    GetClientRect(hwnd_, &r);
    controller_->put_Bounds(r);
}

bool WebView2Host::fullscreen() const {
    // makeFullscreen gives the window the one style without a caption.
    return hwnd_ && (GetWindowLongPtrW(hwnd_, GWL_STYLE) & WS_POPUP);
}

void WebView2Host::fitToScreen() {
    if (fullscreen()) makeFullscreen(hwnd_);
}

void WebView2Host::focusWebView() {
    if (controller_) controller_->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
}

HRESULT WebView2Host::onNavigationStarting(ICoreWebView2NavigationStartingEventArgs* args, bool mainFrame) {
    CoText uri;
    if (FAILED(args->get_Uri(&uri.p))) return args->put_Cancel(TRUE);
    if (engine_.navigationAllowed(narrow(uri.view()), mainFrame ? WindowEngine::Frame::Main : WindowEngine::Frame::Sub))
        return S_OK;
    return args->put_Cancel(TRUE);
}

HRESULT WebView2Host::onNewWindowRequested(ICoreWebView2NewWindowRequestedEventArgs* args) {
    // window.open, target=_blank, middle click: the kiosk has one window.
    // Handled without a new web view means no window at all.
    logLine("oyna: yangi oyna ochish rad etildi");
    return args->put_Handled(TRUE);
}

HRESULT WebView2Host::onProcessFailed(ICoreWebView2ProcessFailedEventArgs* args) {
    COREWEBVIEW2_PROCESS_FAILED_KIND kind{};
    if (FAILED(args->get_ProcessFailedKind(&kind))) return S_OK;
    switch (kind) {
        case COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED:
            // The controller and its environment are dead with it. Replaced
            // from the loop, not from inside the dying controller's event.
            engine_.browserGone();
            break;
        case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED:
            engine_.pageGone(WindowEngine::PageEnd::Crashed);
            break;
        case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE:
            engine_.pageUnresponsive();
            break;
        default:
            // Frames, GPU and helper processes: the runtime restarts them.
            break;
    }
    return S_OK;
}

HRESULT WebView2Host::onContentLoading() {
    engine_.loadCommitted();
    return S_OK;
}

void WebView2Host::recreate() {
    closeWebView();
    environment_.reset();
    if (auto made = tryEnvironment(); !made) {
        if (made.error().stopped || engine_.closed()) return;
        if (++environmentFailures_ >= kEnvironmentAttempts)
            fatal(made.error().message + " — " + std::to_string(environmentFailures_) +
                  "-urinishda ham; dastur yopiladi");
        logLine(made.error().message + " — keyinroq yana urinib ko'riladi");
        engine_.retryRecreate(kEnvironmentRetry);
        return;
    }
    environmentFailures_ = 0;
    createWebView();
    if (!webview_) return;
    for (const auto& s : scripts_) addScript(s);
    engine_.loadHome();
}

LRESULT CALLBACK WebView2Host::windowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_NCCREATE) {
        auto* self = static_cast<WebView2Host*>(reinterpret_cast<CREATESTRUCTW*>(lp)->lpCreateParams);
        self->hwnd_ = hwnd;
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    }
    // Messages before WM_NCCREATE (WM_GETMINMAXINFO) find no host yet.
    auto* self = reinterpret_cast<WebView2Host*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (!self) return DefWindowProcW(hwnd, msg, wp, lp);
    return self->onMessage(msg, wp, lp);
}

LRESULT WebView2Host::onMessage(UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
        case kDispatchMessage:
            engine_.drain();
            return 0;
        case WM_SIZE:
            fitToWindow();
            return 0;
        case WM_MOVE:
            // Pop-ups of the page (selects, the touch keyboard's anchor)
            // follow the window.
            if (controller_) controller_->NotifyParentWindowPositionChanged();
            return 0;
        case WM_ACTIVATE:
            if (LOWORD(wp) != WA_INACTIVE) focusWebView();
            return 0;
        case WM_DISPLAYCHANGE:
            // Resolution or rotation.
            fitToScreen();
            return 0;
        case WM_DPICHANGED:
            // Scaling, or a move to a screen of another scale. Full screen
            // covers the screen; an ordinary window takes the place the
            // system suggests for its new scale.
            if (fullscreen()) {
                fitToScreen();
            } else if (const auto* r = reinterpret_cast<const RECT*>(lp)) {
                SetWindowPos(hwnd_, nullptr, r->left, r->top, r->right - r->left, r->bottom - r->top,
                             SWP_NOZORDER | SWP_NOACTIVATE);
            }
            return 0;
        case WM_GETMINMAXINFO:
            if (minWidth_ > 0 && minHeight_ > 0) {
                auto* info = reinterpret_cast<MINMAXINFO*>(lp);
                info->ptMinTrackSize.x = minWidth_;
                info->ptMinTrackSize.y = minHeight_;
            }
            return 0;
        case WM_TIMER:
            // One-shot, as the engine's timers are.
            KillTimer(hwnd_, wp);
            engine_.timerFired(wp == kProbeTimer ? Timer::Probe : Timer::Recovery);
            return 0;
        case WM_DESTROY:
            // Closed by the user (close button, Alt+F4), the loop ends with
            // it; taken down by destroy(), it was already closed.
            engine_.windowClosed();
            closeWebView();
            SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
            hwnd_ = nullptr;
            return 0;
        default:
            return DefWindowProcW(hwnd_, msg, wp, lp);
    }
}

}  // namespace

bool webViewAvailable() { return webview2Available(); }

Result<std::unique_ptr<WebViewHost>> createWebViewHost(const WindowSettings& settings) {
    auto host = std::make_unique<WebView2Host>();
    if (auto made = host->init(settings); !made) {
        host->destroy();
        return std::unexpected(made.error());
    }
    return std::unique_ptr<WebViewHost>(std::move(host));
}

void makeFullscreen(NativeHandle window) {
    auto hwnd = static_cast<HWND>(window);
    if (!hwnd) return;
    int width = GetSystemMetrics(SM_CXSCREEN);
    int height = GetSystemMetrics(SM_CYSCREEN);
    SetWindowLongPtrW(hwnd, GWL_STYLE, static_cast<LONG_PTR>(WS_POPUP | WS_VISIBLE));
    SetWindowPos(hwnd, HWND_TOPMOST, 0, 0, width, height, SWP_FRAMECHANGED | SWP_SHOWWINDOW);
}

void presentWindow(NativeHandle window) {
    auto hwnd = static_cast<HWND>(window);
    if (!hwnd) return;
    ShowWindow(hwnd, SW_RESTORE);
    SetForegroundWindow(hwnd);
}

}  // namespace ovrin::window
