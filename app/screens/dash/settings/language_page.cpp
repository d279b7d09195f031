/*
 * Builds one row per offered language and keeps the labels whose look depends on the current
 * choice. rerender() is the single place that sets those looks; it runs once after the rows exist
 * and again on every locale or theme change. A tap runs choose(), which sets the locale, waits for
 * the tray labels and then closes the page.
 */
#include "screens/dash/settings/language_page.h"

#include "app_theme.h"
#include "components/app_card.h"
#include "components/icons.h"
#include "components/locale_flag.h"
#include "components/page_scroll.h"
#include "components/page_top_bar.h"
#include "components/pressable.h"
#include "platform/async.h"
#include "platform/localization.h"
#include "platform/navigation.h"
#include "services/theme_prefs.h"
#include "services/tray_service.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

LanguagePage::LanguagePage(QWidget *parent) : QWidget(parent) {
    setProperty("page", true);
    setAttribute(Qt::WA_StyledBackground);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    const PageTopBar bar = translatedPageTopBar(this, TR_KEY("settings.language"));
    outer->addLayout(bar.layout);

    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(20, 8, 20, 24);
    column->setSpacing(8);
    for (const LanguageChoice &choice : languageChoices()) {
        auto *body = new QWidget;
        auto *h = new QHBoxLayout(body);
        h->setContentsMargins(16, 12, 16, 12);
        h->setSpacing(12);
        h->addWidget(new LocaleFlag(choice.locale, 24));
        auto *name = new QLabel(choice.nativeName);
        name->setTextFormat(Qt::PlainText);
        h->addWidget(name, 1);
        auto *check = new QLabel;
        check->setFixedSize(20, 20);
        h->addWidget(check);
        // The tap handler holds a guarded pointer and its own copy of the locale, so it does
        // nothing once the page is gone.
        QPointer<LanguagePage> self(this);
        const QString locale = choice.locale;
        auto *row = new Pressable(new AppCard(body, QMargins(0, 0, 0, 0)), [self, locale] {
            if (self) platform::spawn(self->choose(locale), QStringLiteral("language"));
        });
        m_rows.push_back(row);
        // The name and check labels are kept so that rerender() can restyle them without building
        // the rows again.
        m_parts.push_back({choice.locale, name, check});
        column->addWidget(row);
    }
    column->addStretch(1);
    outer->addWidget(pageScrollArea(content, this), 1);

    rerender();
    connect(&platform::Localization::instance(), &platform::Localization::localeChanged, this, &LanguagePage::rerender);
    connect(&ThemePrefs::themeNotifier(), &ThemeNotifier::changed, this, &LanguagePage::rerender);
}

void LanguagePage::rerender() {
    const QString current = platform::Localization::instance().currentLocale();
    const AppTheme &t = AppTheme::current();
    const QColor primary = t.primaryText;
    for (const Row &row : m_parts) {
        const bool on = row.locale == current;
        row.name->setStyleSheet(on ? QStringLiteral("font-size:16px; font-weight:600; color:%1;").arg(primary.name())
                                   : QStringLiteral("font-size:16px; font-weight:400; color:%1;").arg(t.onSurface.name()));
        // The null pixmap is more than a blank look: checkedLocale() finds the current row by
        // testing for it.
        row.check->setPixmap(on ? icons::make(icons::Icon::check, primary, 20).pixmap(20, 20) : QPixmap());
    }
}

// Answers from what is displayed, not from the localization service; the result is empty when the
// current locale is not among the rows.
QString LanguagePage::checkedLocale() const {
    for (const Row &row : m_parts)
        if (row.check->pixmap().isNull() == false) return row.locale;
    return QString();
}

// The locale is taken by value, so the coroutine frame owns it across the wait. Choosing the
// current language skips the switch and just closes the page.
QCoro::Task<void> LanguagePage::choose(QString locale) {
    QPointer<LanguagePage> self(this);
    if (locale != platform::Localization::instance().currentLocale()) {
        platform::Localization::instance().setLocale(locale);
        auto labels = TrayService::refreshLabels();
        co_await std::move(labels);
    }
    // The page can be destroyed during the wait, so this check comes before any use of `this`.
    if (!self) co_return;
    auto *nav = platform::Navigator::of(this);
    // Pops just when this page is still on top; otherwise another page would be closed in its
    // place.
    if (nav && nav->top() == this) nav->pop();
}
