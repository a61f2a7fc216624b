#include "ui/uMessageDialogs.h"

#include <QApplication>
#include <QMessageBox>

namespace ka {

TQtMessageDialogs::TQtMessageDialogs(QWidget* parent, QString title) : parent_(parent), title_(std::move(title)) {}

TModalResult TQtMessageDialogs::MessageDlg(const std::string& text, TMsgDlgType kind, TMsgDlgButtons buttons) {
    QMessageBox box(parent_);
    box.setWindowTitle(title_.isEmpty() ? QApplication::applicationDisplayName() : title_);
    box.setTextFormat(Qt::PlainText);
    box.setText(QString::fromStdString(text));
    switch (kind) {
        case TMsgDlgType::mtWarning: box.setIcon(QMessageBox::Warning); break;
        case TMsgDlgType::mtError: box.setIcon(QMessageBox::Critical); break;
        case TMsgDlgType::mtInformation: box.setIcon(QMessageBox::Information); break;
        case TMsgDlgType::mtConfirmation: box.setIcon(QMessageBox::Question); break;
    }
    switch (buttons) {
        case TMsgDlgButtons::mbOK:
            box.setStandardButtons(QMessageBox::Ok);
            box.setEscapeButton(QMessageBox::Ok);
            break;
        case TMsgDlgButtons::mbOKCancel:
            box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
            box.setEscapeButton(QMessageBox::Cancel);
            break;
        case TMsgDlgButtons::mbYesNo:
            box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
            box.setEscapeButton(QMessageBox::No);
            break;
    }
    switch (box.exec()) {
        case QMessageBox::Ok: return TModalResult::mrOk;
        case QMessageBox::Cancel: return TModalResult::mrCancel;
        case QMessageBox::Yes: return TModalResult::mrYes;
        case QMessageBox::No: return TModalResult::mrNo;
        default: return TModalResult::mrNone;
    }
}

}  // namespace ka
