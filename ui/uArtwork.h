// The program's own pictures (vector artwork embedded as Qt resources), rendered sharply for the
// screen's pixel ratio.
#pragma once

#include <QIcon>
#include <QPixmap>
#include <QSize>
#include <QString>

namespace ka::ui {

enum class Art {
    TrayNormal,         // tray picture 0: at rest (the default icon)
    TrayError,          // tray picture 1: the last login failed
    TrayBusy,           // tray picture 2: talking to the server
    TrayUpdate,         // tray picture 3: fetching an update
    Logo,               // the logo of the caption band
    CaptionBackground,  // "BMP_BG_VERLAUF_V": the band's vertical gradient
    CaptionMin,         // "CAPTIONMIN": group button while expanded (13 x 13)
    CaptionMax,         // "CAPTIONMAX": group button while collapsed (13 x 13)
    SendMail,           // the picture of the send-trace button
};

// Number of tray pictures (indices 0 to 3).
inline constexpr int kTrayImageCount = 4;

// The resource path of a picture (":/images/....svg").
QString ArtPath(Art art);

// The picture at a size in device-independent pixels, rendered for devicePixelRatio (a null
// pixmap when the resource is missing).
QPixmap ArtPixmap(Art art, QSize size, qreal devicePixelRatio = 1.0);

// An icon with the picture rendered at the usual sizes (16 to 256 pixels).
QIcon ArtIcon(Art art);

// The tray picture of an index 0..3; a null icon for any other index.
QIcon TrayImage(int index);

}  // namespace ka::ui
