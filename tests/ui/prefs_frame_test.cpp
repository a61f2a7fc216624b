// The preferences page on the offscreen platform: editing, saving, resetting, the autostart entry,
// the place of the settings, the browser row, the proxy detection and the connection test.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>
#include <cstdlib>
#include <optional>

#include "app/QtEventLoop.h"
#include "platform/Registry.h"
#include "platform/XdgAutostart.h"
#include "settings/uKestruneOptions.h"
#include "settings/uKestruneUserDataStorage.h"
#include "settings/uLangPack.h"
#include "tests/prefs/FakeNet.h"
#include "tests/prefs/Recorders.h"
#include "TempDir.h"
#include "ui/IMessageDialogs.h"
#include "ui/uFramePrefs.h"
#include "ui/uLayoutCtrls.h"
#include "ui/uPrefPanelLang.h"

namespace ka {
namespace {

const std::string kKey(kUserDataKeyPath);

class PrefsFrame : public ::testing::Test {
protected:
    void SetUp() override {
        for (auto [var, sub] : {std::pair{"KA_REGISTRY_USER_ROOT", "/user"}, std::pair{"KA_REGISTRY_MACHINE_ROOT", "/machine"},
                                std::pair{"KA_REGISTRY_CLASSES_ROOT", "/classes"}, std::pair{"XDG_CONFIG_HOME", "/config"}}) {
            const char* old = std::getenv(var);
            saved_.emplace_back(var, old ? std::optional<std::string>(old) : std::nullopt);
            ::setenv(var, (dir_.path() + sub).c_str(), 1);
        }
        current = std::make_unique<TKestruneUserDataStorageReg>(kKey);
        current->WriteString("URL", "http://127.0.0.1:8080/WWW/KAO/");
    }
    void TearDown() override {
        frame.reset();
        for (auto& [var, old] : saved_) {
            if (old)
                ::setenv(var.c_str(), old->c_str(), 1);
            else
                ::unsetenv(var.c_str());
        }
    }

    TFramePrefs& make() {
        TFramePrefsContext ctx;
        ctx.loop = &loop;
        ctx.host = &host;
        ctx.langPack = &lp;
        ctx.storage = [this]() -> TKestruneUserDataStorage& { return *current; };
        ctx.replaceStorage = [this](std::unique_ptr<TKestruneUserDataStorage> s) { current = std::move(s); };
        ctx.programPath = "/opt/KA/ferlane";
        ctx.programVersion = "3.2.0.0";
        ctx.userAgent = "KA Login 3.2.0.0";
        ctx.proxySettings = [this] { return proxy; };
        ctx.testDeps.makeLoader = [this] {
            auto l = std::make_unique<test::FakeLoader>(loop, [this](const std::string& u, const std::string& d) {
                return script(u, d);
            });
            loader = l.get();
            return l;
        };
        ctx.testDeps.makeQueue = [this] { return std::make_unique<test::FakeQueue>(loop); };
        ctx.testDeps.makeTracer = [] {
            return std::make_unique<TKestruneTraceroute>(std::make_unique<test::DirectEcho>());
        };
        frame.reset();
        frame = std::make_unique<TFramePrefs>(nullptr, std::move(ctx));
        frame->OnTrace = [this](const std::string& t, const std::string& type, bool) { traces.push_back({t, type}); };
        frame->OnEditingChanged = [this](bool on) { editingEvents.push_back(on); };
        frame->resize(700, 600);
        frame->show();
        return *frame;
    }

    bool waitFor(const std::function<bool()>& pred, int ms = 10000) {
        QElapsedTimer t;
        t.start();
        while (!pred()) {
            if (t.elapsed() > ms) return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        }
        return true;
    }
    bool traced(const std::string& text, const std::string& type = "") const {
        for (const auto& [t, ty] : traces)
            if (t == text && (type.empty() || ty == type)) return true;
        return false;
    }

    test::TempDir dir_;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
    QtEventLoop loop;
    TKestruneLangPack lp;
    std::unique_ptr<TKestruneUserDataStorage> current;
    test::RecordingHost host;
    TRecordingMessageDialogs dialogs;
    TMessageDialogsScope scope{&dialogs};
    TProxySettings proxy;
    std::function<test::Answer(const std::string&, const std::string&)> script = [](const std::string& u,
                                                                                    const std::string& d) {
        return test::ServiceAnswer(u, d);
    };
    test::FakeLoader* loader = nullptr;
    std::unique_ptr<TFramePrefs> frame;
    std::vector<std::pair<std::string, std::string>> traces;
    std::vector<bool> editingEvents;
};

TEST_F(PrefsFrame, ViewingUntilEditIsPressed) {
    current->WriteBool("USEPROXY", true);
    TFramePrefs& f = make();
    EXPECT_FALSE(f.Editing());
    EXPECT_FALSE(f.editProxyHost->isEnabled());
    EXPECT_FALSE(f.chkAutoStart->isEnabled());
    EXPECT_FALSE(f.langPanel->ListBoxSprache()->isEnabled());
    EXPECT_TRUE(f.btnTest->isEnabled());
    EXPECT_TRUE(f.btnEditPrefs->isVisible());
    EXPECT_FALSE(f.btnSavePrefs->isVisible());
    EXPECT_FALSE(f.grpExtra->Expanded());
    EXPECT_TRUE(f.chkHideToTray->isChecked());  // its default on this page
    EXPECT_TRUE(f.chkAutoupdate->isChecked());
    EXPECT_EQ(f.grpConnection->Caption().toStdString(), "2.  " + lp.GetText("PREF_GRPCONN"));

    QTest::mouseClick(f.btnEditPrefs, Qt::LeftButton);
    EXPECT_TRUE(f.Editing());
    EXPECT_TRUE(f.editProxyHost->isEnabled());
    EXPECT_TRUE(f.btnSavePrefs->isVisible());
    EXPECT_FALSE(f.btnEditPrefs->isVisible());
    EXPECT_EQ(editingEvents, (std::vector<bool>{true}));  // the event is set after creation
}

TEST_F(PrefsFrame, ResetRestoresTheStoredValuesAndLeavesEditing) {
    current->WriteString("PROXYHOST", "gate");
    current->WriteBool("AUTOREPEATLOGIN", true);
    TFramePrefs& f = make();
    QTest::mouseClick(f.btnEditPrefs, Qt::LeftButton);
    f.editProxyHost->setText("other");
    f.chkLoopLogin->setChecked(false);
    QTest::mouseClick(f.btnAbortPrefs, Qt::LeftButton);
    EXPECT_FALSE(f.Editing());
    EXPECT_EQ(f.editProxyHost->text(), "gate");
    EXPECT_TRUE(f.chkLoopLogin->isChecked());
    EXPECT_FALSE(f.editProxyHost->isEnabled());
    EXPECT_EQ(current->ReadString("PROXYHOST", ""), "gate");
}

TEST_F(PrefsFrame, SavingWritesTheFieldsAndAPortThatIsNoNumberAsZero) {
    TFramePrefs& f = make();
    f.SetEditing(true);
    f.chkProxy->setChecked(true);
    f.editProxyHost->setText("  gate  ");
    f.editProxyPort->setText("abc");
    f.editProxyUser->setText("me");
    f.editProxyPass->setText("secret");
    f.chkUseIE->setChecked(true);
    QTest::mouseClick(f.btnSavePrefs, Qt::LeftButton);
    EXPECT_EQ(current->ReadInteger("PROXYPORT", -1), 0);
    EXPECT_EQ(f.editProxyPort->text(), "0");
    EXPECT_EQ(current->ReadString("PROXYHOST", ""), "gate");
    EXPECT_TRUE(current->ReadBool("USEPROXY", false));
    EXPECT_TRUE(current->ReadBool("USEIE", false));
    EXPECT_NE(current->ReadString("PROXYPASS", ""), "secret");  // never in the clear
    EXPECT_EQ(ReadProxyPassword(*current), "secret");
    EXPECT_FALSE(f.Editing());
    EXPECT_EQ(host.msgs.back(), (test::Msg{0x0409, 0, 0, false}));
    EXPECT_TRUE(dialogs.shown.empty());
}

TEST_F(PrefsFrame, CustomBrowserIsWrittenOnlyWhenTypedOrAlreadyThere) {
    struct Case {
        std::optional<std::string> stored;
        std::optional<std::string> after;
    } cases[] = {{std::nullopt, std::nullopt}, {std::string("firefox"), std::string("")}};
    for (const Case& c : cases) {
        current->DeleteValue("CUSTOMBROWSER");
        if (c.stored) current->WriteString("CUSTOMBROWSER", *c.stored);
        TFramePrefs& f = make();
        f.SetEditing(true);
        f.editCustomBrowser->clear();
        f.SaveOptions();
        EXPECT_EQ(current->ValueExists("CUSTOMBROWSER"), c.after.has_value());
        if (c.after) {
            EXPECT_EQ(current->ReadString("CUSTOMBROWSER", "?"), *c.after);
        }
    }
}

TEST_F(PrefsFrame, TheAutostartEntryCarriesTheDefaultCommand) {
    TFramePrefs& f = make();
    EXPECT_FALSE(f.chkAutoStart->isChecked());
    f.SetEditing(true);
    f.chkAutoStart->setChecked(true);
    f.SaveOptions();
    EXPECT_EQ(platform::readAutostartCommand("KA Login"), std::optional<std::string>("/opt/KA/ferlane  --autostart "));

    TFramePrefs& again = make();  // the page shows that the entry exists
    EXPECT_TRUE(again.chkAutoStart->isChecked());
    again.SetEditing(true);
    again.chkAutoStart->setChecked(false);
    again.SaveOptions();
    EXPECT_FALSE(platform::readAutostartCommand("KA Login"));
}

TEST_F(PrefsFrame, SettingsMoveToTheMachineKeyAndBack) {
    current->WriteString("PROXYHOST", "gate");
    TFramePrefs& f = make();
    EXPECT_FALSE(f.grAllUsers->isHidden());
    EXPECT_FALSE(f.chkAllUsers->isChecked());
    f.SetEditing(true);
    f.chkAllUsers->setChecked(true);
    f.SaveOptions();
    ASSERT_EQ(StoragePlaceOf(*current), TStoragePlace::MachineRegistry);
    EXPECT_EQ(current->ReadString("PROXYHOST", ""), "gate");
    EXPECT_FALSE(platform::Registry(platform::RegRoot::CurrentUser).keyExists(kKey));

    TFramePrefs& g = make();
    EXPECT_TRUE(g.chkAllUsers->isChecked());
    g.SetEditing(true);
    g.chkAllUsers->setChecked(false);
    g.SaveOptions();
    ASSERT_EQ(StoragePlaceOf(*current), TStoragePlace::CurrentUserRegistry);
    EXPECT_EQ(current->ReadString("PROXYHOST", ""), "gate");
    EXPECT_FALSE(platform::Registry(platform::RegRoot::LocalMachine).keyExists(kKey));
    EXPECT_TRUE(dialogs.shown.empty());
}

TEST_F(PrefsFrame, AnIniStorageHidesTheAllUsersRowAndStaysWhereItIs) {
    current = std::make_unique<TKestruneUserDataStorageIni>(dir_.file("ferlane.dat"));
    TKestruneUserDataStorage* ini = current.get();
    TFramePrefs& f = make();
    EXPECT_TRUE(f.grAllUsers->isHidden());
    f.grpExtra->SetExpanded(true);  // opening the group shows no row the page has hidden
    EXPECT_FALSE(f.grAllUsers->isVisible());
    EXPECT_FALSE(f.grBrowserParams->isVisible());
    EXPECT_FALSE(f.grTraceRt->isVisible());
    EXPECT_TRUE(f.grLoopLogin->isVisible());
    f.SetEditing(true);
    f.chkAllUsers->setChecked(true);
    f.SaveOptions();
    EXPECT_EQ(current.get(), ini);
    EXPECT_FALSE(platform::Registry(platform::RegRoot::LocalMachine).keyExists(kKey));
}

TEST_F(PrefsFrame, BrowserRowShowsTheCommandAndCtrlClickRevealsTheCustomField) {
    {
        platform::Registry classes(platform::RegRoot::ClassesRoot);
        ASSERT_TRUE(classes.openKey("http\\shell\\open\\command", true));
        ASSERT_TRUE(classes.writeString("", "browser %1"));
    }
    current->WriteBool("SYSBROWSER", true);
    TFramePrefs& f = make();
    f.grpExtra->SetExpanded(true);
    EXPECT_TRUE(f.chkSysBrowser->isChecked());
    EXPECT_EQ(f.labelSysBrowser->text(), "browser %1");
    EXPECT_TRUE(f.labelSysBrowser->isVisible());
    EXPECT_TRUE(f.grBrowserParams->isVisible());
    EXPECT_FALSE(f.editCustomBrowser->isVisible());
    QTest::mouseClick(f.labelSysBrowser, Qt::LeftButton);
    EXPECT_FALSE(f.editCustomBrowser->isVisible());
    QTest::mouseClick(f.labelSysBrowser, Qt::LeftButton, Qt::ControlModifier);
    EXPECT_TRUE(f.editCustomBrowser->isVisible());
}

TEST_F(PrefsFrame, WithoutARegisteredBrowserTheRowSwitchesOff) {
    current->WriteBool("SYSBROWSER", true);
    TFramePrefs& f = make();
    EXPECT_FALSE(f.chkSysBrowser->isChecked());
    EXPECT_TRUE(f.grBrowserParams->isHidden());
    f.RestoreOptions();  // once more, now with the trace event set
    bool found = false;
    for (const auto& [t, ty] : traces) found |= t.rfind("CANNOT ACTIVATE BROWSER: \r\n", 0) == 0 && ty == "FEHLER";
    EXPECT_TRUE(found);
}

TEST_F(PrefsFrame, ProxyDetectionFillsTheFieldsAndTestsAutomatically) {
    proxy = {true, "gate", 3128, ""};
    current->WriteString("PROXYUSER", "me");
    TFramePrefs& f = make();
    f.SetEditing(true);
    f.editProxyPass->setText("old");
    dialogs.answers.push_back(TModalResult::mrCancel);
    QTest::mouseClick(f.btnFindConnection, Qt::LeftButton);
    EXPECT_TRUE(f.chkProxy->isChecked());
    EXPECT_TRUE(f.panelProxy->isVisible());
    EXPECT_EQ(f.editProxyHost->text(), "gate");
    EXPECT_EQ(f.editProxyPort->text(), "3128");
    EXPECT_TRUE(f.editProxyUser->text().isEmpty());
    EXPECT_TRUE(f.editProxyPass->text().isEmpty());
    EXPECT_TRUE(traced("    HOST: gate:3128"));
    ASSERT_TRUE(waitFor([&] { return !dialogs.shown.empty(); }));
    EXPECT_EQ(f.ConnectionTest().RetryCount(), 1);
    EXPECT_EQ(loader->ProxyHost(), "gate");
    EXPECT_EQ(loader->ProxyPort(), 3128);
}

TEST_F(PrefsFrame, TheTestLocksThePageAndEscapeGivesItBack) {
    script = [](const std::string& u, const std::string& d) -> test::Answer {
        if (u.find("setupCheck.html") != std::string::npos) return {"", 0, true};
        return test::ServiceAnswer(u, d);
    };
    TFramePrefs& f = make();
    QTest::mouseClick(f.btnTest, Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return loader && loader->IsBusy() && loader->requests.size() == 2; }));
    EXPECT_TRUE(f.Testing());
    EXPECT_TRUE(f.progressPanel->isVisible());
    EXPECT_FALSE(f.buttonPanel->isVisible());
    EXPECT_FALSE(f.scrollBox->isEnabled());
    EXPECT_EQ(f.httpProgress->maximum(), 4 * 30);
    f.AbortTest();
    EXPECT_FALSE(f.Testing());
    EXPECT_FALSE(f.progressPanel->isVisible());
    EXPECT_TRUE(f.buttonPanel->isVisible());
    EXPECT_TRUE(f.scrollBox->isEnabled());
    EXPECT_EQ(f.httpProgress->value(), 0);
    EXPECT_TRUE(traced("CONNECTION TEST ABORTED BY USER.", "HINWEIS"));
    waitFor([] { return false; }, 100);
    EXPECT_TRUE(dialogs.shown.empty());
}

TEST_F(PrefsFrame, AFailedTestWhileViewingShowsTheTrace) {
    script = [](const std::string& u, const std::string& d) -> test::Answer {
        if (u.find(".cfm") != std::string::npos) return {"Not Found", 404};
        return test::ServiceAnswer(u, d);
    };
    TFramePrefs& f = make();
    QTest::mouseClick(f.btnTest, Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return !dialogs.shown.empty(); }));
    EXPECT_EQ(dialogs.shown[0].text, lp.GetText("ERR_SERVER_CONNECT"));
    EXPECT_EQ(host.msgs.back(), (test::Msg{0x0401, 4, 0, false}));
    EXPECT_FALSE(f.Testing());
}

}  // namespace
}  // namespace ka
