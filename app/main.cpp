// ferlane: program entry. Makes sure one copy runs per user session, hands a second start's wish
// to the running copy, then runs the main window on the UI thread's event loop.
#include <QDir>
#include <QTabWidget>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "app/QtEventLoop.h"
#include "app/uFormMain.h"
#include "app/uProductParts.h"
#include "app/uKaApplication.h"
#include "app/uKestruneParams.h"
#include "app/uProgramEntry.h"
#include "app/uTraceList.h"
#include "net/uKestruneHTTP.h"
#include "platform/Signals.h"
#include "platform/SingleInstance.h"
#include "ui/uFrameUpdater.h"

namespace {

const char* kUsage =
    "Usage: ferlane [--uninstall] [--autostart] [--noupdate] [--storage=FOLDER] [--shutdownimmediate]\n"
    "\n"
    "KA Login lives in the notification area and logs you in to the online application.\n"
    "\n"
    "  --uninstall          remove KA Login from this computer (a running copy is asked to do it)\n"
    "  --autostart          started with the desktop session: stay in the tray, do not log in\n"
    "  --noupdate           do not look for updates after the start\n"
    "  --storage=FOLDER     keep the settings in FOLDER/ferlane.dat instead of the registry\n"
    "  --shutdownimmediate  close once the online application has been opened\n"
    "  --help               show this text\n"
    "  --version            show the version\n"
    "\n"
    "Each switch may be written with two dashes, one dash or none.\n";

// The pieces of this build. A piece that has not joined the program yet is simply absent: the
// main window says so in the trace log.
ka::FormParts BuildParts() {
    ka::FormParts parts;
    ka::AddProductParts(parts);
    // The "Info" page with the updater; its loaders are the program's HTTP loader.
    parts.updaterFrame = ka::UpdaterFrameFactory([](ka::EventLoop& loop, bool useIE) {
        auto loader = std::make_unique<ka::TKestruneHTTP>(loop);
        loader->UseIE(useIE);
        return std::unique_ptr<ka::TKestruneCustomHTTP>(std::move(loader));
    });
    return parts;
}

}  // namespace

int main(int argc, char** argv) {
    ka::TKestruneParams::SetArgs(argc, argv);
    if (ka::TKestruneParams::HasSwitch("help", "h")) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (ka::TKestruneParams::HasSwitch("version")) {
        std::printf("ferlane (KA Login) %s\n", ka::ProgramVersion().c_str());
        return 0;
    }

    ka::RegisterMessages();
    auto mutex = std::make_unique<ka::platform::NamedMutex>(ka::kMutexName);
    if (!mutex->Created()) {
        // Another copy runs (or the mutex could not be had): if its window answers, it gets our
        // wish and we end here without touching anything.
        auto r = ka::platform::SendToWindow(ka::kMainWindowClass, ka::ChooseWishForRunningCopy(), 10000);
        if (r != ka::platform::SendResult::NoWindow) return 0;
    }

    int rc = 0;
    {
        ka::TKaApplication app(argc, argv);
        ka::TKaApplication::setApplicationName(ka::kApplicationTitle);
        ka::TKaApplication::setQuitOnLastWindowClosed(false);
        ka::QtEventLoop loop;

        std::unique_ptr<ka::TFormKaKestruneMain> form;
        // The polite close (end of the desktop session, the restart helper), taken from the start
        // on: a request that comes while the window is still being built runs once it exists.
        ka::platform::TerminationSignals termination(loop, [&form, &loop](int) {
            if (form)
                form->EndSession();
            else
                loop.quit();
        });
        // The window that a second start finds: its wish is sent to the window.
        ka::platform::WindowInbox inbox(loop, ka::kMainWindowClass, [&form](unsigned msg) {
            if (form)
                form->HandleRegisteredMessage(msg);
            else
                ka::Trace("MESSAGE FROM OTHER INSTANCE WHILE STARTING: " + ka::platform::RegisteredMessageName(msg),
                          ka::kTraceNote, true);
        });

        ka::FormParts parts = BuildParts();
        ka::IFormDialogs* dialogs = parts.dialogs;  // not owned by the window: outlives it
        try {
            form = std::make_unique<ka::TFormKaKestruneMain>(loop, std::move(parts), ka::TFormKaKestruneMain::TOptions{});
        } catch (const std::exception& e) {
            ka::Trace(e.what(), ka::kTraceError, true);
            if (dialogs) dialogs->MessageDlg(e.what(), ka::TDlgKind::Error, ka::TDlgButtons::Ok);
            return 1;
        }
        if (form->TerminateRequested()) return 1;
        if (!inbox.Listening())
            ka::Trace("CANNOT REGISTER MAIN WINDOW: other starts will not find this copy", ka::kTraceWarning, true);

        app.OnException = [&form](const std::string& message) {
            if (form) form->AppException(message);
        };
        form->OnClosed = [&loop] { loop.quit(); };

        // For review only: with KA_RENDER_DIR set, a picture of every page of the window is saved
        // there and the program ends (tools/render_ui.sh uses it).
        if (const char* renderDir = std::getenv("KA_RENDER_DIR")) {
            const QString out = QString::fromLocal8Bit(renderDir);
            QTimer::singleShot(500, form.get(), [&form, out] {
                QDir().mkpath(out);
                QTabWidget* tabs = form->pcMain();
                if (form->width() < 200) form->resize(800, 560);
                for (int i = 0; tabs && i < tabs->count(); ++i) {
                    tabs->setTabVisible(i, true);
                    tabs->setCurrentIndex(i);
                    QCoreApplication::processEvents();
                    const QString name = tabs->widget(i)->objectName().isEmpty() ? QString::number(i) : tabs->widget(i)->objectName();
                    form->grab().save(out + "/window-" + QString::number(i) + "-" + name + ".png");
                }
                form->QuitApplication();
            });
        }

        form->show();
        loop.run();
        app.OnException = nullptr;
        form.reset();
    }
    mutex.reset();
    return rc;
}
