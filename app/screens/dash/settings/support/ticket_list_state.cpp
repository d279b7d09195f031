#include "screens/dash/settings/support/ticket_list_state.h"

#include "app_theme.h"
#include "config.h"
#include "platform/localization.h"
#include "services/panel/ticket_service.h"
#include "services/request.h"

#include <QPointer>

TicketListState::TicketListState(QObject *parent) : ListState([] { return TicketService::fetchTickets(); }, parent) {}

bool TicketListState::canCreate() { return configOr(QStringLiteral("allow_create_ticket"), QString()) == QLatin1String("true"); }

TicketListState::Status TicketListState::statusOf(const Ticket &ticket) {
    if (ticket.isClosed()) return {QStringLiteral("ticket.status_closed"), Tone::closed};
    const bool staffAnswerMark = configOr(QStringLiteral("backend_type"), QString()) == QLatin1String("V2Board");
    const bool marked = ticket.replyStatus != 0;
    if (marked == staffAnswerMark) return {QStringLiteral("ticket.status_replied"), Tone::replied};
    return {QStringLiteral("ticket.status_open"), Tone::open};
}

QColor TicketListState::toneColor(Tone tone) {
    switch (tone) {
    case Tone::closed: return AppTheme::accent(AppTheme::Accent::grey);
    case Tone::open: return AppTheme::accent(AppTheme::Accent::amber);
    case Tone::replied: return AppTheme::accent(AppTheme::Accent::green);
    }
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
    QPointer<TicketCreateState> self(this);
    m_busy = true;
    emit changed();
    std::exception_ptr failure;
    try {
        auto request = TicketService::create(subject, message);
        co_await std::move(request);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) co_return;
    if (failure) {
        m_busy = false;
        emit changed();
        emit toastRequested(ToastKind::error,
                            extractErrorMessage(failure, translate(QStringLiteral("common.submit_failed"))));
        co_return;
    }
    emit created();
}
