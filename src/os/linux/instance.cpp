// Single-instance guard: an exclusive lock on a file in the user's runtime
// folder, and a Unix socket beside it on which the first kiosk hears
// "present" from a second start.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "os/instance.hpp"
#include "os/linux/unique_fd.hpp"

namespace ovrin::os {
namespace {

std::mutex g_mu;
std::function<void()> g_present;

std::string runtimePath(const char* name) {
    const char* rt = std::getenv("XDG_RUNTIME_DIR");
    if (rt && *rt) return std::string(rt) + "/" + name;
    const char* tmp = std::getenv("TMPDIR");
    std::string dir = (tmp && *tmp) ? tmp : "/tmp";
    return dir + "/" + std::to_string(::getuid()) + "-" + name;
}

bool socketAddress(sockaddr_un& addr) {
    std::string path = runtimePath("ovrin.sock");
    if (path.size() >= sizeof addr.sun_path) return false;
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    return true;
}

void listenForPresent() {
    sockaddr_un addr{};
    if (!socketAddress(addr)) return;
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    ::unlink(addr.sun_path);  // left by a kiosk that crashed; we hold the lock now
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 4) != 0) {
        ::close(fd);
        return;
    }
    ::chmod(addr.sun_path, 0600);
    std::thread([fd] {
        for (;;) {
            int c = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) {
                if (errno == EINTR || errno == ECONNABORTED) continue;
                return;
            }
            char buf[16] = {};
            timeval tv{1, 0};
            ::setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
            ssize_t n = ::recv(c, buf, sizeof buf - 1, 0);
            ::close(c);
            if (n > 0 && std::strncmp(buf, "present", 7) == 0) {
                std::function<void()> f;
                {
                    std::lock_guard lk(g_mu);
                    f = g_present;
                }
                if (f) f();
            }
        }
    }).detach();
}

}  // namespace

bool singleInstance() {
    std::string path = runtimePath("ovrin.lock");
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return true;  // no guard possible: never keep the kiosk from starting
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        bool held = errno == EWOULDBLOCK;
        ::close(fd);
        return !held;
    }
    // The descriptor stays open, and so locked, until the process ends.
    listenForPresent();
    return true;
}

void focusExisting() {
    sockaddr_un addr{};
    if (!socketAddress(addr)) return;
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) return;
    if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        static constexpr char msg[] = "present\n";
        [[maybe_unused]] auto n = ::send(fd.get(), msg, sizeof msg - 1, MSG_NOSIGNAL);
    }
}

void setPresentHandler(std::function<void()> handler) {
    std::lock_guard lk(g_mu);
    g_present = std::move(handler);
}

}  // namespace ovrin::os
