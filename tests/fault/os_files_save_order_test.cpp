// kiosk.json through a power cut: the calls of one save, as the real ovrin
// makes them, recorded by a preloaded shim. Killing the process cannot show
// a missing flush (the page cache outlives it); the order of the calls can.
// The new file must be on disk before it takes kiosk.json's name, and the
// rename on disk before the save is answered.
#include <gtest/gtest.h>

#include <regex>
#include <sstream>

#include "support/fake_cloud.hpp"
#include "support/process.hpp"

using namespace ovrin::testing;
using namespace std::chrono_literals;

namespace {

// The calls that decide what a power cut leaves, in order: writes to the
// temporary file (run together), flushes (fsync or fdatasync alike), renames.
std::vector<std::string> durabilityCalls(const std::string& record) {
    static const std::regex call(R"(^(write|fsync|fdatasync|rename) (\S+)(?: (\S+))?( failed)?$)");
    std::vector<std::string> out;
    std::istringstream in(record);
    for (std::string line; std::getline(in, line);) {
        std::smatch m;
        if (!std::regex_match(line, m, call)) continue;
        std::string name = m[2];
        if (name != "kiosk.json" && name != "kiosk.json.tmp" && name != ".") continue;  // app.log, say
        std::string verb = m[1] == "fdatasync" ? "fsync" : std::string(m[1]);
        std::string step = verb + " " + name + (m[3].matched ? " " + m[3].str() : "") + m[4].str();
        if (verb == "write" && !out.empty() && out.back() == step) continue;
        out.push_back(step);
    }
    return out;
}

}  // namespace

TEST(KioskJsonSaveOrder, WriteFlushRenameFlushFolder) {
#ifdef OVRIN_TEST_SANITIZED
    GTEST_SKIP() << "a preloaded library comes before the sanitizer's runtime, which refuses to start";
#endif
    const char* shim = std::getenv("OVRIN_FILE_CALLS_SHIM");
    ASSERT_TRUE(shim && *shim) << "OVRIN_FILE_CALLS_SHIM is not set: run through ctest";

    FakeCloud cloud;
    cloud.on("POST", "/api/v1/devices/pair",
             Reply::json(200, R"({"deviceToken":"tok-1","device":{"id":"d","name":"K"},"organization":{"name":"O"}})"));
    TempDir tmp;
    namespace fs = std::filesystem;
    fs::create_directories(tmp / "run");
    fs::create_directories(tmp / "bin");
    writeFile(tmp / "bin/xdg-open", "#!/bin/sh\nexit 0\n");
    fs::permissions(tmp / "bin/xdg-open", fs::perms::owner_all);
    const fs::path folder = tmp / "share/Ovrin";
    const fs::path record = tmp / "calls.txt";
    std::map<std::string, std::string> env{{"XDG_RUNTIME_DIR", (tmp / "run").string()},
                                           {"XDG_DATA_HOME", (tmp / "share").string()},
                                           {"PATH", (tmp / "bin").string() + ":/usr/bin:/bin"},
                                           {"HOME", tmp.str()},
                                           {"OVRIN_CLOUD", cloud.url()},
                                           {"LD_PRELOAD", shim},
                                           {"OVRIN_FILE_CALLS", record.string()},
                                           {"OVRIN_FILE_CALLS_WATCH", folder.string()}};
    auto kiosk = spawn(binaryUnderTest(), {}, env, tmp.path);
    unsigned short port = 0;
    std::regex started(R"(Ovrin \S+: http://127\.0\.0\.1:(\d+) )");
    for (int i = 0; i < 500 && port == 0; ++i) {
        std::smatch m;
        std::string err = kiosk->stderrText();
        if (std::regex_search(err, m, started)) port = static_cast<unsigned short>(std::stoi(m[1]));
        else std::this_thread::sleep_for(10ms);
    }
    ASSERT_NE(port, 0) << kiosk->stderrText();
    // The shim watched the start: the store looked for kiosk.json there.
    ASSERT_NE(readFile(record).find("open kiosk.json r failed"), std::string::npos)
        << "the shim recorded nothing of the data folder:\n"
        << readFile(record);

    auto before = readFile(record).size();
    auto r = rawRequest(port, "POST", "/local/pair", R"({"code":"ABC123"})");
    ASSERT_EQ(r.status, 200) << r.body;
    std::string save = readFile(record).substr(before);  // the reply comes after the save
    EXPECT_EQ(durabilityCalls(save), (std::vector<std::string>{"write kiosk.json.tmp", "fsync kiosk.json.tmp",
                                                               "rename kiosk.json.tmp kiosk.json", "fsync ."}))
        << "the save's calls on " << folder << ":\n"
        << save;
    EXPECT_NE(readFile(folder / "kiosk.json").find("tok-1"), std::string::npos);
}
