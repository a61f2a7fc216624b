// TFormKaKestruneMain: the main window and root object of ferlane. Its constructor is the
// start-up sequence (trace log, storage, uninstall or first start or normal start, pages, login
// controller, updater, tray, start timer); Shutdown and the destructor take it down again. Other
// pieces steer it through the private messages of app/uFormParts.h; a second copy of the program
// reaches it through the registered messages.
#pragma once

#include <QMainWindow>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/uFormParts.h"
#include "platform/EventLoop.h"
#include "settings/uKestruneUserDataStorage.h"

class QAction;
class QLabel;
class QPushButton;
class QTabWidget;
class QScreen;
class QVBoxLayout;

namespace ka {

class TKestruneLangPack;

// Start-up failed: "STEP %f: %s%s".
class EStartupFailed : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class TFormKaKestruneMain : public QMainWindow, public IMainWindow {
    Q_OBJECT
public:
    enum THideMode { hmHide = 2, hmClose = 3 };

    struct TOptions {
        std::string programPath;    // default: the running program
        std::string programFolder;  // default: its folder (with '/')
        std::string tempFolder;     // folder of "ferlane.log"; default: the system's
        // The program file's digest; default GetFileHash of the running program.
        std::function<std::string()> fileHash;
        std::string engineName = "KaHTTP-Ctrl v1";
    };

    // Runs the start-up sequence. Throws EStartupFailed when a step fails unexpectedly; a storage
    // that cannot be used ends start-up with a dialog and TerminateRequested().
    TFormKaKestruneMain(EventLoop& loop, FormParts parts, TOptions options);
    ~TFormKaKestruneMain() override;

    // ---- IMainWindow
    void PostMessage(unsigned msg, std::intptr_t wParam = 0, std::intptr_t lParam = 0) override;
    void SendMessage(unsigned msg, std::intptr_t wParam = 0, std::intptr_t lParam = 0) override;
    void TraceMessage(const std::string& sText, const std::string& sMsgType, bool bPadBlock) override;
    void QuitApplication() override;
    NativeWidget Window() override { return this; }

    // ---- lifecycle
    void Shutdown();
    // The desktop session ends (SIGTERM): shut down and close. An open modal dialog is closed
    // first and the shutdown follows kEndSessionRetryMs later, once its caller has returned.
    void EndSession();
    static constexpr int kEndSessionRetryMs = 50;
    // An error that reached the event loop.
    void AppException(const std::string& message);
    void StartAppImmediate();
    // The storage could not be used: the program must end without running.
    bool TerminateRequested() const { return terminateRequested_; }
    // Called once the window accepted to close (the program ends).
    std::function<void()> OnClosed;

    // ---- registered messages from a second copy
    // Sent to the window (the second copy's synchronous send).
    void HandleRegisteredMessage(unsigned msg);
    // Through the application's queue: true when handled there.
    bool ApplicationMessageHook(unsigned msg);
    // Queues a registered message: the application hook first, then the window.
    void PostRegisteredMessage(unsigned msg);

    // ---- handlers of the pieces' events
    void SetTrayStatus(const std::string& hint, int index);
    void SetBusyState(bool busy);
    void ForceUpdate();
    void UpdatePrefsBusy(bool editing);
    void ShowHint(const std::string& caption, const std::string& text);
    void RefreshTexts();

    // Keyboard rules (the window previews keys): true when the key was used.
    bool PreviewKey(int key, Qt::KeyboardModifiers modifiers);

    // The tray menu items in their order (the tray module receives them).
    std::vector<TTrayMenuItem> TrayMenuItems();

    // ---- state, for the pieces and for tests
    QTabWidget* pcMain() const { return pcMain_; }
    QWidget* tsStart() const { return tsStart_; }
    QWidget* tsPrefs() const { return tsPrefs_; }
    QWidget* tsInfo() const { return tsInfo_; }
    QWidget* tsTrace() const { return tsTrace_; }
    bool TraceTabVisible() const;
    QLabel* LabelLoading() const { return labelLoading_; }
    QPushButton* btnStartApp() const { return btnStartApp_; }
    QAction* actStartApp = nullptr;
    QAction* actStartMenuUpdate = nullptr;
    QAction* actShowPrefs = nullptr;
    QAction* actShowInfo = nullptr;
    QAction* actQuit = nullptr;
    QAction* actStartUpdate = nullptr;
    QAction* actShowHomepage = nullptr;
    QAction* actShowHelp = nullptr;

    THideMode HideMode() const { return hideMode_; }
    bool QuitRequested() const { return quitRequested_; }
    bool FirstView() const { return firstView_; }
    bool HideOnFirstShow() const { return hideOnFirstShow_; }
    bool TimerAppStartEnabled() const { return timerAppStart_.enabled(); }
    double Progress() const { return progress_; }
    const std::string& ProgramVersion() const { return version_; }
    const std::string& BaseUrl() const { return baseUrl_; }
    const std::string& AgentText() const { return agentText_; }
    const std::string& CustomerNumber() const { return customerNumber_; }
    TKestruneUserDataStorage* Storage() const { return storage_.get(); }
    TKestruneUserDataStorage* NetworkPrefs() const { return netPrefs_.get(); }
    TKestruneLangPack* LangPack() const { return langPack_.get(); }
    ILoginController* LoginController() const { return login_.get(); }
    IPrefsFrame* PrefsFrame() const { return prefs_.get(); }
    IUpdaterFrame* UpdaterFrame() const { return updater_.get(); }
    ITrayModule* Tray() const { return tray_.get(); }
    ICaptionFrame* CaptionFrame() const { return caption_.get(); }
    ITraceView* TraceView() const { return traceView_.get(); }
    const TPartContext& PartContext() const { return ctx_; }

protected:
    void closeEvent(QCloseEvent* e) override;
    void showEvent(QShowEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    void buildWindow();
    void startup();
    bool openStorage();
    bool firstStart();
    void installSteps(TKestruneUserDataStorage& answers);
    void normalStart();
    void createParts();
    void setLanguageAtStart();

    void dispatch(unsigned msg, std::intptr_t wParam, std::intptr_t lParam);
    void showPage(std::intptr_t page, std::intptr_t label);
    void hideRequest();
    void startAppFrom();  // $0401 (1,1), pending messages, StartOnlineApplication
    void refreshCaption();
    void postClose();
    void runUninstall();
    void traceNotAvailable(const std::string& what);
    void langChanged(TKestruneLangPack& sender);
    bool trayAvailable() const;
    TDlgResult dialog(const std::string& text, TDlgKind kind, TDlgButtons buttons);
    // Runs one step, tracing "  FAILED: " + message when it throws.
    void guarded(const std::function<void()>& step);

    void onStartApp();
    void onShowPrefs();
    void onShowInfo();
    void onStartMenuUpdate();
    void onStartUpdate();
    void onShowHomepage();
    void onShowHelp();

    EventLoop& loop_;
    FormParts parts_;
    TOptions options_;
    TPartContext ctx_;

    double progress_ = 0;
    THideMode hideMode_ = hmHide;
    bool quitRequested_ = true;
    bool hideOnFirstShow_ = false;
    bool firstView_ = true;
    bool terminateRequested_ = false;
    bool busy_ = false;
    std::string customerNumber_;
    std::string version_;
    std::string baseUrl_;
    std::string agentText_;
    QScreen* monitor_ = nullptr;

    std::unique_ptr<TKestruneLangPack> langPack_;
    std::unique_ptr<TKestruneUserDataStorage> storage_;
    std::unique_ptr<TKestruneUserDataStorage> netPrefs_;
    TKestruneUserDataStorageMem noStorage_;  // read while no storage is open: defaults only
    std::unique_ptr<IInstaller> installer_;
    std::unique_ptr<ILoginShell> shell_;  // outlives the login controller that uses it
    std::unique_ptr<ILoginDialog> loginDialog_;
    std::unique_ptr<ICaptionFrame> caption_;
    std::unique_ptr<ITraceView> traceView_;
    std::unique_ptr<ILoginController> login_;
    std::unique_ptr<IPrefsFrame> prefs_;
    std::unique_ptr<IUpdaterFrame> updater_;
    std::unique_ptr<ITrayModule> tray_;
    Timer timerAppStart_;

    QVBoxLayout* central_ = nullptr;
    QTabWidget* pcMain_ = nullptr;
    QWidget* tsStart_ = nullptr;
    QWidget* tsPrefs_ = nullptr;
    QWidget* tsInfo_ = nullptr;
    QWidget* tsTrace_ = nullptr;
    QPushButton* btnStartApp_ = nullptr;
    QLabel* labelLoading_ = nullptr;
};

}  // namespace ka
