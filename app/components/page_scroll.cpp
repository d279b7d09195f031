/*
 * Builds vertical scroll areas around a body, one marked as a page and one that lets the
 * background behind it show.
 */
#include "components/page_scroll.h"

#include <QFrame>
#include <QScrollArea>
#include <QWidget>

QScrollArea *pageScrollArea(QWidget *body, QWidget *parent) {
    auto *scroll = new QScrollArea(parent);
    // Without this the body would keep its own size instead of following the viewport's width.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setFocusPolicy(Qt::NoFocus);
    body->setProperty("page", true);
    // The scroll area owns the body from here and deletes it with itself.
    scroll->setWidget(body);
    return scroll;
}

QScrollArea *transparentScrollArea(QWidget *body, QWidget *parent) {
    auto *scroll = new QScrollArea(parent);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->viewport()->setAutoFillBackground(false);
    scroll->setWidget(body);
    // After setWidget, which makes the body fill itself with the window colour.
    body->setAutoFillBackground(false);
    return scroll;
}
