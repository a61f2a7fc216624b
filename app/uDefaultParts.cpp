#include "app/uDefaultParts.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScrollBar>
#include <QSystemTrayIcon>
#include <QVBoxLayout>
#include <memory>

#include "app/uFormPassword.h"
#include "settings/uLangPack.h"

namespace ka {

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

std::function<bool()>& trayProbe() {
    static std::function<bool()> probe;
    return probe;
}

// ---- trace page -------------------------------------------------------------------------------------

class TDefaultTraceView : public ITraceView {
public:
    explicit TDefaultTraceView(QWidget* page) : memo_(new QPlainTextEdit(page)) {
        memo_->setObjectName("memoTrace");
        memo_->setReadOnly(true);
        memo_->setLineWrapMode(QPlainTextEdit::NoWrap);
        memo_->setMaximumBlockCount(static_cast<int>(TTraceList::kMaxEntries));
        QFont f("Monospace");
        f.setStyleHint(QFont::TypeWriter);
        memo_->setFont(f);
    }
    ~TDefaultTraceView() override { delete memo_.data(); }
    NativeWidget Widget() override { return memo_.data(); }
    void AddLine(const std::string& sText, const std::string& sMsgType, bool bPadBlock) override {
        try {
            std::string line = Trace(sText, sMsgType, bPadBlock);
            if (memo_) memo_->appendPlainText(q(line.substr(0, 20000)));
        } catch (...) {
        }
    }
    void LoadLines(const TTraceList& list) override {
        if (!memo_) return;
        QStringList lines;
        for (const auto& l : list.Lines()) lines << q(l);
        memo_->setPlainText(lines.join('\n'));
        memo_->verticalScrollBar()->setValue(memo_->verticalScrollBar()->maximum());
    }

private:
    QPointer<QPlainTextEdit> memo_;
};

// ---- caption band -------------------------------------------------------------------------------------

class TDefaultCaption : public ICaptionFrame {
public:
    TDefaultCaption(QWidget* parent, TKestruneLangPack* lang) : lang_(lang), label_(new QLabel(parent)) {
        label_->setObjectName("FrameCaption");
        label_->setTextFormat(Qt::PlainText);
        label_->setMargin(8);
        label_->setStyleSheet("background-color: rgb(12, 51, 142); color: white;");
    }
    ~TDefaultCaption() override { delete label_.data(); }
    NativeWidget Widget() override { return label_.data(); }
    void SetCompany(const std::string& text) override { company_ = text, show(); }
    void SetTitle(const std::string& text) override {
        // "&&" stands for one "&".
        title_.clear();
        for (std::size_t i = 0; i < text.size(); ++i) {
            title_ += text[i];
            if (text[i] == '&' && i + 1 < text.size() && text[i + 1] == '&') ++i;
        }
        show();
    }
    void SetUserInfo(const std::string& text) override { user_ = text, show(); }
    void SetVersion(const std::string& text) override { version_ = text, show(); }
    void RefreshTexts() override { show(); }

private:
    void show() {
        if (!label_) return;
        std::string v = lang_ ? lang_->GetText("VERSION") : std::string("VERSION");
        label_->setText(q(title_ + "  —  " + company_ + "\n" + user_ + (user_.empty() ? "" : "   ") + v + " " + version_));
    }
    TKestruneLangPack* lang_;
    QPointer<QLabel> label_;
    std::string company_, title_, user_, version_;
};

// ---- tray icon ------------------------------------------------------------------------------------------

QIcon trayPicture(int index) {
    static const QColor colours[] = {QColor(12, 51, 142), QColor(200, 30, 30), QColor(230, 160, 0), QColor(20, 140, 60)};
    QPixmap pm(64, 64);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(colours[index]);
    p.setPen(Qt::NoPen);
    p.drawEllipse(4, 4, 56, 56);
    p.setPen(Qt::white);
    QFont f = p.font();
    f.setBold(true);
    f.setPixelSize(30);
    p.setFont(f);
    p.drawText(pm.rect(), Qt::AlignCenter, "KA");
    return QIcon(pm);
}

class TDefaultTray : public ITrayModule {
public:
    TDefaultTray() : menu_(std::make_unique<QMenu>()) {
        menu_->setObjectName("trayMenu");
        available_ = trayProbe() ? trayProbe()() : QSystemTrayIcon::isSystemTrayAvailable();
        icon_ = std::make_unique<QSystemTrayIcon>(trayPicture(0));
        icon_->setContextMenu(menu_.get());
        QObject::connect(menu_.get(), &QMenu::aboutToShow, menu_.get(), [this] {
            if (OnMenuPopup) OnMenuPopup();
            RefreshMenu();
        });
        QObject::connect(icon_.get(), &QSystemTrayIcon::activated, menu_.get(), [this](QSystemTrayIcon::ActivationReason r) {
            if (r == QSystemTrayIcon::DoubleClick && menu_->defaultAction()) menu_->defaultAction()->trigger();
        });
        if (available_) icon_->show();
    }
    bool TrayAvailable() const override { return available_; }
    void SetDefaultHint(const std::string& text) override {
        defaultHint_ = text;
        icon_->setToolTip(q(text.substr(0, 63)));
    }
    bool ShowStatus(int index, const std::string& hint) override {
        const std::string& text = hint.empty() ? defaultHint_ : hint;
        bool known = index < 4;
        icon_->setIcon(trayPicture(index >= 0 && known ? index : 0));
        icon_->setToolTip(q(text.substr(0, 63)));
        return known;
    }
    void AddMenuItems(const std::vector<TTrayMenuItem>& items) override {
        if (!menu_->actions().isEmpty()) menu_->addSeparator();
        for (const TTrayMenuItem& it : items) {
            QAction* a = it.separator ? menu_->addSeparator() : menu_->addAction(QString());
            a->setObjectName(q(it.name));
            if (!it.separator && it.onClick) QObject::connect(a, &QAction::triggered, menu_.get(), it.onClick);
            if (it.isDefault) {
                menu_->setDefaultAction(a);
                QFont f = a->font();
                f.setBold(true);
                a->setFont(f);
            }
            items_.push_back({a, it});
        }
        RefreshMenu();
    }
    void RefreshMenu() override {
        for (auto& [a, it] : items_) {
            if (it.separator) continue;
            if (it.caption) a->setText(q(it.caption()));
            if (it.enabled) a->setEnabled(it.enabled());
        }
    }

private:
    std::unique_ptr<QMenu> menu_;
    std::unique_ptr<QSystemTrayIcon> icon_;
    std::vector<std::pair<QAction*, TTrayMenuItem>> items_;
    std::string defaultHint_;
    bool available_ = false;
};

// ---- message dialogs ---------------------------------------------------------------------------------------

class TQtFormDialogs : public IFormDialogs {
public:
    TDlgResult MessageDlg(const std::string& text, TDlgKind kind, TDlgButtons buttons) override {
        QMessageBox box;
        box.setWindowTitle(QApplication::applicationName());
        box.setText(q(text));
        switch (kind) {
            case TDlgKind::Warning: box.setIcon(QMessageBox::Warning); break;
            case TDlgKind::Error: box.setIcon(QMessageBox::Critical); break;
            case TDlgKind::Information: box.setIcon(QMessageBox::Information); break;
            case TDlgKind::Confirmation: box.setIcon(QMessageBox::Question); break;
        }
        switch (buttons) {
            case TDlgButtons::Ok: box.setStandardButtons(QMessageBox::Ok); break;
            case TDlgButtons::OkCancel: box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel); break;
            case TDlgButtons::YesNo: box.setStandardButtons(QMessageBox::Yes | QMessageBox::No); break;
        }
        int r = box.exec();
        switch (r) {
            case QMessageBox::Ok: return TDlgResult::Ok;
            case QMessageBox::Cancel: return TDlgResult::Cancel;
            case QMessageBox::Yes: return TDlgResult::Yes;
            case QMessageBox::No: return TDlgResult::No;
            default: return buttons == TDlgButtons::YesNo ? TDlgResult::No : TDlgResult::Cancel;
        }
    }
};

}  // namespace

void SetTrayAreaProbe(std::function<bool()> probe) { trayProbe() = std::move(probe); }

IFormDialogs& QtFormDialogs() {
    static TQtFormDialogs dialogs;
    return dialogs;
}

void AddDefaultParts(FormParts& parts) {
    if (!parts.traceView)
        parts.traceView = [](const TPartContext&, NativeWidget page) -> std::unique_ptr<ITraceView> {
            return std::make_unique<TDefaultTraceView>(static_cast<QWidget*>(page));
        };
    if (!parts.caption)
        parts.caption = [](const TPartContext& ctx, NativeWidget parent) -> std::unique_ptr<ICaptionFrame> {
            return std::make_unique<TDefaultCaption>(static_cast<QWidget*>(parent), ctx.langPack);
        };
    if (!parts.tray)
        parts.tray = [](const TPartContext&) -> std::unique_ptr<ITrayModule> { return std::make_unique<TDefaultTray>(); };
    if (!parts.loginDialog)
        parts.loginDialog = [](const TPartContext& ctx) -> std::unique_ptr<ILoginDialog> {
            TKestruneLangPack* lang = ctx.langPack;
            return std::make_unique<TLoginDialogQt>(ctx.mainWindow ? ctx.mainWindow->Window() : nullptr,
                                                    [lang](const std::string& key) { return lang ? lang->GetText(key) : key; });
        };
    if (!parts.dialogs) parts.dialogs = &QtFormDialogs();
}

}  // namespace ka
