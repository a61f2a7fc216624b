// Starts real ferlane processes: the second start hands its wish to the first and ends without
// leaving a trace of its own.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/Paths.h"

extern char** environ;
using namespace std::chrono_literals;

namespace {

class FerlaneProcess : public ::testing::Test {
protected:
    void SetUp() override {
        exe_ = std::string(KA_BINARY_DIR) + "/app/ferlane";
        char tmpl[] = "/tmp/ka-ferlane-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        ::chmod(dir_.c_str(), 0700);
        // A storage that holds an installation date: the copies start normally and never reach
        // the first-start dialog.
        storage_ = dir_ + "/storage";
        ::mkdir(storage_.c_str(), 0700);
        std::ofstream(storage_ + "/ferlane.dat") << "[MAIN]\r\ns_INSTALLDATE=2024-01-01, 10:00:00\r\ns_LANGUAGE=GB\r\n";
    }
    void TearDown() override {
        for (pid_t p : started_) {
            ::kill(p, SIGKILL);
            ::waitpid(p, nullptr, 0);
        }
        std::string cmd = "rm -rf '" + dir_ + "'";
        ASSERT_EQ(system(cmd.c_str()), 0);
    }

    pid_t start(const std::vector<std::string>& args) {
        std::vector<std::string> env = {"TMPDIR=" + dir_, "XDG_RUNTIME_DIR=" + dir_, "QT_QPA_PLATFORM=offscreen",
                                        "HOME=" + dir_, "ASAN_OPTIONS=detect_leaks=0"};
        std::vector<std::string> argv = {exe_};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<char*> a, e;
        for (auto& s : argv) a.push_back(s.data());
        a.push_back(nullptr);
        for (auto& s : env) e.push_back(s.data());
        e.push_back(nullptr);
        pid_t pid = -1;
        EXPECT_EQ(posix_spawn(&pid, exe_.c_str(), nullptr, nullptr, a.data(), e.data()), 0);
        started_.push_back(pid);
        return pid;
    }

    // Waits (bounded) for the process to end; returns its exit status or -1.
    int waitExit(pid_t pid, std::chrono::milliseconds bound) {
        auto end = std::chrono::steady_clock::now() + bound;
        while (std::chrono::steady_clock::now() < end) {
            int st = 0;
            if (::waitpid(pid, &st, WNOHANG) == pid) {
                started_.erase(std::find(started_.begin(), started_.end(), pid));
                return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
            }
            std::this_thread::sleep_for(10ms);
        }
        return -1;
    }

    std::string log() {
        std::string s;
        ka::platform::readFile(dir_ + "/ferlane.log", s);
        return s;
    }

    bool waitFor(const std::function<bool()>& pred, std::chrono::milliseconds bound) {
        auto end = std::chrono::steady_clock::now() + bound;
        while (!pred()) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(20ms);
        }
        return true;
    }

    static size_t count(const std::string& hay, const std::string& needle) {
        size_t n = 0;
        for (size_t p = hay.find(needle); p != std::string::npos; p = hay.find(needle, p + 1)) ++n;
        return n;
    }

    std::string storageArg() const { return "--storage=" + storage_; }

    std::string exe_, dir_, storage_;
    std::vector<pid_t> started_;
};

}  // namespace

TEST_F(FerlaneProcess, SecondStartHandsItsWishToTheRunningCopyAndLeavesNoTrace) {
    // Started with the desktop session: no login (the login against a service is run_login_test).
    pid_t first = start({"--noupdate", "--autostart", storageArg()});
    ASSERT_TRUE(waitFor([&] { return log().find("START TIMER") != std::string::npos; }, 60s)) << log();
    // The start timer has run its course.
    ASSERT_TRUE(waitFor([&] { return log().find("DON'T START ONLINE APPLICATION") != std::string::npos; }, 30s))
        << log();
    const std::string before = log();

    // Autostart: the running copy shows its window with the preferences page.
    pid_t second = start({"-autostart"});
    EXPECT_EQ(waitExit(second, 60s), 0);
    ASSERT_TRUE(waitFor([&] { return log().find("SHOW PREFS PANEL") != std::string::npos; }, 10s)) << log();

    const std::string after = log();
    EXPECT_EQ(after.rfind(before, 0), 0u) << "the second copy changed what was logged before";
    EXPECT_EQ(count(after, "START ONLINE-APPLICATION"), 1u) << "the second copy wrote no banner";
    const std::string added = after.substr(before.size());
    // The running copy traces the wish it received before acting on it.
    const auto wish = added.find("MESSAGE FROM OTHER INSTANCE: KA_KESTRUNE_SHOW_EXISTENT_WINDOW");
    ASSERT_NE(wish, std::string::npos) << added;
    EXPECT_LT(wish, added.find("SHOW PREFS PANEL"));

    // The running copy closes politely on SIGTERM and saves its log.
    ::kill(first, SIGTERM);
    EXPECT_EQ(waitExit(first, 30s), 0);
    EXPECT_NE(log().find("SYSTEM SHUTDOWN. (EndSession)"), std::string::npos);
    EXPECT_NE(log().find("SAVING LOG."), std::string::npos);

    // With nobody running, the next start is a normal one (the lock and socket are free again).
    pid_t third = start({"--autostart", storageArg()});
    ASSERT_TRUE(waitFor([&] { return count(log(), "START TIMER") == 2; }, 60s)) << log();
    ::kill(third, SIGTERM);
    EXPECT_EQ(waitExit(third, 30s), 0);
}

TEST_F(FerlaneProcess, HelpAndVersionPrintAndEnd) {
    EXPECT_EQ(waitExit(start({"--help"}), 30s), 0);
    EXPECT_EQ(waitExit(start({"--version"}), 30s), 0);
    EXPECT_EQ(log(), "");  // neither touches the log
}
