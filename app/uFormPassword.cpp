#include "app/uFormPassword.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace ka {

namespace {
QString q(const std::string& s) { return QString::fromStdString(s); }
}  // namespace

TFormPassword::TFormPassword(QWidget* parent, TextLookup getText) : QDialog(parent) {
    setObjectName("TFormPassword");
    auto text = [&](const char* key) { return q(getText ? getText(key) : std::string(key)); };
    setWindowTitle("KA Login");
    setWindowFlags(windowFlags() | Qt::WindowStaysOnTopHint | Qt::MSWindowsFixedSizeDialogHint);
    setModal(true);

    labelCustomer = new QLabel(text("LOGIN_CUSTOMER"), this);
    labelUsername = new QLabel(text("LOGIN_USER"), this);
    labelPassword = new QLabel(text("LOGIN_PASS"), this);
    editCustomer = new QLineEdit(this);
    editUsername = new QLineEdit(this);
    editPassword = new QLineEdit(this);
    editPassword->setEchoMode(QLineEdit::Password);
    editCustomer->setObjectName("editCustomer");
    editUsername->setObjectName("editUsername");
    editPassword->setObjectName("editPassword");

    btnOK = new QPushButton(text("LOGIN_BTN_OK"), this);
    btnOK->setObjectName("btnOK");
    btnOK->setDefault(true);
    btnPasswortVergessen = new QPushButton(text("LOGIN_BTN_PASS"), this);
    btnPasswortVergessen->setObjectName("btnPasswortVergessen");
    btnPasswortVergessen->setEnabled(false);
    btnUserAccountAnlegen = new QPushButton(text("LOGIN_BTN_NEW"), this);
    btnUserAccountAnlegen->setObjectName("btnUserAccountAnlegen");
    btnUserAccountAnlegen->setAutoDefault(false);
    btnPasswortVergessen->setAutoDefault(false);

    connect(btnOK, &QPushButton::clicked, this, &QDialog::accept);
    connect(btnPasswortVergessen, &QPushButton::clicked, this, &QDialog::accept);
    connect(btnUserAccountAnlegen, &QPushButton::clicked, this, [this] { done(mrNewAccount); });
    // Enter in any of the three edits presses OK.
    for (QLineEdit* e : {editCustomer, editUsername, editPassword})
        connect(e, &QLineEdit::returnPressed, btnOK, &QPushButton::click);

    auto* form = new QFormLayout;
    form->addRow(labelCustomer, editCustomer);
    form->addRow(labelUsername, editUsername);
    form->addRow(labelPassword, editPassword);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(btnUserAccountAnlegen);
    buttons->addWidget(btnPasswortVergessen);
    buttons->addStretch(1);
    buttons->addWidget(btnOK);
    auto* all = new QVBoxLayout(this);
    all->addLayout(form);
    all->addLayout(buttons);
    all->setSizeConstraint(QLayout::SetFixedSize);  // not resizable
}

void TFormPassword::SetCustomer(const std::string& customer, bool editable) {
    editCustomer->setText(q(customer));
    editCustomer->setEnabled(editable);
    (editable ? editCustomer : editUsername)->setFocus();
}

TLoginDialogQt::TLoginDialogQt(NativeWidget parent, TFormPassword::TextLookup getText)
    : parent_(parent), getText_(std::move(getText)) {}

TLoginDialogResult TLoginDialogQt::ShowLoginDialog(std::string& customer, std::string& userName,
                                                   std::string& password, bool customerEnabled) {
    auto* parent = static_cast<QWidget*>(parent_);
    TFormPassword dlg(parent, getText_);
    dlg.SetCustomer(customer, customerEnabled);
    dlg.editUsername->setText(QString::fromStdString(userName));
    dlg.editPassword->setText(QString::fromStdString(password));
    if (parent) {  // centred on the main window
        dlg.adjustSize();
        QPoint c = parent->frameGeometry().center();
        dlg.move(c.x() - dlg.width() / 2, c.y() - dlg.height() / 2);
    }
    if (OnShown) QTimer::singleShot(0, &dlg, [this, &dlg] { OnShown(dlg); });
    const int r = dlg.exec();
    if (r == QDialog::Accepted) {
        customer = dlg.editCustomer->text().toStdString();
        userName = dlg.editUsername->text().toStdString();
        password = dlg.editPassword->text().toStdString();
        return TLoginDialogResult::Ok;
    }
    if (r == TFormPassword::mrNewAccount) return TLoginDialogResult::NewAccount;
    return TLoginDialogResult::Cancel;
}

}  // namespace ka
