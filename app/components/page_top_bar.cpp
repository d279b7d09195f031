#include "components/page_top_bar.h"

#include "platform/localization.h"
#include "platform/navigation.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

PageTopBar::PageTopBar(QString titleKey, QWidget *parent) : QWidget(parent), m_titleKey(std::move(titleKey)) {
    auto *bar = new QHBoxLayout(this);
    bar->setContentsMargins(12, 10, 12, 4);
    m_back = new QPushButton(this);
    m_back->setProperty("kind", "text");
    connect(m_back, &QPushButton::clicked, this, [this] {
        if (auto *nav = platform::Navigator::of(this)) nav->pop();
    });
    bar->addWidget(m_back);
    m_title = new QLabel(this);
    m_title->setTextFormat(Qt::PlainText);
    m_title->setAlignment(Qt::AlignCenter);
    m_title->setStyleSheet(QStringLiteral("font-size:17px; font-weight:600;"));
    bar->addWidget(m_title, 1);
    auto *right = new QWidget(this);
    m_trailing = new QHBoxLayout(right);
    m_trailing->setContentsMargins(0, 0, 0, 0);
    m_trailing->setSpacing(4);
    bar->addWidget(right);
    retranslate();
    connect(&platform::Localization::instance(), &platform::Localization::localeChanged, this, &PageTopBar::retranslate);
}

QString PageTopBar::title() const { return m_title->text(); }

void PageTopBar::addTrailing(QWidget *widget) {
    m_trailing->addWidget(widget);
    // The title stays centred: the right side is at least as wide as the back button.
    m_trailing->parentWidget()->setMinimumWidth(m_back->sizeHint().width());
}

void PageTopBar::retranslate() {
    m_back->setText(QStringLiteral("‹ ") + translate(QStringLiteral("shell.back")));
    m_title->setText(translate(m_titleKey));
    m_trailing->parentWidget()->setMinimumWidth(m_back->sizeHint().width());
}
