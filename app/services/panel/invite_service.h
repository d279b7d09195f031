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
    // GET user/invite/details?current=<page>&page_size=50: one page of entries (the
    // first is 1), in the panel's order; data that is no list gives none.
    static QCoro::Task<std::vector<CommissionEntry>> fetchCommissions(int page = 1);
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
