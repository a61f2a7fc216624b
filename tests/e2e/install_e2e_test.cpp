// End to end with real processes in a private home: a first start from the desktop runs the setup
// wizard (answered through the test-only KA_WIZARD_ANSWERS), installs into the chosen folder,
// restarts from there through the embedded starter, and the installed copy removes the
// downloaded one; then "--uninstall" (answered Yes through the test-only KA_DIALOG_ANSWERS)
// removes links, files and keys again.
#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <spawn.h>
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

#include "platform/Registry.h"

extern char** environ;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

bool exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

bool waitFor(const std::function<bool()>& pred, std::chrono::milliseconds bound) {
    auto end = std::chrono::steady_clock::now() + bound;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return pred();
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

class InstallEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/ka-e2e-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        root_ = tmpl;
        for (const char* d : {"/home/Desktop", "/config", "/data", "/cache", "/state", "/tmp", "/run", "/reg-user",
                              "/reg-machine", "/reg-classes"})
            fs::create_directories(root_ + d);
        ::chmod((root_ + "/tmp").c_str(), 0700);
        ::chmod((root_ + "/run").c_str(), 0700);
        ka::platform::setRegistryRootFolder(ka::platform::RegRoot::CurrentUser, root_ + "/reg-user");
        ka::platform::setRegistryRootFolder(ka::platform::RegRoot::LocalMachine, root_ + "/reg-machine");
        ka::platform::setRegistryRootFolder(ka::platform::RegRoot::ClassesRoot, root_ + "/reg-classes");
    }

    void TearDown() override {
        // every process of this test, ours and those our processes started (the helper, the
        // installed copy), runs a program below the private folder
        for (int round = 0; round < 3; ++round)
            for (pid_t p : processesBelowRoot()) ::kill(p, SIGKILL);
        for (pid_t p : children_) ::waitpid(p, nullptr, 0);
        ka::platform::setRegistryRootFolder(ka::platform::RegRoot::CurrentUser, "");
        ka::platform::setRegistryRootFolder(ka::platform::RegRoot::LocalMachine, "");
        ka::platform::setRegistryRootFolder(ka::platform::RegRoot::ClassesRoot, "");
        std::error_code ec;
        fs::remove_all(root_, ec);
    }

    std::vector<pid_t> processesBelowRoot() const {
        std::vector<pid_t> out;
        DIR* d = ::opendir("/proc");
        if (!d) return out;
        while (dirent* e = ::readdir(d)) {
            const pid_t pid = static_cast<pid_t>(std::atoi(e->d_name));
            if (pid <= 0 || pid == ::getpid()) continue;
            char buf[4096];
            ssize_t n = ::readlink(("/proc/" + std::string(e->d_name) + "/exe").c_str(), buf, sizeof buf - 1);
            if (n <= 0) continue;
            if (std::string(buf, static_cast<std::size_t>(n)).rfind(root_ + "/", 0) == 0) out.push_back(pid);
        }
        ::closedir(d);
        return out;
    }

    pid_t start(const std::string& exe, const std::vector<std::string>& args, const std::vector<std::string>& extraEnv) {
        std::vector<std::string> env = {"HOME=" + root_ + "/home",
                                        "XDG_CONFIG_HOME=" + root_ + "/config",
                                        "XDG_DATA_HOME=" + root_ + "/data",
                                        "XDG_CACHE_HOME=" + root_ + "/cache",
                                        "XDG_STATE_HOME=" + root_ + "/state",
                                        "XDG_RUNTIME_DIR=" + root_ + "/run",
                                        "TMPDIR=" + root_ + "/tmp",
                                        "KA_REGISTRY_USER_ROOT=" + root_ + "/reg-user",
                                        "KA_REGISTRY_MACHINE_ROOT=" + root_ + "/reg-machine",
                                        "KA_REGISTRY_CLASSES_ROOT=" + root_ + "/reg-classes",
                                        "QT_QPA_PLATFORM=offscreen",
                                        "LANG=C.UTF-8",
                                        "PATH=/usr/bin:/bin",
                                        "ASAN_OPTIONS=detect_leaks=0"};
        env.insert(env.end(), extraEnv.begin(), extraEnv.end());
        std::vector<std::string> argv = {exe};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<char*> a, e;
        for (auto& s : argv) a.push_back(s.data());
        a.push_back(nullptr);
        for (auto& s : env) e.push_back(s.data());
        e.push_back(nullptr);
        pid_t pid = -1;
        EXPECT_EQ(posix_spawn(&pid, exe.c_str(), nullptr, nullptr, a.data(), e.data()), 0);
        if (pid > 0) children_.push_back(pid);
        return pid;
    }

    // Waits (bounded) for a child to end; its exit status, or -1.
    int waitExit(pid_t pid, std::chrono::milliseconds bound) {
        auto end = std::chrono::steady_clock::now() + bound;
        while (std::chrono::steady_clock::now() < end) {
            int st = 0;
            if (::waitpid(pid, &st, WNOHANG) == pid) {
                children_.erase(std::find(children_.begin(), children_.end(), pid));
                return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
            }
            std::this_thread::sleep_for(20ms);
        }
        return -1;
    }

    std::vector<std::string> valueNames(ka::platform::RegRoot root, const std::string& key) const {
        ka::platform::Registry reg(root);
        if (!reg.openKeyReadOnly(key)) return {};
        auto names = reg.valueNames();
        std::sort(names.begin(), names.end());
        return names;
    }
    std::string userValue(const std::string& name) const {
        ka::platform::Registry reg(ka::platform::RegRoot::CurrentUser);
        std::string v;
        if (reg.openKeyReadOnly(kUserKey)) reg.readString(name, v);
        return v;
    }

    std::string log() const { return readAll(root_ + "/tmp/ferlane.log"); }
    std::string desktop() const { return root_ + "/home/Desktop/"; }
    std::string menuGroup() const { return root_ + "/data/applications/Velmora/KA Login/"; }
    std::string autostartFile() const { return root_ + "/config/autostart/KA Login.desktop"; }

    static constexpr const char* kUserKey = "Software\\Velmora\\Zandrel";
    static constexpr const char* kUninstallKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\KA Login";

    std::string root_;
    std::vector<pid_t> children_;
};

TEST_F(InstallEndToEnd, FirstStartFromTheDesktopInstallsRestartsAndUninstalls) {
    const std::string built = std::string(KA_BINARY_DIR) + "/app/ferlane";
    ASSERT_TRUE(exists(built)) << built;
    const std::string downloaded = desktop() + "ferlane";
    fs::copy_file(built, downloaded);
    ::chmod(downloaded.c_str(), 0755);
    const std::string inst = root_ + "/inst/";
    const std::string installed = inst + "ferlane";
    const std::string answers = root_ + "/answers.txt";
    std::ofstream(answers) << "LANGUAGE=GB\nLICENSE=1\nEXPERT=1\nINSTALLPATH=" << inst
                           << "\nUSEIE=0\nUSEPROXY=1\nPROXYHOST=proxy.test\nPROXYPORT=3128\nACTION=finish\n";

    // ---- first start: wizard, installation, restart from the installation folder
    pid_t first = start(downloaded, {}, {"KA_WIZARD_ANSWERS=" + answers, "KA_DIALOG_ANSWERS=ok"});
    ASSERT_GT(first, 0);
    EXPECT_EQ(waitExit(first, 120s), 0) << log();
    ASSERT_TRUE(exists(installed)) << log();
    EXPECT_NE(log().find("WIZARD ANSWERS FROM"), std::string::npos);
    EXPECT_NE(log().find("INSTALLING"), std::string::npos);
    EXPECT_NE(log().find("RESTART"), std::string::npos);

    // the installed copy, started by the helper, removes the downloaded one
    ASSERT_TRUE(waitFor([&] { return !exists(downloaded); }, 120s)) << log();
    ASSERT_TRUE(waitFor([&] { return log().find("START TIMER") != std::string::npos; }, 60s)) << log();
    EXPECT_NE(log().find("CLEANING " + downloaded), std::string::npos) << log();

    // what the installation left
    EXPECT_TRUE(exists(desktop() + "KA Login.desktop"));
    EXPECT_TRUE(exists(menuGroup() + "KA Login.desktop"));
    EXPECT_TRUE(exists(menuGroup() + "KA Login - Uninstall.desktop"));
    EXPECT_TRUE(exists(autostartFile()));
    EXPECT_NE(readAll(autostartFile()).find(installed), std::string::npos);
    const std::string prefs = readAll(inst + "ferlane.ini");
    EXPECT_NE(prefs.find("s_LANGUAGE=GB"), std::string::npos) << prefs;
    EXPECT_NE(prefs.find("b_USEPROXY="), std::string::npos) << prefs;
    EXPECT_NE(prefs.find("s_PROXYHOST=proxy.test"), std::string::npos) << prefs;
    EXPECT_NE(prefs.find("i_PROXYPORT=3128"), std::string::npos) << prefs;
    EXPECT_EQ(prefs.find("__"), std::string::npos) << prefs;  // the wizard's own values stay out
    EXPECT_EQ(userValue("INSTALLPATH"), inst);
    EXPECT_FALSE(userValue("INSTALLDATE").empty());
    EXPECT_FALSE(valueNames(ka::platform::RegRoot::LocalMachine, kUninstallKey).empty());
    EXPECT_TRUE(userValue("FILETODELETE").empty());

    // ---- end the installed copy politely
    std::vector<pid_t> running = processesBelowRoot();
    for (pid_t p : running) ::kill(p, SIGTERM);
    EXPECT_TRUE(waitFor([&] { return processesBelowRoot().empty(); }, 60s));

    // ---- uninstall, answered Yes
    ka::platform::Registry reg(ka::platform::RegRoot::CurrentUser);
    ASSERT_TRUE(reg.openKey(kUserKey, false));
    // the identity a login would have left: the old identifier survives, the current one goes
    ASSERT_TRUE(reg.writeString("BID", "B-4712"));
    ASSERT_TRUE(reg.writeString("OLD_BID", "B-4711"));
    reg.closeKey();
    pid_t un = start(installed, {"--uninstall"}, {"KA_DIALOG_ANSWERS=yes"});
    ASSERT_GT(un, 0);
    EXPECT_EQ(waitExit(un, 120s), 0) << log();
    EXPECT_NE(log().find("BYE BYE"), std::string::npos) << log();
    // the helper deletes the program file once it has ended
    EXPECT_TRUE(waitFor([&] { return !exists(installed); }, 60s)) << log();
    for (const std::string& gone : {inst + "ferlane.ini", desktop() + "KA Login.desktop", menuGroup() + "KA Login.desktop",
                                    menuGroup() + "KA Login - Uninstall.desktop", autostartFile()})
        EXPECT_FALSE(exists(gone)) << gone;
    EXPECT_EQ(valueNames(ka::platform::RegRoot::CurrentUser, kUserKey), (std::vector<std::string>{"OLD_BID", "UNINS_DATE"}));
    EXPECT_EQ(userValue("OLD_BID"), "B-4711");
}

}  // namespace
