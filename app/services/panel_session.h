#pragma once
// The sign-in session with the panel: where the panel answers (the API base), whether
// the client works offline, and the sign-in token. One object for the process; the API
// client and the discovery write it, screens and services read it and follow its change
// signals (listeners connect with themselves as the context).

#include <QObject>
#include <QString>

#include <optional>

class PanelSession : public QObject {
    Q_OBJECT
public:
    static PanelSession &instance();

    // The current API base without a trailing "/"; none until a route is known.
    const std::optional<QString> &apiBase() const { return m_apiBase; }
    void setApiBase(const QString &base);

    // While offline every panel request is refused locally.
    bool offline() const { return m_offline; }
    void setOffline(bool offline);

    // The sign-in token the requests carry; none while signed out or unread.
    const std::optional<QString> &token() const { return m_token; }
    void setToken(std::optional<QString> token);
    // The token of the session that expired last: a late answer carrying it still
    // counts as that session's expiry.
    const std::optional<QString> &expiredToken() const { return m_expiredToken; }
    // The expiry of the current sign-in has been announced (once per sign-in).
    bool expiryAnnounced() const { return m_expiryAnnounced; }
    // A new sign-in: its expiry may be announced again.
    void signedIn(const QString &token);
    // The panel refused the token: it is forgotten (and kept as the expired one), once
    // per sign-in; false when this sign-in's expiry was announced before.
    bool expire();

    // Forgets everything, as a new process would start (no signal).
    void resetForTesting();

signals:
    void apiBaseChanged(const QString &base);
    void offlineChanged(bool offline);
    // The token was kept, replaced or forgotten.
    void tokenChanged(bool signedIn);
    // The panel declared the session expired; the token and the offline cache are gone.
    void expired();

private:
    PanelSession() = default;
    std::optional<QString> m_apiBase;
    bool m_offline = false;
    std::optional<QString> m_token;
    std::optional<QString> m_expiredToken;
    bool m_expiryAnnounced = false;
};
