#pragma once
// The panel of the start-up and sign-in benchmarks: the tests' fake panel with the demo
// account (returned: its e-mail and password sign in) and `count` servers on its server
// list.

#include "panel/demo_account.h"
#include "panel/fake_panel.h"

#include <string>

namespace bench {

inline fakepanel::DemoAccount installDemoAccount(fakepanel::FakePanel &panel, int count = 200) {
    const auto account = fakepanel::DemoAccount::fromFile(fakepanel::DemoAccount::defaultDataFile());
    account.install(panel);
    nlohmann::json servers = nlohmann::json::array();
    for (int i = 0; i < count; ++i)
        servers.push_back({{"type", "shadowsocks"}, {"name", "Node " + std::to_string(i)}, {"host", "203.0.113.10"},
                           {"port", 10000 + i}, {"cipher", "aes-256-gcm"}, {"rate", 1.0}});
    panel.on("GET", "/api/v1/user/server/fetch", fakepanel::Answer::data(servers));
    return account;
}

} // namespace bench
