// Renders the user-interface parts to PNG files for review:
//   ka_render_ui <output folder>
// Runs on the offscreen platform unless QT_QPA_PLATFORM says otherwise; QT_SCALE_FACTOR=2 gives
// the pictures of a high-resolution screen.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QVBoxLayout>
#include <cstdio>
#include <cstdlib>

#include "app/uTraceList.h"
#include "ui/uArtwork.h"
#include "ui/uFrameCaption.h"
#include "ui/uFrameTrace.h"
#include "ui/uLayoutCtrls.h"

using namespace ka;

namespace {

QString outDir;
int failures = 0;

void save(QWidget& w, const QString& name) {
    w.show();
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    const QString path = outDir + "/" + name + ".png";
    if (!w.grab().save(path)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        ++failures;
    } else {
        std::printf("%s\n", qPrintable(path));
    }
}

TGroupRow* row(TGroupCtrl* g, const QString& caption, QWidget* control) {
    auto* r = new TGroupRow(caption, g);
    control->setParent(r);
    r->AddWidget(control, 1);
    g->AddWidget(r);
    return r;
}

}  // namespace

int main(int argc, char** argv) {
    if (!std::getenv("QT_QPA_PLATFORM")) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    QApplication::setApplicationDisplayName("KA Login");
    outDir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("ui-render");
    QDir().mkpath(outDir);

    // The caption band.
    TFrameCaption band(nullptr, [](const std::string&) { return std::string("Version"); });
    band.SetCompany("Velmora GmbH");
    band.SetTitle("KA Login && Online Office");
    band.SetUserInfo("Max Muster (4711)");
    band.SetVersion("3.2.0.0");
    band.resize(793, 48);
    save(band, "caption");

    // A page of groups, rows and flex boxes.
    QWidget page;
    page.resize(560, 420);
    auto* v = new QVBoxLayout(&page);
    auto* net = new TGroupCtrl(&page);
    net->SetCaption("Network");
    row(net, "Proxy", new QLineEdit("proxy.example.org"));
    row(net, "Port", new QLineEdit("8080"));
    auto* flexRow = new TGroupRow("Engine", net);
    auto* flex = new TFlexBox(flexRow);
    flex->setMinimumHeight(20);
    auto* left = new TFlexBox(flex, 1);
    auto* right = new TFlexBox(flex, 2);
    (new QVBoxLayout(left))->addWidget(new QComboBox(left));
    static_cast<QComboBox*>(left->findChild<QComboBox*>())->addItem("Own client");
    auto* l2 = new QVBoxLayout(right);
    l2->setContentsMargins(4, 0, 0, 0);
    l2->addWidget(new QCheckBox("Use the browser's proxy", right));
    flexRow->AddWidget(flex, 1);
    net->AddWidget(flexRow);
    v->addWidget(net);
    auto* closed = new TGroupCtrlWide(&page);
    closed->SetCaption(QString::fromUtf8("Anmeldung \xE2\x80\x93 Benutzer"));
    row(closed, "User", new QLineEdit("max"));
    row(closed, "Password", new QLineEdit("****"));
    closed->SetExpanded(false);
    v->addWidget(closed);
    auto* fixedGroup = new TGroupCtrl(&page);
    fixedGroup->SetCaption("Start");
    fixedGroup->SetExpandable(false);
    row(fixedGroup, "Autostart", new QCheckBox("Start with the desktop"));
    v->addWidget(fixedGroup);
    v->addStretch(1);
    save(page, "layout-controls");

    // The trace view.
    TTraceList log;
    TFrameTrace trace;
    trace.List = &log;
    trace.TraceFn = [&](const std::string& text, const std::string& type, bool) {
        return "10:00:00 | " + PadRight(type, 7) + " | " + text;
    };
    trace.AddLine("MAIN APP");
    trace.AddLine("LANGPACK: DE v1.4");
    trace.AddLine("CANNOT START APP: no server", kTraceError);
    trace.AddLine("HIDE FORM", kTraceNote);
    trace.SetShown(true);
    trace.resize(640, 220);
    save(trace, "trace-view");

    // The pictures, each at 16, 32 and 64 pixels on one strip.
    QWidget strip;
    strip.resize(9 * 70, 70);
    auto* shown = new QLabel(&strip);
    QPixmap canvas(strip.size() * strip.devicePixelRatioF());
    canvas.setDevicePixelRatio(strip.devicePixelRatioF());
    canvas.fill(QColor(235, 238, 245));
    {
        QPainter p(&canvas);
        int x = 4;
        using ui::Art;
        for (Art art : {Art::TrayNormal, Art::TrayError, Art::TrayBusy, Art::TrayUpdate, Art::Logo, Art::CaptionMin,
                        Art::CaptionMax, Art::SendMail, Art::CaptionBackground}) {
            p.drawPixmap(x, 4, ui::ArtPixmap(art, QSize(16, 16), canvas.devicePixelRatio()));
            p.drawPixmap(x + 20, 4, ui::ArtPixmap(art, QSize(32, 32), canvas.devicePixelRatio()));
            p.drawPixmap(x, 40, ui::ArtPixmap(art, QSize(26, 26), canvas.devicePixelRatio()));
            x += 70;
        }
    }
    shown->setPixmap(canvas);
    shown->resize(strip.size());
    save(strip, "artwork");

    return failures == 0 ? 0 : 1;
}
