/*
 * Holds the list of routing rules, checks what the editor hands over and writes changes to the
 * store. Each accepted change follows the same path: alter m_rules, emit changed() so that the
 * page redraws, then persistAndMark(), which saves a copy through PendingRestart. load() must
 * finish before saveRule() accepts anything. The static functions supply texts, colours and
 * checks, and need no instance.
 */
#include "screens/dash/settings/proxy/routing_rules_state.h"

#include "app_theme.h"
#include "platform/localization.h"
#include "services/singbox/singbox_config_builder.h"

#include <QPointer>
#include <QRegularExpression>

#include <arpa/inet.h>

namespace {

// The outbound completes the key: "direct" gives routing.action_direct.
const QString kAction = QStringLiteral("routing.action_");

} // namespace

RoutingRulesState::RoutingRulesState(ConnectionController &connection, QObject *parent)
    : QObject(parent), m_restart(new PendingRestart(connection, QStringLiteral("routing"), this)) {
    // Passed on as this object's own signals, so the page listens in one place for changes of the
    // list and of the restart.
    connect(m_restart, &PendingRestart::changed, this, &RoutingRulesState::changed);
    connect(m_restart, &PendingRestart::toastRequested, this, &RoutingRulesState::toastRequested);
}

void RoutingRulesState::dispose() {
    m_disposed = true;
    m_restart->dispose();
}

QCoro::Task<void> RoutingRulesState::load() {
    QPointer<RoutingRulesState> self(this);
    auto read = RoutingRuleStore::load();
    QList<RoutingRule> rules = co_await std::move(read);
    // The pointer is tested first, because isLive() reads a member. A state that is disposed but
    // not yet deleted also stops here, and no signal goes to a page being torn down.
    if (!self || !isLive()) co_return;
    m_rules = std::move(rules);
    m_loading = false;
    emit changed();
}

void RoutingRulesState::toggle(int index, bool enabled) {
    if (index < 0 || index >= m_rules.size()) return;
    m_rules[index].enabled = enabled;
    // The page redraws before the write has finished, so the switch does not wait for the store.
    emit changed();
    persistAndMark();
}

bool RoutingRulesState::saveRule(std::optional<int> index, const RoutingRuleDraft &draft) {
    // While the list is loading, an added rule would be lost when load() replaces m_rules. This
    // refusal and that of a bad index show no toast, unlike the input errors below.
    if (m_loading || (index && (*index < 0 || *index >= m_rules.size()))) return false;
    const QString value = draft.value.trimmed();
    if (value.isEmpty()) {
        emit toastRequested(ToastKind::error, translate(QStringLiteral("routing.value_empty")));
        return false;
    }
    if (const auto error = validateRuleValue(draft.type, value)) {
        emit toastRequested(ToastKind::error, *error);
        return false;
    }
    // Starts from the stored rule, so what the editor does not show, such as the enabled switch,
    // survives an edit.
    RoutingRule rule = index ? m_rules[*index] : RoutingRule{};
    rule.type = draft.type;
    rule.value = value;
    rule.comment = draft.comment.trimmed();
    rule.outbound = draft.outbound;
    if (index) m_rules[*index] = rule;
    else m_rules.append(rule);
    emit changed();
    persistAndMark();
    return true;
}

void RoutingRulesState::deleteRule(int index) {
    if (index < 0 || index >= m_rules.size()) return;
    m_rules.removeAt(index);
    emit changed();
    persistAndMark();
}

void RoutingRulesState::persistAndMark() {
    // The write runs later and on its own copy; a change made to m_rules meanwhile cannot alter
    // what this save stores.
    QList<RoutingRule> rules = m_rules;
    platform::spawn(m_restart->persistAndMark([rules]() { return RoutingRuleStore::save(rules); }),
                    QStringLiteral("[Settings] routing rules"));
}

// ---------------------------------------------------------------------------
// Texts and checks

QStringList RoutingRulesState::availableTypes(const QString &current) {
    QStringList types{QStringLiteral("domain"), QStringLiteral("domain_suffix"), QStringLiteral("domain_keyword"),
                      QStringLiteral("ip_cidr"), QStringLiteral("process_name")};
    // A rule of another kind keeps it as an extra choice at the end: package_name is offered only
    // when the edited rule already has it.
    if (!current.isEmpty() && !types.contains(current)) types << current;
    return types;
}

// A kind stored by another client has no text of its own: its name, or the generic hint.
QString RoutingRulesState::typeLabel(const QString &type) {
    const QString key = QStringLiteral("routing.type_") + type;
    return platform::Localization::instance().hasKey(key) ? translate(key) : type;
}

QString RoutingRulesState::typeHint(const QString &type) {
    if (type == QLatin1String("process_name")) return QStringLiteral("Google Chrome");
    const QString key = QStringLiteral("routing.hint_") + type;
    return translate(platform::Localization::instance().hasKey(key) ? key : QStringLiteral("routing.hint_other"));
}

QString RoutingRulesState::actionLabel(const QString &outbound) { return translate(kAction + outbound); }

// An outbound other than direct or block gets the primary colour, be it "proxy" or a name this
// code does not know.
QColor RoutingRulesState::actionColor(const QString &outbound, const QColor &primary) {
    if (outbound == QLatin1String("direct")) return AppTheme::accent(AppTheme::Accent::green);
    if (outbound == QLatin1String("block")) return AppTheme::accent(AppTheme::Accent::red);
    return primary;
}

// Checks item by item and stops at the first failure. Process names are not checked, since they
// may hold blanks; an unknown kind is checked for blanks only. A value that splits into no items
// passes.
std::optional<QString> RoutingRulesState::validateRuleValue(const QString &type, const QString &value) {
    // White space of every script: what a Chinese keyboard types (U+3000), a no-break
    // blank (U+00A0) and the others, not only the ASCII blanks.
    static const QRegularExpression domainRefused(QStringLiteral("[\\s/:]"), QRegularExpression::UseUnicodePropertiesOption);
    static const QRegularExpression blank(QStringLiteral("\\s"), QRegularExpression::UseUnicodePropertiesOption);
    for (const QString &item : SingboxConfigBuilder::ruleValueItems(value)) {
        if (type == QLatin1String("ip_cidr")) {
            if (!isValidCidr(item)) return translate(QStringLiteral("routing.value_invalid_cidr"), {item});
        } else if (type == QLatin1String("domain") || type == QLatin1String("domain_suffix")) {
            // Refusing slashes and colons catches a pasted web address and a host with a port,
            // such as example.com:443.
            if (item.contains(domainRefused)) return translate(QStringLiteral("routing.value_invalid_domain"), {item});
        } else if (type != QLatin1String("process_name")) {
            if (item.contains(blank)) return translate(QStringLiteral("routing.value_invalid"), {item});
        }
    }
    return std::nullopt;
}

bool RoutingRulesState::isValidCidr(const QString &text) {
    const qsizetype slash = text.indexOf(u'/');
    const QByteArray address = (slash < 0 ? text : text.left(slash)).toLatin1();
    // Characters outside Latin-1 are replaced in the conversion. Comparing with the original
    // refuses such text, so inet_pton sees exactly what was typed.
    if (address.isEmpty() || QString::fromLatin1(address) != (slash < 0 ? text : text.left(slash))) return false;
    // inet_pton takes only complete literals: "10.1" or "010.0.0.1" are no IPv4 address.
    unsigned char buffer[16];
    int maxPrefix = 0;
    if (inet_pton(AF_INET, address.constData(), buffer) == 1) maxPrefix = 32;
    else if (inet_pton(AF_INET6, address.constData(), buffer) == 1) maxPrefix = 128;
    else return false;
    if (slash < 0) return true;
    const QString prefix = text.mid(slash + 1);
    static const QRegularExpression digits(QStringLiteral("^[0-9]{1,3}$"));
    if (!digits.match(prefix).hasMatch()) return false;
    return prefix.toInt() <= maxPrefix;
}

bool RoutingRulesState::droppedByBuilder(const RoutingRule &rule) {
    // Asks the builder itself, so the warning follows what it accepts. A switched-off rule is not
    // flagged.
    return rule.enabled && !SingboxConfigBuilder::customRouteRule(rule.toJson());
}
