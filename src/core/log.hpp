#pragma once
// The one process log: "YYYY/MM/DD hh:mm:ss message" to standard error and,
// once setupLog has run, to app.log in the data folder. Any thread may log;
// each line is written whole, with control characters in the message
// escaped (\n, \r, \t, \xNN). Standard error never holds a line back: what
// it cannot take at once is dropped there, and the line still reaches app.log.
#include <fmt/format.h>

#include <ctime>
#include <string>
#include <string_view>

namespace ovrin {

void logLine(std::string_view message);

template <class... Args>
void logf(fmt::format_string<Args...> f, Args&&... args) {
    logLine(fmt::format(f, std::forward<Args>(args)...));
}

// Rotates app.log past 5 MiB (only when `rotate`: a process that may not be
// the running kiosk must not move that kiosk's log), opens it for appending
// (0600) and routes the log to it. When the file cannot be opened the log
// stays on stderr only.
void setupLog(const std::string& dataDir, bool rotate = true);

// Size at which app.log is moved to app.log.1 at start-up.
inline constexpr long long kLogRotateBytes = 5LL * 1024 * 1024;

// For tests: the line prefix for a given time.
std::string logTimestamp(std::time_t t);

}  // namespace ovrin
