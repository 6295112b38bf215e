// The built executable: options, exit statuses, data folder, log, and the
// single-instance guard. Also run against ovrin.exe under wine (OVRIN_BIN).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <regex>

#include "support/http_client.hpp"
#include "support/process.hpp"

using namespace ovrin::testing;
using namespace std::chrono_literals;

namespace {

class Launcher : public ::testing::Test {
protected:
    // Must stay above `share`, whose initial value is made from it.
    TempDir tmp;
    std::filesystem::path share = dataHome(tmp.path);
    // No display, an empty runtime folder of its own, a data folder of its
    // own (`share`/Ovrin), and a browser opener that does nothing.
    std::map<std::string, std::string> env() {
        // env() may run several times in a test, so it accepts what is already there. Every call
        // gives the same folders, which is how a second kiosk comes to meet the first one's guard.
        std::filesystem::create_directories(tmp / "run");
        std::filesystem::create_directories(tmp / "bin");
        auto opener = tmp / "bin/xdg-open";
        if (!std::filesystem::exists(opener)) {
            writeFile(opener, "#!/bin/sh\nexit 0\n");
            std::filesystem::permissions(opener, std::filesystem::perms::owner_all);
        }
        std::map<std::string, std::string> e{{"XDG_RUNTIME_DIR", (tmp / "run").string()},
                                             {"XDG_DATA_HOME", share.string()},
                                             {"PATH", (tmp / "bin").string() + ":/usr/bin:/bin"},
                                             {"OVRIN_CLOUD", "http://127.0.0.1:9"},
                                             {"HOME", tmp.str()}};
        // A copy for the caller, so a test can change entries without touching later calls.
        return e;
    }
    // Waits for the start-up line and gives the port it names.
    unsigned short waitForStart(Proc& p) {
        // The bracket must close right after Tesvo=false, so a line that also names a printer
        // doesn't match. The cloud address is matched exactly too, which CloudAddressOrder relies
        // on.
        std::regex re(R"(Ovrin 1\.0\.0: http://127\.0\.0\.1:(\d+) \(bulut http://127\.0\.0\.1:9, Tesvo=false\))");
        // Each pass sleeps 10 ms, hence the division: 5000 ms makes 500 passes.
        for (int i = 0; i < patience(5000ms).count() / 10; ++i) {
            std::smatch m;
            std::string err = p.stderrText();
            if (std::regex_search(err, m, re)) return static_cast<unsigned short>(std::stoi(m[1]));
            std::this_thread::sleep_for(10ms);
        }
        // 0 is never a port the kiosk listens on, so it stands for no start line in time.
        return 0;
    }
};

}  // namespace

TEST_F(Launcher, VersionTouchesNothing) {
    auto p = spawn(binaryUnderTest(), {"-version"}, env(), tmp.path);
    EXPECT_EQ(p->wait(), 0);
    EXPECT_EQ(p->stdoutText(), "1.0.0\n");
    EXPECT_FALSE(std::filesystem::exists(share / "Ovrin"));
    // env() has created the folder, so this looks at a real, empty one.
    EXPECT_TRUE(std::filesystem::is_empty(tmp / "run"));  // no guard taken
}

TEST_F(Launcher, CommandLineStatuses) {
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string stderrHas;
    } cases[] = {
        {{"-h"}, 0, "Ovrin servisi manzili"},
        {{"--help"}, 0, "to'liq ekran emas, oddiy oyna"},
        {{"-nope"}, 2, "flag provided but not defined: -nope"},
        {{"--cloud"}, 2, "flag needs an argument"},
        {{"-windowed=perhaps"}, 2, "invalid boolean value"},
    };
    // Help ends with 0 and a bad option with 2, but both write to stderr and both list the
    // options.
    for (const auto& c : cases) {
        auto p = spawn(binaryUnderTest(), c.args, env(), tmp.path);
        EXPECT_EQ(p->wait(), c.status) << c.args[0];
        std::string err = p->stderrText();
        EXPECT_NE(err.find(c.stderrHas), std::string::npos) << c.args[0] << ": " << err;
        EXPECT_NE(err.find("versiya"), std::string::npos) << c.args[0];  // the option list follows
    }
    // All the runs share one data folder, so a single look after the loop covers them all.
    EXPECT_FALSE(std::filesystem::exists(share / "Ovrin"));
}

TEST_F(Launcher, StartsServesAndGuardsASecondStart) {
    auto first = spawn(binaryUnderTest(), {}, env(), tmp.path);
    unsigned short port = waitForStart(*first);
    ASSERT_NE(port, 0) << first->stderrText();

    auto r = get(port, "/local/state");
    EXPECT_EQ(r.status, 200);
    EXPECT_NE(r.body.find("\"cloud\":\"http://127.0.0.1:9\""), std::string::npos);

    auto data = share / "Ovrin";
    struct stat sb {};
    ASSERT_EQ(::stat(data.c_str(), &sb), 0);
    // The mask drops the file type bits and leaves the permissions: the owner alone may enter.
    // Windows has no such modes to compare.
    if (!windowsBinary()) {
        EXPECT_EQ(sb.st_mode & 0777, 0700u);
    }
    std::string log;
    // Waits for the browser line, then checks the start line in the same text. The log is read
    // anew each time because the kiosk is still writing it.
    for (int i = 0; i < patience(3000ms).count() / 10 && log.find("brauzerda") == std::string::npos; ++i) {
        std::this_thread::sleep_for(10ms);
        log = readFile(data / "app.log");
    }
    EXPECT_NE(log.find("Ovrin 1.0.0: http://127.0.0.1:" + std::to_string(port)), std::string::npos);
    EXPECT_NE(log.find("WebView2 yo'q — brauzerda ochiladi"), std::string::npos) << log;  // no display here

    // Same runtime folder as the first, so this one finds the guard taken. It ends with 0, as a
    // second start is no error, and leaves its reason in the shared log.
    auto second = spawn(binaryUnderTest(), {}, env(), tmp.path);
    EXPECT_EQ(second->wait(), 0);
    EXPECT_NE(readFile(data / "app.log").find("ovrin allaqachon ochiq — ikkinchi nusxa yopildi"), std::string::npos);
    EXPECT_EQ(get(port, "/local/state").status, 200);  // the first is unaffected
    EXPECT_EQ(first->wait(200ms), -1);                  // browser mode never ends by itself
}

TEST_F(Launcher, FatalStartErrorsExitOne) {
    auto e = env();
    e["OVRIN_LISTEN"] = "not-an-address";
    auto p = spawn(binaryUnderTest(), {}, e, tmp.path);
    EXPECT_EQ(p->wait(), 1);
    EXPECT_NE(p->stderrText().find("listen tcp not-an-address"), std::string::npos) << p->stderrText();

    // A fresh environment drops the bad listen address, so only the web folder can stop this
    // start.
    e = env();
    e["OVRIN_WEB_DIR"] = binaryPath(tmp / "missing");
    p = spawn(binaryUnderTest(), {}, e, tmp.path);
    EXPECT_EQ(p->wait(), 1);
    EXPECT_NE(readFile(share / "Ovrin/app.log").find("missing"), std::string::npos);
}

TEST_F(Launcher, CloudAddressOrder) {
    auto e = env();
    e["OVRIN_CLOUD"] = "   ";
    // Port 0 lets the system pick a free one, which the start line then names.
    e["OVRIN_LISTEN"] = "127.0.0.1:0";
    auto p = spawn(binaryUnderTest(), {"-cloud", " http://127.0.0.1:9// "}, e, tmp.path);
    EXPECT_NE(waitForStart(*p), 0) << p->stderrText();  // the line names the trimmed -cloud value
}
