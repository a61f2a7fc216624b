#include "ui/uWizardPanels.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QCheckBox>
#include <QCoreApplication>
#include <QEventLoop>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QStyle>
#include <QSvgRenderer>
#include <QTextBrowser>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <cerrno>
#include <filesystem>

#include "app/uInstallFolders.h"
#include "app/uTraceList.h"
#include "net/uKestruneHTTP.h"
#include "platform/Format.h"
#include "resources/Resources.h"
#include "settings/uKestruneOptions.h"
#include "settings/uKestruneUserDataStorage.h"
#include "settings/uLangPack.h"
#include "ui/IMessageDialogs.h"
#include "ui/uPrefsLogic.h"

namespace ka {

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }
std::string s(const QString& t) { return t.toStdString(); }
std::string str(std::string_view v) { return std::string(v); }

// A caption of a button or check box, where a single "&" would mark a shortcut key.
QString caption(const std::string& text) { return q(TKestruneLangPack::EscapeAmpersands(text)); }

void infoBox(const std::string& text) { MessageDlg(text, TMsgDlgType::mtInformation, TMsgDlgButtons::mbOK); }

QPixmap flagPixmap(const std::string& code, qreal dpr) {
    auto data = resources::find("BMP_LANG_" + code);
    if (!data) return {};
    QSvgRenderer r(QByteArray(data->data(), static_cast<int>(data->size())));
    if (!r.isValid()) return {};
    const QSize size(16, 11);
    QPixmap pm(size * dpr);
    pm.setDevicePixelRatio(dpr);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    r.render(&p, QRectF(QPointF(0, 0), QSizeF(size)));
    return pm;
}

std::string withSlash(std::string p) {
    if (!p.empty() && p.back() != '/') p += '/';
    return p;
}

bool fileExists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

// ==== language ======================================================================================

const std::vector<TPrefPanelLangGrp::TLangEntry>& TPrefPanelLangGrp::Languages() {
    static const std::vector<TLangEntry> list = {
        {"BG", 2},  {"CZ", 5},  {"DK", 6},  {"DE", 7},  {"ES", 10}, {"FR", 12}, {"GB", 9},  {"GR", 8},
        {"IT", 16}, {"LT", 39}, {"HU", 14}, {"NL", 19}, {"NO", 20}, {"PL", 21}, {"PT", 22}, {"HR", 26},
        {"RO", 24}, {"RU", 25}, {"SI", 36}, {"SK", 27}, {"RS", 26}, {"FI", 11}, {"SE", 29}, {"TR", 31},
    };
    return list;
}

TPrefPanelLangGrp::TPrefPanelLangGrp(QWidget* owner, const TWizardContext& ctx)
    : TFrameCustomPrefPanel(owner, ctx.langPack) {
    setObjectName("TPrefPanelLangGrp");
    RegisterLangListener();
    auto* lay = new QVBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 0);
    scrollBox_ = new QScrollArea(this);
    scrollBox_->setObjectName("ScrollBox1");
    scrollBox_->setWidgetResizable(false);
    list_ = new QWidget(scrollBox_);
    lay->addWidget(scrollBox_);
    const int primary = (ctx.userPrimaryLanguage ? ctx.userPrimaryLanguage() : UserPrimaryLanguage()) & 0x3FF;
    for (const TLangEntry& e : Languages()) addLanguage(e, primary);
    scrollBox_->setWidget(list_);
}

void TPrefPanelLangGrp::addLanguage(const TLangEntry& entry, int primary) {
    const std::string code = entry.code;
    std::string name = LangPack() ? LangPack()->Langs().Values(code) : std::string();
    if (name.empty()) name = code;
    auto* flag = new QLabel(list_);
    QPixmap pm = flagPixmap(code, devicePixelRatioF());
    flag->setPixmap(pm);
    const int flagWidth = pm.isNull() ? 16 : static_cast<int>(pm.width() / pm.devicePixelRatio());
    auto* rb = new QRadioButton(caption(name), list_);
    rb->setObjectName(q("rbLang" + code));
    const int h = rb->sizeHint().height();
    const int top = rows_ * (h + 2);
    flag->setGeometry(0, top + 1 + (h - 11) / 2, flagWidth, 11);
    rb->setGeometry(flagWidth + 5, top, 200, h);
    ++rows_;
    list_->resize(flagWidth + 5 + 200, rows_ * (h + 2));
    buttons_.emplace_back(code, rb);
    connect(rb, &QRadioButton::clicked, this, [this, code] { choose(code); });
    // HR and RS share their number: the later button wins
    if (primary != 0 && entry.number == primary) {
        rb->setChecked(true);
        choose(code);
    }
}

void TPrefPanelLangGrp::choose(const std::string& code) {
    if (!LangPack()) return;
    try {
        LangPack()->SetLang(code);
    } catch (const std::exception& e) {
        // the pack has shown its message and kept its language
        LogLine("CANNOT CHANGE LANGUAGE TO " + code + ": " + e.what(), kTraceWarning, true);
        if (QRadioButton* b = Button(LangPack()->Lang())) b->setChecked(true);
    }
}

QRadioButton* TPrefPanelLangGrp::Button(const std::string& code) const {
    for (const auto& [c, b] : buttons_)
        if (c == code) return b;
    return nullptr;
}

bool TPrefPanelLangGrp::SelectCode(const std::string& code) {
    std::string c = code;
    if (c == "YU" || c == "CS") c = "RS";
    QRadioButton* b = Button(c);
    if (!b) return false;
    b->setChecked(true);
    choose(c);
    return true;
}

std::string TPrefPanelLangGrp::CheckedCode() const {
    for (const auto& [c, b] : buttons_)
        if (b->isChecked()) return c;
    return {};
}

void TPrefPanelLangGrp::SetIniFile(TKestruneUserDataStorage* storage) {
    TFrameCustomPrefPanel::SetIniFile(storage);  // LangChanged
    if (storage && storage->ValueExists(str(wiz::LANGUAGE))) SelectCode(storage->ReadString(str(wiz::LANGUAGE), ""));
}

void TPrefPanelLangGrp::LangChanged() { SetInfo(QText("WIZARD_INFO_TITLE_LANG")); }

bool TPrefPanelLangGrp::Commit() {
    if (IniFile() && LangPack()) IniFile()->WriteString(str(wiz::LANGUAGE), LangPack()->Lang());
    return true;
}

// ==== terms of business ============================================================================

TPrefPanelLicense::TPrefPanelLicense(QWidget* owner, const TWizardContext& ctx) : TFrameCustomPrefPanel(owner, ctx.langPack) {
    setObjectName("TPrefPanelLicense");
    RegisterLangListener();
    SetCanContinue(false);
    auto* lay = new QVBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 0);
    view_ = new QTextBrowser(this);
    view_->setObjectName("HTMLViewer");
    view_->setOpenLinks(false);  // the terms page is shown, nothing in it is followed
    view_->setFrameShape(QFrame::Box);
    view_->setLineWidth(1);
    QPalette pal = view_->palette();
    pal.setColor(QPalette::Base, Qt::white);
    view_->setPalette(pal);
    view_->document()->setDefaultFont(QFont("Arial", 10));
    lay->addWidget(view_, 1);
    auto* strip = new QWidget(this);
    auto* sl = new QHBoxLayout(strip);
    sl->setContentsMargins(0, 4, 0, 0);
    chkLicense_ = new QCheckBox(strip);
    chkLicense_->setObjectName("chkLicense");
    btnPrint_ = new QToolButton(strip);
    btnPrint_->setObjectName("btnPrint");
    btnPrint_->setIcon(style()->standardIcon(QStyle::SP_FileDialogDetailedView));
    sl->addWidget(chkLicense_, 1);
    sl->addWidget(btnPrint_);
    lay->addWidget(strip);
    connect(chkLicense_, &QCheckBox::toggled, this, [this](bool on) { SetCanContinue(on); });
    connect(btnPrint_, &QToolButton::clicked, this, [this] { Print(); });
}

void TPrefPanelLicense::LangChanged() {
    SetInfo(QText("WIZARD_INFO_TITLE_LIC"));
    chkLicense_->setText(caption(Text("WIZARD_LIC_CONFIRM")));
    btnPrint_->setToolTip(QText("BTN_PRINT"));
    const std::string code = LangPack() ? LangPack()->Lang() : std::string("GB");
    auto page = resources::find(format("TXT_AGB_%s", code));
    if (!page) {
        // an empty page: the tick stays possible, the trace says what was missing
        view_->clear();
        LogLine("TERMS OF BUSINESS MISSING: TXT_AGB_" + code, kTraceError, true);
        return;
    }
    view_->setHtml(QString::fromUtf8(page->data(), static_cast<qsizetype>(page->size())));
}

bool TPrefPanelLicense::Commit() { return chkLicense_->isChecked(); }

void TPrefPanelLicense::Print() {
    try {
        QPrinter printer;
        printer.setFromTo(1, 99);
        printer.setPrintRange(QPrinter::PageRange);
        QPrintDialog dlg(&printer, this);
        dlg.setOption(QAbstractPrintDialog::PrintPageRange, true);
        if (dlg.exec() != QDialog::Accepted) return;
        if (!printer.isValid()) throw std::runtime_error("no valid printer");
        view_->document()->print(&printer);
        if (printer.printerState() == QPrinter::Error) throw std::runtime_error("the printer reported an error");
    } catch (const std::exception& e) {
        LogLine(std::string("Failed to print agreement: \r\n") + e.what(), kTraceError, true);
        infoBox(Text("ERR_PRINT_FAILED"));
    }
}

// ==== setup type =====================================================================================

TPrefPanelSetupTyp::TPrefPanelSetupTyp(QWidget* owner, const TWizardContext& ctx)
    : TFrameCustomPrefPanel(owner, ctx.langPack) {
    setObjectName("TPrefPanelSetupTyp");
    RegisterLangListener();
    auto* lay = new QVBoxLayout(this);
    rbModeEasy_ = new QRadioButton(this);
    rbModeEasy_->setObjectName("rbModeEasy");
    rbModeExpert_ = new QRadioButton(this);
    rbModeExpert_->setObjectName("rbModeExpert");
    rbModeEasy_->setChecked(true);
    lay->addWidget(rbModeEasy_);
    lay->addWidget(rbModeExpert_);
    lay->addStretch(1);
}

void TPrefPanelSetupTyp::SetIniFile(TKestruneUserDataStorage* storage) {
    TFrameCustomPrefPanel::SetIniFile(storage);
    if (storage && storage->ValueExists(str(wiz::EXPERT))) {
        const bool expert = storage->ReadBool(str(wiz::EXPERT), false);
        (expert ? rbModeExpert_ : rbModeEasy_)->setChecked(true);
    }
}

void TPrefPanelSetupTyp::LangChanged() {
    SetInfo(QText("WIZARD_INFO_TITLE_SETUPTYP"));
    rbModeEasy_->setText(caption(Text("WIZARD_SETUPTYP_EXPRESS")));
    rbModeExpert_->setText(caption(Text("WIZARD_SETUPTYP_EXPERT")));
}

bool TPrefPanelSetupTyp::Commit() {
    if (IniFile()) IniFile()->WriteBool(str(wiz::EXPERT), rbModeExpert_->isChecked());
    return true;
}

// ==== installation folder ============================================================================

int FolderAccess(const std::string& path) {
    try {
        if (path.empty()) return faError;
        std::error_code ec;
        std::filesystem::create_directories(path, ec);
        if (ec) return faError;
        if (!std::filesystem::is_directory(path, ec)) return faError;
        const std::string folder = withSlash(path);
        // an existing "test.tmp" belongs to somebody else: take another name
        for (int n = 0; n < 100; ++n) {
            const std::string probe = folder + (n == 0 ? std::string("test.tmp") : format("test%d.tmp", n));
            int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            if (fd < 0) {
                if (errno == EEXIST) continue;
                return faReadOnly;
            }
            ::close(fd);
            return ::unlink(probe.c_str()) == 0 ? faWritable : faError;
        }
        return faError;
    } catch (...) {
        return faError;
    }
}

std::string FolderAccessName(int access) {
    switch (access) {
        case faReadOnly: return "ReadOnly";
        case faWritable: return "Writable";
        default: return "Error";
    }
}

TPrefPanelInstDir::TPrefPanelInstDir(QWidget* owner, const TWizardContext& ctx)
    : TFrameCustomPrefPanel(owner, ctx.langPack), ctx_(ctx) {
    setObjectName("TPrefPanelInstDir");
    SetExpress(true);
    RegisterLangListener();
    auto* lay = new QVBoxLayout(this);
    labelCaption_ = new QLabel(this);
    labelCaption_->setObjectName("labelCaption");
    lay->addWidget(labelCaption_);
    auto* row = new QHBoxLayout();
    editPath_ = new QLineEdit(this);
    editPath_->setObjectName("editPath");
    btnChooseDir_ = new QToolButton(this);
    btnChooseDir_->setObjectName("btnChooseDir");
    btnChooseDir_->setText("...");
    row->addWidget(editPath_, 1);
    row->addWidget(btnChooseDir_);
    lay->addLayout(row);
    chkAllUsers_ = new QCheckBox(this);
    chkAllUsers_->setObjectName("chkAllUsers");
    chkAllUsers_->setVisible(false);
    lay->addWidget(chkAllUsers_);
    lay->addStretch(1);
    connect(btnChooseDir_, &QToolButton::clicked, this, [this] { chooseDir(); });
}

void TPrefPanelInstDir::LangChanged() {
    SetInfo(QText("WIZARD_INFO_TITLE_INSTDIR"));
    labelCaption_->setText(QText("PREF_ROW_INSTDIR"));
    chkAllUsers_->setText(caption(Text("PREF_ROW_ALLUSERS")));
}

void TPrefPanelInstDir::SetIniFile(TKestruneUserDataStorage* storage) {
    TFrameCustomPrefPanel::SetIniFile(storage);
    editPath_->setText(q(DefaultFolder()));
}

std::string TPrefPanelInstDir::DefaultFolder() {
    const std::string prefs = str(kNetworkPrefsFileName);
    if (IniFile()) {
        std::string answer = IniFile()->ReadString(str(wiz::INSTALLPATH), "");
        if (!answer.empty()) return answer;
    }
    std::string earlier;
    try {
        if (ctx_.previousInstallPath) {
            earlier = ctx_.previousInstallPath();
        } else {
            TKestruneUserDataStorageReg reg(str(kUserDataKeyPath));
            earlier = reg.ReadString(str(opt::INSTALLPATH.name), "");
        }
    } catch (...) {
        earlier.clear();
    }
    if (!earlier.empty()) {
        // the value may name the folder or the program file in it
        std::string folder = withSlash(earlier);
        if (!fileExists(folder + prefs)) folder = withSlash(std::filesystem::path(earlier).parent_path().string());
        if (fileExists(folder + prefs)) return folder;
    }
    if (!ctx_.programFolder.empty() && DriveClass(ctx_.programFolder) == dcLocal &&
        fileExists(withSlash(ctx_.programFolder) + prefs))
        return withSlash(ctx_.programFolder);
    return withSlash(ctx_.defaultInstallFolder.empty() ? DefaultInstallFolder() : ctx_.defaultInstallFolder);
}

void TPrefPanelInstDir::chooseDir() {
    const QString title = caption("KA Login");
    const QString dir = QFileDialog::getExistingDirectory(this, title, editPath_->text());
    if (!dir.isEmpty()) editPath_->setText(dir);
}

bool TPrefPanelInstDir::Commit() {
    LogLine("INSTALLPATH: " + s(editPath_->text()), kTracePlain, true);
    // skipped in the express setup: the default folder is taken
    if (isHidden()) editPath_->setText(q(DefaultFolder()));
    const std::string path = s(editPath_->text()).empty() ? std::string() : s(editPath_->text());
    const int drive = path.empty() ? dcError : DriveClass(path);
    const int zone = path.empty() ? fcError : ClassifyFolder(path);
    const int access = FolderAccess(path);
    const bool ok = access == faWritable;
    if (!ok) {
        LogLine("ERR_INSTDIR_ERROR", kTraceError, true);
        infoBox(Text("ERR_INSTDIR_ERROR"));
    }
    TKestruneUserDataStorage* ini = IniFile();
    if (ini) {
        if (drive == dcLocal) ini->WriteBool(str(wiz::REUSEAUTH), true);
        switch (drive) {
            case dcLocal: ini->DeleteValue(str(wiz::INSTALLTYPE)); break;
            case dcNetwork:
            case dcDynamic: ini->WriteString(str(wiz::INSTALLTYPE), "NETWORK"); break;
            case dcOther: ini->WriteString(str(wiz::INSTALLTYPE), "OTHER"); break;
            default:
                LogLine("CANNOT DETERMINE INSTALL TYPE", kTraceWarning, true);
                ini->WriteString(str(wiz::INSTALLTYPE), "ERROR");
                break;
        }
        if (ok) ini->WriteString(str(wiz::INSTALLPATH), path);
        ini->WriteBool(str(wiz::REG_MACHINE), chkAllUsers_->isChecked());
    }
    LogLine("  TYPE: " + DriveClassName(drive), kTracePlain, true);
    LogLine("  ZONE: " + FolderClassName(zone), kTracePlain, true);
    LogLine("  ACCESS: " + FolderAccessName(access), kTracePlain, true);
    return ok;
}

// ==== network ==========================================================================================

TPrefPanelProxy::TPrefPanelProxy(QWidget* owner, const TWizardContext& ctx)
    : TFrameCustomPrefPanel(owner, ctx.langPack), ctx_(ctx) {
    setObjectName("TPrefPanelProxy");
    SetExpress(true);
    RegisterLangListener();
    auto* lay = new QVBoxLayout(this);
    chkUseIE_ = new QCheckBox(this);
    chkUseIE_->setObjectName("chkUseIE");
    chkProxy_ = new QCheckBox(this);
    chkProxy_->setObjectName("chkProxy");
    lay->addWidget(chkUseIE_);
    lay->addWidget(chkProxy_);

    panelProxy_ = new QWidget(this);
    panelProxy_->setObjectName("panelProxy");
    auto* grid = new QGridLayout(panelProxy_);
    grid->setContentsMargins(16, 0, 0, 0);
    labelProxy_ = new QLabel(panelProxy_);
    labelUser_ = new QLabel(panelProxy_);
    labelPass_ = new QLabel(panelProxy_);
    editHost_ = new QLineEdit(panelProxy_);
    editHost_->setObjectName("editHost");
    editPort_ = new QLineEdit(panelProxy_);
    editPort_->setObjectName("editPort");
    editPort_->setMaxLength(5);
    editPort_->setMaximumWidth(60);
    editUser_ = new QLineEdit(panelProxy_);
    editUser_->setObjectName("editUser");
    editPass_ = new QLineEdit(panelProxy_);
    editPass_->setObjectName("editPass");
    editPass_->setEchoMode(QLineEdit::Password);
    grid->addWidget(labelProxy_, 0, 0);
    auto* hostRow = new QHBoxLayout();
    hostRow->addWidget(editHost_, 1);
    hostRow->addWidget(new QLabel(":", panelProxy_));
    hostRow->addWidget(editPort_);
    grid->addLayout(hostRow, 0, 1);
    grid->addWidget(labelUser_, 1, 0);
    grid->addWidget(editUser_, 1, 1);
    grid->addWidget(labelPass_, 2, 0);
    grid->addWidget(editPass_, 2, 1);
    lay->addWidget(panelProxy_);

    auto* strip = new QHBoxLayout();
    btnTest_ = new QPushButton(this);
    btnTest_->setObjectName("btnTest");
    btnFindConnection_ = new QPushButton(this);
    btnFindConnection_->setObjectName("btnFindConnection");
    strip->addWidget(btnTest_);
    strip->addWidget(btnFindConnection_);
    strip->addStretch(1);
    lay->addLayout(strip);
    lay->addStretch(1);
    httpProgress_ = new QProgressBar(this);
    httpProgress_->setObjectName("httpProgress");
    httpProgress_->setVisible(false);
    httpProgress_->setTextVisible(false);
    lay->addWidget(httpProgress_);
    httpProgressTimer_ = new QTimer(this);
    httpProgressTimer_->setInterval(1000);
    connect(httpProgressTimer_, &QTimer::timeout, this, [this] {
        httpProgress_->setValue(std::min(httpProgress_->value() + 1, httpProgress_->maximum()));
    });

    connect(chkProxy_, &QCheckBox::clicked, this, [this] { proxyClicked(); });
    connect(btnTest_, &QPushButton::clicked, this, [this] { Test(); });
    connect(btnFindConnection_, &QPushButton::clicked, this, [this] { FindConnection(); });
    SetWarning(QString());
    proxyClicked();
}

TPrefPanelProxy::~TPrefPanelProxy() {
    if (loader_) {
        loader_->OnTextReceived = nullptr;
        loader_->OnErrorReceived = nullptr;
        loader_->OnTrace = nullptr;
        loader_->Abort();
        loader_.reset();
    }
}

bool TPrefPanelProxy::shown() const { return !isHidden(); }

void TPrefPanelProxy::proxyClicked() {
    const bool on = chkProxy_->isChecked();
    panelProxy_->setVisible(on);
    for (QLineEdit* e : {editHost_, editPort_, editUser_, editPass_}) e->setEnabled(on);
}

void TPrefPanelProxy::LangChanged() {
    SetInfo(QText("WIZARD_INFO_TITLE_PROXY"));
    chkProxy_->setText(caption(Text("PREF_ROW_PROXY")));
    chkUseIE_->setText(caption(Text("PREF_ROW_USEIE")));
    labelUser_->setText(QText("PREF_ROW_PROXY_USER"));
    labelPass_->setText(QText("PREF_ROW_PROXY_PASS"));
    labelProxy_->setText(QText("PREF_ROW_PROXYPARAMS"));
    btnFindConnection_->setText(caption(Text("PREF_BTN_PROXY_FIND")));
    btnTest_->setText(caption(Text("PREF_ROW_TESTCONN")));
}

void TPrefPanelProxy::SetIniFile(TKestruneUserDataStorage* storage) {
    TFrameCustomPrefPanel::SetIniFile(storage);
    SetWarning(QString());
    chkProxy_->setChecked(false);
    proxyClicked();
    editHost_->clear();
    editPort_->clear();
    if (!DetectProxy()) {
        // the panel is shown even in the express setup
        SetExpress(false);
        SetWarning(QText("TEST_CONNECT_ERR"));
    }
}

bool TPrefPanelProxy::DetectProxy() {
    chkUseIE_->setChecked(true);
    auto found = DetectProxySettings([this](const std::string& t, const std::string& ty, bool b) { LogLine(t, ty, b); },
                                     ctx_.proxySettings);
    if (!found) return false;
    chkProxy_->setChecked(found->enabled);
    proxyClicked();
    editHost_->setText(q(found->server));
    editPort_->setText(found->port ? QString::number(found->port) : QString());
    editUser_->clear();
    editPass_->clear();
    return true;
}

void TPrefPanelProxy::FindConnection() {
    DetectProxy();
    TestConnection();
}

void TPrefPanelProxy::Test() {
    SetWarning(QString());
    TestConnection();
}

void TPrefPanelProxy::setTesting(bool on) {
    testing_ = on;
    if (on)
        QApplication::setOverrideCursor(Qt::WaitCursor);
    else if (QApplication::overrideCursor())
        QApplication::restoreOverrideCursor();
    httpProgress_->setVisible(on);
    if (on)
        httpProgressTimer_->start();
    else
        httpProgressTimer_->stop();
    SetCanContinue(!on);
    SetCanPrevious(!on);
    btnTest_->setEnabled(!on);
    btnFindConnection_->setEnabled(!on);
}

bool TPrefPanelProxy::TestConnection() {
    LogLine("  TRY TO CONNECT", kTracePlain, true);
    if (loader_) {
        loader_->OnTextReceived = nullptr;
        loader_->OnErrorReceived = nullptr;
        loader_->Abort();
        loader_.reset();
    }
    if (ctx_.makeLoader)
        loader_ = ctx_.makeLoader();
    else if (ctx_.loop)
        loader_ = std::make_unique<TKestruneHTTP>(*ctx_.loop);
    if (!loader_) {
        failed(-1, "CONNECTION ERROR");
        return false;
    }
    if (LangPack()) loader_->SetLanguage(LangPack()->Lang());
    if (!ctx_.userAgent.empty()) loader_->SetUserAgent(ctx_.userAgent);
    loader_->OnTextReceived = [this](TKestruneCustomHTTP*, const std::string& t) { textReceived(t); };
    loader_->OnTrace = [this](const std::string& t, const std::string& ty, bool b) { LogLine(t, ty, b); };
    loader_->OnErrorReceived = [this](TKestruneCustomHTTP*, int code, const std::string& t) { failed(code, t); };
    httpProgress_->setValue(0);
    httpProgress_->setMaximum(std::max(1, loader_->TimeOut()));
    confirmed_ = false;
    setTesting(true);

    TNetFields f;
    f.useIE = chkUseIE_->isChecked();
    f.proxy = chkProxy_->isChecked();
    f.host = s(editHost_->text());
    f.portText = s(editPort_->text());
    f.user = s(editUser_->text());
    f.pass = s(editPass_->text());
    LogLine("NET ACCESS CONFIGURATION", kTracePlain, true);
    if (f.useIE) {
        LogLine("  USING IE-ENGINE.", kTracePlain, true);
    } else if (f.proxy) {
        LogLine("  USING PROXY.", kTracePlain, true);
        LogLine("    HOST: " + f.host + ":" + f.portText, kTracePlain, true);
        if (!f.user.empty()) LogLine("    USER: *****", kTracePlain, true);
        if (!f.pass.empty()) LogLine("    PASS: *****", kTracePlain, true);
    } else {
        LogLine("  DIRCET", kTracePlain, true);
    }
    try {
        auto setUseIE = ctx_.setUseIE ? ctx_.setUseIE : [](TKestruneCustomHTTP& l, bool on) {
            if (auto* h = dynamic_cast<TKestruneHTTP*>(&l)) h->UseIE(on);
        };
        ConfigureLoader(*loader_, f, setUseIE);
    } catch (const std::exception& e) {
        LogLine("PROXY CONFIG FAILED", kTraceError, true);
        LogLine(std::string("  ") + e.what(), kTraceError, true);
        setTesting(false);
        infoBox(Text("ERR_SERVER_CONNECTION_INPUT"));
        return false;
    }
    try {
        loader_->SetWaitForAnswer(false);
        const std::string url = ctx_.baseUrl + "update/setupCheck.html";
        LogLine("  URL: " + url, kTracePlain, true);
        std::string text;
        loader_->Get(url, text);
        // the window stays responsive; its buttons are disabled meanwhile
        while (loader_ && loader_->IsBusy()) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    } catch (const std::exception& e) {
        failed(-1, "CONNECTION ERROR");
        throw;
    }
    if (testing_) setTesting(false);
    return confirmed_;
}

void TPrefPanelProxy::textReceived(const std::string& text) {
    LogLine("  GOT SERVER RESPONSE", kTracePlain, true);
    if (text.find("<ping>OK</ping>") != std::string::npos)
        confirmed();
    else
        failed(-1, "CONNECTION ERROR");
}

void TPrefPanelProxy::confirmed() {
    LogLine("  CONNECTION SUCCSEED", kTracePlain, true);
    if (IniFile()) {
        IniFile()->WriteBool(str(wiz::CHECKCONNECTION), false);
        IniFile()->WriteBool(str(wiz::CONNECTIONAVAILABLE), true);
    }
    confirmed_ = true;
    setTesting(false);
    SetCanContinue(true);
    if (shown()) infoBox(Text("TEST_CONNECT_OK"));
}

void TPrefPanelProxy::failed(int, const std::string&) {
    LogLine("  CONNECTION FAILED", kTraceError, true);
    if (IniFile()) IniFile()->WriteBool(str(wiz::CONNECTIONAVAILABLE), false);
    confirmed_ = false;
    setTesting(false);
    // the wizard cannot go on until a test succeeds
    SetCanContinue(false);
    if (shown()) infoBox(Text("TEST_CONNECT_ERR"));
}

bool TPrefPanelProxy::Commit() {
    LogLine("PROXY", kTracePlain, true);
    TKestruneUserDataStorage* ini = IniFile();
    if (!ini) return true;
    const std::string host = s(editHost_->text());
    std::int32_t port = 0;
    if (auto n = ParsePortNumber(s(editPort_->text())); n && *n >= 0 && *n <= 65535) port = static_cast<std::int32_t>(*n);
    ini->WriteBool(str(wiz::USEIE), chkUseIE_->isChecked());
    ini->WriteBool(str(wiz::USEPROXY), chkProxy_->isChecked());
    ini->WriteString(str(wiz::PROXYHOST), host);
    ini->WriteInteger(str(wiz::PROXYPORT), port);
    ini->WriteString(str(wiz::PROXYUSER), s(editUser_->text()));
    ini->WriteString(str(wiz::PROXYPASS), EncodeStoredPassword(s(editPass_->text())));
    if (chkProxy_->isChecked()) LogLine("  USE PROXY", kTracePlain, true);
    LogLine("  HOST: " + host, kTracePlain, true);
    LogLine("  PORT: " + std::to_string(port), kTracePlain, true);
    return true;
}

// ==== final ============================================================================================

TPrefPanelFinal::TPrefPanelFinal(QWidget* owner, const TWizardContext& ctx) : TFrameCustomPrefPanel(owner, ctx.langPack) {
    setObjectName("TPrefPanelFinal");
    RegisterLangListener();
    auto* lay = new QVBoxLayout(this);
    labelCongratulation_ = new QLabel(this);
    labelCongratulation_->setObjectName("labelCongratulation");
    labelCongratulation_->setWordWrap(true);
    labelInstallPath_ = new QLabel(this);
    labelInstallPath_->setObjectName("labelInstallPath");
    labelInstallPath_->setWordWrap(true);
    labelInstallPath_->setTextFormat(Qt::PlainText);
    labelCongratulation_->setTextFormat(Qt::PlainText);
    lay->addWidget(labelCongratulation_);
    lay->addWidget(labelInstallPath_);
    lay->addStretch(1);
}

void TPrefPanelFinal::SetIniFile(TKestruneUserDataStorage* storage) {
    installPath_ = storage ? storage->ReadString(str(wiz::INSTALLPATH), "") : std::string();
    TFrameCustomPrefPanel::SetIniFile(storage);  // LangChanged
}

void TPrefPanelFinal::LangChanged() {
    // Labels show "&" as it is (no shortcut keys), so nothing is doubled here.
    SetInfo(QText("WIZARD_INFO_TITLE_FINAL"));
    labelInstallPath_->setText(q(format(Text("WIZARD_FINAL_INSTALPATH"), installPath_)));
    labelCongratulation_->setText(QText("WIZARD_FINAL_DONE"));
}

bool TPrefPanelFinal::Commit() {
    if (IniFile()) IniFile()->WriteString(str(wiz::FINISHED), "YES");
    return true;
}

}  // namespace ka
