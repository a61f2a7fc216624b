// The connection test over a scripted loader and a threaded request queue.
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/PollEventLoop.h"
#include "settings/uKestruneUserDataStorage.h"
#include "settings/uLangPack.h"
#include "tests/prefs/FakeNet.h"
#include "tests/prefs/Recorders.h"
#include "ui/IMessageDialogs.h"
#include "ui/uConnectionTestLogic.h"

namespace ka {
namespace {

using test::Answer;
using test::Msg;
using test::RecordingHost;
using test::RecordingView;

struct TraceLine {
    std::string text, type;
};

class ConnectionTestFixture : public ::testing::Test {
protected:
    void SetUp() override {
        storage.WriteString("URL", "http://127.0.0.1:8080/WWW/KAO/");
        make();
    }

    void make() {
        TConnectionTestDeps d;
        d.loop = &loop;
        d.host = &host;
        d.langPack = &lp;
        d.storage = [this]() -> TKestruneUserDataStorage& { return storage; };
        d.makeLoader = [this] {
            auto l = std::make_unique<test::FakeLoader>(loop, [this](const std::string& u, const std::string& data) {
                return script(u, data);
            });
            loader = l.get();
            return l;
        };
        d.setUseIE = [this](TKestruneCustomHTTP&, bool on) { useIE = on; };
        d.usesIE = [this](TKestruneCustomHTTP&) { return useIE; };
        d.makeQueue = [this] {
            auto q = std::make_unique<test::FakeQueue>(loop);
            q->failStart = failStart;
            queue = q.get();
            ++queues;
            return q;
        };
        d.makeTracer = [] { return std::make_unique<TKestruneTraceroute>(std::make_unique<test::DirectEcho>()); };
        d.programVersion = "3.2.0.0";
        d.userAgent = "KA Login 3.2.0.0";
        d.timeZoneBias = [] { return -60; };
        d.timeZoneState = [] { return std::string("normal"); };
        test = std::make_unique<TConnectionTest>(view, std::move(d));
        test->OnTrace = [this](const std::string& t, const std::string& type, bool) { traces.push_back({t, type}); };
    }

    // Runs the loop until the verdict's dialog was shown (or a bound passed).
    bool runUntilDialog() {
        return loop.runUntil([&] { return !dialogs.shown.empty(); }, std::chrono::seconds(10));
    }
    bool traced(const std::string& text, const std::string& type = "") const {
        return std::any_of(traces.begin(), traces.end(),
                           [&](const TraceLine& l) { return l.text == text && (type.empty() || l.type == type); });
    }

    PollEventLoop loop;
    TKestruneLangPack lp;
    TKestruneUserDataStorageMem storage;
    RecordingHost host;
    RecordingView view;
    TRecordingMessageDialogs dialogs;
    TMessageDialogsScope scope{&dialogs};
    std::function<Answer(const std::string&, const std::string&)> script = [](const std::string& u, const std::string& d) {
        return test::ServiceAnswer(u, d);
    };
    test::FakeLoader* loader = nullptr;
    test::FakeQueue* queue = nullptr;
    int queues = 0;
    bool useIE = false;
    bool failStart = false;
    std::unique_ptr<TConnectionTest> test;
    std::vector<TraceLine> traces;
};

TEST_F(ConnectionTestFixture, AGoodServerSetsEveryFlagAndOffersToStart) {
    dialogs.answers.push_back(TModalResult::mrOk);
    test->StartTest(true);
    ASSERT_TRUE(runUntilDialog());
    EXPECT_EQ(test->Flags(), 0x7F);
    EXPECT_FALSE(test->Running());
    EXPECT_TRUE(view.enabled);
    EXPECT_EQ(view.progressMax, 4 * 30);
    EXPECT_EQ(loader->TimeOut(), 30);
    EXPECT_TRUE(loader->WaitForAnswer());
    EXPECT_EQ(loader->UserAgent(), "KA Login 3.2.0.0");

    ASSERT_EQ(loader->requests.size(), 4u);
    const std::string b = "http://127.0.0.1:8080/WWW/KAO/";
    // Form-encoded: only letters and digits stay as they are.
    const std::string params = "&BID=%2D&VERSION=3%2E2%2E0%2E0&LANG=GB&TZ=-60&DL=normal";
    EXPECT_EQ(loader->requests[0].url, b);
    EXPECT_FALSE(loader->requests[0].post);
    EXPECT_EQ(loader->requests[1].url, b + "update/setupCheck.html");
    EXPECT_EQ(loader->requests[2].url, b + "update/setupCheck.cfm?version=Test&" + params);
    EXPECT_EQ(loader->requests[2].data, "p=Test");
    EXPECT_TRUE(loader->requests[2].post);
    EXPECT_EQ(loader->requests[3].url, b + "update/setupCheck.cfm?version=Test2&" + params);
    const std::string& large = loader->requests[3].data;
    EXPECT_EQ(large.size(), 10000u);
    EXPECT_TRUE(std::all_of(large.begin(), large.end(), [](char c) { return c >= 'A' && c <= 'Y'; }));

    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].text, lp.GetText("TEST_CONNECT_OK") + "\n" + lp.GetText("MSG_START_APP_NOW"));
    EXPECT_EQ(dialogs.shown[0].buttons, TMsgDlgButtons::mbOKCancel);
    EXPECT_EQ(view.saves, 1);
    const std::vector<Msg> expected = {
        {0x0408, 0, 0, true},  // stop a running login first
        {0x0401, 4, 0, true},  // the route was traced: show it
        {0x0401, 1, 1, false},
        {0x0403, 0, 0, false},
    };
    EXPECT_EQ(host.msgs, expected);
    EXPECT_TRUE(traced("HTTP CAPABILITIES:\r\n"
                       "  VELMORA     REACHED:  Yes\r\n  HTML        RECEIVED: Yes\r\n  CFM         RECEIVED: Yes\r\n"
                       "    GET       RECEIVED: Yes\r\n    PARAMS    RECEIVED: Yes\r\n    POST      RECEIVED: Yes\r\n"
                       "      FATDATA RECEIVED: Yes"));
    EXPECT_TRUE(traced("  URL: " + b + "update/setupCheck.html"));
    EXPECT_TRUE(traced("  DIRECT"));
    EXPECT_TRUE(std::any_of(traces.begin(), traces.end(), [](const TraceLine& l) {
        return l.text.rfind("Route: \r\n127.0.0.1 \t", 0) == 0 && l.type == "HINWEIS";
    }));
}

TEST_F(ConnectionTestFixture, StaticPagesOnlyFailWithBothWarnings) {
    script = [](const std::string& u, const std::string& d) -> Answer {
        if (u.find(".cfm") != std::string::npos) return {"Not Found", 404};
        return test::ServiceAnswer(u, d);
    };
    struct Case {
        bool editing;
        TModalResult answer;
        TMsgDlgType kind;
        std::vector<Msg> follow;
    } cases[] = {
        {false, TModalResult::mrOk, TMsgDlgType::mtInformation, {{0x0401, 4, 0, false}}},
        {true, TModalResult::mrYes, TMsgDlgType::mtError, {{0x0401, 2, 1, false}, {0x0406, 0, 0, false}}},
        {true, TModalResult::mrNo, TMsgDlgType::mtError, {}},
    };
    for (const Case& c : cases) {
        traces.clear();
        dialogs.shown.clear();
        host.msgs.clear();
        view.editing = c.editing;
        dialogs.answers = {c.answer};
        test->StartTest(true);
        ASSERT_TRUE(runUntilDialog());
        EXPECT_EQ(test->Flags(), 0x05);
        EXPECT_TRUE(traced("CANNOT HANDLE DYNAMIC HTML-FILES!", "WARNUNG"));
        EXPECT_TRUE(traced("CANNOT POST DATA! THE CONNECTION DISALLOWS SENDING DATA BY POST COMMAND!", "WARNUNG"));
        EXPECT_TRUE(traced("SERVER RESPONSE ERROR-CODE: 404\r\nNot Found", "FEHLER"));
        ASSERT_EQ(dialogs.shown.size(), 1u);
        EXPECT_EQ(dialogs.shown[0].kind, c.kind);
        std::vector<Msg> follow(host.msgs.begin() + 2, host.msgs.end());  // after $0408 and the route
        EXPECT_EQ(follow, c.follow) << c.editing;
        EXPECT_EQ(view.saves, 0);
    }
    EXPECT_EQ(queues, 3);  // a new queue for every run, one loader for all
}

TEST_F(ConnectionTestFixture, ASmallPostIsEnoughWhenTheLargeBodyFails) {
    script = [](const std::string& u, const std::string& d) -> Answer {
        if (u.find("version=Test2") != std::string::npos) return {"Request Entity Too Large", 413};
        return test::ServiceAnswer(u, d, "Y", "N");
    };
    dialogs.answers.push_back(TModalResult::mrCancel);
    test->StartTest(true);
    ASSERT_TRUE(runUntilDialog());
    EXPECT_EQ(test->Flags() & (cap::kDynamic | cap::kPost | cap::kFatPost), cap::kDynamic | cap::kPost);
    EXPECT_EQ(dialogs.shown[0].kind, TMsgDlgType::mtConfirmation);
    EXPECT_EQ(view.saves, 0);  // cancelled: nothing saved, nothing started
    EXPECT_EQ(host.msgs.size(), 2u);
}

TEST_F(ConnectionTestFixture, AWrongStaticPageIsTracedAsWarning) {
    script = [](const std::string& u, const std::string& d) -> Answer {
        if (u.find("setupCheck.html") != std::string::npos) return {"<html>Proxy login</html>"};
        return test::ServiceAnswer(u, d);
    };
    test->StartTest(true);
    ASSERT_TRUE(runUntilDialog());
    EXPECT_EQ(test->Flags() & cap::kStatic, 0);
    EXPECT_TRUE(traced("SERVER RESPONSE WRONG\r\n<html>Proxy login</html>", "WARNUNG"));
}

TEST_F(ConnectionTestFixture, EscapeStopsTheTestWithoutAVerdict) {
    script = [](const std::string& u, const std::string& d) -> Answer {
        if (u.find("setupCheck.html") != std::string::npos) return {"", 0, true};  // never answers
        return test::ServiceAnswer(u, d);
    };
    test->StartTest(true);
    ASSERT_TRUE(loop.runUntil([&] { return loader->IsBusy() && loader->requests.size() == 2; }, std::chrono::seconds(10)));
    EXPECT_FALSE(view.enabled);
    test::FakeQueue* q = queue;
    test->AbortTest();
    EXPECT_TRUE(view.enabled);
    EXPECT_FALSE(test->Running());
    EXPECT_GE(loader->aborts, 1);
    EXPECT_TRUE(traced("CONNECTION TEST ABORTED BY USER.", "HINWEIS"));
    (void)q;
    // Whatever the stopped queue still reports changes nothing and brings no dialog.
    loop.runUntil([] { return false; }, std::chrono::milliseconds(100));
    EXPECT_TRUE(dialogs.shown.empty());
    EXPECT_TRUE(view.enabled);
    EXPECT_EQ(loader->requests.size(), 2u);

    test->AbortTest();  // nothing running: nothing happens
    EXPECT_EQ(std::count_if(traces.begin(), traces.end(),
                            [](const TraceLine& l) { return l.text == "CONNECTION TEST ABORTED BY USER."; }),
              1);
}

TEST_F(ConnectionTestFixture, TheTypedFieldsConfigureTheLoader) {
    storage.WriteString("PROXYPASS", "stored-form");
    view.fields = {false, true, "gate", "3128", "me", "typed secret"};
    test->StartTest(true);
    ASSERT_TRUE(runUntilDialog());
    EXPECT_TRUE(loader->Proxy);
    EXPECT_EQ(loader->ProxyHost(), "gate");
    EXPECT_EQ(loader->ProxyPort(), 3128);
    EXPECT_EQ(loader->ProxyUser(), "me");
    EXPECT_EQ(loader->ProxyPass(), "typed secret");
    EXPECT_TRUE(traced("  HOST: gate:3128"));
    EXPECT_TRUE(traced("  USER: *****"));
    EXPECT_TRUE(traced("  PASS: *****"));
    for (const TraceLine& l : traces) EXPECT_EQ(l.text.find("typed secret"), std::string::npos) << l.text;

    traces.clear();
    dialogs.shown.clear();
    view.fields = {true, false, "", "abc", "", ""};  // "abc" counts as port 0
    test->StartTest(false);
    ASSERT_TRUE(runUntilDialog());
    EXPECT_EQ(loader->ProxyPort(), 0);
    EXPECT_TRUE(useIE);
    EXPECT_TRUE(traced("  USING IE-ENGINE."));
    EXPECT_EQ(test->RetryCount(), 1);
}

TEST_F(ConnectionTestFixture, InvalidFieldsSendNothing) {
    view.fields = {false, true, "gate", "70000", "", ""};
    test->StartTest(true);
    EXPECT_TRUE(traced("PROXY CONFIG FAILED", "FEHLER"));
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].text, lp.GetText("ERR_SERVER_CONNECTION_INPUT"));
    EXPECT_TRUE(loader->requests.empty());
    EXPECT_FALSE(test->Running());
    EXPECT_TRUE(view.enabled);
}

TEST_F(ConnectionTestFixture, AQueueThatCannotStartGivesTheControlsBack) {
    failStart = true;
    EXPECT_THROW(test->StartTest(true), std::runtime_error);
    EXPECT_TRUE(view.enabled);
    EXPECT_FALSE(test->Running());
}

TEST_F(ConnectionTestFixture, EndingTheTestWhileItRunsStopsTheQueue) {
    script = [](const std::string&, const std::string&) -> Answer { return {"", 0, true}; };
    test->StartTest(true);
    ASSERT_TRUE(loop.runUntil([&] { return loader && loader->IsBusy(); }, std::chrono::seconds(10)));
    test.reset();  // joins the queue's thread; its last status goes nowhere
    loop.runUntil([] { return false; }, std::chrono::milliseconds(50));
    EXPECT_TRUE(dialogs.shown.empty());
}

TEST(ConnectionTestFlags, DynamicPageAnswer) {
    struct Case {
        const char* text;
        std::uint8_t flags;
    } cases[] = {
        {"[HEAD]\r\n[BODY]\r\nHAS_VER_PARAM=Y\r\nHAS_URL_PARAM=Y\r\nHAS_POST_PARAM=Y\r\nHAS_FAT_POST_PARAM=Y\r\n", 0x78},
        {"[HEAD]\r\n[BODY]\r\nHAS_POST_PARAM=Y\r\nHAS_FAT_POST_PARAM=N\r\n", 0x10},
        {"[HEAD]\n[body]\nhas_url_param = Y \n", 0x08},
        {"[HEAD]\r\nHAS_POST_PARAM=Y\r\n[BODY]\r\nHAS_VER_PARAM=y\r\n", 0x00},  // wrong section, lower-case value
        {"[BODY]\r\nHAS_POST_PARAM=Y\r\n", 0x00},                                // no [HEAD]
    };
    for (const Case& c : cases) EXPECT_EQ(DynamicPageFlags(c.text), c.flags) << c.text;
}

}  // namespace
}  // namespace ka
