#include "ui/uFrameTrace.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QSplitter>
#include <QTextBlock>
#include <QTextCursor>
#include <QToolButton>
#include <QVBoxLayout>

#include "ui/uArtwork.h"
#include "ui/uUiRules.h"

namespace ka {

namespace {

QString toViewText(const std::string& line) {
    QString s = QString::fromStdString(ui::CutToCharacters(line, ui::kTraceViewMaxLineChars));
    s.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    s.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return s;
}

}  // namespace

TFrameTrace::TFrameTrace(QWidget* parent) : QWidget(parent) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    memoTrace_ = new QPlainTextEdit(this);
    memoTrace_->setObjectName(QStringLiteral("memoTrace"));
    memoTrace_->setReadOnly(true);
    memoTrace_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    memoTrace_->setLineWrapMode(QPlainTextEdit::NoWrap);
    memoTrace_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    memoTrace_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    memoTrace_->setUndoRedoEnabled(false);
    QFont f(QStringLiteral("Lucida Console"));
    f.setStyleHint(QFont::TypeWriter);
    f.setFixedPitch(true);
    f.setPixelSize(13);
    memoTrace_->setFont(f);
    QPalette pal = memoTrace_->palette();
    pal.setColor(QPalette::Base, pal.color(QPalette::ToolTipBase));
    pal.setColor(QPalette::Text, pal.color(QPalette::ToolTipText));
    memoTrace_->setPalette(pal);
    memoTrace_->installEventFilter(this);
    outer->addWidget(memoTrace_, 1);

    auto* strip = new QHBoxLayout();
    strip->setContentsMargins(4, 4, 4, 4);
    btnSendMail_ = new QToolButton(this);
    btnSendMail_->setObjectName(QStringLiteral("btnSendMail"));
    btnSendMail_->setIcon(ui::ArtIcon(ui::Art::SendMail));
    btnSendMail_->setIconSize(QSize(24, 24));
    btnSendMail_->setAutoRaise(false);
    btnSendMail_->setMinimumSize(40, 32);
    strip->addStretch(1);
    strip->addWidget(btnSendMail_);
    strip->addStretch(1);
    outer->addLayout(strip);
    connect(btnSendMail_, &QToolButton::clicked, this, [this] { SendTraceMail(); });

    memoTrace_->clear();
    SetShown(false);
}

void TFrameTrace::SetShown(bool on) {
    setVisible(on);
    // Inside a splitter the handle belongs to the frame and goes with it.
    if (auto* splitter = qobject_cast<QSplitter*>(parentWidget())) {
        const int i = splitter->indexOf(this);
        if (i >= 0 && splitter->handle(i)) splitter->handle(i)->setVisible(on);
    }
}

void TFrameTrace::AddLine(const std::string& text, const std::string& type, bool block) {
    try {
        QTextCursor cursor(memoTrace_->document());
        cursor.beginEditBlock();
        // Remove the oldest lines while more than the limit are shown.
        const int excess = memoTrace_->document()->blockCount() - static_cast<int>(ui::kTraceViewMaxLines);
        if (excess > 0 && !memoTrace_->document()->isEmpty()) {
            cursor.movePosition(QTextCursor::Start);
            cursor.movePosition(QTextCursor::NextBlock, QTextCursor::KeepAnchor, excess);
            cursor.removeSelectedText();
        }
        cursor.endEditBlock();
        const std::string line = TraceFn ? TraceFn(text, type, block) : Trace(text, type, block);
        QScrollBar* bar = memoTrace_->verticalScrollBar();
        const bool atEnd = bar->value() == bar->maximum();
        memoTrace_->appendPlainText(toViewText(line));
        if (atEnd) bar->setValue(bar->maximum());
        linesAdded_ = true;
    } catch (...) {
        // The trace view never fails its caller.
    }
}

void TFrameTrace::LoadLines(const TTraceList& list) {
    try {
        QStringList lines;
        for (const std::string& l : list.Lines()) lines << toViewText(l);
        QString all = lines.join(QLatin1Char('\n'));
        QStringList split = all.split(QLatin1Char('\n'));
        const qsizetype keep = static_cast<qsizetype>(ui::kTraceViewMaxLines);
        if (split.size() > keep) split = split.mid(split.size() - keep);
        memoTrace_->setPlainText(lines.isEmpty() ? QString() : split.join(QLatin1Char('\n')));
        memoTrace_->verticalScrollBar()->setValue(memoTrace_->verticalScrollBar()->maximum());
    } catch (...) {
    }
}

QStringList TFrameTrace::Lines() const {
    QStringList out;
    if (memoTrace_->document()->isEmpty()) return out;
    for (QTextBlock b = memoTrace_->document()->begin(); b.isValid(); b = b.next()) out << b.text();
    return out;
}

TTraceMailResult TFrameTrace::SendTraceMail() {
    TEmg emg;
    emg.OnBusyCursor = [](bool busy) {
        if (busy)
            QApplication::setOverrideCursor(Qt::WaitCursor);
        else
            QApplication::restoreOverrideCursor();
    };
    emg.Runner = MailRunner ? MailRunner
                            : platform::mail::processRunner(8000, [] {
                                  QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
                              });
    TTraceMailContext context;
    context.List = List ? List : TraceList;
    context.GetText = GetText;
    context.Dialogs = Dialogs;
    // Our own lines go to the log and into the view.
    context.OnTrace = [this](const std::string& text, const std::string& type, bool block) { AddLine(text, type, block); };
    const TTraceMailSettings settings = MailSettings ? MailSettings() : TTraceMailSettings{};
    return ka::SendTraceMail(emg, settings, context);
}

bool TFrameTrace::eventFilter(QObject* watched, QEvent* e) {
    if (watched == memoTrace_ && e->type() == QEvent::KeyPress) {
        auto* ke = static_cast<QKeyEvent*>(e);
        if (ke->key() == Qt::Key_A && (ke->modifiers() & Qt::ControlModifier)) {
            memoTrace_->selectAll();
            return true;
        }
    }
    return QWidget::eventFilter(watched, e);
}

}  // namespace ka
