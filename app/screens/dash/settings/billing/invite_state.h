#pragma once
// The invitation page's fields and operations, without widgets: the statistics, codes,
// commission entries and commission settings, read together; a new code; copying a
// code. The commission entries come a page at a time: the first with the load, each
// further one when the page asks for it (the list scrolled to its end). CommissionSheetState is the transfer or withdraw sheet's own: the balance read
// when it opened, the chosen payout method and the submitting flag.

#include "components/list_page_state.h"
#include "models/invite.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

class InvitePageState : public ListPageState {
    Q_OBJECT
public:
    explicit InvitePageState(QObject *parent = nullptr);

    const InviteOverview &overview() const { return m_overview; }
    const std::vector<CommissionEntry> &commissions() const { return m_commissions; }
    const CommissionSettings &commissionSettings() const { return m_settings; }
    bool generating() const { return m_generating; }
    // The page always has content once loaded.
    bool empty() const override { return false; }

    qint64 balanceFen() const { return m_overview.statInt(InviteOverview::commissionBalance); }
    QString invitedUsersText() const;
    QString commissionRateText() const;
    // The payout methods when withdrawal is open and names some; none otherwise.
    std::optional<QStringList> withdrawMethods() const;

    QCoro::Task<bool> load() override;
    // The panel may hold more entries than are loaded: the last page it gave was full.
    bool hasMoreCommissions() const { return m_moreCommissions; }
    bool loadingMoreCommissions() const { return m_loadingMore; }
    // Appends the next page of entries; nothing while a load runs, while one is asked
    // for, or when the last page came. A failure keeps the entries and shows a toast.
    QCoro::Task<void> loadMoreCommissions();
    // Asks the panel for one more code and reloads; nothing while one is asked for.
    QCoro::Task<void> generateCode();
    // Puts the code on the clipboard.
    void copyCode(const QString &code);

private:
    struct Answer {
        InviteOverview overview;
        std::vector<CommissionEntry> commissions;
        CommissionSettings settings;
    };
    static QCoro::Task<Answer> fetch();

    InviteOverview m_overview;
    std::vector<CommissionEntry> m_commissions;
    CommissionSettings m_settings;
    bool m_generating = false;
    // Pages of entries loaded; counts loads, so a page asked for before a reload is dropped.
    int m_commissionPages = 0;
    int m_loads = 0;
    bool m_moreCommissions = false;
    bool m_loadingMore = false;
};

class CommissionSheetState : public QObject {
    Q_OBJECT
public:
    CommissionSheetState(qint64 balanceFen, QStringList methods, QObject *parent = nullptr);

    qint64 balanceFen() const { return m_balance; }
    const QStringList &methods() const { return m_methods; }
    const std::optional<QString> &chosenMethod() const { return m_chosen; }
    void chooseMethod(const QString &method);
    bool submitting() const { return m_submitting; }

    // The transfer in fen of a typed amount of whole yuan; none when it is no whole
    // number, below 1, or more than the balance (compared in fen).
    static std::optional<qint64> transferFen(const QString &text, qint64 balanceFen);

    // Moves the typed amount to the account balance; a refused amount sends nothing.
    QCoro::Task<void> transfer(QString amountText);
    // Asks for a payout to the typed account with the chosen method.
    QCoro::Task<void> withdraw(QString account);

signals:
    void changed();
    void toastRequested(ToastKind kind, const QString &text);
    // The request succeeded: the sheet closes and the page says so with `messageKey`.
    void done(const QString &messageKey);

private:
    QCoro::Task<void> send(QCoro::Task<void> request, QString successKey, QString fallbackKey);

    qint64 m_balance;
    QStringList m_methods;
    std::optional<QString> m_chosen;
    bool m_submitting = false;
};
