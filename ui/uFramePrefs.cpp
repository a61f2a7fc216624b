#include "ui/uFramePrefs.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <exception>

#include "platform/EventLoop.h"
#include "platform/Registry.h"
#include "settings/uKestruneOptions.h"
#include "settings/uKestruneUserDataStorage.h"
#include "settings/uLangPack.h"
#include "sysinfo/uSystemFunctions.h"
#include "ui/IMessageDialogs.h"
#include "ui/uConnectionTestNet.h"
#include "ui/uLayoutCtrls.h"
#include "ui/uPrefPanelLang.h"

namespace ka {

namespace {

std::string trimmed(const std::string& s) {
    std::size_t b = 0, e = s.size();
    while (b < e && static_cast<unsigned char>(s[b]) <= ' ') ++b;
    while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ') --e;
    return s.substr(b, e - b);
}

std::string textOf(const QLineEdit* e) { return e->text().toStdString(); }
QString q(const std::string& s) { return QString::fromStdString(s); }

// The command the desktop opens web addresses with, as the classes root keeps it.
std::string registeredBrowserCommand() {
    platform::Registry reg(platform::RegRoot::ClassesRoot);
    if (!reg.openKeyReadOnly("http\\shell\\open\\command"))
        throw std::runtime_error("http\\shell\\open\\command: " + reg.lastError());
    std::string command;
    if (!reg.readString("", command)) throw std::runtime_error("http\\shell\\open\\command: " + reg.lastError());
    return command;
}

}  // namespace

TFramePrefs::TFramePrefs(QWidget* parent, TFramePrefsContext ctx) : QWidget(parent), ctx_(std::move(ctx)) {
    if (!ctx_.storage) {
        // Without a storage of the program's the page works on one in memory.
        ownStorage_ = std::make_unique<TKestruneUserDataStorageMem>();
        ctx_.storage = [this]() -> TKestruneUserDataStorage& { return *ownStorage_; };
    }
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, pal.color(QPalette::Button));
    setPalette(pal);
    editing_ = true;  // so that SetEditing(false) below puts every control into its state

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    scrollBox = new QScrollArea(this);
    scrollBox->setWidgetResizable(true);
    scrollBox->setFrameShape(QFrame::NoFrame);
    auto* content = new QWidget(scrollBox);
    content->setAutoFillBackground(true);
    content->setPalette(pal);
    auto* contentLayout = new QVBoxLayout(content);
    contentLayout->setContentsMargins(4, 4, 4, 4);
    contentLayout->setSpacing(4);
    scrollBox->setWidget(content);
    outer->addWidget(scrollBox, 1);

    grpAppearance = new TGroupCtrlWide(content);
    grpConnection = new TGroupCtrlWide(content);
    grpBehavior = new TGroupCtrlWide(content);
    grpExtra = new TGroupCtrlWide(content);
    for (TGroupCtrlWide* g : {grpAppearance, grpConnection, grpBehavior, grpExtra}) contentLayout->addWidget(g);
    contentLayout->addStretch(1);

    // 1. Appearance: the language row.
    TKestruneLangPack* lp = ctx_.langPack;
    auto storageAccess = [this]() -> TKestruneUserDataStorage* { return ctx_.storage ? &ctx_.storage() : nullptr; };
    langPanel = new TPrefPanelLang(grpAppearance, lp, storageAccess);
    langPanel->OnException = nullptr;
    grpAppearance->AddWidget(langPanel);

    // 2. Connection.
    chkProxy = new QCheckBox(grpConnection);
    grProxy = addRow(grpConnection);
    grProxy->AddWidget(chkProxy, 1);
    auto* proxyHolder = new QWidget(grpConnection);
    auto* holderLayout = new QVBoxLayout(proxyHolder);
    holderLayout->setContentsMargins(0, 0, 0, 0);
    panelProxy = new QWidget(proxyHolder);
    holderLayout->addWidget(panelProxy);
    auto* proxyLayout = new QVBoxLayout(panelProxy);
    proxyLayout->setContentsMargins(0, 0, 0, 0);
    proxyLayout->setSpacing(0);
    grProxyParams = new TGroupRowWide(QString(), panelProxy);
    grProxyUser = new TGroupRowWide(QString(), panelProxy);
    grProxyPass = new TGroupRowWide(QString(), panelProxy);
    for (TGroupRowWide* r : {grProxyParams, grProxyUser, grProxyPass}) {
        r->SetCaptionWidth(200);
        proxyLayout->addWidget(r);
    }
    editProxyHost = new QLineEdit(grProxyParams);
    auto* colon = new QLabel(QStringLiteral(":"), grProxyParams);
    editProxyPort = new QLineEdit(grProxyParams);
    editProxyPort->setMaxLength(5);
    editProxyPort->setMaximumWidth(60);
    btnFindConnection = new QPushButton(grProxyParams);
    grProxyParams->AddWidget(editProxyHost, 1);
    grProxyParams->AddWidget(colon);
    grProxyParams->AddWidget(editProxyPort);
    grProxyParams->AddWidget(btnFindConnection);
    editProxyUser = new QLineEdit(grProxyUser);
    grProxyUser->AddWidget(editProxyUser, 1);
    editProxyPass = new QLineEdit(grProxyPass);
    editProxyPass->setEchoMode(QLineEdit::Password);
    grProxyPass->AddWidget(editProxyPass, 1);
    grpConnection->AddWidget(proxyHolder);

    // 3. Behaviour.
    chkAutoupdate = new QCheckBox(grpBehavior);
    chkAutoStart = new QCheckBox(grpBehavior);
    chkHideToTray = new QCheckBox(grpBehavior);
    chkHideToTray->setChecked(true);
    chkStartMinimized = new QCheckBox(grpBehavior);
    grAutoupdate = addRow(grpBehavior);
    grAutoupdate->AddWidget(chkAutoupdate, 1);
    grAutoStart = addRow(grpBehavior);
    grAutoStart->AddWidget(chkAutoStart, 1);
    grHideToTray = addRow(grpBehavior);
    grHideToTray->AddWidget(chkHideToTray, 1);
    grStartMinimized = addRow(grpBehavior);
    grStartMinimized->AddWidget(chkStartMinimized, 1);
    grStartMinimized->hide();

    // 4. Extra.
    chkUseIE = new QCheckBox(grpExtra);
    grUseIE = addRow(grpExtra);
    grUseIE->AddWidget(chkUseIE, 1);
    grSysBrowser = addRow(grpExtra);
    chkSysBrowser = new QCheckBox(grSysBrowser);
    labelSysBrowser = new QLabel(grSysBrowser);
    labelSysBrowser->hide();
    labelSysBrowser->installEventFilter(this);
    editCustomBrowser = new QLineEdit(grSysBrowser);
    editCustomBrowser->hide();
    grSysBrowser->AddWidget(chkSysBrowser);
    grSysBrowser->AddWidget(labelSysBrowser, 1);
    grSysBrowser->AddWidget(editCustomBrowser, 1);
    editBrowserParams = new QLineEdit(grpExtra);
    grBrowserParams = addRow(grpExtra, 200, true);
    grBrowserParams->AddWidget(editBrowserParams, 1);
    chkLoopLogin = new QCheckBox(grpExtra);
    grLoopLogin = addRow(grpExtra);
    grLoopLogin->AddWidget(chkLoopLogin, 1);
    btnTraceRt = new QPushButton(grpExtra);
    grTraceRt = addRow(grpExtra, 200, true);
    grTraceRt->AddWidget(btnTraceRt);
    grTraceRt->ContentLayout()->addStretch(1);
    grTraceRt->hide();
    chkAllUsers = new QCheckBox(grpExtra);
    grAllUsers = addRow(grpExtra, 400, true);
    grAllUsers->AddWidget(chkAllUsers, 1);

    // Below the scroll box: the progress of a test, then the buttons.
    progressPanel = new QWidget(this);
    auto* progressLayout = new QHBoxLayout(progressPanel);
    progressLayout->setContentsMargins(4, 2, 4, 2);
    httpProgress = new QProgressBar(progressPanel);
    httpProgress->setTextVisible(false);
    progressLayout->addWidget(httpProgress);
    progressPanel->hide();
    outer->addWidget(progressPanel);
    buttonPanel = new QWidget(this);
    auto* buttons = new QHBoxLayout(buttonPanel);
    buttons->setContentsMargins(4, 4, 4, 4);
    btnTest = new QPushButton(buttonPanel);
    btnEditPrefs = new QPushButton(buttonPanel);
    btnSavePrefs = new QPushButton(buttonPanel);
    QFont bold = btnSavePrefs->font();
    bold.setBold(true);
    btnSavePrefs->setFont(bold);
    btnSavePrefs->setDefault(true);
    btnSavePrefs->hide();
    btnAbortPrefs = new QPushButton(buttonPanel);
    buttons->addWidget(btnTest);
    buttons->addStretch(1);
    buttons->addWidget(btnEditPrefs);
    buttons->addWidget(btnSavePrefs);
    buttons->addWidget(btnAbortPrefs);
    outer->addWidget(buttonPanel);

    timerProgress = new QTimer(this);
    timerProgress->setInterval(1000);
    connect(timerProgress, &QTimer::timeout, this, [this] { httpProgress->setValue(httpProgress->value() + 1); });

    connect(chkProxy, &QCheckBox::clicked, this, [this] { ProxyClick(); });
    connect(chkSysBrowser, &QCheckBox::clicked, this, [this] { SysBrowserClick(); });
    connect(btnFindConnection, &QPushButton::clicked, this, [this] { DetectProxy(); });
    connect(btnEditPrefs, &QPushButton::clicked, this, [this] { SetEditing(true); });
    connect(btnSavePrefs, &QPushButton::clicked, this, [this] { SaveOptions(); });
    connect(btnAbortPrefs, &QPushButton::clicked, this, [this] { LeaveEditing(); });
    connect(btnTest, &QPushButton::clicked, this, [this] {
        // A failure must not run through the toolkit's event dispatch.
        try {
            StartTest(true);
        } catch (const std::exception& e) {
            trace("ERROR: TFramePrefs.StartTest: " + std::string(e.what()), kTraceError, true);
            MessageDlg("ERROR: " + std::string(e.what()), TMsgDlgType::mtError, TMsgDlgButtons::mbOK);
        }
    });
    connect(btnTraceRt, &QPushButton::clicked, this, [this] { RouteTrace(); });

    // The connection test.
    TConnectionTestDeps deps = ctx_.testDeps;
    deps.loop = ctx_.loop;
    deps.host = ctx_.host;
    deps.langPack = ctx_.langPack;
    deps.storage = ctx_.storage;
    if (deps.programVersion.empty()) deps.programVersion = ctx_.programVersion;
    if (deps.userAgent.empty()) deps.userAgent = ctx_.userAgent;
    if (ctx_.loop) UseProgramLoader(deps, *ctx_.loop);
    test_ = std::make_unique<TConnectionTest>(*this, std::move(deps));
    test_->OnTrace = [this](const std::string& t, const std::string& type, bool block) { trace(t, type, block); };

    SetTexts();
    grpExtra->SetExpanded(false);
    RestoreOptions();
    SetEditing(false);
}

TFramePrefs::~TFramePrefs() {
    // Stops a running test before the controls it reports to go away.
    test_.reset();
}

TGroupRowWide* TFramePrefs::addRow(TGroupCtrlWide* group, int captionWidth, bool held) {
    QWidget* parent = group;
    if (held) {
        // The row sits in a holder of its own: the group opens and closes the holder, the page
        // shows and hides the row, and opening the group never shows a row the page has hidden.
        parent = new QWidget(group);
        auto* l = new QVBoxLayout(parent);
        l->setContentsMargins(0, 0, 0, 0);
        l->setSpacing(0);
        group->AddWidget(parent);
    }
    auto* row = new TGroupRowWide(QString(), parent);
    row->SetCaptionWidth(captionWidth);
    if (held)
        parent->layout()->addWidget(row);
    else
        group->AddWidget(row);
    return row;
}

void TFramePrefs::trace(const std::string& t, const std::string& type, bool block) {
    if (OnTrace)
        OnTrace(t, type, block);
    else
        Trace(t, type, block);
}

std::string TFramePrefs::text(const std::string& key) const {
    return ctx_.langPack ? ctx_.langPack->GetText(key) : "ERR_LANG:" + key;
}

void TFramePrefs::SetTexts() {
    grpAppearance->SetCaption(q("1.  " + text("PREF_GRPAPPEREANCE")));
    grpConnection->SetCaption(q("2.  " + text("PREF_GRPCONN")));
    grpBehavior->SetCaption(q("3.  " + text("PREF_GRPBEHAVIOR")));
    grpExtra->SetCaption(q("4.  " + text("PREF_EXTRA")));
    langPanel->LangChanged();
    const std::pair<TGroupRowWide*, const char*> rows[] = {
        {grProxy, "PREF_ROW_PROXY"},
        {grProxyParams, "PREF_ROW_PROXYPARAMS"},
        {grProxyUser, "PREF_ROW_PROXY_USER"},
        {grProxyPass, "PREF_ROW_PROXY_PASS"},
        {grAutoupdate, "UPDATE_PREFS_AUTOUPDATE"},
        {grAutoStart, "PREF_ROW_AUTOSTART"},
        {grHideToTray, "PREF_ROW_HIDEONCLOSE"},
        {grStartMinimized, "PREF_ROW_STARTMINIMIZED"},
        {grUseIE, "PREF_ROW_USEIE"},
        {grSysBrowser, "PREF_ROW_SYSBROWSER"},
        {grBrowserParams, "PREF_ROW_BROWSERPARAMS"},
        {grLoopLogin, "PREF_ROW_LOOPLOGIN"},
        {grTraceRt, "PREF_ROW_TESTCONN"},
        {grAllUsers, "PREF_ROW_ALLUSERS"},
    };
    for (const auto& [row, key] : rows) row->SetCaption(q(text(key)));
    btnFindConnection->setText(q(text("PREF_BTN_PROXY_FIND")));
    btnTraceRt->setText(q(text("BNT_TRACEROUTE")));
    btnTest->setText(q(text("PREF_ROW_TESTCONN")));
    btnEditPrefs->setText(q(text("PREF_BTN_EDIT")));
    btnSavePrefs->setText(q(text("PREF_BTN_SAVE")));
    btnAbortPrefs->setText(q(text("PREF_BTN_RESET")));
    for (QCheckBox* c : {chkProxy, chkAutoupdate, chkAutoStart, chkHideToTray, chkStartMinimized, chkUseIE,
                         chkSysBrowser, chkLoopLogin, chkAllUsers})
        c->setText(QString());
}

void TFramePrefs::RestoreOptions() {
    trace("LOADING PREFS:", kTracePlain, false);
    TKestruneUserDataStorage& s = storage();
    bool failed = false;

    const std::pair<QCheckBox*, std::pair<const char*, bool>> ticks[] = {
        {chkHideToTray, {"HIDETOTRAY", true}}, {chkProxy, {"USEPROXY", false}},
        {chkUseIE, {"USEIE", false}},          {chkStartMinimized, {"STARTMINIMIZED", false}},
        {chkAutoupdate, {"AUTOUPDATE", true}}, {chkSysBrowser, {"SYSBROWSER", false}},
        {chkLoopLogin, {"AUTOREPEATLOGIN", false}},
    };
    for (const auto& [box, def] : ticks) {
        try {
            box->setChecked(s.ReadBool(def.first, def.second));
        } catch (const std::exception&) {
            failed = true;
            trace("  CANNOT LOAD BOOL " + std::string(def.first) + ": " + s.ReadString(def.first, "*ERROR*"), kTraceError);
        }
    }
    const std::pair<QLineEdit*, const char*> fields[] = {
        {editProxyHost, "PROXYHOST"}, {editProxyUser, "PROXYUSER"},
        {editBrowserParams, "BROWSERPARAMS"}, {editCustomBrowser, "CUSTOMBROWSER"},
    };
    for (const auto& [edit, name] : fields) {
        try {
            edit->setText(q(trimmed(s.ReadString(name, ""))));
        } catch (const std::exception&) {
            failed = true;
            trace("  CANNOT LOAD STRING " + std::string(name) + ": " + s.ReadString(name, "*ERROR*"), kTraceError);
        }
    }
    try {
        editProxyPort->setText(QString::number(s.ReadInteger("PROXYPORT", 0)));
    } catch (const std::exception&) {
        failed = true;
        trace("  CANNOT LOAD INT PROXYPORT: " + s.ReadString("PROXYPORT", "*ERROR*"), kTraceError);
    }
    editCustomBrowser->setVisible(!editCustomBrowser->text().isEmpty());

    try {
        editProxyPass->setText(q(ReadProxyPassword(s)));
    } catch (const std::exception&) {
        failed = true;
        editProxyPass->clear();
        trace("  CANNOT LOAD STRING PROXYPASS: *****", kTraceError);
    }

    try {
        ProxyClick();
        SysBrowserClick();
    } catch (const std::exception& e) {
        failed = true;
        trace("  CANNOT CHANGE OPTIONS VIEW: " + std::string(e.what()), kTraceError);
    }

    langPanel->SelectCode(s.ReadString("LANGUAGE", "GB"));

    try {
        chkAutoStart->setChecked(CheckAutostart(ctx_.autostartName, ctx_.programPath, false));
    } catch (const std::exception& e) {
        failed = true;
        trace("  CANNOT CHANGE AUTOSTART. NEED PERMISSION TO WRITE REGISTRY(LOCAL-MACHINE): " + std::string(e.what()),
              kTraceError);
    }

    try {
        const TStoragePlace place = StoragePlaceOf(s);
        grAllUsers->setVisible(place != TStoragePlace::Other);
        chkAllUsers->setChecked(place == TStoragePlace::MachineRegistry);
    } catch (const std::exception& e) {
        failed = true;
        trace("  CANNOT READ STORAGE LOCATION: " + std::string(e.what()), kTraceError);
    }

    if (failed)
        MessageDlg("ERROR: SOME ERRORS OCCURED. PLEASE CHECK THE TRACE-FILE.", TMsgDlgType::mtInformation,
                   TMsgDlgButtons::mbOK);
}

void TFramePrefs::SaveOptions() {
    try {
        TKestruneUserDataStorage& s = storage();
        s.WriteBool("HIDETOTRAY", chkHideToTray->isChecked());
        s.WriteBool("USEPROXY", chkProxy->isChecked());
        s.WriteBool("USEIE", chkUseIE->isChecked());
        s.WriteBool("STARTMINIMIZED", chkStartMinimized->isChecked());
        s.WriteBool("AUTOUPDATE", chkAutoupdate->isChecked());
        s.WriteBool("SYSBROWSER", chkSysBrowser->isChecked());
        s.WriteBool("AUTOREPEATLOGIN", chkLoopLogin->isChecked());

        s.WriteString("PROXYHOST", trimmed(textOf(editProxyHost)));
        std::optional<std::int64_t> port = ParsePortNumber(textOf(editProxyPort));
        if (!port) {
            editProxyPort->setText(QStringLiteral("0"));
            port = 0;
        }
        s.WriteInteger("PROXYPORT", static_cast<std::int32_t>(*port));
        s.WriteString("PROXYUSER", trimmed(textOf(editProxyUser)));
        s.WriteString("BROWSERPARAMS", trimmed(textOf(editBrowserParams)));
        const std::string custom = trimmed(textOf(editCustomBrowser));
        if (!custom.empty() || s.ValueExists("CUSTOMBROWSER")) s.WriteString("CUSTOMBROWSER", custom);
        WriteProxyPassword(s, textOf(editProxyPass));
    } catch (const std::exception& e) {
        MessageDlg("ERROR: CANNOT SAVE OPTIONS", TMsgDlgType::mtInformation, TMsgDlgButtons::mbOK);
        trace("  CANNOT SAVE OPTIONS: " + std::string(e.what()), kTraceError);
    }

    try {
        const std::string command = BuildAutostartCommand(ctx_.programPath, ctx_.programArgs);
        if (!SetAutostart(ctx_.autostartName, command, chkAutoStart->isChecked()))
            throw std::runtime_error("the autostart entry \"" + ctx_.autostartName + "\" cannot be written");
    } catch (const std::exception& e) {
        MessageDlg("ERROR: CANNOT CHANGE AUTOSTART", TMsgDlgType::mtInformation, TMsgDlgButtons::mbOK);
        trace("  CANNOT CHANGE AUTOSTART: " + std::string(e.what()), kTraceError);
    }

    try {
        if (!ctx_.replaceStorage) {
            if (StoragePlaceOf(storage()) != TStoragePlace::Other &&
                chkAllUsers->isChecked() != (StoragePlaceOf(storage()) == TStoragePlace::MachineRegistry))
                throw std::runtime_error("the storage cannot be replaced here");
        } else if (auto next = MoveStorageIfNeeded(storage(), chkAllUsers->isChecked(), ctx_.keyPath)) {
            ctx_.replaceStorage(std::move(next));
        }
    } catch (const std::exception& e) {
        MessageDlg("ERROR: Storage change failed.", TMsgDlgType::mtInformation, TMsgDlgButtons::mbOK);
        trace("  CANNOT CHANGE STORAGE: " + std::string(e.what()), kTraceError);
    }

    SetEditing(false);
    if (ctx_.host) ctx_.host->PostMainMessage(prefmsg::kForgetRoute);
}

void TFramePrefs::SetEditing(bool on) {
    if (on == editing_) return;
    editing_ = on;
    btnEditPrefs->setVisible(!on);
    btnSavePrefs->setVisible(on);
    QWidget* controls[] = {langPanel->ListBoxSprache(), btnFindConnection, editProxyHost, editProxyPort,
                           editProxyUser, editProxyPass, chkProxy, chkAutoupdate, chkAutoStart, chkHideToTray,
                           chkStartMinimized, chkUseIE, chkSysBrowser, editCustomBrowser, editBrowserParams,
                           chkLoopLogin, chkAllUsers, btnAbortPrefs};
    for (QWidget* w : controls) w->setEnabled(on);
    if (OnEditingChanged) OnEditingChanged(on);
}

void TFramePrefs::LeaveEditing() {
    RestoreOptions();
    SetEditing(false);
}

void TFramePrefs::EnableControls(bool on) {
    try {
        testing_ = !on;
        btnTest->setEnabled(on);
        btnSavePrefs->setEnabled(on);
        scrollBox->setEnabled(on);
        if (on) httpProgress->setValue(0);
        progressPanel->setVisible(!on);
        if (on)
            timerProgress->stop();
        else if (!timerProgress->isActive())
            timerProgress->start();
        buttonPanel->setVisible(on);
    } catch (const std::exception& e) {
        trace("ENABLECONTROLS FAILED:\r\n" + std::string(e.what()), kTraceError, true);
    }
}

void TFramePrefs::ProxyClick() {
    const bool on = chkProxy->isChecked();
    panelProxy->setVisible(on);
    grpConnection->updateGeometry();
    for (QWidget* w : {static_cast<QWidget*>(editProxyHost), static_cast<QWidget*>(editProxyPort),
                       static_cast<QWidget*>(editProxyUser), static_cast<QWidget*>(editProxyPass)})
        w->setEnabled(on);
}

void TFramePrefs::SysBrowserClick() {
    if (chkSysBrowser->isChecked()) {
        labelSysBrowser->clear();
        std::string command = trimmed(textOf(editCustomBrowser));
        if (command.empty()) {
            try {
                command = registeredBrowserCommand();
            } catch (const std::exception& e) {
                trace("CANNOT ACTIVATE BROWSER: \r\n" + std::string(e.what()), kTraceError, true);
                chkSysBrowser->setChecked(false);
            }
        }
        labelSysBrowser->setText(q(command));
    }
    const bool on = chkSysBrowser->isChecked();
    labelSysBrowser->setVisible(on);
    editCustomBrowser->setVisible(on && !editCustomBrowser->text().trimmed().isEmpty());
    grBrowserParams->setVisible(on);
    grpExtra->updateGeometry();
}

bool TFramePrefs::eventFilter(QObject* watched, QEvent* e) {
    if (watched == labelSysBrowser && e->type() == QEvent::MouseButtonPress) {
        auto* me = static_cast<QMouseEvent*>(e);
        // Ctrl-click: a browser command of one's own can be typed.
        if (me->modifiers() & Qt::ControlModifier) {
            editCustomBrowser->setVisible(true);
            editCustomBrowser->setFocus();
            return true;
        }
    }
    return QWidget::eventFilter(watched, e);
}

TNetFields TFramePrefs::NetFields() {
    TNetFields f;
    f.useIE = chkUseIE->isChecked();
    f.proxy = chkProxy->isChecked();
    f.host = textOf(editProxyHost);
    f.portText = textOf(editProxyPort);
    f.user = textOf(editProxyUser);
    f.pass = textOf(editProxyPass);
    return f;
}

void TFramePrefs::SetProgressMax(int max) { httpProgress->setMaximum(max); }

void TFramePrefs::SetTraceRouteEnabled(bool on) { btnTraceRt->setEnabled(on); }

void TFramePrefs::DetectProxy() {
    std::optional<TProxySettings> found = DetectProxySettings(
        [this](const std::string& t, const std::string& type, bool block) { trace(t, type, block); }, ctx_.proxySettings);
    if (!found) return;  // traced "  FAILED: ..."; no test
    try {
        chkProxy->setChecked(found->enabled);
        ProxyClick();
        editProxyHost->setText(q(found->server));
        editProxyPort->setText(QString::number(found->port));
        // The detected settings carry no user or password.
        editProxyUser->clear();
        editProxyPass->clear();
        EnableControls(true);
        StartTest(false);
    } catch (const std::exception& e) {
        trace("  FAILED: " + std::string(e.what()), kTraceError, true);
    }
}

void TFramePrefs::StartTest(bool byUser) {
    if (!ctx_.loop) {
        trace("CHECKING CONNECTION: NO EVENT LOOP", kTraceError, true);
        return;
    }
    test_->StartTest(byUser);
}

void TFramePrefs::AbortTest() { test_->AbortTest(); }

void TFramePrefs::RouteTrace() { test_->RouteTrace(); }

}  // namespace ka
