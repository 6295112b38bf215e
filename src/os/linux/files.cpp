// Files over the POSIX calls.
#include "os/files.hpp"
#include "os/linux/unique_fd.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>

namespace ovrin::os {
namespace {

Error sysError(const std::string& what, const std::string& path) {
    return Error{what + " " + path + ": " + std::strerror(errno), 0};
}

void syncFolder(const std::string& file) {
    auto dir = std::filesystem::path(file).parent_path();
    if (dir.empty()) dir = ".";
    UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd) ::fsync(fd.get());
}

// A pipe or terminal is written through a descriptor of our own, opened
// non-blocking: the one shared with the parent keeps its mode. It is opened
// again when standard error has been pointed elsewhere.
int g_errFd = -1;
dev_t g_errDev = 0;
ino_t g_errIno = 0;

void writeSome(int fd, std::string_view s, bool isSocket) {
    while (!s.empty()) {
        ssize_t n =
            isSocket ? ::send(fd, s.data(), s.size(), MSG_DONTWAIT | MSG_NOSIGNAL) : ::write(fd, s.data(), s.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return;  // full (EAGAIN) or gone: drop the rest
        }
        s.remove_prefix(static_cast<size_t>(n));
    }
}

}  // namespace

std::string joinPath(std::string_view dir, std::string_view name) {
    std::string out(dir);
    if (!out.empty() && out.back() != '/') out += '/';
    out += name;
    return out;
}

std::optional<std::string> readWhole(const std::string& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return std::nullopt;
    std::string out;
    char buf[64 * 1024];
    for (;;) {
        ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}

FileHandle openAppend(const std::string& path) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    return fd < 0 ? kNoFile : fd;
}

FileHandle standardError() { return STDERR_FILENO; }

void writeStandardError(std::string_view line) {
    struct stat sb {};
    if (::fstat(STDERR_FILENO, &sb) != 0) return;  // no standard error at all
    if (S_ISSOCK(sb.st_mode)) {
        writeSome(STDERR_FILENO, line, true);
        return;
    }
    if (!S_ISFIFO(sb.st_mode) && !S_ISCHR(sb.st_mode)) {
        writeAll(STDERR_FILENO, line);  // a file never holds a writer back
        return;
    }
    if (g_errFd >= 0 && (g_errDev != sb.st_dev || g_errIno != sb.st_ino)) {
        ::close(g_errFd);
        g_errFd = -1;
    }
    if (g_errFd < 0) {
        g_errFd = ::open("/proc/self/fd/2", O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
        g_errDev = sb.st_dev;
        g_errIno = sb.st_ino;
    }
    if (g_errFd >= 0) {
        writeSome(g_errFd, line, false);
        return;
    }
    // No /proc to open it through: when the reader has room now, as much as
    // a pipe takes without waiting.
    pollfd p{STDERR_FILENO, POLLOUT, 0};
    if (::poll(&p, 1, 0) == 1 && (p.revents & POLLOUT) && !(p.revents & (POLLERR | POLLHUP)))
        writeSome(STDERR_FILENO, line.substr(0, PIPE_BUF), false);
}

bool writeAll(FileHandle f, std::string_view s) {
    while (!s.empty()) {
        ssize_t n = ::write(static_cast<int>(f), s.data(), s.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        s.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

void closeFile(FileHandle f) { ::close(static_cast<int>(f)); }

Result<> writeFileSynced(const std::string& path, std::string_view data) {
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (!fd) return std::unexpected(sysError("open", path));
    // The error is taken before the descriptor closes, which may change errno.
    if (!writeAll(fd.get(), data)) return std::unexpected(sysError("write", path));
    // On disk before the rename, so a power cut never leaves a short file.
    if (::fsync(fd.get()) != 0) return std::unexpected(sysError("sync", path));
    if (::close(fd.release()) != 0) return std::unexpected(sysError("close", path));
    return {};
}

Result<> replaceFile(const std::string& from, const std::string& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) return std::unexpected(sysError("rename", from));
    syncFolder(to);
    return {};
}

long long fileSize(const std::string& path) {
    struct stat sb {};
    if (::stat(path.c_str(), &sb) != 0) return -1;
    return static_cast<long long>(sb.st_size);
}

bool renameOver(const std::string& from, const std::string& to) { return ::rename(from.c_str(), to.c_str()) == 0; }

}  // namespace ovrin::os
