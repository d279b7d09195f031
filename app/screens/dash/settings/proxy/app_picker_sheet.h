#pragma once
// The application picker: a sheet in which the user ticks running processes (or the
// host's installed applications) instead of typing their names. The routing-rule editor
// opens it with the items already in the rule and takes back the selection.

#include "services/app_list_service.h"

#include <QObject>
#include <QWidget>

#include <optional>

class QLabel;
class QLineEdit;
class QListWidget;
class QStackedWidget;
class QPushButton;

// The picker's fields and operations, without widgets.
class AppPickerState : public QObject {
    Q_OBJECT
public:
    using Fetch = std::function<QCoro::Task<std::vector<PickableEntry>>()>;

    // `fetch` defaults to the service's listing of the mode.
    AppPickerState(bool appMode, QStringList initialItems, Fetch fetch = {}, QObject *parent = nullptr);

    void dispose() { m_disposed = true; }
    bool appMode() const { return m_appMode; }
    bool loading() const { return m_loading; }
    const std::vector<PickableEntry> &entries() const { return m_entries; }
    QString query() const { return m_query; }
    void setQuery(const QString &query);
    // The entries whose label or value contains the query, ignoring case.
    std::vector<PickableEntry> filtered() const;
    // In the order of selection: the initial items first, then ticks.
    const QStringList &selected() const { return m_selected; }
    bool isSelected(const QString &value) const { return m_selected.contains(value); }
    void toggle(const QString &value);

    // Loads the entries; the initial items the system does not list come first. A
    // failing listing ends the loading with what is known (the initial items).
    QCoro::Task<void> load();

signals:
    void changed();

private:
    bool m_appMode;
    QStringList m_initial;
    Fetch m_fetch;
    bool m_disposed = false;
    bool m_loading = true;
    std::vector<PickableEntry> m_entries;
    QStringList m_selected;
    QString m_query;
};

class AppPickerSheet : public QWidget {
    Q_OBJECT
public:
    AppPickerSheet(bool appMode, QStringList initialItems, AppPickerState::Fetch fetch = {}, QWidget *parent = nullptr);
    ~AppPickerSheet() override;

    AppPickerState *state() const { return m_state; }
    QLineEdit *searchField() const { return m_search; }
    QListWidget *list() const { return m_list; }
    QPushButton *doneButton() const { return m_done; }
    // The body shown: 0 loading, 1 empty text, 2 the list.
    int bodyIndex() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void refresh();
    AppPickerState *m_state;
    QLabel *m_title;
    QLabel *m_count;
    QLineEdit *m_search;
    QStackedWidget *m_body;
    QListWidget *m_list;
    QPushButton *m_done;
};

// Opens the picker over the window of `context`; the selection when Done is pressed,
// nothing when cancelled or dismissed.
QCoro::Task<std::optional<QStringList>> showAppPickerSheet(QWidget *context, QStringList initialItems, bool appMode);
