#include "ui/uFrameUpdater.h"

#include <QAbstractItemDelegate>
#include <QApplication>
#include <QDesktopServices>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QResizeEvent>
#include <QUrl>
#include <QVBoxLayout>
#include <climits>
#include <map>

#include "app/uKestruneParams.h"
#include "platform/Format.h"
#include "platform/Paths.h"
#include "settings/Defaults.h"
#include "settings/uKestruneUserDataStorage.h"
#include "settings/uLangPack.h"
#include "ui/uLayoutCtrls.h"

namespace ka {

namespace {

QString q(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<int>(s.size())); }

const QColor kMaroon(0x80, 0x00, 0x00);
const QColor kGreen(0x00, 0x80, 0x00);
const QColor kRed(0xFF, 0x00, 0x00);

// A state picture drawn once: 16 x 16 on a transparent background.
QPixmap drawStatePicture(const QString& name) {
    QPixmap pm(16, 16);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    if (name == "BMP_LOAD") {  // an arrow down into a tray: loading
        p.setPen(QPen(QColor(0x1f, 0x5f, 0xbf), 2));
        p.drawLine(8, 2, 8, 10);
        p.drawLine(4, 7, 8, 11);
        p.drawLine(12, 7, 8, 11);
        p.drawLine(2, 14, 14, 14);
    } else if (name == "BMP_DONE") {  // a check mark: received and checked
        p.setPen(QPen(kGreen, 2.5));
        p.drawLine(3, 8, 7, 12);
        p.drawLine(7, 12, 13, 3);
    } else if (name == "BMP_BROKEN") {  // a cross: the loader failed
        p.setPen(QPen(kRed, 2.5));
        p.drawLine(3, 3, 13, 13);
        p.drawLine(13, 3, 3, 13);
    } else if (name == "BMP_DUMP") {  // a waste bin: the file was thrown away
        p.setPen(QPen(QColor(0x60, 0x60, 0x60), 1.5));
        p.setBrush(QColor(0xd0, 0xa0, 0x40));
        p.drawRect(QRectF(4, 5, 8, 9));
        p.drawLine(3, 4, 13, 4);
        p.drawLine(6, 2, 10, 2);
    } else {
        return QPixmap();
    }
    return pm;
}

// The transfer panel's activity pictures: the request going out, the data coming in.
QPixmap drawActivity(bool receiving) {
    QPixmap pm(20, 20);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(receiving ? kGreen : QColor(0x1f, 0x5f, 0xbf), 2));
    if (receiving) {
        p.drawLine(10, 3, 10, 15);
        p.drawLine(5, 10, 10, 15);
        p.drawLine(15, 10, 10, 15);
    } else {
        p.drawLine(10, 17, 10, 5);
        p.drawLine(5, 10, 10, 5);
        p.drawLine(15, 10, 10, 5);
    }
    return pm;
}

// A computer at either end of the transfer.
QPixmap drawComputer(bool server) {
    QPixmap pm(24, 24);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setPen(QPen(QColor(0x40, 0x40, 0x40), 1.5));
    p.setBrush(server ? QColor(0xc8, 0xd8, 0xf0) : QColor(0xe0, 0xe0, 0xe0));
    if (server) {
        p.drawRect(QRectF(6, 2, 12, 20));
        p.drawLine(8, 7, 16, 7);
        p.drawLine(8, 11, 16, 11);
    } else {
        p.drawRect(QRectF(2, 3, 20, 13));
        p.drawLine(8, 20, 16, 20);
        p.drawLine(12, 16, 12, 20);
    }
    return pm;
}

class TUpdateListDelegate : public QAbstractItemDelegate {
public:
    explicit TUpdateListDelegate(TUpdateListBox* box) : QAbstractItemDelegate(box), box_(box) {}
    void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        box_->DrawEntry(*p, index.row(), option.rect, option.state & QStyle::State_Selected);
    }
    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override {
        return QSize(100, TUpdateListBox::kItemHeight);
    }

private:
    TUpdateListBox* box_;
};

// A label that opens an address when clicked.
class TLinkLabel : public QLabel {
public:
    TLinkLabel(QWidget* parent, std::function<void()> onClick) : QLabel(parent), onClick_(std::move(onClick)) {
        setCursor(Qt::PointingHandCursor);
        QFont f = font();
        f.setUnderline(true);
        setFont(f);
        QPalette pal = palette();
        pal.setColor(QPalette::WindowText, QColor(0x00, 0x00, 0xFF));
        setPalette(pal);
    }

protected:
    void mouseReleaseEvent(QMouseEvent* e) override {
        if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && onClick_) onClick_();
    }

private:
    std::function<void()> onClick_;
};

}  // namespace

QPixmap UpdateStatePicture(const QString& name) {
    // Made once per program; freed when the program ends.
    static std::map<QString, QPixmap> pictures;
    auto it = pictures.find(name);
    if (it == pictures.end()) it = pictures.emplace(name, drawStatePicture(name)).first;
    return it->second;
}

std::string TransferSizeText(std::int64_t pos, std::int64_t max) {
    return format("%.1f / %.1f kb", static_cast<double>(pos) / 1024.0, static_cast<double>(max) / 1024.0);
}

// ---- TUpdateListBox -----------------------------------------------------------------------------

TUpdateListBox::TUpdateListBox(QWidget* parent) : QListWidget(parent) {
    setFrameShape(QFrame::NoFrame);
    setUniformItemSizes(true);
    setItemDelegate(new TUpdateListDelegate(this));
    setSelectionMode(QAbstractItemView::SingleSelection);
}

void TUpdateListBox::SetPosRowCurrent(int x) {
    posRowCurrent_ = x;
    viewport()->update();
}

void TUpdateListBox::SetPosRowServer(int x) {
    posRowServer_ = x;
    viewport()->update();
}

void TUpdateListBox::SetList(TKestruneUpdateList* list) {
    list_ = list;
    Sync();
}

void TUpdateListBox::Sync() {
    const int n = list_ ? list_->Count() : 0;
    while (count() > n) delete takeItem(count() - 1);
    while (count() < n) addItem(QString());
    for (int i = 0; i < n; ++i) item(i)->setText(q(list_->Name(i)));
    viewport()->update();
}

TUpdateListBox::EntryLook TUpdateListBox::Look(int index, bool selected) const {
    EntryLook look;
    look.color = palette().color(selected ? QPalette::HighlightedText : QPalette::Text);
    const TUpdateItem* it = list_ ? list_->Item(index) : nullptr;
    if (!it) return look;
    look.name = q(it->Name);
    look.local = q(it->LocalVersion);
    look.color = palette().color(QPalette::Text);
    look.bold = false;
    look.server = q(it->ServerVersion);
    if (it->State == usNewer) {
        look.bold = true;
        look.color = kMaroon;
    }
    if (it->LoadState == lsDone) look.color = kGreen;
    if (selected) look.color = palette().color(QPalette::HighlightedText);
    if (it->LoadState == lsLoaderError) look.color = kRed;
    switch (it->LoadState) {
        case lsLoaderError: look.picture = "BMP_BROKEN"; break;
        case lsDone: look.picture = "BMP_DONE"; break;
        case lsLoading: look.picture = "BMP_LOAD"; break;
        case lsFailed: look.picture = "BMP_DUMP"; break;
        default: break;
    }
    return look;
}

void TUpdateListBox::DrawEntry(QPainter& p, int index, const QRect& rect, bool selected) const {
    p.save();
    // The list's own background first.
    p.fillRect(rect, palette().color(selected ? QPalette::Highlight : QPalette::Base));
    const EntryLook look = Look(index, selected);
    QFont f = font();
    f.setBold(look.bold);
    p.setFont(f);
    p.setPen(look.color);
    const int textTop = rect.top() + 1;
    const int ascentTop = textTop;
    auto drawAt = [&](int x, const QString& s, int right) {
        QRect r(x, ascentTop, std::max(0, right - x), rect.height() - 1);
        p.drawText(r, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, s);
    };
    drawAt(rect.left() + posRowCurrent_, look.local, rect.right());
    drawAt(rect.left() + posRowServer_, look.server, rect.right());
    if (!look.picture.isEmpty()) {
        const QPixmap pm = UpdateStatePicture(look.picture);
        p.drawPixmap(rect.right() - pm.width() - 5, rect.top() + 1, pm);
    }
    // The name, clipped before the local column.
    p.setClipRect(QRect(rect.left(), rect.top(), std::max(0, posRowCurrent_), rect.height()));
    drawAt(rect.left() + 1, look.name, rect.left() + posRowCurrent_);
    p.restore();
}

void TUpdateListBox::resizeEvent(QResizeEvent* e) {
    QListWidget::resizeEvent(e);
    viewport()->update();
}

// ---- TFrameUpdater --------------------------------------------------------------------------------

TFrameUpdater::TFrameUpdater(QWidget* parent, TUpdaterEnv env, const std::string& version) : QWidget(parent) {
    setObjectName("FrameUpdater");
    getText_ = env.GetText;
    storage_ = env.Storage;
    build();
    flow_ = std::make_unique<TUpdaterFlow>(std::move(env), version);
    listBox_->SetList(&flow_->List());
    flow_->OnViewChanged = [this] { viewChanged(); };
    flow_->OnRefreshView = [this] { listBox_->Sync(); };
    flow_->OnSelectFirst = [this] {
        if (listBox_->count() > 0) listBox_->setCurrentRow(0);
    };
    flow_->OnProgress = [this](std::int64_t pos, std::int64_t max) {
        // The bar counts in units that fit its range.
        int shift = 0;
        while ((max >> shift) > INT_MAX) ++shift;
        progress_->setMaximum(static_cast<int>(max >> shift));
        progress_->setValue(static_cast<int>(std::min(pos, max) >> shift));
        lblSize_->setText(q(TransferSizeText(pos, max)));
    };
    viewChanged();
    RefreshTexts();
}

TFrameUpdater::~TFrameUpdater() {
    if (flow_) {
        flow_->OnViewChanged = nullptr;
        flow_->OnRefreshView = nullptr;
        flow_->OnProgress = nullptr;
        flow_->OnSelectFirst = nullptr;
    }
    flow_.reset();
}

std::string TFrameUpdater::text(const std::string& key) const { return getText_ ? getText_(key) : key; }

void TFrameUpdater::build() {
    auto* main = new QVBoxLayout(this);
    main->setContentsMargins(0, 0, 0, 0);
    main->setSpacing(0);

    // Top row: the address and the registration, side by side.
    pnlTop_ = new TFlexBox(this);
    pnlTop_->setFixedHeight(146);
    auto* boxAddress = new TFlexBox(pnlTop_, 1);
    auto* boxRegister = new TFlexBox(pnlTop_, 1);
    auto* la = new QVBoxLayout(boxAddress);
    la->setContentsMargins(0, 0, 0, 0);
    auto* lr = new QVBoxLayout(boxRegister);
    lr->setContentsMargins(0, 0, 0, 0);
    main->addWidget(pnlTop_);

    gcAddress_ = new TGroupCtrlWide(boxAddress);
    gcAddress_->setObjectName("gcAddress");
    gcAddress_->SetExpandable(false);
    la->addWidget(gcAddress_);
    lblCompany_ = new QLabel(gcAddress_);
    QFont bold = lblCompany_->font();
    bold.setBold(true);
    lblCompany_->setFont(bold);
    lblStreet_ = new QLabel(gcAddress_);
    lblCity_ = new QLabel(gcAddress_);
    gcAddress_->AddWidget(lblCompany_);
    gcAddress_->AddWidget(lblStreet_);
    gcAddress_->AddWidget(lblCity_);
    auto makeEdit = [this]() {
        auto* e = new QLineEdit(gcAddress_);
        e->setReadOnly(true);
        e->setFrame(false);
        QPalette pal = e->palette();
        pal.setColor(QPalette::Base, pal.color(QPalette::Window));
        e->setPalette(pal);
        return e;
    };
    rowTel_ = new TGroupRow(gcAddress_);
    edTel_ = makeEdit();
    rowTel_->AddWidget(edTel_, 1);
    rowFax_ = new TGroupRow(gcAddress_);
    edFax_ = makeEdit();
    rowFax_->AddWidget(edFax_, 1);
    rowWeb_ = new TGroupRow(gcAddress_);
    lblHomepage_ = new TLinkLabel(rowWeb_, [this] { OpenHomepage(); });
    rowWeb_->AddWidget(lblHomepage_, 1);
    rowMail_ = new TGroupRow(gcAddress_);
    lblEmail_ = new TLinkLabel(rowMail_, [this] { OpenEmail(); });
    rowMail_->AddWidget(lblEmail_, 1);
    for (TGroupRow* r : {rowTel_, rowFax_, rowWeb_, rowMail_}) {
        r->SetCaptionWidth(70);
        gcAddress_->AddWidget(r);
    }

    gcRegister_ = new TGroupCtrlWide(boxRegister);
    gcRegister_->setObjectName("gcRegister");
    gcRegister_->SetExpandable(false);
    lr->addWidget(gcRegister_);
    memoRegister_ = new QPlainTextEdit(gcRegister_);
    memoRegister_->setReadOnly(true);
    memoRegister_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    memoRegister_->setFrameShape(QFrame::NoFrame);
    {
        QPalette pal = memoRegister_->palette();
        pal.setColor(QPalette::Base, pal.color(QPalette::Button));
        memoRegister_->setPalette(pal);
    }
    gcRegister_->AddWidget(memoRegister_);

    // The update group: header row, list, transfer panel over the list.
    gcUpdate_ = new TGroupCtrlWide(this);
    gcUpdate_->setObjectName("gcUpdate");
    gcUpdate_->SetExpandable(false);
    main->addWidget(gcUpdate_, 1);
    pnlUpdate_ = new QWidget(gcUpdate_);
    auto* lu = new QVBoxLayout(pnlUpdate_);
    lu->setContentsMargins(0, 0, 0, 0);
    lu->setSpacing(2);
    pnlHeader_ = new QWidget(pnlUpdate_);
    pnlHeader_->setFixedHeight(18);
    lblItem_ = new QLabel(pnlHeader_);
    lblLocal_ = new QLabel(pnlHeader_);
    lblServer_ = new QLabel(pnlHeader_);
    for (QLabel* l : {lblItem_, lblLocal_, lblServer_}) l->setFont(bold);
    lblItem_->move(1, 0);
    lu->addWidget(pnlHeader_);
    listBox_ = new TUpdateListBox(pnlUpdate_);
    lu->addWidget(listBox_, 1);
    gcUpdate_->AddWidget(pnlUpdate_);
    gcUpdate_->ContentLayout()->setStretchFactor(pnlUpdate_, 1);
    pnlHeader_->installEventFilter(this);
    pnlUpdate_->installEventFilter(this);

    pnlTransfer_ = new QFrame(pnlUpdate_);
    static_cast<QFrame*>(pnlTransfer_)->setFrameShape(QFrame::StyledPanel);
    pnlTransfer_->setAutoFillBackground(true);
    pnlTransfer_->setFixedSize(300, 64);
    auto* lt = new QHBoxLayout(pnlTransfer_);
    lt->setContentsMargins(6, 4, 6, 4);
    auto* picLeft = new QLabel(pnlTransfer_);
    picLeft->setPixmap(drawComputer(false));
    auto* picRight = new QLabel(pnlTransfer_);
    picRight->setPixmap(drawComputer(true));
    auto* middle = new QVBoxLayout();
    auto* activity = new QHBoxLayout();
    imgRequesting_ = new QLabel(pnlTransfer_);
    imgRequesting_->setPixmap(drawActivity(false));
    imgReceiving_ = new QLabel(pnlTransfer_);
    imgReceiving_->setPixmap(drawActivity(true));
    lblSize_ = new QLabel(pnlTransfer_);
    lblSize_->setAlignment(Qt::AlignCenter);
    lblSize_->setMinimumWidth(150);
    activity->addStretch(1);
    activity->addWidget(imgRequesting_);
    activity->addWidget(lblSize_);
    activity->addWidget(imgReceiving_);
    activity->addStretch(1);
    progress_ = new QProgressBar(pnlTransfer_);
    progress_->setTextVisible(false);
    progress_->setFixedHeight(12);
    middle->addLayout(activity);
    middle->addWidget(progress_);
    lt->addWidget(picLeft);
    lt->addLayout(middle, 1);
    lt->addWidget(picRight);
    pnlTransfer_->hide();

    // The two button panels; exactly one is shown.
    auto makeButtonPanel = [this, main](QPushButton*& button, const char* name) {
        auto* panel = new QWidget(this);
        panel->setFixedHeight(35);
        auto* l = new QHBoxLayout(panel);
        l->setContentsMargins(4, 4, 4, 4);
        l->addStretch(1);
        button = new QPushButton(panel);
        button->setObjectName(name);
        l->addWidget(button);
        main->addWidget(panel);
        return panel;
    };
    pnlStart_ = makeButtonPanel(btnUpdate_, "btnUpdate");
    pnlStop_ = makeButtonPanel(btnAbort_, "btnAbort");
    connect(btnUpdate_, &QPushButton::clicked, this, [this] { flow_->StartUpdate(true); });
    connect(btnAbort_, &QPushButton::clicked, this, [this] { flow_->StopUpdate(); });
}

void TFrameUpdater::viewChanged() {
    const bool running = flow_ && flow_->Running();
    pnlStart_->setVisible(!running);
    pnlStop_->setVisible(running);
    const bool requesting = flow_ && flow_->Requesting();
    const bool receiving = flow_ && flow_->Receiving();
    imgRequesting_->setVisible(requesting);
    imgReceiving_->setVisible(receiving);
    pnlTransfer_->setVisible(requesting || receiving);
    if (pnlTransfer_->isVisible()) {
        placeTransferPanel();
        pnlTransfer_->raise();
    }
    // Shown at once, while the update goes on.
    if (isVisible()) repaint();
}

void TFrameUpdater::placeTransferPanel() {
    pnlTransfer_->move((pnlUpdate_->width() - pnlTransfer_->width()) / 2,
                       (pnlUpdate_->height() - pnlTransfer_->height()) / 2);
}

void TFrameUpdater::UpdateColumns() {
    // Server column halfway between the local column and the right edge of the header row.
    lblLocal_->adjustSize();
    lblServer_->adjustSize();
    lblItem_->adjustSize();
    const int localLeft = std::max(lblLocal_->x(), 0);
    const int serverLeft = (pnlHeader_->width() + lblLocal_->width() + localLeft - lblServer_->width()) / 2;
    lblServer_->move(serverLeft, 0);
    listBox_->SetPosRowCurrent(lblLocal_->x());
    listBox_->SetPosRowServer(lblServer_->x());
}

void TFrameUpdater::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    UpdateColumns();
}

void TFrameUpdater::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    UpdateColumns();
}

bool TFrameUpdater::eventFilter(QObject* o, QEvent* e) {
    if (e->type() == QEvent::Resize) {
        if (o == pnlHeader_) {
            // The local column keeps its place at 45% of the row.
            lblLocal_->move(pnlHeader_->width() * 45 / 100, 0);
            UpdateColumns();
        } else if (o == pnlUpdate_) {
            placeTransferPanel();
        }
    }
    return QWidget::eventFilter(o, e);
}

void TFrameUpdater::RefreshTexts() {
    flow_->RebuildList();
    listBox_->Sync();
    lblCompany_->setText(q(text("INFO_TXT_COMPANY")));
    lblStreet_->setText(q(text("INFO_TXT_STREET")));
    lblCity_->setText(q(text("INFO_TXT_CITY")));
    rowTel_->SetCaption(q(text("INFO_LABEL_TEL")));
    rowFax_->SetCaption(q(text("INFO_LABEL_FAX")));
    edTel_->setText(q(text("INFO_TXT_TEL")));
    edFax_->setText(q(text("INFO_TXT_FAX")));
    gcAddress_->SetCaption(q("1.  " + text("INFO_LABEL_ADRESS")));
    gcRegister_->SetCaption(q("2.  " + text("INFO_LABEL_REG")));
    gcUpdate_->SetCaption(q("3.  " + text("INFO_LABEL_UPDATE")));
    lblHomepage_->setText(q(text("INFO_HOMEPAGE")));
    lblEmail_->setText(q(text("INFO_EMAIL")));
    rowWeb_->SetCaption(q(text("INFO_LABEL_WEB")));
    rowMail_->SetCaption(q(text("INFO_LABEL_MAIL")));
    lblItem_->setText(q(text("INFO_UPDATELIST_ITEM")));
    lblLocal_->setText(q(text("INFO_UPDATELIST_LOCAL")));
    lblServer_->setText(q(text("INFO_UPDATELIST_SERVER")));
    btnUpdate_->setText(q(text("UPDATE_BTN_UPDATE")));
    btnAbort_->setText(q(text("UPDATE_BTN_ABORT")));
    UpdateColumns();
    FillRegistration();
}

void TFrameUpdater::FillRegistration() {
    memoRegister_->clear();
    TKestruneUserDataStorage* s = storage_ ? storage_() : nullptr;
    auto read = [s](const char* name) { return s ? s->ReadString(name, "") : std::string(); };
    QStringList lines;
    const std::string number = read("CUSTOMER_NUMBER");
    if (!number.empty()) {
        const std::string name = read("CUSTOMER_NAME");
        lines << q(name.empty() ? number : number + ", " + name);
    }
    const std::string user = read("ANWENDER");
    if (!user.empty()) lines << q(user);
    const std::string info = read("USERINFO");
    if (!info.empty()) lines << q(info);
    std::string bid = read("BID");
    std::string spaced;
    for (char c : bid) spaced += c == '-' ? std::string(" - ") : std::string(1, c);
    lines << q(spaced);
    memoRegister_->setPlainText(lines.join('\n'));
    gcRegister_->setVisible(true);
}

void TFrameUpdater::openLink(const std::string& key) {
    std::string url = text(key);
    // A pack without the address (or without the key) opens the maker's web site.
    if (url.empty() || url.rfind("ERR_LANG:", 0) == 0) url = defaults::get(defaults::Key::HomepageUrl);
    if (OpenUrl)
        OpenUrl(url);
    else
        QDesktopServices::openUrl(QUrl(q(url)));
}

void TFrameUpdater::OpenHomepage() { openLink("URL_HOMEPAGE"); }
void TFrameUpdater::OpenEmail() { openLink("URL_EMAIL"); }

// ---- the piece of the main window -----------------------------------------------------------------

namespace {

class TUpdaterFramePart : public IUpdaterFrame {
public:
    TUpdaterFramePart(const TPartContext& ctx, NativeWidget page, const TUpdaterLoaderFactory& createLoader) {
        TUpdaterEnv env;
        env.Loop = ctx.loop;
        EventLoop* loop = ctx.loop;
        const std::string agent = ctx.agentText;
        env.CreateLoader = [loop, createLoader, agent](bool useIE) {
            auto loader = createLoader(*loop, useIE);
            if (loader && !agent.empty()) loader->SetUserAgent(agent);
            return loader;
        };
        auto storage = ctx.storage;
        if (storage) env.Storage = [storage] { return &storage(); };
        TKestruneLangPack* lp = ctx.langPack;
        if (lp) {
            env.GetText = [lp](const std::string& key) { return lp->GetText(key); };
            env.Language = [lp] { return lp->Lang(); };
        }
        IFormDialogs* dialogs = ctx.dialogs;
        env.MessageDlg = [dialogs](const std::string& text, TUpdateDialog kind) {
            if (!dialogs) return false;
            if (kind == TUpdateDialog::Question)
                return dialogs->MessageDlg(text, TDlgKind::Confirmation, TDlgButtons::YesNo) == TDlgResult::Yes;
            dialogs->MessageDlg(text, TDlgKind::Information, TDlgButtons::Ok);
            return true;
        };
        env.ProgramFolder = ctx.programFolder;
        env.ProgramPath = ctx.programPath;
        env.CommandLine.push_back(ctx.programPath.empty() ? platform::programPath() : ctx.programPath);
        for (int i = 1; i <= TKestruneParams::ParamCount(); ++i) env.CommandLine.push_back(TKestruneParams::ParamText(i));
        mainWindow_ = ctx.mainWindow;

        frame_ = new TFrameUpdater(static_cast<QWidget*>(page), std::move(env), ctx.programVersion);
        TUpdaterFlow& flow = frame_->Flow();
        flow.OnTrace = [this](const std::string& t, const std::string& k, bool b) {
            if (OnTrace)
                OnTrace(t, k, b);
            else if (mainWindow_)
                mainWindow_->TraceMessage(t, k, b);
        };
        flow.OnTrayState = [this](const std::string& hint, int index) {
            if (OnTrayState) OnTrayState(hint, index);
        };
        flow.OnRequestQuit = [this] {
            if (OnRequestQuit) OnRequestQuit();
        };
        flow.OnShowWindow = [this](int page) {
            if (mainWindow_) mainWindow_->SendMessage(WM_KA_SHOW, page == kShowInfoPage ? kPageInfo : 0, 0);
        };
    }
    ~TUpdaterFramePart() override { delete frame_.data(); }

    NativeWidget Widget() override { return frame_.data(); }
    void SetForceUpdates(bool on) override {
        if (frame_) frame_->Flow().ForceUpdates = on;
    }
    void PressUpdateButton() override {
        if (frame_) frame_->StartButton()->click();
    }
    void SetUpdateButtonEnabled(bool on) override {
        if (frame_) frame_->StartButton()->setEnabled(on);
    }
    void IdentityChanged() override {
        if (frame_) frame_->FillRegistration();
    }
    void InitialState() override {
        if (frame_) frame_->RefreshTexts();
    }
    void EnableAutoUpdate() override {
        if (frame_) frame_->Flow().EnableAutoUpdate();
    }
    void RefreshTexts() override {
        if (frame_) frame_->RefreshTexts();
    }

private:
    QPointer<TFrameUpdater> frame_;
    IMainWindow* mainWindow_ = nullptr;
};

}  // namespace

FormParts::PageFactory<IUpdaterFrame> UpdaterFrameFactory(TUpdaterLoaderFactory createLoader) {
    return [createLoader](const TPartContext& ctx, NativeWidget page) -> std::unique_ptr<IUpdaterFrame> {
        return std::make_unique<TUpdaterFramePart>(ctx, page, createLoader);
    };
}

}  // namespace ka
