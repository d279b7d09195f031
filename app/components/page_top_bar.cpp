#include "components/page_top_bar.h"

#include "platform/localization.h"
#include "platform/navigation.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

QWidget *pageTopBar(QWidget *page, QString titleKey) {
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
    title->setTextFormat(Qt::PlainText);
    title->setStyleSheet(QStringLiteral("font-size:17px; font-weight:600;"));
    row->addWidget(title, 1, Qt::AlignCenter);
    auto *balance = new QWidget(bar);
    row->addWidget(balance);
    const auto retranslate = [back, title, balance, titleKey] {
        back->setText(QStringLiteral("‹ ") + translate(TR_KEY("shell.back")));
        title->setText(translate(titleKey));
        balance->setFixedWidth(back->sizeHint().width());
    };
    retranslate();
    QObject::connect(&platform::Localization::instance(), &platform::Localization::localeChanged, bar, retranslate);
    return bar;
}
