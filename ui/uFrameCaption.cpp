#include "ui/uFrameCaption.h"

#include <QLabel>
#include <QPainter>

#include "ui/uArtwork.h"
#include "ui/uUiRules.h"

namespace ka {

namespace {

constexpr int kBandHeight = 48;
constexpr int kLogoSize = 36;
constexpr int kRightMargin = 5;

QLabel* makeLabel(QWidget* parent, bool bold) {
    auto* l = new QLabel(parent);
    QFont f(QStringLiteral("Arial"));
    f.setPixelSize(13);
    f.setBold(bold);
    l->setFont(f);
    l->setTextFormat(Qt::PlainText);
    l->setAttribute(Qt::WA_TranslucentBackground);
    QPalette pal = l->palette();
    pal.setColor(QPalette::WindowText, Qt::white);
    l->setPalette(pal);
    return l;
}

}  // namespace

TFrameCaption::TFrameCaption(QWidget* parent, TextLookup getText) : QFrame(parent), getText_(std::move(getText)) {
    setFixedHeight(kBandHeight);
    setMinimumWidth(320);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAutoFillBackground(false);

    logo_ = new QLabel(this);
    logo_->setPixmap(ui::ArtPixmap(ui::Art::Logo, QSize(kLogoSize, kLogoSize), devicePixelRatioF()));
    logo_->setGeometry(8, (kBandHeight - kLogoSize) / 2, kLogoSize, kLogoSize);

    labelCompany_ = makeLabel(this, false);
    labelTitle_ = makeLabel(this, true);
    labelUser_ = makeLabel(this, false);
    labelVersion_ = makeLabel(this, false);
    labelUser_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    labelVersion_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    labelUser_->setText(QStringLiteral("HALLO"));
    labelVersion_->setText(QStringLiteral("HALLO"));
    resize(793, kBandHeight);
    placeLabels();
}

void TFrameCaption::placeLabels() {
    const int textLeft = 8 + kLogoSize + 10;
    const int lineHeight = 17;
    const int half = std::max(0, width() / 2 - textLeft);
    labelCompany_->setGeometry(textLeft, 6, std::max(half, labelCompany_->sizeHint().width()), lineHeight);
    labelTitle_->setGeometry(textLeft, 25, std::max(half, labelTitle_->sizeHint().width()), lineHeight);
    for (auto [label, top] : {std::pair{labelUser_, 6}, std::pair{labelVersion_, 25}}) {
        const int w = std::min(label->sizeHint().width(), std::max(0, width() - textLeft - kRightMargin));
        label->setGeometry(width() - kRightMargin - w, top, w, lineHeight);
    }
}

void TFrameCaption::SetCompany(const std::string& text) {
    labelCompany_->setText(QString::fromStdString(text));
    placeLabels();
}

void TFrameCaption::SetTitle(const std::string& text) {
    labelTitle_->setText(QString::fromStdString(ui::PlainCaption(text)));
    placeLabels();
}

void TFrameCaption::SetUserInfo(const std::string& text) {
    labelUser_->setText(QString::fromStdString(" " + text));
    placeLabels();
}

void TFrameCaption::SetVersion(const std::string& text) {
    version_ = text;
    const std::string word = getText_ ? getText_("VERSION") : std::string("VERSION");
    labelVersion_->setText(QString::fromStdString(" " + word + " " + text));
    placeLabels();
}

void TFrameCaption::RefreshTexts() { SetVersion(version_); }

QString TFrameCaption::CompanyText() const { return labelCompany_->text(); }
QString TFrameCaption::TitleText() const { return labelTitle_->text(); }
QString TFrameCaption::UserText() const { return labelUser_->text(); }
QString TFrameCaption::VersionText() const { return labelVersion_->text(); }

void TFrameCaption::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), BandColor());
    const QPixmap bg = ui::ArtPixmap(ui::Art::CaptionBackground, QSize(16, kBandHeight), devicePixelRatioF());
    if (!bg.isNull()) p.drawPixmap(QRect(0, 0, width(), kBandHeight), bg);
    // The bevel line along the lower edge.
    p.setPen(QColor(6, 26, 80));
    p.drawLine(0, height() - 2, width(), height() - 2);
    p.setPen(QColor(90, 130, 210));
    p.drawLine(0, height() - 1, width(), height() - 1);
}

void TFrameCaption::resizeEvent(QResizeEvent* e) {
    QFrame::resizeEvent(e);
    placeLabels();
}

}  // namespace ka
