/*
 * Loads the invitation figures, codes, commission entries and settings as one answer, and runs the
 * requests for further entries, a new code, a transfer and a withdrawal. A request sets its busy
 * flag and emits changed() before it waits, so the widgets can follow from the state alone. After
 * each wait the code first checks whether the object is gone, and touches no member if it is. A
 * load counter ties a requested page of entries to the list it belongs to. In the sheet state,
 * transfer and withdraw check their input and then share send(), which ends in done() or in a
 * toast.
 */
#include "screens/dash/settings/billing/invite_state.h"

#include "components/state_action.h"
#include "platform/async.h"
#include "platform/json_text.h"
#include "platform/localization.h"
#include "services/panel/invite_service.h"
#include "services/request.h"
#include "services/toast.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QPointer>

InvitePageState::InvitePageState(QObject *parent) : ListPageState({}, parent) {}

QString InvitePageState::invitedUsersText() const { return m_overview.statText(InviteOverview::invitedUsers).value_or(QStringLiteral("0")); }

// Adds the sign to the panel's text as it came: "10" gives "10%", and a missing rate gives "0%".
QString InvitePageState::commissionRateText() const {
    return m_overview.statText(InviteOverview::commissionRate).value_or(QStringLiteral("0")) + QStringLiteral("%");
}

std::optional<QStringList> InvitePageState::withdrawMethods() const {
    if (m_settings.withdrawClosed || !m_settings.withdrawMethods || m_settings.withdrawMethods->isEmpty()) return std::nullopt;
    return m_settings.withdrawMethods;
}

QCoro::Task<InvitePageState::Answer> InvitePageState::fetch() {
    // QCoro tasks start running when they are called, so the three requests are under way side by
    // side before the wait. Awaiting them one after another would give the same answer.
    auto overview = InviteService::fetchOverview();
    auto commissions = InviteService::fetchCommissions();
    auto settings = InviteService::fetchCommissionSettings();
    auto all = platform::whenAll(std::move(overview), std::move(commissions), std::move(settings));
    auto [o, c, s] = co_await std::move(all);
    co_return Answer{std::move(o), std::move(c), std::move(s)};
}

QCoro::Task<bool> InvitePageState::load() {
    // Counted before the request starts, so that a loadMoreCommissions() still waiting finds
    // another number and drops its page. That path returns without clearing m_loadingMore, so the
    // flag is cleared here; left set, it would block further pages.
    ++m_loads;
    m_loadingMore = false;
    return loadWith<Answer>(&InvitePageState::fetch, [this](Answer &&answer) {
        m_overview = std::move(answer.overview);
        m_commissions = std::move(answer.commissions);
        m_settings = std::move(answer.settings);
        // The list now holds page 1 alone. A full page means there may be more: when the entries
        // end exactly on a page boundary, one more request returns an empty page, and that clears
        // the flag.
        m_commissionPages = 1;
        m_moreCommissions = m_commissions.size() >= size_t(InviteService::kCommissionPageSize);
    });
}

QCoro::Task<void> InvitePageState::loadMoreCommissions() {
    if (loading() || errorText() || m_loadingMore || !m_moreCommissions) co_return;
    const int load = m_loads;
    m_loadingMore = true;
    emit changed();
    // The page counter moves on after a success, so a failed page is asked for again. With 2 pages
    // loaded this asks for page 3, and after a failure for page 3 once more.
    auto action = attemptAction(this, [this] { return InviteService::fetchCommissions(m_commissionPages + 1); });
    auto outcome = co_await std::move(action);
    // A reload meanwhile brought the list anew.
    if (outcome.gone || load != m_loads) co_return;
    m_loadingMore = false;
    if (outcome.failure) {
        emit changed();
        toastActionFailure(this, outcome.failure, TR_KEY("common.load_failed"));
        co_return;
    }
    std::vector<CommissionEntry> &page = *outcome.value;
    ++m_commissionPages;
    m_moreCommissions = page.size() >= size_t(InviteService::kCommissionPageSize);
    m_commissions.insert(m_commissions.end(), std::make_move_iterator(page.begin()), std::make_move_iterator(page.end()));
    emit changed();
}

QCoro::Task<void> InvitePageState::generateCode() {
    if (m_generating) co_return;
    // The `gone` flag covers the wait for the new code, but not the later wait for the reload.
    // This pointer tells whether the state outlived that second wait.
    QPointer<InvitePageState> self(this);
    m_generating = true;
    emit changed();
    auto action = attemptAction(this, [] { return InviteService::generateCode(); });
    auto outcome = co_await std::move(action);
    if (outcome.gone) co_return;
    if (outcome.failure) {
        toastActionFailure(this, outcome.failure, TR_KEY("invite.generate_failed"));
    } else {
        // The button stays busy through the reload that shows the new code.
        auto reload = load();
        co_await std::move(reload);
        if (!self) co_return;
        emit toastRequested(ToastKind::success, translate(TR_KEY("invite.code_created")));
    }
    m_generating = false;
    emit changed();
}

void InvitePageState::copyCode(const QString &code) {
    QGuiApplication::clipboard()->setText(code);
    emit toastRequested(ToastKind::success, translate(TR_KEY("invite.link_copied")));
}

CommissionSheetState::CommissionSheetState(qint64 balanceFen, QStringList methods, QObject *parent)
    : QObject(parent), m_balance(balanceFen), m_methods(std::move(methods)) {}

void CommissionSheetState::chooseMethod(const QString &method) {
    m_chosen = method;
    emit changed();
}

// One yuan is 100 fen. With a balance of 1250 fen, "12" gives 1200, while "13" gives 1300 and is
// refused. The overflow check comes first, so a huge number cannot wrap round to a small amount
// that passes the comparison.
std::optional<qint64> CommissionSheetState::transferFen(const QString &text, qint64 balanceFen) {
    const std::optional<qint64> yuan = platform::parseIntText(text.trimmed());
    if (!yuan || *yuan < 1) return std::nullopt;
    qint64 fen = 0;
    if (__builtin_mul_overflow(*yuan, qint64(100), &fen) || fen > balanceFen) return std::nullopt;
    return fen;
}

QCoro::Task<void> CommissionSheetState::transfer(QString amountText) {
    if (m_submitting) co_return;
    const std::optional<qint64> fen = transferFen(amountText, m_balance);
    if (!fen) {
        emit toastRequested(ToastKind::error, translate(TR_KEY("invite.transfer_amount")));
        co_return;
    }
    auto sending = send(InviteService::transfer(*fen), TR_KEY("invite.transfer_success"), TR_KEY("invite.transfer_failed"));
    co_await std::move(sending);
}

QCoro::Task<void> CommissionSheetState::withdraw(QString account) {
    if (m_submitting) co_return;
    account = account.trimmed();
    if (!m_chosen || m_chosen->isEmpty() || account.isEmpty()) {
        emit toastRequested(ToastKind::error, translate(TR_KEY("invite.withdraw_amount")));
        co_return;
    }
    auto sending = send(InviteService::withdraw(*m_chosen, account), TR_KEY("invite.withdraw_success"), TR_KEY("common.submit_failed"));
    co_await std::move(sending);
}

// Carries out one prepared request for either sheet. A failure clears the flag so the user can try
// again; a success leaves it set, so no second request can go out while the sheet closes on
// done().
QCoro::Task<void> CommissionSheetState::send(QCoro::Task<void> request, QString successKey, QString fallbackKey) {
    m_submitting = true;
    emit changed();
    auto action = attemptAction(this, [&request] { return std::move(request); });
    auto outcome = co_await std::move(action);
    if (outcome.gone) co_return;
    if (outcome.failure) {
        m_submitting = false;
        emit changed();
        toastActionFailure(this, outcome.failure, fallbackKey);
        co_return;
    }
    emit done(successKey);
}
