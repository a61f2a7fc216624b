// ferlane: program entry. Makes sure one copy runs per user session, hands a second start's wish
// to the running copy, then runs the resident program on the UI thread's event loop.
#include <QApplication>
#include <cstdio>
#include <memory>

#include "app/QtEventLoop.h"
#include "app/uKestruneParams.h"
#include "app/uProgramEntry.h"
#include "app/uTraceHeader.h"
#include "app/uTraceList.h"
#include "platform/Paths.h"
#include "platform/Signals.h"
#include "platform/SingleInstance.h"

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

// The resident part: the trace log and the window that other copies reach.
class ResidentShell {
public:
    explicit ResidentShell(ka::EventLoop& loop) : loop_(loop) {
        ka::OpenTraceLog(ka::platform::tempFolder());
        ka::WriteStartBanner();
        ka::TraceHeaderFacts facts;
        facts.version = [] { return ka::ProgramVersion(); };
        facts.path = ka::platform::programPath();
        for (int i = 1; i <= ka::TKestruneParams::ParamCount(); ++i) facts.params.push_back(ka::TKestruneParams::ParamText(i));
        facts.engineName = "KaHTTP-Ctrl v1";
        ka::WriteTraceHeader(facts);
        inbox_ = std::make_unique<ka::platform::WindowInbox>(
            loop_, ka::kMainWindowClass, [this](unsigned msg) { onRegisteredMessage(msg); });
        if (!inbox_->Listening())
            ka::Trace("CANNOT REGISTER MAIN WINDOW: other starts will not find this copy", ka::kTraceWarning, true);
        ka::Trace("MAIN APP", ka::kTracePlain, true);
    }
    ~ResidentShell() {
        inbox_.reset();
        ka::Trace("SAVING LOG.", ka::kTracePlain, true);
        ka::TraceList->SaveToFile(ka::TraceList->FileName);
    }

private:
    void onRegisteredMessage(unsigned msg) {
        ka::Trace("MESSAGE FROM OTHER INSTANCE: " + ka::platform::RegisteredMessageName(msg), ka::kTracePlain, true);
    }

    ka::EventLoop& loop_;
    std::unique_ptr<ka::platform::WindowInbox> inbox_;
};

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

    int rc;
    {
        QApplication app(argc, argv);
        QApplication::setApplicationName(ka::kApplicationTitle);
        QApplication::setQuitOnLastWindowClosed(false);
        ka::QtEventLoop loop;
        // Polite close requests (end of session, the restart helper) are taken from here on.
        ka::platform::TerminationSignals termination(loop, [&loop](int) {
            ka::Trace("SYSTEM SHUTDOWN. (EndSession)", ka::kTracePlain, true);
            loop.quit();
        });
        ResidentShell shell(loop);
        loop.run();
        rc = 0;
    }
    mutex.reset();
    return rc;
}
