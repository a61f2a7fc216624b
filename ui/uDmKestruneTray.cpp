#include "ui/uDmKestruneTray.h"

#include <QAction>
#include <QMenu>
#include <QSystemTrayIcon>

#include "ui/uArtwork.h"
#include "ui/uTrayIcon.h"

namespace ka {

namespace {
std::function<bool()>& trayAreaProbe() {
    static std::function<bool()> probe;
    return probe;
}
}  // namespace

void TDmTray::SetTrayAreaProbe(std::function<bool()> probe) { trayAreaProbe() = std::move(probe); }

TDmTray::TDmTray(QObject* owner, TNotifyTrace onTrace, std::function<void()> onNoTrayArea)
    : QObject(owner), OnTrace(std::move(onTrace)), trayMenu_(std::make_unique<QMenu>()), trayIcon_(new TTrayIcon(this)) {
    trayIcon_->SetPopupMenu(trayMenu_.get());
    trayAvailable_ = trayAreaProbe() ? trayAreaProbe()() : QSystemTrayIcon::isSystemTrayAvailable();
    if (!trayAvailable_) {
        if (OnTrace)
            OnTrace("TRAY: NO NOTIFICATION AREA FOUND. THE WINDOW STAYS VISIBLE.", kTraceWarning, true);
        if (onNoTrayArea) onNoTrayArea();
    }
    ShowIconIndex(0);
}

TDmTray::~TDmTray() {
    // The icon goes before the menu it refers to.
    delete trayIcon_;
    trayIcon_ = nullptr;
}

void TDmTray::TakeMenuItems(QMenu* from) {
    if (!from) return;
    trayMenu_->addSeparator();
    QAction* def = from->defaultAction();
    const QList<QAction*> items = from->actions();
    for (QAction* a : items) {
        from->removeAction(a);
        trayMenu_->addAction(a);
    }
    if (def) trayMenu_->setDefaultAction(def);
}

QIcon TDmTray::imgTrayIcon(int index) { return ui::TrayImage(index); }
int TDmTray::ImageCount() { return ui::kTrayImageCount; }

void TDmTray::SetDefaultHint(const std::string& text) {
    defaultHint_ = text;
    SetHint(text);
}

void TDmTray::SetHint(const std::string& text) { trayIcon_->SetHint(text); }

void TDmTray::ShowIconIndex(int index) {
    QIcon icon = imgTrayIcon(index);
    if (icon.isNull()) return;
    trayIcon_->SetIcon(icon);
}

void TDmTray::ShowIcon(const QIcon& icon, const std::string& text) {
    if (!icon.isNull())
        trayIcon_->SetIcon(icon);
    else
        ShowIconIndex(0);
    SetHint(text.empty() ? defaultHint_ : text);
}

bool TDmTray::ShowStatus(int index, const std::string& hint) {
    const QIcon icon = index < 0 ? QIcon() : imgTrayIcon(index);
    ShowIcon(icon, hint);
    return index < 0 || !icon.isNull();
}

}  // namespace ka
