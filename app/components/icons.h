#pragma once
// Line icons drawn with the painter, so they follow the theme's colours at any size.

#include <QColor>
#include <QIcon>
#include <QRectF>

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
};

// Draws `icon` inside `box` with strokes of `color`.
void paint(QPainter &p, Icon icon, const QRectF &box, const QColor &color);
// The icon as a QIcon of the given size.
QIcon make(Icon icon, const QColor &color, int size);

} // namespace icons
