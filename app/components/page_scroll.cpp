#include "components/page_scroll.h"

#include <QFrame>
#include <QScrollArea>

QScrollArea *pageScrollArea(QWidget *body, QWidget *parent) {
    auto *scroll = new QScrollArea(parent);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    body->setProperty("page", true);
    scroll->setWidget(body);
    return scroll;
}
