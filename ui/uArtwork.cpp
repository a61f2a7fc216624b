#include "ui/uArtwork.h"

#include <QPainter>
#include <QSvgRenderer>

static void initArtResources() { Q_INIT_RESOURCE(ka_ui_images); }

namespace ka::ui {

QString ArtPath(Art art) {
    switch (art) {
        case Art::TrayNormal: return QStringLiteral(":/images/tray_0.svg");
        case Art::TrayError: return QStringLiteral(":/images/tray_1.svg");
        case Art::TrayBusy: return QStringLiteral(":/images/tray_2.svg");
        case Art::TrayUpdate: return QStringLiteral(":/images/tray_3.svg");
        case Art::Logo: return QStringLiteral(":/images/logo.svg");
        case Art::CaptionBackground: return QStringLiteral(":/images/caption_bg.svg");
        case Art::CaptionMin: return QStringLiteral(":/images/caption_min.svg");
        case Art::CaptionMax: return QStringLiteral(":/images/caption_max.svg");
        case Art::SendMail: return QStringLiteral(":/images/mail.svg");
    }
    return {};
}

QPixmap ArtPixmap(Art art, QSize size, qreal devicePixelRatio) {
    static const bool once = (initArtResources(), true);
    (void)once;
    QSvgRenderer renderer(ArtPath(art));
    if (!renderer.isValid() || size.isEmpty()) return {};
    if (devicePixelRatio <= 0) devicePixelRatio = 1.0;
    QPixmap pm(size * devicePixelRatio);
    pm.fill(Qt::transparent);
    {
        QPainter p(&pm);
        p.setRenderHint(QPainter::Antialiasing);
        renderer.render(&p, QRectF(QPointF(0, 0), QSizeF(pm.size())));
    }
    pm.setDevicePixelRatio(devicePixelRatio);
    return pm;
}

QIcon ArtIcon(Art art) {
    QIcon icon;
    for (int s : {16, 20, 22, 24, 32, 40, 48, 64, 96, 128, 256}) {
        QPixmap pm = ArtPixmap(art, QSize(s, s));
        if (!pm.isNull()) icon.addPixmap(pm);
    }
    return icon;
}

QIcon TrayImage(int index) {
    static const Art tray[kTrayImageCount] = {Art::TrayNormal, Art::TrayError, Art::TrayBusy, Art::TrayUpdate};
    if (index < 0 || index >= kTrayImageCount) return {};
    return ArtIcon(tray[index]);
}

}  // namespace ka::ui
