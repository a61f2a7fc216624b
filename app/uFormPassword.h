// TFormPassword: the login dialog of "virtual" installations (customer, user name, password).
#pragma once

#include <QDialog>
#include <functional>
#include <string>

#include "app/uFormParts.h"
#include "login/uLoginHost.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace ka {

class TFormPassword : public QDialog {
    Q_OBJECT
public:
    // The modal result of the new-account button (not OK).
    static constexpr int mrNewAccount = 100;
    using TextLookup = std::function<std::string(const std::string& key)>;

    TFormPassword(QWidget* parent, TextLookup getText);

    // Pre-fills the customer; its edit is enabled only when editable.
    void SetCustomer(const std::string& customer, bool editable);

    QLabel* labelCustomer;
    QLabel* labelUsername;
    QLabel* labelPassword;
    QLineEdit* editCustomer;
    QLineEdit* editUsername;
    QLineEdit* editPassword;
    QPushButton* btnOK;
    QPushButton* btnPasswortVergessen;
    QPushButton* btnUserAccountAnlegen;
};

// The login dialog as the login controller reaches it: modal, centred on the main window; on OK
// the three edits' texts are handed back as typed.
class TLoginDialogQt : public ILoginDialog {
public:
    TLoginDialogQt(NativeWidget parent, TFormPassword::TextLookup getText);
    TLoginDialogResult ShowLoginDialog(std::string& customer, std::string& userName, std::string& password,
                                       bool customerEnabled) override;

    // Tests look at (and answer) the dialog while it is open.
    std::function<void(TFormPassword&)> OnShown;

private:
    NativeWidget parent_;
    TFormPassword::TextLookup getText_;
};

}  // namespace ka
