/*
 * Builds both kinds of row with the same helpers: row() sets icon, title and trailing widget in
 * one line with shared margins. The information tile holds its labels directly, while the action
 * tile puts its row inside a Pressable and lets setLoading switch spinner, chevron and taps
 * together. A theme change goes through setColorScheme, which restyles the existing widgets, so
 * texts and the loading state are kept.
 */
#include "components/settings_tiles.h"

#include "components/icons.h"
#include "components/pressable.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QTransform>

namespace {

QLabel *iconLabel(const QIcon &icon, QWidget *parent) {
    auto *l = new QLabel(parent);
    l->setFixedSize(22, 22);
    l->setPixmap(icon.pixmap(20, 20));
    l->setAlignment(Qt::AlignCenter);
    return l;
}

// The alpha is part of the name, so a see-through colour survives the style sheet: black at alpha
// 128 becomes #80000000.
QString colorCss(const QColor &c) { return c.name(QColor::HexArgb); }

QPixmap chevronPixmap(const AppTheme &scheme) {
    // The back icon is mirrored left to right to make a chevron that points forward.
    return icons::make(icons::Icon::back, scheme.outline, 16).pixmap(16, 16).transformed(QTransform().scale(-1, 1));
}

// A theme may leave the muted colour unset; the normal text colour then stands in.
QColor secondaryOf(const AppTheme &t) { return t.onSurfaceMuted.isValid() ? t.onSurfaceMuted : t.onSurface; }

// The layout makes the three widgets children of the new row, whatever parent they had before.
// With titleStretches the title takes the spare width; otherwise it keeps its own width and an
// empty stretch pushes the trailing widget to the right.
QWidget *row(QLabel *icon, QLabel *title, QWidget *trailing, bool titleStretches, QWidget *parent) {
    auto *w = new QWidget(parent);
    auto *h = new QHBoxLayout(w);
    h->setContentsMargins(16, 12, 16, 12);
    h->setSpacing(12);
    h->addWidget(icon);
    h->addWidget(title, titleStretches ? 1 : 0);
    if (!titleStretches) h->addStretch(1);
    h->addWidget(trailing);
    return w;
}

} // namespace

SettingsInfoTile::SettingsInfoTile(QIcon icon, QString title, QString value, AppTheme colorScheme, QWidget *parent)
    : QWidget(parent) {
    m_icon = iconLabel(icon, this);
    m_title = new QLabel(title, this);
    // Without this QLabel guesses the format, and a text that looks like markup would be rendered
    // as rich text.
    m_title->setTextFormat(Qt::PlainText);
    m_title->setStyleSheet(QStringLiteral("color:%1;").arg(colorCss(colorScheme.onSurface)));
    m_value = new QLabel(value, this);
    m_value->setTextFormat(Qt::PlainText);
    m_value->setStyleSheet(QStringLiteral("color:%1;").arg(colorCss(secondaryOf(colorScheme))));
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(row(m_icon, m_title, m_value, false, this));
}

void SettingsInfoTile::setTitle(const QString &title) { m_title->setText(title); }
void SettingsInfoTile::setValue(const QString &value) { m_value->setText(value); }
QString SettingsInfoTile::title() const { return m_title->text(); }
QString SettingsInfoTile::value() const { return m_value->text(); }

void SettingsInfoTile::setColorScheme(const AppTheme &colorScheme, const QIcon &icon) {
    m_icon->setPixmap(icon.pixmap(20, 20));
    m_title->setStyleSheet(QStringLiteral("color:%1;").arg(colorCss(colorScheme.onSurface)));
    m_value->setStyleSheet(QStringLiteral("color:%1;").arg(colorCss(secondaryOf(colorScheme))));
}

SettingsActionTile::SettingsActionTile(QIcon icon, QString title, AppTheme colorScheme, std::function<void()> onTap,
                                       bool loading, QWidget *parent)
    : QWidget(parent) {
    // Created without a parent, as the title below is; row() gives both an owner.
    m_icon = iconLabel(icon, nullptr);
    m_title = new QLabel(title);
    m_title->setTextFormat(Qt::PlainText);
    m_title->setStyleSheet(QStringLiteral("color:%1;").arg(colorCss(colorScheme.onSurface)));
    auto *trailing = new QWidget;
    m_trailing = new QHBoxLayout(trailing);
    m_trailing->setContentsMargins(0, 0, 0, 0);
    m_trailing->setSpacing(6);
    m_spinnerWidget = new ActivitySpinner(colorScheme.primary, 18, trailing);
    m_spinner = m_spinnerWidget;
    m_chevron = new QLabel(trailing);
    m_chevron->setPixmap(chevronPixmap(colorScheme));
    m_trailing->addWidget(m_spinner);
    m_trailing->addWidget(m_chevron);
    QWidget *content = row(m_icon, m_title, trailing, true, nullptr);
    m_pressable = new Pressable(content, std::move(onTap), true, this);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_pressable);
    // Has to come last, since it uses the spinner, the chevron and the Pressable. It also sets for
    // the first time which of the two trailing widgets is seen.
    setLoading(loading);
}

void SettingsActionTile::setTitle(const QString &title) { m_title->setText(title); }
QString SettingsActionTile::title() const { return m_title->text(); }
QWidget *SettingsActionTile::spinner() const { return m_spinner; }
QWidget *SettingsActionTile::chevron() const { return m_chevron; }

// Spinner and chevron are the last two items, and a hidden widget still counts. The first added
// widget goes to index 0 and the second to index 1, so they line up in the order they were added,
// before the spinner.
void SettingsActionTile::addTrailing(QWidget *widget) { m_trailing->insertWidget(m_trailing->count() - 2, widget); }

void SettingsActionTile::setColorScheme(const AppTheme &colorScheme, const QIcon &icon) {
    m_icon->setPixmap(icon.pixmap(20, 20));
    m_title->setStyleSheet(QStringLiteral("color:%1;").arg(colorCss(colorScheme.onSurface)));
    m_spinnerWidget->setColor(colorScheme.primary);
    m_chevron->setPixmap(chevronPixmap(colorScheme));
}

// There is no early return for an unchanged value: the constructor passes false, which m_loading
// already holds, and the spinner must still be hidden then.
void SettingsActionTile::setLoading(bool loading) {
    m_loading = loading;
    m_spinner->setVisible(loading);
    m_chevron->setVisible(!loading);
    m_pressable->setTapEnabled(!loading);
}
