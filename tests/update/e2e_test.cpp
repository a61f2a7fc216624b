// End to end: the updater with the real loader against the reference service, the real digest
// check, installation with backup, the embedded `starter` written and started with RESTART, and
// the new program (a small script standing in for ferlane) seen running with "--noupdate".
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "net/uKestruneHTTP.h"
#include "platform/PollEventLoop.h"
#include "update/uUpdaterFlow.h"
#include "UpdateTestSupport.h"

namespace ka {
namespace {

// The reference service on a free loopback port, ended with the test.
class RefService {
public:
    explicit RefService(const std::string& scriptPath) {
        int fds[2];
        if (::pipe(fds) != 0) throw std::runtime_error("pipe");
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(fds[1], 1);
            ::close(fds[0]);
            ::close(fds[1]);
            const std::string script = std::string(KA_SOURCE_DIR) + "/tools/refservice/refservice.py";
            ::execlp("python3", "python3", script.c_str(), "--port", "0", "--script", scriptPath.c_str(),
                     static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(fds[1]);
        out_ = ::fdopen(fds[0], "r");
        char line[512];
        // The first two lines: "PORT <n>" and "BASE <url>".
        while (base_.empty() && std::fgets(line, sizeof line, out_)) {
            std::string s(line);
            while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
            if (s.rfind("BASE ", 0) == 0) base_ = s.substr(5);
        }
    }
    ~RefService() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int st = 0;
            ::waitpid(pid_, &st, 0);
        }
        if (out_) std::fclose(out_);
    }
    const std::string& base() const { return base_; }

private:
    pid_t pid_ = -1;
    FILE* out_ = nullptr;
    std::string base_;
};

std::string waitForLine(const std::string& path, int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        std::string s = test::readFile(path);
        if (!s.empty() && s.back() == '\n') return s;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return test::readFile(path);
}

// A JSON string literal of ASCII text.
std::string jsonString(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') out += '\\', out += c;
        else if (c == '\n') out += "\\n";
        else out += c;
    }
    return out + "\"";
}

const char* const kOldProgram = "#!/bin/sh\necho old > \"$(dirname \"$0\")/started.txt\"\n";
const char* const kNewProgram = "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$(dirname \"$0\")/started.txt\"\nexec sleep 0\n";

struct Scenario {
    const char* name;
    std::string entryExtra;  // more fields of the update entry
    std::string rules;       // the script's rules
    bool installs;
    std::string dialog;  // the message the user sees (empty: none)
};

void PrintTo(const Scenario& s, std::ostream* os) { *os << s.name; }

class EndToEnd : public ::testing::TestWithParam<Scenario> {};

TEST_P(EndToEnd, UpdateAgainstTheReferenceService) {
    const Scenario& sc = GetParam();
    test::TempDir dir;
    const std::string prog = dir / "KA prog/";
    test::writeFile(prog + "ferlane", kOldProgram, 0755);
    test::writeFile(prog + "ferlane.ini", "[MAIN]\n");
    const std::string scriptPath = dir / "script.json";
    test::writeFile(scriptPath, "{\"update\": {\"entries\": [{\"name\": \"KA Login\", \"version\": \"3.2.0.1\", "
                                "\"file\": \"ferlane\", \"content\": " + jsonString(kNewProgram) + sc.entryExtra +
                                    "}]}, \"rules\": [" + sc.rules + "]}");
    RefService service(scriptPath);
    ASSERT_FALSE(service.base().empty());

    PollEventLoop loop;
    TUpdaterEnv env;
    env.Loop = &loop;
    env.CreateLoader = [&loop](bool useIE) {
        auto l = std::make_unique<TKestruneHTTP>(loop);
        l->UseIE(useIE);
        return std::unique_ptr<TKestruneCustomHTTP>(std::move(l));
    };
    std::vector<std::string> dialogs;
    env.MessageDlg = [&dialogs](const std::string& text, TUpdateDialog) {
        dialogs.push_back(text);
        return true;
    };
    env.BaseUrl = [&service] { return service.base(); };
    env.ProgramFolder = prog;
    env.ProgramPath = prog + "ferlane";
    env.CommandLine = {prog + "ferlane", "--storage=" + prog + "data"};
    env.SystemTempFolder = dir / "tmp/";
    const auto before = test::snapshot(prog);

    TUpdaterFlow flow(std::move(env), "3.2.0.0");
    test::TraceSink traces;
    flow.OnTrace = traces.handler();
    int quits = 0;
    flow.OnRequestQuit = [&quits] { ++quits; };
    flow.ForceUpdates = true;
    flow.DownloadManager().DownloadTimeOut = 2;  // a stalled server is given up quickly here
    flow.StartUpdate(true);
    ASSERT_TRUE(loop.runUntil([&] { return quits > 0 || !dialogs.empty(); }, Millis(30000))) << traces.all();
    loop.runFor(Millis(50));

    if (sc.installs) {
        EXPECT_TRUE(dialogs.empty()) << dialogs[0];
        EXPECT_EQ(quits, 1);
        EXPECT_EQ(test::readFile(prog + "ferlane"), kNewProgram);
        EXPECT_EQ(test::modeOf(prog + "ferlane"), 0755u);
        EXPECT_EQ(test::readFile(prog + "KAOKestrune_Backup/ferlane"), kOldProgram);
        EXPECT_EQ(test::readFile(prog + "KAOKestrune_Backup/ferlane.ini"), "[MAIN]\n");
        EXPECT_EQ(test::readFile(prog + "starter"), test::readFile(KA_STARTER_EXE));
        EXPECT_EQ(test::modeOf(prog + "starter"), 0755u);
        EXPECT_TRUE(traces.contains("RESTART \"" + prog + "ferlane [ESC-QUOT]--storage=")) << traces.all();
        // The starter started the new program, which ran with --noupdate.
        EXPECT_EQ(waitForLine(prog + "started.txt", 15000), "--storage=" + prog + "data\n--noupdate\n")
            << traces.all();
    } else {
        ASSERT_EQ(dialogs.size(), 1u) << traces.all();
        EXPECT_EQ(dialogs[0], sc.dialog);
        EXPECT_EQ(quits, 0);
        EXPECT_EQ(test::snapshot(prog), before);  // exactly as it was
        EXPECT_FALSE(flow.Running());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Update, EndToEnd,
    ::testing::Values(
        Scenario{"NewerVersion", "", "", true, ""},
        Scenario{"WrongDigest", ", \"md5\": \"wrong\"", "", false, "UPDATE_MSG_UPDATEFAILED"},
        Scenario{"LowerCaseDigest", ", \"md5\": \"lower\"", "", false, "UPDATE_MSG_UPDATEFAILED"},
        Scenario{"ServerDiesMidDownload", "", "{\"path\": \"update/ferlane\", \"action\": {\"die_after\": \"half\"}}",
                 false, "Der Download des Updates war fehlerhaft. Der Updatevorgang wird abgebrochen."}),
    [](const ::testing::TestParamInfo<Scenario>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace ka
