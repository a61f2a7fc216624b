// End to end: the login controller with the real loader, on a real event loop, against the
// reference service started as a subprocess on a free loopback port. Browser and desktop opener
// are a small program that records its arguments. Every wait is bounded.
#include "LoginTestSupport.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include "login/uLoginLoader.h"
#include "login/uLoginShell.h"
#include "net/uKestruneHTTP.h"
#include "platform/ProgramOutput.h"
#include "sysinfo/uKestruneSystem.h"

extern char** environ;

namespace katest {
namespace {

constexpr auto kWait = ka::Millis(15000);

std::vector<std::string> SplitTabs(const std::string& line) {
    std::vector<std::string> out;
    size_t p = 0;
    while (true) {
        size_t q = line.find('\t', p);
        out.push_back(line.substr(p, q == std::string::npos ? std::string::npos : q - p));
        if (q == std::string::npos) break;
        p = q + 1;
    }
    return out;
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    for (const std::string& l : ka::SplitTextLines(text))
        if (!l.empty()) out.push_back(l);
    return out;
}

class RefServiceLogin : public ::testing::Test {
protected:
    void SetUp() override {
        ka::defaults::reset();
        setenv("TMPDIR", tmp.Folder().c_str(), 1);
        setenv("KA_RECORD_FILE", recordFile.c_str(), 1);
        StartService();

        host.baseUrl = base;
        host.programFolder = programDir.Folder();
        host.storage.WriteBool("PING", false);
        host.storage.WriteBool("SYSBROWSER", true);
        host.storage.WriteString("CUSTOMBROWSER", std::string("\"") + KA_RECORD_ARGS + "\" browser %1");
        host.OnPosted = [this](unsigned msg, int, int) {
            if (msg == ka::KA_MSG_RETRYLOGIN) start->StartMainApp();
        };
        shell.OpenCommand = KA_RECORD_ARGS;

        start = std::make_unique<ka::TKestruneStart>(loop, host, lang, ka::KestruneHttpLoaderFactory(loop));
        start->Shell = &shell;
        start->Dialogs = &dialogs;
        start->Version = "3.2.0.0";
        ka::TSysInfoFunctions fn = ka::TSysInfoFunctions::Defaults();
        fn.GetCpuSpeed = [] { return 2400.0; };  // no half-second measurement per test
        start->SysInfoFactory = [fn] { return std::make_unique<ka::TKestruneSysInfo>(fn); };
        start->OnTrace = [this](const std::string& t, const std::string& type, bool) {
            traces.push_back(t);
            if (getenv("KA_E2E_DEBUG"))
                fprintf(stderr, "%lld %s\n", (long long)std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count() % 100000, t.c_str());
            if (t.find("RESPONSE RECEIVED.") != std::string::npos) ++responses;
        };
        start->OnUpdate = [this](ka::TKestruneStart*) { ++updates; };
        start->Initialize();
    }

    void TearDown() override {
        start.reset();
        loop.runFor(ka::Millis(20));
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int status = 0;
            for (int i = 0; i < 200 && ::waitpid(pid_, &status, WNOHANG) == 0; ++i) ::usleep(10000);
            if (::waitpid(pid_, &status, WNOHANG) == 0) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, &status, 0);
            }
        }
        if (outFd_ >= 0) ::close(outFd_);
        unsetenv("KA_RECORD_FILE");
        unsetenv("TMPDIR");
        ka::defaults::reset();
    }

    void StartService() {
        int fds[2];
        ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
        std::vector<std::string> args = {KA_PYTHON, KA_REFSERVICE, "--port", "0"};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        ASSERT_EQ(posix_spawn(&pid_, KA_PYTHON, &fa, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&fa);
        ::close(fds[1]);
        outFd_ = fds[0];
        // The first line is "PORT <n>".
        std::string out;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        while (out.find('\n') == std::string::npos && std::chrono::steady_clock::now() < end) {
            pollfd p{outFd_, POLLIN, 0};
            if (::poll(&p, 1, 100) > 0) {
                char buf[256];
                ssize_t n = ::read(outFd_, buf, sizeof buf);
                if (n <= 0) break;
                out.append(buf, static_cast<size_t>(n));
            }
        }
        ASSERT_EQ(out.rfind("PORT ", 0), 0u) << out;
        port_ = std::stoi(out.substr(5));
        ASSERT_GT(port_, 0);
        base = "http://127.0.0.1:" + std::to_string(port_) + "/WWW/KAO/";
    }

    void Script(const std::string& json) {
        const std::string file = tmp.File("script.json");
        std::ofstream(file) << json;
        std::string out;
        ASSERT_EQ(ka::platform::runProgramOutput({KA_PYTHON, KA_REFCTL, std::to_string(port_), "script", file}, 10000, out),
                  0);
    }

    // Ten fields per recorded login, after "ok" and the number of problems.
    std::vector<std::vector<std::string>> Logins() {
        std::string out;
        EXPECT_EQ(ka::platform::runProgramOutput({KA_PYTHON, KA_REFCTL, std::to_string(port_), "logins"}, 10000, out), 0);
        std::vector<std::vector<std::string>> rows;
        for (const std::string& l : Lines(out)) rows.push_back(SplitTabs(l));
        return rows;
    }

    // One login, until its answer has been handled.
    void LoginOnce() {
        const int before = responses;
        start->StartOnlineApplication();
        ASSERT_TRUE(loop.runUntil([&] { return responses > before; }, kWait)) << Joined();
        loop.runFor(ka::Millis(20));  // the posted show/hide request
    }

    std::vector<std::string> Recorded() {
        std::vector<std::string> out;
        loop.runUntil([&] { return !ReadAll(recordFile).empty(); }, ka::Millis(5000));
        return Lines(ReadAll(recordFile));
    }

    std::string Joined() const {
        std::string all;
        for (const std::string& t : traces) all += t + "\n";
        return all;
    }

    ka::PollEventLoop loop;
    TempDir tmp, programDir;
    std::string recordFile = tmp.File("recorded.txt");
    std::string base;
    FakeHost host{loop};
    ka::TSystemLoginShell shell;
    ka::TRecordingMessageDialogs dialogs;
    ka::TKestruneLangPack lang;
    std::unique_ptr<ka::TKestruneStart> start;
    std::vector<std::string> traces;
    int responses = 0;
    int updates = 0;

private:
    pid_t pid_ = -1;
    int outFd_ = -1;
    int port_ = 0;
};

TEST_F(RefServiceLogin, EnvelopeDecodesToTheTenFieldsAndBrowseOpensTheSession) {
    LoginOnce();
    auto logins = Logins();
    ASSERT_EQ(logins.size(), 1u);
    const auto& f = logins[0];
    ASSERT_EQ(f.size(), 12u) << Joined();
    EXPECT_EQ(f[0], "1");  // accepted
    EXPECT_EQ(f[1], "0");  // no problems
    EXPECT_EQ(f[2], "-");
    EXPECT_EQ(f[3], "0");
    EXPECT_NE(f[4].find("|Net.TraceRt=k.a.|Net.TraceRtTime=k.a.|Net.UseIE=no|"), std::string::npos) << f[4];
    EXPECT_NE(f[4].find("|User.Stor=MEM|Conf.CustBrw="), std::string::npos);
    EXPECT_NE(f[4].find("|App.Ver=3.2.0.0"), std::string::npos);
    EXPECT_EQ(f[5], "k.a.");
    EXPECT_EQ(f[6], "-@-");
    EXPECT_EQ(f[7], "-");
    EXPECT_EQ(f[8], "-");
    EXPECT_EQ(f[9], "-");
    EXPECT_EQ(f[10], std::to_string(start->TimeZoneBias()));
    EXPECT_EQ(f[11], start->TimeZoneState());

    // The default answer: SID and BROWSE of the session page, through the chosen browser.
    auto rec = Recorded();
    ASSERT_EQ(rec.size(), 1u);
    auto args = SplitTabs(rec[0]);
    ASSERT_EQ(args.size(), 2u);
    EXPECT_EQ(args[0], "browser");
    EXPECT_EQ(args[1].rfind(base + "session/", 0), 0u) << args[1];
    EXPECT_EQ(host.messages.back(), (Message{ka::KA_MSG_HIDEFORM, 0, 0, true}));
    EXPECT_TRUE(dialogs.shown.empty());
}

TEST_F(RefServiceLogin, IdentityJobsChangeWhatTheNextLoginSends) {
    host.prefs = std::make_unique<ka::TKestruneUserDataStorageIni>(programDir.File("ferlane.ini"));
    Script(R"J({"login": {"sequence": [{"jobs": ["SWITCH B-4711 Anna+M%FCller", "SWITCHEXE x K-12%2C+Schmidt+GmbH",
               ["SWITCHUSER", "Anna (Sales)"], "ZAEHLER 5"]}],
               "jobs": ["SID {sid}"]}})J");
    LoginOnce();
    EXPECT_EQ(host.storage.ReadString("BID", ""), "B-4711");
    EXPECT_EQ(host.storage.ReadString("ANWENDER", ""), "Anna Müller");
    EXPECT_EQ(host.storage.ReadString("CUSTOMER_NUMBER", ""), "K-12");
    EXPECT_EQ(host.storage.ReadString("CUSTOMER_NAME", ""), "Schmidt GmbH");
    EXPECT_EQ(host.prefs->ReadString("CUSTOMER_NUMBER", ""), "K-12");
    EXPECT_EQ(host.storage.ReadString("USERINFO", ""), "\"Anna (Sales)\"");
    EXPECT_EQ(host.Count(ka::KA_MSG_REFRESHCAPTION), 1);
    EXPECT_EQ(start->Counter, "5");

    loop.runFor(ka::Millis(1100));  // the busy second
    LoginOnce();
    auto logins = Logins();
    ASSERT_EQ(logins.size(), 2u);
    ASSERT_EQ(logins[1].size(), 12u);
    EXPECT_EQ(logins[1][0], "1");
    EXPECT_EQ(logins[1][2], "B-4711");
    EXPECT_EQ(logins[1][3], "5");
    EXPECT_EQ(logins[1][8], "K-12");
    EXPECT_EQ(logins[1][9], "-");  // OLD_BID keeps its default until GATEOPEN
}

TEST_F(RefServiceLogin, UpdateStopsTheListAndErrorKeepsTheWindowShown) {
    Script(R"J({"login": {"sequence": [{"jobs": ["UPDATE", "MSG never shown"]}, {"jobs": ["ERROR Your licence ends", "TRACE after"]}]}})J");
    LoginOnce();
    EXPECT_EQ(updates, 1);
    EXPECT_TRUE(dialogs.shown.empty());
    EXPECT_EQ(host.messages.back(), (Message{ka::KA_MSG_HIDEFORM, 0, 0, true}));

    loop.runFor(ka::Millis(1100));
    LoginOnce();
    EXPECT_EQ(host.messages.back(), (Message{ka::KA_MSG_SHOWFORM, -1, 0, true}));
    EXPECT_EQ(host.Count(ka::KA_MSG_HIDEFORM), 1);
    EXPECT_NE(std::find(traces.begin(), traces.end(), "ERROR: Your licence ends"), traces.end());
    EXPECT_NE(std::find(traces.begin(), traces.end(), "after"), traces.end());
}

TEST_F(RefServiceLogin, MaintenancePageIsSavedAndOpenedWithoutAnErrorDialog) {
    Script(R"J({"login": {"sequence": [{"maintenance": true}]}})J");
    LoginOnce();
    EXPECT_TRUE(dialogs.shown.empty());
    const std::string saved = tmp.File("KAO_response.htm");
    EXPECT_NE(ReadAll(saved).find("<base href=\"" + ka::defaults::maintenanceUrl() + "\">"), std::string::npos);
    auto rec = Recorded();
    ASSERT_EQ(rec.size(), 1u);
    EXPECT_EQ(rec[0], saved);
}

TEST_F(RefServiceLogin, RepeatedLoginThreeFailuresGiveTwoRetriesAndOneDialog) {
    host.storage.WriteBool("AUTOREPEATLOGIN", true);
    Script(R"J({"login": {"sequence": [], "jobs": []}, "rules": [{"path": "login/authKestrune.cfm",
               "action": {"body": "<html><head><title>Proxy says no</title></head></html>"}}]})J");
    start->StartOnlineApplication();
    ASSERT_TRUE(loop.runUntil([&] { return !dialogs.shown.empty(); }, kWait)) << Joined();
    loop.runFor(ka::Millis(50));
    EXPECT_EQ(host.Count(ka::KA_MSG_RETRYLOGIN), 2);
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].text, lang.GetText("MAIN_ERR_SERVER_CONNECT") + "\r\nProxy says no");
    EXPECT_EQ(Logins().size(), 3u);
    EXPECT_EQ(responses, 3);
}

}  // namespace
}  // namespace katest
