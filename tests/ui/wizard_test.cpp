// The setup wizard and its panels on the offscreen platform: express and expert setups, panels
// that refuse to be left, closing and aborting, the language preselection and the test-only
// answering.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <QCheckBox>
#include <QCoreApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTextBrowser>
#include <QTimer>
#include <QToolButton>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "net/uKestruneCustomHttp.h"
#include "settings/uKestruneUserDataStorage.h"
#include "settings/uLangPack.h"
#include "ui/IMessageDialogs.h"
#include "ui/uKestruneWizard.h"
#include "ui/uWizardAnswers.h"
#include "ui/uWizardPanels.h"

namespace ka {
namespace {

namespace fs = std::filesystem;

class TempFolder {
public:
    TempFolder() {
        std::string tmpl = (fs::temp_directory_path() / "ka-wizard-XXXXXX").string();
        path_ = ::mkdtemp(tmpl.data()) ? tmpl : std::string();
    }
    ~TempFolder() {
        std::error_code ec;
        fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
        for (auto& e : fs::recursive_directory_iterator(path_, ec))
            fs::permissions(e.path(), fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(path_, ec);
    }
    std::string sub(const std::string& name) const { return path_ + "/" + name; }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

class Wizard : public ::testing::Test {
protected:
    void SetUp() override {
        ctx.langPack = &lp;
        ctx.baseUrl = "http://127.0.0.1:9/";
        ctx.programFolder = tmp.sub("download") + "/";
        fs::create_directories(ctx.programFolder);
        ctx.defaultInstallFolder = tmp.sub("home/FERLANE") + "/";
        ctx.previousInstallPath = [] { return std::string(); };
        ctx.userPrimaryLanguage = [] { return 9; };  // English
        ctx.proxySettings = [] {
            TProxySettings s;
            s.enabled = true;
            s.server = "proxy.example";
            s.port = 3128;
            return s;
        };
        ctx.openUrl = [this](const std::string& url) { opened.push_back(url); };
    }

    // A wizard with the six panels that records the panels it showed.
    std::unique_ptr<TFormWizard> make() {
        auto w = std::make_unique<TFormWizard>(nullptr, ctx);
        w->SetStorage(&answers);
        w->SetVersionText("3.2.0.0");
        AddSetupPanels(*w);
        w->OnPanelEntered = [this](TFormWizard& wz) { shown.push_back(wz.CurrentPanel()->objectName().toStdString()); };
        w->show();
        w->Begin();
        return w;
    }

    // From the language panel to the setup type panel, consenting to the terms on the way.
    void toSetupType(TFormWizard& w, bool expert) {
        ASSERT_EQ(w.Index(), 0);
        w.btnNext()->click();
        auto* lic = qobject_cast<TPrefPanelLicense*>(w.CurrentPanel());
        ASSERT_NE(lic, nullptr);
        lic->chkLicense()->setChecked(true);
        w.btnNext()->click();
        auto* typ = qobject_cast<TPrefPanelSetupTyp*>(w.CurrentPanel());
        ASSERT_NE(typ, nullptr);
        (expert ? typ->rbModeExpert() : typ->rbModeEasy())->setChecked(true);
    }

    TKestruneLangPack lp;
    TKestruneUserDataStorageMem answers;
    TWizardContext ctx;
    TempFolder tmp;
    TRecordingMessageDialogs boxes;
    TMessageDialogsScope scope{&boxes};
    std::vector<std::string> shown;
    std::vector<std::string> opened;
};

TEST_F(Wizard, ExpressSetupCommitsFolderAndNetworkWithoutShowingThem) {
    auto w = make();
    toSetupType(*w, false);
    w->btnNext()->click();

    ASSERT_NE(qobject_cast<TPrefPanelFinal*>(w->CurrentPanel()), nullptr);
    EXPECT_EQ(w->Index(), 5);
    EXPECT_EQ(shown, (std::vector<std::string>{"TPrefPanelLangGrp", "TPrefPanelLicense", "TPrefPanelSetupTyp", "TPrefPanelFinal"}));
    // the skipped panels still committed their answers
    EXPECT_EQ(answers.ReadString("__INSTALLPATH", ""), ctx.defaultInstallFolder);
    EXPECT_TRUE(fs::is_directory(ctx.defaultInstallFolder));
    EXPECT_TRUE(answers.ReadBool("b_USEIE", false));
    EXPECT_TRUE(answers.ReadBool("b_USEPROXY", false));
    EXPECT_EQ(answers.ReadString("s_PROXYHOST", ""), "proxy.example");
    EXPECT_EQ(answers.ReadInteger("i_PROXYPORT", 0), 3128);
    EXPECT_FALSE(answers.ReadBool("__EXPERT", true));
    EXPECT_TRUE(answers.ReadBool("__REUSEAUTH", false));
    EXPECT_FALSE(answers.ReadBool("__REG_MACHINE", true));
    EXPECT_EQ(answers.ReadString("s_LANGUAGE", ""), "GB");
    EXPECT_TRUE(boxes.shown.empty());
    // the final panel names the folder; "next" there finishes
    EXPECT_NE(qobject_cast<TPrefPanelFinal*>(w->CurrentPanel())->labelInstallPath()->text().toStdString().find(ctx.defaultInstallFolder),
              std::string::npos);
    EXPECT_EQ(TFormWizard::ImageIndexOf(w->btnNext()), TFormWizard::kImgFinish);
    w->btnNext()->click();
    EXPECT_EQ(w->Result(), TWizardResult::OK);
    EXPECT_EQ(answers.ReadString("__FINISHED", ""), "YES");
}

TEST_F(Wizard, UnreadableProxySettingsShowTheNetworkPanelWithItsWarning) {
    ctx.proxySettings = []() -> TProxySettings { throw EProxySettingsError("no settings"); };
    auto w = make();
    toSetupType(*w, false);
    w->btnNext()->click();

    auto* proxy = qobject_cast<TPrefPanelProxy*>(w->CurrentPanel());
    ASSERT_NE(proxy, nullptr);
    EXPECT_TRUE(w->CurrentPanelShown());
    EXPECT_EQ(shown.back(), "TPrefPanelProxy");
    EXPECT_FALSE(w->PanelWarning()->isHidden());
    EXPECT_EQ(w->StaticText1()->text().toStdString(), lp.GetText("TEST_CONNECT_ERR"));
    // the folder panel before it was skipped and committed all the same
    EXPECT_EQ(answers.ReadString("__INSTALLPATH", ""), ctx.defaultInstallFolder);
    // a failed detection is an error in the trace: the trace buttons are offered
    EXPECT_FALSE(w->btnTraceView()->isHidden());
    // clearing the warning hides the strip
    proxy->SetWarning(QString());
    EXPECT_TRUE(w->PanelWarning()->isHidden());
}

struct UnwritableCase {
    const char* name;
    bool expert;
    bool needsNonRoot;
};

class WizardUnwritableFolder : public Wizard, public ::testing::WithParamInterface<UnwritableCase> {};

TEST_P(WizardUnwritableFolder, KeepsTheWizardOnTheFolderPanel) {
    const UnwritableCase c = GetParam();
    std::string folder;
    if (c.needsNonRoot) {
        if (::geteuid() == 0) GTEST_SKIP() << "root can write everywhere";
        folder = tmp.sub("locked");
        fs::create_directories(folder);
        ::chmod(folder.c_str(), 0500);
    } else {
        folder = "/proc/ka-wizard-test/inst";  // cannot be created, not even by root
    }
    if (!c.expert) ctx.defaultInstallFolder = folder + "/";
    auto w = make();
    toSetupType(*w, c.expert);
    w->btnNext()->click();
    auto* dir = qobject_cast<TPrefPanelInstDir*>(w->CurrentPanel());
    ASSERT_NE(dir, nullptr);
    if (c.expert) {
        dir->editPath()->setText(QString::fromStdString(folder));
        w->btnNext()->click();
    }

    EXPECT_EQ(w->CurrentPanel(), dir);
    EXPECT_EQ(w->Index(), 3);
    EXPECT_TRUE(w->CurrentPanelShown());  // even when the express setup meant to skip it
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].text, lp.GetText("ERR_INSTDIR_ERROR"));
    EXPECT_FALSE(answers.ValueExists("__INSTALLPATH"));
    EXPECT_FALSE(w->btnTraceView()->isHidden());
    EXPECT_EQ(w->Result(), TWizardResult::None);

    // a writable folder lets it go on
    dir->editPath()->setText(QString::fromStdString(tmp.sub("good")));
    w->btnNext()->click();
    EXPECT_EQ(answers.ReadString("__INSTALLPATH", ""), tmp.sub("good"));
    EXPECT_GT(w->Index(), 3);
}

INSTANTIATE_TEST_SUITE_P(Cases, WizardUnwritableFolder,
                         ::testing::Values(UnwritableCase{"ExpertUncreatable", true, false},
                                           UnwritableCase{"ExpressDefaultUncreatable", false, false},
                                           UnwritableCase{"ExpertReadOnly", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Wizard, TermsPanelCannotBeLeftWithoutTheTick) {
    auto w = make();
    w->btnNext()->click();
    auto* lic = qobject_cast<TPrefPanelLicense*>(w->CurrentPanel());
    ASSERT_NE(lic, nullptr);
    EXPECT_FALSE(lic->htmlView()->toPlainText().isEmpty());
    EXPECT_FALSE(w->btnNext()->isEnabled());
    // even a forced move is refused
    EXPECT_FALSE(w->Step(+1));
    EXPECT_EQ(w->Index(), 1);
    EXPECT_EQ(w->CurrentPanel(), lic);

    lic->chkLicense()->setChecked(true);
    EXPECT_TRUE(w->btnNext()->isEnabled());
    lic->chkLicense()->setChecked(false);
    EXPECT_FALSE(w->btnNext()->isEnabled());
    lic->chkLicense()->setChecked(true);
    w->btnNext()->click();
    EXPECT_NE(qobject_cast<TPrefPanelSetupTyp*>(w->CurrentPanel()), nullptr);
}

TEST_F(Wizard, TermsFollowTheChosenLanguage) {
    auto w = make();
    auto* lang = qobject_cast<TPrefPanelLangGrp*>(w->CurrentPanel());
    ASSERT_NE(lang, nullptr);
    ASSERT_TRUE(lang->SelectCode("DE"));
    EXPECT_EQ(lp.Lang(), "DE");
    EXPECT_EQ(w->panelCaption()->text().toStdString(), lp.GetText("WIZARD_INFO_TITLE_LANG"));
    w->btnNext()->click();
    EXPECT_EQ(answers.ReadString("s_LANGUAGE", ""), "DE");
    auto* lic = qobject_cast<TPrefPanelLicense*>(w->CurrentPanel());
    ASSERT_NE(lic, nullptr);
    const QString german = lic->htmlView()->toPlainText();
    EXPECT_EQ(lic->chkLicense()->text().toStdString(), TKestruneLangPack::EscapeAmpersands(lp.GetText("WIZARD_LIC_CONFIRM")));
    lp.SetLang("GB");
    EXPECT_NE(lic->htmlView()->toPlainText(), german);
    // back to the language panel: it shows the earlier answer again
    w->btnPrev()->click();
    lang = qobject_cast<TPrefPanelLangGrp*>(w->CurrentPanel());
    ASSERT_NE(lang, nullptr);
    EXPECT_EQ(lang->CheckedCode(), "DE");
    EXPECT_EQ(lp.Lang(), "DE");
}

struct EndCase {
    const char* name;
    int movesForward;  // presses of "next" before the end (with the terms ticked)
    bool close;        // close the window (else press "back")
    TWizardResult result;
};

class WizardEnd : public Wizard, public ::testing::WithParamInterface<EndCase> {};

TEST_P(WizardEnd, EndsWithTheResultOfWhereItEnded) {
    const EndCase c = GetParam();
    auto w = make();
    for (int i = 0; i < c.movesForward; ++i) {
        if (auto* lic = qobject_cast<TPrefPanelLicense*>(w->CurrentPanel())) lic->chkLicense()->setChecked(true);
        w->btnNext()->click();
    }
    if (c.close)
        w->close();
    else
        w->btnPrev()->click();
    EXPECT_EQ(w->Result(), c.result);
    EXPECT_EQ(answers.ValueExists("__FINISHED"), c.result == TWizardResult::OK);
}

INSTANTIATE_TEST_SUITE_P(Cases, WizardEnd,
                         ::testing::Values(EndCase{"CloseOnFinalInstalls", 3, true, TWizardResult::OK},
                                           EndCase{"CloseOnTermsCancels", 1, true, TWizardResult::Cancel},
                                           EndCase{"CloseOnFirstCancels", 0, true, TWizardResult::Cancel},
                                           EndCase{"BackOnFirstAborts", 0, false, TWizardResult::Abort}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Wizard, ExpertSetupShowsEveryPanel) {
    auto w = make();
    toSetupType(*w, true);
    w->btnNext()->click();
    auto* dir = qobject_cast<TPrefPanelInstDir*>(w->CurrentPanel());
    ASSERT_NE(dir, nullptr);
    EXPECT_EQ(dir->editPath()->text().toStdString(), ctx.defaultInstallFolder);
    dir->editPath()->setText(QString::fromStdString(tmp.sub("chosen/")));
    w->btnNext()->click();
    auto* proxy = qobject_cast<TPrefPanelProxy*>(w->CurrentPanel());
    ASSERT_NE(proxy, nullptr);
    EXPECT_EQ(proxy->editHost()->text(), "proxy.example");
    EXPECT_FALSE(proxy->panelProxy()->isHidden());
    proxy->editUser()->setText("anna");
    proxy->editPass()->setText("secret");
    w->btnNext()->click();
    EXPECT_EQ(shown, (std::vector<std::string>{"TPrefPanelLangGrp", "TPrefPanelLicense", "TPrefPanelSetupTyp",
                                               "TPrefPanelInstDir", "TPrefPanelProxy", "TPrefPanelFinal"}));
    EXPECT_TRUE(answers.ReadBool("__EXPERT", false));
    EXPECT_EQ(answers.ReadString("__INSTALLPATH", ""), tmp.sub("chosen/"));
    EXPECT_EQ(answers.ReadString("s_PROXYUSER", ""), "anna");
    // the password is kept in its stored form, never as typed
    const std::string stored = answers.ReadString("s_PROXYPASS", "");
    EXPECT_FALSE(stored.empty());
    EXPECT_EQ(stored.find("secret"), std::string::npos);

    // back from the final panel to the folder panel: the earlier answer is read back
    w->btnPrev()->click();
    w->btnPrev()->click();
    dir = qobject_cast<TPrefPanelInstDir*>(w->CurrentPanel());
    ASSERT_NE(dir, nullptr);
    EXPECT_EQ(dir->editPath()->text().toStdString(), tmp.sub("chosen/"));
    EXPECT_EQ(TFormWizard::ImageIndexOf(w->btnPrev()), TFormWizard::kImgPrev);
}

struct LocaleCase {
    const char* locale;
    const char* code;
};

class WizardLanguage : public Wizard, public ::testing::WithParamInterface<LocaleCase> {};

TEST_P(WizardLanguage, UserLanguagePreselectsItsButton) {
    const LocaleCase c = GetParam();
    const int primary = PrimaryLanguageOfLocale(c.locale);
    ctx.userPrimaryLanguage = [primary] { return primary; };
    auto w = make();
    auto* lang = qobject_cast<TPrefPanelLangGrp*>(w->CurrentPanel());
    ASSERT_NE(lang, nullptr);
    EXPECT_EQ(lang->CheckedCode(), c.code);
    EXPECT_EQ(lp.Lang(), c.code);
}

// Croatian and Serbian share their number: the later button, RS, wins.
INSTANTIATE_TEST_SUITE_P(Cases, WizardLanguage,
                         ::testing::Values(LocaleCase{"hr_HR.UTF-8", "RS"}, LocaleCase{"de_AT.UTF-8", "DE"},
                                           LocaleCase{"sl_SI", "SI"}, LocaleCase{"nb_NO.UTF-8", "NO"}),
                         [](const auto& info) { return std::string(info.param.code); });

TEST_F(Wizard, WebAndMailLabelsOpenOnlyAddresses) {
    auto w = make();
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(1, 1), QPointF(1, 1), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(w->labelWeb(), &release);
    QCoreApplication::sendEvent(w->labelMail(), &release);
    ASSERT_EQ(opened.size(), 2u);
    for (const std::string& url : opened)
        EXPECT_TRUE(url.rfind("http", 0) == 0 || url.rfind("mailto:", 0) == 0) << url;
}


// A loader that answers a GET from the event loop with a scripted text or error.
class TScriptedLoader : public TKestruneCustomHTTP {
public:
    TScriptedLoader(std::string answer, int error, std::vector<std::string>* urls)
        : answer_(std::move(answer)), error_(error), urls_(urls) {}
    void Get(const std::string& Url, std::string& Text) override {
        Text.clear();
        urls_->push_back(Url);
        busy_ = true;
        QTimer::singleShot(10, &ctx_, [this] {
            busy_ = false;
            if (error_)
                DoErrorReceived(error_, "refused");
            else
                DoTextReceived(answer_);
        });
    }
    void Post(const std::string&, const std::string&, std::string&) override {}
    void GetToStream(const std::string&, std::unique_ptr<Stream>) override {}
    bool IsBusy() override { return busy_; }
    bool Abort() override {
        busy_ = false;
        return true;
    }

private:
    QObject ctx_;
    std::string answer_;
    int error_;
    std::vector<std::string>* urls_;
    bool busy_ = false;
};

struct ConnCase {
    const char* name;
    const char* answer;
    int error;
    const char* port;
    bool confirmed;
    const char* box;
};

class WizardConnectionTest : public Wizard, public ::testing::WithParamInterface<ConnCase> {};

TEST_P(WizardConnectionTest, DecidesWhetherTheWizardMayGoOn) {
    const ConnCase c = GetParam();
    std::vector<std::string> urls;
    TKestruneCustomHTTP* made = nullptr;
    ctx.makeLoader = [&]() -> std::unique_ptr<TKestruneCustomHTTP> {
        auto l = std::make_unique<TScriptedLoader>(c.answer, c.error, &urls);
        made = l.get();
        return l;
    };
    ctx.setUseIE = [](TKestruneCustomHTTP&, bool) {};
    TPrefPanelProxy panel(nullptr, ctx);
    panel.SetIniFile(&answers);
    panel.show();
    panel.chkUseIE()->setChecked(false);
    panel.editPort()->setText(c.port);
    panel.editUser()->setText("anna");
    panel.editPass()->setText("pw");

    EXPECT_EQ(panel.TestConnection(), c.confirmed);
    EXPECT_FALSE(panel.Testing());
    EXPECT_TRUE(panel.CanPrevious());
    EXPECT_TRUE(panel.btnTest()->isEnabled());
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].text, lp.GetText(c.box));
    if (std::string(c.name) == "InvalidPort") {
        EXPECT_TRUE(urls.empty());
        return;
    }
    ASSERT_EQ(urls.size(), 1u);
    EXPECT_EQ(urls[0], ctx.baseUrl + "update/setupCheck.html");
    ASSERT_NE(made, nullptr);
    EXPECT_TRUE(made->Proxy);
    EXPECT_EQ(made->ProxyHost(), "proxy.example");
    EXPECT_EQ(made->ProxyPort(), 3128);
    EXPECT_EQ(made->ProxyUser(), "anna");
    EXPECT_EQ(panel.CanContinue(), c.confirmed);
    EXPECT_EQ(answers.ReadBool("__CONNECTIONAVAILABLE", !c.confirmed), c.confirmed);
}

INSTANTIATE_TEST_SUITE_P(Cases, WizardConnectionTest,
                         ::testing::Values(ConnCase{"Confirmed", "<html><ping>OK</ping></html>", 0, "3128", true, "TEST_CONNECT_OK"},
                                           ConnCase{"WrongAnswer", "<html>maintenance</html>", 0, "3128", false, "TEST_CONNECT_ERR"},
                                           ConnCase{"Refused", "", 502, "3128", false, "TEST_CONNECT_ERR"},
                                           ConnCase{"InvalidPort", "", 0, "99999", false, "ERR_SERVER_CONNECTION_INPUT"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(WizardFolderAccess, ClassifiesFolders) {
    TempFolder tmp;
    EXPECT_EQ(FolderAccess(tmp.sub("new/deeper")), faWritable);
    EXPECT_TRUE(fs::is_directory(tmp.sub("new/deeper")));
    // somebody's "test.tmp" survives the check
    std::ofstream(tmp.sub("test.tmp")) << "keep";
    EXPECT_EQ(FolderAccess(tmp.path()), faWritable);
    std::ifstream in(tmp.sub("test.tmp"));
    std::string kept;
    in >> kept;
    EXPECT_EQ(kept, "keep");
    EXPECT_EQ(FolderAccess("/proc/ka-wizard-test"), faError);
    EXPECT_EQ(FolderAccess(""), faError);
    std::ofstream(tmp.sub("plainfile")) << "x";
    EXPECT_EQ(FolderAccess(tmp.sub("plainfile")), faError);
}

TEST(WizardAnswers, ParsesNamesAndValues) {
    auto a = ParseWizardAnswers("# comment\r\nLANGUAGE = DE\r\n\nEXPERT=1\nbroken line\nINSTALLPATH=/a b/\n");
    EXPECT_EQ(a.size(), 3u);
    EXPECT_EQ(a["LANGUAGE"], "DE");
    EXPECT_EQ(a["EXPERT"], "1");
    EXPECT_EQ(a["INSTALLPATH"], "/a b/");
}

TEST_F(Wizard, AnswersFileRunsTheModalWizardToTheEnd) {
    const std::string file = tmp.sub("answers.txt");
    std::ofstream(file) << "LANGUAGE=FR\nLICENSE=1\nEXPERT=1\nINSTALLPATH=" << tmp.sub("by answers/") << "\nUSEIE=0\nUSEPROXY=0\nACTION=close\n";
    ::setenv(kWizardAnswersVariable, file.c_str(), 1);
    auto w = std::make_unique<TFormWizard>(nullptr, ctx);
    w->SetStorage(&answers);
    AddSetupPanels(*w);
    const bool on = InstallWizardAnswersFromEnvironment(*w);
    ::unsetenv(kWizardAnswersVariable);
    ASSERT_TRUE(on);
    // a wizard that hangs must not hang the test
    QTimer::singleShot(30000, w.get(), [&] { w->done(QDialog::Rejected); });
    EXPECT_EQ(w->ShowModal(), TWizardResult::OK);
    EXPECT_EQ(answers.ReadString("s_LANGUAGE", ""), "FR");
    EXPECT_EQ(answers.ReadString("__INSTALLPATH", ""), tmp.sub("by answers/"));
    EXPECT_FALSE(answers.ReadBool("b_USEIE", true));
    EXPECT_FALSE(answers.ReadBool("b_USEPROXY", true));
    EXPECT_EQ(answers.ReadString("__FINISHED", ""), "YES");
}

TEST_F(Wizard, AnswersThatLeaveAPanelStuckCancelInsteadOfHanging) {
    const std::string file = tmp.sub("answers.txt");
    std::ofstream(file) << "LICENSE=0\n";  // no consent: the terms panel cannot be left
    ::setenv(kWizardAnswersVariable, file.c_str(), 1);
    auto w = std::make_unique<TFormWizard>(nullptr, ctx);
    w->SetStorage(&answers);
    AddSetupPanels(*w);
    const bool on = InstallWizardAnswersFromEnvironment(*w);
    ::unsetenv(kWizardAnswersVariable);
    ASSERT_TRUE(on);
    QTimer::singleShot(30000, w.get(), [&] { w->done(QDialog::Rejected); });
    EXPECT_EQ(w->ShowModal(), TWizardResult::Cancel);
    EXPECT_EQ(w->Index(), 1);
}

}  // namespace
}  // namespace ka
