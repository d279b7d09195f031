/*
 * Turns the rules held by RoutingRulesState into rows of the shared list page and sends the user's
 * taps and switches back to that state. Data runs in a circle: a row's callback changes the state,
 * the state emits changed(), and refresh() builds all rows anew. The constructor connects the
 * signals before it starts the load, so the load's result reaches the page.
 */
#include "screens/dash/settings/proxy/routing_rules_page.h"

#include "app_theme.h"
#include "components/bottom_sheet.h"
#include "platform/async.h"
#include "platform/localization.h"
#include "screens/auth/auth_widgets.h"
#include "screens/dash/settings/proxy/routing_rule_editor.h"

namespace {

// A free function, because the base class needs the texts before any member of the page exists.
UserListTexts routingTexts() {
    UserListTexts t;
    t.title = translate(QStringLiteral("routing.title"));
    t.addTitle = translate(QStringLiteral("routing.add_title"));
    t.pending = translate(QStringLiteral("routing.changed_pending"));
    t.apply = translate(QStringLiteral("routing.apply"));
    t.empty = translate(QStringLiteral("routing.empty"));
    t.emptyHint = translate(QStringLiteral("routing.empty_hint"));
    t.hint = translate(QStringLiteral("routing.priority_hint"));
    t.emptyGlyph = QStringLiteral("⇄");
    return t;
}

} // namespace

RoutingRulesPage::RoutingRulesPage(QWidget *parent) : RoutingRulesPage(ConnectionController::instance(), parent) {}

RoutingRulesPage::RoutingRulesPage(ConnectionController &connection, QWidget *parent)
    : UserListPage(routingTexts(), parent), m_state(new RoutingRulesState(connection, this)) {
    connect(m_state, &RoutingRulesState::changed, this, &RoutingRulesPage::refresh);
    connect(m_state, &RoutingRulesState::toastRequested, this,
            [this](ToastKind kind, const QString &message) { showToast(this, kind, message); });
    // The base page's apply button and its leave step work on this object, so the banner and the
    // back button act on the routing rules' pending changes.
    bindRestart(m_state->restart());
    // Shows the loading view at once, since the state counts as loading until load() has finished.
    refresh();
    platform::spawn(m_state->load(), QStringLiteral("[Settings] routing rules"));
}

// The state is a child object and still alive at this point. Disposing it makes a load that is
// still waiting drop its result.
RoutingRulesPage::~RoutingRulesPage() { m_state->dispose(); }

void RoutingRulesPage::showEditor(std::optional<int> index) {
    auto *sheet = new BottomSheetWrapper({new RoutingRuleEditor(m_state, index)}, true);
    platform::spawn(showAppBottomSheet(this, sheet), QStringLiteral("[Settings] routing-rule editor"));
}

void RoutingRulesPage::refresh() {
    const AppTheme &t = AppTheme::current();
    QList<UserListRow> rows;
    const QList<RoutingRule> &rules = m_state->rules();
    for (int i = 0; i < rules.size(); ++i) {
        const RoutingRule &rule = rules[i];
        UserListRow row;
        row.glyph = routingTypeGlyph(rule.type);
        // A rule without a comment shows its raw value in monospace; otherwise the comment takes
        // the title's place and the value is seen only in the editor.
        row.monospaceTitle = rule.comment.isEmpty();
        row.title = rule.comment.isEmpty() ? rule.value : rule.comment;
        row.badge = RoutingRulesState::actionLabel(rule.outbound);
        row.badgeColor = RoutingRulesState::actionColor(rule.outbound, t.primary);
        row.subtitle = RoutingRulesState::typeLabel(rule.type);
        if (RoutingRulesState::droppedByBuilder(rule)) row.warning = translate(QStringLiteral("routing.dropped"));
        row.enabled = rule.enabled;
        // The callbacks hold the rule's position, not the rule. That works because each change of
        // the list emits changed() and rebuilds the rows: after rule 1 of three is deleted, the
        // former rule 2 gets a row that says 1.
        row.onTap = [this, i] { showEditor(i); };
        row.onToggle = [this, i](bool on) { m_state->toggle(i, on); };
        rows << row;
    }
    redraw(m_state->loading(), m_state->pending(), m_state->applying(), rows);
}
