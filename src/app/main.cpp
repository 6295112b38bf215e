// The launcher: options, data folder, log, single-instance guard, the local
// service, then the kiosk window or the default browser.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <thread>

#include "app/build_info.hpp"
#include "app/config.hpp"
#include "core/log.hpp"
#include "kiosk/files.hpp"
#include "kiosk/server.hpp"
#include "os/instance.hpp"
#include "os/system.hpp"
#include "print/printer.hpp"
#include "window/window.hpp"

using namespace ovrin;

namespace {

std::string versionText() { return app::trimSpace(build::kVersionRaw); }

// For failures once the log is set up; exits with 1, where a bad command line gives 2.
[[noreturn]] void fatal(const std::string& text) {
    logLine(text);
    std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
    window::prepareUIThread();
    os::prepareProcess();
    std::vector<std::string> args(argv + 1, argv + argc);
    std::string program = argc > 0 ? argv[0] : "ovrin";
    auto opts = app::parseOptions(args);
    // Done before anything is printed, and only when the run will end with text for the console.
    if (!opts || opts->help || opts->version) os::reachParentConsole();
    if (!opts) {
        std::fprintf(stderr, "%s\n%s", opts.error().message.c_str(), app::usageText(program).c_str());
        return 2;
    }
    if (opts->help) {
        std::fputs(app::usageText(program).c_str(), stderr);
        return 0;
    }
    if (opts->version) {
        std::printf("%s\n", versionText().c_str());
        return 0;
    }
    // Two layers: the outer one fails on a malformed value, the inner one is empty when no printer
    // is configured. It is checked before the guard and the log, so a bad setting touches neither.
    auto printer = app::printerSetting(*opts);
    if (!printer) {
        os::reachParentConsole();
        std::fprintf(stderr, "%s\n%s", printer.error().message.c_str(), app::usageText(program).c_str());
        return 2;
    }

    auto box = app::DetectTesvo();
    std::string dir = app::dataDir(box, app::processEnv, os::userDataHome());
    os::makeDataDir(dir);
    // The guard comes before the log: a second start must not rotate the
    // log of the kiosk that is running; it only adds its line.
    bool only = os::singleInstance();
    // A second instance passes false here and appends its one line to the existing file.
    setupLog(dir, only);

    if (!only) {
        logLine("ovrin allaqachon ochiq — ikkinchi nusxa yopildi");
        os::focusExisting();
        return 0;
    }

    // The option wins over the variable, and the variable over the built-in address; blank ones
    // are skipped.
    std::string cloud = app::firstNonEmpty({opts->cloud, app::processEnv("OVRIN_CLOUD"), build::kDefaultCloud});

    std::shared_ptr<const kiosk::FileTree> ui;
    if (std::string webDir = app::processEnv("OVRIN_WEB_DIR"); !webDir.empty()) {
        auto tree = kiosk::folderFiles(webDir);
        // A folder that was asked for but cannot be used is fatal; there is no silent return to
        // the embedded pages.
        if (!tree) fatal(tree.error().message);
        ui = *tree;
    } else {
        ui = kiosk::embeddedFiles();
    }

    kiosk::Server::Options service{
        .Cloud = cloud,
        .DataDir = dir,
        .Tesvo = box,
        .UI = ui,
        .Version = versionText(),
        .Listen = app::processEnv("OVRIN_LISTEN"),
        .OnQuiet = os::releaseFreeMemory,
    };
    std::string printerNote;
    // The first star opens the expected, which was checked above; this tests the optional inside
    // it.
    if (*printer) {
        auto started = print::Printer::start(**printer, kiosk::embeddedTypefaces());
        if (started) {
            service.Printer = std::move(*started);
            printerNote = ", printer " + (*printer)->describe();
        } else {
            // A printer that fails to start is only logged. service.Printer stays unset and the
            // kiosk carries on without it.
            logf("printer {}: {}", (*printer)->describe(), started.error().message);
        }
    }
    // service is moved from here, so later code asks the server for its version and cloud address.
    auto server = kiosk::Server::New(std::move(service));
    auto base = server->Start();
    if (!base) fatal(base.error().message);
    logf("Ovrin {}: {} (bulut {}, Tesvo={}{})", server->Version(), *base, server->Cloud(), box.has_value(),
         printerNote);

    os::keepAwake();

    // Has to live until openWindow returns, because the window options hold only a view of its
    // bytes.
    std::optional<kiosk::FileData> icon = kiosk::embeddedFiles()->open("icon.png");
    window::WindowOptions window{
        .baseURL = *base,
        .fullscreen = !opts->windowed,
        .dataDir = dir,
        .icon = icon ? icon->content() : std::string_view(),
    };
    // The window passes in its quit hook and the server keeps it as its exit action. A false
    // result means no window could be opened, and control falls through to the browser.
    if (window::openWindow(window, [&](window::QuitHook quit) { server->setOnExit(std::move(quit)); })) {
        // The window has closed: leave without waiting for the service's tasks.
        std::fflush(stdout);
        // Skips destructors and stdio flushing, which is why stdout is flushed just before.
        std::_Exit(0);
    }
    logLine("WebView2 yo'q — brauzerda ochiladi");
    os::openBrowser(*base);
    // Returning from main would end the process and the service with it, so the main thread sleeps
    // while the browser uses the page.
    for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
}
