#pragma once
// The support tickets without widgets: the list, each ticket's status label, and the
// opening of a new ticket from the create sheet.

#include "components/list_page_state.h"
#include "models/ticket.h"
#include "services/toast.h"

#include <QColor>
#include <QObject>
#include <QString>

class TicketListState : public ListState<Ticket> {
    Q_OBJECT
public:
    explicit TicketListState(QObject *parent = nullptr);

    // The add button shows only when the built-in configuration allows new tickets.
    static bool canCreate();

    enum class Tone { closed, open, replied };
    struct Status {
        QString key; // translation key
        Tone tone;
    };
    // Closed (status 1) whatever the reply status; otherwise the reply status read as
    // the configured panel kind writes it: "V2Board" marks a staff answer with a reply
    // status other than 0, every other kind marks the user's turn that way.
    static Status statusOf(const Ticket &ticket);
    // Grey, orange and green.
    static QColor toneColor(Tone tone);
};

// The create sheet's texts and its one request at a time.
class TicketCreateState : public QObject {
    Q_OBJECT
public:
    explicit TicketCreateState(QObject *parent = nullptr);

    void setSubject(const QString &text) { m_subject = text; }
    void setMessage(const QString &text) { m_message = text; }
    QString subject() const { return m_subject; }
    QString message() const { return m_message; }
    bool busy() const { return m_busy; }

    // Sends the trimmed subject and text (both must be filled); the texts stay when it
    // fails.
    QCoro::Task<void> submit();

signals:
    void changed();
    void toastRequested(ToastKind kind, const QString &text);
    // The ticket is open: the sheet closes and the list loads again.
    void created();

private:
    QString m_subject;
    QString m_message;
    bool m_busy = false;
};
