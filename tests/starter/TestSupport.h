// Shared helpers of the starter tests: a private folder with a copy of the dummy program, real
// processes started and always cleaned up, and the starter run with its output captured.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <poll.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/Process.h"

extern char** environ;

namespace katest {

namespace fs = std::filesystem;

// Polls pred every 10 ms for at most `ms` of real time.
template <class Pred>
bool waitFor(Pred pred, int ms) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

inline bool processAlive(pid_t pid) {
    // A zombie has no program path any more: it counts as gone.
    return ::kill(pid, 0) == 0 && !ka::platform::processExePath(pid).empty();
}

inline std::string readAll(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::ostringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// Lines of a dummy's record file, each split at tabs.
inline std::vector<std::vector<std::string>> readRecords(const std::string& path) {
    std::vector<std::vector<std::string>> out;
    std::istringstream lines(readAll(path));
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> fields;
        size_t pos = 0;
        for (;;) {
            size_t tab = line.find('\t', pos);
            fields.push_back(line.substr(pos, tab - pos));
            if (tab == std::string::npos) break;
            pos = tab + 1;
        }
        out.push_back(fields);
    }
    return out;
}

struct RunResult {
    std::string output;
    int exitCode = -1;
};

// Runs argv (argv[0] a full path) with standard output captured; kills it after `ms`.
inline RunResult runCaptured(const std::vector<std::string>& argv, int ms = 30000) {
    RunResult res;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return res;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    int rc = posix_spawn(&pid, argv[0].c_str(), &fa, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    ::close(fds[1]);
    if (rc != 0) {
        ::close(fds[0]);
        return res;
    }
    // Read until the program has ended, not until end of file: what it started may keep the
    // pipe open.
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    char buf[4096];
    int status = 0;
    bool ended = false;
    for (;;) {
        pollfd p{fds[0], POLLIN, 0};
        if (::poll(&p, 1, ended ? 0 : 20) > 0) {
            ssize_t n = ::read(fds[0], buf, sizeof buf);
            if (n > 0) {
                res.output.append(buf, static_cast<size_t>(n));
                continue;
            }
            if (n == 0) break;
        }
        if (ended) break;
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            ended = true;
            continue;
        }
        if (std::chrono::steady_clock::now() > end) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            ADD_FAILURE() << "timed out: " << argv[0];
            break;
        }
    }
    ::close(fds[0]);
    res.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return res;
}

// A private folder holding a copy of the dummy program; on tear-down every process that runs a
// program from the folder is killed and reaped, and the folder is removed.
class ProcessFixture : public ::testing::Test {
protected:
    void SetUp() override {
        std::string templ = (fs::temp_directory_path() / "ka-starter-XXXXXX").string();
        ASSERT_NE(::mkdtemp(templ.data()), nullptr);
        dir_ = templ;
    }

    void TearDown() override {
        for (const auto& p : ka::platform::listProcesses()) {
            if (p.exePath.rfind(dir_ + "/", 0) == 0) ::kill(p.pid, SIGKILL);
        }
        for (pid_t pid : children_) {
            waitFor([&] {
                int code;
                return ka::platform::pollChild(pid, code) == ka::platform::ChildState::Ended;
            }, 5000);
        }
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    // Copies the dummy to `relative` inside the folder and returns its full path.
    std::string installDummy(const std::string& relative) {
        fs::path target = fs::path(dir_) / relative;
        fs::create_directories(target.parent_path());
        fs::copy_file(KA_DUMMY_EXE, target, fs::copy_options::overwrite_existing);
        fs::permissions(target, fs::perms::owner_all);
        return target.string();
    }

    // Starts a child process and remembers it for reaping.
    pid_t startChild(const std::vector<std::string>& argv) {
        ka::platform::ResolvedCommand cmd;
        cmd.program = argv[0];
        cmd.argv = argv;
        pid_t pid = 0;
        EXPECT_EQ(ka::platform::spawnProcess(cmd, pid), 0);
        if (pid > 0) children_.push_back(pid);
        return pid;
    }

    void rememberChild(pid_t pid) { children_.push_back(pid); }

    std::string path(const std::string& relative) const { return (fs::path(dir_) / relative).string(); }

    std::string dir_;
    std::vector<pid_t> children_;
};

}  // namespace katest
