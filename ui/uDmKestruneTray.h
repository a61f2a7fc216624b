// TDmTray: the tray module. It bundles the tray icon with its four pictures and the pop-up menu
// that the main window fills, and offers: set the default tooltip, show the default picture,
// show another picture with another tooltip.
//
// Where the desktop has no notification area, the module says so (a warning through OnTrace and
// OnNoTrayArea) and TrayAvailable() is false: the main window then stays visible instead of
// hiding into a tray that nobody can see.
#pragma once

#include <QIcon>
#include <QObject>
#include <functional>
#include <memory>
#include <string>

#include "app/uTraceList.h"

class QMenu;

namespace ka {

class TTrayIcon;

class TDmTray : public QObject {
    Q_OBJECT
public:
    // owner owns the module. onTrace receives the module's trace lines (the main window's
    // TraceMessage); onNoTrayArea is called once, during construction, when there is no
    // notification area.
    explicit TDmTray(QObject* owner = nullptr, TNotifyTrace onTrace = {}, std::function<void()> onNoTrayArea = {});
    ~TDmTray() override;

    // The menu shown on a right click (empty at first; the main window fills it and marks its
    // default item with QMenu::setDefaultAction).
    QMenu* trayMenu() const { return trayMenu_.get(); }
    TTrayIcon* TrayIcon() const { return trayIcon_; }
    // Moves every item of the window's own menu into the tray menu, after a separator, keeping
    // their order and the default item. The actions keep their owners.
    void TakeMenuItems(QMenu* from);

    // The pictures of imgTrayIcon: 0 default, 1 error, 2 busy, 3 update.
    static QIcon imgTrayIcon(int index);
    static int ImageCount();

    // Remembers text as the default tooltip and shows it.
    void SetDefaultHint(const std::string& text);
    const std::string& DefaultHint() const { return defaultHint_; }
    void SetHint(const std::string& text);
    // Shows picture index of imgTrayIcon (nothing for an index outside 0..3).
    void ShowIconIndex(int index);
    // Shows icon (the default picture when icon is null) with text (the default tooltip when
    // text is empty).
    void ShowIcon(const QIcon& icon, const std::string& text);
    // The status of the login and the updater: a negative index shows the default picture,
    // otherwise picture index; with hint as tooltip (the default tooltip when empty).
    // False (and the default picture shown) when index names no picture, so the caller can
    // report the missing picture.
    bool ShowStatus(int index, const std::string& hint);

    // False when the desktop has no notification area.
    bool TrayAvailable() const { return trayAvailable_; }

    TNotifyTrace OnTrace;

    // Tests replace the question whether a notification area exists (empty: ask the platform).
    static void SetTrayAreaProbe(std::function<bool()> probe);

private:
    std::unique_ptr<QMenu> trayMenu_;
    TTrayIcon* trayIcon_;
    std::string defaultHint_;
    bool trayAvailable_ = true;
};

}  // namespace ka
