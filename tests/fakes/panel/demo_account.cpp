/*
 * Plays the server side of a subscription panel, with its sign-ins, orders, coupons, gift cards,
 * tickets and invitations held as JSON in memory. The constructor turns a data set into the first
 * account and a blank template for those that register later; install then maps the HTTP paths to
 * methods of the state or of one account. Each handler locks the shared state, applies what has
 * fallen due, runs its call and saves changed sign-ins. No timer runs: a payment or staff reply
 * takes effect with the next request or snapshot. The account methods rely on the lock being held
 * already.
 */
#include "panel/demo_account.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <ctime>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <variant>
#include <vector>

#ifndef FAKE_PANEL_DATA_DIR
// Used when the build doesn't define the directory: the data file is then looked for in the
// working directory.
#define FAKE_PANEL_DATA_DIR "."
#endif

namespace fakepanel {

using json = nlohmann::json;

namespace {

// Used for the routes and also for the subscription address that subscribe() builds, so the two
// stay in step.
constexpr const char *kPrefix = "/api/v1/";
// In seconds, like all times in this code.
constexpr int64_t kDay = 86400;
// Deposits from this amount on earn a bonus of a tenth.
constexpr int64_t kDepositBonusFrom = 10000;
// The least commission that a withdrawal may ask for.
constexpr int64_t kWithdrawMinimum = 5000;
// Unused invite codes a user may hold.
constexpr size_t kInviteCodeLimit = 5;

int64_t systemNow() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Two digits per byte, so randomHex(16) gives 32 characters.
std::string randomHex(size_t bytes) {
    std::string raw(bytes, '\0');
    RAND_bytes(reinterpret_cast<unsigned char *>(raw.data()), int(bytes));
    static const char *digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : raw) {
        // The unsigned type of c keeps both indexes within 0 to 15; a negative char would reach
        // outside the table.
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// `count` characters drawn from `alphabet`.
std::string randomCode(const std::string &alphabet, size_t count) {
    std::string raw(count, '\0');
    RAND_bytes(reinterpret_cast<unsigned char *>(raw.data()), int(count));
    std::string out;
    // The remainder maps each random byte into the alphabet, which must therefore not be empty.
    for (unsigned char c : raw) out += alphabet[c % alphabet.size()];
    return out;
}

// EVP_EncodeBlock writes a terminating zero after the text, hence the extra byte in the buffer: 5
// input bytes need 8 characters plus 1. Its return value leaves the zero out, and resize cuts it
// off.
std::string base64(const std::string &bytes) {
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    out.resize(size_t(EVP_EncodeBlock(reinterpret_cast<unsigned char *>(out.data()),
                                      reinterpret_cast<const unsigned char *>(bytes.data()), int(bytes.size()))));
    return out;
}

// The URL alphabet without padding, as tokens carry it.
std::string base64Url(const std::string &bytes) {
    std::string out = base64(bytes);
    std::replace(out.begin(), out.end(), '+', '-');
    std::replace(out.begin(), out.end(), '/', '_');
    // For an empty text find_last_not_of returns npos, and npos + 1 is 0, so the erase is still
    // valid.
    out.erase(out.find_last_not_of('=') + 1);
    return out;
}

// Moves every whole number under a key ending in "_at" by `shift` seconds.
void shiftTimes(json &value, int64_t shift) {
    // Walks objects and arrays to any depth. Times that are null or text stay as they are, and a
    // key must have something before "_at" to count.
    if (value.is_object()) {
        for (auto it = value.begin(); it != value.end(); ++it) {
            const std::string &key = it.key();
            if (key.size() > 3 && key.compare(key.size() - 3, 3, "_at") == 0 && it.value().is_number_integer())
                it.value() = it.value().get<int64_t>() + shift;
            else
                shiftTimes(it.value(), shift);
        }
    } else if (value.is_array()) {
        for (auto &v : value) shiftTimes(v, shift);
    }
}

// A refusal that carries only a message. Callers pass 403 where a session or token is missing.
Answer fail(const std::string &message, int status = 400) { return Answer::json({{"message", message}}, status); }

// A field error as the panel's validator reports it.
Answer invalid(const std::string &field, const std::string &message) {
    // The same message stands at the top and in a list under the field's name, so a client can
    // show it in either place.
    return Answer::json({{"message", message}, {"errors", {{field, {message}}}}}, 422);
}

// Parsing without exceptions yields a discarded value for a bad body, which is no object. Handlers
// therefore see an empty object and report their fields as missing.
json bodyOf(const Request &r) {
    json body = json::parse(r.plainBody, nullptr, false);
    return body.is_object() ? body : json::object();
}

// A text or a whole number as text; anything else is "".
std::string asText(const json &v) {
    // Lets 3 and "3" be compared as equal. Fractions, booleans and null give the empty text.
    if (v.is_string()) return v.get<std::string>();
    if (v.is_number_integer()) return std::to_string(v.get<int64_t>());
    return {};
}

// The contains test is needed because operator[] on a constant object is undefined for a missing
// key. Callers can treat absent and empty alike.
std::string text(const json &object, const char *key) { return object.contains(key) ? asText(object[key]) : std::string(); }

// Accepts 5, "5" and 5.9, which becomes 5. A missing key, null or a boolean gives no value.
std::optional<int64_t> integer(const json &object, const char *key) {
    if (!object.contains(key)) return std::nullopt;
    const json &v = object[key];
    if (v.is_number_integer()) return v.get<int64_t>();
    if (v.is_number()) return int64_t(v.get<double>());
    if (v.is_string()) {
        try {
            size_t used = 0;
            const int64_t n = std::stoll(v.get<std::string>(), &used);
            // stoll stops at the first character it can't use, so "5x" would pass as 5; comparing
            // the used length with the whole text refuses it. Empty and overflowing texts throw
            // and are caught below.
            if (used == v.get<std::string>().size()) return n;
        } catch (...) {
        }
    }
    return std::nullopt;
}

// A text of blanks alone becomes empty, so the emptiness checks of the handlers catch it too.
std::string trim(const std::string &s) {
    const auto b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return {};
    return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

// Fourteen digits of local time down to the second and five random ones, 19 in all. The random
// part tells apart orders made within the same second.
std::string tradeNo(int64_t now) {
    const std::time_t t = std::time_t(now);
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y%m%d%H%M%S", &tm);
    return buf + randomCode("0123456789", 5);
}

// Months of each period a plan is sold for (the one-time price lasts as long as the
// plan's traffic does).
int periodMonths(const std::string &period) {
    // The result 0 stands for periods without a length of their own. markPaid handles the reset
    // and one-time prices before it asks here.
    if (period == "month_price") return 1;
    if (period == "quarter_price") return 3;
    if (period == "half_year_price") return 6;
    if (period == "year_price") return 12;
    if (period == "two_year_price") return 24;
    if (period == "three_year_price") return 36;
    return 0;
}

} // namespace

// What all accounts of the panel share, and the accounts themselves.
struct DemoAccount::State {
    // The methods of State and Account don't take this lock themselves. install, snapshot and
    // keepSignInsIn take it around them, and a second lock inside would deadlock.
    mutable std::mutex mutex;
    Clock clock;
    std::string baseUrl; // of the first panel that serves the account
    std::string emailCode;
    // The data set's account first, then those registered since.
    std::vector<std::unique_ptr<Account>> accounts;
    // The members a newly registered account starts with: the site's, without any of
    // the data set account's own.
    json blank;
    // The servers (and the subscription link's lines) of the site's plans, which an
    // account gets once it has a plan.
    json planServers, planLinks;
    // Where the sign-ins are kept across restarts ("" when they are not), and the text
    // last written there.
    std::string keptIn, keptText;

    // A clock passed to the constructor lets a test move time; without one the system's time is
    // used.
    int64_t now() const { return clock ? clock() : systemNow(); }
    // The lookups return null when nothing matches. Accounts are held by pointer, so a returned
    // address stays valid while further accounts are added to the vector.
    Account *bySession(const Request &r);
    Account *byEmail(const std::string &email);
    Account *byToken(const std::string &token);
    Account *byOrder(const std::string &trade);
    void settle();

    Answer login(const Request &r);
    Answer registerUser(const Request &r);
    Answer forget(const Request &r);

    json keptSignIns() const;
    void restoreSignIns(const json &kept);
    void keep();
};

// One account: its copy of the data set's members, changed by its requests.
struct DemoAccount::Account {
    // The account keeps a reference to the State that owns it, so it can't be used beyond that
    // State.
    Account(State &panel, json data, std::string email, std::string password)
        : panel(panel), d(std::move(data)), email(std::move(email)), password(std::move(password)) {}

    State &panel;
    // The DemoAccount constructor makes sure that the objects and lists used below exist with the
    // right type, which is why the methods loop over them without checking.
    json d;
    // Held outside d, so answers and snapshots made from d don't carry the password.
    std::string email, password;
    // Checkouts that the payment provider confirms later: trade number, due time.
    std::vector<std::pair<std::string, int64_t>> payments;
    // Tickets awaiting a staff answer: ticket id, due time.
    std::vector<std::pair<int64_t, int64_t>> staffReplies;

    int64_t now() const { return panel.now(); }

    // ---- lookups ----
    json *find(const char *list, const char *key, const json &value) {
        // Returns the first match as a pointer into the list, which may become invalid when
        // something is added to that list. JSON equality doesn't match 3 with "3", so callers turn
        // request values into numbers first.
        for (auto &e : d[list])
            if (e.contains(key) && e[key] == value) return &e;
        return nullptr;
    }
    json *plan(int64_t id) { return find("plans", "id", id); }
    json *order(const std::string &trade) { return find("orders", "trade_no", trade); }
    json *ticket(int64_t id) { return find("tickets", "id", id); }

    // Whether a request's Authorization header names a session of this account.
    bool holdsSession(const Request &r) const {
        // The header must equal the stored text as a whole. An empty one is refused first, because
        // a session without "auth_data" would read as empty and match it.
        const std::string auth = r.header("Authorization");
        if (auth.empty()) return false;
        for (const auto &session : d["sessions"])
            if (session.value("auth_data", std::string()) == auth) return true;
        return false;
    }

    // ---- what happens with time ----
    void settle() {
        // Read once, so that all waiting entries are compared with the same moment.
        const int64_t t = now();
        for (auto it = payments.begin(); it != payments.end();) {
            if (it->second <= t) {
                // Passes the due time rather than the present, so the order shows when the payment
                // happened even if nobody asked until later. An order already paid or cancelled is
                // left alone by markPaid.
                markPaid(it->first, it->second);
                // erase returns the following entry, so the iterator moves on only in the other
                // branch.
                it = payments.erase(it);
            } else {
                ++it;
            }
        }
        for (auto it = staffReplies.begin(); it != staffReplies.end();) {
            if (it->second <= t) {
                // The ticket must still be open when the reply falls due. The entry is removed in
                // either case, so a closed ticket doesn't get a late answer.
                if (json *tk = ticket(it->first); tk && tk->value("status", 0) == 0) {
                    addMessage(*tk, false, "收到，我们已经在处理，请稍候。（演示面板自动回复）", it->second);
                    (*tk)["reply_status"] = 0;
                }
                it = staffReplies.erase(it);
            } else {
                ++it;
            }
        }
    }

    // Message ids are unique across all tickets of the account: the new one is one above the
    // highest found. A ticket not yet in the list can be passed too, as its message list is still
    // empty then.
    void addMessage(json &tk, bool mine, const std::string &message, int64_t at) {
        int64_t next = 1;
        for (const auto &t : d["tickets"])
            for (const auto &m : t.value("message", json::array())) next = std::max(next, m.value("id", int64_t(0)) + 1);
        // A staff message carries the user id 0, the user's own carries the account's id.
        tk["message"].push_back({{"id", next},
                                 {"user_id", mine ? d["user"]["id"] : json(0)},
                                 {"ticket_id", tk["id"]},
                                 {"message", message},
                                 {"created_at", at},
                                 {"updated_at", at},
                                 {"is_me", mine}});
        tk["updated_at"] = at;
    }

    // The order's effect on the account once its money has arrived.
    void markPaid(const std::string &trade, int64_t at) {
        // Only a pending order (status 0) is acted on, so a second call for the same order adds
        // nothing. The payment page and the scheduled payment can thus both arrive for one order.
        json *o = order(trade);
        if (!o || o->value("status", 0) != 0) return;
        (*o)["status"] = 3;
        (*o)["paid_at"] = at;
        (*o)["updated_at"] = at;
        json &user = d["user"];
        json &sub = d["subscribe"];
        const std::string period = o->value("period", std::string());
        if (period == "deposit") {
            // "get_amount" already contains the bonus. A deposit touches nothing else, so the
            // copying at the end is skipped.
            user["balance"] = user.value("balance", int64_t(0)) + o->value("get_amount", int64_t(0));
            return;
        }
        json *p = plan(integer(*o, "plan_id").value_or(0));
        if (!p) return;
        // A plan states its traffic in GiB and the account counts bytes: 100 becomes 107374182400.
        const int64_t traffic = p->value("transfer_enable", int64_t(0)) * 1024 * 1024 * 1024;
        if (period == "reset_price") {
            // A reset clears the used upload and download; the limit and the expiry stay.
            sub["u"] = 0;
            sub["d"] = 0;
        } else if (period == "onetime_price") {
            // A traffic pack adds to what the account has.
            sub["transfer_enable"] = sub.value("transfer_enable", int64_t(0)) + traffic;
        } else {
            // Renewing the same plan adds to the time that is left: with 10 days to go, a month
            // leads to 40 days from now. An expiry in the past, or one that is no number, counts
            // as now.
            const int64_t start = std::max(at, sub["expired_at"].is_number() ? sub["expired_at"].get<int64_t>() : at);
            const bool samePlan = integer(sub, "plan_id").value_or(0) == p->value("id", int64_t(0));
            // A month is 30 days here. A change to another plan starts from the payment and drops
            // the rest of the old one.
            sub["expired_at"] = (samePlan ? start : at) + periodMonths(period) * 30 * kDay;
            sub["plan_id"] = (*p)["id"];
            sub["transfer_enable"] = traffic;
            // Usage is cleared only with a new plan; a renewal keeps the counters.
            if (!samePlan) {
                sub["u"] = 0;
                sub["d"] = 0;
            }
            grantServers();
        }
        // The user object repeats these three members of the subscription, and clients read both
        // objects, so they must be changed together.
        user["plan_id"] = sub["plan_id"];
        user["expired_at"] = sub["expired_at"];
        user["transfer_enable"] = sub["transfer_enable"];
    }

    // An account with a plan is served the plans' servers, as a panel serves those of
    // the plan's server group.
    void grantServers() {
        // Servers already present are kept, so a renewal doesn't replace the data set account's
        // own list.
        if (!d["servers"].empty()) return;
        d["servers"] = panel.planServers;
        d["subscription_links"] = panel.planLinks;
    }

    // Money back to the balance when an order that used some ends unpaid.
    void refundBalance(const json &o) {
        // "balance_amount" is null unless saveOrder took something from the balance. cancelOrder
        // reaches this once per order, since it accepts pending orders only.
        if (o.contains("balance_amount") && o["balance_amount"].is_number_integer())
            d["user"]["balance"] = d["user"].value("balance", int64_t(0)) + o["balance_amount"].get<int64_t>();
    }

    // Works on a copy: the address, the token link and the plan are added for the answer and
    // aren't stored.
    json subscribe() {
        json s = d["subscribe"];
        s["email"] = d["user"]["email"];
        s["subscribe_url"] = panel.baseUrl + kPrefix + "client/subscribe?token=" + s.value("token", std::string());
        json *p = plan(integer(s, "plan_id").value_or(0));
        // Both branches must have the same type, hence the explicit JSON null for an account
        // without a plan.
        s["plan"] = p ? *p : json(nullptr);
        return s;
    }

    // An order whose plan isn't found, such as a deposit with plan id 0, gets a stand-alone plan
    // entry named "deposit", so a client can read a name from every order.
    json orderWithPlan(const json &o) {
        json out = o;
        if (json *p = plan(integer(o, "plan_id").value_or(0))) out["plan"] = *p;
        else out["plan"] = {{"id", 0}, {"name", "deposit"}};
        return out;
    }

    // A coupon that may be used for `planId` and `period` now, or the panel's refusal.
    std::variant<json, std::string> coupon(const std::string &code, int64_t planId, const std::string &period) {
        // The answer holds either a copy of the coupon or the text of the refusal, and callers
        // tell them apart by the type. Nothing marks a coupon as used.
        json *c = find("coupons", "code", code);
        if (!c) return std::string("Invalid coupon");
        const int64_t t = now();
        if (c->value("started_at", int64_t(0)) > t) return std::string("This coupon has not yet started");
        // A coupon without "ended_at" falls back to the present and so doesn't expire. Both limits
        // are inclusive: it is still good in its last second.
        if (c->value("ended_at", t) < t) return std::string("This coupon has expired");
        if ((*c)["limit_plan_ids"].is_array()) {
            bool ok = false;
            // Compared as text, so the data set may list plan ids as 1 or "1". A coupon without
            // such a list fits all plans.
            for (const auto &id : (*c)["limit_plan_ids"]) ok = ok || asText(id) == std::to_string(planId);
            if (!ok) return std::string("The coupon code cannot be used for this subscription");
        }
        // An empty period skips this test, for callers that don't know the period yet.
        if (!period.empty() && (*c)["limit_period"].is_array()) {
            bool ok = false;
            for (const auto &p : (*c)["limit_period"]) ok = ok || p == period;
            if (!ok) return std::string("The coupon code cannot be used for this period");
        }
        return *c;
    }

    // ---- requests ----
    // A new session for a request whose address and password matched.
    Answer openSession(const Request &r) {
        // The session text has the three parts of a JWT, but the last is random, since a session
        // is recognised by comparing the whole text in holdsSession.
        const std::string sid = randomHex(16);
        const std::string header = base64Url(R"({"typ":"JWT","alg":"HS256"})");
        const std::string payload = base64Url(json{{"id", d["user"]["id"]}, {"session", sid}}.dump());
        const std::string authData = header + "." + payload + "." + base64Url(randomHex(32));
        const int64_t t = now();
        const std::string ua = r.header("User-Agent");
        // The id is the public name under which a session is listed and removed, while "auth_data"
        // is the text that signs requests in.
        d["sessions"][sid] = {{"ip", "127.0.0.1"}, {"login_at", t}, {"ua", ua}, {"auth_data", authData}};
        d["user"]["last_login_at"] = t;
        // Two different keys go out: "token" opens the subscription link, "auth_data" goes into
        // the Authorization header.
        return Answer::data({{"token", d["subscribe"]["token"]}, {"is_admin", 0}, {"auth_data", authData}});
    }
    Answer quickLoginUrl(const Request &) {
        // The verify value is drawn afresh for each call and isn't stored.
        return Answer::data(panel.baseUrl + "/#/login?verify=" + randomHex(16) + "&redirect=dashboard");
    }

    Answer update(const Request &r) {
        const json b = bodyOf(r);
        // Each switch is optional, and members other than these three are ignored.
        for (const char *key : {"auto_renewal", "remind_expire", "remind_traffic"}) {
            if (!b.contains(key)) continue;
            const auto v = integer(b, key);
            // Accepts 0 and 1, also as text. JSON true and false are no numbers and are refused.
            if (!v || (*v != 0 && *v != 1)) return invalid(key, "Incorrect format");
            d["user"][key] = *v;
        }
        return Answer::data(true);
    }

    Answer changePassword(const Request &r) {
        const json b = bodyOf(r);
        if (text(b, "old_password") != password) return fail("The old password is wrong");
        if (text(b, "new_password").size() < 8) return invalid("new_password", "Password must be greater than 8 digits");
        // Written to disk by the keep() that the handler runs after this call.
        password = text(b, "new_password");
        return Answer::data(true);
    }

    Answer subscriptionText() {
        std::string links;
        // One link per line, and the whole list is then encoded as one Base64 text.
        for (const auto &l : d["subscription_links"]) links += l.get<std::string>() + "\n";
        Answer a = Answer::text(base64(links));
        // Client apps read the usage from this header: byte counts, and the expiry in seconds
        // since 1970.
        a.headers.emplace_back("subscription-userinfo",
                               "upload=" + std::to_string(d["subscribe"].value("u", int64_t(0))) +
                                   "; download=" + std::to_string(d["subscribe"].value("d", int64_t(0))) +
                                   "; total=" + std::to_string(d["subscribe"].value("transfer_enable", int64_t(0))) +
                                   "; expire=" + std::to_string(d["subscribe"].value("expired_at", int64_t(0))));
        return a;
    }

    Answer plans() {
        // Hidden plans are left out here but still found by plan(), so a subscription or old order
        // that refers to one keeps showing it.
        json out = json::array();
        for (const auto &p : d["plans"])
            if (p.value("show", 0) == 1) out.push_back(p);
        return Answer::data(out);
    }

    Answer orders() {
        json out = json::array();
        for (const auto &o : d["orders"]) out.push_back(orderWithPlan(o));
        // Newest first; orders of the same second keep the order in which they were stored.
        std::stable_sort(out.begin(), out.end(),
                         [](const json &a, const json &b) { return a.value("created_at", 0) > b.value("created_at", 0); });
        return Answer::data(out);
    }

    Answer orderDetail(const Request &r) {
        json *o = order(r.param("trade_no"));
        if (!o) return fail("Order does not exist or has been paid");
        json out = orderWithPlan(*o);
        out["try_out_plan_id"] = 0;
        return Answer::data(out);
    }

    Answer orderCheck(const Request &r) {
        json *o = order(r.param("trade_no"));
        if (!o) return fail("Order does not exist");
        // A client polls this after checkout. The handler settles first, so the status turns from
        // 0 to 3 once the payment is due.
        return Answer::data((*o)["status"]);
    }

    // Creates a pending order. All refusals come before the balance is touched or the order is
    // stored, so a failed request neither takes money nor leaves an order behind.
    Answer saveOrder(const Request &r) {
        const json b = bodyOf(r);
        // One unpaid order at a time, which also keeps the balance from being promised to two of
        // them.
        for (const auto &o : d["orders"])
            if (o.value("status", 0) == 0)
                return fail("You have an unpaid or pending order, please try again later or cancel it");
        const std::string period = text(b, "period");
        const int64_t t = now();
        json o = {{"invite_user_id", nullptr}, {"coupon_id", nullptr},     {"payment_id", nullptr},
                  {"trade_no", tradeNo(t)},    {"callback_no", nullptr},   {"handling_amount", nullptr},
                  {"discount_amount", nullptr}, {"surplus_amount", nullptr}, {"refund_amount", nullptr},
                  {"balance_amount", nullptr}, {"surplus_order_ids", nullptr}, {"status", 0},
                  {"commission_status", 0},    {"commission_balance", 0},  {"actual_commission_balance", nullptr},
                  {"paid_at", nullptr},        {"created_at", t},          {"updated_at", t},
                  {"period", period}};
        if (period == "deposit") {
            const int64_t amount = integer(b, "deposit_amount").value_or(0);
            if (amount <= 0) return fail("Failed to create order, deposit amount must be greater than 0");
            if (amount > 999999) return fail("Deposit amount too large, please contact the administrator");
            // Amounts are in hundredths: 10000 earns 1000 and credits 11000, while 9999 earns
            // nothing.
            const int64_t bonus = amount >= kDepositBonusFrom ? amount / 10 : 0;
            o.update({{"plan_id", 0}, {"type", 9}, {"total_amount", amount}, {"bounus", bonus}, {"get_amount", amount + bonus}});
        } else {
            const int64_t planId = integer(b, "plan_id").value_or(0);
            json *p = plan(planId);
            if (!p || p->value("show", 0) != 1) return fail("Subscription plan does not exist");
            // A price that is absent or null means that the plan isn't sold for this period. The
            // check also refuses unknown period names.
            if (!p->contains(period) || !(*p)[period].is_number_integer())
                return fail("This payment period cannot be purchased, please choose another period");
            // A reset applies to the traffic of the running plan, so it can be bought for that
            // plan only.
            if (period == "reset_price" && integer(d["subscribe"], "plan_id").value_or(0) != planId)
                return fail("Subscription has expired or no active subscription, unable to purchase Data Reset Package");
            int64_t total = (*p)[period].get<int64_t>();
            const std::string code = trim(text(b, "coupon_code"));
            if (!code.empty()) {
                const auto c = coupon(code, planId, period);
                // The refusal text of the coupon becomes the answer; beyond this line the variant
                // holds the coupon itself.
                if (const auto *why = std::get_if<std::string>(&c)) return fail(*why);
                const json &cp = std::get<json>(c);
                const int64_t value = cp.value("value", int64_t(0));
                // Type 1 takes a fixed amount, capped at the price so that the total can't fall
                // below 0. Other types take a percentage: 15 of a price of 2000 is 300.
                const int64_t discount = cp.value("type", 1) == 1 ? std::min(total, value)
                                                                   : int64_t(std::llround(double(total) * value / 100.0));
                total -= discount;
                o["coupon_id"] = cp["id"];
                o["discount_amount"] = discount;
            }
            const int64_t current = integer(d["subscribe"], "plan_id").value_or(0);
            // 4 is a traffic reset, 1 a first purchase, 2 a renewal of the current plan and 3 a
            // change to another.
            const int type = period == "reset_price" ? 4 : current == 0 ? 1 : current == planId ? 2 : 3;
            o.update({{"plan_id", planId}, {"type", type}});
            // The balance pays first, as far as it goes.
            const int64_t balance = d["user"].value("balance", int64_t(0));
            if (balance > 0 && total > 0) {
                // With a total of 2000 and a balance of 500, 500 is used and 1500 remains to be
                // paid. The money leaves the balance now, not at checkout; cancelOrder returns it.
                const int64_t used = std::min(balance, total);
                total -= used;
                o["balance_amount"] = used;
                d["user"]["balance"] = balance - used;
            }
            o["total_amount"] = total;
        }
        // The order is still unpaid even when its total is 0. checkout completes it.
        d["orders"].push_back(o);
        return Answer::data(o["trade_no"]);
    }

    Answer cancelOrder(const Request &r) {
        json *o = order(text(bodyOf(r), "trade_no"));
        if (!o) return fail("Order does not exist");
        // A paid order has taken effect and a cancelled one has been refunded, so neither may pass
        // here.
        if (o->value("status", 0) != 0) return fail("You can only cancel pending orders");
        (*o)["status"] = 2;
        (*o)["updated_at"] = now();
        refundBalance(*o);
        const std::string trade = (*o)["trade_no"].get<std::string>();
        // Drops the confirmation that an earlier checkout scheduled for this order.
        payments.erase(std::remove_if(payments.begin(), payments.end(), [&](const auto &p) { return p.first == trade; }),
                       payments.end());
        return Answer::data(true);
    }

    Answer checkout(const Request &r) {
        const json b = bodyOf(r);
        json *o = order(text(b, "trade_no"));
        if (!o || o->value("status", 0) != 0) return fail("Order does not exist or has been paid");
        const int64_t total = o->value("total_amount", int64_t(0));
        const std::string trade = (*o)["trade_no"].get<std::string>();
        // A coupon or the balance has covered everything, so the order is paid on the spot. Type
        // -1 with true in place of an address tells the client that there is no page to open.
        if (total <= 0) {
            markPaid(trade, now());
            return Answer::json({{"type", -1}, {"data", true}});
        }
        json *method = find("payment_methods", "id", integer(b, "method").value_or(-1));
        if (!method) return fail("Payment method is not available");
        // The percentage may be text such as "2.5": on a total of 2000 with a fixed fee of 30 it
        // makes 50 + 30 = 80. The fee is noted beside "total_amount" and not added to it.
        const double percent = std::atof(text(*method, "handling_fee_percent").c_str());
        const int64_t fixed = integer(*method, "handling_fee_fixed").value_or(0);
        (*o)["payment_id"] = (*method)["id"];
        (*o)["handling_amount"] = int64_t(std::llround(double(total) * percent / 100.0)) + fixed;
        // A repeated checkout keeps the first due time instead of adding a second payment.
        const bool pending = std::any_of(payments.begin(), payments.end(), [&](const auto &p) { return p.first == trade; });
        // settle() marks the order paid after kPaymentSeconds, whether or not the page is opened.
        if (!pending) payments.emplace_back(trade, now() + kPaymentSeconds);
        return Answer::json({{"type", 1}, {"data", panel.baseUrl + "/pay?trade_no=" + trade}});
    }

    // The payment page that checkout's address opens: paying there is immediate.
    Answer payPage(const Request &r) {
        const std::string trade = r.param("trade_no");
        if (!order(trade)) return Answer::text("<h1>Unknown order</h1>", 404, "text/html; charset=utf-8");
        // Reloading the page is harmless, since markPaid ignores an order that is no longer
        // pending.
        markPaid(trade, now());
        return Answer::text("<!doctype html><meta charset=utf-8><title>QELM demo payment</title>"
                            "<h1>Payment received</h1><p>Order " + trade + " is paid. You can close this page.</p>",
                            200, "text/html; charset=utf-8");
    }

    Answer checkCoupon(const Request &r) {
        const json b = bodyOf(r);
        const std::string code = trim(text(b, "code"));
        if (code.empty()) return invalid("code", "Coupon cannot be empty");
        // The period is left empty because this request doesn't carry one. saveOrder checks the
        // coupon again with the period chosen.
        const auto c = coupon(code, integer(b, "plan_id").value_or(0), {});
        if (const auto *why = std::get_if<std::string>(&c)) return fail(*why);
        return Answer::data(std::get<json>(c));
    }

    // Gift cards: `xboard` picks the answer's form.
    Answer redeem(const Request &r, bool xboard) {
        // Both panel types share the logic and differ in the field's name, the texts and the data
        // returned.
        const std::string code = trim(text(bodyOf(r), xboard ? "code" : "giftcard"));
        if (code.empty()) return xboard ? invalid("code", "Code cannot be empty") : invalid("giftcard", "Giftcard cannot be empty");
        // Each account has its own copy of the card list, so a card used by one account stays
        // unused for the others.
        json *card = find("gift_cards", "code", code);
        if (!card) return fail(xboard ? "Gift card does not exist" : "The gift card does not exist");
        const int64_t t = now();
        if (card->value("used", false))
            return fail(xboard ? "Gift card has already been used" : "The gift card has already been used by this user");
        // A missing start or end falls back to the present, which passes both checks, so such a
        // card isn't limited on that side.
        if (card->value("started_at", t) > t) return fail(xboard ? "Gift card is not yet valid" : "The gift card is not yet valid");
        if (card->value("ended_at", t) < t) return fail(xboard ? "Gift card has expired" : "The gift card has expired");
        const json effect = card->value("effect", json::object());
        json &user = d["user"];
        json &sub = d["subscribe"];
        // The effects are independent, so one card may add balance, days and traffic together.
        if (effect.contains("balance")) user["balance"] = user.value("balance", int64_t(0)) + effect["balance"].get<int64_t>();
        // The days count from the expiry or from now, whichever is later. A new account has expiry
        // 0, so its days start now; an expiry that is no number is left as it is.
        if (effect.contains("expire_days") && sub["expired_at"].is_number())
            sub["expired_at"] = std::max(t, sub["expired_at"].get<int64_t>()) + effect["expire_days"].get<int64_t>() * kDay;
        if (effect.contains("transfer_enable"))
            sub["transfer_enable"] = sub.value("transfer_enable", int64_t(0)) + effect["transfer_enable"].get<int64_t>();
        if (effect.value("reset_traffic", false)) {
            sub["u"] = 0;
            sub["d"] = 0;
        }
        // Keeps the user's copies equal to the subscription, as markPaid does.
        user["expired_at"] = sub["expired_at"];
        user["transfer_enable"] = sub["transfer_enable"];
        (*card)["used"] = true;
        if (xboard) {
            json answer = card->value("xboard", json::object());
            answer["message"] = "Redeemed successfully";
            return Answer::data(answer);
        }
        return Answer::data(card->value("v2board", json::object()));
    }

    Answer inviteFetch() {
        // Codes already used are kept in the account but not listed.
        json codes = json::array();
        for (const auto &c : d["invite"]["codes"])
            if (c.value("status", 0) == 0) codes.push_back(c);
        json stat = d["invite"]["stat"];
        // The fifth figure is the commission at hand. It is filled in from the user, because
        // transfer() changes it there and not in the stored figures. Only the copy is changed.
        if (stat.is_array() && stat.size() > 4) stat[4] = d["user"].value("commission_balance", int64_t(0));
        return Answer::data({{"codes", codes}, {"stat", stat}});
    }

    // One page of the entries: "current" from 1, "page_size" entries (all without them).
    Answer inviteDetails(const Request &r) {
        const json &all = d["invite_details"];
        // An absent or unreadable number gives the fallback, and numbers below 1 count as 1, so
        // the page start can't become negative.
        const auto number = [&r](const char *name, int64_t fallback) {
            try {
                return r.param(name).empty() ? fallback : std::max<int64_t>(1, std::stoll(r.param(name)));
            } catch (...) {
                return fallback;
            }
        };
        // The fallback is one more than the number of entries, so a single page holds them all and
        // the size is at least 1 even for an empty list.
        const int64_t size = number("page_size", int64_t(all.size()) + 1);
        // Page 2 with size 10 starts at index 10 and ends at 19. A page beyond the end is empty,
        // while "total" still tells the full count.
        const int64_t first = (number("current", 1) - 1) * size;
        json page = json::array();
        for (int64_t i = first; i < first + size && i < int64_t(all.size()); ++i) page.push_back(all[size_t(i)]);
        return Answer::json({{"data", page}, {"total", all.size()}});
    }

    Answer inviteSave() {
        size_t unused = 0;
        // The comparison adds 1 for an unused code and 0 for a used one.
        for (const auto &c : d["invite"]["codes"]) unused += c.value("status", 0) == 0;
        if (unused >= kInviteCodeLimit) return fail("The maximum number of creations has been reached");
        // The alphabet leaves out l, o, I, O, 0 and 1, which are easily confused when a code is
        // typed.
        const std::string code = randomCode("abcdefghijkmnpqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789", 8);
        int64_t next = 1;
        // One above the highest id, so the first code of a new account gets 1.
        for (const auto &c : d["invite"]["codes"]) next = std::max(next, c.value("id", int64_t(0)) + 1);
        const int64_t t = now();
        d["invite"]["codes"].push_back(
            {{"id", next}, {"user_id", d["user"]["id"]}, {"code", code}, {"pv", 0}, {"status", 0}, {"created_at", t}, {"updated_at", t}});
        return Answer::data(true);
    }

    Answer transfer(const Request &r) {
        const auto amount = integer(bodyOf(r), "transfer_amount");
        // A missing or unreadable amount is treated like one that isn't positive. A negative one
        // would move money the other way.
        if (!amount || *amount <= 0) return invalid("transfer_amount", "The transfer amount parameter is wrong");
        json &user = d["user"];
        const int64_t commission = user.value("commission_balance", int64_t(0));
        // The whole commission may be moved; only more than that is refused.
        if (*amount > commission) return fail("Insufficient commission balance");
        user["commission_balance"] = commission - *amount;
        user["balance"] = user.value("balance", int64_t(0)) + *amount;
        return Answer::data(true);
    }

    // A withdrawal is a ticket for the staff that states the whole commission. The request carries
    // no amount, and the balance itself isn't changed here.
    Answer withdraw(const Request &r) {
        const json b = bodyOf(r);
        const json &config = d["comm_config"];
        if (config.value("withdraw_close", 0) == 1) return fail("Withdrawal is not supported");
        const std::string method = text(b, "withdraw_method");
        const std::string account = trim(text(b, "withdraw_account"));
        bool known = false;
        // The method must be one of those in the site's configuration; without such a list none is
        // accepted.
        for (const auto &m : config.value("withdraw_methods", json::array())) known = known || m == method;
        if (!known) return fail("Unsupported withdrawal method");
        if (account.empty()) return invalid("withdraw_account", "The withdrawal account cannot be empty");
        const int64_t commission = d["user"].value("commission_balance", int64_t(0));
        if (commission < kWithdrawMinimum)
            return fail("The current required minimum withdrawal commission is " + std::to_string(kWithdrawMinimum / 100));
        json tk = newTicket("[提现申请] 本工单由系统发出", 2);
        // The commission is in hundredths, and the extra zero keeps two decimals: 12305 is written
        // as 123.05.
        addMessage(tk, true,
                   "提现方式：" + method + "\r\n提现账号：" + account + "\r\n提现金额：" + std::to_string(commission / 100) + "." +
                       (commission % 100 < 10 ? "0" : "") + std::to_string(commission % 100),
                   now());
        // No staff reply is scheduled for this kind of ticket, unlike in saveTicket.
        d["tickets"].push_back(tk);
        return Answer::data(true);
    }

    // Only builds the ticket. The caller adds a message and then stores it; until then its id is
    // not reserved.
    json newTicket(const std::string &subject, int64_t level) {
        int64_t next = 1;
        for (const auto &t : d["tickets"]) next = std::max(next, t.value("id", int64_t(0)) + 1);
        const int64_t t = now();
        return {{"id", next},      {"user_id", d["user"]["id"]}, {"subject", subject}, {"level", level}, {"status", 0},
                {"reply_status", 1}, {"created_at", t},           {"updated_at", t},    {"message", json::array()}};
    }

    Answer tickets(const Request &r) {
        const std::string id = r.param("id");
        if (id.empty()) {
            json out = json::array();
            // Each ticket is copied on purpose: the messages are removed from the copy, so the
            // list is short while the stored ticket keeps them. Asking for one ticket by id
            // returns them.
            for (auto t : d["tickets"]) {
                t.erase("message");
                out.push_back(t);
            }
            // The ticket changed last comes first.
            std::stable_sort(out.begin(), out.end(),
                             [](const json &a, const json &b) { return a.value("updated_at", 0) > b.value("updated_at", 0); });
            return Answer::data(out);
        }
        // An id that is no number reads as 0, while newTicket counts from 1.
        json *tk = ticket(std::atoll(id.c_str()));
        if (!tk) return fail("Ticket does not exist");
        return Answer::data(*tk);
    }

    Answer saveTicket(const Request &r) {
        const json b = bodyOf(r);
        const std::string subject = trim(text(b, "subject"));
        const std::string message = trim(text(b, "message"));
        if (subject.empty()) return invalid("subject", "Ticket subject cannot be empty");
        if (message.empty()) return invalid("message", "Message cannot be empty");
        json tk = newTicket(subject, integer(b, "level").value_or(0));
        // The message must be in the ticket before the list takes its copy of it below.
        addMessage(tk, true, message, now());
        // settle() adds the automatic reply once this time has come, provided that the ticket is
        // still open.
        staffReplies.emplace_back(tk["id"].get<int64_t>(), now() + kStaffReplySeconds);
        d["tickets"].push_back(tk);
        return Answer::data(true);
    }

    Answer replyTicket(const Request &r) {
        const json b = bodyOf(r);
        json *tk = ticket(integer(b, "id").value_or(-1));
        if (!tk) return fail("Ticket does not exist");
        // A closed ticket isn't opened again by a reply.
        if (tk->value("status", 0) == 1) return fail("The ticket is closed and cannot be replied");
        const std::string message = trim(text(b, "message"));
        if (message.empty()) return invalid("message", "Message cannot be empty");
        addMessage(*tk, true, message, now());
        (*tk)["reply_status"] = 1;
        // Each message schedules a reply of its own, so two quick messages get two answers.
        staffReplies.emplace_back((*tk)["id"].get<int64_t>(), now() + kStaffReplySeconds);
        return Answer::data(true);
    }

    Answer closeTicket(const Request &r) {
        // Replies that still wait for this ticket need no removal here, as settle() drops them
        // when it finds the ticket closed.
        json *tk = ticket(integer(bodyOf(r), "id").value_or(-1));
        if (!tk) return fail("Ticket does not exist");
        (*tk)["status"] = 1;
        (*tk)["updated_at"] = now();
        return Answer::data(true);
    }

    Answer activeSessions() {
        json out = json::object();
        for (auto it = d["sessions"].begin(); it != d["sessions"].end(); ++it) {
            json s = it.value();
            // Left out because this text is what signs a request in. The id is enough to remove a
            // session.
            s.erase("auth_data");
            out[it.key()] = s;
        }
        return Answer::data(out);
    }

    Answer removeSession(const Request &r) {
        const std::string sid = text(bodyOf(r), "session_id");
        // An unknown session is answered with false rather than an error.
        if (sid.empty() || !d["sessions"].contains(sid)) return Answer::data(false);
        // Requests with the session's text are refused from the next one on, including those of
        // the caller when it removed its own.
        d["sessions"].erase(sid);
        return Answer::data(true);
    }

    Answer userInfo() {
        json u = d["user"];
        return Answer::data(u);
    }
};

// ---- the accounts together ----

DemoAccount::Account *DemoAccount::State::bySession(const Request &r) {
    for (auto &a : accounts)
        if (a->holdsSession(r)) return a.get();
    return nullptr;
}

DemoAccount::Account *DemoAccount::State::byEmail(const std::string &email) {
    for (auto &a : accounts)
        if (a->email == email) return a.get();
    return nullptr;
}

DemoAccount::Account *DemoAccount::State::byToken(const std::string &token) {
    // An empty token is refused, because an account without a token would read as empty and match
    // it.
    for (auto &a : accounts)
        if (!token.empty() && a->d["subscribe"].value("token", std::string()) == token) return a.get();
    return nullptr;
}

// Searches all accounts, since the payment page is opened without a session.
DemoAccount::Account *DemoAccount::State::byOrder(const std::string &trade) {
    for (auto &a : accounts)
        if (a->order(trade)) return a.get();
    return nullptr;
}

void DemoAccount::State::settle() {
    // Covers every account: at this point the handler doesn't know yet which one the request
    // belongs to.
    for (auto &a : accounts) a->settle();
}

Answer DemoAccount::State::login(const Request &r) {
    const json b = bodyOf(r);
    const std::string email = trim(text(b, "email"));
    if (email.empty()) return invalid("email", "Email can not be empty");
    if (text(b, "password").empty()) return invalid("password", "Password can not be empty");
    Account *account = byEmail(email);
    // An unknown address and a wrong password give the same answer.
    if (!account || text(b, "password") != account->password) return fail("Incorrect email or password");
    return account->openSession(r);
}

// Adds an account but opens no session, so the user still has to sign in.
Answer DemoAccount::State::registerUser(const Request &r) {
    const json b = bodyOf(r);
    const std::string mail = trim(text(b, "email"));
    if (mail.empty() || mail.find('@') == std::string::npos) return invalid("email", "Email format is incorrect");
    if (text(b, "password").size() < 8) return invalid("password", "Password must be greater than 8 digits");
    // The code is asked for only when the site's settings demand it. It is the fixed one from the
    // data set.
    if (blank["site"].value("is_email_verify", 0) == 1 && trim(text(b, "email_code")) != emailCode)
        return fail("Incorrect email verification code");
    if (byEmail(mail)) return fail("Email already exists");
    // A new account of its own: no plan, no balance, no orders.
    int64_t id = 1;
    // One above the highest id of all accounts, so that ids stay unique.
    for (const auto &a : accounts) id = std::max(id, a->d["user"].value("id", int64_t(0)) + 1);
    const int64_t t = now();
    // 4, 2, 2, 2 and 6 bytes give the usual 8-4-4-4-12 digits. The same value goes into the user
    // and the subscription.
    const std::string uuid = randomHex(4) + "-" + randomHex(2) + "-" + randomHex(2) + "-" + randomHex(2) + "-" + randomHex(6);
    // Starts from the template with the site's plans and notices; the two objects below replace
    // the data set's user and subscription in it.
    json d = blank;
    d["user"] = {{"id", id},          {"email", mail},      {"transfer_enable", 0}, {"device_limit", nullptr},
                 {"last_login_at", nullptr}, {"created_at", t}, {"banned", 0},      {"auto_renewal", 0},
                 {"remind_expire", 1}, {"remind_traffic", 1}, {"expired_at", 0},  {"balance", 0},
                 {"commission_balance", 0}, {"plan_id", nullptr}, {"discount", nullptr}, {"commission_rate", nullptr},
                 {"telegram_id", nullptr}, {"uuid", uuid},    {"avatar_url", ""}};
    // The token is the key of the subscription link, by which byToken finds this account.
    d["subscribe"] = {{"plan_id", nullptr}, {"token", randomHex(16)}, {"expired_at", 0}, {"u", 0}, {"d", 0},
                      {"transfer_enable", 0}, {"device_limit", nullptr}, {"email", mail}, {"uuid", uuid},
                      {"reset_day", nullptr}, {"alive_ip", 0}};
    // The account's text in the file follows from the keep() after this call.
    accounts.push_back(std::make_unique<Account>(*this, std::move(d), mail, text(b, "password")));
    return Answer::data(true);
}

Answer DemoAccount::State::forget(const Request &r) {
    const json b = bodyOf(r);
    // Checked before the address is looked up, so without the code the answer doesn't tell whether
    // an address is registered.
    if (trim(text(b, "email_code")) != emailCode) return fail("Incorrect email verification code");
    Account *account = byEmail(trim(text(b, "email")));
    if (!account) return fail("This email is not registered in the system");
    if (text(b, "password").size() < 8) return invalid("password", "Password must be greater than 8 digits");
    account->password = text(b, "password");
    return Answer::data(true);
}

// What outlives a restart: every account's address, password and sessions, and the
// whole of the accounts registered since (the data set makes the first one again).
json DemoAccount::State::keptSignIns() const {
    // The position in the list has a meaning: entry 0 is the data set's account, and only later
    // entries carry their whole data.
    json list = json::array();
    for (size_t i = 0; i < accounts.size(); ++i) {
        const Account &a = *accounts[i];
        json entry = {{"email", a.email}, {"password", a.password}, {"sessions", a.d["sessions"]}};
        if (i > 0) entry["account"] = a.d;
        list.push_back(std::move(entry));
    }
    return {{"accounts", list}};
}

// Works in two passes: every entry is checked before the first change, so a throw leaves the
// accounts as they were.
void DemoAccount::State::restoreSignIns(const json &kept) {
    const json list = kept.is_object() ? kept.value("accounts", json::array()) : json::array();
    if (!list.is_array() || list.empty() || !list[0].is_object())
        throw std::runtime_error("not a list of accounts");
    for (size_t i = 0; i < list.size(); ++i) {
        const json &entry = list[i];
        if (!entry.is_object() || !entry.value("email", json()).is_string() || !entry.value("password", json()).is_string() ||
            !entry.value("sessions", json()).is_object() || (i > 0 && !entry.value("account", json()).is_object()))
            throw std::runtime_error("account " + std::to_string(i) + " is unreadable");
    }
    // Keeps the data set's account and drops those registered since, which the list brings back.
    accounts.resize(1);
    for (size_t i = 0; i < list.size(); ++i) {
        const json &entry = list[i];
        if (i > 0) accounts.push_back(std::make_unique<Account>(*this, entry["account"], std::string(), std::string()));
        // For entry 0 this is the data set's account, and for later ones the account just added.
        // Address, password and sessions are set the same way for both.
        Account &a = *accounts.back();
        a.email = entry["email"].get<std::string>();
        a.password = entry["password"].get<std::string>();
        a.d["sessions"] = entry["sessions"];
    }
}

// Writes the sign-ins where they are kept when they changed: owner-only, since they
// hold passwords and session tokens, and whole (written beside, then renamed).
void DemoAccount::State::keep() {
    if (keptIn.empty()) return;
    std::string text = keptSignIns().dump(1);
    // Called after every request, so an unchanged text must not cost a write.
    if (text == keptText) return;
    const std::string temporary = keptIn + ".new";
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return;
    // The mode given to open applies only to a file it creates; this also restricts one left over
    // from an earlier attempt.
    bool written = ::fchmod(fd, 0600) == 0;
    for (size_t done = 0; written && done < text.size();) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        // A short write is continued from where it stopped, while zero or an error ends the loop
        // and marks the attempt as failed.
        written = n > 0;
        if (written) done += size_t(n);
    }
    // Done before the rename, so the new name doesn't point to contents that haven't reached the
    // disk.
    written = ::fsync(fd) == 0 && written;
    ::close(fd);
    // The text is remembered only after success, so a failed attempt is repeated at the next call.
    // Until the rename the old file stays complete.
    if (written && std::rename(temporary.c_str(), keptIn.c_str()) == 0) keptText = std::move(text);
    else std::remove(temporary.c_str());
}

// ---- DemoAccount ----

DemoAccount::DemoAccount(json data, Clock clock) : m_state(std::make_shared<State>()) {
    if (!data.is_object()) throw std::runtime_error("demo account: the data set is not a JSON object");
    auto &s = *m_state;
    s.clock = std::move(clock);
    const int64_t asOf = data.value("as_of", int64_t(0));
    // Keeps the data set fresh: with "as_of" 1000 and the present 5000, a time of 900 becomes
    // 4900. It must run before the copies below are made, so that they share the shifted times.
    if (asOf > 0) shiftTimes(data, s.now() - asOf);
    // These objects can't be done without, so a missing one stops the start. The lists below are
    // optional and become empty.
    for (const char *member : {"site", "user", "subscribe", "version", "comm_config", "invite", "sessions", "credentials"})
        if (!data.contains(member) || !data[member].is_object())
            throw std::runtime_error(std::string("demo account: member \"") + member + "\" is missing");
    for (const char *member : {"plans", "servers", "subscription_links", "notices", "orders", "payment_methods", "coupons",
                               "tickets", "invite_details", "traffic_log", "gift_cards"})
        if (!data.contains(member) || !data[member].is_array()) data[member] = json::array();
    const std::string email = data["credentials"].value("email", std::string());
    const std::string password = data["credentials"].value("password", std::string());
    s.emailCode = data["credentials"].value("email_code", std::string());
    // Removed before the template and the account are made from the data, so no answer or snapshot
    // contains them.
    data.erase("credentials");
    data.erase("as_of");
    // A new account has the site's plans, notices, coupons and gift cards, and nothing
    // of its own: no servers without a plan, no orders, tickets, sessions or traffic.
    s.blank = data;
    // Kept aside because the template loses its servers below. grantServers hands them out with a
    // first plan.
    s.planServers = data["servers"];
    s.planLinks = data["subscription_links"];
    for (const char *member : {"servers", "subscription_links", "orders", "tickets", "invite_details", "traffic_log"})
        s.blank[member] = json::array();
    s.blank["sessions"] = json::object();
    json stat = json::array({0, 0, 0, 0, 0});
    // The fourth figure is taken over from the data set and the others start at 0, giving 0, 0, 0,
    // x, 0.
    if (data["invite"]["stat"].is_array() && data["invite"]["stat"].size() > 3) stat[3] = data["invite"]["stat"][3];
    s.blank["invite"] = {{"codes", json::array()}, {"stat", stat}};
    // Comes last, because the data is moved away here. The copies above need it whole.
    s.accounts.push_back(std::make_unique<Account>(s, std::move(data), email, password));
}

DemoAccount DemoAccount::fromFile(const std::string &path, Clock clock) {
    std::ifstream in(path);
    if (!in) throw std::runtime_error("demo account: cannot read " + path);
    // Parsing without exceptions allows an error that names the file.
    json data = json::parse(in, nullptr, false);
    if (data.is_discarded()) throw std::runtime_error("demo account: " + path + " is not valid JSON");
    return DemoAccount(std::move(data), std::move(clock));
}

std::string DemoAccount::defaultDataFile() { return std::string(FAKE_PANEL_DATA_DIR) + "/demo_account.json"; }

// Returns a description of what went wrong, or the empty text. A file that doesn't exist yet is no
// problem: it is the first start.
std::string DemoAccount::keepSignInsIn(const std::string &path) {
    std::lock_guard lock(m_state->mutex);
    m_state->keptIn = path;
    std::string problem;
    std::ifstream in(path);
    if (in) {
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        try {
            // Restoring changes nothing when it throws, so after an unreadable file the data set's
            // account is still there to go on with.
            m_state->restoreSignIns(json::parse(text));
            m_state->keptText = std::move(text);
        } catch (const std::exception &e) {
            problem = "the sign-ins kept in " + path + " are unreadable (" + e.what() + "); they start afresh";
        }
    }
    // Writes the file on a first start or in place of an unreadable one. After a good restore it
    // writes only if the text would differ.
    m_state->keep();
    return problem;
}

// The first account is the data set's and exists from the constructor on. Restoring sign-ins or
// changing the password changes what these return.
const std::string &DemoAccount::email() const { return m_state->accounts.front()->email; }
const std::string &DemoAccount::password() const { return m_state->accounts.front()->password; }
const std::string &DemoAccount::emailCode() const { return m_state->emailCode; }

json DemoAccount::snapshot() const {
    std::lock_guard lock(m_state->mutex);
    // Payments and replies that are due by now are included, even when no request has come since.
    m_state->settle();
    return m_state->accounts.front()->d;
}

void DemoAccount::install(FakePanel &panel) const {
    // The handlers share ownership of the state, so it lives as long as the panel keeps them, even
    // after this object is gone. Several panels can serve the same accounts.
    auto state = m_state;
    {
        std::lock_guard lock(state->mutex);
        // The first panel's address stays in use for links, whichever panel answers.
        if (state->baseUrl.empty()) state->baseUrl = panel.url();
    }
    // Every answer comes after the time-driven changes, and a change of the sign-ins is
    // kept before the answer goes out.
    using Guest = std::function<Answer(State &, const Request &)>;
    using Call = std::function<Answer(Account &, const Request &)>;
    auto guest = [&panel, state](const std::string &method, const std::string &path, Guest call) {
        panel.onHandler(method, path, [state, call](const Request &r) {
            // One lock covers settling, the call and saving, so requests run one after another,
            // even from different panels.
            std::lock_guard lock(state->mutex);
            state->settle();
            Answer answer = call(*state, r);
            state->keep();
            return answer;
        });
    };
    // The request must carry the Authorization of a live session; its account answers.
    auto signedIn = [guest](const std::string &method, const std::string &path, Call call) {
        // Built on guest, so the session is looked up under the same lock and after the same
        // settling. Without a session the call isn't run.
        guest(method, path, [call](State &s, const Request &r) {
            Account *account = s.bySession(r);
            return account ? call(*account, r) : fail("未登录或登陆已过期", 403);
        });
    };
    auto get = [signedIn](const std::string &path, Call call) { signedIn("GET", kPrefix + path, std::move(call)); };
    auto post = [signedIn](const std::string &path, Call call) { signedIn("POST", kPrefix + path, std::move(call)); };
    auto data = [](const char *member) {
        // For members that are answered just as they are stored. The name is kept as a pointer, so
        // it must be a string literal or something else that outlives the handler.
        return [member](Account &a, const Request &) { return Answer::data(a.d[member]); };
    };
    // Reached with the subscription token instead of a session.
    auto byToken = [](Call call) {
        return [call](State &s, const Request &r) {
            // A client app sends the token as a parameter, since it has no session.
            Account *account = s.byToken(r.param("token"));
            return account ? call(*account, r) : fail("token is error", 403);
        };
    };

    // Needed before anyone has signed in, so the site's settings come from the first account.
    guest("GET", std::string(kPrefix) + "guest/comm/config",
          [](State &s, const Request &) { return Answer::data(s.accounts.front()->d["site"]); });
    guest("POST", std::string(kPrefix) + "passport/auth/login", [](State &s, const Request &r) { return s.login(r); });
    guest("POST", std::string(kPrefix) + "passport/auth/register", [](State &s, const Request &r) { return s.registerUser(r); });
    // Sends no mail: it only checks that an address was given. The code to enter is the data set's
    // fixed one.
    guest("POST", std::string(kPrefix) + "passport/comm/sendEmailVerify", [](State &, const Request &r) {
        if (trim(text(bodyOf(r), "email")).empty()) return invalid("email", "Email can not be empty");
        return Answer::data(true);
    });
    guest("POST", std::string(kPrefix) + "passport/auth/forget", [](State &s, const Request &r) { return s.forget(r); });
    post("passport/auth/getQuickLoginUrl", [](Account &a, const Request &r) { return a.quickLoginUrl(r); });

    get("user/info", [](Account &a, const Request &) { return a.userInfo(); });
    post("user/update", [](Account &a, const Request &r) { return a.update(r); });
    post("user/changePassword", [](Account &a, const Request &r) { return a.changePassword(r); });
    get("user/getSubscribe", [](Account &a, const Request &) { return Answer::data(a.subscribe()); });
    get("user/server/fetch", data("servers"));
    get("user/notice/fetch", [](Account &a, const Request &) {
        return Answer::json({{"data", a.d["notices"]}, {"total", a.d["notices"].size()}});
    });
    get("user/plan/fetch", [](Account &a, const Request &) { return a.plans(); });
    get("user/stat/getTrafficLog", data("traffic_log"));
    get("user/getActiveSession", [](Account &a, const Request &) { return a.activeSessions(); });
    post("user/removeActiveSession", [](Account &a, const Request &r) { return a.removeSession(r); });

    get("user/order/fetch", [](Account &a, const Request &) { return a.orders(); });
    get("user/order/detail", [](Account &a, const Request &r) { return a.orderDetail(r); });
    get("user/order/check", [](Account &a, const Request &r) { return a.orderCheck(r); });
    get("user/order/getPaymentMethod", data("payment_methods"));
    post("user/order/save", [](Account &a, const Request &r) { return a.saveOrder(r); });
    post("user/order/cancel", [](Account &a, const Request &r) { return a.cancelOrder(r); });
    post("user/order/checkout", [](Account &a, const Request &r) { return a.checkout(r); });
    post("user/coupon/check", [](Account &a, const Request &r) { return a.checkCoupon(r); });
    // The two addresses lead to the same method, and the flag chooses the field name and the form
    // of the answer.
    post("user/redeemgiftcard", [](Account &a, const Request &r) { return a.redeem(r, false); });
    post("user/gift-card/redeem", [](Account &a, const Request &r) { return a.redeem(r, true); });

    get("user/invite/fetch", [](Account &a, const Request &) { return a.inviteFetch(); });
    get("user/invite/details", [](Account &a, const Request &r) { return a.inviteDetails(r); });
    get("user/invite/save", [](Account &a, const Request &) { return a.inviteSave(); });
    get("user/comm/config", data("comm_config"));
    post("user/transfer", [](Account &a, const Request &r) { return a.transfer(r); });
    post("user/ticket/withdraw", [](Account &a, const Request &r) { return a.withdraw(r); });

    get("user/ticket/fetch", [](Account &a, const Request &r) { return a.tickets(r); });
    post("user/ticket/save", [](Account &a, const Request &r) { return a.saveTicket(r); });
    post("user/ticket/reply", [](Account &a, const Request &r) { return a.replyTicket(r); });
    post("user/ticket/close", [](Account &a, const Request &r) { return a.closeTicket(r); });

    guest("GET", std::string(kPrefix) + "client/subscribe",
          byToken([](Account &a, const Request &) { return a.subscriptionText(); }));
    guest("GET", std::string(kPrefix) + "client/app/getVersion",
          byToken([](Account &a, const Request &) { return Answer::data(a.d["version"]); }));

    // The payment provider's page that checkout sends the user to.
    guest("GET", "/pay", [](State &s, const Request &r) {
        // The trade number alone finds the account, as the page opens in a browser that has no
        // session.
        Account *account = s.byOrder(r.param("trade_no"));
        return account ? account->payPage(r) : Answer::text("<h1>Unknown order</h1>", 404, "text/html; charset=utf-8");
    });
}

} // namespace fakepanel
