// The message dialog helper on QMessageBox.
#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

#include "ui/IMessageDialogs.h"

namespace ka {

class TQtMessageDialogs : public IMessageDialogs {
public:
    // parent: the window the dialogs belong to (may be null); title: the dialogs' caption
    // (empty: the application's display name).
    explicit TQtMessageDialogs(QWidget* parent = nullptr, QString title = {});

    void SetParent(QWidget* parent) { parent_ = parent; }

    TModalResult MessageDlg(const std::string& text, TMsgDlgType kind, TMsgDlgButtons buttons) override;

private:
    QPointer<QWidget> parent_;
    QString title_;
};

}  // namespace ka
