// When a login asks for customer, user and password (installations of the type "virtual"), and
// how the answers of the login dialog TFormPassword become the login controller's identity.
// The dialog itself is reached through ILoginDialog (app/uFormParts.h); the Qt one is
// app/uFormPassword.h.
#pragma once

#include <string>

#include "app/uFormParts.h"

namespace ka {

class TKestruneUserDataStorage;

// The identity of a "virtual" login, kept by the login controller. "-" means no value.
struct TLoginIdentity {
    std::string Customer = "-";
    std::string UserName = "-";
    std::string Password = "-";
    // Back to "-" (the server's "PASSWIZ" job): the next login asks again.
    void Forget() { Customer = UserName = Password = "-"; }
};

// The user name that asks the server for a new account.
inline constexpr const char* kCreateNewUserMarker = "*CREATE*NEW*USER*";
// The Citrix options file in the program folder.
inline constexpr const char* kCitrixFileName = "ferlane.cytrix";

struct TLoginAsk {
    ILoginDialog* dialog = nullptr;   // none: the login cannot ask and does not go on
    IFormDialogs* dialogs = nullptr;  // the error message when the Citrix file cannot be read
    std::string citrixFile;           // program folder + kCitrixFileName
};

// True when the login may go on: always for anything but a "virtual" installation (option
// "INSTALLTYPE", any case); otherwise traces "SHOW USER/PASS DIALOG" and returns AskLogin.
bool NeedsLogin(TKestruneUserDataStorage& storage, TLoginIdentity& identity, const TLoginAsk& ask);

// Shows the dialog unless all three values are known already; true when the login may go on.
bool AskLogin(TLoginIdentity& identity, const TLoginAsk& ask);

}  // namespace ka
