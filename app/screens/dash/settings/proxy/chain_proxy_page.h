#pragma once
// The chained-proxy page that the advanced settings open: the user's upstream proxies
// with a switch each, the editor sheet, and the pending banner. Leaving the page with
// changes pending restarts the core first.

#include "screens/dash/settings/proxy/chain_proxy_state.h"
#include "screens/dash/settings/proxy/user_list_page.h"

class ConnectionController;

class ChainProxyPage : public UserListPage {
    Q_OBJECT
public:
    explicit ChainProxyPage(QWidget *parent = nullptr);
    ChainProxyPage(ConnectionController &connection, QWidget *parent = nullptr);
    ~ChainProxyPage() override;

    ChainProxyState *state() const { return m_state; }
    // Opens the editor for the proxy at `index`, or for a new proxy.
    void showEditor(std::optional<int> index = std::nullopt);

protected:
    void onAdd() override { showEditor(); }

private:
    void refresh();
    ChainProxyState *m_state;
};
