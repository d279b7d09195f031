#pragma once
// The two kinds of settings row: an information row (icon, title, value at the right;
// no taps) and an action row (icon, title, then a spinner while loading or a chevron),
// wrapped in a Pressable that is enabled only while not loading.

#include "app_theme.h"
#include "components/activity_spinner.h"

#include <QIcon>
#include <QWidget>

#include <functional>

class QLabel;
class Pressable;

class SettingsInfoTile : public QWidget {
    Q_OBJECT
public:
    SettingsInfoTile(QIcon icon, QString title, QString value, AppTheme colorScheme, QWidget *parent = nullptr);
    void setTitle(const QString &title);
    void setValue(const QString &value);
    QString title() const;
    QString value() const;
    // New colours (a theme change) and icon, in place.
    void setColorScheme(const AppTheme &colorScheme, const QIcon &icon);

private:
    QLabel *m_icon;
    QLabel *m_title;
    QLabel *m_value;
};

class SettingsActionTile : public QWidget {
    Q_OBJECT
public:
    SettingsActionTile(QIcon icon, QString title, AppTheme colorScheme, std::function<void()> onTap,
                       bool loading = false, QWidget *parent = nullptr);
    void setTitle(const QString &title);
    QString title() const;
    void setLoading(bool loading);
    bool loading() const { return m_loading; }
    Pressable *pressable() const { return m_pressable; }
    // The trailing slot: the spinner shows while loading, else the chevron.
    QWidget *spinner() const;
    QWidget *chevron() const;
    // Puts `widget` at the right, before the chevron (a value the row leads to).
    void addTrailing(QWidget *widget);
    // New colours (a theme change) and icon, in place.
    void setColorScheme(const AppTheme &colorScheme, const QIcon &icon);

private:
    Pressable *m_pressable;
    QLabel *m_icon;
    QLabel *m_title;
    class QHBoxLayout *m_trailing;
    class ActivitySpinner *m_spinnerWidget;
    QWidget *m_spinner;
    QLabel *m_chevron;
    bool m_loading = false;
};

