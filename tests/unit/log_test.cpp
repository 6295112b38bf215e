#include "core/log.hpp"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <regex>
#include <thread>
#include <vector>

#include "support/tempdir.hpp"

using ovrin::testing::readFile;
using ovrin::testing::TempDir;
using ovrin::testing::writeFile;

TEST(Log, TimestampFormat) {
    std::tm tm{};
    tm.tm_year = 2025 - 1900;
    tm.tm_mon = 2;
    tm.tm_mday = 7;
    tm.tm_hour = 9;
    tm.tm_min = 5;
    tm.tm_sec = 2;
    tm.tm_isdst = -1;
    EXPECT_EQ(ovrin::logTimestamp(std::mktime(&tm)), "2025/03/07 09:05:02");
}

TEST(Log, RotatesOnlyPastFiveMiB) {
    for (long long size : {ovrin::kLogRotateBytes, ovrin::kLogRotateBytes + 1}) {
        TempDir dir;
        writeFile(dir / "app.log", std::string(static_cast<size_t>(size), 'x'));
        writeFile(dir / "app.log.1", "older");
        ovrin::setupLog(dir.str());
        ovrin::logLine("after");
        bool rotated = size > ovrin::kLogRotateBytes;
        EXPECT_EQ(std::filesystem::file_size(dir / "app.log.1"), rotated ? static_cast<uintmax_t>(size) : 5u) << size;
        auto log = readFile(dir / "app.log");
        EXPECT_EQ(log.size(), (rotated ? 0 : static_cast<size_t>(size)) + 20 + 6) << size;
        EXPECT_TRUE(log.ends_with(" after\n"));
    }
}

TEST(Log, NewFileIsPrivateAndLinesStayWhole) {
    TempDir dir;
    ovrin::setupLog(dir.str());
#ifndef _WIN32  // owner-only modes are a POSIX notion
    struct stat sb {};
    ASSERT_EQ(::stat((dir / "app.log").c_str(), &sb), 0);
    EXPECT_EQ(sb.st_mode & 0777, 0600u);
#endif

    std::vector<std::thread> ts;
    for (int t = 0; t < 4; ++t)
        ts.emplace_back([t] {
            for (int i = 0; i < 200; ++i) ovrin::logf("thread {} line {} {}", t, i, std::string(300, 'a' + t));
        });
    for (auto& th : ts) th.join();
    std::istringstream in(readFile(dir / "app.log"));
    std::regex line(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d thread (\d) line \d+ ([a-d])\2{299})");
    int n = 0;
    for (std::string l; std::getline(in, l); ++n) ASSERT_TRUE(std::regex_match(l, line)) << l.substr(0, 80);
    EXPECT_EQ(n, 800);
}

// A log line is one line whatever its message holds: control characters
// (from a cloud reply, a box's error) are written as escapes, so no text can
// forge a line of its own. Other bytes pass unchanged.
TEST(Log, ControlCharactersAreEscaped) {
    TempDir dir;
    ovrin::setupLog(dir.str());
    struct Case {
        std::string in, out;
    } cases[] = {
        {"a\nb", "a\\nb"},
        {"name\r\n2025/01/01 00:00:00 kiosk uzildi", "name\\r\\n2025/01/01 00:00:00 kiosk uzildi"},
        {"tab\there", "tab\\there"},
        {std::string("nul\0end", 7), "nul\\x00end"},
        {"\x1b[31mred\x7f\x1f", "\\x1b[31mred\\x7f\\x1f"},
        {"Osh Markazi · «Chilonzor» C:\\n", "Osh Markazi · «Chilonzor» C:\\n"},
    };
    for (const auto& c : cases) ovrin::logLine(c.in);
    std::istringstream in(readFile(dir / "app.log"));
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    ASSERT_EQ(lines.size(), std::size(cases));
    for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i].substr(20), cases[i].out);
}
