#include "ui/uWizardAnswers.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPointer>
#include <QRadioButton>
#include <QTimer>
#include <QToolButton>
#include <cstdlib>
#include <memory>

#include "app/uTraceList.h"
#include "platform/Paths.h"
#include "ui/uKestruneWizard.h"
#include "ui/uWizardPanels.h"

namespace ka {

namespace {

std::string trim(const std::string& s) {
    std::size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return {};
    std::size_t e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

std::optional<std::string> get(const std::map<std::string, std::string>& a, const std::string& key) {
    auto it = a.find(key);
    if (it == a.end()) return std::nullopt;
    return it->second;
}

bool yes(const std::optional<std::string>& v) { return v && (*v == "1" || *v == "yes" || *v == "true"); }

}  // namespace

std::map<std::string, std::string> ParseWizardAnswers(const std::string& text) {
    std::map<std::string, std::string> out;
    std::size_t pos = 0;
    while (pos <= text.size()) {
        std::size_t nl = text.find('\n', pos);
        std::string line = trim(text.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos));
        pos = nl == std::string::npos ? text.size() + 1 : nl + 1;
        if (line.empty() || line[0] == '#') continue;
        std::size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        out[trim(line.substr(0, eq))] = trim(line.substr(eq + 1));
    }
    return out;
}

void AnswerCurrentPanel(TFormWizard& wizard, const std::map<std::string, std::string>& a) {
    TFrameCustomPrefPanel* panel = wizard.CurrentPanel();
    if (!panel) return;
    if (auto* p = qobject_cast<TPrefPanelLangGrp*>(panel)) {
        if (auto v = get(a, "LANGUAGE")) p->SelectCode(*v);
        if (get(a, "ACTION") == std::optional<std::string>("abort")) {
            wizard.btnPrev()->click();
            return;
        }
    } else if (auto* p = qobject_cast<TPrefPanelLicense*>(panel)) {
        if (yes(get(a, "LICENSE"))) p->chkLicense()->setChecked(true);
    } else if (auto* p = qobject_cast<TPrefPanelSetupTyp*>(panel)) {
        if (auto v = get(a, "EXPERT")) (yes(v) ? p->rbModeExpert() : p->rbModeEasy())->setChecked(true);
    } else if (auto* p = qobject_cast<TPrefPanelInstDir*>(panel)) {
        if (auto v = get(a, "INSTALLPATH")) p->editPath()->setText(QString::fromStdString(*v));
    } else if (auto* p = qobject_cast<TPrefPanelProxy*>(panel)) {
        if (auto v = get(a, "USEIE")) p->chkUseIE()->setChecked(yes(v));
        if (auto v = get(a, "USEPROXY")) {
            p->chkProxy()->setChecked(!yes(v));
            p->chkProxy()->click();  // as the user does: the proxy rows follow the box
        }
        if (auto v = get(a, "PROXYHOST")) p->editHost()->setText(QString::fromStdString(*v));
        if (auto v = get(a, "PROXYPORT")) p->editPort()->setText(QString::fromStdString(*v));
        if (auto v = get(a, "PROXYUSER")) p->editUser()->setText(QString::fromStdString(*v));
        if (auto v = get(a, "PROXYPASS")) p->editPass()->setText(QString::fromStdString(*v));
    } else if (qobject_cast<TPrefPanelFinal*>(panel)) {
        if (get(a, "ACTION") == std::optional<std::string>("close")) {
            wizard.close();
            return;
        }
    }
    if (!wizard.btnNext()->isEnabled()) {
        Trace("WIZARD ANSWERS: NEXT IS DISABLED, CANCELLING", kTraceWarning, true);
        wizard.reject();
        return;
    }
    wizard.btnNext()->click();
}

bool InstallWizardAnswersFromEnvironment(TFormWizard& wizard) {
    const char* file = std::getenv(kWizardAnswersVariable);
    if (!file || !*file) return false;
    std::string text;
    if (!platform::readFile(file, text)) {
        Trace(std::string("WIZARD ANSWERS NOT READABLE: ") + file, kTraceWarning, true);
        return false;
    }
    Trace(std::string("WIZARD ANSWERS FROM: ") + file, kTraceNote, true);
    auto answers = std::make_shared<std::map<std::string, std::string>>(ParseWizardAnswers(text));
    auto lastIndex = std::make_shared<int>(-2);
    QPointer<TFormWizard> w(&wizard);
    wizard.OnPanelEntered = [w, answers, lastIndex](TFormWizard&) {
        QTimer::singleShot(0, w.data(), [w, answers, lastIndex] {
            if (!w || w->Result() != TWizardResult::None) return;
            if (w->Index() == *lastIndex) {
                // the panel refused to be left: give up instead of trying for ever
                Trace("WIZARD ANSWERS: PANEL REFUSED, CANCELLING", kTraceWarning, true);
                *lastIndex = -2;
                w->reject();
                return;
            }
            *lastIndex = w->Index();
            AnswerCurrentPanel(*w, *answers);
        });
    };
    return true;
}

}  // namespace ka
