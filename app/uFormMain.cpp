#include "app/uFormMain.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <system_error>

#include "app/uFormStartup.h"
#include "app/uKestruneParams.h"
#include "app/uProgramEntry.h"
#include "app/uTraceHeader.h"
#include "app/uTraceList.h"
#include "login/uKestruneStart.h"
#include "platform/Format.h"
#include "platform/Paths.h"
#include "platform/SingleInstance.h"
#include "settings/Defaults.h"
#include "settings/uKestruneOptions.h"
#include "settings/uLangPack.h"
#include "sysinfo/uKestruneSystem.h"
#include "sysinfo/uSystemFunctions.h"

namespace ka {

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

std::string lowerCase(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

std::string str(std::string_view s) { return std::string(s); }

bool fileExists(const std::string& path) {
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec);
}

bool folderExists(const std::string& path) {
    std::error_code ec;
    return !path.empty() && std::filesystem::is_directory(path, ec);
}

// The application title with "&" as the word, for the tray's tooltip.
std::string titleForHint(const std::string& title) {
    std::string out;
    for (char c : title) out += (c == '&') ? std::string("and") : std::string(1, c);
    return out;
}

}  // namespace

// ================================================================== construction = start-up

TFormKaKestruneMain::TFormKaKestruneMain(EventLoop& loop, FormParts parts, TOptions options)
    : QMainWindow(nullptr), loop_(loop), parts_(std::move(parts)), options_(std::move(options)),
      timerAppStart_(loop, Millis(100)) {
    if (options_.programPath.empty()) options_.programPath = platform::programPath();
    if (options_.programFolder.empty()) options_.programFolder = platform::programFolder();
    options_.programFolder = platform::includeTrailingSlash(options_.programFolder);
    if (options_.tempFolder.empty()) options_.tempFolder = platform::tempFolder();
    if (!options_.fileHash) options_.fileHash = [] { return TKestruneSysInfo::GetFileHash(""); };

    try {
        startup();
    } catch (const std::exception& e) {
        throw EStartupFailed(StepFailureText(progress_, e.what()));
    }
}

TFormKaKestruneMain::~TFormKaKestruneMain() {
    TraceMessage("DESTROYING APPLICATION. (Destroy)", kTracePlain, true);
    quitRequested_ = true;
    Shutdown();
    qApp->removeEventFilter(this);
    if (langPack_) langPack_->RemoveLangListener<&TFormKaKestruneMain::langChanged>(this);
    caption_.reset();
    loginDialog_.reset();
    installer_.reset();
}

void TFormKaKestruneMain::buildWindow() {
    setObjectName(kMainWindowClass);
    setWindowTitle(kApplicationTitle);
    resize(793, 560);

    auto* centralWidget = new QWidget(this);
    central_ = new QVBoxLayout(centralWidget);
    central_->setContentsMargins(0, 0, 0, 0);
    central_->setSpacing(0);
    setCentralWidget(centralWidget);

    pcMain_ = new QTabWidget(centralWidget);
    pcMain_->setObjectName("pcMain");
    central_->addWidget(pcMain_, 1);
    auto page = [&](const char* name, const char* caption) {
        auto* w = new QWidget;
        w->setObjectName(name);
        auto* l = new QVBoxLayout(w);
        l->setContentsMargins(0, 0, 0, 0);
        pcMain_->addTab(w, caption);
        return w;
    };
    tsStart_ = page("tsStart", "Start");
    tsPrefs_ = page("tsPrefs", "Preferences");
    tsInfo_ = page("tsInfo", "Info");
    tsTrace_ = page("tsTrace", "Trace");

    auto mkAction = [&](const char* name, void (TFormKaKestruneMain::*slot)()) {
        auto* a = new QAction(this);
        a->setObjectName(name);
        connect(a, &QAction::triggered, this, [this, slot] { (this->*slot)(); });
        return a;
    };
    actStartApp = mkAction("actStartApp", &TFormKaKestruneMain::onStartApp);
    actStartMenuUpdate = mkAction("actStartMenuUpdate", &TFormKaKestruneMain::onStartMenuUpdate);
    actShowPrefs = mkAction("actShowPrefs", &TFormKaKestruneMain::onShowPrefs);
    actShowInfo = mkAction("actShowInfo", &TFormKaKestruneMain::onShowInfo);
    actQuit = mkAction("actQuit", &TFormKaKestruneMain::QuitApplication);
    actStartUpdate = mkAction("actStartUpdate", &TFormKaKestruneMain::onStartUpdate);
    actShowHomepage = mkAction("actShowHomepage", &TFormKaKestruneMain::onShowHomepage);
    actShowHelp = mkAction("actShowHelp", &TFormKaKestruneMain::onShowHelp);

    auto* startLayout = static_cast<QVBoxLayout*>(tsStart_->layout());
    startLayout->addStretch(1);
    btnStartApp_ = new QPushButton(tsStart_);
    btnStartApp_->setObjectName("btnStartApp");
    btnStartApp_->setDefault(true);
    QFont bold = btnStartApp_->font();
    bold.setBold(true);
    btnStartApp_->setFont(bold);
    btnStartApp_->setMinimumWidth(220);
    connect(btnStartApp_, &QPushButton::clicked, actStartApp, &QAction::trigger);
    startLayout->addWidget(btnStartApp_, 0, Qt::AlignHCenter);
    labelLoading_ = new QLabel("Loading, please wait...", tsStart_);
    labelLoading_->setObjectName("LabelLoading");
    labelLoading_->setAlignment(Qt::AlignHCenter);  // centred horizontally in the window
    startLayout->addWidget(labelLoading_, 0, Qt::AlignHCenter);
    labelLoading_->hide();
    startLayout->addStretch(2);

    statusBar()->setObjectName("StatusBar");
    qApp->installEventFilter(this);  // the window previews keys
}

void TFormKaKestruneMain::startup() {
    // [1] the window, the message hook (PostRegisteredMessage) and AppException (installed by the
    // application object in main).
    progress_ = 1;
    buildWindow();

    // [2] the trace log
    progress_ = 2;
    OpenTraceLog(options_.tempFolder);
    WriteStartBanner();
    hideMode_ = hmHide;
    firstView_ = true;
    quitRequested_ = true;

    try {
        monitor_ = QGuiApplication::primaryScreen();
        if (!monitor_ && !QGuiApplication::screens().isEmpty()) monitor_ = QGuiApplication::screens().first();
        if (!monitor_) throw std::runtime_error("no monitor");
    } catch (const std::exception& e) {
        Trace(std::string("MONITOR CHECK FAILED: ") + e.what(), kTraceError, true);
    }

    if (TKestruneParams::HasSwitch("shutdownimmediate"))
        hideMode_ = hmClose;
    else
        hideOnFirstShow_ = true;

    TraceHeaderFacts facts;
    facts.version = [] { return ka::ProgramVersion(); };
    facts.fileHash = [this] {
        progress_ = 3;
        return options_.fileHash();
    };
    facts.path = options_.programPath;
    for (int i = 1; i <= TKestruneParams::ParamCount(); ++i) facts.params.push_back(TKestruneParams::ParamText(i));
    facts.engineName = options_.engineName;
    version_ = WriteTraceHeader(facts);

    progress_ = 3.5;
    Trace("ENVIRONMENT:", kTracePlain, false);
    try {
        TWindowsVersion v = GetWindowsVersion();
        Trace(format("  NAME: %s\r\n  VER: %d.%d.%d\r\n  SP: %s\r\n  PLATFORM: %d", GetProductName(), v.major, v.minor,
                     v.build, v.servicePack, v.platformId),
              kTracePlain, true);
    } catch (const std::exception& e) {
        Trace(std::string("  FAILED: ") + e.what(), kTraceError, true);
    }

    statusBar()->showMessage(q(NetworkFormOfPath(options_.programPath)));
    pcMain_->setTabVisible(pcMain_->indexOf(tsTrace_), false);

    // [4] the language pack; the captions follow every change
    progress_ = 4;
    langPack_ = std::make_unique<TKestruneLangPack>();
    langPack_->AddLangListener<&TFormKaKestruneMain::langChanged>(this);

    ctx_.loop = &loop_;
    ctx_.mainWindow = this;
    ctx_.langPack = langPack_.get();
    ctx_.dialogs = parts_.dialogs;
    ctx_.storage = [this]() -> TKestruneUserDataStorage& {
        return storage_ ? *storage_ : static_cast<TKestruneUserDataStorage&>(noStorage_);
    };
    ctx_.replaceStorage = [this](std::unique_ptr<TKestruneUserDataStorage> s) {
        if (!s) return;
        s->OnError = [this](TKestruneUserDataStorage&, const std::string& text) { TraceMessage(text, kTraceError, true); };
        storage_ = std::move(s);
    };
    ctx_.currentBaseUrl = [this] { return baseUrl_; };
    ctx_.changeBaseUrl = [this](const std::string& url) {
        baseUrl_ = url;
        ctx_.baseUrl = url;
    };
    ctx_.networkPrefs = [this] { return netPrefs_.get(); };
    ctx_.programVersion = version_;
    ctx_.programFolder = options_.programFolder;
    ctx_.programPath = options_.programPath;
    if (parts_.installer) installer_ = parts_.installer(ctx_);

    // [5] the user data storage
    progress_ = 5;
    if (!openStorage()) return;

    // [6] uninstall instead of starting
    progress_ = 6;
    if (TKestruneParams::HasSwitch("uninstall")) {
        Trace("UNINSTALL", kTracePlain, true);
        runUninstall();
        postClose();
        return;
    }

    // Older settings files
    const bool storageSwitch = TKestruneParams::HasSwitch("storage");
    if (storageSwitch) {
        std::string folder = platform::includeTrailingSlash(TKestruneParams::ValueOf("storage"));
        if (fileExists(folder + str(kNetworkPrefsFileName))) ImportConfFile(*storage_, folder + str(kNetworkPrefsFileName));
    }
    if (fileExists(options_.programFolder + str(kNetworkPrefsFileName))) {
        ImportConfFile(*storage_, options_.programFolder + str(kNetworkPrefsFileName));
        if (!storage_->ValueExists(str(opt::INSTALLPATH.name)))
            storage_->WriteString(str(opt::INSTALLPATH.name), options_.programFolder);
        if (!storage_->ValueExists(str(opt::INSTALLDATE.name)))
            storage_->WriteString(str(opt::INSTALLDATE.name), InstallDateNow());
    }

    // [6.5] base address and the storage dump
    progress_ = 6.5;
    baseUrl_ = ReadBaseUrl(*storage_);
    ctx_.baseUrl = baseUrl_;
    Trace("READING STORAGE:", kTracePlain, true);
    Trace(StorageDump(*storage_), kTracePlain, true);

    // [7] first start or normal start
    progress_ = 7;
    if (storage_->ReadString(str(opt::INSTALLDATE.name), "").empty()) {
        if (!firstStart()) return;
    } else {
        Trace("STARTUP", kTracePlain, true);
    }
    normalStart();
}

bool TFormKaKestruneMain::openStorage() {
    try {
        TStorageRequest r;
        r.storageSwitch = TKestruneParams::HasSwitch("storage");
        if (r.storageSwitch) r.storageFolder = platform::includeTrailingSlash(TKestruneParams::ValueOf("storage"));
        if (installer_) {
            IInstaller* inst = installer_.get();
            r.folderExists = [inst](const std::string& folder) { return inst->WaitForFolder(folder); };
        }
        r.onStorageError = [this](const std::string& text) { TraceMessage(text, kTraceError, true); };
        storage_ = OpenUserDataStorage(r);
        return true;
    } catch (const std::exception& e) {
        storage_.reset();
        Trace(std::string("  ") + e.what(), kTraceError, true);
        dialog("ERROR: " + langPack_->GetText("ERR_CANNOT_ACCESS_STORAGE"), TDlgKind::Error, TDlgButtons::Ok);
        terminateRequested_ = true;
        QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
        return false;
    }
}

bool TFormKaKestruneMain::firstStart() {
    auto answers = std::make_unique<TKestruneUserDataStorageMem>();
    if (!parts_.setupWizard) {
        Trace("  SETUP WIZARD NOT AVAILABLE IN THIS BUILD", kTraceWarning, true);
        dialog("KA Login has not been set up on this computer yet, and the setup is not available in this build. "
               "KA Login will end now.",
               TDlgKind::Error, TDlgButtons::Ok);
        postClose();
        return false;
    }
    {
        std::unique_ptr<ISetupWizard> wizard = parts_.setupWizard(ctx_, *answers);
        if (!wizard->Execute()) {
            Trace("WIZARD ABORTED", kTraceNote, true);
            postClose();
            return false;
        }
    }
    Trace("INSTALLING", kTracePlain, true);
    installSteps(*answers);
    const std::string installFolder =
        platform::includeTrailingSlash(answers->ReadString(str(wiz::INSTALLPATH), ""));
    bool restarted = false;
    if (installer_) guarded([&] { restarted = installer_->InstallCleanup(installFolder, true); });
    if (restarted) {
        Trace("RESTART", kTracePlain, true);
        postClose();
        return false;
    }
    return true;
}

void TFormKaKestruneMain::guarded(const std::function<void()>& step) {
    try {
        step();
    } catch (const std::exception& e) {
        Trace(std::string("  FAILED: ") + e.what(), kTraceError, false);
    } catch (...) {
        Trace("  FAILED: unknown error", kTraceError, false);
    }
}

void TFormKaKestruneMain::installSteps(TKestruneUserDataStorage& answers) {
    const std::string installFolder = platform::includeTrailingSlash(answers.ReadString(str(wiz::INSTALLPATH), ""));
    guarded([&] { storage_->WriteString(str(opt::INSTALLPATH.name), installFolder); });
    guarded([&] { storage_->WriteBool(str(opt::HIDETOTRAY.name), true); });
    guarded([&] {
        Trace("IMPORT CONF FILE", kTracePlain, true);
        storage_->CopyFrom(answers, true);
    });
    guarded([&] {
        // Only the two registry kinds change places; a storage folder given on the command line
        // stays where the user put it.
        const std::string kind = storage_->GetStorageName();
        if (kind != "REG" && kind != "REG:MACHINE") return;
        const bool isMachine = kind == "REG:MACHINE";
        const bool wantMachine = answers.ReadBool(str(wiz::REG_MACHINE), false);
        if (wantMachine == isMachine) return;
        std::unique_ptr<TKestruneUserDataStorage> moved;
        if (wantMachine) {
            Trace("MOVING REG: HKCU->HKLM", kTracePlain, true);
            moved = std::make_unique<TKestruneUserDataStorageMachine>(str(kUserDataKeyPath));
        } else {
            Trace("MOVING REG: HKLM->HKCU", kTracePlain, true);
            moved = std::make_unique<TKestruneUserDataStorageReg>(str(kUserDataKeyPath));
        }
        moved->OnError = [this](TKestruneUserDataStorage&, const std::string& text) { TraceMessage(text, kTraceError, true); };
        moved->MoveFrom(*storage_, true);
        storage_ = std::move(moved);
    });
    if (!installer_) {
        traceNotAvailable("INSTALLATION STEPS");
    } else {
        const std::string fileName = installer_->ProgramFileName();
        guarded([&] {
            Trace("CREATE DESKTOP LINK", kTracePlain, true);
            installer_->CreateDesktopLink(installFolder);
        });
        guarded([&] {
            Trace("CREATE UNINSTALL LINK", kTracePlain, true);
            installer_->CreateUninstallInfo(installFolder, fileName, true);
        });
        guarded([&] {
            Trace("CREATE PROGRAM LINKS", kTracePlain, true);
            installer_->CreateProgramLinks(installFolder, fileName);
        });
        guarded([&] {
            Trace("CREATE CONF FILE", kTracePlain, true);
            installer_->CreateNetworkPrefsFile(installFolder + str(kNetworkPrefsFileName), answers);
        });
        guarded([&] {
            Trace("SETTING AUTOSTART LINK", kTracePlain, true);
            installer_->SetAutostart(ReadOptionBool(*storage_, opt::WINDOWSSTART));
        });
    }
    guarded([&] { storage_->WriteString(str(opt::INSTALLDATE.name), InstallDateNow()); });
}

void TFormKaKestruneMain::setLanguageAtStart() {
    // A pack that cannot be loaded here is only traced: the start goes on in English.
    progress_ = 9;
    try {
        std::string lang = storage_->ReadString(str(opt::LANGUAGE.name), GetSystemLanguageName());
        langPack_->SetLang(lang);
        Trace("LANGPACK: " + lang + " v" + langPack_->Version(), kTracePlain, true);
    } catch (const std::exception& e) {
        try {
            langPack_->SetLang("GB");
        } catch (...) {
        }
        Trace(std::string("LANGPACK: ERROR: ") + e.what(), kTraceError, true);
    }
}

void TFormKaKestruneMain::normalStart() {
    // [8] centre on the chosen monitor
    progress_ = 8;
    if (monitor_) {
        QRect g = monitor_->geometry();
        move(g.x() + (g.width() - width()) / 2, g.y() + (g.height() - height()) / 2);
    }

    setLanguageAtStart();

    Trace("MAIN APP", kTracePlain, true);
    if (installer_) guarded([&] { installer_->EnsureNetworkPrefsFile(); });

    progress_ = 10;
    if (installer_) guarded([&] { installer_->CleanupLeftoverFile(storage_->ReadString(str(opt::FILETODELETE.name), "")); });
    progress_ = 11;
    if (installer_) guarded([&] { installer_->CreateUninstallInfo(options_.programFolder, installer_->ProgramFileName(), false); });

    progress_ = 12;
    std::string installFolder = storage_->ReadString(str(opt::INSTALLPATH.name), options_.programFolder);
    if (!folderExists(installFolder)) installFolder = options_.programFolder;
    installFolder = lowerCase(platform::includeTrailingSlash(installFolder));
    progress_ = 13;
    const std::string appFolder = lowerCase(options_.programFolder);
    if (installFolder != appFolder)
        Trace("LOCATION OF INSTALLATION AND THIS APPLICATION DIFFER: \r\nINSTALLATION: " + installFolder + "\r\n" +
                  "APPLICATION:  " + appFolder,
              kTraceWarning, true);

    progress_ = 14;
    MigrateOldIdentityValues(*storage_);
    progress_ = 15;

    progress_ = 16;
    const std::string netPrefsPath = options_.programFolder + str(kNetworkPrefsFileName);
    if (fileExists(netPrefsPath)) netPrefs_ = std::make_unique<TKestruneUserDataStorageIni>(netPrefsPath);
    progress_ = 17;
    if (netPrefs_) {
        customerNumber_ = netPrefs_->ReadString("s_CUSTOMER_NUMBER", "");
        progress_ = 18;
        Trace("CUSTOMER_NUMBER: " + customerNumber_, kTracePlain, true);
        Trace("CUSTOMER_NAME: " + netPrefs_->ReadString("s_CUSTOMER_NAME", ""), kTracePlain, true);
    }

    progress_ = 19;
    FillOldBid(*storage_);

    progress_ = 21;
    agentText_ = format("Velmora Soft- und Hardware GmbH - KA Login (v%s)", version_);
    ctx_.agentText = agentText_;

    createParts();

    // [29] the language in force
    progress_ = 29;
    Trace("CHANGE LANGUAGE", kTracePlain, true);
    std::string lang = storage_->ReadString(str(opt::LANGUAGE.name), "");
    try {
        langPack_->SetLang(lang);
    } catch (const std::exception& e) {
        Trace(std::string("    ") + e.what(), kTraceError, true);
    }
    if (langPack_->Lang().empty()) {
        Trace("  GOT UNDEFINED LANGUAGE. DETERMINIG SYSTEM LANGUAGE.", kTracePlain, true);
        try {
            std::string sys = GetSystemLanguageName();
            std::transform(sys.begin(), sys.end(), sys.begin(), [](unsigned char c) { return std::toupper(c); });
            langPack_->SetLang(sys);
        } catch (const std::exception& e) {
            Trace(std::string("    ") + e.what(), kTraceError, true);
            try {
                langPack_->SetLang("GB");
            } catch (...) {
            }
        }
    }
    Trace("  " + langPack_->Lang(), kTracePlain, false);
    RefreshTexts();  // the captions also when the language did not change
    // From here on a failed language change is shown to the user.
    langPack_->OnMessageBox = [this](const std::string& text) { dialog(text, TDlgKind::Error, TDlgButtons::Ok); };

    // [30] the tray
    progress_ = 30;
    Trace("CREATE: TRAY", kTracePlain, true);
    if (!parts_.tray) {
        traceNotAvailable("TRAY");
    } else {
        tray_ = parts_.tray(ctx_);
        tray_->OnTrace = [this](const std::string& t, const std::string& k, bool b) { TraceMessage(t, k, b); };
        tray_->OnMenuPopup = [this] {};
        tray_->SetDefaultHint(titleForHint(kApplicationTitle) + " v" + version_);
        tray_->AddMenuItems(TrayMenuItems());
    }
    if (!trayAvailable())
        Trace("  NO NOTIFICATION AREA ON THIS DESKTOP: THE WINDOW STAYS VISIBLE", kTraceWarning, true);

    TraceMessage("AUTH-URL: " + baseUrl_ + "login/authKestrune.cfm", kTracePlain, true);

    pcMain_->setCurrentWidget(tsStart_);
    quitRequested_ = false;
    Trace("HIDE MAIN APP", kTracePlain, true);

    progress_ = 31;
    if (!TKestruneParams::HasSwitch("noupdate")) {
        Trace("STARTING AUTO UPDATE", kTracePlain, true);
        if (updater_) updater_->EnableAutoUpdate();
    }

    Trace("START TIMER", kTracePlain, false);
    timerAppStart_.OnTimer = [this] {
        Trace("AUTOSTART APP", kTracePlain, false);
        timerAppStart_.setEnabled(false);
        StartAppImmediate();
    };
    timerAppStart_.setEnabled(true);
    progress_ = 33;
}

void TFormKaKestruneMain::createParts() {
    // [22] caption
    progress_ = 22;
    Trace("CREATE: CAPTION", kTracePlain, true);
    if (!parts_.caption) {
        traceNotAvailable("CAPTION");
    } else {
        caption_ = parts_.caption(ctx_, centralWidget());
        if (auto* w = static_cast<QWidget*>(caption_->Widget())) central_->insertWidget(0, w);
        refreshCaption();
        caption_->SetVersion(version_);
    }

    Trace("CREATE: TRACE PANEL", kTracePlain, true);
    if (!parts_.traceView) {
        traceNotAvailable("TRACE PANEL");
    } else {
        traceView_ = parts_.traceView(ctx_, tsTrace_);
        if (auto* w = static_cast<QWidget*>(traceView_->Widget())) {
            tsTrace_->layout()->addWidget(w);
            w->setVisible(true);
        }
        traceView_->LoadLines(*TraceList);
    }

    if (parts_.shell) {
        shell_ = parts_.shell(ctx_);
        ctx_.shell = shell_.get();
    }
    if (parts_.loginDialog) {
        loginDialog_ = parts_.loginDialog(ctx_);
        ctx_.loginDialog = loginDialog_.get();
    }

    // [23] login controller
    progress_ = 23;
    Trace("CREATE: START PANEL", kTracePlain, true);
    if (!parts_.loginController) {
        traceNotAvailable("START PANEL");
    } else {
        login_ = parts_.loginController(ctx_);
        login_->OnTrace = [this](const std::string& t, const std::string& k, bool b) { TraceMessage(t, k, b); };
        login_->OnBusy = [this](bool busy) { SetBusyState(busy); };
        login_->OnTrayStatus = [this](const std::string& hint, int index) { SetTrayStatus(hint, index); };
        login_->OnHint = [this](const std::string& c, const std::string& t) { ShowHint(c, t); };
        login_->OnUpdate = [this] { ForceUpdate(); };
        login_->SetVersion(version_);
        login_->Initialize();
    }

    // [24] preferences
    progress_ = 24;
    Trace("CREATE: PREFS PANEL", kTracePlain, true);
    if (!parts_.prefsFrame) {
        traceNotAvailable("PREFS PANEL");
    } else {
        try {
            prefs_ = parts_.prefsFrame(ctx_, tsPrefs_);
            Trace("  PREFS CREATED", kTracePlain, true);
            prefs_->OnTrace = [this](const std::string& t, const std::string& k, bool b) { TraceMessage(t, k, b); };
            prefs_->OnEditingChanged = [this](bool editing) { UpdatePrefsBusy(editing); };
            Trace("  LOAD LANGS", kTracePlain, true);
            Trace("  ASSIGN PANEL", kTracePlain, true);
            if (auto* w = static_cast<QWidget*>(prefs_->Widget())) tsPrefs_->layout()->addWidget(w);
        } catch (const std::exception& e) {
            prefs_.reset();
            Trace(std::string("  CANNOT CREATE PREFS-PANEL: ") + e.what(), kTraceError, true);
            dialog("ERROR: CANNOT CREATE PREFS-PANEL. PLEASE CONTACT OUR SUPPORT.", TDlgKind::Error, TDlgButtons::Ok);
        }
    }

    // [25] updater
    progress_ = 25;
    Trace("CREATE: UPDATE PANEL", kTracePlain, true);
    if (!parts_.updaterFrame) {
        traceNotAvailable("UPDATE PANEL");
    } else {
        updater_ = parts_.updaterFrame(ctx_, tsInfo_);
        if (auto* w = static_cast<QWidget*>(updater_->Widget())) tsInfo_->layout()->addWidget(w);
        updater_->OnTrace = [this](const std::string& t, const std::string& k, bool b) { TraceMessage(t, k, b); };
        updater_->OnRequestQuit = [this] { QuitApplication(); };
        updater_->OnTrayState = [this](const std::string& hint, int index) { SetTrayStatus(hint, index); };
        updater_->OnHintNews = [this](const std::string& c, const std::string& t) { ShowHint(c, t); };
        progress_ = 26;
        if (login_) login_->OnIdentityChanged = [this] {
            if (updater_) updater_->IdentityChanged();
        };
        progress_ = 28;
        updater_->InitialState();
    }
}

void TFormKaKestruneMain::traceNotAvailable(const std::string& what) {
    Trace("  " + what + " NOT AVAILABLE IN THIS BUILD", kTraceNote, true);
}

// ================================================================== shutdown and closing

void TFormKaKestruneMain::Shutdown() {
    if (login_) {
        try {
            storage_->WriteString(str(opt::ZAEHLER.name), login_->Counter());
        } catch (const std::exception& e) {
            TraceMessage(std::string("CANNOT SAVE COUNTER: ") + e.what(), kTraceError, false);
        }
    }
    timerAppStart_.setEnabled(false);
    updater_.reset();
    if (login_) {
        TraceMessage("CLOSING SESSION CTRL", kTracePlain, true);
        login_.reset();
    }
    if (tray_) {
        TraceMessage("FREEING TRAY", kTracePlain, true);
        tray_.reset();
    }
    TraceMessage("SAVING LOG.", kTracePlain, true);
    try {
        if (TraceList && !TraceList->FileName.empty()) TraceList->SaveToFile(TraceList->FileName);
    } catch (...) {
    }
    TraceMessage("FREEING OBJECTS.", kTracePlain, true);
    try {
        prefs_.reset();  // it reads the storage while it lives
        storage_.reset();
        netPrefs_.reset();
        traceView_.reset();
    } catch (...) {
    }
}

void TFormKaKestruneMain::EndSession() {
    // A modal dialog (a login error, a question) runs its own event loop while the piece that
    // asked is still on the stack: freeing the pieces now would pull the floor from under it.
    // Close the dialog, let the asking code return, then take the window down.
    if (QWidget* modal = QApplication::activeModalWidget()) {
        Trace("SYSTEM SHUTDOWN WHILE A DIALOG IS OPEN: CLOSING IT FIRST", kTraceNote, true);
        if (auto* dlg = qobject_cast<QDialog*>(modal))
            dlg->reject();
        else
            modal->close();
        QTimer::singleShot(kEndSessionRetryMs, this, [this] { EndSession(); });
        return;
    }
    Trace("SYSTEM SHUTDOWN. (EndSession)", kTracePlain, true);
    quitRequested_ = true;
    Shutdown();
    postClose();
}

void TFormKaKestruneMain::QuitApplication() {
    quitRequested_ = true;
    close();
}

void TFormKaKestruneMain::postClose() {
    loop_.post([self = QPointer<TFormKaKestruneMain>(this)] {
        if (self) self->close();
    });
}

void TFormKaKestruneMain::closeEvent(QCloseEvent* e) {
    bool hideToTray = storage_ && storage_->ReadBool(str(opt::HIDETOTRAY.name), false);
    if (quitRequested_ || !hideToTray) {
        e->accept();
        if (OnClosed) OnClosed();
        return;
    }
    e->ignore();
    PostMessage(WM_KA_HIDE);
}

void TFormKaKestruneMain::showEvent(QShowEvent* e) {
    QMainWindow::showEvent(e);
    if (hideOnFirstShow_) {
        if (trayAvailable()) PostMessage(WM_KA_HIDE);
        hideOnFirstShow_ = false;
    }
}

void TFormKaKestruneMain::AppException(const std::string& message) {
    SendMessage(WM_KA_SHOW, 0, 0);
    Trace("ERROR: TFormKaKestruneMain.AppException: " + message, kTraceError, true);
    dialog("ERROR: " + message, TDlgKind::Error, TDlgButtons::Ok);
}

TDlgResult TFormKaKestruneMain::dialog(const std::string& text, TDlgKind kind, TDlgButtons buttons) {
    if (!parts_.dialogs) {
        Trace("  NO DIALOGS IN THIS BUILD, NOT SHOWN: " + text, kTraceNote, true);
        return TDlgResult::None;
    }
    return parts_.dialogs->MessageDlg(text, kind, buttons);
}

bool TFormKaKestruneMain::trayAvailable() const { return tray_ && tray_->TrayAvailable(); }

// ================================================================== messages

void TFormKaKestruneMain::PostMessage(unsigned msg, std::intptr_t wParam, std::intptr_t lParam) {
    loop_.post([self = QPointer<TFormKaKestruneMain>(this), msg, wParam, lParam] {
        if (self) self->dispatch(msg, wParam, lParam);
    });
}

void TFormKaKestruneMain::SendMessage(unsigned msg, std::intptr_t wParam, std::intptr_t lParam) {
    if (loop_.isLoopThread()) {
        dispatch(msg, wParam, lParam);
        return;
    }
    loop_.send([self = QPointer<TFormKaKestruneMain>(this), msg, wParam, lParam] {
        if (self) self->dispatch(msg, wParam, lParam);
    });
}

void TFormKaKestruneMain::dispatch(unsigned msg, std::intptr_t wParam, std::intptr_t lParam) {
    switch (msg) {
        case WM_KA_SHOW: showPage(wParam, lParam); break;
        case WM_KA_HIDE: hideRequest(); break;
        case WM_KA_STARTAPP:
            Trace(TraceLineEquals(), kTracePlain, true);
            Trace("STARTING ONLINE APPLICATION FROM OUTER", kTracePlain, true);
            startAppFrom();
            break;
        case WM_KA_REFRESHCAPTION: refreshCaption(); break;
        case WM_KA_RETRYLOGIN:
            if (login_) {
                try {
                    login_->StartMainApp();
                } catch (const std::exception& e) {
                    Trace(std::string("CANNOT START APP: ") + e.what(), kTraceError, true);
                }
            }
            break;
        case WM_KA_FINDCONNECTION:
            if (prefs_) prefs_->PressFindConnection();
            break;
        case WM_KA_STOPLOGIN:
            if (login_) {
                try {
                    if (login_->LoaderBusy()) login_->AbortLoader();
                } catch (...) {
                    int id = -1;
                    try {
                        id = login_->LoaderProcessID();
                    } catch (...) {
                    }
                    Trace(format("CANNOT STOP RUNNING SERVICE #%d", id), kTraceWarning, false);
                }
            }
            break;
        case WM_KA_FORGETROUTE:
            if (login_) login_->ClearRouteInfo();
            break;
        default: break;
    }
}

void TFormKaKestruneMain::showPage(std::intptr_t page, std::intptr_t label) {
    if (isMinimized()) showNormal();
    show();
    raise();
    activateWindow();
    switch (page) {
        case kPageStart: pcMain_->setCurrentWidget(tsStart_); break;
        case kPagePrefs: pcMain_->setCurrentWidget(tsPrefs_); break;
        case kPageInfo: pcMain_->setCurrentWidget(tsInfo_); break;
        case kPageTrace:
            pcMain_->setTabVisible(pcMain_->indexOf(tsTrace_), true);
            pcMain_->setCurrentWidget(tsTrace_);
            break;
        default: break;
    }
    labelLoading_->setVisible(label == 1);
}

void TFormKaKestruneMain::hideRequest() {
    Trace("HIDE FORM", kTracePlain, true);
    if (hideMode_ == hmClose) {
        quitRequested_ = true;
        close();
        return;
    }
    if (!isVisible()) return;
    if (trayAvailable()) {
        hide();
    } else {
        // Without a notification area a hidden window could never be opened again.
        Trace("  NO NOTIFICATION AREA: WINDOW MINIMISED INSTEAD", kTraceNote, true);
        showMinimized();
    }
}

void TFormKaKestruneMain::refreshCaption() {
    if (!caption_) return;
    caption_->SetCompany(langPack_->GetText("INFO_TXT_COMPANY"));
    caption_->SetUserInfo(storage_ ? storage_->ReadString(str(opt::USERINFO.name), "") : std::string());
    caption_->SetTitle(TKestruneLangPack::EscapeAmpersands(QApplication::applicationName().toStdString()));
}

void TFormKaKestruneMain::startAppFrom() {
    SendMessage(WM_KA_SHOW, kPageStart, 1);
    loop_.processPending();
    try {
        if (!login_) {
            traceNotAvailable("START PANEL");
            return;
        }
        login_->StartOnlineApplication();
    } catch (const std::exception& e) {
        Trace(std::string("CANNOT START APP: ") + e.what(), kTraceError, true);
    }
}

void TFormKaKestruneMain::StartAppImmediate() {
    Trace(std::string("StartAppImmidiate. Firstview: ") + (firstView_ ? "-1" : "0"), kTracePlain, false);
    if (!firstView_) return;
    Trace("RUN", kTracePlain, true);
    Trace(TraceLineDashes(), kTracePlain, true);
    firstView_ = false;
    if (TKestruneParams::HasSwitch("autostart")) {
        Trace("DON'T START ONLINE APPLICATION", kTracePlain, true);
        return;
    }
    Trace(TraceLineEquals(), kTracePlain, true);
    Trace("STARTING ONLINE APPLICATION", kTracePlain, true);
    SendMessage(WM_KA_SHOW, kPageStart, 1);
    PostMessage(WM_KA_STARTAPP);
}

// ---- registered messages

void TFormKaKestruneMain::HandleRegisteredMessage(unsigned msg) {
    Trace("MESSAGE FROM OTHER INSTANCE: " + platform::RegisteredMessageName(msg), kTracePlain, true);
    if (msg == WM_SHOW_EXISTENT_WINDOW)
        actShowPrefs->trigger();
    else if (msg == WM_START_ONLINE_APPLICATION)
        actStartApp->trigger();
    else if (msg == WM_UNINSTALL)
        runUninstall();
}

bool TFormKaKestruneMain::ApplicationMessageHook(unsigned msg) {
    if (msg == WM_SHOW_EXISTENT_WINDOW) {
        Trace("MESSAGE FROM OTHER INSTANCE: " + platform::RegisteredMessageName(msg), kTracePlain, true);
        Trace("SHOW FORM", kTracePlain, true);
        if (isMinimized()) showNormal();
        show();
        raise();
        activateWindow();
        return true;
    }
    if (msg == WM_START_ONLINE_APPLICATION) {
        Trace("MESSAGE FROM OTHER INSTANCE: " + platform::RegisteredMessageName(msg), kTracePlain, true);
        SendMessage(WM_KA_SHOW, kPageStart, 1);
        loop_.processPending();
        PostMessage(WM_KA_STARTAPP);
        return true;
    }
    return false;
}

void TFormKaKestruneMain::PostRegisteredMessage(unsigned msg) {
    loop_.post([self = QPointer<TFormKaKestruneMain>(this), msg] {
        if (self && !self->ApplicationMessageHook(msg)) self->HandleRegisteredMessage(msg);
    });
}

void TFormKaKestruneMain::runUninstall() {
    if (!installer_) {
        traceNotAvailable("UNINSTALL");
        return;
    }
    guarded([&] { installer_->Uninstall(); });
}

// ---- actions

void TFormKaKestruneMain::onStartApp() {
    // Without a preferences frame nothing can be in editing mode.
    if (prefs_ && prefs_->Editing()) {
        SendMessage(WM_KA_SHOW, kPagePrefs, 0);
        return;
    }
    Trace("START MAIN APP", kTracePlain, true);
    startAppFrom();
}

void TFormKaKestruneMain::onShowPrefs() {
    Trace("SHOW PREFS PANEL", kTracePlain, true);
    SendMessage(WM_KA_SHOW, 0, 0);
    pcMain_->setCurrentWidget(tsPrefs_);
}

void TFormKaKestruneMain::onShowInfo() {
    Trace("SHOW INFO PANEL", kTracePlain, true);
    SendMessage(WM_KA_SHOW, 0, 0);
    pcMain_->setCurrentWidget(tsInfo_);
}

void TFormKaKestruneMain::onStartMenuUpdate() {
    Trace("START UPDATE", kTracePlain, true);
    SendMessage(WM_KA_SHOW, 0, 0);
    pcMain_->setCurrentWidget(tsInfo_);
    if (updater_)
        updater_->PressUpdateButton();
    else
        traceNotAvailable("UPDATE PANEL");
}

void TFormKaKestruneMain::onStartUpdate() {
    pcMain_->setCurrentWidget(tsInfo_);
    if (updater_)
        updater_->PressUpdateButton();
    else
        traceNotAvailable("UPDATE PANEL");
}

void TFormKaKestruneMain::onShowHomepage() {
    if (!shell_) {
        traceNotAvailable("SHELL");
        return;
    }
    ShowHomepage(
        *shell_, [this](const std::string& t, const std::string& k, bool b) { TraceMessage(t, k, b); },
        [](const std::string& t, const std::string& k, bool b) { Trace(t, k, b); });
}

void TFormKaKestruneMain::onShowHelp() {
    if (!shell_) {
        traceNotAvailable("SHELL");
        return;
    }
    ShowHelp(*shell_, [](const std::string& t, const std::string& k, bool b) { Trace(t, k, b); });
}

// ---- events of the pieces

void TFormKaKestruneMain::TraceMessage(const std::string& sText, const std::string& sMsgType, bool bPadBlock) {
    if (sMsgType == kTraceWarning || sMsgType == kTraceError)
        if (pcMain_) pcMain_->setTabVisible(pcMain_->indexOf(tsTrace_), true);
    if (traceView_) traceView_->AddLine(sText, sMsgType, bPadBlock);
}

void TFormKaKestruneMain::SetTrayStatus(const std::string& hint, int index) {
    if (!tray_) return;
    if (tray_->ShowStatus(index, hint)) return;
    try {
        Trace(format(langPack_->GetText("MAIN_ERR_NOICON"), objectName().toStdString(), "ilMain", index), kTraceError, true);
    } catch (const std::exception& e) {
        Trace(std::string("MAIN_ERR_NOICON: ") + e.what(), kTraceError, true);
    }
}

void TFormKaKestruneMain::SetBusyState(bool busy) {
    busy_ = busy;
    btnStartApp_->setEnabled(!busy);
    actStartApp->setEnabled(!busy);
    if (tray_) tray_->RefreshMenu();
}

void TFormKaKestruneMain::ForceUpdate() {
    Trace("FORCE UPDATE", kTracePlain, false);
    if (!updater_) {
        traceNotAvailable("UPDATE PANEL");
        return;
    }
    updater_->SetForceUpdates(true);
    updater_->PressUpdateButton();
}

void TFormKaKestruneMain::UpdatePrefsBusy(bool editing) {
    if (updater_) updater_->SetUpdateButtonEnabled(!editing);
}

void TFormKaKestruneMain::ShowHint(const std::string&, const std::string&) {
    // Hint requests are not shown.
}

void TFormKaKestruneMain::langChanged(TKestruneLangPack&) { RefreshTexts(); }

void TFormKaKestruneMain::RefreshTexts() {
    if (!langPack_) return;
    auto t = [&](const char* key) { return q(langPack_->GetText(key)); };
    pcMain_->setTabText(pcMain_->indexOf(tsStart_), t("MAIN_TABSTART"));
    pcMain_->setTabText(pcMain_->indexOf(tsPrefs_), t("MAIN_TABPREFS"));
    pcMain_->setTabText(pcMain_->indexOf(tsInfo_), t("MAIN_TABINFO"));
    actStartApp->setText(t("START_BTN_STARTAPP"));
    btnStartApp_->setText(actStartApp->text());
    actShowHelp->setText(t("INFO_BTN_HELP"));
    actShowHomepage->setText(t("INFO_BTN_HOMEPAGE"));
    actStartUpdate->setText(t("UPDATE_BTN_UPDATE"));
    actStartMenuUpdate->setText(t("UPDATE_BTN_UPDATE"));
    actShowInfo->setText(t("MAIN_TABINFO"));
    actShowPrefs->setText(t("MAIN_TABPREFS"));
    actQuit->setText(t("MAIN_QUIT"));
    labelLoading_->setText(t("START_LABEL_WAIT"));  // the layout keeps it centred
    if (caption_) caption_->RefreshTexts();
    if (traceView_) traceView_->RefreshTexts();
    if (prefs_) prefs_->RefreshTexts();
    if (updater_) updater_->RefreshTexts();
    if (tray_) tray_->RefreshMenu();
    PostMessage(WM_KA_REFRESHCAPTION);
}

std::vector<TTrayMenuItem> TFormKaKestruneMain::TrayMenuItems() {
    auto text = [](QAction* a) { return [a] { return a->text().toStdString(); }; };
    auto always = [](QAction* a) { return [a] { return a->isEnabled(); }; };
    // The update and info items are closed while the preferences are being edited.
    auto notEditing = [this](QAction* a) {
        return [this, a] { return a->isEnabled() && !(prefs_ && prefs_->Editing()); };
    };
    auto run = [](QAction* a) { return [a] { a->trigger(); }; };
    TTrayMenuItem sep;
    sep.name = "-";
    sep.separator = true;
    std::vector<TTrayMenuItem> items;
    items.push_back({"menuOeffnen", false, true, text(actStartApp), always(actStartApp), run(actStartApp)});
    items.push_back({"Aktualisieren1", false, false, text(actStartMenuUpdate), notEditing(actStartMenuUpdate),
                     run(actStartMenuUpdate)});
    items.push_back(sep);
    items.push_back({"menuShowPrefs", false, false, text(actShowPrefs), always(actShowPrefs), run(actShowPrefs)});
    items.push_back({"menuShowInfo", false, false, text(actShowInfo), notEditing(actShowInfo), run(actShowInfo)});
    items.push_back(sep);
    items.push_back({"menuBeenden", false, false, text(actQuit), always(actQuit), run(actQuit)});
    return items;
}

// ---- keyboard

bool TFormKaKestruneMain::TraceTabVisible() const { return pcMain_->isTabVisible(pcMain_->indexOf(tsTrace_)); }

bool TFormKaKestruneMain::PreviewKey(int key, Qt::KeyboardModifiers modifiers) {
    const Qt::KeyboardModifiers mods = modifiers & (Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier);
    const bool toggle = key == Qt::Key_K && mods == (Qt::ControlModifier | Qt::ShiftModifier);
    const bool help = key == Qt::Key_F1 && mods == Qt::NoModifier;
    if (toggle || help) {
        const int idx = pcMain_->indexOf(tsTrace_);
        pcMain_->setTabVisible(idx, toggle ? !pcMain_->isTabVisible(idx) : true);
        if (pcMain_->isTabVisible(idx)) {
            if (pcMain_->currentWidget() != tsTrace_) showMaximized();
            pcMain_->setCurrentWidget(tsTrace_);
        }
        return true;
    }
    if (key == Qt::Key_Escape && mods == Qt::NoModifier) {
        if (prefs_) prefs_->LeaveEditing();
        return true;
    }
    return false;
}

bool TFormKaKestruneMain::eventFilter(QObject* watched, QEvent* e) {
    if (e->type() == QEvent::KeyPress && watched->isWidgetType()) {
        auto* w = static_cast<QWidget*>(watched);
        if (w->window() == this) {
            auto* k = static_cast<QKeyEvent*>(e);
            if (PreviewKey(k->key(), k->modifiers())) return true;
        }
    }
    return QMainWindow::eventFilter(watched, e);
}

}  // namespace ka
