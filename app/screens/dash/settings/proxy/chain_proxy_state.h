#pragma once
// The chained-proxy page's fields and operations, without widgets: the stored list with
// its passwords, the detour candidates, the editor's checks and save, switching and
// deleting, and the pending restart.

#include "models/chain_proxy.h"
#include "screens/dash/settings/proxy/pending_restart.h"

#include <QObject>
#include <QStringList>

#include <optional>
#include <vector>

// What the editor sheet hands over when the user saves (the port as typed).
struct ChainProxyDraft {
    QString name;
    QString type = QStringLiteral("socks");
    QString server;
    QString port;
    QString username;
    QString password;
    QString detour;
};

class ChainProxyState : public QObject {
    Q_OBJECT
public:
    // On the application's connection unless given.
    explicit ChainProxyState(ConnectionController &connection = ConnectionController::instance(), QObject *parent = nullptr);

    // ---- fields ----
    const QList<ChainProxy> &proxies() const { return m_proxies; }
    const QStringList &candidates() const { return m_candidates; }
    bool loading() const { return m_loading; }
    bool pending() const { return m_restart->pending(); }
    bool applying() const { return m_restart->applying(); }
    // The detour as the list and the editor show it: the tag when it is a candidate,
    // else the automatic group the configuration falls back to.
    QString detourDisplay(const QString &tag) const;
    // An enabled proxy that the configuration would leave out (no usable server or port,
    // a reserved name or one an earlier proxy has): the list flags it.
    bool droppedByBuilder(int index) const;

    // ---- operations ----
    QCoro::Task<void> load();
    void toggle(int index, bool enabled);
    // Checks the draft and stores it (a new proxy at the end when `index` is empty); an
    // error toast and false when the input is refused.
    bool saveProxy(std::optional<int> index, const ChainProxyDraft &draft);
    void deleteProxy(int index);
    QCoro::Task<void> apply() { return m_restart->apply(); }
    PendingRestart *restart() const { return m_restart; }
    QCoro::Task<bool> leave() { return m_restart->leave(); }
    void dispose();
    // What a save stored: each entry still as saved takes its password item.
    void adoptStored(const QList<ChainProxy> &saved);

    // The automatic group, the region groups a cached node tag belongs to (unless the
    // configuration hides region groups), then the cached node tags.
    static QStringList loadDetourCandidates();

signals:
    void changed();
    void toastRequested(ToastKind kind, const QString &text);

private:
    void persistAndMark();
    void updateDropped();
    bool isLive() const { return !m_disposed; }

    PendingRestart *m_restart;
    QList<ChainProxy> m_proxies;
    QStringList m_candidates;
    QStringList m_nodeTags;
    std::vector<bool> m_taken;
    bool m_loading = true;
    bool m_disposed = false;
};
