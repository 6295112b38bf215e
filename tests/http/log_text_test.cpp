// What the cloud sends reaches the log as text inside one line.
#include <gtest/gtest.h>

#include "support/fake_cloud.hpp"

using namespace ovrin;
using namespace ovrin::testing;

TEST(LogText, CloudNamesCannotForgeALogLine) {
    FakeCloud cloud;
    // In a raw string \r\n is a JSON escape, so the names hold real line breaks only once the
    // reply is parsed.
    cloud.on(
        "POST", "/api/v1/devices/pair",
        Reply::json(200, R"({"deviceToken":"t","device":{"id":"dev-1","name":"K\r\n2025/01/01 00:00:00 kiosk uzildi"},)"
                         R"("organization":{"name":"Osh\nMarkazi","branch":{"name":"B"}}})"));
    Kiosk k(cloud.url());
    ::testing::internal::CaptureStderr();
    auto r = k.call("POST", "/local/pair", R"({"code":"ABC123"})");
    std::string log = ::testing::internal::GetCapturedStderr();
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_TRUE(log.ends_with(" kod bilan ulandi: Osh\\nMarkazi · K\\r\\n2025/01/01 00:00:00 kiosk uzildi (dev-1)\n"))
        << log;
    // The one newline is the line's own end; the made-up entry stays inside it as visible \r\n
    // text.
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
}
