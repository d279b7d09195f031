// The traffic log against the fake panel: each record's date, rate badge and amounts in
// the order received, the empty text, and a failed load with its retry.
#include "account_fixture.h"

#include "components/list_page.h"
#include "screens/dash/settings/proxy/traffic_log_page.h"

#include <QDateTime>
#include <QLabel>
#include <QPushButton>

namespace {

// Runs the real log page against scripted answers and reads back what its labels say. Each test
// registers an answer for the log's path, lets the page load, waits until its state is no longer
// loading, and only then checks the labels or the list's empty and error views. The answers mix
// numbers, numeric strings and missing fields.
const std::string kTrafficLogPath = "/api/v1/user/stat/getTrafficLog";

QStringList texts(const TrafficLogPage &page, const char *name) {
    QStringList out;
    for (auto *l : page.findChildren<QLabel *>(QString::fromLatin1(name))) out << l->text();
    return out;
}

TEST_F(AccountTest, TrafficLogShowsEachRecordAsSentInTheOrderReceived) {
    const qint64 day = QDateTime(QDate(2026, 3, 7), QTime(12, 0)).toSecsSinceEpoch();
    // The string entry is dropped, so four entries give three rows. Amounts use steps of 1024:
    // 1536 shows as 1.50 KB, and the string "2048" as 2.00 KB.
    panel.on("GET", kTrafficLogPath,
             Answer::data({{{"u", 1536}, {"d", 0}, {"server_rate", "0.5"}, {"record_at", day}},
                           "not a record",
                           {{"u", "2048"}, {"d", 3 * 1024 * 1024}, {"server_rate", 2}},
                           {{"record_at", day - 86400}}}));
    ASSERT_TRUE(SettingsEntries::open(SettingsEntry::trafficLog, nav->top(), nullptr));
    auto *page = qobject_cast<TrafficLogPage *>(nav->top());
    ASSERT_NE(page, nullptr);
    waitUntil([&] { return !page->state()->loading(); });
    waitUntil([&] { return texts(*page, "trafficDate").size() == 3; });
    // A record without a date shows as second zero in local time, which is still 1969 west of
    // Greenwich, so the expected text is computed.
    const QString epochDay = QDateTime::fromSecsSinceEpoch(0).toString(QStringLiteral("yyyy-MM-dd"));
    EXPECT_EQ(texts(*page, "trafficDate"), (QStringList{"2026-03-07", epochDay, "2026-03-06"}));
    EXPECT_EQ(texts(*page, "trafficRate"), (QStringList{"0.5x", "2x", "1x"}));
    EXPECT_EQ(texts(*page, "trafficUpload"), (QStringList{"1.50 KB", "2.00 KB", "0.00 B"}));
    EXPECT_EQ(texts(*page, "trafficDownload"), (QStringList{"0.00 B", "3.00 MB", "0.00 B"}));
}

TEST_F(AccountTest, TrafficLogEmptyAndFailedLoads) {
    // This data is an object, not a list, and counts as empty, not as an error.
    panel.on("GET", kTrafficLogPath, Answer::data({{"not", "a list"}}));
    auto *page = push(new TrafficLogPage);
    waitUntil([&] { return !page->state()->loading(); });
    EXPECT_TRUE(page->list()->showsEmpty());

    panel.on("GET", kTrafficLogPath, Answer::json({{"message", "panel down"}}, 500));
    runTask(page->state()->load());
    EXPECT_TRUE(page->list()->showsError());
    EXPECT_EQ(page->state()->errorText(), QStringLiteral("panel down"));

    panel.on("GET", kTrafficLogPath, Answer::data(nlohmann::json::array({{{"u", 1}}})));
    page->list()->retryButton()->click();
    waitUntil([&] { return !page->state()->loading() && page->state()->rows().size() == 1; });
    EXPECT_FALSE(page->list()->showsError());
    // One request each from opening, the direct load and the retry.
    EXPECT_EQ(panel.count("GET", kTrafficLogPath), 3u);
}

} // namespace
