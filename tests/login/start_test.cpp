// The login controller: the request it sends, how it treats answers and failures.
#include "LoginTestSupport.h"

#include "login/uKestruneCmdProcessor.h"
#include "platform/Text.h"
#include "settings/uKestruneEncrypt.h"
#include "settings/uKestruneOptions.h"
#include "sysinfo/uKestruneSystem.h"

namespace katest {
namespace {

using ka::KA_MSG_HIDEFORM;
using ka::KA_MSG_RETRYLOGIN;
using ka::KA_MSG_SHOWFORM;

std::vector<std::string> SplitBy(const std::string& s, char sep) {
    std::vector<std::string> out;
    size_t p = 0;
    while (true) {
        size_t q = s.find(sep, p);
        out.push_back(s.substr(p, q == std::string::npos ? std::string::npos : q - p));
        if (q == std::string::npos) break;
        p = q + 1;
    }
    return out;
}

// What the server reads out of a posted body: the envelope's six parts and the identity list.
struct Decoded {
    std::vector<std::string> envelope;
    std::string identity;
};

Decoded DecodeBody(const std::string& data) {
    std::string tAmp = ka::FormDecode(data);
    EXPECT_FALSE(tAmp.empty());
    EXPECT_EQ(tAmp.back(), '&');
    std::string cipher = ka::FormDecode(tAmp.substr(0, tAmp.size() - 1));
    std::string e = ka::TKestruneEncrypt::Decrypt(cipher, ka::RequestCipherKey());
    Decoded d;
    d.envelope = SplitBy(e, '|');
    if (d.envelope.size() == 6) d.identity = ka::AnsiToUtf8(ka::FormDecode(d.envelope[4]));
    return d;
}

using LoginRequest = ControllerFixture;

TEST_F(LoginRequest, DefaultsGiveTheDocumentedQueryEnvelopeAndTenFields) {
    start->StartOnlineApplication();
    ASSERT_EQ(loader->requests.size(), 1u);
    const auto& r = loader->requests[0];
    EXPECT_EQ(r.url, "http://127.0.0.1:1/WWW/KAO/login/authKestrune.cfm?&BID=%2D&VERSION=3%2E2%2E0%2E0&LANG=GB&TZ=-60&DL=normal");
    // The encoded "&" travels at the end of the single parameter (the loader adds its own).
    EXPECT_EQ(r.data.substr(r.data.size() - 3), "%26");
    EXPECT_EQ(loader->UserAgent(), host.AgentText());

    Decoded d = DecodeBody(r.data);
    ASSERT_EQ(d.envelope.size(), 6u);
    EXPECT_EQ(d.envelope[0], "20261216093000042");
    EXPECT_EQ(d.envelope[1], "3.2.0.0");
    EXPECT_EQ(d.envelope[2], "GB");
    EXPECT_EQ(d.envelope[3], std::string(32, 'A'));
    EXPECT_EQ(d.envelope[5], ka::defaults::checkTrailerDigits());
    std::vector<std::string> f = SplitBy(d.identity, ',');
    ASSERT_EQ(f.size(), 11u);  // field 8 holds a comma of its own
    EXPECT_EQ(f[0], "-");
    EXPECT_EQ(f[1], "0");
    EXPECT_EQ(f[3], "k.a.");  // PING is off in the fixture
    EXPECT_EQ(f[4], "-@-");
    EXPECT_EQ(f[5], "-");
    EXPECT_EQ(f[6], "-");
    EXPECT_EQ(f[7] + "," + f[8], "-,-");
    EXPECT_EQ(f[9], "-60");
    EXPECT_EQ(f[10], "normal");
    std::string m = ka::FormDecode(f[2]);
    EXPECT_EQ(m.rfind("OS=Debian|CPU=x86|Net.TraceRt=k.a.|Net.TraceRtTime=k.a.|", 0), 0u) << m;

    // Busy while the request runs; the tray shows "authenticating".
    EXPECT_TRUE(start->IsBusy());
    EXPECT_EQ(tray, (std::vector<int>{0}));
    EXPECT_EQ(host.messages.front(), (Message{KA_MSG_SHOWFORM, 1, 1, false}));
    EXPECT_EQ(host.cursor, ka::TLoginCursor::Default);  // restored
}

TEST_F(LoginRequest, OutsideTextIsEncodedOnTheWayAndTheQueryAgreesWithTheEnvelope) {
    host.storage.WriteString("BID", "B 4711&x");
    host.storage.WriteString("OLD_BID", "B-0815");
    host.storage.WriteString("CUSTOMER_NUMBER", "K-12");
    host.storage.WriteString("ZAEHLER", "17");
    start->ReloadIdentity();
    start->SystemString = "City=Zürich|Pipe=a=b|";
    tz = -74;  // a bias of -330 minutes, low 8 bits
    dl = "daylight";
    start->StartOnlineApplication();
    const auto& r = loader->requests.at(0);
    EXPECT_NE(r.url.find("?&BID=B+4711%26x&VERSION="), std::string::npos) << r.url;
    EXPECT_NE(r.url.find("&TZ=-74&DL=daylight"), std::string::npos);
    Decoded d = DecodeBody(r.data);
    std::vector<std::string> f = SplitBy(d.identity, ',');
    ASSERT_EQ(f.size(), 11u);
    EXPECT_EQ(f[0], "B 4711&x");
    EXPECT_EQ(f[1], "17");
    EXPECT_EQ(f[6], "K-12");
    EXPECT_EQ(f[8], "B-0815");
    EXPECT_EQ(f[9], "-74");
    EXPECT_EQ(ka::FormDecode(f[2]).rfind("City=Zürich|Pipe=a=b|Net.TraceRt=", 0), 0u);
    EXPECT_TRUE(Traced("OLD_ID: \"-,B-0815\""));
}

TEST_F(LoginRequest, MachineDescriptionEntriesAndTheirGuards) {
    start->SystemString = "  A=1  ";
    EXPECT_EQ(start->BuildSystemStringFor("10.0.0.1"),
              "A=1|Net.TraceRt=10.0.0.1|Net.TraceRtTime=k.a.|Net.UseIE=no|Net.ProxyUse=no|Net.ProxyHost=-/-|"
              "Net.ProxyPort=0|Net.ProxyUser=no|Net.ProxyPass=no|Conf.Update=no|Conf.SysBrw=no|User.Stor=MEM|"
              "Conf.CustBrw=SYS|App.Ver=3.2.0.0");

    host.storage.WriteBool("USEPROXY", true);
    host.storage.WriteString("PROXYHOST", "gate");
    host.storage.WriteInteger("PROXYPORT", 3128);
    host.storage.WriteString("PROXYUSER", "u");
    host.storage.WriteString("PROXYPASS", ka::StoredFormOfEmptyPassword());
    host.storage.WriteBool("SYSBROWSER", true);
    host.storage.WriteString("CUSTOMBROWSER", "/usr/bin/web %1");
    std::string m = start->BuildSystemStringFor("10.0.0.1;12");
    EXPECT_NE(m.find("|Net.TraceRt=10.0.0.1|Net.TraceRtTime=12|"), std::string::npos);
    EXPECT_NE(m.find("|Net.ProxyUse=yes|Net.ProxyHost=gate|Net.ProxyPort=3128|Net.ProxyUser=yes|Net.ProxyPass=no|"),
              std::string::npos);
    EXPECT_NE(m.find("|Conf.SysBrw=yes|User.Stor=MEM|Conf.CustBrw=/usr/bin/web %1|"), std::string::npos);
    ka::WriteProxyPassword(host.storage, "secret");
    EXPECT_NE(start->BuildSystemStringFor("x").find("|Net.ProxyPass=yes|"), std::string::npos);

    start->SystemString.clear();
    EXPECT_EQ(start->BuildSystemStringFor("x"), "ERROR");
}

TEST_F(LoginRequest, RouteIsTracedOnceAndForgottenOnRequest) {
    host.storage.WriteBool("PING", true);
    EXPECT_EQ(start->GetRouteInfo(), "192.168.1.1;3");
    EXPECT_EQ(start->GetRouteInfo(), "192.168.1.1;3");
    EXPECT_EQ(routeTraces, 1);
    start->RouteInfo.clear();  // what the main window's $0409 does
    route.clear();
    EXPECT_EQ(start->GetRouteInfo(), "k.a.");
    host.storage.WriteBool("PING", false);
    EXPECT_EQ(start->GetRouteInfo(), "k.a.");
    EXPECT_EQ(routeTraces, 2);
}

TEST_F(LoginRequest, LoaderGetsTheStoredConnectionOptions) {
    host.storage.WriteBool("USEPROXY", true);
    host.storage.WriteString("PROXYHOST", "gate");
    host.storage.WriteInteger("PROXYPORT", 8080);
    host.storage.WriteString("PROXYUSER", "pu");
    ka::WriteProxyPassword(host.storage, "pw secret");
    host.storage.WriteBool("USEIE", true);
    start->PrepareLoader();
    EXPECT_TRUE(loader->Proxy);
    EXPECT_EQ(loader->ProxyHost(), "gate");
    EXPECT_EQ(loader->ProxyPort(), 8080);
    EXPECT_EQ(loader->ProxyUser(), "pu");
    EXPECT_EQ(loader->ProxyPass(), "pw secret");
    EXPECT_EQ(ieSwitches.back(), true);

    host.storage.WriteBool("USEIE", false);
    start->PrepareLoader();
    start->dumpLoaderConfig(*loader);
    EXPECT_TRUE(Traced("  HOST: gate:8080"));
    EXPECT_TRUE(Traced("  USER: *****"));
    EXPECT_TRUE(Traced("  PASS: *****"));
    for (const TraceLine& l : traces) EXPECT_EQ(l.text.find("pw secret"), std::string::npos) << l.text;
}

TEST_F(LoginRequest, ASecondStartWithinTheBusySecondSendsNothing) {
    start->StartOnlineApplication();
    start->StartOnlineApplication();
    EXPECT_EQ(loader->requests.size(), 1u);
    EXPECT_TRUE(Traced("  AHHH! YOU'RE TO FAST!", "HINWEIS"));
    loop.advance(ka::Millis(1000));
    EXPECT_FALSE(start->IsBusy());
    start->StartOnlineApplication();
    EXPECT_EQ(loader->requests.size(), 2u);
}

TEST_F(LoginRequest, SendingFailureIsReportedAndRaisedToTheCaller) {
    loader->failPost = true;
    EXPECT_THROW(start->StartOnlineApplication(), std::runtime_error);
    EXPECT_EQ(loader->TimeOut(), 20);
    EXPECT_EQ(loader->aborts, 1);
    EXPECT_TRUE(Traced("socket says no", "FEHLER"));
    EXPECT_TRUE(Traced("ERROR: SERVER CONNECTION FAILED", "FEHLER"));
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].text, lang.GetText("MAIN_ERR_SERVER_CONNECT"));
    EXPECT_EQ(tray, (std::vector<int>{0, 1, -1, 1}));
    EXPECT_EQ(hints.back().first, "AUTH");
    EXPECT_EQ(host.cursor, ka::TLoginCursor::Default);
}

using LoginAnswer = ControllerFixture;

TEST_F(LoginAnswer, OkRunsTheJobsAndHidesTheWindowAnErrorJobKeepsItShown) {
    struct Case {
        const char* body;
        Message last;
        int dialogs;
    };
    const Case cases[] = {
        {"OK", {KA_MSG_HIDEFORM, 0, 0, true}, 0},
        {"\r\n  OK\r\nTRACE hello\r\n", {KA_MSG_HIDEFORM, 0, 0, true}, 0},
        {"OK\r\nERROR the server is unhappy", {KA_MSG_SHOWFORM, -1, 0, true}, 0},
        {"ok\r\nTRACE hello", {KA_MSG_SHOWFORM, -1, 0, true}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        host.messages.clear();
        dialogs.shown.clear();
        start->StartOnlineApplication();
        Answer(c.body);
        EXPECT_EQ(host.messages.back(), c.last);
        EXPECT_EQ(static_cast<int>(dialogs.shown.size()), c.dialogs);
    }
    EXPECT_TRUE(Traced("hello"));
    EXPECT_TRUE(Traced("ERROR: the server is unhappy", "FEHLER"));
}

TEST_F(LoginAnswer, IllegalAnswerShowsTheTitleSavesThePageAndOpensIt) {
    start->StartOnlineApplication();
    Answer("<html><head><title>Proxy says no</title></head>\nbody</html>");
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].text, lang.GetText("MAIN_ERR_SERVER_CONNECT") + "\r\nProxy says no");
    ASSERT_EQ(shell.documents.size(), 1u);
    EXPECT_EQ(shell.documents[0], tmp.Folder() + "KAO_response.htm");
    EXPECT_EQ(shell.documentTexts[0], "<html><head><title>Proxy says no</title></head>\r\nbody</html>\r\n");
    EXPECT_TRUE(TracedContaining("ILLEGAL RESPONSE. NO JOBS FOUND."));
    EXPECT_TRUE(Traced("HEADER: Antwort: HTTP/1.1 200 OK", "WARNUNG"));
}

TEST_F(LoginAnswer, EmptyIllegalAnswerIsNotSaved) {
    start->StartOnlineApplication();
    Answer("  \r\n");
    EXPECT_TRUE(TracedContaining("    EMPTY MESSAGE BODY!"));
    EXPECT_EQ(dialogs.shown.size(), 1u);
    EXPECT_TRUE(shell.documents.empty());
}

TEST_F(LoginAnswer, MaintenancePageIsSavedAndOpenedWithoutADialog) {
    start->StartOnlineApplication();
    Answer("<html><head><base href=\"" + ka::defaults::maintenanceUrl() + "\"><title>Maintenance</title></head></html>");
    EXPECT_TRUE(dialogs.shown.empty());
    EXPECT_TRUE(Traced("SORRY-SERVER ACTIVE", "HINWEIS"));
    EXPECT_EQ(shell.documents.size(), 1u);
}

TEST_F(LoginAnswer, AutomaticRepetitionGivesTwoRetriesThenOneDialog) {
    for (bool autoRepeat : {true, false}) {
        SCOPED_TRACE(autoRepeat);
        host.storage.WriteBool("AUTOREPEATLOGIN", autoRepeat);
        host.messages.clear();
        dialogs.shown.clear();
        // The main window answers the retry message with one more attempt.
        host.OnPosted = [this](unsigned msg, int, int) {
            if (msg == KA_MSG_RETRYLOGIN) start->StartMainApp();
        };
        start->StartOnlineApplication();
        for (int i = 0; i < 3 && loader->busy; ++i) Answer("<html>proxy page</html>");
        EXPECT_EQ(host.Count(KA_MSG_RETRYLOGIN), autoRepeat ? 2 : 0);
        EXPECT_EQ(dialogs.shown.size(), 1u);
        EXPECT_EQ(start->RetryCount, autoRepeat ? 3 : 1);
        host.OnPosted = nullptr;
    }
    EXPECT_TRUE(Traced("RETRY LOGIN: 1", "HINWEIS"));
    EXPECT_TRUE(Traced("RETRY LOGIN: 2", "HINWEIS"));
    EXPECT_FALSE(Traced("RETRY LOGIN: 3"));
}

TEST_F(LoginAnswer, RetryWaitsForTheBusySecondButNoLongerThanItsBound) {
    host.storage.WriteBool("AUTOREPEATLOGIN", true);
    start->StartOnlineApplication();
    // The answer arrives at once, while the busy timer still runs; on the hand-driven clock it
    // never fires, so the wait ends on its own bound.
    const auto t0 = std::chrono::steady_clock::now();
    loader->Answer("garbage");
    const auto waited = std::chrono::steady_clock::now() - t0;
    EXPECT_GE(waited, std::chrono::milliseconds(1000));
    EXPECT_LT(waited, std::chrono::milliseconds(5000));
    EXPECT_EQ(host.Count(KA_MSG_RETRYLOGIN), 1);
}

TEST_F(LoginAnswer, TransportFailuresGrowTheTimeOutToSixtyAndNoFurther) {
    std::vector<int> seen;
    for (int i = 0; i < 7; ++i) {
        loader->Fail(408);
        seen.push_back(loader->TimeOut());
    }
    EXPECT_EQ(seen, (std::vector<int>{20, 30, 40, 50, 60, 60, 60}));
    EXPECT_TRUE(Traced("INCREASE TIMEOUT: 60 sek.", "HINWEIS"));
    EXPECT_EQ(dialogs.shown.size(), 7u);  // no automatic repetition: every failure asks
    EXPECT_EQ(host.Count(KA_MSG_SHOWFORM), 7);
    EXPECT_EQ(tray.back(), -1);
}

TEST_F(LoginAnswer, TransportFailureWithRepetitionRetriesTwiceThenAsks) {
    host.storage.WriteBool("AUTOREPEATLOGIN", true);
    dialogs.answers.push_back(ka::TModalResult::mrNone);  // the dialog closed without OK
    for (int i = 0; i < 3; ++i) loader->Fail(408);
    EXPECT_EQ(host.Count(KA_MSG_RETRYLOGIN), 2);
    EXPECT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(host.Count(KA_MSG_SHOWFORM), 0);  // not confirmed: the window is not shown
    EXPECT_EQ(dialogs.shown[0].kind, ka::TMsgDlgType::mtError);
}

TEST_F(LoginAnswer, InitializeCollectsTheMachineOnceAndLoadsTheCounter) {
    host.storage.WriteString("ZAEHLER", "41");
    ka::TSysInfoFunctions fn = ka::TSysInfoFunctions::Defaults();
    fn.GetCpuSpeed = [] { return 1234.0; };
    fn.GetMacAddress = []() -> std::string { throw std::runtime_error("no adapter"); };
    start->SystemString.clear();
    start->SysInfoFactory = [fn] { return std::make_unique<ka::TKestruneSysInfo>(fn); };
    start->ProgramFileHash = [] { return std::string("0123456789ABCDEF0123456789ABCDEF"); };
    int identityEvents = 0;
    start->OnIdentityChanged = [&](ka::TKestruneStart*) { ++identityEvents; };
    start->Initialize();
    EXPECT_NE(start->SystemString.find('|'), std::string::npos);
    EXPECT_EQ(start->FileHash, "0123456789ABCDEF0123456789ABCDEF");
    EXPECT_EQ(start->Counter, "41");
    EXPECT_EQ(identityEvents, 1);
    bool errorBlock = false;
    for (const TraceLine& l : traces) errorBlock |= l.type == "FEHLER" && l.text.find("loadNet failed: Determine MAC") != std::string::npos;
    EXPECT_TRUE(errorBlock);
    EXPECT_TRUE(dialogs.shown.empty());
}

TEST_F(LoginAnswer, FailedRouteTraceIsRememberedAsError) {
    host.storage.WriteBool("PING", true);
    start->RouteTracer = [](const std::string&) -> std::string { throw std::runtime_error("no icmp"); };
    start->SysInfoFactory = [] { return std::unique_ptr<ka::TKestruneSysInfo>(); };
    start->ValidateSystem();
    EXPECT_EQ(start->RouteInfo, "ERROR");
    EXPECT_TRUE(Traced("ERROR: GetSystemInfo.Routing: no icmp", "FEHLER"));
    // The collector could not be made: reported once, with the dialog.
    EXPECT_EQ(dialogs.shown.size(), 1u);
}

}  // namespace
}  // namespace katest
