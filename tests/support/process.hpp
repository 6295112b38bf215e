#pragma once
// Runs the built executable with a chosen environment, for launcher tests.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "support/tempdir.hpp"

namespace ovrin::testing {

struct Proc {
    pid_t pid = -1;
    std::filesystem::path out, err;
    int status = -1;

    // Exit status, or -1 when it did not end within `limit`.
    int wait(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        auto end = std::chrono::steady_clock::now() + limit;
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
