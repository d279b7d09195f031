/*
 * Reads the invitation data leniently and hands out display values from it. The overview keeps the
 * statistics and codes as raw JSON and converts an element only when asked, so an odd entry spoils
 * just itself. The commission records are converted at once, while being read.
 */
#include "models/invite.h"

#include "models/json_convert.h"

using nlohmann::json;
using models::member;

qint64 InviteOverview::statInt(int index) const {
    // The negative test must come first: as a size_t, -1 would become a huge index.
    if (index < 0 || size_t(index) >= stat.size()) return 0;
    return models::asAmountInt(&stat[size_t(index)]).value_or(0);
}

std::optional<QString> InviteOverview::statText(int index) const {
    if (index < 0 || size_t(index) >= stat.size()) return std::nullopt;
    return models::textForm(&stat[size_t(index)]);
}

QStringList InviteOverview::shownCodes() const {
    QStringList shown;
    for (const json &entry : codes) {
        const QString code = entry.is_object() ? models::textForm(member(entry, "code")) : models::textForm(&entry);
        // An object without a "code" gives an empty text and is dropped here as well.
        if (!code.isEmpty() && code != QLatin1String("null")) shown << code;
    }
    return shown;
}

InviteOverview InviteOverview::fromJson(const json &data) {
    InviteOverview o;
    if (const json *stat = member(data, "stat"); stat && stat->is_array()) o.stat = *stat;
    if (const json *codes = member(data, "codes"); codes && codes->is_array()) o.codes = *codes;
    return o;
}

CommissionEntry CommissionEntry::fromJson(const json &object) {
    CommissionEntry e;
    e.getAmount = models::amountAt(object, "get_amount");
    e.createdAt = models::amountAt(object, "created_at");
    return e;
}

CommissionSettings CommissionSettings::fromJson(const json &data) {
    CommissionSettings s;
    const json *closed = member(data, "withdraw_close");
    // 1 and 1.0 close withdrawals; true and the text "1" do not.
    s.withdrawClosed = closed && closed->is_number() && closed->get<double>() == 1;
    if (const json *methods = member(data, "withdraw_methods"); methods && methods->is_array()) {
        QStringList list;
        for (const json &m : *methods) list << models::textForm(&m);
        s.withdrawMethods = list;
    }
    return s;
}
