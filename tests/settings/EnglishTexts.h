// The English texts of the messages, as the pack "GB" must hold them.
#pragma once

#include <string_view>
#include <utility>

namespace ka::test {

inline constexpr std::pair<std::string_view, std::string_view> kEnglishTexts[] = {
    {"MAIN_ERR_NOICON", "%s.%s: Cannot find the icon #%d."},
    {"MAIN_ERR_SERVER_CONNECT", "Server connection error."},
    {"ERR_SERVER_CONNECT", "Server connection error."},
    {"ERR_PRINT_FAILED", "Failed to print"},
    {"ERR_NO_SUCH_USER", "ERROR: No such user found"},
    {"ERR_CANNOT_SAVE_OPTIONS", "Cannot save preferences!"},
    {"ERR_SEND_MAIL", "Cannot send e-mail."},
    {"ERR_SERVER_CONNECTION_INPUT", "Wrong value. Please check your input."},
    {"ERR_CANNOT_ACCESS_STORAGE", "User data cannot be saved. The application will terminate."},
    {"ERR_INSTDIR_ERROR", "The defined folder cannot be used. Possibly your don't have the neccessary write permissions for this folder."},
    {"DELETE_OLD_COPY_MANUALLY", "Please delete then previous installation from your desktop."},
    {"RESTARTING_APP", "%s will now be restarted."},
    {"UNINST_EXECUTE", "Are you sure to uninstall %s?"},
    {"MSG_START_APP_NOW", "KA Login will be started now."},
    {"START_LABEL_WAIT", "Connecting server, please wait..."},
    {"START_MSG_AUTHERROR", "Error while authentification process occured. Please make an update."},
    {"MAIN_WIZ_FIND_NET_CONF", "Should possible network preferences be determined automatically?"},
    {"TEST_CONNECT_OK", "Your configuration was tested successfully."},
    {"PREF_ERR_PROXY_CONF", "Check possible proxy settings"},
    {"PREF_ERR_NOREGKEY", "Registry key could not be found."},
    {"PREF_ERR_SETAUTOSTART", "Error writing autostart entry to the registry."},
    {"UPDATE_MSG_FOUND", "Updates has been found."},
    {"UPDATE_MSG_NOUPDATES", "No updates found."},
    {"UPDATE_MSG_INSTUPDATES", "Updates has been found. Update now?"},
    {"UPDATE_MSG_UPDATEFAILED", "An error occured during the update phase!"},
    {"UPDATE_MSG_RESTARTFAILED", "%s will be closed now. Please restart the application manually."},
    {"UPDATE_ERR_CONNECT", "Search for updates failed!"},
    {"WIZARD_INFO_TITLE_LANG", "Choose your language here."},
    {"WIZARD_INFO_TITLE_SETUPTYP", "Choose your configuration mode."},
    {"WIZARD_INFO_TITLE_INSTDIR", "Choose the destination path for the installtion."},
    {"WIZARD_INFO_TITLE_PROXY", "Complete your possible proxy-server configuration."},
    {"WIZARD_INFO_TITLE_BEHAVIOR", "Define the prefered behavior of KA Login."},
    {"WIZARD_INFO_TITLE_FINAL", "Congratulations, your KA Login is now crrectly configured."},
    {"WIZARD_INFO_TITLE_LIC", "Please read our general terms of business carefully."},
    {"WIZARD_SETUPTYP_EXPRESS", "Automatic Configuration (auto mode)"},
    {"WIZARD_SETUPTYP_EXPERT", "Step by step configuration (expert mode)"},
    {"WIZARD_FINAL_DONE", "Congratulation, your KA Login is configured now."},
    {"WIZARD_FINAL_INSTALPATH", "KA Login will be placed inside the folder %s"},
    {"WIZARD_INSTALLDIR_INSTALLTYPE", "Network installation"},
    {"WIZARD_LIC_CONFIRM", "I agree with this licence agreement."},
};

}  // namespace ka::test
