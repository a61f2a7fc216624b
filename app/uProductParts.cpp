#include "app/uProductParts.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QScreen>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <memory>
#include <vector>

#include "app/uInstall.h"
#include "app/uInstallFolders.h"
#include "app/uKestruneParams.h"
#include "app/uTraceList.h"
#include "app/uFormPassword.h"
#include "app/uLoginPart.h"
#include "login/uLoginLoader.h"
#include "login/uLoginShell.h"
#include "settings/Defaults.h"
#include "settings/uKestruneUserDataStorage.h"
#include "settings/uLangPack.h"
#include "ui/uDmKestruneTray.h"
#include "ui/uFrameCaption.h"
#include "ui/uFramePrefs.h"
#include "ui/uFrameTrace.h"
#include "ui/uKestruneWizard.h"
#include "ui/uMessageDialogs.h"
#include "ui/uWizardAnswers.h"

namespace ka {

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

std::function<std::string(const std::string&)> textsOf(TKestruneLangPack* lang) {
    return [lang](const std::string& key) { return lang ? lang->GetText(key) : key; };
}

// ---- dialogs: the window's dialog calls on the user interface's message boxes ------------------

TMsgDlgType toUi(TDlgKind k) {
    switch (k) {
        case TDlgKind::Warning: return TMsgDlgType::mtWarning;
        case TDlgKind::Error: return TMsgDlgType::mtError;
        case TDlgKind::Information: return TMsgDlgType::mtInformation;
        case TDlgKind::Confirmation: break;
    }
    return TMsgDlgType::mtConfirmation;
}

TMsgDlgButtons toUi(TDlgButtons b) {
    switch (b) {
        case TDlgButtons::Ok: return TMsgDlgButtons::mbOK;
        case TDlgButtons::OkCancel: return TMsgDlgButtons::mbOKCancel;
        case TDlgButtons::YesNo: break;
    }
    return TMsgDlgButtons::mbYesNo;
}

// Test-only: KA_DIALOG_ANSWERS=<answers> answers every dialog without showing it. OFF in normal
// use: without the variable every dialog is shown. The answers are a comma-separated list of
// "yes", "no", "ok", "cancel", used in turn, the last one for all further dialogs; each dialog is
// traced with its text and the answer given.
class TScriptedAnswers {
public:
    static TScriptedAnswers* FromEnvironment() {
        const char* v = std::getenv("KA_DIALOG_ANSWERS");
        if (!v || !*v) return nullptr;
        static TScriptedAnswers answers(v);
        return &answers;
    }
    TDlgResult Next(const std::string& text, TDlgButtons buttons) {
        std::string a = list_.empty() ? std::string("ok") : list_[std::min(next_, list_.size() - 1)];
        ++next_;
        TDlgResult r = TDlgResult::Ok;
        if (a == "yes") r = TDlgResult::Yes;
        else if (a == "no") r = TDlgResult::No;
        else if (a == "cancel") r = TDlgResult::Cancel;
        // an answer the button set does not have becomes the set's first button
        if (buttons == TDlgButtons::YesNo && r != TDlgResult::Yes && r != TDlgResult::No) r = TDlgResult::Yes;
        if (buttons != TDlgButtons::YesNo && (r == TDlgResult::Yes || r == TDlgResult::No)) r = TDlgResult::Ok;
        if (buttons == TDlgButtons::Ok) r = TDlgResult::Ok;
        Trace("DIALOG ANSWERED " + a + ": " + text, kTraceNote, true);
        return r;
    }

private:
    explicit TScriptedAnswers(const std::string& spec) {
        std::string cur;
        for (char c : spec + ",") {
            if (c == ',') {
                if (!cur.empty()) list_.push_back(cur);
                cur.clear();
            } else if (c != ' ') {
                cur += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            }
        }
    }
    std::vector<std::string> list_;
    std::size_t next_ = 0;
};

class TUiFormDialogs : public IFormDialogs {
public:
    TDlgResult MessageDlg(const std::string& text, TDlgKind kind, TDlgButtons buttons) override {
        if (TScriptedAnswers* scripted = TScriptedAnswers::FromEnvironment()) return scripted->Next(text, buttons);
        // Both result sets share their numbers (Ok 1, Cancel 2, Yes 6, No 7).
        return static_cast<TDlgResult>(static_cast<int>(boxes_.MessageDlg(text, toUi(kind), toUi(buttons))));
    }
    IMessageDialogs& Boxes() { return boxes_; }

private:
    TQtMessageDialogs boxes_;
};

TUiFormDialogs& uiDialogs() {
    static TUiFormDialogs d;
    return d;
}

// The message boxes of the user interface's parts (the wizard's panels, ...) on the same dialogs.
class TUiMessageDialogs : public IMessageDialogs {
public:
    TModalResult MessageDlg(const std::string& text, TMsgDlgType kind, TMsgDlgButtons buttons) override {
        TDlgKind k = TDlgKind::Information;
        switch (kind) {
            case TMsgDlgType::mtWarning: k = TDlgKind::Warning; break;
            case TMsgDlgType::mtError: k = TDlgKind::Error; break;
            case TMsgDlgType::mtInformation: k = TDlgKind::Information; break;
            case TMsgDlgType::mtConfirmation: k = TDlgKind::Confirmation; break;
        }
        TDlgButtons b = buttons == TMsgDlgButtons::mbOK       ? TDlgButtons::Ok
                        : buttons == TMsgDlgButtons::mbOKCancel ? TDlgButtons::OkCancel
                                                                : TDlgButtons::YesNo;
        return static_cast<TModalResult>(static_cast<int>(uiDialogs().MessageDlg(text, k, b)));
    }
};

TUiMessageDialogs& uiMessageDialogs() {
    static TUiMessageDialogs d;
    return d;
}

// ---- setup wizard ---------------------------------------------------------------------------------

class TSetupWizardPart : public ISetupWizard {
public:
    TSetupWizardPart(const TPartContext& ctx, TKestruneUserDataStorage& answers) : ctx_(ctx), answers_(answers) {}
    bool Execute() override {
        TWizardContext w;
        w.langPack = ctx_.langPack;
        w.loop = ctx_.loop;
        w.baseUrl = ctx_.baseUrl;
        w.userAgent = ctx_.agentText.empty() ? "Velmora Soft- und Hardware GmbH - KA Login (v" + ctx_.programVersion + ")"
                                             : ctx_.agentText;
        w.programFolder = ctx_.programFolder;
        TFormWizard wizard(ctx_.mainWindow ? static_cast<QWidget*>(ctx_.mainWindow->Window()) : nullptr, w);
        wizard.SetStorage(&answers_);
        wizard.SetVersionText(ctx_.programVersion);
        AddSetupPanels(wizard);
        wizard.resize(600, 420);
        if (QScreen* screen = QGuiApplication::primaryScreen()) {
            const QRect g = screen->geometry();
            wizard.move(g.left() + (g.width() - wizard.width()) / 2, g.top() + (g.height() - wizard.height()) / 2);
        }
        InstallWizardAnswersFromEnvironment(wizard);
        return wizard.ShowModal() == TWizardResult::OK;
    }

private:
    TPartContext ctx_;
    TKestruneUserDataStorage& answers_;
};

// ---- caption band ------------------------------------------------------------------------------

class TCaptionPart : public ICaptionFrame {
public:
    TCaptionPart(QWidget* parent, TKestruneLangPack* lang) : frame_(new TFrameCaption(parent, textsOf(lang))) {
        frame_->setObjectName("FrameCaption");
    }
    ~TCaptionPart() override { delete frame_; }
    NativeWidget Widget() override { return frame_; }
    void SetCompany(const std::string& t) override { frame_->SetCompany(t); }
    void SetTitle(const std::string& t) override { frame_->SetTitle(t); }
    void SetUserInfo(const std::string& t) override { frame_->SetUserInfo(t); }
    void SetVersion(const std::string& t) override { frame_->SetVersion(t); }
    void RefreshTexts() override { frame_->RefreshTexts(); }

private:
    TFrameCaption* frame_;
};

// ---- trace view with the support mail ------------------------------------------------------------

class TTraceViewPart : public ITraceView {
public:
    TTraceViewPart(QWidget* page, const TPartContext& ctx) : view_(new TFrameTrace(page)) {
        view_->GetText = textsOf(ctx.langPack);
        view_->List = TraceList;
        view_->Dialogs = &uiDialogs().Boxes();
        auto storage = ctx.storage;
        view_->MailSettings = [storage] {
            TTraceMailSettings s;
            s.SupportMailbox = defaults::get(defaults::Key::SupportMailbox);
            if (storage) {
                s.CustomerNumber = storage().ReadString("CUSTOMER_NUMBER", "");
                s.Bid = storage().ReadString("BID", "");
            }
            return s;
        };
    }
    ~TTraceViewPart() override { delete view_; }
    NativeWidget Widget() override { return view_; }
    void AddLine(const std::string& t, const std::string& ty, bool b) override { view_->AddLine(t, ty, b); }
    void LoadLines(const TTraceList& list) override { view_->LoadLines(list); }

private:
    TFrameTrace* view_;
};

// ---- tray ------------------------------------------------------------------------------------------

class TTrayPart : public ITrayModule {
public:
    TTrayPart()
        : tray_(std::make_unique<TDmTray>(nullptr, [this](const std::string& t, const std::string& ty, bool b) {
              if (OnTrace) OnTrace(t, ty, b);
          })) {
        QObject::connect(tray_->trayMenu(), &QMenu::aboutToShow, tray_.get(), [this] {
            if (OnMenuPopup) OnMenuPopup();
            RefreshMenu();
        });
    }
    bool TrayAvailable() const override { return tray_->TrayAvailable(); }
    void SetDefaultHint(const std::string& text) override { tray_->SetDefaultHint(text); }
    bool ShowStatus(int index, const std::string& hint) override { return tray_->ShowStatus(index, hint); }
    void AddMenuItems(const std::vector<TTrayMenuItem>& items) override {
        QMenu staging;
        for (const TTrayMenuItem& it : items) {
            QAction* a = it.separator ? staging.addSeparator() : staging.addAction(QString());
            a->setParent(tray_->trayMenu());  // the staging menu goes, its actions stay
            a->setObjectName(q(it.name));
            if (!it.separator && it.onClick) QObject::connect(a, &QAction::triggered, tray_.get(), it.onClick);
            if (it.isDefault) staging.setDefaultAction(a);
            actions_.push_back({a, it});
        }
        tray_->TakeMenuItems(&staging);  // moves them behind the tray's own items and a separator
        RefreshMenu();
    }
    void RefreshMenu() override {
        for (auto& [a, it] : actions_) {
            if (it.separator) continue;
            if (it.caption) a->setText(q(it.caption()));
            if (it.enabled) a->setEnabled(it.enabled());
        }
    }

private:
    std::unique_ptr<TDmTray> tray_;
    std::vector<std::pair<QAction*, TTrayMenuItem>> actions_;
};

// ---- preferences page -------------------------------------------------------------------------

class TPrefsPart : public IPrefsFrame, public IPrefsHost {
public:
    TPrefsPart(QWidget* page, const TPartContext& ctx) : win_(ctx.mainWindow) {
        TFramePrefsContext pc;
        pc.loop = ctx.loop;
        pc.host = this;
        pc.langPack = ctx.langPack;
        pc.storage = ctx.storage;
        pc.replaceStorage = ctx.replaceStorage;
        pc.programPath = ctx.programPath;
        for (int i = 1; i <= TKestruneParams::ParamCount(); ++i) pc.programArgs.push_back(TKestruneParams::ParamText(i));
        pc.programVersion = ctx.programVersion;
        pc.userAgent = ctx.agentText;
        frame_ = new TFramePrefs(page, std::move(pc));
        frame_->OnTrace = [this](const std::string& t, const std::string& ty, bool b) {
            if (OnTrace) OnTrace(t, ty, b);
        };
        frame_->OnEditingChanged = [this](bool editing) {
            if (OnEditingChanged) OnEditingChanged(editing);
        };
    }
    ~TPrefsPart() override { delete frame_; }
    NativeWidget Widget() override { return frame_; }
    bool Editing() const override { return frame_->Editing(); }
    // Escape and the other ways out of editing also stop a running connection test.
    void LeaveEditing() override {
        frame_->AbortTest();
        frame_->LeaveEditing();
    }
    void PressFindConnection() override { frame_->PressFindConnection(); }
    void RefreshTexts() override { frame_->SetTexts(); }

    void PostMainMessage(unsigned m, std::intptr_t w, std::intptr_t l) override {
        if (win_) win_->PostMessage(m, w, l);
    }
    void SendMainMessage(unsigned m, std::intptr_t w, std::intptr_t l) override {
        if (win_) win_->SendMessage(m, w, l);
    }

private:
    IMainWindow* win_;
    TFramePrefs* frame_;
};

// ---- installation steps -------------------------------------------------------------------------

class TInstallDialogsOnForm : public IInstallDialogs {
public:
    explicit TInstallDialogsOnForm(IFormDialogs* d) : d_(d) {}
    TInstallDlgResult MessageDlg(const std::string& text, TInstallDlgKind kind, TInstallDlgButtons buttons) override {
        if (!d_) return TInstallDlgResult::None;
        static const TDlgKind kinds[] = {TDlgKind::Information, TDlgKind::Warning, TDlgKind::Error, TDlgKind::Confirmation};
        TDlgResult r = d_->MessageDlg(text, kinds[static_cast<int>(kind)],
                                      buttons == TInstallDlgButtons::YesNo ? TDlgButtons::YesNo : TDlgButtons::Ok);
        switch (r) {
            case TDlgResult::Ok: return TInstallDlgResult::OK;
            case TDlgResult::Cancel: return TInstallDlgResult::Cancel;
            case TDlgResult::Yes: return TInstallDlgResult::Yes;
            case TDlgResult::No: return TInstallDlgResult::No;
            default: return TInstallDlgResult::None;
        }
    }

private:
    IFormDialogs* d_;
};

// "Please wait" while a folder on a slow or network drive appears.
class TSearchDirWindow : public TFormSearchDirView {
public:
    TSearchDirWindow() { clock_.start(); }
    std::int64_t NowMs() override { return clock_.elapsed(); }
    void Prepare(const std::string& caption, const std::string& path) override {
        dlg_ = std::make_unique<QDialog>();
        dlg_->setObjectName("TFormSearchDir");
        auto* lay = new QVBoxLayout(dlg_.get());
        auto* label = new QLabel(q(path), dlg_.get());
        auto* cancel = new QPushButton(QObject::tr("Cancel"), dlg_.get());
        lay->addWidget(label);
        lay->addWidget(cancel);
        QObject::connect(cancel, &QPushButton::clicked, dlg_.get(), [this] { cancelled_ = true; });
        dlg_->setWindowTitle(q(caption));
    }
    void ShowWindow() override {
        if (dlg_) dlg_->show();
    }
    void SetCaption(const std::string& caption) override {
        if (dlg_) dlg_->setWindowTitle(q(caption));
    }
    bool WaitMs(int ms) override {
        QEventLoop wait;
        QTimer::singleShot(ms, &wait, &QEventLoop::quit);
        wait.exec();
        return !cancelled_;
    }
    void CloseWindow() override { dlg_.reset(); }

private:
    QElapsedTimer clock_;
    std::unique_ptr<QDialog> dlg_;
    bool cancelled_ = false;
};

class TInstallerPart : public IInstaller {
public:
    explicit TInstallerPart(const TPartContext& ctx) : ctx_(ctx), dialogs_(ctx.dialogs) {
        inst_.LangPack = ctx.langPack;
        inst_.Dialogs = &dialogs_;
        IMainWindow* win = ctx.mainWindow;
        if (win) {
            inst_.OnTraceMessage = [win](const std::string& t, const std::string& ty, bool b) { win->TraceMessage(t, ty, b); };
            inst_.OnQuitApplication = [win] { win->QuitApplication(); };
        }
    }
    bool WaitForFolder(const std::string& folder) override {
        TSearchDirWindow view;
        return ka::WaitForFolder(folder, view);
    }
    void Uninstall() override { bind().Uninstall(); }
    void CreateDesktopLink(const std::string& installFolder) override {
        TKestruneInstaller& i = bind();
        i.CreateShellLink(TKestruneInstaller::DesktopFolder(), "KA Login", installFolder + i.ProgramFileName(), {});
    }
    bool CreateUninstallInfo(const std::string& folder, const std::string& fileName, bool force) override {
        return bind().CreateUninstallInfo(folder, fileName, force);
    }
    void CreateProgramLinks(const std::string& folder, const std::string& fileName) override {
        bind().CreateProgramLinks(folder, fileName);
    }
    void CreateNetworkPrefsFile(const std::string& path, TKestruneUserDataStorage& answers) override {
        bind().CreateNetworkPrefsFile(path, answers);
    }
    void SetAutostart(bool enabled) override { bind().SetAutostart(enabled); }
    bool InstallCleanup(const std::string& installFolder, bool forceCopy) override {
        return bind().InstallCleanup(installFolder, TKestruneInstaller::DesktopFolder(), forceCopy);
    }
    void EnsureNetworkPrefsFile() override { bind().EnsureNetworkPrefsFile(); }
    void CleanupLeftoverFile(const std::string& path) override { bind().CleanupLeftoverFile(path); }
    std::string ProgramFileName() const override { return inst_.ProgramFileName(); }

private:
    // The window may have replaced its storage since the last call: always use the current one.
    TKestruneInstaller& bind() {
        inst_.Storage = ctx_.storage ? &ctx_.storage() : nullptr;
        return inst_;
    }
    TPartContext ctx_;
    TInstallDialogsOnForm dialogs_;
    TKestruneInstaller inst_;
};

}  // namespace

void AddProductParts(FormParts& parts) {
    if (!parts.dialogs) parts.dialogs = &uiDialogs();
    if (!GetMessageDialogs()) SetMessageDialogs(&uiMessageDialogs());
    if (!parts.setupWizard)
        parts.setupWizard = [](const TPartContext& ctx, TKestruneUserDataStorage& answers) -> std::unique_ptr<ISetupWizard> {
            return std::make_unique<TSetupWizardPart>(ctx, answers);
        };
    if (!parts.caption)
        parts.caption = [](const TPartContext& ctx, NativeWidget parent) -> std::unique_ptr<ICaptionFrame> {
            return std::make_unique<TCaptionPart>(static_cast<QWidget*>(parent), ctx.langPack);
        };
    if (!parts.traceView)
        parts.traceView = [](const TPartContext& ctx, NativeWidget page) -> std::unique_ptr<ITraceView> {
            return std::make_unique<TTraceViewPart>(static_cast<QWidget*>(page), ctx);
        };
    if (!parts.tray) parts.tray = [](const TPartContext&) -> std::unique_ptr<ITrayModule> { return std::make_unique<TTrayPart>(); };
    if (!parts.shell) parts.shell = [](const TPartContext&) -> std::unique_ptr<ILoginShell> { return std::make_unique<TSystemLoginShell>(); };
    if (!parts.loginDialog)
        parts.loginDialog = [](const TPartContext& ctx) -> std::unique_ptr<ILoginDialog> {
            return std::make_unique<TLoginDialogQt>(ctx.mainWindow ? ctx.mainWindow->Window() : nullptr, textsOf(ctx.langPack));
        };
    if (!parts.loginController)
        parts.loginController = [](const TPartContext& ctx) -> std::unique_ptr<ILoginController> {
            return std::make_unique<TLoginPart>(ctx, KestruneHttpLoaderFactory(*ctx.loop));
        };
    if (!parts.prefsFrame)
        parts.prefsFrame = [](const TPartContext& ctx, NativeWidget page) -> std::unique_ptr<IPrefsFrame> {
            return std::make_unique<TPrefsPart>(static_cast<QWidget*>(page), ctx);
        };
    if (!parts.installer)
        parts.installer = [](const TPartContext& ctx) -> std::unique_ptr<IInstaller> { return std::make_unique<TInstallerPart>(ctx); };
}

}  // namespace ka
