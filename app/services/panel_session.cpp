/*
 * Holds the process-wide panel state and signals its changes. Setters ignore equal values and
 * store before emitting, so a slot reads the new state.
 */
#include "services/panel_session.h"

PanelSession &PanelSession::instance() {
    // Lives for the whole process, like the API client that writes it.
    static PanelSession *session = new PanelSession;
    return *session;
}

void PanelSession::setApiBase(const QString &base) {
    if (m_apiBase == base) return;
    m_apiBase = base;
    emit apiBaseChanged(base);
}

void PanelSession::setOffline(bool offline) {
    if (m_offline == offline) return;
    m_offline = offline;
    emit offlineChanged(offline);
}

void PanelSession::setToken(std::optional<QString> token) {
    if (m_token == token) return;
    const bool had = m_token.has_value();
    m_token = std::move(token);
    if (had || m_token) emit tokenChanged(m_token.has_value());
}

void PanelSession::signedIn(const QString &token) {
    m_expiryAnnounced = false;
    setToken(token);
}

bool PanelSession::expire() {
    // A burst of rejected requests ends the session once: later calls return false until signedIn
    // clears the flag.
    if (m_expiryAnnounced) return false;
    m_expiryAnnounced = true;
    // Copied before setToken clears it, so slots of tokenChanged can already read the expired
    // token.
    m_expiredToken = m_token;
    setToken(std::nullopt);
    return true;
}

void PanelSession::resetForTesting() {
    m_apiBase.reset();
    m_offline = false;
    m_token.reset();
    m_expiredToken.reset();
    m_expiryAnnounced = false;
}
