#pragma once
// The application's line icons: SVG pictures (components/icons/*.svg, compiled into the
// library as resources under ":/icons/") drawn in the colour asked for, so they follow
// the theme's colours at any size. Each file strokes and fills in "currentColor".

#include <QColor>
#include <QIcon>
#include <QRectF>
#include <QString>

class QAbstractButton;
class QPainter;

namespace icons {

enum class Icon {
    back,
    eye,
    eyeOff,
    personAdd,
    info,
    chevronDown,
    chevronRight,
    check,
    checkCircle, // filled disc with the check cut out
    circle,
    refresh,
    globe,
    shield,
    link,
    speed,
    routeFork,
    question,
    copy,
    // The account pages: devices, the ticket list's add, the conversation's send, the
    // swipe-to-remove background.
    phoneAndroid,
    phoneIos,
    desktopWindows,
    laptopMac,
    computer,
    deviceOther,
    add,
    send,
    trash,
    // The settings rows and the support pages.
    chat,
    translate,
    mail,
    wallet,
    gift,
    receipt,
    dataUsage,
    ticket,
    lock,
    devices,
    card,
    palette,
    // The home screen: offline, no plan, the tablet's plan and expiry tiles, the error
    // row, the notices; the application picker's search and placeholder tiles.
    cloudOff,
    rocket,
    premium,
    clock,
    warning,
    megaphone,
    search,
    apps,
    terminal,
};
inline constexpr int kIconCount = int(Icon::terminal) + 1;

// The resource of `icon` (":/icons/<name>.svg").
QString resourcePath(Icon icon);

// Draws `icon` in the square centred in `box` in `color` (its alpha included).
void paint(QPainter &p, Icon icon, const QRectF &box, const QColor &color);
// The icon as a QIcon of the given size.
QIcon make(Icon icon, const QColor &color, int size);
// Gives a button that icon, unless it has that one already: drawing the icon again and
// setting it redraws the button each time (a theme change asks several times).
void setOnce(QAbstractButton *button, Icon icon, const QColor &color, int size);

} // namespace icons
