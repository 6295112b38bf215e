#include "core/log.hpp"

#include <ctime>
#include <mutex>

#include "core/text.hpp"
#include "os/files.hpp"
#include "os/system.hpp"

namespace ovrin {
namespace {

std::mutex g_mu;
os::FileHandle g_file = os::kNoFile;

// A log line is one line: control characters from outside (a cloud reply, a
// box's error) are written as escapes, so no text can start a line of its own.
void appendEscaped(std::string& out, std::string_view s) {
    static constexpr char hex[] = "0123456789abcdef";
    for (char ch : s) {
        auto c = static_cast<unsigned char>(ch);
        if (!isControl(c)) {
            out += ch;
            continue;
        }
        switch (c) {
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                out += "\\x";
                out += hex[c >> 4];
                out += hex[c & 0xf];
        }
    }
}

}  // namespace

std::string logTimestamp(std::time_t t) {
    std::tm tm = os::localCalendar(t);
    return fmt::format("{:04}/{:02}/{:02} {:02}:{:02}:{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                       tm.tm_min, tm.tm_sec);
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
    os::writeStandardError(line);
    if (g_file != os::kNoFile) os::writeAll(g_file, line);
}

void setupLog(const std::string& dataDir, bool rotate) {
    std::string path = os::joinPath(dataDir, "app.log");
    if (rotate && os::fileSize(path) > kLogRotateBytes) {
        os::renameOver(path, path + ".1");  // a failed rename is ignored
    }
    auto f = os::openAppend(path);
    if (f == os::kNoFile) return;
    std::lock_guard lk(g_mu);
    if (g_file != os::kNoFile) os::closeFile(g_file);
    g_file = f;
}

}  // namespace ovrin
