#include "core/log.hpp"

#include <ctime>
#include <mutex>

#include "platform/files.hpp"

namespace ovrin {
namespace {

std::mutex g_mu;
platform::FileHandle g_file = platform::kNoFile;

}  // namespace

std::string logTimestamp(std::time_t t) {
    std::tm tm{};
#ifdef _WIN32
    localtime_s(&tm, &t);
#else
    localtime_r(&t, &tm);
#endif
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
    if (auto err = platform::standardError(); err != platform::kNoFile) platform::writeAll(err, line);
    if (g_file != platform::kNoFile) platform::writeAll(g_file, line);
}

void setupLog(const std::string& dataDir) {
    std::string path = platform::joinPath(dataDir, "app.log");
    if (platform::fileSize(path) > kLogRotateBytes) {
        platform::renameOver(path, path + ".1");  // a failed rename is ignored
    }
    auto f = platform::openAppend(path);
    if (f == platform::kNoFile) return;
    std::lock_guard lk(g_mu);
    if (g_file != platform::kNoFile) platform::closeFile(g_file);
    g_file = f;
}

}  // namespace ovrin
