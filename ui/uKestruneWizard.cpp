#include "ui/uKestruneWizard.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>
#include <cstdlib>

#include "app/uTraceList.h"
#include "platform/Mail.h"
#include "settings/Defaults.h"
#include "settings/uKestruneUserDataStorage.h"
#include "settings/uLangPack.h"
#include "ui/EmgPanel.h"
#include "ui/IMessageDialogs.h"
#include "ui/uArtwork.h"
#include "ui/uFrameCustomPrefPanel.h"
#include "ui/uTraceMail.h"
#include "ui/uWizardPanels.h"

namespace ka {

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

std::string lowerAscii(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// Only addresses of these kinds are handed to the program registered for them: the texts come
// from the language packs, and a file path or a command there must not be opened.
bool openableAddress(const std::string& url) {
    const std::string l = lowerAscii(url);
    return l.rfind("http://", 0) == 0 || l.rfind("https://", 0) == 0 || l.rfind("mailto:", 0) == 0;
}

}  // namespace

// ---- defaults -----------------------------------------------------------------------------------

std::string DefaultInstallFolder() {
    std::string data = GetSpecialFolder(sfLocalAppData);
    if (data.empty() || data == "/") {
        const char* home = std::getenv("HOME");
        data = std::string(home && *home ? home : "/tmp") + "/.local/share/";
    }
    if (data.back() != '/') data += '/';
    return data + "ferlane/";
}

int PrimaryLanguageOfLocale(const std::string& localeName) {
    std::string lang;
    for (char c : localeName) {
        if (c == '_' || c == '.' || c == '@' || c == '-') break;
        lang += c;
    }
    lang = lowerAscii(lang);
    static const std::pair<const char*, int> table[] = {
        {"bg", 2},  {"cs", 5},  {"da", 6},  {"de", 7},  {"el", 8},  {"en", 9},  {"es", 10}, {"fi", 11},
        {"fr", 12}, {"hu", 14}, {"it", 16}, {"nl", 19}, {"no", 20}, {"nb", 20}, {"nn", 20}, {"pl", 21},
        {"pt", 22}, {"ro", 24}, {"ru", 25}, {"hr", 26}, {"sr", 26}, {"bs", 26}, {"sk", 27}, {"sv", 29},
        {"tr", 31}, {"sl", 36}, {"lt", 39},
    };
    for (const auto& [code, number] : table)
        if (lang == code) return number;
    return 0;
}

int UserPrimaryLanguage() {
    for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* v = std::getenv(var);
        if (v && *v) return PrimaryLanguageOfLocale(v);
    }
    return 0;
}

// ---- left column ----------------------------------------------------------------------------------

TPanelBackgrounded::TPanelBackgrounded(QWidget* parent) : QFrame(parent) {
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    setAutoFillBackground(false);
}

void TPanelBackgrounded::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QRect r = rect();
    QPixmap bg = ui::ArtPixmap(ui::Art::CaptionBackground, r.size(), devicePixelRatioF());
    if (!bg.isNull()) {
        p.drawPixmap(r, bg);
        // washed out towards white, so that the column's dark text stays readable
        p.fillRect(r, QColor(255, 255, 255, 210));
    }
    // sunken frame of width 1
    const QPalette& pal = palette();
    p.setPen(pal.color(QPalette::Dark));
    p.drawLine(r.topLeft(), r.topRight());
    p.drawLine(r.topLeft(), r.bottomLeft());
    p.setPen(pal.color(QPalette::Light));
    p.drawLine(r.bottomLeft(), r.bottomRight());
    p.drawLine(r.topRight(), r.bottomRight());
}

// ---- the wizard -----------------------------------------------------------------------------------

TFormWizard::TFormWizard(QWidget* parent, TWizardContext ctx) : QDialog(parent), ctx_(std::move(ctx)) {
    Trace("STARTING WIZARD", kTracePlain, true);
    setObjectName("TFormWizard");
    setWindowTitle("Velmora - KA Login");
    setWindowFlag(Qt::Tool, true);
    setSizeGripEnabled(true);
    resize(600, 420);

    auto* root = new QHBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    try {
        leftColumn_ = new TPanelBackgrounded(this);
        leftColumn_->setObjectName("PanelLeft");
        leftColumn_->setFixedWidth(kLeftColumnWidth);
        QPalette pal = leftColumn_->palette();
        pal.setColor(QPalette::Window, Qt::white);
        leftColumn_->setPalette(pal);
        QFont small = leftColumn_->font();
        small.setPointSizeF(small.pointSizeF() * 0.85);
        leftColumn_->setFont(small);
        auto* col = new QVBoxLayout(leftColumn_);
        col->setContentsMargins(6, 8, 4, 4);
        col->setSpacing(2);
        imgLogo_ = new QLabel(leftColumn_);
        imgLogo_->setPixmap(ui::ArtPixmap(ui::Art::Logo, QSize(64, 64), devicePixelRatioF()));
        col->addWidget(imgLogo_, 0, Qt::AlignHCenter);
        col->addSpacing(8);
        auto label = [&](const char* name, bool bold = false) {
            auto* l = new QLabel(leftColumn_);
            l->setObjectName(name);
            l->setWordWrap(true);
            if (bold) {
                QFont f = l->font();
                f.setBold(true);
                l->setFont(f);
            }
            col->addWidget(l);
            return l;
        };
        labelCompany_ = label("labelCompany", true);
        labelStreet_ = label("labelStreet");
        labelCity_ = label("labelCity");
        col->addSpacing(6);
        labelTelCaption_ = label("labelTelCaption");
        labelTel_ = label("labelTel");
        labelFaxCaption_ = label("labelFaxCaption");
        labelFax_ = label("labelFax");
        labelWebCaption_ = label("labelWebCaption");
        labelWeb_ = label("labelWeb");
        labelMailCaption_ = label("labelMailCaption");
        labelMail_ = label("labelMail");
        for (QLabel* l : {labelWeb_, labelMail_}) {
            QFont f = l->font();
            f.setUnderline(true);
            l->setFont(f);
            l->setCursor(Qt::PointingHandCursor);
            l->installEventFilter(this);
        }
        col->addStretch(1);
        // at the bottom of the column, 4 pixels above its edge (the layout's bottom margin)
        labelVersion_ = label("labelVersion");
    } catch (const std::exception& e) {
        Trace(e.what(), kTraceError, true);
        MessageDlg(std::string("ERROR: ") + e.what(), TMsgDlgType::mtInformation, TMsgDlgButtons::mbOK);
    }
    root->addWidget(leftColumn_);

    auto* body = new QWidget(this);
    body->setObjectName("PanelBody");
    auto* bodyLay = new QVBoxLayout(body);
    bodyLay->setContentsMargins(0, 0, 0, 0);
    bodyLay->setSpacing(0);

    panelCaption_ = new QLabel(body);
    panelCaption_->setObjectName("panelCaption");
    {
        QFont f("Arial");
        f.setBold(true);
        f.setPointSize(11);
        panelCaption_->setFont(f);
        panelCaption_->setAutoFillBackground(true);
        QPalette pal = panelCaption_->palette();
        pal.setColor(QPalette::Window, pal.color(QPalette::Inactive, QPalette::Highlight).lighter(130));
        pal.setColor(QPalette::WindowText, pal.color(QPalette::HighlightedText));
        panelCaption_->setPalette(pal);
        panelCaption_->setContentsMargins(8, 6, 8, 6);
    }
    bodyLay->addWidget(panelCaption_);

    panelWarning_ = new QWidget(body);
    panelWarning_->setObjectName("PanelWarning");
    panelWarning_->setAutoFillBackground(true);
    {
        QPalette pal = panelWarning_->palette();
        pal.setColor(QPalette::Window, pal.color(QPalette::ToolTipBase));
        pal.setColor(QPalette::WindowText, pal.color(QPalette::ToolTipText));
        panelWarning_->setPalette(pal);
    }
    auto* warnLay = new QHBoxLayout(panelWarning_);
    warnLay->setContentsMargins(8, 4, 8, 4);
    staticText1_ = new QLabel(panelWarning_);
    staticText1_->setObjectName("StaticText1");
    staticText1_->setWordWrap(true);
    warnLay->addWidget(staticText1_);
    panelWarning_->setVisible(false);
    bodyLay->addWidget(panelWarning_);

    panelCanvas_ = new QWidget(body);
    panelCanvas_->setObjectName("PanelCanvas");
    canvasLayout_ = new QVBoxLayout(panelCanvas_);
    canvasLayout_->setContentsMargins(8, 8, 8, 8);
    bodyLay->addWidget(panelCanvas_, 1);

    panelNavigator_ = new QWidget(body);
    panelNavigator_->setObjectName("panelNavigator");
    panelNavigator_->installEventFilter(this);
    auto* nav = new QHBoxLayout(panelNavigator_);
    nav->setContentsMargins(8, 4, 8, 8);
    auto navButton = [&](const char* name) {
        auto* b = new QToolButton(panelNavigator_);
        b->setObjectName(name);
        b->setIconSize(QSize(24, 24));
        b->setAutoRaise(false);
        return b;
    };
    btnPrev_ = navButton("btnPrev");
    btnTraceView_ = navButton("btnTraceView");
    btnTraceSend_ = navButton("btnTraceSend");
    btnNext_ = navButton("btnNext");
    btnTraceView_->setIcon(style()->standardIcon(QStyle::SP_FileDialogContentsView));
    btnTraceSend_->setIcon(ui::ArtIcon(ui::Art::SendMail));
    btnTraceView_->setVisible(false);
    btnTraceSend_->setVisible(false);
    nav->addWidget(btnPrev_);
    nav->addStretch(1);
    nav->addWidget(btnTraceView_);
    nav->addWidget(btnTraceSend_);
    nav->addStretch(1);
    nav->addWidget(btnNext_);
    bodyLay->addWidget(panelNavigator_);
    root->addWidget(body, 1);

    connect(btnNext_, &QToolButton::clicked, this, [this] { PressNext(); });
    connect(btnPrev_, &QToolButton::clicked, this, [this] { PressPrev(); });
    connect(btnTraceView_, &QToolButton::clicked, this, [this] { TraceView(); });
    connect(btnTraceSend_, &QToolButton::clicked, this, [this] { TraceSend(); });

    if (ctx_.langPack) {
        ctx_.langPack->AddLangListener<&TFormWizard::langChanged>(this);
        langRegistered_ = true;
    }
    SetTexts();
    UpdateButtons(0);
}

TFormWizard::~TFormWizard() {
    freeCurrent();
    if (langRegistered_ && ctx_.langPack) ctx_.langPack->RemoveLangListener<&TFormWizard::langChanged>(this);
    panels_.clear();
    Trace("WIZARD CLOSED", kTracePlain, true);
}

std::string TFormWizard::text(const std::string& key) const { return ctx_.langPack ? ctx_.langPack->GetText(key) : key; }

void TFormWizard::langChanged(TKestruneLangPack&) { SetTexts(); }

void TFormWizard::SetTexts() {
    labelCompany_->setText(q(text("INFO_TXT_COMPANY")));
    labelStreet_->setText(q(text("INFO_TXT_STREET")));
    labelCity_->setText(q(text("INFO_TXT_CITY")));
    labelTel_->setText(q(text("INFO_TXT_TEL")));
    labelFax_->setText(q(text("INFO_TXT_FAX")));
    labelWeb_->setText(q(text("INFO_HOMEPAGE")));
    labelMail_->setText(q(text("INFO_EMAIL")));
    labelTelCaption_->setText(q(text("INFO_LABEL_TEL")));
    labelFaxCaption_->setText(q(text("INFO_LABEL_FAX")));
    labelWebCaption_->setText(q(text("INFO_LABEL_WEB")));
    labelMailCaption_->setText(q(text("INFO_LABEL_MAIL")));
    btnTraceView_->setToolTip(q(text("BTN_TRACE_SHOW")));
    btnTraceSend_->setToolTip(q(text("BTN_TRACE_MAIL")));
    btnNext_->setToolTip(q(text("BTN_NEXT")));
    btnPrev_->setToolTip(q(text("BTN_PREV")));
}

void TFormWizard::SetVersionText(const std::string& t) { labelVersion_->setText(q(t)); }

void TFormWizard::openAddress(const std::string& key) {
    std::string url = text(key);
    if (url.empty() || url.rfind("ERR_LANG:", 0) == 0) url = defaults::homepageUrl();
    if (!openableAddress(url)) {
        Trace("NOT AN ADDRESS: " + url, kTraceWarning, true);
        return;
    }
    if (ctx_.openUrl)
        ctx_.openUrl(url);
    else
        platform::mail::openWithRegisteredProgram(url);
}

bool TFormWizard::eventFilter(QObject* watched, QEvent* e) {
    if (e->type() == QEvent::MouseButtonRelease) {
        if (watched == labelWeb_) {
            openAddress("URL_HOMEPAGE");
            return true;
        }
        if (watched == labelMail_) {
            openAddress("URL_EMAIL");
            return true;
        }
    }
    if (watched == panelNavigator_ && e->type() == QEvent::MouseButtonPress) ShowTraceButtons();
    return QDialog::eventFilter(watched, e);
}

// ---- panels ---------------------------------------------------------------------------------------

bool TFormWizard::CurrentPanelShown() const { return current_ && !current_->isHidden(); }

void TFormWizard::showInfo() { panelCaption_->setText(current_ ? current_->Info() : QString()); }

void TFormWizard::showWarning() {
    const QString w = current_ ? current_->Warning() : QString();
    staticText1_->setText(w);
    panelWarning_->setVisible(!w.isEmpty());
}

void TFormWizard::updateNavigation() {
    if (!current_) return;
    btnNext_->setEnabled(current_->CanContinue());
    btnPrev_->setEnabled(current_->CanPrevious());
}

void TFormWizard::ShowTraceButtons() {
    btnTraceView_->setVisible(true);
    btnTraceSend_->setVisible(true);
}

void TFormWizard::freeCurrent() {
    if (!current_) return;
    TFrameCustomPrefPanel* p = current_;
    current_ = nullptr;
    p->UnregisterLangListener();
    canvasLayout_->removeWidget(p);
    delete p;
}

bool TFormWizard::Step(int delta) {
    // 1. leave the current panel
    if (current_) {
        if (delta > 0 && !current_->Commit()) {
            // it refuses to be left: it stays (and is shown, even when the express setup had
            // skipped it) and tells the user why itself
            if (current_->isHidden()) current_->show();
            return false;
        }
        freeCurrent();
    }
    // 2.
    const bool expert = storage_ && storage_->ReadBool("__EXPERT", false);
    // 3.
    index_ += delta;
    if (index_ < 0 || index_ >= PanelCount()) return false;
    // 4. enter the panel at index
    TFrameCustomPrefPanel* p = panels_[static_cast<std::size_t>(index_)]->Create(panelCanvas_, ctx_);
    p->hide();
    p->OnInfoChanged = [this](TFrameCustomPrefPanel&) { showInfo(); };
    p->OnWarningChanged = [this](TFrameCustomPrefPanel&) { showWarning(); };
    p->OnException = [this](TFrameCustomPrefPanel&) { ShowTraceButtons(); };
    current_ = p;
    showWarning();
    canvasLayout_->addWidget(p);
    showInfo();
    p->OnStateChanged = [this](TFrameCustomPrefPanel&) { updateNavigation(); };
    updateNavigation();
    bool skip = false;
    if (!expert) {
        // 5. express: the panel answers for itself when it can
        p->SetIniFile(storage_);
        if (current_ != p) return false;  // freed meanwhile
        if (!p->Express())
            p->show();
        else
            skip = true;
    } else {
        // 6. expert: every panel is shown
        p->show();
        p->SetIniFile(storage_);
    }
    return skip;
}

void TFormWizard::PressNext() {
    while (Step(+1)) {
    }
    if (index_ >= PanelCount()) {
        UpdateButtons(index_);
        finish(TWizardResult::OK);
        return;
    }
    UpdateButtons(index_);
    if (OnPanelEntered) OnPanelEntered(*this);
}

void TFormWizard::PressPrev() {
    while (Step(-1)) {
    }
    if (index_ < 0) {
        UpdateButtons(index_);
        finish(TWizardResult::Abort);
        return;
    }
    UpdateButtons(index_);
    if (OnPanelEntered) OnPanelEntered(*this);
}

int TFormWizard::ImageIndexOf(const QToolButton* button) { return button->property("imageIndex").toInt(); }

void TFormWizard::setImage(QToolButton* b, int index) {
    b->setProperty("imageIndex", index);
    QStyle::StandardPixmap sp = QStyle::SP_ArrowForward;
    switch (index) {
        case kImgPrevFirst: sp = QStyle::SP_DialogCancelButton; break;
        case kImgFinish: sp = QStyle::SP_DialogApplyButton; break;
        case kImgNext: sp = QStyle::SP_ArrowForward; break;
        case kImgPrev: sp = QStyle::SP_ArrowBack; break;
        default: break;
    }
    b->setIcon(style()->standardIcon(sp));
}

void TFormWizard::UpdateButtons(int index) {
    setImage(btnPrev_, index == 0 ? kImgPrevFirst : kImgPrev);
    setImage(btnNext_, index == PanelCount() - 1 ? kImgFinish : kImgNext);
}

void TFormWizard::finish(TWizardResult r) {
    result_ = r;
    done(r == TWizardResult::OK ? QDialog::Accepted : QDialog::Rejected);
}

void TFormWizard::Begin() {
    result_ = TWizardResult::None;
    PressNext();
}

TWizardResult TFormWizard::ShowModal() {
    Begin();
    if (result_ == TWizardResult::None) exec();
    if (result_ == TWizardResult::None) result_ = TWizardResult::Cancel;
    freeCurrent();
    return result_;
}

bool TFormWizard::closeRequested() {
    if (result_ != TWizardResult::None) return true;
    // a connection test pumps the messages of this window: the panel must not go away under it
    if (auto* proxy = qobject_cast<TPrefPanelProxy*>(current_.data()); proxy && proxy->Testing()) return false;
    if (current_ && index_ == PanelCount() - 1) {
        // closing on the last panel finishes the wizard; its answer is stored as by "next"
        current_->Commit();
        result_ = TWizardResult::OK;
        setResult(QDialog::Accepted);
    } else {
        result_ = TWizardResult::Cancel;
        setResult(QDialog::Rejected);
    }
    return true;
}

void TFormWizard::closeEvent(QCloseEvent* e) {
    if (!closeRequested()) {
        e->ignore();
        return;
    }
    QDialog::closeEvent(e);
}

void TFormWizard::reject() {
    // Escape and the window's close button
    if (!closeRequested()) return;
    done(result_ == TWizardResult::OK ? QDialog::Accepted : QDialog::Rejected);
}

// ---- trace buttons --------------------------------------------------------------------------------

void TFormWizard::TraceView() {
    if (!TraceList) return;
    const std::string file = TraceList->FileName;
    if (file.empty() || !TraceList->SaveToFile(file)) {
        Trace("CANNOT WRITE TRACE FILE: " + file, kTraceWarning, true);
        return;
    }
    if (!platform::mail::openWithRegisteredProgram(file)) Trace("CANNOT OPEN TRACE FILE: " + file, kTraceWarning, true);
}

void TFormWizard::TraceSend() {
    TEmg emg;
    emg.OnBusyCursor = [](bool busy) {
        if (busy)
            QApplication::setOverrideCursor(Qt::WaitCursor);
        else
            QApplication::restoreOverrideCursor();
    };
    emg.Runner = platform::mail::processRunner(8000, [] { QApplication::processEvents(QEventLoop::ExcludeUserInputEvents); });
    TTraceMailSettings settings;
    settings.SupportMailbox = defaults::supportMailbox();
    settings.WizardVariant = true;  // subject "[KAO-TRACE]" alone
    TTraceMailContext context;
    context.List = TraceList;
    context.GetText = [this](const std::string& key) { return text(key); };
    context.OnTrace = [](const std::string& t, const std::string& ty, bool b) { Trace(t, ty, b); };
    ka::SendTraceMail(emg, settings, context);
}

void AddSetupPanels(TFormWizard& wizard) {
    wizard.AddPanel<TPrefPanelLangGrp>();
    wizard.AddPanel<TPrefPanelLicense>();
    wizard.AddPanel<TPrefPanelSetupTyp>();
    wizard.AddPanel<TPrefPanelInstDir>();
    wizard.AddPanel<TPrefPanelProxy>();
    wizard.AddPanel<TPrefPanelFinal>();
}

}  // namespace ka
