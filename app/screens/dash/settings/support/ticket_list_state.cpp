/*
 * Supplies the ticket list with its fetch call, status labels and colours, and sends new tickets
 * for the create sheet. ListState is given TicketService::fetchTickets() as the source of its
 * rows.
 */
#include "screens/dash/settings/support/ticket_list_state.h"

#include "app_theme.h"
#include "components/state_action.h"
#include "config.h"
#include "platform/localization.h"
#include "services/panel/ticket_service.h"
#include "services/request.h"

TicketListState::TicketListState(QObject *parent) : ListState([] { return TicketService::fetchTickets(); }, parent) {}

// The match is exact: "True" or "1" does not allow it.
bool TicketListState::canCreate() { return configOr(QStringLiteral("allow_create_ticket"), QString()) == QLatin1String("true"); }

TicketListState::Status TicketListState::statusOf(const Ticket &ticket) {
    if (ticket.isClosed()) return {QStringLiteral("ticket.status_closed"), Tone::closed};
    const bool staffAnswerMark = configOr(QStringLiteral("backend_type"), QString()) == QLatin1String("V2Board");
    const bool marked = ticket.replyStatus != 0;
    // With "V2Board" a reply status of 1 gives replied and 0 gives open; with any other kind 0
    // gives replied and 1 gives open.
    if (marked == staffAnswerMark) return {QStringLiteral("ticket.status_replied"), Tone::replied};
    return {QStringLiteral("ticket.status_open"), Tone::open};
}

QColor TicketListState::toneColor(Tone tone) {
    switch (tone) {
    case Tone::closed: return AppTheme::accent(AppTheme::Accent::grey);
    case Tone::open: return AppTheme::accent(AppTheme::Accent::amber);
    case Tone::replied: return AppTheme::accent(AppTheme::Accent::green);
    }
    // Reached only by a value outside the enum; the result is an invalid colour.
    return {};
}

TicketCreateState::TicketCreateState(QObject *parent) : QObject(parent) {}

QCoro::Task<void> TicketCreateState::submit() {
    if (m_busy) co_return;
    const QString subject = m_subject.trimmed();
    const QString message = m_message.trimmed();
    if (subject.isEmpty() || message.isEmpty()) {
        emit toastRequested(ToastKind::error, translate(QStringLiteral("auth.fill_all_fields")));
        co_return;
    }
    // Blocks a second submit during the request. It is reset only on failure, since success ends
    // in created(), which closes the sheet.
    m_busy = true;
    emit changed();
    auto action = attemptAction(this, [&subject, &message] { return TicketService::create(subject, message); });
    auto outcome = co_await std::move(action);
    if (outcome.gone) co_return;
    if (outcome.failure) {
        m_busy = false;
        emit changed();
        toastActionFailure(this, outcome.failure, QStringLiteral("common.submit_failed"));
        co_return;
    }
    emit created();
}
