// The program's main job, end to end: the real ferlane process logs in at the reference service
// (started on a free loopback port) and the browser command is called with the session address
// the service handed out. A second start reaches the running copy, which logs in again. The
// browser is a small program that records its arguments. Home, XDG folders, the temporary folder
// and the registry roots all live in a temporary folder; every wait is bounded; everything
// started is ended.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

std::string readAll(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);)
        if (!l.empty()) out.push_back(l);
    return out;
}

bool waitFor(const std::function<bool()>& pred, std::chrono::milliseconds bound) {
    const auto end = std::chrono::steady_clock::now() + bound;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

class RunLogin : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/ka-run-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        for (const char* sub : {"home", "config", "data", "cache", "runtime", "tmp", "storage", "reg-user",
                                "reg-machine", "reg-classes"})
            fs::create_directories(dir_ + "/" + sub);
        ::chmod((dir_ + "/runtime").c_str(), 0700);
        record_ = dir_ + "/browser.txt";

        // The service: every login also hands out a counter, which the program keeps at shutdown.
        const std::string script = dir_ + "/script.json";
        std::ofstream(script) << scriptJson();
        startService(script);

        std::ofstream(dir_ + "/storage/ferlane.dat")
            << "[MAIN]\r\n"
            << "s_INSTALLDATE=2024-01-01, 10:00:00\r\n"
            << "s_LANGUAGE=GB\r\n"
            << "s_URL=" << base_ << "\r\n"
            << "b_PING=0\r\n"  // no route trace to the public host
            << "b_SYSBROWSER=1\r\n"
            << "s_CUSTOMBROWSER=\"" << KA_RECORD_ARGS << "\" browser %1\r\n";
    }

    void TearDown() override {
        for (pid_t p : started_) {
            ::kill(p, SIGKILL);
            ::waitpid(p, nullptr, 0);
        }
        if (service_ > 0) {
            ::kill(service_, SIGTERM);
            if (!reaped(service_, 5s)) {
                ::kill(service_, SIGKILL);
                ::waitpid(service_, nullptr, 0);
            }
        }
        if (serviceOut_ >= 0) ::close(serviceOut_);
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    void startService(const std::string& script) {
        int fds[2];
        ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
        std::vector<std::string> args = {KA_PYTHON, KA_REFSERVICE, "--host", "127.0.0.1", "--port", "0", "--script", script};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        ASSERT_EQ(posix_spawn(&service_, KA_PYTHON, &fa, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&fa);
        ::close(fds[1]);
        serviceOut_ = fds[0];
        // "PORT <n>", then "BASE <url>".
        std::string out;
        const auto end = std::chrono::steady_clock::now() + 15s;
        while (out.find("BASE ") == std::string::npos || out.find('\n', out.find("BASE ")) == std::string::npos) {
            ASSERT_LT(std::chrono::steady_clock::now(), end) << "the service did not start: " << out;
            pollfd p{serviceOut_, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            char buf[256];
            const ssize_t n = ::read(serviceOut_, buf, sizeof buf);
            ASSERT_GT(n, 0) << "the service ended: " << out;
            out.append(buf, static_cast<size_t>(n));
        }
        const size_t b = out.find("BASE ") + 5;
        base_ = out.substr(b, out.find('\n', b) - b);
        ASSERT_EQ(base_.rfind("http://127.0.0.1:", 0), 0u) << base_;
    }

    // What the reference service answers.
    virtual std::string scriptJson() const {
        return R"({"login": {"jobs": ["SID {sid}", "ZAEHLER 17", "BROWSE {session_url}"]}})";
    }

    pid_t startFerlane(std::vector<std::string> args, const std::vector<std::string>& extraEnv = {}) {
        std::vector<std::string> env = {
            "HOME=" + dir_ + "/home",
            "XDG_CONFIG_HOME=" + dir_ + "/config",
            "XDG_DATA_HOME=" + dir_ + "/data",
            "XDG_DATA_DIRS=" + dir_ + "/data",
            "XDG_CACHE_HOME=" + dir_ + "/cache",
            "XDG_RUNTIME_DIR=" + dir_ + "/runtime",
            "TMPDIR=" + dir_ + "/tmp",
            "KA_REGISTRY_USER_ROOT=" + dir_ + "/reg-user",
            "KA_REGISTRY_MACHINE_ROOT=" + dir_ + "/reg-machine",
            "KA_REGISTRY_CLASSES_ROOT=" + dir_ + "/reg-classes",
            "KA_RECORD_FILE=" + record_,
            "QT_QPA_PLATFORM=offscreen",
            "ASAN_OPTIONS=detect_leaks=0",
            std::string("PATH=") + (getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin"),
        };
        env.insert(env.end(), extraEnv.begin(), extraEnv.end());
        const std::string exe = exe_.empty() ? std::string(KA_BINARY_DIR) + "/app/ferlane" : exe_;
        args.insert(args.begin(), exe);
        std::vector<char*> a, e;
        for (auto& s : args) a.push_back(s.data());
        a.push_back(nullptr);
        for (auto& s : env) e.push_back(s.data());
        e.push_back(nullptr);
        pid_t pid = -1;
        EXPECT_EQ(posix_spawn(&pid, exe.c_str(), nullptr, nullptr, a.data(), e.data()), 0);
        if (pid > 0) started_.push_back(pid);
        return pid;
    }

    // The exit status once the process ended within bound, else -1.
    int waitExit(pid_t pid, std::chrono::milliseconds bound) {
        int status = 0;
        if (!waitFor([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, bound)) return -1;
        started_.erase(std::remove(started_.begin(), started_.end(), pid), started_.end());
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    static bool reaped(pid_t pid, std::chrono::milliseconds bound) {
        return waitFor([&] { return ::waitpid(pid, nullptr, WNOHANG) == pid; }, bound);
    }

    // The browser calls so far: "browser", then the address.
    std::vector<std::string> browserCalls() { return lines(readAll(record_)); }
    std::string log() { return readAll(dir_ + "/tmp/ferlane.log"); }
    std::string storageArg() const { return "--storage=" + dir_ + "/storage"; }

    std::string dir_, record_, base_;
    std::string exe_;  // the program to start; the built ferlane unless set
    pid_t service_ = -1;
    int serviceOut_ = -1;
    std::vector<pid_t> started_;
};

TEST_F(RunLogin, LoginOpensTheSessionPageAndASecondStartLogsInAgain) {
    const std::string session = "browser\t" + base_ + "session/";

    pid_t first = startFerlane({"--noupdate", storageArg()});
    ASSERT_GT(first, 0);
    ASSERT_TRUE(waitFor([&] { return browserCalls().size() >= 1; }, 60s)) << log();
    std::vector<std::string> calls = browserCalls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].rfind(session, 0), 0u) << calls[0];
    EXPECT_GT(calls[0].size(), session.size()) << "the address names the session";
    EXPECT_EQ(calls[0].find('\t', session.size()), std::string::npos) << "the address is one argument";

    // A second start hands its wish to the running copy and ends; the copy logs in once more
    // (after the busy second of the first login) and gets a session of its own.
    std::this_thread::sleep_for(1200ms);
    pid_t second = startFerlane({storageArg()});
    EXPECT_EQ(waitExit(second, 30s), 0);
    ASSERT_TRUE(waitFor([&] { return browserCalls().size() >= 2; }, 30s)) << log();
    calls = browserCalls();
    EXPECT_EQ(calls[1].rfind(session, 0), 0u) << calls[1];
    EXPECT_NE(calls[1], calls[0]);
    EXPECT_NE(log().find("MESSAGE FROM OTHER INSTANCE: KA_KESTRUNE_START_ONLINE_APPLICATION"), std::string::npos) << log();

    // The polite close: the counter the server handed out is kept.
    ::kill(first, SIGTERM);
    EXPECT_EQ(waitExit(first, 30s), 0);
    EXPECT_NE(readAll(dir_ + "/storage/ferlane.dat").find("s_ZAEHLER=17"), std::string::npos)
        << readAll(dir_ + "/storage/ferlane.dat");
}

}  // namespace

namespace {

// The service offers a newer version whose program file is a small script that notes its
// arguments next to itself.
class RunUpdate : public RunLogin {
protected:
    std::string scriptJson() const override {
        return R"({"login": {"jobs": ["SID {sid}"]},
                   "update": {"entries": [{"name": "KA Login", "version": "3.2.0.1", "file": "ferlane",
                     "content": "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$(dirname \"$0\")/started.txt\"\n"}]}})";
    }
};

TEST_F(RunUpdate, TheProgramUpdatesItselfAndRestartsThroughTheStarter) {
    const std::string prog = dir_ + "/prog/";
    fs::create_directories(prog);
    fs::copy_file(std::string(KA_BINARY_DIR) + "/app/ferlane", prog + "ferlane");
    ::chmod((prog + "ferlane").c_str(), 0755);
    const std::string original = readAll(prog + "ferlane");
    exe_ = prog + "ferlane";
    std::ofstream(dir_ + "/storage/ferlane.dat", std::ios::app) << "b_AUTOUPDATE=1\r\n";

    // The automatic check runs a few seconds after the start; "Update now?" is answered Yes.
    pid_t p = startFerlane({storageArg()}, {"KA_DIALOG_ANSWERS=yes,yes,yes"});
    ASSERT_GT(p, 0);
    EXPECT_EQ(waitExit(p, 120s), 0) << log();
    ASSERT_TRUE(waitFor([&] { return !readAll(prog + "started.txt").empty(); }, 60s)) << log();

    EXPECT_EQ(readAll(prog + "KAOKestrune_Backup/ferlane"), original);
    EXPECT_EQ(readAll(prog + "ferlane").rfind("#!/bin/sh", 0), 0u);
    const auto args = lines(readAll(prog + "started.txt"));
    EXPECT_NE(std::find(args.begin(), args.end(), "--noupdate"), args.end()) << readAll(prog + "started.txt");
    EXPECT_NE(std::find(args.begin(), args.end(), storageArg()), args.end()) << readAll(prog + "started.txt");
}

}  // namespace
