// The connection test with the program's loader and request queue against the reference service.
#include <gtest/gtest.h>

#include <algorithm>

#include "net/uKestruneHTTP.h"
#include "platform/PollEventLoop.h"
#include "settings/uKestruneUserDataStorage.h"
#include "settings/uLangPack.h"
#include "tests/prefs/FakeNet.h"
#include "tests/prefs/RefService.h"
#include "tests/prefs/Recorders.h"
#include "ui/IMessageDialogs.h"
#include "ui/uConnectionTestNet.h"

namespace ka {
namespace {

class ConnectionTestService : public ::testing::Test {
protected:
    // Starts the service with script and a test on the program's loader; the loader waits
    // timeOut seconds for an answer that never comes.
    void start(const std::string& script, int timeOut = 2) {
        service = std::make_unique<test::RefService>(script);
        ASSERT_FALSE(service->Base().empty()) << "the reference service did not start";
        storage.WriteString("URL", service->Base());
        TConnectionTestDeps d;
        d.loop = &loop;
        d.host = &host;
        d.langPack = &lp;
        d.storage = [this]() -> TKestruneUserDataStorage& { return storage; };
        d.makeTracer = [] { return std::make_unique<TKestruneTraceroute>(std::make_unique<test::DirectEcho>()); };
        d.programVersion = "3.2.0.0";
        d.userAgent = "KA Login 3.2.0.0";
        d.timeOut = timeOut;
        UseProgramLoader(d, loop);
        test = std::make_unique<TConnectionTest>(view, std::move(d));
        test->OnTrace = [this](const std::string& t, const std::string& type, bool) {
            if (type == "WARNUNG") warnings.push_back(t);
        };
    }
    bool runUntilDialog(int seconds = 30) {
        return loop.runUntil([&] { return !dialogs.shown.empty(); }, std::chrono::seconds(seconds));
    }

    PollEventLoop loop;
    TKestruneLangPack lp;
    TKestruneUserDataStorageMem storage;
    test::RecordingHost host;
    test::RecordingView view;
    TRecordingMessageDialogs dialogs;
    TMessageDialogsScope scope{&dialogs};
    std::unique_ptr<test::RefService> service;
    std::unique_ptr<TConnectionTest> test;
    std::vector<std::string> warnings;
};

TEST_F(ConnectionTestService, AGoodServerSetsEveryFlag) {
    start("{}");
    dialogs.answers.push_back(TModalResult::mrCancel);
    test->StartTest(true);
    ASSERT_TRUE(runUntilDialog());
    EXPECT_EQ(test->Flags(), 0x7F);
    EXPECT_EQ(dialogs.shown[0].kind, TMsgDlgType::mtConfirmation);
    EXPECT_TRUE(warnings.empty());
    EXPECT_TRUE(view.enabled);
}

TEST_F(ConnectionTestService, OnlyTheStaticPageFails) {
    // The dynamic page never answers: both requests end by the loader's time-out.
    start(R"({"rules": [{"path": "update/setupCheck.cfm", "action": {"hold": true}}]})", 1);
    test->StartTest(true);
    ASSERT_TRUE(runUntilDialog());
    EXPECT_EQ(test->Flags(), cap::kStatic | cap::kReached);
    EXPECT_NE(std::find(warnings.begin(), warnings.end(), "CANNOT HANDLE DYNAMIC HTML-FILES!"), warnings.end());
    EXPECT_NE(std::find(warnings.begin(), warnings.end(),
                        "CANNOT POST DATA! THE CONNECTION DISALLOWS SENDING DATA BY POST COMMAND!"),
              warnings.end());
    EXPECT_EQ(dialogs.shown[0].text, lp.GetText("ERR_SERVER_CONNECT"));
    EXPECT_EQ(host.msgs.back(), (test::Msg{0x0401, 4, 0, false}));
}

TEST_F(ConnectionTestService, APostParameterIsEnoughWhenTheLargeBodyFails) {
    start(R"({"setup_check": {"HAS_POST_PARAM": "Y"},
              "rules": [{"path": "update/setupCheck.cfm", "query_contains": "version=Test2", "action": {"hold": true}}]})",
          1);
    test->StartTest(true);
    ASSERT_TRUE(runUntilDialog());
    EXPECT_EQ(test->Flags() & (cap::kDynamic | cap::kPost | cap::kFatPost), cap::kDynamic | cap::kPost);
    EXPECT_EQ(dialogs.shown[0].kind, TMsgDlgType::mtConfirmation);  // success
}

TEST_F(ConnectionTestService, EscapeDuringTheTest) {
    start(R"({"rules": [{"path": "update/setupCheck.html", "action": {"hold": true}}]})", 30);
    test->StartTest(true);
    ASSERT_TRUE(loop.runUntil(
        [&] {
            return test->Loader()->IsBusy() && test->Loader()->CurrentUrl.find("setupCheck.html") != std::string::npos;
        },
        std::chrono::seconds(20)));
    test->AbortTest();
    EXPECT_TRUE(view.enabled);
    EXPECT_FALSE(test->Running());
    EXPECT_FALSE(test->Loader()->IsBusy());
    loop.runUntil([] { return false; }, std::chrono::milliseconds(700));
    EXPECT_TRUE(dialogs.shown.empty());
}

}  // namespace
}  // namespace ka
