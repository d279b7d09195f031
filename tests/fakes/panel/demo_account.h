#pragma once
// A believable panel account served by the fake panel: the site configuration, sign-in
// and registration, the user's subscription and servers, the shop, orders and payment,
// coupons, gift cards, invitations and commission, tickets, login sessions, the traffic
// log, notices and the version answer, all with the field names and units of a
// V2Board/Xboard panel (money in fen, times in Unix seconds).
//
// The data set is a JSON file (demo_account.json beside this header). Its times are
// written for the moment named by its "as_of" member and are moved to the present when
// it is loaded, so the account never looks stale. Requests that change the account
// (orders, payment, tickets, invitations, transfer, sessions, password, gift cards)
// change the copy in memory: an order paid by checkout turns paid a few seconds later,
// as a payment provider's callback would make it, and a reply to a ticket gets an
// answer from staff a little later. Registration makes a new account of its own, empty
// (no plan, balance, orders or servers), beside the data set's; once it buys a plan it
// is served the data set's servers.

#include "panel/fake_panel.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace fakepanel {

class DemoAccount {
public:
    // Unix seconds; the default reads the system clock.
    using Clock = std::function<int64_t()>;

    // `data` is the data set; its times are moved from its "as_of" to `clock()`.
    explicit DemoAccount(nlohmann::json data, Clock clock = {});
    // Reads the data set from a file; throws std::runtime_error when it cannot.
    static DemoAccount fromFile(const std::string &path, Clock clock = {});
    // The data set that ships beside the fake panel.
    static std::string defaultDataFile();

    // Answers every panel path of the account on `panel`, under "/api/v1/". Several
    // panels may serve one account; the account lives as long as any of them needs it.
    void install(FakePanel &panel) const;

    // Keeps the sign-ins (every account's address, password and sessions, and the
    // accounts registered since) in the file at `path`, so that a panel started again
    // with the same file knows them: it reads what the file holds now and writes it
    // again (owner-only) whenever they change. Gives "" or, when the file holds nothing
    // usable, what is wrong with it; the sign-ins then start afresh.
    std::string keepSignInsIn(const std::string &path);

    // The data set's account.
    const std::string &email() const;
    const std::string &password() const;
    // The e-mail code that registration and password reset accept.
    const std::string &emailCode() const;

    // The data set's account as it stands now: its members, changed by the requests so
    // far.
    nlohmann::json snapshot() const;

    // How long a checkout takes to turn an order paid, and staff to answer a ticket.
    static constexpr int64_t kPaymentSeconds = 3;
    static constexpr int64_t kStaffReplySeconds = 8;

private:
    struct State;
    struct Account;
    std::shared_ptr<State> m_state;
};

} // namespace fakepanel
