#pragma once
// "Changes pending" of the pages whose edits the core reads only when it starts (routing
// rules, chained proxies): every change is stored at once; while the core runs it is
// marked pending, and applied by restarting the core from the banner's button or when
// the page is left. Widget-free; the page's state owns one and passes its signals on.
// Whether the core runs is the engine's phase; the restart goes through the connection
// controller.

#include "services/connection/connection_controller.h"
#include "services/toast.h"

#include "platform/async.h"

#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>

class PendingRestart : public QObject {
    Q_OBJECT
public:
    // `keyPrefix` names the page's texts: "<prefix>.applied", "<prefix>.apply_failed" and
    // "<prefix>.save_failed".
    PendingRestart(ConnectionController &connection, QString keyPrefix, QObject *parent = nullptr);

    bool pending() const { return m_pending; }
    bool applying() const { return m_applying; }
    void dispose() { m_disposed = true; }

    // Runs `store` after the stores started before it (each writes the whole list as it
    // was when its change was made, so the last change wins), then sets pending to
    // whether the core runs. A failed store is reported and leaves pending as it was.
    QCoro::Task<void> persistAndMark(std::function<QCoro::Task<void>()> store);
    // Restarts the core with what is stored; one at a time.
    QCoro::Task<void> apply();
    // A request to leave the page: applies first while changes are pending (an apply
    // under way is not waited for). true when the page is still shown and may close.
    QCoro::Task<bool> leave();

signals:
    void changed();
    void toastRequested(ToastKind kind, const QString &text);

private:
    bool isLive() const { return !m_disposed; }

    ConnectionController &m_connection;
    QString m_prefix;
    platform::SerialQueue m_stores;
    bool m_pending = false;
    bool m_applying = false;
    bool m_disposed = false;
};
