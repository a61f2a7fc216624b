// The setup wizard of the first start: a window that steps through a list of option panels, each
// asking for part of the configuration, and collects every answer in the memory storage the
// installation hands it. In the express setup, panels that can answer for themselves are
// committed without being shown; in the expert setup every panel is shown.
//
//     TKestruneUserDataStorageMem answers;
//     TWizardContext ctx; ctx.langPack = lp; ctx.loop = &loop; ctx.baseUrl = base; ...
//     TFormWizard wizard(nullptr, ctx);
//     wizard.SetStorage(&answers);
//     wizard.SetVersionText(version);
//     wizard.AddPanel<TPrefPanelLangGrp>();   // ... TPrefPanelFinal
//     if (wizard.ShowModal() == TWizardResult::OK) install(answers);
#pragma once

#include <QDialog>
#include <QFrame>
#include <QPointer>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sysinfo/uSystemFunctions.h"
#include "ui/uFrameCustomPrefPanel.h"

class QLabel;
class QToolButton;
class QVBoxLayout;

namespace ka {

class EventLoop;
class TKestruneCustomHTTP;
class TKestruneLangPack;
class TKestruneUserDataStorage;

// What the wizard and its panels need of the program. Every hook has a default that uses the
// real system; tests replace them.
struct TWizardContext {
    TKestruneLangPack* langPack = nullptr;  // not owned
    EventLoop* loop = nullptr;              // the loop the proxy panel's loader runs on
    std::string baseUrl;                    // the service base address, ends with '/'
    std::string userAgent;
    std::string programFolder;              // the running program's folder, with trailing '/'

    // "INSTALLPATH" under the current user's settings key (default: read from that key).
    std::function<std::string()> previousInstallPath;
    // The browser's proxy settings (default: GetIEProxySettings); may throw.
    std::function<TProxySettings()> proxySettings;
    // The proxy panel's loader (default: the program's loader on loop).
    std::function<std::unique_ptr<TKestruneCustomHTTP>()> makeLoader;
    // Switches a loader's engine (default: TKestruneHTTP::UseIE).
    std::function<void(TKestruneCustomHTTP&, bool)> setUseIE;
    // The primary language number of the user's default language (default: from the locale).
    std::function<int()> userPrimaryLanguage;
    // The built-in installation folder (default: DefaultInstallFolder()).
    std::string defaultInstallFolder;
    // Opens an address in the program registered for it (default: xdg-open).
    std::function<void(const std::string& url)> openUrl;
};

// The folder the program installs into when nothing else is known: the user's data folder +
// "ferlane/" (the place of "C:\FERLANE" on this platform).
std::string DefaultInstallFolder();

// The Windows primary language number of a locale name such as "hr_HR.UTF-8" (0 when unknown).
int PrimaryLanguageOfLocale(const std::string& localeName);
// The same for the user's locale (LC_ALL, LC_MESSAGES, LANG).
int UserPrimaryLanguage();

// The left column's background: the picture "BMP_BG_VERLAUF_V" stretched over the client area,
// then a sunken frame of width 1.
class TPanelBackgrounded : public QFrame {
    Q_OBJECT
public:
    explicit TPanelBackgrounded(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* e) override;
};

// One entry of the panel list: how to make a panel of one class.
class TPanelContainer {
public:
    using Factory = std::function<TFrameCustomPrefPanel*(QWidget* owner, const TWizardContext& ctx)>;
    TPanelContainer(std::string className, Factory factory)
        : ClassName(std::move(className)), Create(std::move(factory)) {}
    std::string ClassName;
    Factory Create;
};
using TPanelList = std::vector<std::unique_ptr<TPanelContainer>>;

enum class TWizardResult { None, OK, Abort, Cancel };

class TFormWizard : public QDialog {
    Q_OBJECT
public:
    static constexpr int kLeftColumnWidth = 176;
    // Pictures of the navigation buttons.
    static constexpr int kImgPrevFirst = 0;
    static constexpr int kImgFinish = 3;
    static constexpr int kImgNext = 4;
    static constexpr int kImgPrev = 5;

    TFormWizard(QWidget* parent, TWizardContext ctx);
    ~TFormWizard() override;

    // Appends a panel class; it is created afresh each time it is entered.
    template <class TPanel>
    void AddPanel() {
        panels_.push_back(std::make_unique<TPanelContainer>(
            TPanel::staticMetaObject.className(),
            [](QWidget* owner, const TWizardContext& c) -> TFrameCustomPrefPanel* { return new TPanel(owner, c); }));
    }
    void AddPanel(std::unique_ptr<TPanelContainer> container) { panels_.push_back(std::move(container)); }

    void SetStorage(TKestruneUserDataStorage* storage) { storage_ = storage; }
    void SetVersionText(const std::string& text);

    // Enters the first panel (a simulated "next"), runs the window modally, frees the panel.
    TWizardResult ShowModal();
    // The first half of ShowModal without the modal loop (tests drive the buttons themselves).
    void Begin();
    // The result so far (None while running).
    TWizardResult Result() const { return result_; }

    // The language listener: the left column's texts and the button hints.
    void SetTexts();

    // One move; true when the move must go on past the panel it reached.
    bool Step(int delta);
    void PressNext();
    void PressPrev();
    void UpdateButtons(int index);

    int Index() const { return index_; }
    int PanelCount() const { return static_cast<int>(panels_.size()); }
    TFrameCustomPrefPanel* CurrentPanel() const { return current_; }
    bool CurrentPanelShown() const;
    const TWizardContext& Context() const { return ctx_; }

    // Controls, for the owner and the tests.
    QToolButton* btnNext() const { return btnNext_; }
    QToolButton* btnPrev() const { return btnPrev_; }
    QToolButton* btnTraceView() const { return btnTraceView_; }
    QToolButton* btnTraceSend() const { return btnTraceSend_; }
    QLabel* panelCaption() const { return panelCaption_; }
    QWidget* PanelWarning() const { return panelWarning_; }
    QLabel* StaticText1() const { return staticText1_; }
    QWidget* PanelCanvas() const { return panelCanvas_; }
    QWidget* panelNavigator() const { return panelNavigator_; }
    QLabel* labelVersion() const { return labelVersion_; }
    QLabel* labelWeb() const { return labelWeb_; }
    QLabel* labelMail() const { return labelMail_; }
    // The picture index a navigation button shows.
    static int ImageIndexOf(const QToolButton* button);

    // The trace buttons: view the log file, mail it to support.
    void TraceView();
    void TraceSend();
    void ShowTraceButtons();

    // Called each time a panel has been entered (the test-only answering hooks in here).
    std::function<void(TFormWizard&)> OnPanelEntered;

protected:
    void closeEvent(QCloseEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;

public slots:
    void reject() override;

private:
    void langChanged(TKestruneLangPack& sender);
    void showInfo();
    void showWarning();
    void updateNavigation();
    void freeCurrent();
    void finish(TWizardResult r);
    // The window is being closed: finishing on the last panel, cancelling elsewhere. False when
    // the close must be refused (a connection test is running).
    bool closeRequested();
    void setImage(QToolButton* b, int index);
    void openAddress(const std::string& key);
    std::string text(const std::string& key) const;

    TWizardContext ctx_;
    TPanelList panels_;
    int index_ = -1;
    QPointer<TFrameCustomPrefPanel> current_;
    TKestruneUserDataStorage* storage_ = nullptr;
    TWizardResult result_ = TWizardResult::None;
    bool langRegistered_ = false;

    TPanelBackgrounded* leftColumn_ = nullptr;
    QLabel* imgLogo_ = nullptr;
    QLabel* labelCompany_ = nullptr;
    QLabel* labelStreet_ = nullptr;
    QLabel* labelCity_ = nullptr;
    QLabel* labelTelCaption_ = nullptr;
    QLabel* labelTel_ = nullptr;
    QLabel* labelFaxCaption_ = nullptr;
    QLabel* labelFax_ = nullptr;
    QLabel* labelWebCaption_ = nullptr;
    QLabel* labelWeb_ = nullptr;
    QLabel* labelMailCaption_ = nullptr;
    QLabel* labelMail_ = nullptr;
    QLabel* labelVersion_ = nullptr;
    QLabel* panelCaption_ = nullptr;
    QWidget* panelWarning_ = nullptr;
    QLabel* staticText1_ = nullptr;
    QWidget* panelCanvas_ = nullptr;
    QVBoxLayout* canvasLayout_ = nullptr;
    QWidget* panelNavigator_ = nullptr;
    QToolButton* btnPrev_ = nullptr;
    QToolButton* btnNext_ = nullptr;
    QToolButton* btnTraceView_ = nullptr;
    QToolButton* btnTraceSend_ = nullptr;
};

// Adds the six panels of the first start in their order: language group, terms of business,
// setup type, installation folder, proxy, final.
void AddSetupPanels(TFormWizard& wizard);

}  // namespace ka
