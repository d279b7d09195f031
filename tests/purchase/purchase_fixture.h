#pragma once
// Shared set-up of the shop and buy-sheet tests: the fake panel's demo account (changed
// where a test needs other plans, coupons or payment methods) signed in, a browser that
// records what it is given for the pages and sheets to open payment pages in, and the
// panel's request log read as "METHOD path" lines.

#include "support/screen_fixture.h"

#include "services/panel/auth_service.h"
#include "support/fake_browser.h"

#include "panel/demo_account.h"

#include <QUrl>

#include <fstream>
#include <functional>
#include <memory>
#include <string>

using json = nlohmann::json;

class PurchaseTest : public PanelScreenTest {
protected:
    // The shipped demo data set, for `edit` to change before it is served.
    static json demoData() {
        std::ifstream in(fakepanel::DemoAccount::defaultDataFile());
        return json::parse(in);
    }

    // Serves the demo account (changed by `edit`) and signs in to it; the request log
    // starts empty.
    void serveAccount(const std::function<void(json &)> &edit = {}) {
        json data = demoData();
        if (edit) edit(data);
        account = std::make_unique<fakepanel::DemoAccount>(std::move(data), accountClock);
        account->install(panel);
        runTask(saveAuthToken(runTask(AuthService::signIn(qs(account->email()), qs(account->password())))));
        panel.clearRequests();
    }

    // The panel requests so far as "GET user/order/fetch" lines, without the prefix.
    std::vector<std::string> requestLines() const {
        std::vector<std::string> lines;
        for (const auto &r : panel.requests()) {
            std::string path = r.path;
            if (path.rfind("/api/v1/", 0) == 0) path = path.substr(8);
            lines.push_back(r.method + " " + path);
        }
        return lines;
    }

    // The order of the account with that trade number, as the panel holds it now.
    json orderOf(const QString &tradeNo) const {
        const json now = account->snapshot();
        for (const json &o : now["orders"])
            if (o["trade_no"] == tradeNo.toStdString()) return o;
        return nullptr;
    }

    std::unique_ptr<fakepanel::DemoAccount> account;
    // The account's clock, when a test moves time on (the system clock when empty).
    fakepanel::DemoAccount::Clock accountClock;
    // What the browser was given, and whether it takes the next address.
    std::vector<QString> opened;
    bool openerWorks = true;
    FakeBrowser browser{[this](const QUrl &url) {
        opened.push_back(url.toString());
        return openerWorks;
    }};
};
