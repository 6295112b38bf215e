// A stand-in for the web view's loader DLL, for tests only (never shipped):
// CreateCoreWebView2EnvironmentWithOptions answers with an environment,
// controller, web view and settings built on the SDK's own interfaces. Every
// call that matters is recorded as a line of text; test-only exports read the
// record, choose a failure, and raise the web view's events.
//
// Written against the SDK's C layout (CINTERFACE): each fake object is a
// vtable pointer and a reference count, and every slot it does not need
// answers E_NOTIMPL.
//
// Threads: like the real runtime, everything runs on the thread that created
// the environment; completions are posted to that thread's message queue and
// delivered from its loop.
//
// Driven from another process (a whole kiosk under test): with
// FAKE_WEBVIEW2_LOG set, every record line also goes to that file, after the
// milliseconds since the system started; and the message-only window of
// class "FakeWebView2Poster" takes kFailMessage (a process failure of the
// kind in wParam) and kDelayMessage (environments answer wParam ms late).
#define CINTERFACE
#include <windows.h>

#include <WebView2.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

std::mutex g_mu;
std::vector<std::string> g_calls;
std::string g_failure;          // "", "create", "environment", "controller", "settings", "script"
int g_environmentFailures = 0;  // the next this many environments fail
HRESULT g_environmentFailure = S_OK;
// How late an environment or a controller answers; negative: never.
int g_environmentDelayMs = 0;
int g_controllerDelayMs = 0;
// The newest settings interface the web view answers for (3 to 6).
int g_settingsLevel = 6;

std::string utf8(const wchar_t* s) {
    if (!s) return "(null)";
    int n = WideCharToMultiByte(CP_UTF8, 0, s, -1, nullptr, 0, nullptr, nullptr);
    std::string out(n > 0 ? static_cast<size_t>(n - 1) : 0, '\0');
    if (n > 1) WideCharToMultiByte(CP_UTF8, 0, s, -1, out.data(), n, nullptr, nullptr);
    return out;
}

void record(std::string line) {
    std::lock_guard lk(g_mu);
    static const std::string file = [] {
        char path[MAX_PATH]{};
        DWORD n = GetEnvironmentVariableA("FAKE_WEBVIEW2_LOG", path, MAX_PATH);
        return n > 0 && n < MAX_PATH ? std::string(path, n) : std::string();
    }();
    if (!file.empty()) {
        if (FILE* f = std::fopen(file.c_str(), "ab")) {
            std::fprintf(f, "%llu %s\n", static_cast<unsigned long long>(GetTickCount64()), line.c_str());
            std::fclose(f);
        }
    }
    g_calls.push_back(std::move(line));
}

bool failing(const char* what) {
    std::lock_guard lk(g_mu);
    return g_failure == what;
}

// Completions arrive later, from the creating thread's loop, as the real
// runtime delivers them.
HWND g_poster = nullptr;
constexpr UINT kRun = WM_APP + 7;
constexpr UINT kFailMessage = WM_APP + 8;
constexpr UINT kDelayMessage = WM_APP + 9;

int failProcess(int kind);

LRESULT CALLBACK posterProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
        case kRun: {
            auto* f = reinterpret_cast<std::function<void()>*>(lp);
            (*f)();
            delete f;
            return 0;
        }
        case kFailMessage:
            return failProcess(static_cast<int>(wp));
        case kDelayMessage: {
            std::lock_guard lk(g_mu);
            g_environmentDelayMs = static_cast<int>(wp);
            return 1;
        }
        default:
            return DefWindowProcW(hwnd, msg, wp, lp);
    }
}

void makePoster() {
    if (!g_poster) {
        WNDCLASSW wc{};
        wc.lpfnWndProc = posterProc;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = L"FakeWebView2Poster";
        RegisterClassW(&wc);
        g_poster =
            CreateWindowExW(0, wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
    }
}

// `delayMs` later, still on the creating thread's loop; never when negative.
void later(std::function<void()> f, int delayMs = 0) {
    makePoster();
    if (delayMs < 0) {
        new std::function<void()>(std::move(f));  // kept, as a stuck runtime keeps its callers' handlers
        return;
    }
    auto* call = new std::function<void()>(std::move(f));
    if (delayMs == 0) {
        PostMessageW(g_poster, kRun, 0, reinterpret_cast<LPARAM>(call));
        return;
    }
    std::thread([poster = g_poster, call, delayMs] {
        Sleep(static_cast<DWORD>(delayMs));
        PostMessageW(poster, kRun, 0, reinterpret_cast<LPARAM>(call));
    }).detach();
}

int delayOf(const int& ms) {
    std::lock_guard lk(g_mu);
    return ms;
}

// Slots the fake does not implement. Every vtable slot is filled with this
// first; the x64 calling convention lets the caller clean up whatever
// arguments it passed.
HRESULT STDMETHODCALLTYPE notImplemented() { return E_NOTIMPL; }

template <class Vtbl>
void fillNotImplemented(Vtbl& v) {
    auto** slots = reinterpret_cast<void**>(&v);
    for (size_t i = 0; i < sizeof(Vtbl) / sizeof(void*); ++i) slots[i] = reinterpret_cast<void*>(&notImplemented);
}

#define SLOT(vtbl, name, fn) (vtbl).name = reinterpret_cast<decltype((vtbl).name)>(fn)

// Every fake object: its vtable, then its reference count.
template <class Vtbl>
struct Object {
    const Vtbl* lpVtbl;
    LONG refs = 1;
};

template <class Self>
ULONG STDMETHODCALLTYPE addRef(Self* self) {
    return static_cast<ULONG>(InterlockedIncrement(&self->refs));
}

template <class Self>
ULONG STDMETHODCALLTYPE release(Self* self) {
    LONG left = InterlockedDecrement(&self->refs);
    if (left == 0) delete self;
    return static_cast<ULONG>(left);
}

template <class Self>
HRESULT STDMETHODCALLTYPE queryInterface(Self* self, REFIID riid, void** out) {
    if (!out) return E_POINTER;
    for (const IID* iid : Self::kIids) {
        if (IsEqualIID(riid, *iid)) {
            *out = self;
            addRef(self);
            return S_OK;
        }
    }
    *out = nullptr;
    return E_NOINTERFACE;
}

template <class Self, class Vtbl>
void fillUnknown(Vtbl& v) {
    fillNotImplemented(v);
    SLOT(v, QueryInterface, &queryInterface<Self>);
    SLOT(v, AddRef, &addRef<Self>);
    SLOT(v, Release, &release<Self>);
}

HRESULT copyText(const std::wstring& s, LPWSTR* out) {
    if (!out) return E_POINTER;
    size_t bytes = (s.size() + 1) * sizeof(wchar_t);
    *out = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
    if (!*out) return E_OUTOFMEMORY;
    std::memcpy(*out, s.c_str(), bytes);
    return S_OK;
}

// ---- settings ----

struct Settings : Object<ICoreWebView2Settings6Vtbl> {
    // Only until settingsQueryInterface takes over the slot.
    static constexpr const IID* kIids[] = {&IID_IUnknown};
    static const ICoreWebView2Settings6Vtbl* vtbl();
};

// As a runtime of its level: the interfaces up to g_settingsLevel.
HRESULT STDMETHODCALLTYPE settingsQueryInterface(Settings* self, REFIID riid, void** out) {
    if (!out) return E_POINTER;
    const IID* iids[] = {&IID_IUnknown,
                         &IID_ICoreWebView2Settings,
                         &IID_ICoreWebView2Settings2,
                         &IID_ICoreWebView2Settings3,
                         &IID_ICoreWebView2Settings4,
                         &IID_ICoreWebView2Settings5,
                         &IID_ICoreWebView2Settings6};
    int level;
    {
        std::lock_guard lk(g_mu);
        level = g_settingsLevel;
    }
    for (int i = 0; i <= level && i < 7; ++i) {
        if (IsEqualIID(riid, *iids[i])) {
            *out = self;
            addRef(self);
            return S_OK;
        }
    }
    *out = nullptr;
    return E_NOINTERFACE;
}

template <const char* Name>
HRESULT STDMETHODCALLTYPE putSetting(Settings*, BOOL value) {
    if (failing("settings") && std::strcmp(Name, "AreDevToolsEnabled") == 0) return E_FAIL;
    record(std::string(Name) + "=" + (value ? "1" : "0"));
    return S_OK;
}

constexpr char kContextMenus[] = "AreDefaultContextMenusEnabled";
constexpr char kDevTools[] = "AreDevToolsEnabled";
constexpr char kZoom[] = "IsZoomControlEnabled";
constexpr char kStatusBar[] = "IsStatusBarEnabled";
constexpr char kAccelerators[] = "AreBrowserAcceleratorKeysEnabled";
constexpr char kPinchZoom[] = "IsPinchZoomEnabled";
constexpr char kSwipe[] = "IsSwipeNavigationEnabled";

const ICoreWebView2Settings6Vtbl* Settings::vtbl() {
    static const ICoreWebView2Settings6Vtbl v = [] {
        ICoreWebView2Settings6Vtbl t;
        fillUnknown<Settings>(t);
        SLOT(t, QueryInterface, &settingsQueryInterface);
        SLOT(t, put_AreDefaultContextMenusEnabled, &putSetting<kContextMenus>);
        SLOT(t, put_AreDevToolsEnabled, &putSetting<kDevTools>);
        SLOT(t, put_IsZoomControlEnabled, &putSetting<kZoom>);
        SLOT(t, put_IsStatusBarEnabled, &putSetting<kStatusBar>);
        SLOT(t, put_AreBrowserAcceleratorKeysEnabled, &putSetting<kAccelerators>);
        SLOT(t, put_IsPinchZoomEnabled, &putSetting<kPinchZoom>);
        SLOT(t, put_IsSwipeNavigationEnabled, &putSetting<kSwipe>);
        return t;
    }();
    return &v;
}

// ---- event arguments ----

struct NavigationArgs : Object<ICoreWebView2NavigationStartingEventArgsVtbl> {
    static constexpr const IID* kIids[] = {&IID_IUnknown, &IID_ICoreWebView2NavigationStartingEventArgs};
    std::wstring uri;
    BOOL cancel = FALSE;

    static HRESULT STDMETHODCALLTYPE getUri(NavigationArgs* self, LPWSTR* out) { return copyText(self->uri, out); }
    static HRESULT STDMETHODCALLTYPE putCancel(NavigationArgs* self, BOOL v) {
        self->cancel = v;
        return S_OK;
    }
    static const ICoreWebView2NavigationStartingEventArgsVtbl* vtbl() {
        static const ICoreWebView2NavigationStartingEventArgsVtbl v = [] {
            ICoreWebView2NavigationStartingEventArgsVtbl t;
            fillUnknown<NavigationArgs>(t);
            SLOT(t, get_Uri, &getUri);
            SLOT(t, put_Cancel, &putCancel);
            return t;
        }();
        return &v;
    }
};

struct NewWindowArgs : Object<ICoreWebView2NewWindowRequestedEventArgsVtbl> {
    static constexpr const IID* kIids[] = {&IID_IUnknown, &IID_ICoreWebView2NewWindowRequestedEventArgs};
    std::wstring uri;
    BOOL handled = FALSE;
    bool newWindowSet = false;

    static HRESULT STDMETHODCALLTYPE getUri(NewWindowArgs* self, LPWSTR* out) { return copyText(self->uri, out); }
    static HRESULT STDMETHODCALLTYPE putHandled(NewWindowArgs* self, BOOL v) {
        self->handled = v;
        return S_OK;
    }
    static HRESULT STDMETHODCALLTYPE putNewWindow(NewWindowArgs* self, ICoreWebView2*) {
        self->newWindowSet = true;
        return S_OK;
    }
    static const ICoreWebView2NewWindowRequestedEventArgsVtbl* vtbl() {
        static const ICoreWebView2NewWindowRequestedEventArgsVtbl v = [] {
            ICoreWebView2NewWindowRequestedEventArgsVtbl t;
            fillUnknown<NewWindowArgs>(t);
            SLOT(t, get_Uri, &getUri);
            SLOT(t, put_Handled, &putHandled);
            SLOT(t, put_NewWindow, &putNewWindow);
            return t;
        }();
        return &v;
    }
};

struct ProcessFailedArgs : Object<ICoreWebView2ProcessFailedEventArgsVtbl> {
    static constexpr const IID* kIids[] = {&IID_IUnknown, &IID_ICoreWebView2ProcessFailedEventArgs};
    COREWEBVIEW2_PROCESS_FAILED_KIND kind{};

    static HRESULT STDMETHODCALLTYPE getKind(ProcessFailedArgs* self, COREWEBVIEW2_PROCESS_FAILED_KIND* out) {
        *out = self->kind;
        return S_OK;
    }
    static const ICoreWebView2ProcessFailedEventArgsVtbl* vtbl() {
        static const ICoreWebView2ProcessFailedEventArgsVtbl v = [] {
            ICoreWebView2ProcessFailedEventArgsVtbl t;
            fillUnknown<ProcessFailedArgs>(t);
            SLOT(t, get_ProcessFailedKind, &getKind);
            return t;
        }();
        return &v;
    }
};

// ---- the web view ----

// One registered handler of an event; the token is its index.
template <class H>
struct Handlers {
    std::vector<H*> list;
    HRESULT add(H* h, EventRegistrationToken* token) {
        if (!h || !token) return E_POINTER;
        h->lpVtbl->AddRef(h);
        list.push_back(h);
        token->value = static_cast<__int64>(list.size());
        return S_OK;
    }
    HRESULT remove(EventRegistrationToken token) {
        size_t i = static_cast<size_t>(token.value);
        if (i == 0 || i > list.size() || !list[i - 1]) return E_INVALIDARG;
        list[i - 1]->lpVtbl->Release(list[i - 1]);
        list[i - 1] = nullptr;
        return S_OK;
    }
    ~Handlers() {
        for (H* h : list)
            if (h) h->lpVtbl->Release(h);
    }
};

struct WebView : Object<ICoreWebView2Vtbl> {
    static constexpr const IID* kIids[] = {&IID_IUnknown, &IID_ICoreWebView2};
    Settings* settings = nullptr;
    Handlers<ICoreWebView2NavigationStartingEventHandler> navigation, frameNavigation;
    Handlers<ICoreWebView2NewWindowRequestedEventHandler> newWindow;
    Handlers<ICoreWebView2ProcessFailedEventHandler> processFailed;
    Handlers<ICoreWebView2ContentLoadingEventHandler> contentLoading;

    WebView() {
        settings = new Settings;
        settings->lpVtbl = Settings::vtbl();
    }
    ~WebView() { release(settings); }

    static HRESULT STDMETHODCALLTYPE getSettings(WebView* self, ICoreWebView2Settings** out) {
        addRef(self->settings);
        *out = reinterpret_cast<ICoreWebView2Settings*>(self->settings);
        return S_OK;
    }
    static HRESULT STDMETHODCALLTYPE navigate(WebView*, LPCWSTR uri) {
        record("Navigate " + utf8(uri));
        return S_OK;
    }
    static HRESULT STDMETHODCALLTYPE addScript(WebView*, LPCWSTR script,
                                               ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* done) {
        std::string text = utf8(script);
        record("AddScript " + std::to_string(text.size()) + " " + text.substr(0, text.find('\n')));
        HRESULT hr = failing("script") ? E_FAIL : S_OK;
        if (done) {
            done->lpVtbl->AddRef(done);
            later([done, hr] {
                record("ScriptAdded");
                done->lpVtbl->Invoke(done, hr, SUCCEEDED(hr) ? L"script-1" : nullptr);
                done->lpVtbl->Release(done);
            });
        }
        return S_OK;
    }
#define FAKE_EVENT(member, Handler)                                                                           \
    static HRESULT STDMETHODCALLTYPE add_##member(WebView* self, Handler* h, EventRegistrationToken* token) { \
        record("add_" #member);                                                                               \
        return self->member.add(h, token);                                                                    \
    }                                                                                                         \
    static HRESULT STDMETHODCALLTYPE remove_##member(WebView* self, EventRegistrationToken token) {           \
        record("remove_" #member);                                                                            \
        return self->member.remove(token);                                                                    \
    }
    FAKE_EVENT(navigation, ICoreWebView2NavigationStartingEventHandler)
    FAKE_EVENT(frameNavigation, ICoreWebView2NavigationStartingEventHandler)
    FAKE_EVENT(newWindow, ICoreWebView2NewWindowRequestedEventHandler)
    FAKE_EVENT(processFailed, ICoreWebView2ProcessFailedEventHandler)
    FAKE_EVENT(contentLoading, ICoreWebView2ContentLoadingEventHandler)
#undef FAKE_EVENT

    static const ICoreWebView2Vtbl* vtbl() {
        static const ICoreWebView2Vtbl v = [] {
            ICoreWebView2Vtbl t;
            fillUnknown<WebView>(t);
            SLOT(t, get_Settings, &getSettings);
            SLOT(t, Navigate, &navigate);
            SLOT(t, AddScriptToExecuteOnDocumentCreated, &addScript);
            SLOT(t, add_NavigationStarting, &add_navigation);
            SLOT(t, remove_NavigationStarting, &remove_navigation);
            SLOT(t, add_FrameNavigationStarting, &add_frameNavigation);
            SLOT(t, remove_FrameNavigationStarting, &remove_frameNavigation);
            SLOT(t, add_NewWindowRequested, &add_newWindow);
            SLOT(t, remove_NewWindowRequested, &remove_newWindow);
            SLOT(t, add_ProcessFailed, &add_processFailed);
            SLOT(t, remove_ProcessFailed, &remove_processFailed);
            SLOT(t, add_ContentLoading, &add_contentLoading);
            SLOT(t, remove_ContentLoading, &remove_contentLoading);
            return t;
        }();
        return &v;
    }
};

// The newest web view: the one the test's events go to.
WebView* g_webview = nullptr;

struct Controller : Object<ICoreWebView2ControllerVtbl> {
    static constexpr const IID* kIids[] = {&IID_IUnknown, &IID_ICoreWebView2Controller};
    WebView* webview = nullptr;

    Controller() {
        webview = new WebView;
        webview->lpVtbl = WebView::vtbl();
        g_webview = webview;
    }
    ~Controller() {
        if (g_webview == webview) g_webview = nullptr;
        release(webview);
    }

    static HRESULT STDMETHODCALLTYPE getWebView(Controller* self, ICoreWebView2** out) {
        addRef(self->webview);
        *out = reinterpret_cast<ICoreWebView2*>(self->webview);
        return S_OK;
    }
    static HRESULT STDMETHODCALLTYPE putBounds(Controller*, RECT r) {
        record("Bounds " + std::to_string(r.left) + " " + std::to_string(r.top) + " " + std::to_string(r.right) + " " +
               std::to_string(r.bottom));
        return S_OK;
    }
    static HRESULT STDMETHODCALLTYPE putIsVisible(Controller*, BOOL v) {
        record(std::string("IsVisible=") + (v ? "1" : "0"));
        return S_OK;
    }
    static HRESULT STDMETHODCALLTYPE moveFocus(Controller*, COREWEBVIEW2_MOVE_FOCUS_REASON) {
        record("MoveFocus");
        return S_OK;
    }
    static HRESULT STDMETHODCALLTYPE notifyMoved(Controller*) { return S_OK; }
    static HRESULT STDMETHODCALLTYPE close(Controller* self) {
        record("Close");
        if (g_webview == self->webview) g_webview = nullptr;
        return S_OK;
    }
    static const ICoreWebView2ControllerVtbl* vtbl() {
        static const ICoreWebView2ControllerVtbl v = [] {
            ICoreWebView2ControllerVtbl t;
            fillUnknown<Controller>(t);
            SLOT(t, get_CoreWebView2, &getWebView);
            SLOT(t, put_Bounds, &putBounds);
            SLOT(t, put_IsVisible, &putIsVisible);
            SLOT(t, MoveFocus, &moveFocus);
            SLOT(t, NotifyParentWindowPositionChanged, &notifyMoved);
            SLOT(t, Close, &close);
            return t;
        }();
        return &v;
    }
};

struct Environment : Object<ICoreWebView2EnvironmentVtbl> {
    static constexpr const IID* kIids[] = {&IID_IUnknown, &IID_ICoreWebView2Environment};

    static HRESULT STDMETHODCALLTYPE createController(Environment*, HWND parent,
                                                      ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* done) {
        record(std::string("CreateController parent=") + (IsWindow(parent) ? "window" : "none"));
        if (!done) return E_POINTER;
        done->lpVtbl->AddRef(done);
        later(
            [done] {
                if (failing("controller")) {
                    done->lpVtbl->Invoke(done, E_ACCESSDENIED, nullptr);
                } else {
                    auto* c = new Controller;
                    c->lpVtbl = Controller::vtbl();
                    done->lpVtbl->Invoke(done, S_OK, reinterpret_cast<ICoreWebView2Controller*>(c));
                    release(c);
                }
                done->lpVtbl->Release(done);
            },
            delayOf(g_controllerDelayMs));
        return S_OK;
    }
    static const ICoreWebView2EnvironmentVtbl* vtbl() {
        static const ICoreWebView2EnvironmentVtbl v = [] {
            ICoreWebView2EnvironmentVtbl t;
            fillUnknown<Environment>(t);
            SLOT(t, CreateCoreWebView2Controller, &createController);
            return t;
        }();
        return &v;
    }
};

thread_local std::string t_snapshot;

}  // namespace

extern "C" {

__declspec(dllexport) HRESULT STDAPICALLTYPE
    CreateCoreWebView2EnvironmentWithOptions(PCWSTR browserFolder, PCWSTR userDataFolder,
                                             ICoreWebView2EnvironmentOptions* options,
                                             ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done) {
    record("CreateEnvironment browser=" + utf8(browserFolder) + " data=" + utf8(userDataFolder) +
           " options=" + (options ? "set" : "none"));
    // What the real loader answers when no runtime can be found.
    if (failing("create")) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    if (!done) return E_POINTER;
    done->lpVtbl->AddRef(done);
    later(
        [done] {
            HRESULT failure = S_OK;
            {
                std::lock_guard lk(g_mu);
                if (g_failure == "environment") {
                    failure = HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED);
                } else if (g_environmentFailures > 0) {
                    --g_environmentFailures;
                    failure = g_environmentFailure;
                }
            }
            record(FAILED(failure) ? "EnvironmentFailed" : "EnvironmentMade");
            if (FAILED(failure)) {
                done->lpVtbl->Invoke(done, failure, nullptr);
            } else {
                auto* env = new Environment;
                env->lpVtbl = Environment::vtbl();
                done->lpVtbl->Invoke(done, S_OK, reinterpret_cast<ICoreWebView2Environment*>(env));
                release(env);
            }
            done->lpVtbl->Release(done);
        },
        delayOf(g_environmentDelayMs));
    return S_OK;
}

// ---- for the tests only ----

// Forgets the record and any chosen failure.
__declspec(dllexport) void FakeWebView2_Reset() {
    std::lock_guard lk(g_mu);
    g_calls.clear();
    g_failure.clear();
    g_environmentFailures = 0;
    g_environmentDelayMs = 0;
    g_controllerDelayMs = 0;
    g_settingsLevel = 6;
}

// The next `times` environments fail with `hr`.
__declspec(dllexport) void FakeWebView2_FailEnvironments(int times, HRESULT hr) {
    std::lock_guard lk(g_mu);
    g_environmentFailures = times;
    g_environmentFailure = hr;
}

// How late environments ("environment") or controllers ("controller")
// answer from now on, in ms; negative: never.
__declspec(dllexport) void FakeWebView2_SetDelay(const char* what, int ms) {
    std::lock_guard lk(g_mu);
    (std::strcmp(what, "controller") == 0 ? g_controllerDelayMs : g_environmentDelayMs) = ms;
}

// The web view's settings answer for the interfaces up to this one (3 to 6),
// as an older runtime's do.
__declspec(dllexport) void FakeWebView2_SetSettingsLevel(int level) {
    std::lock_guard lk(g_mu);
    g_settingsLevel = level;
}

// "", "create", "environment", "controller", "settings" or "script".
__declspec(dllexport) void FakeWebView2_SetFailure(const char* kind) {
    std::lock_guard lk(g_mu);
    g_failure = kind ? kind : "";
}

// The record so far, one call a line; valid until the thread's next call.
__declspec(dllexport) const char* FakeWebView2_Calls() {
    std::lock_guard lk(g_mu);
    t_snapshot.clear();
    for (const auto& c : g_calls) t_snapshot += c + "\n";
    return t_snapshot.c_str();
}

// The web view starts navigating to `uri` (the page or one of its frames):
// 1 when the host cancelled it, 0 when it let it go, -1 without a web view.
__declspec(dllexport) int FakeWebView2_Navigate(const wchar_t* uri, int mainFrame) {
    WebView* w = g_webview;
    if (!w) return -1;
    auto* args = new NavigationArgs;
    args->lpVtbl = NavigationArgs::vtbl();
    args->uri = uri;
    auto& handlers = mainFrame ? w->navigation : w->frameNavigation;
    bool any = false;
    for (auto* h : handlers.list) {
        if (!h) continue;
        any = true;
        h->lpVtbl->Invoke(h, reinterpret_cast<ICoreWebView2*>(w),
                          reinterpret_cast<ICoreWebView2NavigationStartingEventArgs*>(args));
    }
    int out = any ? (args->cancel ? 1 : 0) : -1;
    release(args);
    return out;
}

// The page asks for a new window: 1 when the host handled it without giving
// a web view for it, 0 when it let the runtime open one, -1 without handler.
__declspec(dllexport) int FakeWebView2_RequestNewWindow(const wchar_t* uri) {
    WebView* w = g_webview;
    if (!w) return -1;
    auto* args = new NewWindowArgs;
    args->lpVtbl = NewWindowArgs::vtbl();
    args->uri = uri;
    bool any = false;
    for (auto* h : w->newWindow.list) {
        if (!h) continue;
        any = true;
        h->lpVtbl->Invoke(h, reinterpret_cast<ICoreWebView2*>(w),
                          reinterpret_cast<ICoreWebView2NewWindowRequestedEventArgs*>(args));
    }
    int out = !any ? -1 : (args->handled && !args->newWindowSet) ? 1 : 0;
    release(args);
    return out;
}

// One of the runtime's processes ended (a COREWEBVIEW2_PROCESS_FAILED_KIND);
// false without a web view.
__declspec(dllexport) int FakeWebView2_FailProcess(int kind) { return failProcess(kind); }

}  // extern "C"

namespace {

int failProcess(int kind) {
    WebView* w = g_webview;
    if (!w) return 0;
    record("ProcessFailed " + std::to_string(kind));
    auto* args = new ProcessFailedArgs;
    args->lpVtbl = ProcessFailedArgs::vtbl();
    args->kind = static_cast<COREWEBVIEW2_PROCESS_FAILED_KIND>(kind);
    addRef(w);  // the host may close the controller from inside its handler
    for (size_t i = 0; i < w->processFailed.list.size(); ++i) {
        if (auto* h = w->processFailed.list[i])
            h->lpVtbl->Invoke(h, reinterpret_cast<ICoreWebView2*>(w),
                              reinterpret_cast<ICoreWebView2ProcessFailedEventArgs*>(args));
    }
    release(w);
    release(args);
    return 1;
}

}  // namespace

extern "C" {

// The page's document has started to load (its content is committed);
// false without a web view.
__declspec(dllexport) int FakeWebView2_ContentLoading() {
    WebView* w = g_webview;
    if (!w) return 0;
    for (auto* h : w->contentLoading.list)
        if (h) h->lpVtbl->Invoke(h, reinterpret_cast<ICoreWebView2*>(w), nullptr);
    return 1;
}

}  // extern "C"
