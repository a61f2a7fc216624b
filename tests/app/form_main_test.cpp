// The main window under the offscreen platform with recording pieces: start-up paths, private
// and registered messages, keyboard, hide and close rules, tray menu, shutdown.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <QDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/QtEventLoop.h"
#include "app/uFormMain.h"
#include "app/uFormPassword.h"
#include "app/uKestruneParams.h"
#include "app/uProgramEntry.h"
#include "app/uTraceList.h"
#include "platform/Paths.h"
#include "platform/Registry.h"
#include "settings/Defaults.h"
#include "settings/uKestruneOptions.h"
#include "settings/uLangPack.h"

namespace fs = std::filesystem;
using namespace ka;

// Fontconfig keeps a few caches for the life of the process.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig\n"; }

namespace {

QApplication& app() {
    static int argc = 1;
    static char name[] = "form_main_test";
    static char* argv[] = {name, nullptr};
    static QApplication* a = [] {
        auto* x = new QApplication(argc, argv);
        QApplication::setApplicationName("KA & Login");
        QApplication::setQuitOnLastWindowClosed(false);
        RegisterMessages();
        return x;
    }();
    return *a;
}

// ---- recording pieces

struct Calls {
    std::vector<std::string> list;
    void add(const std::string& s) { list.push_back(s); }
    int count(const std::string& s) const { return static_cast<int>(std::count(list.begin(), list.end(), s)); }
};

class FakeLogin : public ILoginController {
public:
    explicit FakeLogin(Calls& c) : calls(c) {}
    void SetVersion(const std::string& v) override { calls.add("SetVersion " + v); }
    void Initialize() override { calls.add("Initialize"); }
    void StartOnlineApplication() override {
        calls.add("StartOnlineApplication");
        if (failStart) throw std::runtime_error("no server");
    }
    void StartMainApp() override { calls.add("StartMainApp"); }
    std::string Counter() const override { return "42"; }
    bool LoaderBusy() const override { return busy; }
    void AbortLoader() override {
        calls.add("AbortLoader");
        if (failAbort) throw std::runtime_error("stuck");
    }
    int LoaderProcessID() const override { return 3; }
    void ClearRouteInfo() override { calls.add("ClearRouteInfo"); }
    Calls& calls;
    bool busy = false;
    bool failStart = false;
    bool failAbort = false;
};

class FakePrefs : public IPrefsFrame {
public:
    FakePrefs(Calls& c, QWidget* page) : calls(c), widget(new QLineEdit(page)) {}
    NativeWidget Widget() override { return widget; }
    bool Editing() const override { return editing; }
    void LeaveEditing() override { calls.add("LeaveEditing"); }
    void PressFindConnection() override { calls.add("PressFindConnection"); }
    void RefreshTexts() override {}
    Calls& calls;
    QLineEdit* widget;
    bool editing = false;
};

class FakeUpdater : public IUpdaterFrame {
public:
    explicit FakeUpdater(Calls& c) : calls(c) {}
    NativeWidget Widget() override { return nullptr; }
    void SetForceUpdates(bool on) override { calls.add(on ? "ForceUpdates on" : "ForceUpdates off"); }
    void PressUpdateButton() override { calls.add("PressUpdateButton"); }
    void SetUpdateButtonEnabled(bool on) override { calls.add(on ? "UpdateButton on" : "UpdateButton off"); }
    void IdentityChanged() override { calls.add("IdentityChanged"); }
    void InitialState() override { calls.add("InitialState"); }
    void EnableAutoUpdate() override { calls.add("EnableAutoUpdate"); }
    void RefreshTexts() override {}
    Calls& calls;
};

class FakeTray : public ITrayModule {
public:
    FakeTray(Calls& c, bool available) : calls(c), available(available) {}
    bool TrayAvailable() const override { return available; }
    void SetDefaultHint(const std::string& t) override { calls.add("SetDefaultHint " + t); }
    bool ShowStatus(int index, const std::string& hint) override {
        calls.add("ShowStatus " + std::to_string(index) + " " + hint);
        return index < 4;
    }
    void AddMenuItems(const std::vector<TTrayMenuItem>& i) override { items = i; }
    void RefreshMenu() override {}
    Calls& calls;
    bool available;
    std::vector<TTrayMenuItem> items;
};

class FakeCaption : public ICaptionFrame {
public:
    NativeWidget Widget() override { return nullptr; }
    void SetCompany(const std::string& t) override { company = t; }
    void SetTitle(const std::string& t) override { title = t; }
    void SetUserInfo(const std::string& t) override { user = t; }
    void SetVersion(const std::string& t) override { version = t; }
    void RefreshTexts() override {}
    std::string company, title, user, version;
};

// The trace page: every line goes through the log, as the real view does.
class LogTraceView : public ITraceView {
public:
    NativeWidget Widget() override { return nullptr; }
    void AddLine(const std::string& t, const std::string& k, bool b) override { Trace(t, k, b); }
    void LoadLines(const TTraceList&) override {}
};

class FakeShell : public ILoginShell {
public:
    explicit FakeShell(Calls& c) : calls(c) {}
    bool OpenUrl(const std::string& url, const std::string& verb) override {
        calls.add("OpenUrl " + verb + " " + url);
        return openWorks;
    }
    bool OpenDocument(const std::string& path) override {
        calls.add("OpenDocument " + path);
        return true;
    }
    void StartProgram(const std::vector<std::string>& argv) override { calls.add("StartProgram " + argv.at(0)); }
    std::string RegisteredBrowserCommand() override { return ""; }
    Calls& calls;
    bool openWorks = true;
};

class FakeInstaller : public IInstaller {
public:
    explicit FakeInstaller(Calls& c) : calls(c) {}
    bool WaitForFolder(const std::string& f) override {
        calls.add("WaitForFolder");
        return fs::is_directory(f);
    }
    void Uninstall() override { calls.add("Uninstall"); }
    void CreateDesktopLink(const std::string&) override { calls.add("CreateDesktopLink"); }
    bool CreateUninstallInfo(const std::string&, const std::string&, bool force) override {
        calls.add(force ? "CreateUninstallInfo force" : "CreateUninstallInfo");
        return true;
    }
    void CreateProgramLinks(const std::string&, const std::string&) override {
        calls.add("CreateProgramLinks");
        throw std::runtime_error("no menu folder");
    }
    void CreateNetworkPrefsFile(const std::string& path, TKestruneUserDataStorage&) override {
        calls.add("CreateNetworkPrefsFile " + path);
    }
    void SetAutostart(bool on) override { calls.add(on ? "SetAutostart on" : "SetAutostart off"); }
    bool InstallCleanup(const std::string&, bool) override {
        calls.add("InstallCleanup");
        return restart;
    }
    void EnsureNetworkPrefsFile() override { calls.add("EnsureNetworkPrefsFile"); }
    void CleanupLeftoverFile(const std::string& p) override { calls.add("CleanupLeftoverFile " + p); }
    std::string ProgramFileName() const override { return "ferlane"; }
    Calls& calls;
    bool restart = false;
};

class FakeWizard : public ISetupWizard {
public:
    FakeWizard(bool confirm, TKestruneUserDataStorage& answers, std::string folder)
        : confirm(confirm), answers(answers), folder(std::move(folder)) {}
    bool Execute() override {
        if (confirm) {
            answers.WriteString("__INSTALLPATH", folder);
            answers.WriteString("s_LANGUAGE", "DE");
            answers.WriteBool("b_USEPROXY", true);
        }
        return confirm;
    }
    bool confirm;
    TKestruneUserDataStorage& answers;
    std::string folder;
};

// ---- fixture

class MainForm : public ::testing::Test {
protected:
    void SetUp() override {
        app();
        char tmpl[] = "/tmp/ka-form-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = std::string(tmpl) + "/";
        for (auto [root, name] : {std::pair{platform::RegRoot::CurrentUser, "user"},
                                  std::pair{platform::RegRoot::LocalMachine, "machine"},
                                  std::pair{platform::RegRoot::ClassesRoot, "classes"}}) {
            fs::create_directories(dir_ + name);
            platform::setRegistryRootFolder(root, dir_ + name);
        }
        fs::create_directories(dir_ + "prog");
        fs::create_directories(dir_ + "st");
        writeStorage("[MAIN]\r\ns_INSTALLDATE=2024-01-01, 10:00:00\r\ns_LANGUAGE=GB\r\n");
        // Started as by the autostart entry, so the start timer never opens the online
        // application in the middle of a test; the test of the timer removes the switch.
        args_ = {"ferlane", "--noupdate", "--storage=" + dir_ + "st", "-autostart"};
        TraceList->Clear();
    }
    void TearDown() override {
        form_.reset();
        TKestruneParams::SetArgs(std::vector<std::string>{"ferlane"});
        for (auto root : {platform::RegRoot::CurrentUser, platform::RegRoot::LocalMachine, platform::RegRoot::ClassesRoot})
            platform::setRegistryRootFolder(root, "");
        TraceList->FileName.clear();
        fs::remove_all(dir_);
    }

    void writeStorage(const std::string& text) { std::ofstream(dir_ + "st/ferlane.dat") << text; }

    FormParts parts(bool withTray = true, bool trayAvailable = true) {
        FormParts p;
        p.dialogs = &dialogs_;
        p.caption = [this](const TPartContext&, NativeWidget) {
            auto c = std::make_unique<FakeCaption>();
            caption_ = c.get();
            return c;
        };
        p.loginController = [this](const TPartContext&) {
            auto l = std::make_unique<FakeLogin>(calls_);
            login_ = l.get();
            return l;
        };
        p.prefsFrame = [this](const TPartContext&, NativeWidget page) {
            auto f = std::make_unique<FakePrefs>(calls_, static_cast<QWidget*>(page));
            prefs_ = f.get();
            return f;
        };
        p.updaterFrame = [this](const TPartContext&, NativeWidget) { return std::make_unique<FakeUpdater>(calls_); };
        if (withTray)
            p.tray = [this, trayAvailable](const TPartContext&) {
                auto t = std::make_unique<FakeTray>(calls_, trayAvailable);
                tray_ = t.get();
                return t;
            };
        p.installer = [this](const TPartContext&) {
            auto i = std::make_unique<FakeInstaller>(calls_);
            installer_ = i.get();
            i->restart = installerRestarts_;
            return i;
        };
        p.traceView = [](const TPartContext&, NativeWidget) { return std::make_unique<LogTraceView>(); };
        p.shell = [this](const TPartContext&) {
            auto sh = std::make_unique<FakeShell>(calls_);
            shell_ = sh.get();
            return sh;
        };
        return p;
    }

    TFormKaKestruneMain::TOptions options() {
        TFormKaKestruneMain::TOptions o;
        o.programPath = dir_ + "prog/ferlane";
        o.programFolder = dir_ + "prog/";
        o.tempFolder = dir_;
        o.fileHash = [] { return std::string("0123456789ABCDEF0123456789ABCDEF"); };
        return o;
    }

    void create(FormParts p) {
        TKestruneParams::SetArgs(args_);
        form_ = std::make_unique<TFormKaKestruneMain>(loop_, std::move(p), options());
        form_->OnClosed = [this] { ++closed_; };
    }
    void create() { create(parts()); }

    void pump() {
        for (int i = 0; i < 3; ++i) loop_.processPending();
    }
    // Runs the loop until pred holds, at most bound.
    bool pumpUntil(const std::function<bool()>& pred, std::chrono::milliseconds bound = std::chrono::seconds(5)) {
        auto end = std::chrono::steady_clock::now() + bound;
        while (!pred()) {
            if (std::chrono::steady_clock::now() > end) return false;
            loop_.processPending();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }

    std::string log() const {
        std::string s;
        for (const auto& l : TraceList->Lines()) s += l + "\n";
        return s;
    }
    bool logged(const std::string& text) const { return log().find(text) != std::string::npos; }

    std::string dir_;
    std::vector<std::string> args_;
    QtEventLoop loop_;
    Calls calls_;
    TRecordingFormDialogs dialogs_;
    FakeLogin* login_ = nullptr;
    FakeShell* shell_ = nullptr;
    FakePrefs* prefs_ = nullptr;
    FakeTray* tray_ = nullptr;
    FakeCaption* caption_ = nullptr;
    FakeInstaller* installer_ = nullptr;
    bool installerRestarts_ = false;
    int closed_ = 0;
    std::unique_ptr<TFormKaKestruneMain> form_;
};

// ---- start-up

TEST_F(MainForm, NormalStartBuildsThePiecesAndArmsTheStartTimer) {
    writeStorage("[MAIN]\r\ns_INSTALLDATE=x\r\ns_LANGUAGE=GB\r\ns_PID=P-7\r\ns_NID=1\r\ns_USERINFO=Jo\r\n");
    std::ofstream(dir_ + "prog/ferlane.ini") << "[MAIN]\r\ns_CUSTOMER_NUMBER=4711\r\ns_CUSTOMER_NAME=Acme\r\n";
    args_.pop_back();  // not the autostart: the timer starts the online application
    create();
    EXPECT_EQ(form_->objectName(), "TFormKaKestruneMain");
    EXPECT_FALSE(form_->QuitRequested());
    EXPECT_TRUE(form_->TimerAppStartEnabled());
    EXPECT_EQ(form_->Progress(), 33);
    EXPECT_EQ(form_->CustomerNumber(), "4711");
    EXPECT_EQ(calls_.count("Initialize"), 1);
    EXPECT_EQ(calls_.count("InitialState"), 1);
    EXPECT_EQ(calls_.count("EnableAutoUpdate"), 0) << "noupdate";
    EXPECT_EQ(calls_.count("CreateUninstallInfo"), 1);
    EXPECT_EQ(calls_.count("EnsureNetworkPrefsFile"), 1);
    EXPECT_EQ(form_->Storage()->ReadString("BID", ""), "P-7");
    EXPECT_EQ(form_->Storage()->ReadString("OLD_BID", ""), "P-7");
    EXPECT_FALSE(form_->Storage()->ValueExists("NID"));
    EXPECT_EQ(form_->AgentText(), "Velmora Soft- und Hardware GmbH - KA Login (v" + form_->ProgramVersion() + ")");
    EXPECT_EQ(form_->pcMain()->currentWidget(), form_->tsStart());
    EXPECT_FALSE(form_->TraceTabVisible());
    ASSERT_TRUE(caption_);
    EXPECT_EQ(caption_->user, "Jo");
    EXPECT_EQ(caption_->version, form_->ProgramVersion());
    EXPECT_EQ(calls_.count("SetDefaultHint KA Login v" + form_->ProgramVersion()), 1);
    for (const std::string& line : std::vector<std::string>{"FILE-HASH: 0123456789ABCDEF0123456789ABCDEF", "STARTUP", "CUSTOMER_NUMBER: 4711",
                             "CUSTOMER_NAME: Acme", "BID: P-7", "OLDBID: P-7", "CREATE: TRAY", "HIDE MAIN APP",
                             "IMPORT CONF FILE FROM: " + dir_ + "prog/ferlane.ini"})
        EXPECT_TRUE(logged(line)) << line << "\n" << log();
    EXPECT_FALSE(logged("LOCATION OF INSTALLATION AND THIS APPLICATION DIFFER")) << "INSTALLPATH became the program folder";
    EXPECT_TRUE(logged("AUTH-URL: " + form_->BaseUrl() + "login/authKestrune.cfm"));
    EXPECT_EQ(form_->btnStartApp()->text(), "Start application");

    // The start timer fires once and starts the online application.
    ASSERT_TRUE(pumpUntil([&] { return calls_.count("StartOnlineApplication") == 1; })) << log();
    EXPECT_FALSE(form_->FirstView());
    EXPECT_FALSE(form_->TimerAppStartEnabled());
    EXPECT_TRUE(logged("AUTOSTART APP"));
    EXPECT_TRUE(logged("STARTING ONLINE APPLICATION FROM OUTER"));
}

TEST_F(MainForm, AutostartDoesNotOpenTheOnlineApplication) {
    create();
    ASSERT_TRUE(pumpUntil([&] { return logged("DON'T START ONLINE APPLICATION"); })) << log();
    pump();
    EXPECT_EQ(calls_.count("StartOnlineApplication"), 0);
}

TEST_F(MainForm, StorageFolderThatCannotBeCreatedEndsWithTheDialog) {
    std::ofstream(dir_ + "afile") << "x";
    args_ = {"ferlane", "--storage=" + dir_ + "afile/sub"};
    create();  // no step error
    EXPECT_TRUE(form_->TerminateRequested());
    ASSERT_EQ(dialogs_.shown.size(), 1u);
    EXPECT_EQ(dialogs_.shown[0].text, "ERROR: User data cannot be saved. The application will terminate.");
    EXPECT_EQ(dialogs_.shown[0].kind, TDlgKind::Error);
    EXPECT_TRUE(logged("FEHLER  |   User storage path \"" + dir_ + "afile/sub/\" does not exist!")) << log();
    EXPECT_FALSE(logged("STARTUP"));
    EXPECT_EQ(form_->Storage(), nullptr);
}

TEST_F(MainForm, InstallationElsewhereIsWarnedButStartsNormally) {
    writeStorage("[MAIN]\r\ns_INSTALLDATE=x\r\ns_INSTALLPATH=" + dir_ + "st\r\n");
    create();
    EXPECT_TRUE(logged("WARNUNG | LOCATION OF INSTALLATION AND THIS APPLICATION DIFFER: \r\n")) << log();
    std::string folder = dir_ + "st/";  // both folders are compared (and shown) in lower case
    std::transform(folder.begin(), folder.end(), folder.begin(), [](unsigned char c) { return std::tolower(c); });
    EXPECT_TRUE(logged("INSTALLATION: " + folder)) << log();
    EXPECT_TRUE(form_->TimerAppStartEnabled());
}

TEST_F(MainForm, StorageDumpHidesTheProxyPassword) {
    writeStorage("[MAIN]\r\ns_INSTALLDATE=x\r\ns_PROXYPASS=" + EncodeStoredPassword("secret") + "\r\ni_PROXYPORT=81\r\n");
    create();
    EXPECT_TRUE(logged("PROXYPASS = *****")) << log();
    EXPECT_TRUE(logged("PROXYPORT = 81"));
    EXPECT_FALSE(logged(EncodeStoredPassword("secret")));
}

TEST_F(MainForm, RegistryStorageWhenNoStorageSwitch) {
    args_ = {"ferlane", "--noupdate", "-autostart"};
    TKestruneUserDataStorageReg reg{std::string(kUserDataKeyPath)};
    reg.WriteString("INSTALLDATE", "x");
    create();
    EXPECT_EQ(form_->Storage()->GetStorageName(), "REG");
    EXPECT_TRUE(logged("  REGISTRY\n")) << log();
}

TEST_F(MainForm, StepErrorCarriesTheProgress) {
    FormParts p = parts();
    p.loginController = [](const TPartContext&) -> std::unique_ptr<ILoginController> {
        throw std::runtime_error("controller broke");
    };
    TKestruneParams::SetArgs(args_);
    try {
        TFormKaKestruneMain f(loop_, std::move(p), options());
        FAIL() << "no error";
    } catch (const EStartupFailed& e) {
        EXPECT_STREQ(e.what(), "STEP 23.00: controller broke\r\n");
    }
}

TEST_F(MainForm, MissingPiecesAreNamedInTheLog) {
    FormParts p;
    p.dialogs = &dialogs_;
    create(std::move(p));
    for (const char* what : {"CAPTION", "TRACE PANEL", "START PANEL", "PREFS PANEL", "UPDATE PANEL", "TRAY"})
        EXPECT_TRUE(logged(std::string("  ") + what + " NOT AVAILABLE IN THIS BUILD")) << what;
    // The messages that act on missing pieces are ignored.
    for (unsigned m : {WM_KA_REFRESHCAPTION, WM_KA_RETRYLOGIN, WM_KA_FINDCONNECTION, WM_KA_STOPLOGIN, WM_KA_FORGETROUTE})
        form_->SendMessage(m);
    form_->actStartApp->trigger();
    EXPECT_TRUE(dialogs_.shown.empty());
}

TEST_F(MainForm, FirstStartWithoutWizardSaysSoAndEnds) {
    writeStorage("[MAIN]\r\n");
    create();
    ASSERT_EQ(dialogs_.shown.size(), 1u);
    EXPECT_NE(dialogs_.shown[0].text.find("setup is not available in this build"), std::string::npos);
    EXPECT_FALSE(form_->TimerAppStartEnabled());
    pump();
    EXPECT_EQ(closed_, 1);
}

TEST_F(MainForm, CancelledWizardLeavesInstallDateEmpty) {
    writeStorage("[MAIN]\r\n");
    FormParts p = parts();
    p.setupWizard = [](const TPartContext&, TKestruneUserDataStorage& a) {
        return std::make_unique<FakeWizard>(false, a, "");
    };
    create(std::move(p));
    EXPECT_TRUE(logged("HINWEIS | WIZARD ABORTED"));
    EXPECT_EQ(form_->Storage()->ReadString("INSTALLDATE", ""), "");
    pump();
    EXPECT_EQ(closed_, 1);
}

TEST_F(MainForm, ConfirmedWizardRunsEveryInstallationStepEvenAfterAFailure) {
    writeStorage("[MAIN]\r\n");
    FormParts p = parts();
    const std::string folder = dir_ + "inst";
    p.setupWizard = [folder](const TPartContext&, TKestruneUserDataStorage& a) {
        return std::make_unique<FakeWizard>(true, a, folder);
    };
    create(std::move(p));
    const std::vector<std::string> expected = {"WaitForFolder", "CreateDesktopLink", "CreateUninstallInfo force",
                                               "CreateProgramLinks", "CreateNetworkPrefsFile " + folder + "/ferlane.ini",
                                               "SetAutostart on", "InstallCleanup"};
    std::vector<std::string> got(calls_.list.begin(), calls_.list.begin() + expected.size());
    EXPECT_EQ(got, expected);
    EXPECT_TRUE(logged("FEHLER  |   FAILED: no menu folder")) << log();
    TKestruneUserDataStorage& s = *form_->Storage();
    EXPECT_EQ(s.ReadString("INSTALLPATH", ""), folder + "/");
    EXPECT_TRUE(s.ReadBool("HIDETOTRAY", false));
    EXPECT_TRUE(s.ReadBool("USEPROXY", false)) << "answers copied";
    EXPECT_EQ(s.ReadString("LANGUAGE", ""), "DE");
    EXPECT_EQ(s.ReadString("INSTALLDATE", "").size(), std::string("yyyy-mm-dd, hh:nn:ss").size());
    EXPECT_FALSE(s.ValueExists("__INSTALLPATH"));
    EXPECT_TRUE(form_->TimerAppStartEnabled()) << "no restart: the normal start follows";
}

TEST_F(MainForm, UninstallSwitchRunsTheUninstallationAndCloses) {
    args_.push_back("--uninstall");
    create();
    EXPECT_EQ(calls_.count("Uninstall"), 1);
    EXPECT_FALSE(logged("STARTUP"));
    pump();
    EXPECT_EQ(closed_, 1);
}

// ---- private messages

TEST_F(MainForm, ShowMessageChoosesPageAndWaitingLabel) {
    create();
    form_->SendMessage(WM_KA_SHOW, kPageTrace, 1);
    EXPECT_TRUE(form_->isVisible());
    EXPECT_TRUE(form_->TraceTabVisible());
    EXPECT_EQ(form_->pcMain()->currentWidget(), form_->tsTrace());
    EXPECT_FALSE(form_->LabelLoading()->isHidden());

    form_->SendMessage(WM_KA_SHOW, -1, 0);
    EXPECT_EQ(form_->pcMain()->currentWidget(), form_->tsTrace()) << "page kept";
    EXPECT_TRUE(form_->LabelLoading()->isHidden());

    const std::pair<std::intptr_t, QWidget*> pages[] = {
        {kPageStart, form_->tsStart()}, {kPagePrefs, form_->tsPrefs()}, {kPageInfo, form_->tsInfo()}};
    for (auto [page, widget] : pages) {
        form_->SendMessage(WM_KA_SHOW, page, 0);
        EXPECT_EQ(form_->pcMain()->currentWidget(), widget) << page;
    }
}

TEST_F(MainForm, PostedMessagesRunLaterSentOnesAtOnce) {
    create();
    form_->PostMessage(WM_KA_RETRYLOGIN, 2);
    form_->PostMessage(WM_KA_FINDCONNECTION);
    form_->PostMessage(WM_KA_FORGETROUTE);
    EXPECT_EQ(calls_.count("StartMainApp"), 0);
    pump();
    EXPECT_EQ(calls_.count("StartMainApp"), 1);
    EXPECT_EQ(calls_.count("PressFindConnection"), 1);
    EXPECT_EQ(calls_.count("ClearRouteInfo"), 1);

    form_->SendMessage(WM_KA_STOPLOGIN);
    EXPECT_EQ(calls_.count("AbortLoader"), 0) << "the loader is idle";
    login_->busy = true;
    form_->SendMessage(WM_KA_STOPLOGIN);
    EXPECT_EQ(calls_.count("AbortLoader"), 1);
    login_->failAbort = true;
    form_->SendMessage(WM_KA_STOPLOGIN);
    EXPECT_TRUE(logged("WARNUNG | CANNOT STOP RUNNING SERVICE #3")) << log();
}

TEST_F(MainForm, SendFromAnotherThreadWaitsForTheWindow) {
    create();
    std::thread t([&] { form_->SendMessage(WM_KA_FORGETROUTE); });
    ASSERT_TRUE(pumpUntil([&] { return calls_.count("ClearRouteInfo") == 1; }));
    t.join();
}

TEST_F(MainForm, CaptionShowsTheTitleLiterally) {
    create();
    form_->SendMessage(WM_KA_REFRESHCAPTION);
    EXPECT_EQ(caption_->title, "KA && Login");
    EXPECT_EQ(caption_->company, "Velmora Soft- und Hardware GmbH");
}

TEST_F(MainForm, HideRequestFollowsTheHideMode) {
    create();
    form_->show();
    pump();  // the first show hides the window again
    EXPECT_FALSE(form_->isVisible());
    form_->SendMessage(WM_KA_SHOW, 0, 0);
    EXPECT_TRUE(form_->isVisible());
    form_->SendMessage(WM_KA_HIDE);
    EXPECT_FALSE(form_->isVisible());
    form_->SendMessage(WM_KA_HIDE);  // hidden already: only traced
    EXPECT_EQ(closed_, 0);

    form_.reset();
    args_.push_back("--shutdownimmediate");
    create();
    EXPECT_EQ(form_->HideMode(), TFormKaKestruneMain::hmClose);
    EXPECT_FALSE(form_->HideOnFirstShow());
    form_->SendMessage(WM_KA_HIDE);
    EXPECT_TRUE(form_->QuitRequested());
    EXPECT_EQ(closed_, 1);
}

TEST_F(MainForm, WithoutNotificationAreaTheWindowStaysReachable) {
    create(parts(true, false));
    EXPECT_TRUE(logged("NO NOTIFICATION AREA ON THIS DESKTOP"));
    form_->show();
    pump();
    EXPECT_TRUE(form_->isVisible()) << "not hidden on its first show";
    form_->SendMessage(WM_KA_HIDE);
    pump();
    EXPECT_TRUE(form_->isVisible());
    EXPECT_TRUE(form_->isMinimized());
}

TEST_F(MainForm, CloseHidesWithHideToTrayAndQuitEnds) {
    writeStorage("[MAIN]\r\ns_INSTALLDATE=x\r\nb_HIDETOTRAY=1\r\n");
    create();
    form_->SendMessage(WM_KA_SHOW, 0, 0);
    EXPECT_FALSE(form_->close());
    pump();
    EXPECT_FALSE(form_->isVisible());
    EXPECT_EQ(closed_, 0);
    EXPECT_TRUE(logged("HIDE FORM"));

    form_->actQuit->trigger();
    EXPECT_EQ(closed_, 1);

    form_.reset();
    closed_ = 0;
    writeStorage("[MAIN]\r\ns_INSTALLDATE=x\r\nb_HIDETOTRAY=0\r\n");
    create();
    EXPECT_TRUE(form_->close());
    EXPECT_EQ(closed_, 1);
}

// ---- actions, registered messages

TEST_F(MainForm, StartActionShowsPrefsWhileEditingAndTracesFailures) {
    create();
    prefs_->editing = true;
    form_->actStartApp->trigger();
    EXPECT_EQ(calls_.count("StartOnlineApplication"), 0);
    EXPECT_EQ(form_->pcMain()->currentWidget(), form_->tsPrefs());

    prefs_->editing = false;
    login_->failStart = true;
    form_->actStartApp->trigger();
    EXPECT_EQ(calls_.count("StartOnlineApplication"), 1);
    EXPECT_TRUE(logged("FEHLER  | CANNOT START APP: no server")) << log();
    EXPECT_EQ(form_->pcMain()->currentWidget(), form_->tsStart());
}

TEST_F(MainForm, StartActionWithoutPreferencesFrameStartsTheLogin) {
    FormParts p = parts();
    p.prefsFrame = nullptr;
    create(std::move(p));
    form_->actStartApp->trigger();
    EXPECT_EQ(calls_.count("StartOnlineApplication"), 1);
}

TEST_F(MainForm, HomepageTriesANewWindowThenTheDefaultAndHelpOpensOnce) {
    create();
    const std::string home = defaults::homepageUrl();
    shell_->openWorks = false;
    form_->actShowHomepage->trigger();
    EXPECT_EQ(calls_.count("OpenUrl opennew " + home), 1);
    EXPECT_EQ(calls_.count("OpenUrl  " + home), 1);
    EXPECT_TRUE(logged("ERROR: CANNOT \"start\" " + home)) << log();
    EXPECT_TRUE(logged("  CANNOT OPEN URL: " + home));

    form_->actShowHelp->trigger();
    EXPECT_EQ(calls_.count("OpenUrl  " + home), 2);
    EXPECT_TRUE(logged("SHOW HELP"));
}

TEST_F(MainForm, RegisteredMessagesSentToTheWindow) {
    create();
    form_->HandleRegisteredMessage(WM_SHOW_EXISTENT_WINDOW);
    EXPECT_EQ(form_->pcMain()->currentWidget(), form_->tsPrefs());
    EXPECT_TRUE(logged("MESSAGE FROM OTHER INSTANCE: KA_KESTRUNE_SHOW_EXISTENT_WINDOW\n" ) ||
                logged("MESSAGE FROM OTHER INSTANCE: KA_KESTRUNE_SHOW_EXISTENT_WINDOW"));
    EXPECT_TRUE(logged("SHOW PREFS PANEL"));
    form_->HandleRegisteredMessage(WM_START_ONLINE_APPLICATION);
    EXPECT_EQ(calls_.count("StartOnlineApplication"), 1);
    form_->HandleRegisteredMessage(WM_UNINSTALL);
    EXPECT_EQ(calls_.count("Uninstall"), 1);
}

TEST_F(MainForm, RegisteredMessagesThroughTheQueue) {
    create();
    form_->PostRegisteredMessage(WM_SHOW_EXISTENT_WINDOW);
    form_->PostRegisteredMessage(WM_START_ONLINE_APPLICATION);
    form_->PostRegisteredMessage(WM_UNINSTALL);  // not taken by the hook: reaches the window
    pump();
    EXPECT_TRUE(logged("SHOW FORM"));
    EXPECT_FALSE(logged("SHOW PREFS PANEL")) << "the hook handled it";
    EXPECT_EQ(calls_.count("StartOnlineApplication"), 1);
    EXPECT_TRUE(logged("STARTING ONLINE APPLICATION FROM OUTER"));
    EXPECT_EQ(calls_.count("Uninstall"), 1);
}

TEST_F(MainForm, LoginControllerEventsReachTheirHandlers) {
    create();
    login_->OnBusy(true);
    EXPECT_FALSE(form_->actStartApp->isEnabled());
    EXPECT_FALSE(form_->btnStartApp()->isEnabled());
    login_->OnBusy(false);
    EXPECT_TRUE(form_->actStartApp->isEnabled());

    login_->OnTrayStatus("Authenticating...", 0);
    EXPECT_EQ(calls_.count("ShowStatus 0 Authenticating..."), 1);
    login_->OnTrayStatus("x", 9);
    EXPECT_TRUE(logged("FEHLER  | TFormKaKestruneMain.ilMain: Cannot find the icon #9.")) << log();

    login_->OnUpdate();
    EXPECT_TRUE(logged("FORCE UPDATE"));
    EXPECT_EQ(calls_.count("ForceUpdates on"), 1);
    EXPECT_EQ(calls_.count("PressUpdateButton"), 1);

    login_->OnIdentityChanged();
    EXPECT_EQ(calls_.count("IdentityChanged"), 1);

    prefs_->OnEditingChanged(true);
    EXPECT_EQ(calls_.count("UpdateButton off"), 1);
}

TEST_F(MainForm, WarningsMakeTheTracePageVisible) {
    create();
    const std::pair<const char*, bool> cases[] = {{"", false}, {"HINWEIS", false}, {"WARNUNG", true}, {"FEHLER", true}};
    for (auto [type, visible] : cases) {
        form_.reset();
        create();
        login_->OnTrace("something", type, true);
        EXPECT_EQ(form_->TraceTabVisible(), visible) << type;
        EXPECT_TRUE(logged(std::string(type) + (std::string(type).size() < 7 ? std::string(7 - std::string(type).size(), ' ') : "") +
                           " | something"));
    }
}

TEST_F(MainForm, AppExceptionShowsTheWindowTracesAndTells) {
    create();
    form_->AppException("bad thing");
    EXPECT_TRUE(form_->isVisible());
    EXPECT_TRUE(logged("FEHLER  | ERROR: TFormKaKestruneMain.AppException: bad thing"));
    ASSERT_EQ(dialogs_.shown.size(), 1u);
    EXPECT_EQ(dialogs_.shown[0].text, "ERROR: bad thing");
}

// ---- tray menu, keyboard, language

TEST_F(MainForm, TrayMenuItemsInOrderWithTheDefaultFirst) {
    create();
    ASSERT_TRUE(tray_);
    std::vector<std::string> names;
    for (const auto& i : tray_->items) names.push_back(i.name);
    EXPECT_EQ(names, (std::vector<std::string>{"menuOeffnen", "Aktualisieren1", "-", "menuShowPrefs", "menuShowInfo", "-",
                                               "menuBeenden"}));
    for (std::size_t i = 0; i < tray_->items.size(); ++i) EXPECT_EQ(tray_->items[i].isDefault, i == 0);
    EXPECT_EQ(tray_->items[0].caption(), "Start application");
    EXPECT_EQ(tray_->items[6].caption(), "Exit");

    auto enabled = [&](std::size_t i) { return tray_->items[i].enabled(); };
    EXPECT_TRUE(enabled(1) && enabled(4));
    prefs_->editing = true;
    EXPECT_FALSE(enabled(1));
    EXPECT_FALSE(enabled(4));
    EXPECT_TRUE(enabled(3));

    tray_->items[4].onClick();
    EXPECT_EQ(form_->pcMain()->currentWidget(), form_->tsInfo());
    tray_->items[6].onClick();
    EXPECT_EQ(closed_, 1);
}

TEST_F(MainForm, KeyboardRules) {
    create();
    QWidget* target = prefs_->widget;  // keys pressed anywhere in the window
    auto press = [&](int key, Qt::KeyboardModifiers mods) {
        QKeyEvent e(QEvent::KeyPress, key, mods);
        QApplication::sendEvent(target, &e);
    };
    const Qt::KeyboardModifiers ctrlShift = Qt::ControlModifier | Qt::ShiftModifier;
    press(Qt::Key_K, ctrlShift);
    EXPECT_TRUE(form_->TraceTabVisible());
    EXPECT_EQ(form_->pcMain()->currentWidget(), form_->tsTrace());
    press(Qt::Key_K, ctrlShift);
    EXPECT_FALSE(form_->TraceTabVisible());

    press(Qt::Key_F1, Qt::NoModifier);
    press(Qt::Key_F1, Qt::NoModifier);
    EXPECT_TRUE(form_->TraceTabVisible());
    EXPECT_EQ(form_->pcMain()->currentWidget(), form_->tsTrace());

    press(Qt::Key_Escape, Qt::NoModifier);
    EXPECT_EQ(calls_.count("LeaveEditing"), 1);
    press(Qt::Key_K, Qt::ControlModifier);  // not the rule
    EXPECT_TRUE(form_->TraceTabVisible());
}

TEST_F(MainForm, LanguageChangeRefreshesTheCaptions) {
    create();
    form_->LangPack()->SetLang("DE");
    EXPECT_NE(form_->actQuit->text().toStdString(), "Exit");
    EXPECT_EQ(form_->actQuit->text().toStdString(), form_->LangPack()->GetText("MAIN_QUIT"));
    EXPECT_EQ(form_->pcMain()->tabText(0).toStdString(), form_->LangPack()->GetText("MAIN_TABSTART"));
    EXPECT_EQ(tray_->items[6].caption(), form_->LangPack()->GetText("MAIN_QUIT"));
}

// ---- shutdown

TEST_F(MainForm, ShutdownSavesTheCounterAndASecondRunDoesNothing) {
    create();
    form_->Shutdown();
    EXPECT_TRUE(logged("CLOSING SESSION CTRL"));
    EXPECT_TRUE(logged("FREEING TRAY"));
    EXPECT_TRUE(logged("SAVING LOG."));
    EXPECT_TRUE(logged("FREEING OBJECTS."));
    EXPECT_EQ(form_->Storage(), nullptr);
    EXPECT_EQ(form_->LoginController(), nullptr);
    TKestruneUserDataStorageIni stored(dir_ + "st/ferlane.dat");
    EXPECT_EQ(stored.ReadString("ZAEHLER", ""), "42");
    std::string onDisk;
    ASSERT_TRUE(platform::readFile(dir_ + "ferlane.log", onDisk));

    const std::size_t lines = TraceList->Count();
    form_->Shutdown();
    form_->EndSession();
    EXPECT_EQ(TraceList->Count(), lines + 1) << "only the end-of-session line:\n" << log();
    pump();
    EXPECT_EQ(closed_, 1);
    form_.reset();  // the destructor runs it once more without effect
    EXPECT_EQ(TraceList->Count(), lines + 1);
}

TEST_F(MainForm, SessionEndClosesAnOpenDialogBeforeFreeingThePieces) {
    create();
    QDialog dlg;
    dlg.setModal(true);
    QTimer::singleShot(0, &dlg, [this] { form_->EndSession(); });
    EXPECT_EQ(dlg.exec(), QDialog::Rejected);
    // The code that asked runs on with the pieces in place ...
    EXPECT_NE(form_->LoginController(), nullptr);
    EXPECT_FALSE(logged("SYSTEM SHUTDOWN. (EndSession)"));
    // ... and the window goes down afterwards.
    ASSERT_TRUE(pumpUntil([&] { return form_->LoginController() == nullptr; })) << log();
    EXPECT_TRUE(logged("SYSTEM SHUTDOWN WHILE A DIALOG IS OPEN: CLOSING IT FIRST"));
    EXPECT_TRUE(logged("SYSTEM SHUTDOWN. (EndSession)"));
}

TEST_F(MainForm, MessagesAfterShutdownAreIgnored) {
    create();
    form_->Shutdown();
    for (unsigned m : {WM_KA_REFRESHCAPTION, WM_KA_RETRYLOGIN, WM_KA_FINDCONNECTION, WM_KA_STOPLOGIN, WM_KA_FORGETROUTE})
        form_->SendMessage(m);
    form_->close();
    EXPECT_EQ(calls_.count("StartMainApp"), 0);
}

// ---- login dialog

TEST(FormPassword, EnterPressesOkAndNewAccountHasItsOwnResult) {
    app();
    TLoginDialogQt dlg(nullptr, [](const std::string& k) { return "T:" + k; });
    dlg.OnShown = [](TFormPassword& f) {
        EXPECT_EQ(f.windowTitle(), "KA Login");
        EXPECT_EQ(f.labelCustomer->text(), "T:LOGIN_CUSTOMER");
        EXPECT_FALSE(f.editCustomer->isEnabled());
        EXPECT_EQ(f.editCustomer->text(), "Acme");
        EXPECT_FALSE(f.btnPasswortVergessen->isEnabled());
        EXPECT_EQ(f.editPassword->echoMode(), QLineEdit::Password);
        f.editUsername->setText("u ");
        f.editPassword->setText("p");
        QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        QApplication::sendEvent(f.editPassword, &enter);
    };
    std::string customer = "Acme", user, password;
    EXPECT_EQ(dlg.ShowLoginDialog(customer, user, password, false), TLoginDialogResult::Ok);
    EXPECT_EQ(customer, "Acme");
    EXPECT_EQ(user, "u ");
    EXPECT_EQ(password, "p");

    dlg.OnShown = [](TFormPassword& f) {
        EXPECT_TRUE(f.editCustomer->isEnabled());
        f.editCustomer->setText("typed");
        f.btnUserAccountAnlegen->click();
    };
    customer.clear();
    EXPECT_EQ(dlg.ShowLoginDialog(customer, user, password, true), TLoginDialogResult::NewAccount);
    EXPECT_EQ(customer, "") << "only OK hands the edits back";

    dlg.OnShown = [](TFormPassword& f) { f.reject(); };
    customer = "-";
    EXPECT_EQ(dlg.ShowLoginDialog(customer, user, password, false), TLoginDialogResult::Cancel);
}

}  // namespace
