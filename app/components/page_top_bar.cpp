#include "components/page_top_bar.h"

#include "platform/localization.h"
#include "platform/navigation.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

#include <algorithm>

QWidget *pageTopBar(QWidget *page, QString titleKey, QWidget *trailing) {
    auto *bar = new QWidget(page);
    bar->setObjectName(QStringLiteral("pageTopBar"));
    auto *row = new QHBoxLayout(bar);
    row->setContentsMargins(12, 10, 12, 4);
    auto *back = new QPushButton(bar);
    back->setProperty("kind", "text");
    back->setObjectName(QStringLiteral("pageBack"));
    QObject::connect(back, &QPushButton::clicked, page, [page] {
        if (auto *nav = platform::Navigator::of(page)) nav->pop();
    });
    row->addWidget(back);
    auto *title = new QLabel(bar);
    title->setObjectName(QStringLiteral("pageTitle"));
    title->setTextFormat(Qt::PlainText);
    title->setStyleSheet(QStringLiteral("font-size:17px; font-weight:600;"));
    row->addWidget(title, 1, Qt::AlignCenter);
    // The right end is as wide as the left, so the title stays centred.
    QWidget *balance = trailing ? trailing : new QWidget(bar);
    row->addWidget(balance);
    const auto retranslate = [back, title, balance, titleKey, trailing] {
        back->setText(QStringLiteral("‹ ") + translate(TR_KEY("shell.back")));
        if (!titleKey.isEmpty()) title->setText(translate(titleKey));
        if (trailing) {
            const int side = std::max(back->sizeHint().width(), trailing->sizeHint().width());
            back->setMinimumWidth(side);
            trailing->setMinimumWidth(side);
        } else {
            balance->setFixedWidth(back->sizeHint().width());
        }
    };
    retranslate();
    QObject::connect(&platform::Localization::instance(), &platform::Localization::localeChanged, bar, retranslate);
    return bar;
}
