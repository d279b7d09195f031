/*
 * Keeps a themed icon button in step with the language, through localeChanged, and with the theme,
 * through palette change events. The constructor runs both update functions once, so the button is
 * complete before it is first shown.
 */
#include "components/back_button.h"

#include "app_theme.h"
#include "components/icons.h"
#include "platform/localization.h"

#include <QEvent>

BackButton::BackButton(QWidget *parent) : QPushButton(parent) {
    setProperty("navigatesBack", true);
    setProperty("focusRadius", 20);
    setCursor(Qt::PointingHandCursor);
    setFixedSize(40, 40);
    setIconSize(QSize(22, 22));
    connect(&platform::Localization::instance(), &platform::Localization::localeChanged, this, &BackButton::retranslate);
    retranslate();
    applyTheme();
}

void BackButton::retranslate() {
    const QString name = translate(QStringLiteral("shell.back"));
    setToolTip(name);
    setAccessibleName(name);
}

void BackButton::applyTheme() {
    // A new style sheet changes the palette again: only a new theme is applied.
    const AppTheme &t = AppTheme::current();
    if (t.onSurface == m_appliedColor) return;
    // Stored before the style sheet is set: the palette event that setStyleSheet() can raise leads
    // back here and must find the colour already equal, or the calls would recurse.
    m_appliedColor = t.onSurface;
    setIcon(icons::make(icons::Icon::back, t.onSurface, 22));
    setStyleSheet(QStringLiteral("QPushButton { border: none; border-radius: 20px; background: transparent; padding: 0; min-height: 0; }"
                                 "QPushButton:hover { background: %1; }")
                      .arg(cssColor(t.dark ? QColor(255, 255, 255, 20) : QColor(0, 0, 0, 12))));
}

void BackButton::changeEvent(QEvent *event) {
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ApplicationPaletteChange) applyTheme();
    QPushButton::changeEvent(event);
}
