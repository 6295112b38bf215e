// kiosk.json through power cuts: the real ovrin process is killed with
// SIGKILL again and again while pairings and unpairings are being saved.
// After each kill the file must hold exactly one of the states that were
// saved (never a mixture, never an empty or half-written file), and the
// next start must come up in that state.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <random>
#include <regex>
#include <set>
#include <thread>

#include "kiosk/store.hpp"
#include "support/fake_cloud.hpp"
#include "support/process.hpp"
#include "support/tempdir.hpp"

extern char** environ;

using namespace ovrin;
using namespace ovrin::testing;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

struct Child {
    pid_t pid = -1;
    unsigned short port = 0;
    std::thread drain;
};

// Starts ovrin without a display (browser mode, BROWSER=true opens nothing)
// and reads its port from the start-up log line.
Child startOvrin(const std::string& cloud, const fs::path& home) {
    Child c;
    int pipeFd[2];
    if (::pipe2(pipeFd, O_CLOEXEC) != 0) return c;
    std::vector<std::string> env = {"XDG_DATA_HOME=" + (home / "data").string(),
                                    "XDG_RUNTIME_DIR=" + (home / "run").string(),
                                    "HOME=" + home.string(),
                                    "OVRIN_LISTEN=127.0.0.1:0",
                                    "BROWSER=true",
                                    "PATH=/usr/bin:/bin"};
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string bin = binaryUnderTest(), flag = "-cloud", url = cloud;
    char* argv[] = {bin.data(), flag.data(), url.data(), nullptr};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, pipeFd[1], 2);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    if (::posix_spawn(&c.pid, bin.c_str(), &fa, nullptr, argv, envp.data()) != 0) c.pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    ::close(pipeFd[1]);
    std::string seen;
    std::regex line(R"(Ovrin \S+: http://127\.0\.0\.1:(\d+) \(bulut )");
    auto until = std::chrono::steady_clock::now() + 10s;
    std::smatch m;
    while (c.pid > 0 && std::chrono::steady_clock::now() < until) {
        pollfd p{pipeFd[0], POLLIN, 0};
        if (::poll(&p, 1, 200) <= 0) continue;
        char buf[1024];
        auto n = ::read(pipeFd[0], buf, sizeof buf);
        if (n <= 0) break;
        seen.append(buf, static_cast<std::size_t>(n));
        if (std::regex_search(seen, m, line)) {
            c.port = static_cast<unsigned short>(std::stoi(m[1]));
            break;
        }
    }
    // Keeps the log pipe flowing until the process is gone.
    c.drain = std::thread([fd = pipeFd[0]] {
        char buf[4096];
        while (::read(fd, buf, sizeof buf) > 0) {
        }
        ::close(fd);
    });
    return c;
}

void killChild(Child& c) {
    ::kill(c.pid, SIGKILL);
    int st = 0;
    ::waitpid(c.pid, &st, 0);
    if (c.drain.joinable()) c.drain.join();
}

// One POST that tolerates the process dying under it; the status or 0.
int post(unsigned short port, const std::string& path, const std::string& body) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    int status = 0;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
        std::string req = "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nContent-Length: " +
                          std::to_string(body.size()) + "\r\n\r\n" + body;
        if (::send(fd, req.data(), req.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(req.size())) {
            std::string in;
            char buf[4096];
            ssize_t n;
            while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) in.append(buf, static_cast<std::size_t>(n));
            if (in.starts_with("HTTP/1.1 ")) status = std::atoi(in.c_str() + 9);
        }
    }
    ::close(fd);
    return status;
}

}  // namespace

TEST(KioskJsonCrashSafety, SigkillDuringSavesLeavesOneSavedState) {
    FakeCloud cloud;
    std::mutex mu;
    std::set<std::string> saved = {kiosk::encodeState({})};  // the file's only legal contents
    std::atomic<int> issued{0};
    cloud.on("POST", "/api/v1/devices/pair", [&](const Seen&) {
        int n = ++issued;
        std::string id = std::to_string(n);
        // Long texts, so a torn write would show in the middle of a member.
        std::string pad(1500, static_cast<char>('a' + n % 26));
        kiosk::State st{"tok-" + id + pad,           "dev-" + id, "Kiosk " + id, "Org " + id + " & Co",
                        n % 2 ? "Branch " + id : "", false};
        {
            std::lock_guard lk(mu);
            saved.insert(kiosk::encodeState(st));
        }
        nlohmann::json org = {{"name", st.OrgName}};
        if (!st.BranchName.empty()) org["branch"] = {{"name", st.BranchName}};
        nlohmann::json body = {{"deviceToken", st.DeviceToken},
                               {"device", {{"id", st.DeviceID}, {"name", st.DeviceName}}},
                               {"organization", org}};
        return Reply::json(200, body.dump());
    });
    cloud.on("POST", "/api/v1/devices/unpair", Reply::json(200, "{}"));

    TempDir home;
    fs::create_directories(home / "data");
    fs::create_directories(home / "run");
    fs::permissions(home / "run", fs::perms::owner_all);
    const fs::path file = home.path / "data" / "Ovrin" / "kiosk.json";

    std::mt19937 rng(7);
    constexpr int kKills = 30;
    std::atomic<int> acks{0};
    int pairedStarts = 0;
    for (int round = 0; round < kKills; ++round) {
        Child c = startOvrin(cloud.url(), home.path);
        ASSERT_GT(c.pid, 0);
        ASSERT_NE(c.port, 0) << "ovrin did not start, round " << round;

        // The state it came up in is the state of the file it found.
        if (fs::exists(file)) {
            std::string text = readFile(file);
            kiosk::State onDisk = kiosk::decodeState(text);
            auto r = rawRequest(c.port, "GET", "/local/state");
            auto st = nlohmann::json::parse(r.body);
            EXPECT_EQ(st["paired"].get<bool>(), !onDisk.DeviceToken.empty()) << "round " << round;
            EXPECT_EQ(st["orgName"].get<std::string>(), onDisk.OrgName) << "round " << round;
            if (!onDisk.DeviceToken.empty()) ++pairedStarts;
        }

        std::atomic<bool> stop{false};
        std::vector<std::thread> savers;
        for (int w = 0; w < 3; ++w) {
            savers.emplace_back([&, w] {
                for (int i = 0; !stop; ++i) {
                    bool pair = (i + w) % 3 != 0;
                    int s =
                        pair ? post(c.port, "/local/pair", R"({"code":"ABC123"})") : post(c.port, "/local/unpair", "");
                    if (s == 200) ++acks;
                    if (s == 0) return;  // the process is gone
                }
            });
        }
        // Kill once saves are under way, at a random point among them.
        int before = acks.load();
        auto until = std::chrono::steady_clock::now() + 5s;
        while (acks.load() == before && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(2ms);
        std::this_thread::sleep_for(std::chrono::milliseconds(rng() % 120));
        killChild(c);
        stop = true;
        for (auto& t : savers) t.join();

        ASSERT_TRUE(fs::exists(file)) << "no kiosk.json after saves, round " << round;
        std::string text = readFile(file);
        {
            std::lock_guard lk(mu);
            EXPECT_TRUE(saved.count(text)) << "round " << round << ": kiosk.json holds no saved state (" << text.size()
                                           << " bytes): " << text.substr(0, 120);
        }
        EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    }
    EXPECT_GT(acks.load(), kKills);  // saves really ran between the kills
    std::printf("[ figures ] %d kills, %d pairings issued, %d saves answered, %d restarts found a pairing\n", kKills,
                issued.load(), acks.load(), pairedStarts);
}
