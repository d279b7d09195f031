#pragma once
// The sign-in session's announcements. Listeners connect with themselves as the
// context, so a closed screen lets go by itself.

#include <QObject>

class SessionEvents : public QObject {
    Q_OBJECT
public:
    static SessionEvents &instance();

signals:
    // The panel declared the session expired; the token and the offline cache are gone.
    void expired();

private:
    SessionEvents() = default;
};
