#pragma once
// Invitations and commission: the statistics and codes, the commission entries and
// settings, a new code, moving commission to the balance, asking for a payout.
// Failures as services/panel/panel_call.h says.

#include "models/invite.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <vector>

class InviteService {
public:
    // GET user/invite/fetch.
    static QCoro::Task<InviteOverview> fetchOverview();
    // GET user/invite/details?current=1&page_size=50: the first page of entries, in the
    // panel's order; data that is no list gives none.
    static QCoro::Task<std::vector<CommissionEntry>> fetchCommissions();
    // GET user/comm/config.
    static QCoro::Task<CommissionSettings> fetchCommissionSettings();
    // GET user/invite/save: the panel makes one more code.
    static QCoro::Task<void> generateCode();
    // POST user/transfer {"transfer_amount": fen}.
    static QCoro::Task<void> transfer(qint64 amountFen);
    // POST user/ticket/withdraw {"withdraw_account", "withdraw_method"}.
    static QCoro::Task<void> withdraw(QString method, QString account);

    static constexpr int kCommissionPageSize = 50;
};
