#include "core/log.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <ctime>
#include <filesystem>
#include <mutex>

namespace ovrin {
namespace {

std::mutex g_mu;
int g_fd = -1;

bool writeAll(int fd, std::string_view s) {
    while (!s.empty()) {
        ssize_t n = ::write(fd, s.data(), s.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        s.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

// Standard error belongs to whoever started the kiosk and may be a pipe that
// nobody reads. A line goes there only as far as it fits at once; the rest
// is dropped, so the log lock is never held while waiting on a reader.
// A pipe or terminal is written through a descriptor of our own, opened
// non-blocking: the one shared with the parent keeps its mode. It is opened
// again when standard error has been pointed elsewhere.
int g_errFd = -1;
dev_t g_errDev = 0;
ino_t g_errIno = 0;

void writeSome(int fd, std::string_view s, bool isSocket) {
    while (!s.empty()) {
        ssize_t n = isSocket ? ::send(fd, s.data(), s.size(), MSG_DONTWAIT | MSG_NOSIGNAL)
                             : ::write(fd, s.data(), s.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return;  // full (EAGAIN) or gone: drop the rest
        }
        s.remove_prefix(static_cast<size_t>(n));
    }
}

void writeStderr(std::string_view line) {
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

// A log line is one line: control characters from outside (a cloud reply, a
// box's error) are written as escapes, so no text can start a line of its own.
void appendEscaped(std::string& out, std::string_view s) {
    static constexpr char hex[] = "0123456789abcdef";
    for (char ch : s) {
        auto c = static_cast<unsigned char>(ch);
        if (c >= 0x20 && c != 0x7f) {
            out += ch;
            continue;
        }
        switch (c) {
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                out += "\\x";
                out += hex[c >> 4];
                out += hex[c & 0xf];
        }
    }
}

}  // namespace

std::string logTimestamp(std::time_t t) {
    std::tm tm{};
    localtime_r(&t, &tm);
    return fmt::format("{:04}/{:02}/{:02} {:02}:{:02}:{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                       tm.tm_hour, tm.tm_min, tm.tm_sec);
}

void logLine(std::string_view message) {
    std::string line = logTimestamp(std::time(nullptr));
    line.reserve(line.size() + message.size() + 2);
    line += ' ';
    appendEscaped(line, message);
    line += '\n';
    // One lock and one write per destination, so lines from any thread stay whole.
    std::lock_guard lk(g_mu);
    // A kiosk started from the desktop may have no usable stderr; the line
    // still goes to app.log so the log file is never silently empty.
    writeStderr(line);
    if (g_fd >= 0) writeAll(g_fd, line);
}

void setupLog(const std::string& dataDir, bool rotate) {
    namespace fs = std::filesystem;
    fs::path path = fs::path(dataDir) / "app.log";
    std::error_code ec;
    auto size = fs::file_size(path, ec);
    if (rotate && !ec && static_cast<long long>(size) > kLogRotateBytes) {
        fs::rename(path, fs::path(path.string() + ".1"), ec);  // a failed rename is ignored
    }
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return;
    std::lock_guard lk(g_mu);
    if (g_fd >= 0) ::close(g_fd);
    g_fd = fd;
}

}  // namespace ovrin
