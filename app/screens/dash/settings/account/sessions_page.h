#pragma once
// The devices and browsers signed in to the account: one card each, this application's
// own marked and first; any other can be swiped away, after a confirmation, to sign it
// out.

#include <QWidget>

#include <vector>

class ListPage;
class SessionsState;
class SwipeToRemove;
struct LoginSession;

class SessionsPage : public QWidget {
    Q_OBJECT
public:
    explicit SessionsPage(QWidget *parent = nullptr);

    SessionsState *state() const { return m_state; }
    ListPage *list() const { return m_list; }
    // The removable cards, in the order shown.
    std::vector<SwipeToRemove *> removableCards() const;

    // "—" below 1, else the local time as YYYY-MM-DD HH:mm.
    static QString timeText(qint64 seconds);

private:
    void rebuildCards();
    QWidget *sessionCard(const LoginSession &session);

    SessionsState *m_state;
    ListPage *m_list;
};
