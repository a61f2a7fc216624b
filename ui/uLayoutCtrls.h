// The layout controls the pages are built from:
// - TGroupCtrl / TGroupCtrlWide: a collapsible group with a caption bar and an expand/collapse
//   button; its content goes into ContentLayout() (a vertical layout below the caption bar);
// - TGroupRow / TGroupRowWide: one labelled row for one setting; the caption is painted in the
//   left CaptionWidth pixels and the row's controls go into ContentLayout() (horizontal);
// - TFlexBox: a box whose flex-box children share its width by their Flex weights.
// Qt strings are Unicode throughout, so the "Wide" classes differ only in how the caption is
// drawn (into a rectangle instead of at a point).
#pragma once

#include <QColor>
#include <QPixmap>
#include <QString>
#include <QWidget>
#include <functional>
#include <vector>

#include "ui/uUiRules.h"

class QBoxLayout;
class QPainter;

namespace ka {

// The 13 x 13 pictures of the group buttons.
class TLayoutBtnBitmap {
public:
    enum class Kind { Collapse, Expand };  // "CAPTIONMIN" and "CAPTIONMAX"
    // The picture at the pixel ratio of the screen it is painted on.
    static QPixmap Picture(Kind kind, qreal devicePixelRatio);
    static constexpr int kSize = ui::kGroupButtonSize;
};

class TGroupRow;

class TGroupCtrl : public QWidget {
    Q_OBJECT
public:
    explicit TGroupCtrl(QWidget* parent = nullptr);

    QString Caption() const { return caption_; }
    void SetCaption(const QString& caption);
    int CaptionSize() const { return captionSize_; }
    void SetCaptionSize(int size);
    QColor CaptionColor() const { return captionColor_; }
    void SetCaptionColor(const QColor& color);
    // The colour of the caption bar: CaptionColor darker by 16 in each channel.
    QColor CaptionBarColor() const { return captionBarColor_; }
    int PaddingLeft() const { return paddingLeft_; }
    void SetPaddingLeft(int padding);
    bool Expanded() const { return expanded_; }
    void SetExpanded(bool expanded);
    bool Expandable() const { return expandable_; }
    void SetExpandable(bool expandable);
    bool ShowColapsedHint() const { return showColapsedHint_; }
    void SetShowColapsedHint(bool show);
    int BorderWidth() const { return borderWidth_; }
    void SetBorderWidth(int width);
    int BevelWidth() const { return bevelWidth_; }
    void SetBevelWidth(int width) { bevelWidth_ = width; update(); }

    // A group that fills its parent (the only one on a page) cannot be collapsed.
    bool FillsParent() const { return fillsParent_; }
    void SetFillsParent(bool fills) { fillsParent_ = fills; }

    // The layout of the group's content (below the caption bar, right of PaddingLeft).
    QBoxLayout* ContentLayout() const { return content_; }
    // Adds a widget to the content.
    void AddWidget(QWidget* w);

    // Switches between expanded and collapsed; the new Expanded (true, unchanged, when the group
    // is not expandable).
    bool Toggle();

    // The hint of the collapsed group (the captions of its rows), also when it is not shown.
    QString RowsHint() const { return rowsHint_; }
    // The button rectangle in widget coordinates.
    ui::Rect ButtonRect() const { return ui::GroupButtonRect(captionSize_, expandable_); }

    // Raised before the state changes.
    std::function<void()> OnCollapse;
    std::function<void()> OnExpand;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    // Puts the tab order of the content in the order the rows are shown.
    void RepairTabOrder();

protected:
    virtual void DoExpand();
    virtual void DoCollapse();
    virtual void DrawCaption(QPainter& p);
    virtual void UpdateRowsHint();

    void paintEvent(QPaintEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void focusInEvent(QFocusEvent* e) override;
    void focusOutEvent(QFocusEvent* e) override;
    bool event(QEvent* e) override;

    QFont CaptionFont() const;

private:
    void updateMargins();
    void updateToolTip();
    void ensureChildrenState();

    QString caption_;
    int captionSize_ = 17;
    QColor captionColor_;
    QColor captionBarColor_;
    int paddingLeft_ = 0;
    bool expanded_ = true;
    bool expandable_ = true;
    bool showColapsedHint_ = true;
    int borderWidth_ = 1;
    int bevelWidth_ = 1;
    bool fillsParent_ = false;
    QString rowsHint_;
    QBoxLayout* content_;
    std::vector<QWidget*> hiddenByCollapse_;
    bool repairingTabs_ = false;
};

class TGroupCtrlWide : public TGroupCtrl {
    Q_OBJECT
public:
    explicit TGroupCtrlWide(QWidget* parent = nullptr);

protected:
    void DrawCaption(QPainter& p) override;
};

class TGroupRow : public QWidget {
    Q_OBJECT
public:
    explicit TGroupRow(QWidget* parent = nullptr);
    TGroupRow(const QString& caption, QWidget* parent);

    QString Caption() const { return caption_; }
    void SetCaption(const QString& caption);
    QColor CaptionColor() const { return captionColor_; }
    void SetCaptionColor(const QColor& color);
    int CaptionWidth() const { return captionWidth_; }
    void SetCaptionWidth(int width);
    Qt::Alignment CaptionAlign() const { return captionAlign_; }
    void SetCaptionAlign(Qt::Alignment align);

    // The layout of the row's controls, right of the caption.
    QBoxLayout* ContentLayout() const { return content_; }
    void AddWidget(QWidget* w, int stretch = 0);

    // Where the caption is drawn, and the x of a caption of the given width in it.
    ui::Rect TextRect() const;
    int CaptionX(int textWidth) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    virtual void DrawCaption(QPainter& p, const ui::Rect& r);
    void paintEvent(QPaintEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;

private:
    QString caption_;
    QColor captionColor_;
    int captionWidth_ = 100;
    Qt::Alignment captionAlign_ = Qt::AlignLeft;
    QBoxLayout* content_;
};

class TGroupRowWide : public TGroupRow {
    Q_OBJECT
public:
    using TGroupRow::TGroupRow;

protected:
    void DrawCaption(QPainter& p, const ui::Rect& r) override;
};

class TFlexBox : public QWidget {
    Q_OBJECT
public:
    explicit TFlexBox(QWidget* parent = nullptr, int flex = 1);

    // The weight of this box in its parent flex box.
    int Flex() const { return flex_; }
    void SetFlex(int flex);

    // Subtracted from the width of each flex-box child (0: the boxes share the width exactly).
    int BevelWidth() const { return bevelWidth_; }
    void SetBevelWidth(int width);

    // The sum of the weights of the flex-box children.
    int FlexSum() const { return flexSum_; }

    // Lays the flex-box children out side by side, each as high as this box.
    void UpdateWidths();

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* e) override;
    void childEvent(QChildEvent* e) override;
    bool event(QEvent* e) override;

private:
    std::vector<TFlexBox*> flexChildren() const;
    int flex_ = 1;
    int bevelWidth_ = 0;
    int flexSum_ = 0;
};

}  // namespace ka
