// Time from exec of the kiosk to its first answered GET /local/state.
//   startup_timer <ovrin> <runs>
// Each run gets fresh data and runtime folders and a port picked beforehand,
// so the first answer can be awaited without reading the log. Prints one
// line per run and the median, in milliseconds.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

// POSIX leaves this declaration to the program. oneRun filters it into the child's environment.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// Binding to port 0 makes the kernel pick a port, and getsockname reads it back. The socket is
// closed again because the kiosk has to bind that port itself, told of it through OVRIN_LISTEN.
int freePort() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        ::close(fd);
        return -1;
    }
    ::close(fd);
    return ntohs(a.sin_port);
}

// One attempt: true when the service answered 200 to GET /local/state.
bool answered(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<unsigned short>(port));
    // Refusal is the normal result until the kiosk listens; oneRun simply tries again.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return false;
    }
    std::string req =
        "GET /local/state HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nConnection: close\r\n\r\n";
    // MSG_NOSIGNAL turns a connection closed by the peer into an error return; otherwise SIGPIPE
    // would end the timer.
    if (::send(fd, req.data(), req.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(req.size())) {
        ::close(fd);
        return false;
    }
    char buf[64] = {};
    std::size_t got = 0;
    // The reply may arrive in pieces, and the 12 bytes of "HTTP/1.1 200" are all that is compared.
    // Leaving out the last byte of the zeroed buffer keeps it terminated.
    while (got < 12) {
        ssize_t n = ::recv(fd, buf + got, sizeof buf - 1 - got, 0);
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    return got >= 12 && std::strncmp(buf, "HTTP/1.1 200", 12) == 0;
}

// Matches from the start of a NAME=value entry. A key ending in "=" drops that one variable, while
// "OVRIN_" and "TESVO_" drop every variable with the prefix, so the caller's settings don't leak
// into a run.
bool dropped(const char* kv) {
    for (const char* k :
         {"DISPLAY=", "WAYLAND_DISPLAY=", "OVRIN_", "TESVO_", "XDG_DATA_HOME=", "XDG_RUNTIME_DIR=", "BROWSER="})
        if (std::strncmp(kv, k, std::strlen(k)) == 0) return true;
    return false;
}

// Milliseconds to the first answer, or a negative value on failure.
double oneRun(const std::string& bin, const fs::path& home) {
    fs::create_directories(home / "data");
    fs::create_directories(home / "run");
    // The XDG rules require the runtime folder to be accessible to its owner alone.
    fs::permissions(home / "run", fs::perms::owner_all);
    int port = freePort();
    if (port < 0) return -1;

    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        if (!dropped(*e)) env.emplace_back(*e);
    env.push_back("XDG_DATA_HOME=" + (home / "data").string());
    env.push_back("XDG_RUNTIME_DIR=" + (home / "run").string());
    env.push_back("OVRIN_LISTEN=127.0.0.1:" + std::to_string(port));
    env.push_back("OVRIN_CLOUD=http://127.0.0.1:9");
    // `true` is the command that exits at once with success, so an opener that honours BROWSER
    // starts nothing.
    env.push_back("BROWSER=true");
    std::vector<char*> envp;
    // The pointers lead into env's own strings, so they are taken after the last push_back;
    // growing env later could leave them dangling.
    for (auto& s : env) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::string arg0 = bin;
    char* argv[] = {arg0.data(), nullptr};

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    // Taken before the spawn, so process creation and loading count towards the result.
    auto t0 = Clock::now();
    int rc = posix_spawn(&pid, bin.c_str(), &fa, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) return -1;

    double ms = -1;
    while (Clock::now() - t0 < std::chrono::seconds(10)) {
        if (answered(port)) {
            ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
            break;
        }
        // This call has already reaped the child, so returning here rightly skips the kill and
        // wait below.
        if (::waitpid(pid, nullptr, WNOHANG) == pid) return -1;  // died before answering
        // The pause between attempts bounds the resolution: an answer can be noticed some 200
        // microseconds late.
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
    // Still -1 if ten seconds passed without an answer. Either way the child has been stopped and
    // reaped first, so it is gone before the next run starts or the folders are removed.
    return ms;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s <ovrin> <runs>\n", argv[0]);
        return 2;
    }
    std::string bin = argv[1];
    int runs = std::atoi(argv[2]);
    char tmpl[] = "/tmp/ovrin-startup-XXXXXX";
    // mkdtemp writes the chosen name over the X's, so the template must be a writable array.
    if (!::mkdtemp(tmpl)) return 1;
    fs::path root = tmpl;
    oneRun(bin, root / "warm");  // page cache and dynamic loader warmed
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        double ms = oneRun(bin, root / std::to_string(i));
        // One failed run abandons the whole measurement rather than giving a median over fewer
        // runs.
        if (ms < 0) {
            std::fprintf(stderr, "run %d: no answer\n", i);
            fs::remove_all(root);
            return 1;
        }
        std::printf("run %d: %.2f ms\n", i, ms);
        times.push_back(ms);
    }
    fs::remove_all(root);
    std::sort(times.begin(), times.end());
    // An even count averages the two middle values: 10, 12, 14 and 20 give 13.
    double med =
        times.size() % 2 ? times[times.size() / 2] : (times[times.size() / 2 - 1] + times[times.size() / 2]) / 2;
    std::printf("median: %.2f ms\n", med);
    return 0;
}
