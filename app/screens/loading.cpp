/*
 * Shows a centred spinner above a line of text that follows a notifier. The notifier holds a
 * translation key, so showStatus() translates it again both when the key changes and when the
 * language does.
 */
#include "screens/loading.h"

#include "app_theme.h"
#include "components/activity_spinner.h"
#include "platform/localization.h"
#include "platform/value_notifier.h"

#include <QLabel>
#include <QVBoxLayout>

LoadingScreen::LoadingScreen(platform::TextNotifier *status, QWidget *parent) : QWidget(parent), m_status(status) {
    setProperty("page", true);
    setAttribute(Qt::WA_StyledBackground);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(32, 32, 32, 32);
    layout->addStretch();
    m_spinner = new ActivitySpinner(AppTheme::current().primary, 48, this);
    layout->addWidget(m_spinner, 0, Qt::AlignHCenter);
    layout->addSpacing(18);
    m_label = new QLabel(this);
    m_label->setProperty("muted", true);
    m_label->setAlignment(Qt::AlignCenter);
    m_label->setWordWrap(true);
    layout->addWidget(m_label);
    layout->addStretch();
    // Shows the key already held, since the signal reports only later changes; m_label must exist
    // by now.
    showStatus();
    if (status) connect(status, &platform::TextNotifier::changed, this, &LoadingScreen::showStatus);
    connect(&platform::Localization::instance(), &platform::Localization::localeChanged, this, &LoadingScreen::showStatus);
}

QString LoadingScreen::statusText() const { return m_label->text(); }

void LoadingScreen::showStatus() {
    // The QPointer turns null if the notifier is destroyed first; the label is then blank, as for
    // an empty key.
    const QString key = m_status ? m_status->value() : QString();
    m_label->setText(key.isEmpty() ? QString() : translate(key));
}
