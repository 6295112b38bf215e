#include "core/log.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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

}  // namespace

std::string logTimestamp(std::time_t t) {
    std::tm tm{};
    localtime_r(&t, &tm);
    return fmt::format("{:04}/{:02}/{:02} {:02}:{:02}:{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                       tm.tm_hour, tm.tm_min, tm.tm_sec);
}

void logLine(std::string_view message) {
    std::string line = logTimestamp(std::time(nullptr));
    line += ' ';
    line += message;
    line += '\n';
    // One lock and one write per destination, so lines from any thread stay whole.
    std::lock_guard lk(g_mu);
    // A kiosk started from the desktop may have no usable stderr; the line
    // still goes to app.log so the log file is never silently empty.
    writeAll(STDERR_FILENO, line);
    if (g_fd >= 0) writeAll(g_fd, line);
}

void setupLog(const std::string& dataDir) {
    namespace fs = std::filesystem;
    fs::path path = fs::path(dataDir) / "app.log";
    std::error_code ec;
    auto size = fs::file_size(path, ec);
    if (!ec && static_cast<long long>(size) > kLogRotateBytes) {
        fs::rename(path, fs::path(path.string() + ".1"), ec);  // a failed rename is ignored
    }
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return;
    std::lock_guard lk(g_mu);
    if (g_fd >= 0) ::close(g_fd);
    g_fd = fd;
}

}  // namespace ovrin
