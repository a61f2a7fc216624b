#include "app/uLoginDialog.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <system_error>

#include "app/uTraceList.h"
#include "platform/IniFile.h"
#include "settings/uKestruneOptions.h"

namespace ka {

bool NeedsLogin(TKestruneUserDataStorage& storage, TLoginIdentity& identity, const TLoginAsk& ask) {
    std::string type = storage.ReadString(std::string(opt::INSTALLTYPE.name), "");
    std::transform(type.begin(), type.end(), type.begin(), [](unsigned char c) { return std::tolower(c); });
    if (type != "virtual") return true;
    Trace("SHOW USER/PASS DIALOG", kTracePlain, true);
    return AskLogin(identity, ask);
}

bool AskLogin(TLoginIdentity& identity, const TLoginAsk& ask) {
    if (identity.Customer != "-" && identity.UserName != "-" && identity.Password != "-") return true;

    std::error_code ec;
    if (!ask.citrixFile.empty() && std::filesystem::exists(ask.citrixFile, ec)) {
        platform::IniFile ini(ask.citrixFile);
        std::string customer;
        bool found = false;
        if (ini.readString("MAIN", "CUSTOMER", customer, found)) {
            identity.Customer = found ? customer : std::string();
        } else if (ask.dialogs) {
            ask.dialogs->MessageDlg("ERROR: Cannot read Cytrix-Options", TDlgKind::Error, TDlgButtons::Ok);
        }
    }

    if (!ask.dialog) {
        Trace("  LOGIN DIALOG NOT AVAILABLE IN THIS BUILD", kTraceWarning, true);
        return false;
    }
    TLoginDialogAnswer a = ask.dialog->Ask(identity.Customer, identity.Customer.empty());
    switch (a.result) {
        case TLoginDialogResult::Ok:
            identity.Customer = a.customer;
            identity.UserName = a.userName;
            identity.Password = a.password;
            return true;
        case TLoginDialogResult::NewAccount:
            identity.UserName = kCreateNewUserMarker;
            return true;
        default:
            return false;
    }
}

}  // namespace ka
