// Browser, data folders and memory on Linux.
#include <malloc.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

#include "core/log.hpp"
#include "platform/platform.hpp"

extern char** environ;

namespace ovrin::platform {

void openBrowser(const std::string& url) {
    pid_t pid = 0;
    std::string prog = "xdg-open";
    // The URL travels as one argument, with no shell command line built from it, so a space or an
    // ampersand in it needs no quoting.
    char* argv[] = {prog.data(), const_cast<char*>(url.c_str()), nullptr};
    if (::posix_spawnp(&pid, "xdg-open", nullptr, nullptr, argv, environ) == 0) {
        // Reaped in the background so it leaves no zombie; never waited on here.
        std::thread([pid] { ::waitpid(pid, nullptr, 0); }).detach();
    }
}

std::optional<std::string> userDataHome() {
    const char* xdg = std::getenv("XDG_DATA_HOME");
    // A variable set to an empty text counts as unset, here and for HOME.
    if (xdg && *xdg) return std::string(xdg);
    const char* home = std::getenv("HOME");
    if (home && *home) return std::string(home) + "/.local/share";
    return std::nullopt;
}

void prepareUIThread() {}

void reachParentConsole() {}

void releaseFreeMemory() { ::malloc_trim(0); }

void makeDataDir(const std::string& path) {
    // Takes the error instead of an exception; the caller is not told of a failure. The mode is
    // set afterwards, so a last folder that already existed is narrowed too.
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    ::chmod(path.c_str(), 0700);
}

}  // namespace ovrin::platform
