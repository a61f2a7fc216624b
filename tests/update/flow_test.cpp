// The updater's flow with a fake loader on a hand-driven event loop: the automatic check, the
// answers of the update server, the question, the downloads, the installation and the restart.
#include <gtest/gtest.h>

#include <deque>

#include "platform/PollEventLoop.h"
#include "platform/Process.h"
#include "settings/uKestruneOptions.h"
#include "settings/uKestruneUserDataStorage.h"
#include "update/uUpdaterFlow.h"
#include "UpdateTestSupport.h"

namespace ka {
namespace {

using test::FakeLoader;

const char* const kBase = "http://127.0.0.1:1/WWW/KAO/";

class FlowTest : public ::testing::Test {
protected:
    void SetUp() override {
        prog = dir / "prog/";
        sysTemp = dir / "tmp/";
        std::filesystem::create_directories(prog);
        std::filesystem::create_directories(sysTemp);
        test::writeFile(prog + "ferlane", "old program", 0755);
    }

    void make(const std::string& version = "3.2.0.0", std::vector<std::string> cmd = {}) {
        TUpdaterEnv env;
        env.Loop = &loop;
        env.CreateLoader = [this](bool useIE) {
            auto l = std::make_unique<FakeLoader>();
            l->useIE = useIE;
            loaders.push_back(l.get());
            return l;
        };
        env.Storage = [this] { return &storage; };
        env.GetText = [](const std::string& key) {
            return key == "UPDATE_MSG_RESTARTFAILED" ? std::string("Please restart %s by hand.") : key;
        };
        env.Language = [] { return std::string("DE"); };
        env.MessageDlg = [this](const std::string& text, TUpdateDialog kind) {
            dialogs.push_back(text);
            if (kind == TUpdateDialog::Question && !answers.empty()) {
                bool a = answers.front();
                answers.pop_front();
                return a;
            }
            return true;
        };
        env.BaseUrl = [] { return std::string(kBase); };
        env.ProgramFolder = prog;
        env.ProgramPath = prog + "ferlane";
        env.CommandLine = cmd.empty() ? std::vector<std::string>{prog + "ferlane"} : cmd;
        env.SystemTempFolder = sysTemp;
        env.StarterBytes = [this]() -> std::optional<std::string_view> {
            if (!starterAvailable) return std::nullopt;
            return std::string_view(starterBytes);
        };
        env.StartProcess = [this](const std::string& cmdLine, std::string& message) {
            started.push_back(cmdLine);
            if (!startWorks) message = "not found";
            return startWorks;
        };
        flow = std::make_unique<TUpdaterFlow>(std::move(env), version);
        flow->OnTrace = traces.handler();
        flow->OnTrayState = [this](const std::string& hint, int index) { tray.emplace_back(hint, index); };
        flow->OnRequestQuit = [this] { ++quits; };
        flow->OnShowWindow = [this](int page) { shownPages.push_back(page); };
    }
    FakeLoader& listLoader() { return *static_cast<FakeLoader*>(flow->ListLoader()); }
    FakeLoader& downloadLoader() { return *static_cast<FakeLoader*>(flow->DownloadLoader()); }
    static std::string listText(const std::string& records) { return "[HEAD]\r\nSERVICE=test\r\n[BODY]\r\n" + records; }
    std::string record(const std::string& version, const std::string& body, const std::string& file = "ferlane") {
        return "KA Login;" + version + ";;;;" + file + ";" + std::to_string(body.size()) + ";" + test::md5Hex(body) + "\r\n";
    }
    // Answers the check with a newer program and lets the run go to its end.
    void runUpdate(const std::string& body, bool userAsked = true) {
        flow->StartUpdate(userAsked);
        listLoader().deliverText(listText(record("3.2.0.1", body)));
    }

    PollEventLoop loop{PollEventLoop::ClockMode::Manual};
    test::TempDir dir;
    std::string prog, sysTemp;
    TKestruneUserDataStorageMem storage;
    std::vector<FakeLoader*> loaders;
    std::vector<std::string> dialogs;
    std::deque<bool> answers;
    std::vector<std::string> started;
    std::string starterBytes = std::string("\x7f" "ELF starter bytes\0\x01\x02", 22);
    bool starterAvailable = true;
    bool startWorks = true;
    int quits = 0;
    std::vector<std::pair<std::string, int>> tray;
    std::vector<int> shownPages;
    test::TraceSink traces;
    std::unique_ptr<TUpdaterFlow> flow;
};

TEST_F(FlowTest, CreationFillsTheListAndDeletesLeftovers) {
    test::writeFile(prog + "starter", "old helper", 0755);
    test::writeFile(prog + "x_ferlane", "old copy");
    make("3.2.0.0");
    EXPECT_FALSE(test::exists(prog + "starter"));
    EXPECT_FALSE(test::exists(prog + "x_ferlane"));
    ASSERT_EQ(flow->List().Count(), 1);
    const TUpdateItem& item = *flow->List().Item(0);
    EXPECT_EQ(item.Name, "KA Login");
    EXPECT_EQ(item.LocalVersion, "3.2.0.0");
    EXPECT_EQ(item.File, "");
    EXPECT_FALSE(flow->Running());
    ASSERT_EQ(loaders.size(), 2u);
    EXPECT_EQ(listLoader().Language(), "de");
}

TEST(UpdaterFlow, NeedsALoopAndALoaderFactory) {
    EXPECT_THROW(TUpdaterFlow(TUpdaterEnv{}, "1.0"), std::invalid_argument);
    PollEventLoop loop;
    TUpdaterEnv env;
    env.Loop = &loop;
    EXPECT_THROW(TUpdaterFlow(env, "1.0"), std::invalid_argument);
}

TEST_F(FlowTest, AutomaticCheckOnceFiveSecondsAfterEnabling) {
    storage.WriteBool("AUTOUPDATE", true);
    make();
    flow->EnableAutoUpdate();
    loop.advance(Millis(4999));
    EXPECT_TRUE(listLoader().requests.empty());
    loop.advance(Millis(1));
    ASSERT_EQ(listLoader().requests.size(), 1u);
    EXPECT_EQ(listLoader().requests[0].url, std::string(kBase) + "update/index.cfm");
    EXPECT_TRUE(traces.contains("START AUTOUPDATE"));
    EXPECT_TRUE(flow->Running());
    EXPECT_TRUE(flow->Requesting());
    EXPECT_EQ(flow->Status(), upChecking);
    ASSERT_FALSE(tray.empty());
    EXPECT_EQ(tray.back(), std::make_pair(std::string("DOING UPDATE"), kTrayStateUpdate));
    listLoader().deliverText(listText(record("3.2.0.0", "same")));
    loop.advance(Millis(60000));
    EXPECT_EQ(listLoader().requests.size(), 1u);  // once per start
    EXPECT_TRUE(dialogs.empty());                 // an automatic check does not tell "no updates"
}

TEST_F(FlowTest, PauseDelaysTheAutomaticCheck) {
    storage.WriteBool("AUTOUPDATE", true);
    make();
    flow->Pause = true;
    flow->EnableAutoUpdate();
    loop.advance(Millis(15000));
    EXPECT_TRUE(listLoader().requests.empty());
    flow->Pause = false;
    loop.advance(Millis(5000));
    EXPECT_EQ(listLoader().requests.size(), 1u);
}

TEST_F(FlowTest, NoAutomaticCheckWhenSwitchedOff) {
    make();
    flow->EnableAutoUpdate();
    loop.advance(Millis(60000));
    EXPECT_TRUE(listLoader().requests.empty());
    EXPECT_FALSE(flow->AutoTimerEnabled());
}

TEST_F(FlowTest, SecondStartWhileCheckingDoesNothing) {
    make();
    flow->StartUpdate(true);
    flow->StartUpdate(true);
    EXPECT_EQ(listLoader().requests.size(), 1u);
}

TEST_F(FlowTest, AnswersThatEndTheCheck) {
    struct Case {
        std::string answer;
        std::string trace;
        std::string dialog;
        int status;
    } cases[] = {
        {listText(record("3.2.0.0", "x")), "NO UPDATES FOUND", "UPDATE_MSG_NOUPDATES", upNoUpdates},
        {"<html>proxy error</html>", "  RESPONSE IS INVALID", "MAIN_ERR_SERVER_CONNECT", upAnswered},
        {listText("KA Login;9.9\r\n"), "ERROR: CANNOT SYNC FILELIST WITH ENVIRONMENT", "", upAnswered},
    };
    for (const Case& c : cases) {
        make();
        dialogs.clear();
        traces.lines.clear();
        flow->StartUpdate(true);
        listLoader().deliverText(c.answer);
        EXPECT_TRUE(traces.contains(c.trace)) << c.answer << "\n" << traces.all();
        if (c.dialog.empty())
            EXPECT_TRUE(dialogs.empty()) << c.answer;
        else
            EXPECT_EQ(dialogs, std::vector<std::string>{c.dialog}) << c.answer;
        EXPECT_EQ(flow->Status(), c.status) << c.answer;
        EXPECT_FALSE(flow->Running());
        EXPECT_FALSE(flow->Requesting());
        EXPECT_TRUE(downloadLoader().requests.empty());
    }
}

TEST_F(FlowTest, ConnectionError) {
    make();
    flow->StartUpdate(true);
    listLoader().deliverError(404, "NOT FOUND");
    EXPECT_EQ(flow->Status(), upConnectFailed);
    EXPECT_FALSE(flow->Running());
    EXPECT_EQ(tray.back(), std::make_pair(std::string("UPDATE_ERR_CONNECT"), kTrayStateError));
    EXPECT_TRUE(traces.contains("ERROR: FAILED TO CONNECT THE UPDATE SERVER", "FEHLER"));
    EXPECT_EQ(dialogs, std::vector<std::string>{"MAIN_ERR_SERVER_CONNECT"});
    // An automatic check fails silently.
    dialogs.clear();
    flow->StartUpdate(false);
    listLoader().deliverError(404, "NOT FOUND");
    EXPECT_TRUE(dialogs.empty());
}

TEST_F(FlowTest, UserDeclinesTheUpdate) {
    make();
    answers.push_back(false);
    runUpdate("new program");
    EXPECT_EQ(dialogs, std::vector<std::string>{"UPDATE_MSG_INSTUPDATES"});
    EXPECT_EQ(shownPages, std::vector<int>{kShowInfoPage});
    EXPECT_EQ(flow->Status(), upUpdatesFound);
    EXPECT_FALSE(flow->Running());
    EXPECT_TRUE(downloadLoader().requests.empty());
    EXPECT_EQ(test::readFile(prog + "ferlane"), "old program");
}

TEST_F(FlowTest, ForcedUpdateInstallsAndRestartsThroughTheStarter) {
    make("3.2.0.0", {prog + "ferlane", "--storage=/data dir"});
    flow->ForceUpdates = true;
    runUpdate("new program");
    EXPECT_TRUE(dialogs.empty());  // no question
    ASSERT_EQ(downloadLoader().requests.size(), 1u);
    EXPECT_EQ(downloadLoader().requests[0].url, std::string(kBase) + "update/ferlane");
    EXPECT_EQ(flow->Status(), upDownloading);
    downloadLoader().deliverBody("new program");
    EXPECT_FALSE(flow->Running());

    // Installed, with the old program in the backup folder.
    EXPECT_EQ(test::readFile(prog + "ferlane"), "new program");
    EXPECT_EQ(test::modeOf(prog + "ferlane"), 0755u);
    EXPECT_EQ(test::readFile(prog + "KAOKestrune_Backup/ferlane"), "old program");
    // The helper written byte for byte with run permission, and started with RESTART.
    EXPECT_EQ(test::readFile(prog + "starter"), starterBytes);
    EXPECT_EQ(test::modeOf(prog + "starter"), 0755u);
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0], platform::quoteArgument(prog + "starter") + " RESTART \"" + prog +
                              "ferlane [ESC-QUOT]--storage=/data dir[ESC-QUOT] --noupdate\"");
    EXPECT_EQ(quits, 1);
    EXPECT_TRUE(traces.contains("RESTARTING APPLICATION"));
}

TEST_F(FlowTest, TheNextFileFollowsThroughAPostedMessage) {
    make();
    auto extra = std::make_unique<TUpdateItem>();
    extra->Name = "Extra";
    extra->LocalVersion = "1.0";
    flow->List().Add(std::move(extra));
    flow->ForceUpdates = true;
    flow->StartUpdate(true);
    listLoader().deliverText(listText(record("3.2.0.1", "new program") + "Extra;1.1;;;;extra.dat;1;-1\r\n"));
    ASSERT_EQ(downloadLoader().requests.size(), 1u);
    downloadLoader().deliverBody("new program");
    // The completion handler has returned before the next request starts.
    EXPECT_EQ(downloadLoader().requests.size(), 1u);
    EXPECT_EQ(quits, 0);
    loop.processPending();
    ASSERT_EQ(downloadLoader().requests.size(), 2u);
    EXPECT_EQ(downloadLoader().requests[1].url, std::string(kBase) + "update/extra.dat");
    EXPECT_TRUE(traces.contains("downloadNext"));
    downloadLoader().deliverBody("E");
    EXPECT_EQ(test::readFile(prog + "extra.dat"), "E");
    EXPECT_EQ(test::readFile(prog + "ferlane"), "new program");
    EXPECT_EQ(quits, 1);
}

TEST_F(FlowTest, CorruptFileIsNotInstalled) {
    make();
    flow->ForceUpdates = true;
    const auto before = test::snapshot(prog);
    flow->StartUpdate(true);
    listLoader().deliverText(listText("KA Login;3.2.0.1;;;;ferlane;3;0123456789ABCDEF0123456789ABCDEF\r\n"));
    downloadLoader().deliverBody("bad");
    EXPECT_TRUE(traces.contains("\"KA Login\" IS BROKEN! MAYBE HASH DIFFERS.", "FEHLER"));
    EXPECT_TRUE(traces.contains("ERROR: DOWNLOAD FAILED. SOME FILES ARE CORRUPT.", "FEHLER"));
    EXPECT_EQ(dialogs, std::vector<std::string>{"UPDATE_MSG_UPDATEFAILED"});
    EXPECT_EQ(shownPages.back(), kShowWindowOnly);
    EXPECT_EQ(test::snapshot(prog), before);
    EXPECT_TRUE(started.empty());
    EXPECT_EQ(quits, 0);
}

TEST_F(FlowTest, DownloadErrorAbortsAndLeavesTheProgramFolder) {
    make();
    flow->ForceUpdates = true;
    const auto before = test::snapshot(prog);
    runUpdate("new program");
    downloadLoader().deliverError(500, "connection closed");
    EXPECT_TRUE(flow->Aborted());
    EXPECT_EQ(dialogs, std::vector<std::string>{
                           "Der Download des Updates war fehlerhaft. Der Updatevorgang wird abgebrochen."});
    EXPECT_TRUE(traces.contains("ERROR: 500", "FEHLER"));
    EXPECT_FALSE(flow->Running());
    EXPECT_EQ(flow->List().Item(0)->LoadState, lsLoaderError);
    EXPECT_EQ(test::snapshot(prog), before);
    EXPECT_EQ(quits, 0);
    // A new check is possible again.
    flow->StartUpdate(true);
    EXPECT_EQ(listLoader().requests.size(), 2u);
    EXPECT_FALSE(flow->Aborted());
}

TEST_F(FlowTest, StopUpdateReturnsToIdle) {
    make();
    flow->ForceUpdates = true;
    runUpdate("new program");
    ASSERT_TRUE(flow->Running());
    flow->StopUpdate();
    EXPECT_FALSE(flow->Running());
    EXPECT_FALSE(flow->Receiving());
    EXPECT_EQ(flow->List().Item(0)->LoadState, lsPending);
    EXPECT_TRUE(traces.contains("  STOPPED"));
    EXPECT_EQ(tray.back(), std::make_pair(std::string(), kTrayStateNone));
}

TEST_F(FlowTest, FailedExtractionOrStartTellsTheUserAndStillQuits) {
    for (int variant = 0; variant < 2; ++variant) {
        make();
        dialogs.clear();
        started.clear();
        quits = 0;
        starterAvailable = variant != 0;
        startWorks = false;
        flow->RestartProgram(prog);
        EXPECT_EQ(dialogs, std::vector<std::string>{"Please restart KA Login by hand."}) << variant;
        EXPECT_EQ(quits, 1);
        EXPECT_EQ(started.size(), variant == 0 ? 0u : 1u);
        if (variant == 0) EXPECT_TRUE(traces.contains("ERROR: Extracting \"starter\" helper application failed."));
    }
}

TEST_F(FlowTest, LanguageChangeDuringARunResetsTheListAndInstallsNothing) {
    make();
    flow->ForceUpdates = true;
    runUpdate("new program");
    flow->RebuildList();
    const TUpdateItem& item = *flow->List().Item(0);
    EXPECT_EQ(item.ServerVersion, "");
    EXPECT_EQ(item.State, usNotListed);
    downloadLoader().deliverBody("new program");
    EXPECT_EQ(test::readFile(prog + "ferlane"), "old program");
    EXPECT_EQ(quits, 0);
}

TEST_F(FlowTest, ConnectionSettingsAndTheirDump) {
    storage.WriteBool("USEPROXY", true);
    storage.WriteString("PROXYHOST", "proxy.lan");
    storage.WriteInteger("PROXYPORT", 3128);
    storage.WriteString("PROXYUSER", "max");
    WriteProxyPassword(storage, "secret-pass");
    make();
    flow->StartUpdate(true);
    EXPECT_TRUE(listLoader().Proxy);
    EXPECT_EQ(listLoader().ProxyHost(), "proxy.lan");
    EXPECT_EQ(listLoader().ProxyPort(), 3128);
    EXPECT_EQ(downloadLoader().ProxyPass(), "secret-pass");
    EXPECT_EQ(listLoader().ProxyPass(), "secret-pass");
    EXPECT_TRUE(traces.contains("  HOST: proxy.lan:3128"));
    EXPECT_TRUE(traces.contains("  USER: *****"));
    EXPECT_TRUE(traces.contains("  PASS: *****"));
    EXPECT_FALSE(traces.contains("secret-pass"));
    listLoader().deliverError(1, "x");

    // Switching the engine brings new loaders of that engine.
    storage.WriteBool("USEIE", true);
    flow->StartUpdate(true);
    EXPECT_TRUE(listLoader().useIE);
    EXPECT_TRUE(downloadLoader().useIE);
    EXPECT_TRUE(traces.contains("  USING IE-ENGINE."));
    EXPECT_EQ(listLoader().requests.size(), 1u);
}

TEST(RestartText, Table) {
    struct Case {
        std::vector<std::string> cmd;
        std::string text;
    } cases[] = {
        {{"/opt/KA Login/ferlane", "--storage=/d"}, "\"/opt/KA Login/ferlane --storage=/d --noupdate\""},
        {{"/opt/ka/ferlane", "--noupdate"}, "\"/opt/ka/ferlane --noupdate\""},  // not added twice
        {{"/opt/ka/ferlane", "-noupdate"}, "\"/opt/ka/ferlane -noupdate --noupdate\""},
        {{"/opt/ka/ferlane", "--storage=/my data"},
         "\"/opt/ka/ferlane [ESC-QUOT]--storage=/my data[ESC-QUOT] --noupdate\""},
        {{"/p/ferlane", "say\"hi\""}, "\"/p/ferlane say[ESC-QUOT]hi[ESC-QUOT] --noupdate\""},
    };
    for (const Case& c : cases) EXPECT_EQ(BuildRestartText(c.cmd), c.text);
}

}  // namespace
}  // namespace ka
