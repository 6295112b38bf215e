// The local service as the built executable runs it, driven over loopback
// from outside: pairing by code, the relay with the stored token, a refused
// token, the Origin guard, and the state kept across a restart. Also run
// against ovrin.exe under wine (OVRIN_BIN).
#include <gtest/gtest.h>

#include <regex>

#include "support/fake_cloud.hpp"
#include "support/process.hpp"

using namespace ovrin::testing;
using namespace std::chrono_literals;
using ovrin::kiosk::json;

namespace {

class ServiceProcess : public ::testing::Test {
protected:
    TempDir tmp;
    std::filesystem::path share = dataHome(tmp.path);
    FakeCloud cloud;

    std::unique_ptr<Proc> start() {
        std::filesystem::create_directories(tmp / "run");
        std::map<std::string, std::string> env{{"XDG_RUNTIME_DIR", (tmp / "run").string()},
                                               {"XDG_DATA_HOME", share.string()},
                                               {"PATH", (tmp / "bin").string() + ":/usr/bin:/bin"},
                                               {"OVRIN_CLOUD", cloud.url()},
                                               {"HOME", tmp.str()}};
        std::filesystem::create_directories(tmp / "bin");
        writeFile(tmp / "bin/xdg-open", "#!/bin/sh\nexit 0\n");
        std::filesystem::permissions(tmp / "bin/xdg-open", std::filesystem::perms::owner_all);
        auto p = spawn(binaryUnderTest(), {}, env, tmp.path);
        std::regex re(R"(Ovrin 1\.0\.0: http://127\.0\.0\.1:(\d+) )");
        for (int i = 0; i < patience(5000ms).count() / 10 && port == 0; ++i) {
            std::smatch m;
            std::string err = p->stderrText();
            if (std::regex_search(err, m, re)) port = static_cast<unsigned short>(std::stoi(m[1]));
            else std::this_thread::sleep_for(10ms);
        }
        return p;
    }
    RawReply call(const std::string& method, const std::string& target, const std::string& body = {},
                  const std::vector<std::string>& headers = {}) {
        return rawRequest(port, method, target, body, headers);
    }
    json state() { return json::parse(call("GET", "/local/state").body); }

    unsigned short port = 0;
};

const char* kPairReply = R"({"deviceToken":"tok-1","device":{"id":"dev-7","name":"Kiosk 7"},)"
                         R"("organization":{"name":"Osh Markazi","branch":{"name":"Chilonzor"}}})";

}  // namespace

TEST_F(ServiceProcess, PairsRelaysAndForgetsARefusedToken) {
    cloud.on("POST", "/api/v1/devices/pair", Reply::json(200, kPairReply));
    cloud.on("GET", "/api/v1/menu", Reply::json(200, R"({"menu":["osh"]})"));
    auto kiosk = start();
    ASSERT_NE(port, 0) << kiosk->stderrText();
    EXPECT_EQ(state()["paired"], false);

    auto own = "http://127.0.0.1:" + std::to_string(port);
    // Another site's page cannot pair the kiosk; its own page can.
    auto foreign = call("POST", "/local/pair", R"({"code":"ABC123"})", {"Origin: http://evil.test"});
    EXPECT_EQ(foreign.status, 403);
    EXPECT_TRUE(cloud.requests().empty());
    auto paired = call("POST", "/local/pair", R"({"code":"ABC123"})", {"Origin: " + own});
    EXPECT_EQ(paired.status, 200) << paired.body;
    EXPECT_EQ(state()["paired"], true);
    EXPECT_NE(readFile(share / "Ovrin/kiosk.json").find("\"deviceToken\": \"tok-1\""), std::string::npos);

    auto menu = call("GET", "/api/v1/menu");
    EXPECT_EQ(menu.status, 200);
    EXPECT_EQ(menu.body, R"({"menu":["osh"]})");
    auto relayed = cloud.requests("GET", "/api/v1/menu");
    ASSERT_EQ(relayed.size(), 1u);
    EXPECT_EQ(relayed[0].header("x-device-token"), "tok-1");

    // The paired state outlives the process.
    kiosk->kill();
    port = 0;
    kiosk = start();
    ASSERT_NE(port, 0) << kiosk->stderrText();
    EXPECT_EQ(state()["paired"], true);

    // A refused token of a code pairing is forgotten, on disk too.
    cloud.on("GET", "/api/v1/menu", Reply::json(401, R"({"message":"Qurilma topilmadi"})"));
    EXPECT_EQ(call("GET", "/api/v1/menu").status, 401);
    EXPECT_EQ(state()["paired"], false);
    EXPECT_EQ(readFile(share / "Ovrin/kiosk.json").find("tok-1"), std::string::npos);
}
