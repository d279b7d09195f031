/*
 * Builds a page's top bar as a layout with a back button and a title. The layout has no parent
 * yet: the page adds it to its own, which also gives the widgets a parent. translatedPageTopBar
 * adds the language and back connections to the plain bar.
 */
#include "components/page_top_bar.h"

#include "components/back_button.h"

#include "platform/localization.h"
#include "platform/navigation.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

#include <algorithm>

PageTopBar pageTopBar(const QString &title, QWidget *trailing) {
    PageTopBar bar;
    bar.layout = new QHBoxLayout;
    bar.layout->setContentsMargins(12, 10, 12, 4);
    bar.back = new BackButton;
    bar.back->setObjectName(QStringLiteral("pageBack"));
    bar.layout->addWidget(bar.back);
    bar.title = new QLabel;
    bar.title->setObjectName(QStringLiteral("pageTitle"));
    bar.title->setTextFormat(Qt::PlainText);
    bar.title->setStyleSheet(QStringLiteral("font-size:17px; font-weight:600;"));
    bar.layout->addWidget(bar.title, 1, Qt::AlignCenter);
    setPageTopBarTexts(bar, title);
    if (trailing) {
        // Both ends equally wide, so the title stays centred.
        const int side = std::max(bar.back->sizeHint().width(), trailing->sizeHint().width());
        bar.back->setMinimumWidth(side);
        trailing->setMinimumWidth(side);
        bar.layout->addWidget(trailing);
    } else {
        bar.layout->addSpacing(bar.back->sizeHint().width());
    }
    return bar;
}

void popOnBack(const PageTopBar &bar, QWidget *page) {
    // The navigator is looked up at the click, so the page need not be on one when the bar is
    // built.
    QObject::connect(bar.back, &QPushButton::clicked, page, [page] {
        if (auto *nav = platform::Navigator::of(page)) nav->pop();
    });
}

void setPageTopBarTexts(const PageTopBar &bar, const QString &title) { bar.title->setText(title); }

PageTopBar translatedPageTopBar(QWidget *page, const QString &titleKey, QWidget *trailing) {
    PageTopBar bar = pageTopBar(translate(titleKey), trailing);
    // The page as context ends the connection with it. The lambda copies the bar's pointers, so
    // those widgets must live as long as the page.
    QObject::connect(&platform::Localization::instance(), &platform::Localization::localeChanged, page,
                     [bar, titleKey] { setPageTopBarTexts(bar, translate(titleKey)); });
    popOnBack(bar, page);
    return bar;
}
