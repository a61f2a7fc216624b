// Answering the setup wizard without a person in front of it - for automated tests only.
//
// OFF in normal use: nothing happens unless the environment variable KA_WIZARD_ANSWERS names a
// readable file. That file holds lines "NAME=value" (blank lines and lines starting with "#" are
// ignored):
//
//   LANGUAGE=DE              tick the language of that code on the language panel
//   LICENSE=1                tick the consent on the terms panel (anything else leaves it)
//   EXPERT=1                 choose the expert setup (0: express)
//   INSTALLPATH=/some/dir/   the installation folder (when its panel is shown)
//   USEIE=0 USEPROXY=1 PROXYHOST=host PROXYPORT=3128 PROXYUSER=.. PROXYPASS=..  the network panel
//   ACTION=finish            on the last panel: "finish" presses Finish, "close" closes the
//                            window; "abort" presses Back on the first panel instead of going on
//
// Each panel, once shown, is filled and then "Next" is pressed, exactly as a user would. A panel
// that refuses to be left ends the wizard (cancelled), so a test never hangs on it.
#pragma once

#include <map>
#include <optional>
#include <string>

namespace ka {

class TFormWizard;

inline constexpr const char* kWizardAnswersVariable = "KA_WIZARD_ANSWERS";

// The answers of a file text.
std::map<std::string, std::string> ParseWizardAnswers(const std::string& text);

// Fills the current panel from the answers and presses the button the answers ask for.
void AnswerCurrentPanel(TFormWizard& wizard, const std::map<std::string, std::string>& answers);

// When KA_WIZARD_ANSWERS is set and its file can be read: lets the wizard answer itself (each
// panel after it was entered, from the event loop). True when answering was switched on.
bool InstallWizardAnswersFromEnvironment(TFormWizard& wizard);

}  // namespace ka
