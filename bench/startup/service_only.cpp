// The kiosk service alone, started as the launcher starts it but without the
// window libraries linked in: how much of the start-up time and resident
// memory of `ovrin` the service itself accounts for. Same environment as
// `ovrin` (XDG_DATA_HOME, OVRIN_LISTEN, -cloud URL); answers until killed.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/log.hpp"
#include "kiosk/files.hpp"
#include "kiosk/server.hpp"

int main(int argc, char** argv) {
    std::string cloud = "http://127.0.0.1:9";
    if (argc == 3 && std::string(argv[1]) == "-cloud") cloud = argv[2];
    if (const char* c = std::getenv("OVRIN_CLOUD"); c && *c && argc < 3) cloud = c;
    const char* xdg = std::getenv("XDG_DATA_HOME");
    std::string dir = (std::filesystem::path(xdg ? xdg : "/tmp") / "Ovrin").string();
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    ovrin::setupLog(dir);
    const char* listen = std::getenv("OVRIN_LISTEN");
    auto server = ovrin::kiosk::Server::New({.Cloud = cloud,
                                             .DataDir = dir,
                                             .UI = ovrin::kiosk::embeddedFiles(),
                                             .Version = "1.0.0",
                                             .Listen = listen ? listen : ""});
    auto base = server->Start();
    if (!base) {
        std::fprintf(stderr, "%s\n", base.error().message.c_str());
        return 1;
    }
    ovrin::logf("Ovrin {}: {} (bulut {}, Tesvo=false)", server->Version(), *base, server->Cloud());
    for (;;) ::pause();
}
