// Renders the setup wizard's panels to PNG files for review:
//   ka_render_wizard <output folder>
// Walks through the panels in expert mode up to the network panel (no request is sent).
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QRadioButton>
#include <cstdio>
#include <cstdlib>

#include "platform/PollEventLoop.h"
#include "settings/uKestruneUserDataStorage.h"
#include "settings/uLangPack.h"
#include "ui/uKestruneWizard.h"
#include "ui/uWizardPanels.h"

using namespace ka;

int main(int argc, char** argv) {
    if (!std::getenv("QT_QPA_PLATFORM")) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    QApplication::setApplicationDisplayName("KA Login");
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("ui-render");
    QDir().mkpath(out);

    PollEventLoop loop;
    TKestruneLangPack lang;
    if (const char* code = std::getenv("KA_LANGUAGE")) lang.SetLang(code);
    TKestruneUserDataStorageMem answers;
    TWizardContext ctx;
    ctx.langPack = &lang;
    ctx.loop = &loop;
    ctx.baseUrl = "http://127.0.0.1:8080/WWW/KAO/";
    ctx.previousInstallPath = [] { return std::string(); };
    ctx.proxySettings = [] { return TProxySettings{}; };
    ctx.openUrl = [](const std::string&) {};

    TFormWizard w(nullptr, ctx);
    w.SetStorage(&answers);
    w.SetVersionText("3.2.0.0");
    AddSetupPanels(w);
    w.resize(600, 420);
    w.show();
    w.Begin();
    int failures = 0;
    for (int step = 0; step < 5; ++step) {
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
        const QString name = w.CurrentPanel() ? w.CurrentPanel()->objectName() : QString::number(step);
        const QString path = out + "/wizard-" + QString::number(w.Index()) + "-" + name + ".png";
        if (!w.grab().save(path)) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
            ++failures;
        } else {
            std::printf("%s\n", qPrintable(path));
        }
        if (auto* lic = qobject_cast<TPrefPanelLicense*>(w.CurrentPanel())) lic->chkLicense()->setChecked(true);
        if (auto* typ = qobject_cast<TPrefPanelSetupTyp*>(w.CurrentPanel())) typ->rbModeExpert()->setChecked(true);
        w.PressNext();
    }
    return failures == 0 ? 0 : 1;
}
