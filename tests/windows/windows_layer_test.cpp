// The Win32 pieces of the platform under Windows' own rules: the session's
// named mutex seen from two processes, a second start raising the first
// one's window, the browser through rundll32, the data folder, and files
// replaced or rotated while other handles hold them, and standard error on
// a pipe nobody reads.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "app/config.hpp"
#include "core/log.hpp"
#include "kiosk/store.hpp"
#include "os/files.hpp"
#include "os/instance.hpp"
#include "os/system.hpp"
#include "os/windows/windows.hpp"
#include "os/windows/wintext.hpp"
#include "support/tempdir.hpp"

using namespace std::chrono_literals;
namespace os = ovrin::os;
namespace win = ovrin::os::win;
using ovrin::testing::readFile;
using ovrin::testing::TempDir;

namespace {

// The test executable plays the second kiosk itself: started with
// OVRIN_TEST_ROLE set it does that one thing and ends, before any test runs.
constexpr int kGuardTaken = 10;
constexpr int kGuardHeld = 11;
DWORD runRole(const char* role, DWORD flags = 0);
// A command prompt's console with a code page of its own, and a kiosk
// started from it without standard handles: it borrows the console and
// switches it to UTF-8. kConsoleUtf8 when it did, else what was seen (the
// child's code page, 0 when it found no console).
constexpr int kConsoleUtf8 = 12;
int consoleOwner() {
    ::FreeConsole();
    if (!::AllocConsole()) return 1;
    ::SetConsoleOutputCP(437);
    DWORD child = runRole("console", DETACHED_PROCESS);
    if (child != CP_UTF8) return static_cast<int>(child);
    return ::GetConsoleOutputCP() == CP_UTF8 ? kConsoleUtf8 : 2;
}
const int g_role = [] {
    const char* role = std::getenv("OVRIN_TEST_ROLE");
    if (!role) return 0;
    if (std::string(role) == "instance") std::exit(os::singleInstance() ? kGuardTaken : kGuardHeld);
    if (std::string(role) == "focus") {
        os::focusExisting();
        std::exit(0);
    }
    if (std::string(role) == "console-owner") std::exit(consoleOwner());
    if (std::string(role) == "console") {
        os::reachParentConsole();
        std::exit(static_cast<int>(::GetConsoleOutputCP()));
    }
    std::exit(2);
}();

// Runs this executable in `role` and gives its exit code, pumping this
// thread's window messages meanwhile (another process raising our window
// waits for us to answer).
// Started with `flags` (DETACHED_PROCESS: no console) and no standard
// handles of ours.
DWORD runRole(const char* role, DWORD flags) {
    wchar_t self[MAX_PATH];
    ::GetModuleFileNameW(nullptr, self, MAX_PATH);
    ::SetEnvironmentVariableW(L"OVRIN_TEST_ROLE", win::widen(role).c_str());
    std::wstring cmd = L"\"" + std::wstring(self) + L"\"";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    if (flags & DETACHED_PROCESS) si.dwFlags = STARTF_USESTDHANDLES;  // all three null
    PROCESS_INFORMATION pi{};
    BOOL ok = ::CreateProcessW(self, cmd.data(), nullptr, nullptr, FALSE, flags, nullptr, nullptr, &si, &pi);
    ::SetEnvironmentVariableW(L"OVRIN_TEST_ROLE", nullptr);
    if (!ok) return 1000;
    ::CloseHandle(pi.hThread);
    for (;;) {
        DWORD r = ::MsgWaitForMultipleObjects(1, &pi.hProcess, FALSE, 60'000, QS_ALLINPUT);
        if (r != WAIT_OBJECT_0 + 1) break;
        MSG m;
        while (::PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) ::DispatchMessageW(&m);
    }
    DWORD code = 1001;
    ::GetExitCodeProcess(pi.hProcess, &code);
    ::CloseHandle(pi.hProcess);
    return code;
}

void pump(std::chrono::milliseconds d) {
    auto end = std::chrono::steady_clock::now() + d;
    while (std::chrono::steady_clock::now() < end) {
        MSG m;
        while (::PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) ::DispatchMessageW(&m);
        std::this_thread::sleep_for(10ms);
    }
}

// The class of an Explorer window, which shares the kiosk's title when it
// shows a folder named "Ovrin".
constexpr wchar_t kExplorerClass[] = L"CabinetWClass";

HWND makeWindow(const wchar_t* title, const wchar_t* cls = os::kKioskWindowClass) {
    WNDCLASSW wc{};
    wc.lpfnWndProc = ::DefWindowProcW;
    wc.hInstance = ::GetModuleHandleW(nullptr);
    wc.lpszClassName = cls;
    ::RegisterClassW(&wc);  // once per class; later calls find it registered
    return ::CreateWindowExW(0, cls, title, WS_OVERLAPPEDWINDOW | WS_VISIBLE, 10, 10, 300, 200, nullptr, nullptr,
                             ::GetModuleHandleW(nullptr), nullptr);
}

// A Windows path to a file, with its UTF-8 name.
std::string u8(const std::filesystem::path& p) { return win::narrow(p.wstring()); }

}  // namespace

TEST(Instance, OnePerSessionAcrossProcesses) {
    EXPECT_EQ(runRole("instance"), static_cast<DWORD>(kGuardTaken));  // free: the child takes and drops it
    ASSERT_TRUE(os::singleInstance());
    EXPECT_EQ(runRole("instance"), static_cast<DWORD>(kGuardHeld));
    EXPECT_EQ(runRole("instance"), static_cast<DWORD>(kGuardHeld));  // still held, never released by a check
}

TEST(Instance, SecondStartRestoresAndRaisesTheOvrinWindow) {
    HWND kiosk = makeWindow(L"Ovrin");
    // Made later, so it lies above the kiosk: a lookup by title alone finds it first.
    HWND folder = makeWindow(L"Ovrin", kExplorerClass);  // Explorer showing a folder named "Ovrin"
    HWND other = makeWindow(L"Ovrin ");                  // a near miss: titles match exactly
    ASSERT_TRUE(folder && kiosk && other);
    ::ShowWindow(folder, SW_MINIMIZE);
    ::ShowWindow(kiosk, SW_MINIMIZE);
    ::SetForegroundWindow(other);
    pump(300ms);
    ASSERT_TRUE(::IsIconic(kiosk));
    ASSERT_NE(::GetForegroundWindow(), kiosk);

    EXPECT_EQ(runRole("focus"), 0u);
    // The window manager answers in its own time: wait for it, a few seconds at most.
    for (int i = 0; i < 50 && (::IsIconic(kiosk) || ::GetForegroundWindow() != kiosk); ++i) pump(100ms);
    EXPECT_FALSE(::IsIconic(kiosk));
    EXPECT_EQ(::GetForegroundWindow(), kiosk);
    EXPECT_TRUE(::IsIconic(folder));
    ::DestroyWindow(kiosk);
    ::DestroyWindow(other);

    // Only the folder's window is left: it is not the kiosk's to raise.
    EXPECT_EQ(runRole("focus"), 0u);
    pump(500ms);
    EXPECT_TRUE(::IsIconic(folder));
    ::DestroyWindow(folder);

    EXPECT_EQ(runRole("focus"), 0u);  // no window titled "Ovrin": nothing to do, no failure
}

// Started from a command prompt without redirection, -version and -h write
// to the prompt's console, in UTF-8 like everything else.
TEST(Console, ABorrowedConsoleIsSwitchedToUtf8) {
    EXPECT_EQ(runRole("console-owner"), static_cast<DWORD>(kConsoleUtf8));
}

TEST(Browser, CommandLineKeepsTheURLOneArgument) {
    struct Case {
        std::string url, tail;
    } cases[] = {
        {"http://127.0.0.1:49152", "http://127.0.0.1:49152"},
        {"http://127.0.0.1:5/a?x=1&y=%41", "http://127.0.0.1:5/a?x=1&y=%41"},  // & and % mean nothing here
        {"http://h/a b\"c\td", "http://h/a%20b%22c%09d"},
        {std::string("http://h/\x01\x7f", 11), "http://h/%01%7F"},
    };
    // rundll32 by its full path in the system folder, never looked up by name.
    wchar_t system[MAX_PATH];
    UINT n = ::GetSystemDirectoryW(system, MAX_PATH);
    ASSERT_GT(n, 0u);
    const std::string program = "\"" + win::narrow(std::wstring(system, n)) + "\\rundll32.exe\" ";
    for (const auto& c : cases)
        EXPECT_EQ(os::browserCommandLine(c.url), program + "url.dll,FileProtocolHandler " + c.tail) << c.url;
}

TEST(Browser, RundllReachesTheDesktopOpener) {
    // Under wine, url.dll hands the URL to winebrowser, which runs the
    // desktop's xdg-open: here tests/windows/support/xdg-open, recording.
    const char* logPath = std::getenv("OVRIN_BROWSER_LOG");
    ASSERT_NE(logPath, nullptr);
    std::string log = std::string("Z:") + logPath;
    for (auto& c : log)
        if (c == '/') c = '\\';
    std::filesystem::remove(log);
    const std::string url = "http://127.0.0.1:49152/?a=1&b=2";
    os::openBrowser(url);  // returns at once
    std::string got;
    for (int i = 0; i < 600 && got.empty(); ++i) {
        std::this_thread::sleep_for(100ms);
        got = readFile(log);
    }
    EXPECT_EQ(got, url + "\n");
}

TEST(DataFolder, UnderLocalAppDataWithAnyUserName) {
    TempDir tmp;
    // A user name in Cyrillic: every path handed around is UTF-8.
    std::string local = u8(tmp.path / L"\u0410\u043B\u0438\u0448\u0435\u0440" / L"AppData" / L"Local");
    ::SetEnvironmentVariableW(L"LOCALAPPDATA", win::widen(local).c_str());
    std::string dir = ovrin::app::dataDir(std::nullopt);
    ::SetEnvironmentVariableW(L"LOCALAPPDATA", nullptr);
    EXPECT_EQ(dir, local + "\\Ovrin");
    os::makeDataDir(dir);
    EXPECT_TRUE(std::filesystem::is_directory(win::widen(dir)));

    auto store = ovrin::kiosk::Store::openStore(dir);
    ASSERT_TRUE(store.set("tok", "id", "name", "org", "branch", false));
    EXPECT_EQ(ovrin::kiosk::Store::openStore(dir).get().DeviceToken, "tok");
    EXPECT_FALSE(std::filesystem::exists(win::widen(dir + "\\kiosk.json.tmp")));
}

// A folder made outside the user's local profile (a box's folder under
// ProgramData) gets an access list of its own, with every missing parent:
// it is made, and the kiosk's state goes in. (Wine ignores the list that is
// set and reports one made from the Unix mode, so which list it is can only
// be seen on Windows: docs/windows-operations.md.)
TEST(DataFolder, MadeOutsideTheProfileWithEveryParent) {
    TempDir tmp;
    ::SetEnvironmentVariableW(L"LOCALAPPDATA", (tmp.path / L"Local").wstring().c_str());
    std::string box = u8(tmp.path / L"ProgramData" / L"Tesvo" / L"kiosk");
    os::makeDataDir(box);
    ::SetEnvironmentVariableW(L"LOCALAPPDATA", nullptr);
    ASSERT_TRUE(std::filesystem::is_directory(win::widen(box)));
    auto store = ovrin::kiosk::Store::openStore(box);
    ASSERT_TRUE(store.set("tok", "", "", "", "", false));
    EXPECT_EQ(ovrin::kiosk::Store::openStore(box).get().DeviceToken, "tok");
}

TEST(Files, StateReplacedWhileReadersHoldIt) {
    TempDir tmp;
    std::string dir = u8(tmp.path);
    auto store = ovrin::kiosk::Store::openStore(dir);
    ASSERT_TRUE(store.set("one", "", "", "", "", false));
    std::wstring state = win::widen(dir + "\\kiosk.json");

    // A reader that lets others delete, as the kiosk's own reads do. Wine
    // refuses to replace a file open anywhere; Windows 10 and later replace
    // it (docs/windows.md). Either way the save is whole or reported, and
    // the next save after the reader has gone goes through.
    HANDLE shared = ::CreateFileW(state.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(shared, INVALID_HANDLE_VALUE);
    auto whileRead = store.set("two", "", "", "", "", false);
    ::CloseHandle(shared);
    std::string onDisk = ovrin::kiosk::Store::openStore(dir).get().DeviceToken;
    EXPECT_EQ(onDisk, whileRead ? "two" : "one");
    if (!whileRead) {
        EXPECT_NE(whileRead.error().message.find("rename"), std::string::npos) << whileRead.error().message;
        ASSERT_TRUE(store.set("two", "", "", "", "", false));
    }
    EXPECT_EQ(ovrin::kiosk::Store::openStore(dir).get().DeviceToken, "two");

    // A program that locks the file for longer than the save waits (an
    // editor): the save fails and says so, kiosk.json keeps the last state
    // and the new one waits in kiosk.json.tmp.
    HANDLE locked = ::CreateFileW(state.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(locked, INVALID_HANDLE_VALUE);
    auto began = std::chrono::steady_clock::now();
    auto r = store.set("three", "", "", "", "", false);
    auto waited = std::chrono::steady_clock::now() - began;
    ::CloseHandle(locked);
    EXPECT_GE(waited, 200ms);  // it did wait
    EXPECT_LT(waited, 2s);     // and gave up
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message.find("rename"), std::string::npos) << r.error().message;
    EXPECT_EQ(store.get().DeviceToken, "three");
    EXPECT_EQ(ovrin::kiosk::Store::openStore(dir).get().DeviceToken, "two");
    EXPECT_NE(readFile(tmp.path / "kiosk.json.tmp").find("three"), std::string::npos);
    EXPECT_TRUE(store.set("four", "", "", "", "", false));  // once the lock is gone
    EXPECT_EQ(ovrin::kiosk::Store::openStore(dir).get().DeviceToken, "four");
}

// A scanner or the indexer holds a file for a moment without letting others
// delete it: the save waits for it to let go instead of failing. Either file
// of the replace may be the one held.
TEST(Files, SaveWaitsForAScannerThatLetsGoSoon) {
    for (const char* held : {"kiosk.json", "kiosk.json.tmp"}) {
        TempDir tmp;
        std::string dir = u8(tmp.path);
        auto store = ovrin::kiosk::Store::openStore(dir);
        ASSERT_TRUE(store.set("one", "", "", "", "", false));
        // The temporary file a scanner would look at: left by an earlier save.
        ASSERT_TRUE(os::writeFileSynced(dir + "\\kiosk.json.tmp", "{}"));

        HANDLE h = ::CreateFileW(win::widen(dir + "\\" + held).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                 OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE) << held;
        // Well inside the save's quarter second of retries, so a loaded
        // machine's late wake-up of this thread does not outlast them.
        std::thread scanner([h] {
            std::this_thread::sleep_for(40ms);
            ::CloseHandle(h);
        });
        auto r = store.set("two", "", "", "", "", false);
        scanner.join();
        EXPECT_TRUE(r) << held << ": " << (r ? "" : r.error().message);
        EXPECT_EQ(ovrin::kiosk::Store::openStore(dir).get().DeviceToken, "two") << held;
    }
}

TEST(Files, LogRotatesWhileTheFirstKioskWritesIt) {
    TempDir parking;  // where the log goes afterwards, so `tmp` can be removed
    TempDir tmp;
    std::string dir = u8(tmp.path);
    std::string path = dir + "\\app.log";
    // The first kiosk's handle, opened as setupLog opens it.
    auto first = os::openAppend(path);
    ASSERT_NE(first, os::kNoFile);
    ASSERT_TRUE(os::writeAll(first, std::string(ovrin::kLogRotateBytes + 1, 'x')));

    ovrin::setupLog(dir);  // the second start
    ovrin::logLine("second");
    EXPECT_EQ(std::filesystem::file_size(tmp.path / "app.log.1"),
              static_cast<std::uintmax_t>(ovrin::kLogRotateBytes + 1));
    EXPECT_TRUE(readFile(tmp.path / "app.log").ends_with(" second\n"));
    // The first kiosk's handle follows its file.
    ASSERT_TRUE(os::writeAll(first, "first\n"));
    os::closeFile(first);
    EXPECT_TRUE(readFile(tmp.path / "app.log.1").ends_with("xfirst\n"));
    EXPECT_EQ(readFile(tmp.path / "app.log").find("first"), std::string::npos);
    ovrin::setupLog(u8(parking.path));
}

// A parent that starts the kiosk with standard error on a pipe and never
// reads it (a supervisor, a task wrapper): logging goes on, into app.log.
TEST(Files, StandardErrorOnAPipeNobodyReadsNeverHoldsTheLogBack) {
    TempDir tmp;
    TempDir parking;  // where the log goes afterwards, so `tmp` can be removed
    HANDLE savedErr = ::GetStdHandle(STD_ERROR_HANDLE);
    HANDLE r = nullptr, w = nullptr;
    ASSERT_TRUE(::CreatePipe(&r, &w, nullptr, 4096));
    ::SetStdHandle(STD_ERROR_HANDLE, w);
    ovrin::setupLog(u8(tmp.path));

    // Someone reading: the line reaches the pipe.
    ovrin::logLine("read at once");
    std::string got;
    for (auto end = std::chrono::steady_clock::now() + 5s;
         got.find(" read at once\n") == std::string::npos && std::chrono::steady_clock::now() < end;) {
        DWORD avail = 0, n = 0;
        char buf[512];
        if (::PeekNamedPipe(r, nullptr, 0, nullptr, &avail, nullptr) && avail > 0 &&
            ::ReadFile(r, buf, sizeof buf, &n, nullptr))
            got.append(buf, n);
        else std::this_thread::sleep_for(10ms);
    }
    EXPECT_NE(got.find(" read at once\n"), std::string::npos) << got;

    // Nobody reading: another writer fills the pipe and waits in it.
    std::atomic<bool> filled = false;
    std::thread filler([w, &filled] {
        std::string big(64 * 1024, 'f');
        DWORD n = 0;
        ::WriteFile(w, big.data(), static_cast<DWORD>(big.size()), &n, nullptr);
        filled = true;
    });
    std::this_thread::sleep_for(300ms);
    std::atomic<bool> returned = false;
    std::thread logger([&returned] {
        for (int i = 0; i < 200; ++i) ovrin::logf("line {} of a full pipe", i);
        returned = true;
    });
    for (auto end = std::chrono::steady_clock::now() + 5s; !returned && std::chrono::steady_clock::now() < end;)
        std::this_thread::sleep_for(10ms);
    bool inTime = returned;

    // Whatever happened, a reader comes now, so nothing stays stuck in the
    // pipe; then the read end goes and later writes fail at once.
    while (!returned || !filled) {
        DWORD avail = 0, n = 0;
        char buf[4096];
        if (::PeekNamedPipe(r, nullptr, 0, nullptr, &avail, nullptr) && avail > 0)
            ::ReadFile(r, buf, sizeof buf, &n, nullptr);
        else std::this_thread::sleep_for(10ms);
    }
    filler.join();
    logger.join();
    ::SetStdHandle(STD_ERROR_HANDLE, savedErr);
    ovrin::setupLog(u8(parking.path));
    ::CloseHandle(r);
    // `w` stays open: a line handed over may still be on its way to it, and
    // the handle's number must not be given to anything else meanwhile.

    EXPECT_TRUE(inTime) << "logging waited on a pipe that nobody reads";
    std::string log = readFile(tmp.path / "app.log");
    EXPECT_NE(log.find(" line 0 of a full pipe\n"), std::string::npos);
    EXPECT_NE(log.find(" line 199 of a full pipe\n"), std::string::npos);
}

TEST(Files, HandlesAreNotInherited) {
    TempDir tmp;
    auto f = os::openAppend(u8(tmp.path / "app.log"));
    ASSERT_NE(f, os::kNoFile);
    DWORD flags = 0;
    ASSERT_TRUE(::GetHandleInformation(reinterpret_cast<HANDLE>(f), &flags));
    EXPECT_EQ(flags & HANDLE_FLAG_INHERIT, 0u);
    os::closeFile(f);
}
