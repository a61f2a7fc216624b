// Browser launch, link helpers, the jobs of an answer and the Homepage/Help actions.
#include "LoginTestSupport.h"

#include "login/uLoginShell.h"
#include "platform/Registry.h"
#include "sysinfo/uKestruneSystem.h"

namespace katest {
namespace {

TEST(LinkHelpers, AddQueryAndAddDefaultPage) {
    struct Case {
        const char* url;
        const char* params;
        const char* expected;
    };
    const Case cases[] = {
        {"http://h/a.cfm", "&x=1", "http://h/a.cfm?&x=1"},
        {"http://h/a.cfm", "x=1", "http://h/a.cfm?&x=1"},
        {"http://h/a.cfm", "", "http://h/a.cfm?"},
        {"http://h/a.cfm?v=1", "x=1", "http://h/a.cfm?v=1&x=1"},
    };
    for (const Case& c : cases) EXPECT_EQ(ka::AddQuery(c.url, c.params), c.expected) << c.url << " " << c.params;
    EXPECT_EQ(ka::AddDefaultPage("http://h/x.html", "index.cfm"), "http://h/x.html");
    EXPECT_EQ(ka::AddDefaultPage("http://h/", "index.cfm"), "http://h/index.cfm");
    EXPECT_EQ(ka::AddDefaultPage("http://h/", ""), "http://h/");
}

TEST(BrowserCommand, ProgramArgumentsAndTheAddressAsOneArgument) {
    const std::string a = "http://h/s?a=1&b=2";
    struct Case {
        const char* command;
        const char* params;
        const char* program;
        const char* arguments;
        std::vector<std::string> argv;
    };
    const Case cases[] = {
        {"\"C:\\Program Files\\Web\\web.EXE\" \"%1\"", "", "C:\\Program Files\\Web\\web.exe", " \"" "http://h/s?a=1&b=2" "\"",
         {"C:\\Program Files\\Web\\web.exe", a}},
        {"/opt/web/web.exe -new", "-private", "/opt/web/web.exe", " -new " "http://h/s?a=1&b=2",
         {"/opt/web/web.exe", "-private", "-new", a}},
        {"\"/opt/my web/browser\" --url=%1 --tab", "", "/opt/my web/browser", "--url=http://h/s?a=1&b=2 --tab",
         {"/opt/my web/browser", "--url=" + a, "--tab"}},
        {"browser", "-a -b", "browser", " http://h/s?a=1&b=2", {"browser", "-a", "-b", a}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        ka::TBrowserCommand bc = ka::BuildBrowserCommand(c.command, c.params, a);
        EXPECT_EQ(bc.Program, c.program);
        EXPECT_EQ(bc.Arguments, c.arguments);
        EXPECT_EQ(bc.Argv, c.argv);
    }
    // An address full of quotes and blanks stays one argument; nothing of it becomes an option.
    const std::string evil = "http://h/\" --evil \"x";
    ka::TBrowserCommand bc = ka::BuildBrowserCommand("browser \"%1\"", "", evil);
    EXPECT_EQ(bc.Argv, (std::vector<std::string>{"browser", evil}));
}

TEST(BrowserCommand, OnlyWebAddressesAreOpened) {
    for (const char* ok : {"http://h/", "HTTPS://h/x", "https://h/a?b=c"}) EXPECT_TRUE(ka::IsWebAddress(ok)) << ok;
    for (const char* bad : {"", "http://", "file:///etc/passwd", "javascript:alert(1)", "/bin/sh", "-oProxyCommand",
                            "http://h/a b", "http://h/\n"})
        EXPECT_FALSE(ka::IsWebAddress(bad)) << bad;
}

using Browse = ControllerFixture;

TEST_F(Browse, AddressesAreResolvedAgainstTheLoginPage) {
    struct Case {
        const char* argument;
        const char* opened;  // "" = refused
    };
    const Case cases[] = {
        {"http://other/app?s=1", "http://other/app?s=1"},
        {"start.cfm?s=42", "http://127.0.0.1:1/WWW/KAO/login/start.cfm?s=42"},
        {"/x/y extra tokens", "http://127.0.0.1:1/x/y"},
        {"?s=1", "http://127.0.0.1:1/WWW/KAO/login/authKestrune.cfm?s=1"},
        {"//other.example/a", "http://other.example/a"},
        {"../session/9", "http://127.0.0.1:1/WWW/KAO/login/../session/9"},
        {"https://secure/app", "https://secure/app"},
        {"file:///etc/passwd", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.argument);
        shell.opened.clear();
        start->OpenBrowser(c.argument);
        if (*c.opened)
            EXPECT_EQ(shell.opened, std::vector<std::string>{c.opened});
        else
    EXPECT_TRUE(Traced("  HOST: \"http://127.0.0.1:1/WWW/KAO/login/start.cfm?s=42\""));
    }
    EXPECT_TRUE(Traced("  HOST: \"http://127.0.0.1:1/WWW/KAO/login/start.cfm?s=42\""));
    EXPECT_TRUE(Traced("  USING BROWSER BY SYSTEM."));
    start->OpenBrowser("");
    EXPECT_TRUE(Traced("ERROR: UNDEFINED HOST", "WARNUNG"));
}

TEST_F(Browse, ChosenBrowserCustomThenRegisteredThenTheSystem) {
    host.storage.WriteBool("SYSBROWSER", true);
    host.storage.WriteString("CUSTOMBROWSER", "/opt/web/web --new %1");
    host.storage.WriteString("BROWSERPARAMS", "-p");
    start->OpenBrowser("http://h/s");
    ASSERT_EQ(shell.started.size(), 1u);
    EXPECT_EQ(shell.started[0], (std::vector<std::string>{"/opt/web/web", "-p", "--new", "http://h/s"}));
    EXPECT_TRUE(Traced("  USING CUSTOM BROWSER."));
    EXPECT_TRUE(Traced("  /opt/web/web -p --new http://h/s"));

    host.storage.WriteString("CUSTOMBROWSER", "");
    host.storage.WriteString("BROWSERPARAMS", "");
    shell.registered = "\"/usr/bin/reg browser\" %1";
    start->OpenBrowser("http://h/t");
    EXPECT_EQ(shell.started.back(), (std::vector<std::string>{"/usr/bin/reg browser", "http://h/t"}));
    EXPECT_TRUE(Traced("  USING BROWSER BY REG."));

    shell.registered.clear();
    start->OpenBrowser("http://h/u");
    EXPECT_TRUE(TracedContaining("NO BORWSER DEFINED."));
    EXPECT_EQ(shell.opened, std::vector<std::string>{"http://h/u"});

    shell.registered = "browser";
    shell.failStart = true;
    start->OpenBrowser("http://h/v");
    EXPECT_EQ(shell.opened.back(), "http://h/v");
    EXPECT_TRUE(TracedContaining("CANNOT FIND A BROWSER IN THE REGISTRY, USING SYSTEM!"));
    EXPECT_TRUE(dialogs.shown.empty());
}

TEST_F(Browse, HomepageFallsBackToTheDefaultVerbAndHelpOpensTheHomepage) {
    std::vector<TraceLine> viaMain, direct;
    ka::TNotifyTrace traceMessage = [&](const std::string& t, const std::string& type, bool b) {
        viaMain.push_back({t, type, b});
    };
    ka::TNotifyTrace trace = [&](const std::string& t, const std::string& type, bool b) {
        direct.push_back({t, type, b});
    };
    const std::string home = ka::defaults::homepageUrl();
    shell.openResults = {false, false};
    ka::ShowHomepage(shell, traceMessage, trace);
    EXPECT_EQ(shell.verbs, (std::vector<std::string>{"opennew", ""}));
    ASSERT_EQ(viaMain.size(), 2u);
    EXPECT_EQ(viaMain[0].text, "ERROR: CANNOT \"opennew\" " + home);
    EXPECT_EQ(viaMain[1].text, "ERROR: CANNOT \"start\" " + home);
    ASSERT_EQ(direct.size(), 3u);
    EXPECT_EQ(direct[2].text, "  CANNOT OPEN URL: " + home);
    EXPECT_FALSE(direct[2].block);

    shell.opened.clear();
    ka::ShowHelp(shell, trace);
    EXPECT_EQ(shell.opened, std::vector<std::string>{home});
}

using Jobs = ControllerFixture;

TEST_F(Jobs, UpdateStopsTheListSoTheMessageAfterItIsNotShown) {
    start->StartOnlineApplication();
    Answer("OK\r\nBROWSE http://h/app\r\nUPDATE\r\nMSG hello");
    EXPECT_EQ(shell.opened, std::vector<std::string>{"http://h/app"});
    EXPECT_EQ(updates, 1);
    EXPECT_TRUE(dialogs.shown.empty());
    EXPECT_TRUE(Traced("TASK: OK "));
}

TEST_F(Jobs, MessagesHintsAndKeywords) {
    struct Case {
        const char* line;
        const char* dialog;  // nullptr: none
    };
    const std::string quit = lang.GetText("MAIN_QUIT");
    const Case cases[] = {
        {"MSG \"two words\"", "\"two words\""},
        {"MSG two words", "two words"},
        {"MSG CONST:MAIN_QUIT", quit.c_str()},
        {"msg lower case", nullptr},
        {"ILLEGAL", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        dialogs.shown.clear();
        start->CmdProcessor().Process(c.line);
        if (c.dialog) {
            ASSERT_EQ(dialogs.shown.size(), 1u);
            EXPECT_EQ(dialogs.shown[0].text, c.dialog);
            EXPECT_EQ(dialogs.shown[0].kind, ka::TMsgDlgType::mtInformation);
        } else if (std::string(c.line) == "ILLEGAL") {
            ASSERT_EQ(dialogs.shown.size(), 1u);
            EXPECT_EQ(dialogs.shown[0].text, "ERR-000004:\r\n" + lang.GetText("START_MSG_AUTHERROR"));
        } else {
            EXPECT_TRUE(dialogs.shown.empty());
        }
    }
    EXPECT_TRUE(Traced("TASK: msg lower case"));

    start->CmdProcessor().Process("HINT cap|text|more\r\nHINT just text\r\nWARNING careful\r\nSID 77");
    EXPECT_EQ(hints, (std::vector<std::pair<std::string, std::string>>{{"cap", "text|more"}, {"", "just text"}}));
    EXPECT_TRUE(Traced("careful", "WARNUNG"));
    EXPECT_TRUE(Traced("SESSION FOUND: 77"));
}

TEST_F(Jobs, CounterAndMachineDescriptionPlaceholder) {
    start->CmdProcessor().Process("ZAEHLER 42");
    EXPECT_EQ(start->Counter, "42");
    start->CmdProcessor().Process("SYSHASHDONE");
    EXPECT_EQ(ka::SysInfoOverride, ka::kSysHashDonePlaceholder);
    ka::SysInfoOverride.clear();
}

TEST_F(Jobs, BaseUrlSwitchAcceptsOnlyWebAddresses) {
    start->CmdProcessor().Process("URL_AUTH_CHANGE http://new.example/KAO");
    EXPECT_EQ(host.baseUrl, "http://new.example/KAO/");
    EXPECT_EQ(host.storage.ReadString("URL", ""), "http://new.example/KAO");
    EXPECT_TRUE(Traced("  SWITCHED TO: http://new.example/KAO"));

    start->CmdProcessor().Process("URL_AUTH_CHANGE file:///tmp/x");
    EXPECT_EQ(host.baseUrl, "http://new.example/KAO/");
    EXPECT_TRUE(TracedContaining("  FAILED: not a web address"));

    // URL_AUTH authenticates again at once, against the new address.
    start->CmdProcessor().Process("URL_AUTH http://third.example/");
    ASSERT_EQ(loader->requests.size(), 1u);
    EXPECT_EQ(loader->requests[0].url.rfind("http://third.example/login/authKestrune.cfm?&BID=", 0), 0u);
}

}  // namespace
}  // namespace katest

namespace katest {
namespace {

TEST(SystemShell, DesktopEntryExecLineBecomesABrowserCommand) {
    struct Case {
        const char* entry;
        const char* command;
    };
    const Case cases[] = {
        {"[Desktop Entry]\nName=Web\nExec=/usr/bin/web --new-window %u\n", "/usr/bin/web --new-window %1"},
        {"[Desktop Entry]\nExec = \"/opt/my web/web\" %U %i --class=%c 100%%\n", "\"/opt/my web/web\" %1  --class= 100%"},
        {"[Desktop Action new]\nExec=/bin/other\n[Desktop Entry]\nTryExec=x\nExec=/bin/web\n", "/bin/web"},
        {"[Desktop Entry]\nName=No exec\n", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(ka::DesktopEntryBrowserCommand(c.entry), c.command) << c.entry;
}

TEST(SystemShell, RegisteredCommandComesFromTheClassesRootFirst) {
    TempDir root;
    ka::platform::setRegistryRootFolder(ka::platform::RegRoot::ClassesRoot, root.Folder() + "classes");
    {
        ka::platform::Registry reg(ka::platform::RegRoot::ClassesRoot);
        ASSERT_TRUE(reg.openKey("http\\shell\\open\\command", true));
        ASSERT_TRUE(reg.writeString("", "\"/usr/bin/reg web\" \"%1\""));
    }
    ka::TSystemLoginShell shell;
    EXPECT_EQ(shell.RegisteredBrowserCommand(), "\"/usr/bin/reg web\" \"%1\"");
    ka::platform::setRegistryRootFolder(ka::platform::RegRoot::ClassesRoot, "");
}

TEST(SystemShell, ProgramsStartWithExactlyTheirArgumentsOrReportWhyNot) {
    ka::TSystemLoginShell shell;
    EXPECT_THROW(shell.StartProgram({"/nonexistent/ka-browser"}), std::runtime_error);
    EXPECT_THROW(shell.StartProgram({}), std::runtime_error);
    shell.OpenCommand = "/nonexistent/ka-opener";
    EXPECT_FALSE(shell.OpenUrl("http://h/", ""));
    EXPECT_FALSE(shell.OpenDocument("/tmp/x.htm"));
}

}  // namespace
}  // namespace katest
