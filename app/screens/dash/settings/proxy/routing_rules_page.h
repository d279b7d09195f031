#pragma once
// The routing-rule page that the advanced settings open: the user's rules in their
// order with a switch each, the editor sheet, and the pending banner. Leaving the page
// with changes pending restarts the core first.

#include "screens/dash/settings/proxy/routing_rules_state.h"
#include "screens/dash/settings/proxy/user_list_page.h"

class ConnectionController;

class RoutingRulesPage : public UserListPage {
    Q_OBJECT
public:
    explicit RoutingRulesPage(QWidget *parent = nullptr);
    RoutingRulesPage(ConnectionController &connection, QWidget *parent = nullptr);
    ~RoutingRulesPage() override;

    RoutingRulesState *state() const { return m_state; }
    // Opens the editor for the rule at `index`, or for a new rule.
    void showEditor(std::optional<int> index = std::nullopt);

protected:
    void onAdd() override { showEditor(); }

private:
    void refresh();
    RoutingRulesState *m_state;
};
