#include "ui/uTrayIcon.h"

#include <QAction>
#include <QCursor>
#include <QMenu>
#include <QSystemTrayIcon>

#include "ui/uUiRules.h"

namespace ka {

TTrayIcon::TTrayIcon(QObject* owner) : QObject(owner), handle_(new QSystemTrayIcon(this)) {
    connect(handle_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        switch (reason) {
            case QSystemTrayIcon::Trigger: Click(); break;
            case QSystemTrayIcon::DoubleClick: DblClick(); break;
            case QSystemTrayIcon::Context:
                // The platform shows the context menu itself where it can; otherwise we do.
                if (!handle_->contextMenu()) Popup();
                break;
            default: break;
        }
    });
}

TTrayIcon::~TTrayIcon() { Remove(); }

void TTrayIcon::SetPopupMenu(QMenu* menu) {
    popupMenu_ = menu;
    handle_->setContextMenu(menu);
}

void TTrayIcon::SetHint(const std::string& text) {
    hint_ = text;
    tooltip_ = QString::fromStdString(ui::TrayTooltip(text));
    Update();
}

void TTrayIcon::SetIcon(const QIcon& icon) {
    icon_ = icon;
    Update();
}

void TTrayIcon::Update() {
    if (icon_.isNull()) return;
    if (!added_) Add();
    handle_->setIcon(icon_);
    handle_->setToolTip(tooltip_);
}

void TTrayIcon::Add() {
    handle_->setIcon(icon_);
    handle_->setToolTip(tooltip_);
    handle_->show();
    added_ = true;
}

void TTrayIcon::Remove() {
    handle_->hide();
    added_ = false;
}

void TTrayIcon::Popup() {
    if (!popupMenu_) return;
    popupMenu_->popup(QCursor::pos());
}

void TTrayIcon::Click() {
    if (OnClick) OnClick();
}

void TTrayIcon::DblClick() {
    if (OnDblClick) {
        OnDblClick();
        return;
    }
    if (!popupMenu_) return;
    QAction* target = popupMenu_->defaultAction();
    if (target && !popupMenu_->actions().contains(target)) target = nullptr;
    if (!target) {
        for (QAction* a : popupMenu_->actions()) {
            if (!a->isSeparator()) {
                target = a;
                break;
            }
        }
    }
    if (target) target->trigger();
}

}  // namespace ka
