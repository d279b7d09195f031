#pragma once
// The routing-rule page's fields and operations, without widgets: the stored list, the
// editor's checks and save, switching and deleting, and the pending restart.

#include "models/routing_rule.h"
#include "screens/dash/settings/proxy/pending_restart.h"

#include <QColor>
#include <QObject>
#include <QStringList>

#include <optional>

// What the editor sheet hands over when the user saves.
struct RoutingRuleDraft {
    QString type = QStringLiteral("domain");
    QString value;
    QString comment;
    QString outbound = QStringLiteral("proxy");
};

class RoutingRulesState : public QObject {
    Q_OBJECT
public:
    // On the application's connection unless given.
    explicit RoutingRulesState(ConnectionController &connection = ConnectionController::instance(), QObject *parent = nullptr);

    // ---- fields ----
    const QList<RoutingRule> &rules() const { return m_rules; }
    bool loading() const { return m_loading; }
    bool pending() const { return m_restart->pending(); }
    bool applying() const { return m_restart->applying(); }

    // ---- operations ----
    QCoro::Task<void> load();
    void toggle(int index, bool enabled);
    // Checks the draft and stores it (a new rule at the end when `index` is empty); an
    // error toast and false when the input is refused.
    bool saveRule(std::optional<int> index, const RoutingRuleDraft &draft);
    void deleteRule(int index);
    QCoro::Task<void> apply() { return m_restart->apply(); }
    PendingRestart *restart() const { return m_restart; }
    QCoro::Task<bool> leave() { return m_restart->leave(); }
    void dispose();

    // ---- the rules' texts and checks ----
    // The kinds the editor offers, with `current` appended when it is none of them.
    static QStringList availableTypes(const QString &current = {});
    static QString typeLabel(const QString &type);
    static QString typeHint(const QString &type);
    static QString actionLabel(const QString &outbound);
    static QColor actionColor(const QString &outbound, const QColor &primary);
    // The message naming the first item that fails its kind's check, or nothing.
    static std::optional<QString> validateRuleValue(const QString &type, const QString &value);
    // A literal IPv4 or IPv6 address, alone or with a prefix length its family allows.
    static bool isValidCidr(const QString &text);
    // An enabled rule that the configuration would leave out (a kind the core does not
    // match on, or no item): the list flags it.
    static bool droppedByBuilder(const RoutingRule &rule);

signals:
    void changed();
    void toastRequested(ToastKind kind, const QString &text);

private:
    void persistAndMark();
    bool isLive() const { return !m_disposed; }

    PendingRestart *m_restart;
    QList<RoutingRule> m_rules;
    bool m_loading = true;
    bool m_disposed = false;
};
