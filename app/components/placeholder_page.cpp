/*
 * Shows a heading and a hint in the middle of a page and translates both again when the language
 * changes. The labels start empty; retranslate fills them from the stored keys, once during
 * construction and again at each locale change.
 */
#include "components/placeholder_page.h"

#include "platform/localization.h"

#include <QLabel>
#include <QVBoxLayout>

PlaceholderPage::PlaceholderPage(QString titleKey, QString hintKey, QWidget *parent)
    : QWidget(parent), m_titleKey(std::move(titleKey)), m_hintKey(std::move(hintKey)) {
    setProperty("page", true);
    setAttribute(Qt::WA_StyledBackground);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(32, 24, 32, 24);
    // This stretch and the equal one below the hint keep the labels at mid-height.
    layout->addStretch();
    m_title = new QLabel(this);
    m_title->setAlignment(Qt::AlignCenter);
    QFont f = m_title->font();
    f.setPointSizeF(f.pointSizeF() * 1.5);
    f.setBold(true);
    m_title->setFont(f);
    layout->addWidget(m_title);
    m_hint = new QLabel(this);
    m_hint->setProperty("muted", true);
    m_hint->setAlignment(Qt::AlignCenter);
    m_hint->setWordWrap(true);
    layout->addWidget(m_hint);
    layout->addStretch();
    retranslate();
    connect(&platform::Localization::instance(), &platform::Localization::localeChanged, this,
            &PlaceholderPage::retranslate);
}

void PlaceholderPage::retranslate() {
    m_title->setText(translate(m_titleKey));
    m_hint->setText(translate(m_hintKey));
}
