#pragma once
// The user's support tickets: one card each with its subject, status and time; a tap
// opens the conversation, and the list loads again when that page closes. Where the
// configuration allows it, an add button opens the create sheet.

#include <QWidget>

class BottomSheetWrapper;
class ListPage;
class QToolButton;
class TicketCreateState;
class TicketListState;
struct Ticket;

class TicketPage : public QWidget {
    Q_OBJECT
public:
    explicit TicketPage(QWidget *parent = nullptr);

    TicketListState *state() const { return m_state; }
    ListPage *list() const { return m_list; }
    // Null when new tickets are not allowed.
    QToolButton *addButton() const { return m_add; }

    void openTicket(qint64 id);
    // Opens the create sheet; returns its content.
    BottomSheetWrapper *showCreateSheet();

    // A panel time in local time as YYYY-MM-DD HH:mm.
    static QString timeText(qint64 seconds);

private:
    void rebuildCards();
    QWidget *ticketCard(const Ticket &ticket);

    TicketListState *m_state;
    ListPage *m_list;
    QToolButton *m_add = nullptr;
};
