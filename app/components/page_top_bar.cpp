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
    auto *label = new QLabel(title);
    label->setTextFormat(Qt::PlainText);
    label->setStyleSheet(QStringLiteral("font-size:17px; font-weight:600;"));
    bar.layout->addWidget(label, 1, Qt::AlignCenter);
    if (trailing) bar.layout->addWidget(trailing);
    else bar.layout->addSpacing(bar.back->sizeHint().width());
    return bar;
}

void popOnBack(const PageTopBar &bar, QWidget *page) {
    QObject::connect(bar.back, &QPushButton::clicked, page, [page] {
        if (auto *nav = platform::Navigator::of(page)) nav->pop();
    });
}
