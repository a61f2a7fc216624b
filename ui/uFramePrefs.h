// TFramePrefs: the preferences page of the main window. Four groups of rows show the stored
// options; "edit" unlocks them, "Save" stores them (with the autostart entry and the place of the
// settings), "Reset" reloads them. The page also detects the browser's proxy settings and runs
// the connection test (ui/uConnectionTestLogic.h).
//
// The main window wires it like this (see also ui/README.md):
//
//     TFramePrefsContext ctx;
//     ctx.loop = &loop; ctx.host = &prefsHost;  // prefsHost forwards to PostMessage/SendMessage
//     ctx.langPack = langPack; ctx.storage = ...; ctx.replaceStorage = ...;
//     ctx.programPath = ...; ctx.programArgs = ...; ctx.programVersion = ...; ctx.userAgent = ...;
//     auto* prefs = new TFramePrefs(page, std::move(ctx));
//     prefs->OnTrace = traceMessage; prefs->OnEditingChanged = ...;
//     langPack->AddLangListener(...) -> prefs->SetTexts();
#pragma once

#include <QWidget>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ui/uConnectionTestLogic.h"
#include "ui/uPrefsLogic.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QTimer;

namespace ka {

class EventLoop;
class TGroupCtrlWide;
class TGroupRowWide;
class TKestruneLangPack;
class TKestruneUserDataStorage;
class TPrefPanelLang;

struct TFramePrefsContext {
    EventLoop* loop = nullptr;        // the UI thread's loop (results of the connection test)
    IPrefsHost* host = nullptr;       // the main window's private messages
    TKestruneLangPack* langPack = nullptr;
    // The user data storage in force; read at the moment of use.
    std::function<TKestruneUserDataStorage&()> storage;
    // Makes the given storage the user data storage (frees the old one).
    std::function<void(std::unique_ptr<TKestruneUserDataStorage>)> replaceStorage;
    std::string programPath;               // the program file, for the autostart entry
    std::vector<std::string> programArgs;  // the program's own arguments
    std::string programVersion;
    std::string userAgent;
    // The browser's proxy settings (default GetIEProxySettings).
    std::function<TProxySettings()> proxySettings;
    // The registry key of the settings (moving between current user and machine).
    std::string keyPath = "Software\\Velmora\\Zandrel";
    // The autostart entry's name.
    std::string autostartName = "KA Login";
    // Connection test pieces; empty factories get the program's loader and request queue.
    TConnectionTestDeps testDeps;
};

class TFramePrefs : public QWidget, public IConnectionTestView {
    Q_OBJECT
public:
    TFramePrefs(QWidget* parent, TFramePrefsContext ctx);
    ~TFramePrefs() override;

    // The language listener: captions of groups, rows and buttons.
    void SetTexts();
    // Fills the controls from the storage. Failures are traced and reported once.
    void RestoreOptions();
    // The save button: writes the options, the autostart entry and the storage place.
    void SaveOptions();
    void SetEditing(bool on);
    bool Editing() override { return editing_; }
    bool Testing() const { return testing_; }
    // The controls while no test runs; the progress while one runs.
    void EnableControls(bool on) override;
    // btnFindConnection: the browser's proxy settings into the fields, then an automatic test.
    void DetectProxy();
    void StartTest(bool byUser);
    // Escape: stops a running connection test.
    void AbortTest();
    void RouteTrace();
    // Escape: leaves editing mode as "Reset" does.
    void LeaveEditing();
    // $0406.
    void PressFindConnection() { DetectProxy(); }

    TConnectionTest& ConnectionTest() { return *test_; }

    TNotifyTrace OnTrace;
    std::function<void(bool editing)> OnEditingChanged;

    // IConnectionTestView
    TNetFields NetFields() override;
    void SetProgressMax(int max) override;
    void SetTraceRouteEnabled(bool on) override;
    void PressSave() override { SaveOptions(); }

    // Click handlers (also run after the ticks were set from code).
    void ProxyClick();
    void SysBrowserClick();

    // ---- the controls ----
    QScrollArea* scrollBox = nullptr;
    TGroupCtrlWide* grpAppearance = nullptr;
    TGroupCtrlWide* grpConnection = nullptr;
    TGroupCtrlWide* grpBehavior = nullptr;
    TGroupCtrlWide* grpExtra = nullptr;
    TPrefPanelLang* langPanel = nullptr;
    QCheckBox* chkProxy = nullptr;
    QWidget* panelProxy = nullptr;
    QLineEdit* editProxyHost = nullptr;
    QLineEdit* editProxyPort = nullptr;
    QPushButton* btnFindConnection = nullptr;
    QLineEdit* editProxyUser = nullptr;
    QLineEdit* editProxyPass = nullptr;
    QCheckBox* chkAutoupdate = nullptr;
    QCheckBox* chkAutoStart = nullptr;
    QCheckBox* chkHideToTray = nullptr;
    QCheckBox* chkStartMinimized = nullptr;
    QCheckBox* chkUseIE = nullptr;
    QCheckBox* chkSysBrowser = nullptr;
    QLabel* labelSysBrowser = nullptr;
    QLineEdit* editCustomBrowser = nullptr;
    QLineEdit* editBrowserParams = nullptr;
    QCheckBox* chkLoopLogin = nullptr;
    QPushButton* btnTraceRt = nullptr;
    QCheckBox* chkAllUsers = nullptr;
    TGroupRowWide* grProxy = nullptr;
    TGroupRowWide* grProxyParams = nullptr;
    TGroupRowWide* grProxyUser = nullptr;
    TGroupRowWide* grProxyPass = nullptr;
    TGroupRowWide* grAutoupdate = nullptr;
    TGroupRowWide* grAutoStart = nullptr;
    TGroupRowWide* grHideToTray = nullptr;
    TGroupRowWide* grStartMinimized = nullptr;
    TGroupRowWide* grUseIE = nullptr;
    TGroupRowWide* grSysBrowser = nullptr;
    TGroupRowWide* grBrowserParams = nullptr;
    TGroupRowWide* grLoopLogin = nullptr;
    TGroupRowWide* grTraceRt = nullptr;
    TGroupRowWide* grAllUsers = nullptr;
    QWidget* progressPanel = nullptr;
    QProgressBar* httpProgress = nullptr;
    QWidget* buttonPanel = nullptr;
    QPushButton* btnTest = nullptr;
    QPushButton* btnEditPrefs = nullptr;
    QPushButton* btnSavePrefs = nullptr;
    QPushButton* btnAbortPrefs = nullptr;
    QTimer* timerProgress = nullptr;

protected:
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    void trace(const std::string& text, const std::string& type = kTracePlain, bool block = false);
    std::string text(const std::string& key) const;
    TKestruneUserDataStorage& storage() { return ctx_.storage(); }
    TGroupRowWide* addRow(TGroupCtrlWide* group, int captionWidth = 200, bool held = false);

    TFramePrefsContext ctx_;
    std::unique_ptr<TKestruneUserDataStorage> ownStorage_;
    bool editing_ = false;
    bool testing_ = false;
    std::unique_ptr<TConnectionTest> test_;
};

}  // namespace ka
