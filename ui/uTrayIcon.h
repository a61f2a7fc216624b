// TTrayIcon: one icon in the notification area with its tooltip and pop-up menu, on top of
// QSystemTrayIcon. Mouse actions on the icon become Click, DblClick and Popup.
#pragma once

#include <QIcon>
#include <QMenu>
#include <QObject>
#include <QPointer>
#include <functional>
#include <string>

class QSystemTrayIcon;

namespace ka {

class TTrayIcon : public QObject {
    Q_OBJECT
public:
    explicit TTrayIcon(QObject* owner = nullptr);
    ~TTrayIcon() override;  // removes the icon

    // The menu of a right click; not owned.
    QMenu* PopupMenu() const { return popupMenu_; }
    void SetPopupMenu(QMenu* menu);

    // The tooltip (UTF-8). The notification area shows its first 63 characters.
    const std::string& Hint() const { return hint_; }
    void SetHint(const std::string& text);
    // The tooltip as handed to the notification area.
    QString Tooltip() const { return tooltip_; }

    // The picture shown; a null icon means none (then nothing is shown yet).
    const QIcon& Icon() const { return icon_; }
    void SetIcon(const QIcon& icon);

    // Whether the icon has been put into the notification area.
    bool Added() const { return added_; }

    // The platform object behind the icon.
    QSystemTrayIcon* Handle() const { return handle_; }

    // Raised by a left click and a double click. Without OnDblClick a double click runs the
    // menu's default item (or its first item that is not a separator).
    std::function<void()> OnClick;
    std::function<void()> OnDblClick;

    virtual void Add();
    virtual void Remove();
    virtual void Popup();
    virtual void Click();
    virtual void DblClick();
    // Pushes picture and tooltip to the notification area (adds the icon first); nothing happens
    // while no picture is set.
    virtual void Update();

private:
    QSystemTrayIcon* handle_;
    QPointer<QMenu> popupMenu_;
    std::string hint_;
    QString tooltip_;
    QIcon icon_;
    bool added_ = false;
};

}  // namespace ka
