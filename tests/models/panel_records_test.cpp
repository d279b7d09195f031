// The records of the account, support and referral screens: how each reads the panel's
// values, the lenient ones and the strict ones.

#include "models/gift_card.h"
#include "models/invite.h"
#include "models/json_convert.h"
#include "models/login_session.h"
#include "models/notice.h"
#include "models/order.h"
#include "models/ticket.h"
#include "models/traffic_log.h"
#include "models/user_info.h"

#include <QByteArray>

#include <gtest/gtest.h>

using nlohmann::json;

// Feeds small JSON values to the fromJson readers and checks what each record makes of missing,
// null and wrongly typed values. The lenient readers put a default or an empty optional in place
// of a value they can't use and carry on, while UserInfo stops at the first value of the wrong
// kind and reports how far it came. How strict a reader is differs from field to field: a numeric
// text is a number in one place and refused in another, so the tables fix each choice. The tests
// share no state and can run in any order.
TEST(UserInfoRecord, ReadsInOrderAndStopsAtAValueOfTheWrongKind) {
    struct Case {
        json data;
        int fieldsRead;
        std::optional<QString> email;
        std::optional<qint64> balance;
        std::optional<qint64> autoRenewal;
    };
    // The fields are read in the order email, balance, auto_renewal. A missing or null value
    // counts as read and stays empty, so an empty object still gives 3. A wrong kind ends the
    // reading: with 5 as the email nothing is read, not even the valid balance after it, and with
    // "100" as the balance the count stays 1. A fraction is cut off, 12.9 to 12.
    const Case cases[] = {
        {{{"email", "a@b"}, {"balance", 12.9}, {"auto_renewal", 1}}, 3, "a@b", 12, 1},
        {json::object(), 3, std::nullopt, std::nullopt, std::nullopt},
        {{{"email", nullptr}, {"balance", 0}}, 3, std::nullopt, 0, std::nullopt},
        {{{"email", 5}, {"balance", 1}}, 0, std::nullopt, std::nullopt, std::nullopt},
        {{{"email", "a@b"}, {"balance", "100"}, {"auto_renewal", 1}}, 1, "a@b", std::nullopt, std::nullopt},
        {{{"email", "a@b"}, {"balance", 7}, {"auto_renewal", "1"}}, 2, "a@b", 7, std::nullopt},
    };
    for (const Case &c : cases) {
        // Names the JSON of the current case in a failure message, as all cases share the same
        // checks.
        SCOPED_TRACE(c.data.dump());
        const UserInfo info = UserInfo::fromJson(c.data);
        EXPECT_EQ(info.fieldsRead, c.fieldsRead);
        EXPECT_EQ(info.complete(), c.fieldsRead == UserInfo::kFieldCount);
        EXPECT_EQ(info.email, c.email);
        EXPECT_EQ(info.balance, c.balance);
        EXPECT_EQ(info.autoRenewal, c.autoRenewal);
    }
    // The 2 is a number and can be read, but it does not count as switched on.
    EXPECT_FALSE(UserInfo::fromJson({{"auto_renewal", 2}}).autoRenewalOn());
}

TEST(NoticeRecord, ShownTagsAndSeenKey) {
    // Shown needs the number 1 or true; the text "1" is not enough, and a missing or null value
    // hides the notice.
    for (const auto &[show, shown] : std::vector<std::pair<json, bool>>{
             {1, true}, {true, true}, {0, false}, {false, false}, {"1", false}, {nullptr, false}}) {
        EXPECT_EQ(Notice::fromJson({{"show", show}}).shown, shown) << show.dump();
    }
    EXPECT_FALSE(Notice::fromJson(json::object()).shown);

    // Here the tags come as a text that itself holds a JSON array. It is parsed, spaces around a
    // tag are trimmed and the number 3 becomes "3".
    const Notice popup = Notice::fromJson({{"tags", R"([" 弹窗 ", 3])"}});
    EXPECT_EQ(popup.tags, (QStringList{"弹窗", "3"}));
    EXPECT_TRUE(popup.isPopup());
    // A real array is read too, but the popup tag must match whole: a longer tag that starts with
    // the same characters doesn't count.
    EXPECT_FALSE(Notice::fromJson({{"tags", json::array({"弹窗提醒"})}}).isPopup());
    // Text that is no JSON, a bare number and an object in text form all give no tags instead of
    // an exception. The last one is well-formed JSON nested a thousand levels deep, and it gives
    // none either.
    for (const json &tags : {json("not json"), json(""), json(5), json(R"({"a":1})"),
                             json(std::string(1000, '[') + std::string(1000, ']'))})
        EXPECT_TRUE(Notice::fromJson({{"tags", tags}}).tags.isEmpty()) << tags.dump();

    // The key joins the id with the update time, or with the creation time if there was no update,
    // so a notice that is edited later gets a new key. A missing id is written as "null" and a
    // missing time as nothing.
    EXPECT_EQ(Notice::fromJson({{"id", 7}, {"created_at", 100}, {"updated_at", 200}}).seenKey(), "7:200");
    EXPECT_EQ(Notice::fromJson({{"id", "x"}, {"created_at", 100}}).seenKey(), "x:100");
    EXPECT_EQ(Notice::fromJson(json::object()).seenKey(), "null:");
}

TEST(LoginSessionRecord, SessionIdFromTheToken) {
    // Encodes claims as the middle part of a token: URL-safe Base64 with the "=" padding left off.
    const auto part = [](const char *claims) {
        return QString::fromLatin1(
            QByteArray(claims).toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
    };
    EXPECT_EQ(LoginSession::idFromToken("h." + part(R"({"session":"s-1"})") + ".sig"), QStringLiteral("s-1"));
    // Padding left out or given, both read.
    EXPECT_EQ(LoginSession::idFromToken("h." + part(R"({"session":"ab"})") + "==.sig"), QStringLiteral("ab"));
    // These claims are 17 bytes, which would need one "=". Those in the case before are 16 bytes
    // and need two.
    EXPECT_EQ(LoginSession::idFromToken("h." + part(R"({"session":"abc"})") + ".sig"), QStringLiteral("abc"));
    // No id comes from a token with two or four parts, a session that isn't a text, claims that
    // are no object or no JSON, or a middle part that isn't Base64.
    for (const QString &token : {QString("a.b"), QString("a.b.c.d"), "h." + part(R"({"session":5})") + ".s",
                                 "h." + part("[1]") + ".s", "h." + part("not json") + ".s", QString("h.@@@.s")})
        EXPECT_EQ(LoginSession::idFromToken(token), std::nullopt) << token.toStdString();
    EXPECT_EQ(LoginSession::idFromToken(std::nullopt), std::nullopt);
}

TEST(LoginSessionRecord, CurrentFirstThenNewest) {
    // The object's keys are the session ids. "200" as a text is read as a number and the ip 12 as
    // a text, while "x" has no object as its value but still gets a record, with login time 0.
    const json data = {{"old", {{"login_at", 100}, {"ip", 12}}}, {"new", {{"login_at", "200"}}}, {"x", 5}};
    // No current session is given, so only the login time decides: 200, 100, 0.
    auto list = LoginSession::listFromJson(data, std::nullopt);
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].sessionId, "new");
    EXPECT_EQ(list[0].loginAt, 200);
    EXPECT_EQ(list[1].ip, "12");
    EXPECT_EQ(list[2].loginAt, 0);
    // The current session goes first although "new" has the later login.
    list = LoginSession::listFromJson(data, QStringLiteral("old"));
    EXPECT_EQ(list[0].sessionId, "old");
    EXPECT_TRUE(list[0].isCurrent);
    EXPECT_TRUE(LoginSession::listFromJson(json::array(), std::nullopt).empty());
}

TEST(InviteRecords, StatisticsCodesAndSettings) {
    // A text for the statistics and a number for the codes are treated as absent, so the reads
    // give 0, no text and an empty list.
    const InviteOverview empty = InviteOverview::fromJson({{"stat", "no"}, {"codes", 3}});
    EXPECT_EQ(empty.statInt(InviteOverview::commissionBalance), 0);
    EXPECT_EQ(empty.statText(InviteOverview::invitedUsers), std::nullopt);
    EXPECT_TRUE(empty.shownCodes().isEmpty());

    struct Balance {
        json value;
        qint64 fen;
    };
    // The balance is the fifth value of the array. Whole numbers in a text are accepted, but
    // "19.99" gives 0 and not 19, while the real number 1999.7 is cut to 1999.
    for (const Balance &b : {Balance{"1999", 1999}, Balance{"19.99", 0}, Balance{1999.7, 1999}, Balance{true, 0},
                             Balance{nullptr, 0}}) {
        const InviteOverview o = InviteOverview::fromJson({{"stat", {1, 2, 3, 4, b.value}}});
        EXPECT_EQ(o.statInt(InviteOverview::commissionBalance), b.fen) << b.value.dump();
    }
    const InviteOverview three = InviteOverview::fromJson({{"stat", {5, 100, 0}}});
    EXPECT_EQ(three.statText(InviteOverview::invitedUsers), QStringLiteral("5"));
    // The rate lies beyond the three values given, and reading past the end gives no text.
    EXPECT_EQ(three.statText(InviteOverview::commissionRate), std::nullopt);

    // A code may be a plain value or an object with a "code" field. The empty text, the text
    // "null", a null code and an object without the field are left out; the number 42 becomes a
    // text.
    const InviteOverview codes =
        InviteOverview::fromJson({{"codes", {"", "null", {{"code", nullptr}}, {{"code", "abc"}}, 42, {{"x", 1}}}}});
    EXPECT_EQ(codes.shownCodes(), (QStringList{"abc", "42"}));

    EXPECT_TRUE(CommissionSettings::fromJson({{"withdraw_close", 1}}).withdrawClosed);
    // Only the number counts here, so the text "1" leaves withdrawals open.
    EXPECT_FALSE(CommissionSettings::fromJson({{"withdraw_close", "1"}}).withdrawClosed);
    EXPECT_FALSE(CommissionSettings::fromJson({{"withdraw_methods", "alipay"}}).withdrawMethods);
    EXPECT_FALSE(CommissionSettings::fromJson(json::array()).withdrawMethods);

    const CommissionEntry entry = CommissionEntry::fromJson({{"get_amount", 12.9}});
    EXPECT_EQ(entry.getAmount, 12);
    EXPECT_EQ(entry.createdAt, 0);
}

TEST(OrderEntryRecord, StatusAmountsAndPlanPrice) {
    const OrderEntry bare = OrderEntry::fromJson(json::object());
    // A missing status reads as pending, just like 0; statusIsNumber is what tells the two apart.
    EXPECT_TRUE(bare.isPending());
    EXPECT_FALSE(bare.statusIsNumber);
    EXPECT_EQ(bare.tradeNo, "");
    EXPECT_EQ(bare.amounts.totalAmount.value_or(0), 0);
    EXPECT_EQ(bare.planPrice(), std::nullopt);

    const OrderEntry deposit =
        OrderEntry::fromJson({{"status", 4}, {"period", "deposit"}, {"bounus", 0}, {"get_amount", "500"}});
    EXPECT_TRUE(deposit.isDeposit());
    EXPECT_FALSE(deposit.isPending());
    // Amounts accept a number given as a text, unlike the plan price below.
    EXPECT_EQ(deposit.amounts.getAmount, 500);

    // The order's period names the field of the plan that holds its price: "year_price" picks
    // 9900.5, cut to 9900, and the month price is ignored.
    const OrderEntry plan = OrderEntry::fromJson(
        {{"status", 0}, {"period", "year_price"}, {"plan", {{"year_price", 9900.5}, {"month_price", 990}}}});
    EXPECT_TRUE(plan.statusIsNumber);
    EXPECT_EQ(plan.planPrice(), 9900);
    // The right field is there, but its price is a text and is refused, so no price is given.
    EXPECT_EQ(OrderEntry::fromJson({{"period", "month_price"}, {"plan", {{"month_price", "990"}}}}).planPrice(),
              std::nullopt);
    EXPECT_TRUE(OrderEntry::fromJson({{"plan", "Pro"}}).plan.is_null());
}

TEST(TicketAndTrafficRecords, MissingValuesAndKinds) {
    // The id may be a text, and the time loses its fraction.
    const Ticket t = Ticket::fromJson({{"id", "5"}, {"updated_at", 17.8}});
    EXPECT_EQ(t.id, 5);
    EXPECT_EQ(t.updatedAt, 17);
    EXPECT_EQ(t.subject, "");
    EXPECT_FALSE(t.isClosed());
    // Only true and the integer 1 mark a message as the user's own. 1.0 equals 1 as a number but
    // is stored as a floating-point value, and it is refused.
    for (const auto &[isMe, mine] : std::vector<std::pair<json, bool>>{
             {true, true}, {1, true}, {"1", false}, {1.0, false}, {2, false}, {false, false}}) {
        EXPECT_EQ(TicketMessage::fromJson({{"is_me", isMe}}).isMe, mine) << isMe.dump();
    }
    EXPECT_TRUE(TicketDetail::fromJson({{"message", "none"}}).messages.empty());

    // The rate is kept as a text and falls back to "1" when it is missing or null, so it is never
    // empty here.
    EXPECT_EQ(TrafficLogEntry::fromJson(json::object()).serverRate, "1");
    EXPECT_EQ(TrafficLogEntry::fromJson({{"server_rate", nullptr}}).serverRate, "1");
    EXPECT_EQ(TrafficLogEntry::fromJson({{"server_rate", "1.5"}}).serverRate, "1.5");
    EXPECT_EQ(TrafficLogEntry::fromJson({{"server_rate", 2}}).serverRate, "2");
}

TEST(GiftCardRecord, V2BoardTypeAndXBoardRewards) {
    using D = GiftCardRedemption::Dialect;
    EXPECT_EQ(GiftCardRedemption::fromJson(D::v2board, {{"type", 4}}).type, 4);
    EXPECT_EQ(GiftCardRedemption::fromJson(D::v2board, "no object").type, std::nullopt);
    EXPECT_EQ(GiftCardRedemption::fromJson(D::v2board, {{"value", 3}}).type, std::nullopt);
    // A redeemed card is never a failure: a numeric text is its number, anything else an
    // unknown type.
    EXPECT_EQ(GiftCardRedemption::fromJson(D::v2board, {{"type", "4"}}).type, 4);
    EXPECT_EQ(GiftCardRedemption::fromJson(D::v2board, {{"type", "gift"}}).type, std::nullopt);
    // A whole number in floating-point form is accepted as the type, unlike is_me above.
    EXPECT_EQ(GiftCardRedemption::fromJson(D::v2board, {{"type", 1.0}, {"value", 500}}).type, 1);
    // The rewards stay as raw JSON, even when they are just a text, so whoever uses them must
    // check the kind first. An answer that is no object leaves them null.
    EXPECT_TRUE(GiftCardRedemption::fromJson(D::xboard, {{"rewards", "none"}}).rewards.is_string());
    EXPECT_TRUE(GiftCardRedemption::fromJson(D::xboard, json::array()).rewards.is_null());
}
