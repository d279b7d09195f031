#pragma once
// The log viewer's fields and operations, without widgets: a snapshot of the in-memory
// log buffer taken when the page opens and on refresh, the compressed copy for support,
// and clearing the buffer.

#include "services/app_logger.h"
#include "services/toast.h"

#include <QList>
#include <QObject>

class LogPageState : public QObject {
    Q_OBJECT
public:
    explicit LogPageState(QObject *parent = nullptr);

    // The shown entries, oldest first, as the buffer held them at the last refresh.
    const QList<LogEntry> &entries() const { return m_entries; }

    // Takes a fresh copy of the buffer; the view then shows its end.
    void refresh();
    // Puts the compressed text export of the whole buffer on the clipboard.
    void copyAll();
    // Empties the buffer and the page.
    void clearAll();

signals:
    void changed();
    void toastRequested(ToastKind kind, const QString &text);

private:
    QList<LogEntry> m_entries;
};
