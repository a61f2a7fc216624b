// The login controller as the main window's piece: what the controller asks of its host reaches
// the window, the window's dialogs answer the controller, and the controller's events reach the
// handlers the window connects after the piece was made.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCursor>
#include <memory>
#include <string>
#include <vector>

#include "app/uLoginPart.h"
#include "login/uLoginLoader.h"
#include "platform/PollEventLoop.h"
#include "settings/uKestruneUserDataStorage.h"
#include "settings/uLangPack.h"
#include "sysinfo/uKestruneSystem.h"

using namespace ka;

extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig\n"; }

namespace {

QApplication& app() {
    static int argc = 1;
    static char name[] = "login_part_test";
    static char* argv[] = {name, nullptr};
    if (!QApplication::instance()) new QApplication(argc, argv);
    return *qApp;
}

class RecordingWindow : public IMainWindow {
public:
    struct Msg {
        unsigned msg;
        std::intptr_t w, l;
        bool posted;
    };
    void PostMessage(unsigned msg, std::intptr_t w, std::intptr_t l) override { msgs.push_back({msg, w, l, true}); }
    void SendMessage(unsigned msg, std::intptr_t w, std::intptr_t l) override { msgs.push_back({msg, w, l, false}); }
    void TraceMessage(const std::string&, const std::string&, bool) override {}
    void QuitApplication() override {}
    NativeWidget Window() override { return nullptr; }
    std::vector<Msg> msgs;
};

class LoginPart : public ::testing::Test {
protected:
    void SetUp() override {
        app();
        ctx_.loop = &loop_;
        ctx_.mainWindow = &window_;
        ctx_.langPack = &lang_;
        ctx_.dialogs = &dialogs_;
        ctx_.storage = [this]() -> TKestruneUserDataStorage& { return storage_; };
        ctx_.networkPrefs = [this] { return prefs_; };
        ctx_.currentBaseUrl = [this] { return baseUrl_; };
        ctx_.changeBaseUrl = [this](const std::string& u) { baseUrl_ = u; };
        ctx_.agentText = "agent";
        ctx_.programFolder = "/opt/ka/";
        storage_.WriteBool("PING", false);
    }
    void TearDown() override {
        while (QApplication::overrideCursor()) QApplication::restoreOverrideCursor();
    }
    std::unique_ptr<TLoginPart> make() { return std::make_unique<TLoginPart>(ctx_, KestruneHttpLoaderFactory(loop_)); }

    PollEventLoop loop_{PollEventLoop::ClockMode::Manual};
    RecordingWindow window_;
    TKestruneLangPack lang_;
    TRecordingFormDialogs dialogs_;
    TKestruneUserDataStorageMem storage_;
    TKestruneUserDataStorage* prefs_ = nullptr;
    std::string baseUrl_ = "http://127.0.0.1:1/WWW/KAO/";
    TPartContext ctx_;
};

TEST_F(LoginPart, HostIsTheWindowAndItsValues) {
    auto part = make();
    ILoginHost& host = part->Host();
    host.PostMainMessage(KA_MSG_HIDEFORM, 0, 0);
    host.SendMainMessage(KA_MSG_SHOWFORM, -1, 1);
    ASSERT_EQ(window_.msgs.size(), 2u);
    EXPECT_EQ(window_.msgs[0].msg, WM_KA_HIDE);
    EXPECT_TRUE(window_.msgs[0].posted);
    EXPECT_EQ(window_.msgs[1].msg, WM_KA_SHOW);
    EXPECT_EQ(window_.msgs[1].w, -1);
    EXPECT_EQ(window_.msgs[1].l, 1);
    EXPECT_FALSE(window_.msgs[1].posted);

    EXPECT_EQ(host.Storage(), &storage_);
    EXPECT_EQ(host.NetworkPrefs(), nullptr);
    TKestruneUserDataStorageMem prefs;
    prefs_ = &prefs;
    EXPECT_EQ(host.NetworkPrefs(), &prefs);

    // The server moves the login: the window's base URL follows.
    host.SetBaseUrl("http://127.0.0.1:2/other/");
    EXPECT_EQ(baseUrl_, "http://127.0.0.1:2/other/");
    baseUrl_ = "http://127.0.0.1:3/";
    EXPECT_EQ(host.BaseUrl(), "http://127.0.0.1:3/");
    EXPECT_EQ(host.AgentText(), "agent");
    EXPECT_EQ(host.ProgramFolder(), "/opt/ka/");
}

TEST_F(LoginPart, HourglassIsTheApplicationsAndOnlyItsOwnIsTakenAway) {
    auto part = make();
    ILoginHost& host = part->Host();
    EXPECT_EQ(host.GetCursor(), TLoginCursor::Default);
    host.SetCursor(TLoginCursor::HourGlass);
    ASSERT_NE(QApplication::overrideCursor(), nullptr);
    EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
    host.SetCursor(TLoginCursor::HourGlass);  // once is enough
    host.SetCursor(TLoginCursor::Default);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);

    // Somebody else's hourglass stays.
    QApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
    EXPECT_EQ(host.GetCursor(), TLoginCursor::HourGlass);
    host.SetCursor(TLoginCursor::Default);
    EXPECT_NE(QApplication::overrideCursor(), nullptr);

    // Nor does the piece leave its own behind when it goes.
    QApplication::restoreOverrideCursor();
    host.SetCursor(TLoginCursor::HourGlass);
    part.reset();
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST_F(LoginPart, ControllerDialogsAreTheWindowsWithTheirButtons) {
    auto part = make();
    IMessageDialogs* d = part->Controller().Dialogs;
    ASSERT_NE(d, nullptr);
    struct Case {
        TMsgDlgType kind;
        TMsgDlgButtons buttons;
        TDlgKind formKind;
        TDlgButtons formButtons;
        TDlgResult answer;
        TModalResult result;
    };
    const Case cases[] = {
        {TMsgDlgType::mtError, TMsgDlgButtons::mbOK, TDlgKind::Error, TDlgButtons::Ok, TDlgResult::Ok, TModalResult::mrOk},
        {TMsgDlgType::mtWarning, TMsgDlgButtons::mbOKCancel, TDlgKind::Warning, TDlgButtons::OkCancel, TDlgResult::Cancel,
         TModalResult::mrCancel},
        {TMsgDlgType::mtConfirmation, TMsgDlgButtons::mbYesNo, TDlgKind::Confirmation, TDlgButtons::YesNo, TDlgResult::No,
         TModalResult::mrNo},
        {TMsgDlgType::mtInformation, TMsgDlgButtons::mbOK, TDlgKind::Information, TDlgButtons::Ok, TDlgResult::None,
         TModalResult::mrNone},
    };
    for (const Case& c : cases) {
        dialogs_.shown.clear();
        dialogs_.answers = {c.answer};
        EXPECT_EQ(d->MessageDlg("text", c.kind, c.buttons), c.result);
        ASSERT_EQ(dialogs_.shown.size(), 1u);
        EXPECT_EQ(dialogs_.shown[0].kind, c.formKind);
        EXPECT_EQ(dialogs_.shown[0].buttons, c.formButtons);
    }
}

TEST_F(LoginPart, EventsReachHandlersConnectedLaterAndStopAndForgetReachTheController) {
    auto part = make();
    std::vector<std::string> seen;
    part->OnBusy = [&](bool b) { seen.push_back(b ? "busy" : "idle"); };
    part->OnIdentityChanged = [&] { seen.push_back("identity"); };
    int traces = 0;
    part->OnTrace = [&](const std::string&, const std::string&, bool) { ++traces; };
    TSysInfoFunctions fn = TSysInfoFunctions::Defaults();
    fn.GetCpuSpeed = [] { return 2400.0; };  // no half-second measurement
    part->Controller().SysInfoFactory = [fn] { return std::make_unique<TKestruneSysInfo>(fn); };
    storage_.WriteString("ZAEHLER", "9");
    part->SetVersion("3.2.0.0");
    part->Initialize();  // reloads the identity and the counter
    EXPECT_EQ(part->Controller().Version, "3.2.0.0");
    EXPECT_EQ(part->Counter(), "9");
    EXPECT_GT(traces, 0);
    part->Controller().SetBusy(true);
    loop_.advance(Millis(TKestruneStart::kBusyIntervalMs));
    loop_.processPending();
    EXPECT_EQ(seen, (std::vector<std::string>{"identity", "busy", "idle"}));

    EXPECT_FALSE(part->LoaderBusy());
    ASSERT_NE(part->Controller().Loader(), nullptr);
    EXPECT_EQ(part->LoaderProcessID(), part->Controller().Loader()->ProcessID());
    part->Controller().RouteInfo = "10.0.0.1;4";
    part->ClearRouteInfo();
    EXPECT_EQ(part->Controller().RouteInfo, "");
}

TEST_F(LoginPart, NeedsTheWindowTheLoopAndTheLanguage) {
    ctx_.mainWindow = nullptr;
    EXPECT_THROW(make(), std::invalid_argument);
}

}  // namespace
