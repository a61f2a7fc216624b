#include "ui/uPrefPanelLang.h"

#include <QAbstractItemView>
#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QStylePainter>
#include <QSvgRenderer>
#include <cmath>

#include "app/uTraceList.h"
#include "resources/Resources.h"
#include "settings/uKestruneUserDataStorage.h"
#include "settings/uLangPack.h"
#include "ui/uLayoutCtrls.h"

namespace ka {

namespace {

// Paints the popup's items through the combo box's own drawing, each of the fixed height.
class TFlagItemDelegate : public QStyledItemDelegate {
public:
    explicit TFlagItemDelegate(TListBoxSprache* box) : QStyledItemDelegate(box), box_(box) {}

    void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        const bool selected = option.state & QStyle::State_Selected;
        p->save();
        box_->DrawItem(*p, option.rect, index.data(Qt::DisplayRole).toString(), selected);
        p->restore();
    }
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QSize s = QStyledItemDelegate::sizeHint(option, index);
        return QSize(s.width() + TListBoxSprache::kTextIndent, box_->ItemHeight());
    }

private:
    TListBoxSprache* box_;
};

std::vector<std::string> splitCodes(const std::string& list) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start <= list.size()) {
        std::size_t comma = list.find(',', start);
        if (comma == std::string::npos) comma = list.size();
        if (comma > start) out.push_back(list.substr(start, comma - start));
        start = comma + 1;
    }
    return out;
}

}  // namespace

std::string LangCodeOfItem(const std::string& text) {
    const std::size_t open = text.find('(');
    if (open == std::string::npos) return {};
    const std::size_t close = text.find(')', open + 1);
    if (close == std::string::npos) return text.substr(open + 1);
    return text.substr(open + 1, close - open - 1);
}

// ---------------------------------------------------------------------------------------------
// TListBoxSprache

TListBoxSprache::TListBoxSprache(QWidget* parent, FlagSource source) : QComboBox(parent) {
    if (!source) {
        source = [](const std::string& name) -> std::optional<std::string> {
            auto r = resources::find(name);
            if (!r) return std::nullopt;
            return std::string(*r);
        };
    }
    for (const std::string& code : splitCodes(kFlagCodes)) {
        std::optional<std::string> bytes = source("BMP_LANG_" + code);
        if (!bytes) continue;
        QByteArray svg(bytes->data(), static_cast<qsizetype>(bytes->size()));
        // A picture that cannot be read is left out like a missing one.
        if (!QSvgRenderer(svg).isValid()) continue;
        flags_[QString::fromStdString(code)].svg = svg;
    }
    setItemDelegate(new TFlagItemDelegate(this));
    setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
}

std::vector<QString> TListBoxSprache::FlagCodes() const {
    std::vector<QString> out;
    for (const auto& [code, entry] : flags_) out.push_back(code);
    return out;
}

QPixmap TListBoxSprache::Flag(const QString& code, qreal devicePixelRatio) const {
    auto it = flags_.find(code);
    if (it == flags_.end()) return {};
    if (devicePixelRatio <= 0) devicePixelRatio = 1.0;
    for (const auto& [ratio, pm] : it->second.rendered)
        if (ratio == devicePixelRatio) return pm;
    // Rendered at the device's own pixel count, so the flag stays crisp on HiDPI screens.
    const QSize device(static_cast<int>(std::lround(kFlagWidth * devicePixelRatio)),
                       static_cast<int>(std::lround(kFlagHeight * devicePixelRatio)));
    QPixmap pm(device);
    pm.fill(Qt::transparent);
    {
        QSvgRenderer renderer(it->second.svg);
        QPainter p(&pm);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        renderer.render(&p, QRectF(QPointF(0, 0), QSizeF(device)));
    }
    pm.setDevicePixelRatio(devicePixelRatio);
    it->second.rendered.emplace_back(devicePixelRatio, pm);
    return pm;
}

int TListBoxSprache::ItemHeight() const { return std::max(kFlagHeight + 5, fontMetrics().height() + 2); }

void TListBoxSprache::DrawItem(QPainter& p, const QRect& rect, const QString& text, bool selected) const {
    const QPalette& pal = palette();
    const QBrush brush = selected ? pal.brush(QPalette::Highlight) : pal.brush(QPalette::Base);
    // What the plain combo box would draw: the background and the whole text.
    p.fillRect(rect, brush);
    const int open = text.indexOf(QLatin1Char('('));
    if (open <= 0) {
        p.setPen(!isEnabled() ? pal.color(QPalette::Disabled, QPalette::Text)
                              : selected ? pal.color(QPalette::HighlightedText) : pal.color(QPalette::Text));
        p.drawText(rect.adjusted(2, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter, text);
        return;
    }
    const QString name = text.left(open);
    const QString code = text.mid(open + 1, 2);
    QRect r = rect.adjusted(1, 1, -1, -1);
    p.fillRect(r, brush);

    const qreal dpr = p.device() ? p.device()->devicePixelRatioF() : devicePixelRatioF();
    const QPixmap flag = Flag(code, dpr);
    // The flag sits vertically centred in the row, with a white frame around it.
    const int flagTop = r.top() + std::max(0, (r.height() - kFlagHeight) / 2);
    if (!flag.isNull()) {
        p.setPen(Qt::white);
        p.setBrush(Qt::NoBrush);
        p.drawRect(QRect(QPoint(r.left(), flagTop - 1), QSize(kFlagWidth + 2, kFlagHeight + 2)).adjusted(0, 0, -1, -1));
        p.drawPixmap(QPoint(r.left() + 1, flagTop), flag);
        p.setPen(Qt::black);
    }
    const QColor textColour = !isEnabled() ? pal.color(QPalette::Disabled, QPalette::Text)
                              : selected   ? pal.color(QPalette::HighlightedText)
                                           : pal.color(QPalette::Text);
    p.setPen(textColour);
    p.drawText(QRect(r.left() + kTextIndent, r.top(), std::max(0, r.width() - kTextIndent), r.height()),
               Qt::AlignLeft | Qt::AlignVCenter, name);
}

void TListBoxSprache::paintEvent(QPaintEvent*) {
    QStylePainter p(this);
    QStyleOptionComboBox opt;
    initStyleOption(&opt);
    opt.currentText.clear();
    opt.currentIcon = QIcon();
    p.drawComplexControl(QStyle::CC_ComboBox, opt);
    const QRect field = style()->subControlRect(QStyle::CC_ComboBox, &opt, QStyle::SC_ComboBoxEditField, this);
    if (currentIndex() >= 0) DrawItem(p, field, currentText(), hasFocus());
}

void TListBoxSprache::changeEvent(QEvent* e) {
    QComboBox::changeEvent(e);
    if (e->type() == QEvent::EnabledChange) update();
}

// ---------------------------------------------------------------------------------------------
// TPrefPanelLang

TPrefPanelLang::TPrefPanelLang(QWidget* parent, TKestruneLangPack* langPack, StorageAccess userStorage,
                               TListBoxSprache::FlagSource flags)
    : TFrameCustomPrefPanel(parent, langPack), userStorage_(std::move(userStorage)) {
    resize(kWidth, kHeight);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    grSprache_ = new TGroupRowWide(QString(), this);
    grSprache_->SetCaptionWidth(kCaptionWidth);
    grSprache_->SetCaptionColor(palette().color(QPalette::Button));
    layout->addWidget(grSprache_);

    listBoxSprache_ = new TListBoxSprache(grSprache_, std::move(flags));
    listBoxSprache_->setMinimumWidth(kComboWidth);
    grSprache_->AddWidget(listBoxSprache_, 1);
    if (langPack) {
        const TKestruneLangsList& langs = langPack->Langs();
        for (int i = 0; i < langs.Count(); ++i) {
            listBoxSprache_->addItem(
                QString::fromStdString(langs.ValueFromIndex(i) + " (" + langs.Names(i) + ")"));
        }
    }
    // Only a choice of the user switches the language; selecting by code does not.
    connect(listBoxSprache_, &QComboBox::activated, this, [this](int index) { Choose(index); });
    RegisterLangListener();
    if (listBoxSprache_->count() > 0) listBoxSprache_->setCurrentIndex(0);
    if (TKestruneUserDataStorage* s = currentStorage()) SelectCode(s->ReadString("LANGUAGE", "GB"));
    LangChanged();
}

TKestruneUserDataStorage* TPrefPanelLang::currentStorage() const {
    if (userStorage_) {
        if (TKestruneUserDataStorage* s = userStorage_()) return s;
    }
    return IniFile();
}

void TPrefPanelLang::SelectCode(const std::string& code) {
    const QString needle = QString::fromStdString("(" + code + ")");
    for (int i = 0; i < listBoxSprache_->count(); ++i) {
        if (listBoxSprache_->itemText(i).contains(needle)) {
            listBoxSprache_->setCurrentIndex(i);
            return;
        }
    }
}

std::string TPrefPanelLang::SelectedCode() const {
    return LangCodeOfItem(listBoxSprache_->currentText().toStdString());
}

void TPrefPanelLang::SelectLanguage() {
    TKestruneLangPack* lp = LangPack();
    if (!lp) return;
    const std::string code = SelectedCode();
    lp->SetLang(code);  // a failure reaches the caller; nothing is stored then
    if (lp->Lang() != code) {
        SelectCode(lp->Lang());
    } else if (TKestruneUserDataStorage* s = currentStorage()) {
        s->WriteString("LANGUAGE", code);
    }
}

void TPrefPanelLang::Choose(int index) {
    if (index >= 0 && index < listBoxSprache_->count()) listBoxSprache_->setCurrentIndex(index);
    try {
        SelectLanguage();
    } catch (const std::exception& e) {
        LogLine("CANNOT CHANGE LANGUAGE: " + std::string(e.what()), kTraceError, true);
        if (LangPack()) SelectCode(LangPack()->Lang());
    }
}

void TPrefPanelLang::SetIniFile(TKestruneUserDataStorage* storage) {
    TFrameCustomPrefPanel::SetIniFile(storage);
    SelectLanguage();
}

void TPrefPanelLang::LangChanged() {
    SetInfo(QText("WIZARD_INFO_TITLE_LANG"));
    grSprache_->SetCaption(QText("PREF_ROW_LANGUAGE"));
}

}  // namespace ka
