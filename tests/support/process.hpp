#pragma once
// Runs the built executable with a chosen environment, for launcher tests.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/tempdir.hpp"

namespace ovrin::testing {

// The executable under test, $OVRIN_BIN: the one this build made, as CTest
// hands it over (for the Windows edition a script that runs ovrin.exe under
// wine, with OVRIN_BIN_WINDOWS=1). Taken at run time so that no compile line
// names an absolute path; a run without it fails the test that asked.
inline std::string binaryUnderTest() {
    const char* b = std::getenv("OVRIN_BIN");
    if (!b || !*b)
        throw std::runtime_error(
            "OVRIN_BIN is not set: run the tests through ctest, or set it to the ovrin executable");
    return b;
}
inline bool windowsBinary() {
    const char* w = std::getenv("OVRIN_BIN_WINDOWS");
    return w && *w && std::string(w) != "0";
}
// A path as the binary names it: under wine the root is drive Z:.
inline std::string binaryPath(const std::filesystem::path& p) {
    if (!windowsBinary()) return p.string();
    std::string w = "Z:" + p.string();
    for (auto& c : w)
        if (c == '/') c = '\\';
    return w;
}
// The folder in which the binary makes its data folder "Ovrin": `tmp`/share,
// handed over as XDG_DATA_HOME, for the Linux build. Wine sets LOCALAPPDATA
// itself for a program started from Linux, so ovrin.exe keeps its data in
// the prefix's own folder (OVRIN_BIN_DATA_HOME), emptied here of an earlier
// test's folder.
inline std::filesystem::path dataHome(const std::filesystem::path& tmp) {
    if (!windowsBinary()) return tmp / "share";
    const char* home = std::getenv("OVRIN_BIN_DATA_HOME");
    std::filesystem::path p = home && *home ? home : (tmp / "share").string();
    std::error_code ec;
    std::filesystem::remove_all(p / "Ovrin", ec);
    return p;
}
// Waits stretched for a binary that first has to start wine.
inline std::chrono::milliseconds patience(std::chrono::milliseconds d) { return windowsBinary() ? d * 8 : d; }

struct Proc {
    pid_t pid = -1;
    std::filesystem::path out, err;
    int status = -1;

    // Exit status, or -1 when it did not end within `limit`.
    int wait(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        auto end = std::chrono::steady_clock::now() + patience(limit);
        while (std::chrono::steady_clock::now() < end) {
            int st = 0;
            pid_t r = ::waitpid(pid, &st, WNOHANG);
            if (r == pid) {
                status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
                pid = -1;
                return status;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return -1;
    }
    void kill() {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
            pid = -1;
        }
    }
    std::string stdoutText() const { return readFile(out); }
    std::string stderrText() const { return readFile(err); }
    ~Proc() { kill(); }
};

// Starts `bin` with exactly `env` (plus PATH, when it has none) and the given arguments; its
// output goes to files in `dir`, its standard error to `stderrFd` instead
// when that is given.
inline std::unique_ptr<Proc> spawn(const std::string& bin, const std::vector<std::string>& args,
                                   const std::map<std::string, std::string>& env, const std::filesystem::path& dir,
                                   const std::string& cwd = "", int stderrFd = -1) {
    static int n = 0;
    auto p = std::make_unique<Proc>();
    ++n;
    p->out = dir / ("out" + std::to_string(n) + ".txt");
    p->err = dir / ("err" + std::to_string(n) + ".txt");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, p->out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (stderrFd >= 0) posix_spawn_file_actions_adddup2(&fa, stderrFd, 2);
    else posix_spawn_file_actions_addopen(&fa, 2, p->err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
    // Only the three standard descriptors: nothing the test runner holds.
    posix_spawn_file_actions_addclosefrom_np(&fa, 3);
    std::vector<std::string> argv{bin};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> envs;
    // The caller's PATH when it gives one (a stand-in opener first, say).
    if (!env.contains("PATH"))
        envs.push_back("PATH=" + std::string(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin"));
    for (const auto& [k, v] : env) envs.push_back(k + "=" + v);
    std::vector<char*> a, e;
    for (auto& s : argv) a.push_back(s.data());
    a.push_back(nullptr);
    for (auto& s : envs) e.push_back(s.data());
    e.push_back(nullptr);
    if (::posix_spawn(&p->pid, bin.c_str(), &fa, nullptr, a.data(), e.data()) != 0) p->pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    return p;
}

}  // namespace ovrin::testing
