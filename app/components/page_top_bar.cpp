#include "components/page_top_bar.h"

#include "platform/localization.h"
#include "platform/navigation.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

PageTopBar pageTopBar(const QString &title, QWidget *trailing) {
    PageTopBar bar;
    bar.layout = new QHBoxLayout;
    bar.layout->setContentsMargins(12, 10, 12, 4);
    bar.back = new QPushButton(QStringLiteral("‹ ") + translate(QStringLiteral("shell.back")));
    bar.back->setProperty("kind", "text");
    bar.layout->addWidget(bar.back);
    bar.title = new QLabel(title);
    bar.title->setTextFormat(Qt::PlainText);
    bar.title->setStyleSheet(QStringLiteral("font-size:17px; font-weight:600;"));
    bar.layout->addWidget(bar.title, 1, Qt::AlignCenter);
    if (trailing) bar.layout->addWidget(trailing);
    else bar.layout->addSpacing(bar.back->sizeHint().width());
    return bar;
}

PageTopBar translatedPageTopBar(QWidget *page, const QString &titleKey, QWidget *trailing) {
    PageTopBar bar = pageTopBar(translate(titleKey), trailing);
    QObject::connect(&platform::Localization::instance(), &platform::Localization::localeChanged, page,
                     [back = bar.back, title = bar.title, titleKey] {
                         back->setText(QStringLiteral("‹ ") + translate(QStringLiteral("shell.back")));
                         title->setText(translate(titleKey));
                     });
    QObject::connect(bar.back, &QPushButton::clicked, page, [page] {
        if (auto *nav = platform::Navigator::of(page)) nav->pop();
    });
    return bar;
}
