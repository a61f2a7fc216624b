#include "ui/uLayoutCtrls.h"

#include <QApplication>
#include <QBoxLayout>
#include <QChildEvent>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionFocusRect>

#include <algorithm>

#include "ui/uArtwork.h"

namespace ka {

namespace {

QColor fromRgb(std::uint32_t rgb) { return QColor((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF); }
std::uint32_t toRgb(const QColor& c) {
    return (static_cast<std::uint32_t>(c.red()) << 16) | (static_cast<std::uint32_t>(c.green()) << 8) |
           static_cast<std::uint32_t>(c.blue());
}

// The widgets of a layout in the order it shows them (nested layouts included).
void layoutWidgets(QLayout* layout, std::vector<QWidget*>& out) {
    if (!layout) return;
    for (int i = 0; i < layout->count(); ++i) {
        QLayoutItem* item = layout->itemAt(i);
        if (QWidget* w = item->widget())
            out.push_back(w);
        else if (QLayout* l = item->layout())
            layoutWidgets(l, out);
    }
}

// The widgets that take the focus with Tab, the widget itself and its descendants, in their
// current tab order.
void tabTargets(QWidget* w, std::vector<QWidget*>& out) {
    if (w->focusPolicy() & Qt::TabFocus) out.push_back(w);
    std::vector<QWidget*> inner;
    for (QWidget* c : w->findChildren<QWidget*>(Qt::FindChildrenRecursively))
        if (!c->isWindow() && (c->focusPolicy() & Qt::TabFocus)) inner.push_back(c);
    if (inner.empty()) return;
    // Follow the focus chain from w to keep the descendants' own order.
    QWidget* f = w->nextInFocusChain();
    std::vector<QWidget*> ordered;
    for (std::size_t guard = 0; f && f != w && guard < 10000; ++guard, f = f->nextInFocusChain())
        if (std::find(inner.begin(), inner.end(), f) != inner.end()) ordered.push_back(f);
    for (QWidget* c : inner)
        if (std::find(ordered.begin(), ordered.end(), c) == ordered.end()) ordered.push_back(c);
    out.insert(out.end(), ordered.begin(), ordered.end());
}

}  // namespace

QPixmap TLayoutBtnBitmap::Picture(Kind kind, qreal devicePixelRatio) {
    return ui::ArtPixmap(kind == Kind::Collapse ? ui::Art::CaptionMin : ui::Art::CaptionMax, QSize(kSize, kSize),
                         devicePixelRatio);
}

// ---------------------------------------------------------------------------------------------
// TGroupCtrl

TGroupCtrl::TGroupCtrl(QWidget* parent) : QWidget(parent), caption_(QStringLiteral("Unnamed group")) {
    captionColor_ = palette().color(QPalette::Button);
    captionBarColor_ = fromRgb(ui::CaptionBarColor(toRgb(captionColor_)));
    content_ = new QVBoxLayout(this);
    content_->setSpacing(0);
    content_->setSizeConstraint(QLayout::SetDefaultConstraint);
    updateMargins();
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    setAttribute(Qt::WA_OpaquePaintEvent);
    resize(width(), 100);
}

void TGroupCtrl::updateMargins() {
    content_->setContentsMargins(borderWidth_ + paddingLeft_, borderWidth_ + captionSize_, borderWidth_, borderWidth_);
}

void TGroupCtrl::AddWidget(QWidget* w) {
    content_->addWidget(w);
    if (!expanded_) {
        w->hide();
        hiddenByCollapse_.push_back(w);
    }
}

void TGroupCtrl::SetCaption(const QString& caption) {
    caption_ = caption;
    update();
}

void TGroupCtrl::SetCaptionSize(int size) {
    captionSize_ = size;
    updateMargins();
    if (!expanded_) setFixedHeight(captionSize_);
    updateGeometry();
    update();
}

void TGroupCtrl::SetCaptionColor(const QColor& color) {
    captionColor_ = color;
    captionBarColor_ = fromRgb(ui::CaptionBarColor(toRgb(color)));
    update();
}

void TGroupCtrl::SetPaddingLeft(int padding) {
    paddingLeft_ = padding;
    updateMargins();
    update();
}

void TGroupCtrl::SetBorderWidth(int width) {
    borderWidth_ = width;
    updateMargins();
    update();
}

void TGroupCtrl::SetExpandable(bool expandable) {
    expandable_ = expandable;
    setFocusPolicy(expandable ? Qt::StrongFocus : Qt::ClickFocus);
    UpdateRowsHint();
    update();
}

void TGroupCtrl::SetShowColapsedHint(bool show) {
    showColapsedHint_ = show;
    updateToolTip();
}

void TGroupCtrl::SetExpanded(bool expanded) {
    if (expanded == expanded_ || fillsParent_) return;
    if (expanded)
        DoExpand();
    else
        DoCollapse();
}

bool TGroupCtrl::Toggle() {
    if (!expandable_) return true;
    SetExpanded(!expanded_);
    return expanded_;
}

void TGroupCtrl::DoExpand() {
    if (OnExpand) OnExpand();
    expanded_ = true;
    for (QWidget* w : hiddenByCollapse_)
        if (w) w->show();
    hiddenByCollapse_.clear();
    // The height fits the content again.
    setMinimumHeight(0);
    setMaximumHeight(QWIDGETSIZE_MAX);
    updateGeometry();
    UpdateRowsHint();
    update();
}

void TGroupCtrl::DoCollapse() {
    if (OnCollapse) OnCollapse();
    expanded_ = false;
    hiddenByCollapse_.clear();
    std::vector<QWidget*> inside;
    layoutWidgets(content_, inside);
    for (QWidget* w : findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (std::find(inside.begin(), inside.end(), w) == inside.end()) inside.push_back(w);
    for (QWidget* w : inside) {
        if (w->isWindow() || w->isHidden()) continue;
        hiddenByCollapse_.push_back(w);
        w->hide();
    }
    setFixedHeight(captionSize_);
    UpdateRowsHint();
    update();
}

void TGroupCtrl::ensureChildrenState() {
    // A child added while collapsed stays hidden until the group opens.
    if (expanded_) return;
    for (QWidget* w : findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (w->isWindow() || w->isHidden()) continue;
        if (std::find(hiddenByCollapse_.begin(), hiddenByCollapse_.end(), w) != hiddenByCollapse_.end()) continue;
        hiddenByCollapse_.push_back(w);
        w->hide();
    }
}

void TGroupCtrl::UpdateRowsHint() {
    std::vector<QWidget*> ordered;
    layoutWidgets(content_, ordered);
    std::vector<QWidget*> loose;
    for (QWidget* w : findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (std::find(ordered.begin(), ordered.end(), w) == ordered.end()) loose.push_back(w);
    std::stable_sort(loose.begin(), loose.end(), [](QWidget* a, QWidget* b) { return a->y() < b->y(); });
    ordered.insert(ordered.end(), loose.begin(), loose.end());
    std::vector<std::string> captions;
    for (QWidget* w : ordered)
        if (auto* row = qobject_cast<TGroupRow*>(w)) captions.push_back(row->Caption().toStdString());
    rowsHint_ = QString::fromStdString(ui::JoinRowsHint(captions)).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    updateToolTip();
}

void TGroupCtrl::updateToolTip() { setToolTip(showColapsedHint_ && !expanded_ ? rowsHint_ : QString()); }

void TGroupCtrl::RepairTabOrder() {
    if (repairingTabs_) return;
    repairingTabs_ = true;
    std::vector<QWidget*> ordered;
    layoutWidgets(content_, ordered);
    std::vector<QWidget*> targets;
    for (QWidget* w : ordered) tabTargets(w, targets);
    QWidget* prev = (focusPolicy() & Qt::TabFocus) ? this : nullptr;
    for (QWidget* w : targets) {
        if (prev && prev != w) QWidget::setTabOrder(prev, w);
        prev = w;
    }
    repairingTabs_ = false;
}

QFont TGroupCtrl::CaptionFont() const {
    QFont f = font();
    f.setBold(true);
    return f;
}

QSize TGroupCtrl::sizeHint() const {
    if (!expanded_) return QSize(QWidget::sizeHint().width(), captionSize_);
    QSize s = QWidget::sizeHint();
    return QSize(s.width(), std::max(s.height(), captionSize_ + 2 * borderWidth_));
}

QSize TGroupCtrl::minimumSizeHint() const {
    QSize s = QWidget::minimumSizeHint();
    return QSize(s.width(), expanded_ ? std::max(s.height(), captionSize_) : captionSize_);
}

void TGroupCtrl::DrawCaption(QPainter& p) {
    p.setFont(CaptionFont());
    const QFontMetrics fm(p.font());
    const int x = ui::GroupCaptionX(ButtonRect());
    const int y = ui::GroupCaptionY(captionSize_, fm.height());
    p.setPen(palette().color(QPalette::ButtonText));
    p.drawText(x, y + fm.ascent(), caption_);
}

void TGroupCtrl::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), captionBarColor_);
    if (expanded_) p.fillRect(QRect(QPoint(1, captionSize_ + 1), QPoint(width() - 2, height() - 2)), captionColor_);
    if (expandable_) {
        const ui::Rect r = ButtonRect();
        const auto kind = expanded_ ? TLayoutBtnBitmap::Kind::Collapse : TLayoutBtnBitmap::Kind::Expand;
        p.drawPixmap(r.left, r.top, TLayoutBtnBitmap::Picture(kind, devicePixelRatioF()));
    }
    DrawCaption(p);
    if (hasFocus()) {
        QStyleOptionFocusRect opt;
        opt.initFrom(this);
        opt.rect = rect();
        opt.backgroundColor = captionBarColor_;
        style()->drawPrimitive(QStyle::PE_FrameFocusRect, &opt, &p, this);
    }
}

void TGroupCtrl::keyPressEvent(QKeyEvent* e) {
    switch (e->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
            focusNextChild();
            return;
        case Qt::Key_Space:
        case Qt::Key_PageUp:
        case Qt::Key_PageDown:
        case Qt::Key_Up:
        case Qt::Key_Down:
            Toggle();
            return;
        default:
            QWidget::keyPressEvent(e);
    }
}

void TGroupCtrl::mousePressEvent(QMouseEvent* e) {
    if (e->button() == Qt::LeftButton) {
        setFocus(Qt::MouseFocusReason);
        const QPoint pos = e->position().toPoint();
        if (expandable_ && ButtonRect().contains(pos.x(), pos.y())) Toggle();
        return;
    }
    QWidget::mousePressEvent(e);
}

void TGroupCtrl::mouseDoubleClickEvent(QMouseEvent* e) {
    if (e->button() == Qt::LeftButton) {
        Toggle();
        return;
    }
    QWidget::mouseDoubleClickEvent(e);
}

void TGroupCtrl::focusInEvent(QFocusEvent* e) {
    QWidget::focusInEvent(e);
    update();
}

void TGroupCtrl::focusOutEvent(QFocusEvent* e) {
    QWidget::focusOutEvent(e);
    update();
}

bool TGroupCtrl::event(QEvent* e) {
    const bool r = QWidget::event(e);
    switch (e->type()) {
        case QEvent::ChildRemoved: {
            QObject* child = static_cast<QChildEvent*>(e)->child();
            hiddenByCollapse_.erase(std::remove(hiddenByCollapse_.begin(), hiddenByCollapse_.end(), child),
                                    hiddenByCollapse_.end());
            UpdateRowsHint();
            break;
        }
        case QEvent::ChildPolished:  // a child is complete: it may be a row
            UpdateRowsHint();
            break;
        case QEvent::LayoutRequest:
            ensureChildrenState();
            UpdateRowsHint();
            RepairTabOrder();
            break;
        default: break;
    }
    return r;
}

TGroupCtrlWide::TGroupCtrlWide(QWidget* parent) : TGroupCtrl(parent) {}

void TGroupCtrlWide::DrawCaption(QPainter& p) {
    p.setFont(CaptionFont());
    const QFontMetrics fm(p.font());
    const int x = ui::GroupCaptionX(ButtonRect());
    const int y = ui::GroupCaptionY(CaptionSize(), fm.height());
    p.setPen(palette().color(QPalette::ButtonText));
    const QRect r(QPoint(x, y), QPoint(width() - 1, CaptionSize() - 1));
    p.drawText(r, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine,
               fm.elidedText(Caption(), Qt::ElideRight, std::max(0, r.width())));
}

// ---------------------------------------------------------------------------------------------
// TGroupRow

TGroupRow::TGroupRow(QWidget* parent) : TGroupRow(QStringLiteral("Titel"), parent) {}

TGroupRow::TGroupRow(const QString& caption, QWidget* parent) : QWidget(parent), caption_(caption) {
    captionColor_ = palette().color(QPalette::Button);
    content_ = new QHBoxLayout(this);
    content_->setSpacing(4);
    content_->setContentsMargins(captionWidth_, 1, 0, 0);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    resize(width(), 22);
}

void TGroupRow::AddWidget(QWidget* w, int stretch) { content_->addWidget(w, stretch); }

void TGroupRow::SetCaption(const QString& caption) {
    caption_ = caption;
    update();
    // The group's collapsed hint lists the row captions.
    if (parentWidget()) QApplication::postEvent(parentWidget(), new QEvent(QEvent::LayoutRequest));
}

void TGroupRow::SetCaptionColor(const QColor& color) {
    captionColor_ = color;
    update();
}

void TGroupRow::SetCaptionWidth(int width) {
    captionWidth_ = width;
    content_->setContentsMargins(captionWidth_, 1, 0, 0);
    updateGeometry();
    update();
}

void TGroupRow::SetCaptionAlign(Qt::Alignment align) {
    captionAlign_ = align;
    update();
}

ui::Rect TGroupRow::TextRect() const { return ui::Rect{3, 5, captionWidth_ - 5, height() - 3}; }

int TGroupRow::CaptionX(int textWidth) const {
    const ui::Rect r = TextRect();
    if (captionAlign_ & Qt::AlignRight) return r.right - textWidth;
    if (captionAlign_ & Qt::AlignHCenter) {
        const int x = (r.right - r.left) / 2 + 2 - textWidth / 2;
        return x < r.left ? r.left : x;
    }
    return r.left;
}

QSize TGroupRow::sizeHint() const {
    QSize s = QWidget::sizeHint();
    return QSize(std::max(s.width(), captionWidth_), std::max(s.height(), 22));
}

QSize TGroupRow::minimumSizeHint() const {
    QSize s = QWidget::minimumSizeHint();
    return QSize(std::max(s.width(), captionWidth_), std::max(s.height(), 22));
}

void TGroupRow::DrawCaption(QPainter& p, const ui::Rect& r) {
    const QFontMetrics fm(p.font());
    const int x = CaptionX(fm.horizontalAdvance(caption_));
    p.setPen(palette().color(QPalette::WindowText));
    p.drawText(x, r.top + fm.ascent(), caption_);
}

void TGroupRow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(QRect(0, 0, captionWidth_, height()), captionColor_);
    p.setFont(font());
    p.save();
    const ui::Rect r = TextRect();
    p.setClipRect(QRect(QPoint(r.left, r.top), QPoint(r.right - 1, r.bottom - 1)));
    DrawCaption(p, r);
    p.restore();
    p.setPen(palette().color(QPalette::Button));
    p.drawLine(0, 0, captionWidth_, 0);
}

void TGroupRow::mousePressEvent(QMouseEvent* e) {
    if (e->button() == Qt::LeftButton) {
        std::vector<QWidget*> targets;
        std::vector<QWidget*> ordered;
        layoutWidgets(content_, ordered);
        for (QWidget* w : ordered) {
            if (!w->isEnabled() || w->isHidden()) continue;
            if (w->focusPolicy() != Qt::NoFocus) {
                w->setFocus(Qt::MouseFocusReason);
                return;
            }
            for (QWidget* c : w->findChildren<QWidget*>())
                if (c->focusPolicy() != Qt::NoFocus && c->isEnabled() && c->isVisible()) {
                    c->setFocus(Qt::MouseFocusReason);
                    return;
                }
        }
        return;
    }
    QWidget::mousePressEvent(e);
}

void TGroupRowWide::DrawCaption(QPainter& p, const ui::Rect& r) {
    const QRect qr(QPoint(r.left, r.top), QPoint(r.right - 1, r.bottom - 1));
    Qt::Alignment h = Qt::AlignLeft;
    if (CaptionAlign() & Qt::AlignRight) h = Qt::AlignRight;
    if (CaptionAlign() & Qt::AlignHCenter) h = Qt::AlignHCenter;
    p.setPen(palette().color(QPalette::WindowText));
    p.drawText(qr, static_cast<int>(h) | Qt::AlignTop | Qt::TextSingleLine, Caption());
}

// ---------------------------------------------------------------------------------------------
// TFlexBox

TFlexBox::TFlexBox(QWidget* parent, int flex) : QWidget(parent), flex_(flex) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    if (auto* p = qobject_cast<TFlexBox*>(parent)) p->UpdateWidths();
}

void TFlexBox::SetFlex(int flex) {
    flex_ = flex;
    if (auto* p = qobject_cast<TFlexBox*>(parentWidget())) p->UpdateWidths();
}

void TFlexBox::SetBevelWidth(int width) {
    bevelWidth_ = width;
    UpdateWidths();
}

std::vector<TFlexBox*> TFlexBox::flexChildren() const {
    std::vector<TFlexBox*> out;
    for (QObject* o : children())
        if (auto* f = qobject_cast<TFlexBox*>(o)) out.push_back(f);
    return out;
}

void TFlexBox::UpdateWidths() {
    std::vector<QWidget*> kids;
    for (QObject* o : children())
        if (o->isWidgetType() && !static_cast<QWidget*>(o)->isWindow()) kids.push_back(static_cast<QWidget*>(o));
    std::vector<ui::FlexChild> in;
    flexSum_ = 0;
    for (QWidget* w : kids) {
        auto* f = qobject_cast<TFlexBox*>(w);
        in.push_back({f != nullptr, f ? f->Flex() : 0, w->width()});
        if (f) flexSum_ += f->Flex();
    }
    if (flexSum_ == 0) return;
    const QRect client = contentsRect();
    const std::vector<int> widths = ui::FlexWidths(in, client.width(), bevelWidth_);
    int x = client.left();
    for (std::size_t i = 0; i < kids.size(); ++i) {
        if (!in[i].isFlexBox) continue;
        kids[i]->setGeometry(x, client.top(), widths[i], client.height());
        x += widths[i];
    }
}

QSize TFlexBox::sizeHint() const {
    if (layout()) return QWidget::sizeHint();
    int w = 0, h = 0;
    for (TFlexBox* f : flexChildren()) {
        const QSize s = f->sizeHint();
        w += std::max(0, s.width());
        h = std::max(h, s.height());
    }
    if (w == 0 && h == 0) return QSize(40, 22);
    return QSize(w, h);
}

QSize TFlexBox::minimumSizeHint() const {
    if (layout()) return QWidget::minimumSizeHint();
    return QSize(0, 0);
}

void TFlexBox::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    UpdateWidths();
}

void TFlexBox::childEvent(QChildEvent* e) {
    QWidget::childEvent(e);
    if (e->type() == QEvent::ChildAdded || e->type() == QEvent::ChildRemoved || e->type() == QEvent::ChildPolished)
        UpdateWidths();
}

bool TFlexBox::event(QEvent* e) {
    const bool r = QWidget::event(e);
    if (e->type() == QEvent::LayoutRequest) UpdateWidths();
    return r;
}

}  // namespace ka
