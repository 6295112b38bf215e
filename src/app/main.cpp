// The launcher: options, data folder, log, single-instance guard, the local
// service, then the kiosk window or the default browser.
#include <chrono>
#include <csignal>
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
#include "platform/platform.hpp"
#include "print/printer.hpp"

using namespace ovrin;

namespace {

std::string versionText() { return app::trimSpace(build::kVersionRaw); }

[[noreturn]] void fatal(const std::string& text) {
    logLine(text);
    std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
    platform::prepareUIThread();
#ifdef SIGPIPE
    // A reader that went away (a closed stderr pipe, a client that hung up)
    // is an error to handle where it happens, never the end of the kiosk.
    std::signal(SIGPIPE, SIG_IGN);
#endif
    std::vector<std::string> args(argv + 1, argv + argc);
    std::string program = argc > 0 ? argv[0] : "ovrin";
    auto opts = app::parseOptions(args);
    if (!opts || opts->help || opts->version) platform::reachParentConsole();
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
    auto printer = app::printerSetting(*opts);
    if (!printer) {
        platform::reachParentConsole();
        std::fprintf(stderr, "%s\n%s", printer.error().message.c_str(), app::usageText(program).c_str());
        return 2;
    }

    auto box = app::DetectTesvo();
    std::string dir = app::dataDir(box, app::processEnv, platform::userDataHome());
    platform::makeDataDir(dir);
    // The guard comes before the log: a second start must not rotate the
    // log of the kiosk that is running; it only adds its line.
    bool only = platform::singleInstance();
    setupLog(dir, only);

    if (!only) {
        logLine("ovrin allaqachon ochiq — ikkinchi nusxa yopildi");
        platform::focusExisting();
        return 0;
    }

    std::string cloud = app::firstNonEmpty({opts->cloud, app::processEnv("OVRIN_CLOUD"), build::kDefaultCloud});

    std::shared_ptr<const kiosk::FileTree> ui;
    if (std::string webDir = app::processEnv("OVRIN_WEB_DIR"); !webDir.empty()) {
        auto tree = kiosk::folderFiles(webDir);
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
        .OnQuiet = platform::releaseFreeMemory,
    };
    std::string printerNote;
    if (*printer) {
        auto started = print::Printer::start(**printer, kiosk::embeddedTypefaces());
        if (started) {
            service.Printer = std::move(*started);
            printerNote = ", printer " + (*printer)->describe();
        } else {
            logf("printer {}: {}", (*printer)->describe(), started.error().message);
        }
    }
    auto server = kiosk::Server::New(std::move(service));
    auto base = server->Start();
    if (!base) fatal(base.error().message);
    logf("Ovrin {}: {} (bulut {}, Tesvo={}{})", server->Version(), *base, server->Cloud(), box.has_value(),
         printerNote);

    platform::keepAwake();

    std::optional<kiosk::FileData> icon = kiosk::embeddedFiles()->open("icon.png");
    platform::WindowOptions window{
        .baseURL = *base,
        .fullscreen = !opts->windowed,
        .dataDir = dir,
        .icon = icon ? icon->content() : std::string_view(),
    };
    if (platform::openWindow(window, [&](platform::QuitHook quit) { server->setOnExit(std::move(quit)); })) {
        // The window has closed: leave without waiting for the service's tasks.
        std::fflush(stdout);
        std::_Exit(0);
    }
    logLine("WebView2 yo'q — brauzerda ochiladi");
    platform::openBrowser(*base);
    for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
}
