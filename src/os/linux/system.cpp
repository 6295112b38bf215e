// The process, environment, calendar time, browser, data folders and memory on Linux.
#include <malloc.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

#include "os/system.hpp"

extern char** environ;

namespace ovrin::os {

void openBrowser(const std::string& url) {
    pid_t pid = 0;
    std::string prog = "xdg-open";
    char* argv[] = {prog.data(), const_cast<char*>(url.c_str()), nullptr};
    // The browser it starts outlives the kiosk: it gets standard input,
    // output and error and nothing else. Our own descriptors are
    // close-on-exec; this also keeps back those of libraries that do not ask
    // for it (libcurl's connections).
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addclosefrom_np(&fa, 3);
    // The kiosk ignores SIGPIPE; the browser gets the usual disposition.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t pipeSig;
    sigemptyset(&pipeSig);
    sigaddset(&pipeSig, SIGPIPE);
    posix_spawnattr_setsigdefault(&attr, &pipeSig);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
    if (::posix_spawnp(&pid, "xdg-open", &fa, &attr, argv, environ) == 0) {
        // Reaped in the background so it leaves no zombie; never waited on here.
        std::thread([pid] { ::waitpid(pid, nullptr, 0); }).detach();
    }
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&fa);
}

std::optional<std::string> userDataHome() {
    const char* xdg = std::getenv("XDG_DATA_HOME");
    if (xdg && *xdg) return std::string(xdg);
    const char* home = std::getenv("HOME");
    if (home && *home) return std::string(home) + "/.local/share";
    return std::nullopt;
}

void prepareProcess() {
    // A reader that went away (a closed stderr pipe, a client that hung up)
    // is an error to handle where it happens, never the end of the kiosk.
    ::signal(SIGPIPE, SIG_IGN);
    // Freed memory stays with the allocator for the next request instead of
    // going back to the system at each one and being faulted in again: glibc
    // raises these limits by itself only once a block of more than 128 KiB
    // has come and gone, and until then every relayed menu paid for it (a
    // third more CPU per request at 64 connections). What is kept goes back
    // when the service goes quiet (releaseFreeMemory); blocks above the first
    // limit (the largest bodies) are mapped and unmapped on their own.
    ::mallopt(M_MMAP_THRESHOLD, 4 << 20);
    ::mallopt(M_TRIM_THRESHOLD, 8 << 20);
}

std::string environmentVariable(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

std::tm localCalendar(std::time_t t) {
    std::tm tm{};
    ::localtime_r(&t, &tm);
    return tm;
}

void reachParentConsole() {}

void releaseFreeMemory() { ::malloc_trim(0); }

void makeDataDir(const std::string& path) {
    // Missing parents are made with the usual mode; only the data folder
    // itself is owner-only, and only when this call creates it: a folder that
    // exists (a box's shared folder, the current folder) keeps its mode.
    std::string leaf = path;
    while (leaf.size() > 1 && leaf.back() == '/') leaf.pop_back();
    std::filesystem::path p(leaf);
    std::error_code ec;
    if (p.has_parent_path()) std::filesystem::create_directories(p.parent_path(), ec);
    if (::mkdir(leaf.c_str(), 0700) == 0) ::chmod(leaf.c_str(), 0700);  // exactly 0700, whatever the umask
}

}  // namespace ovrin::os
