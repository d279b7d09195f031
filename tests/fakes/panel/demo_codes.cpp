/*
 * Turns a demo account's coupons and gift cards into short English phrases. describeCodes walks
 * both lists and hands each entry to couponWhat or giftCardWhat, which build the phrase from the
 * smaller helpers for money, periods and time windows. Nothing is stored between calls: the text
 * depends only on the account passed in and on `now`.
 */
#include "panel/demo_codes.h"

namespace fakepanel {

using json = nlohmann::json;

namespace {

// Fen as yuan: "¥5", "¥10.50".
std::string yuan(int64_t fen) {
    // Integer arithmetic keeps both digits of the fen: 1005 gives 10, then 0 and 5, so "¥10.05",
    // while 500 has no remainder and stays "¥5".
    std::string text = "¥" + std::to_string(fen / 100);
    if (fen % 100 != 0) text += "." + std::to_string(fen % 100 / 10) + std::to_string(fen % 10);
    return text;
}

// "a", "a or b", "a, b or c".
std::string either(const std::vector<std::string> &words) {
    std::string out;
    for (size_t i = 0; i < words.size(); ++i) out += (i == 0 ? "" : i + 1 == words.size() ? " or " : ", ") + words[i];
    return out;
}

// A period key missing from the table comes back unchanged, so an unknown period still shows up in
// the text.
std::string periodWords(const std::string &period) {
    static const std::pair<const char *, const char *> names[] = {
        {"month_price", "a month"},       {"quarter_price", "three months"}, {"half_year_price", "six months"},
        {"year_price", "a year"},         {"two_year_price", "two years"},  {"three_year_price", "three years"},
        {"onetime_price", "a traffic pack"}, {"reset_price", "a traffic reset"}};
    for (const auto &[key, words] : names)
        if (period == key) return words;
    return period;
}

// A plan id as text: panels send it as a number or as text.
std::string idText(const json &id) { return id.is_string() ? id.get<std::string>() : id.dump(); }

// A missing member, a text or a fraction all give the fallback; only a JSON integer is read.
int64_t number(const json &object, const char *key, int64_t fallback) {
    const auto it = object.find(key);
    return it != object.end() && it->is_number_integer() ? it->get<int64_t>() : fallback;
}

// "expired" or "not valid yet" for a code outside its time window, else "".
std::string window(const json &entry, int64_t now) {
    // A missing bound falls back to `now`, which passes both tests, so it sets no limit. The
    // bounds themselves are inside the window: a code with ended_at equal to `now` is still valid.
    if (number(entry, "ended_at", now) < now) return "expired";
    if (number(entry, "started_at", now) > now) return "not valid yet";
    return {};
}

// Type 2 takes the value as a percentage and other types take it as fen: a value of 20 reads "20%
// off" for type 2 and "¥0.20 off" for type 1.
std::string couponWhat(const json &coupon, const json &plans, int64_t now) {
    const int64_t value = number(coupon, "value", 0);
    std::string what = number(coupon, "type", 1) == 2 ? std::to_string(value) + "% off" : yuan(value) + " off";
    if (const auto ids = coupon.find("limit_plan_ids"); ids != coupon.end() && ids->is_array()) {
        std::vector<std::string> names;
        // Ids are compared as text, so 2 and "2" match. Names follow the coupon's order, and an id
        // that no plan has adds nothing.
        for (const json &id : *ids)
            for (const json &plan : plans)
                if (idText(plan.value("id", json())) == idText(id)) names.push_back(plan.value("name", std::string()));
        if (!names.empty()) what += " the plan " + either(names);
    }
    if (const auto periods = coupon.find("limit_period"); periods != coupon.end() && periods->is_array()) {
        std::vector<std::string> words;
        for (const json &p : *periods)
            if (p.is_string()) words.push_back(periodWords(p.get<std::string>()));
        if (!words.empty()) what += " for " + either(words);
    }
    // A coupon outside its window keeps its description and gets the reason added at the end.
    if (const std::string late = window(coupon, now); !late.empty()) what += ", " + late;
    return what;
}

// A used card, or one outside its window, gives only that reason and its effect is not described;
// being used is checked first.
std::string giftCardWhat(const json &card, int64_t now) {
    if (card.value("used", false)) return "already used";
    if (const std::string late = window(card, now); !late.empty()) return late;
    const json effect = card.value("effect", json::object());
    std::vector<std::string> parts;
    if (effect.contains("balance")) parts.push_back(yuan(number(effect, "balance", 0)) + " of balance");
    if (effect.contains("expire_days")) parts.push_back(std::to_string(number(effect, "expire_days", 0)) + " more days");
    // Traffic is held in bytes here, and the shift divides by 2^30, rounding down: 53687091200
    // becomes "50 GB".
    if (effect.contains("transfer_enable"))
        parts.push_back(std::to_string(number(effect, "transfer_enable", 0) >> 30) + " GB more traffic");
    if (effect.value("reset_traffic", false)) parts.push_back("a traffic reset");
    std::string what;
    for (const std::string &p : parts) what += (what.empty() ? "" : ", ") + p;
    return what.empty() ? "no effect" : what;
}

} // namespace

std::vector<DemoCode> describeCodes(const json &account, int64_t now) {
    std::vector<DemoCode> codes;
    const json plans = account.value("plans", json::array());
    // Entries that are not objects, or whose code is not text, are skipped.
    for (const json &c : account.value("coupons", json::array()))
        if (c.is_object() && c.value("code", json()).is_string())
            codes.push_back({"coupon", c["code"].get<std::string>(), couponWhat(c, plans, now)});
    for (const json &g : account.value("gift_cards", json::array()))
        if (g.is_object() && g.value("code", json()).is_string())
            codes.push_back({"gift-card", g["code"].get<std::string>(), giftCardWhat(g, now)});
    return codes;
}

} // namespace fakepanel
