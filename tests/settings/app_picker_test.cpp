// The application picker: reading process listings and the host's application list,
// the user's own processes on this machine, the macOS listing through a fake ps, and
// the sheet's selection, search and loading.
#include "settings_fixture.h"

#include "app_theme.h"
#include "platform/durations.h"
#include "screens/dash/settings/proxy/app_picker_sheet.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>

namespace {

// Reduces a listing to its values in their order, so one comparison checks content and order
// together. Labels and icons are dropped here and need checks of their own.
QStringList values(const std::vector<PickableEntry> &entries) {
    QStringList out;
    for (const PickableEntry &e : entries) out << e.value;
    return out;
}

// The vector is taken by value so that it lives in the coroutine's frame: the braced lists the
// tests pass are temporaries, gone before a task that is awaited later would read them.
QCoro::Task<std::vector<PickableEntry>> listed(std::vector<PickableEntry> entries) { co_return entries; }

} // namespace

// Nine lines leave four names. Both forms of zsh become one entry, the padded Finder is trimmed,
// and the bracketed name, the empty line and the path ending in a slash give nothing. Duplicates
// are compared with case, so Finder and finder both stay, while the order ignores case; a plain
// character order would put Safari between them.
TEST(AppList, ProcessLinesGiveEachNameOnceSortedIgnoringCase) {
    const QStringList lines{"/usr/bin/zsh", "  Finder  ", "(sshd)", "", "/Applications/Safari.app/Contents/MacOS/Safari",
                            "finder", "zsh", "/opt/tools/", "Finder"};
    const auto entries = AppListService::entriesFromProcessLines(lines);
    EXPECT_EQ(values(entries), (QStringList{"Finder", "finder", "Safari", "zsh"}));
    EXPECT_EQ(entries[0].label, entries[0].value);
}

TEST(AppList, InstalledAppsAreReadLeniently) {
    // Inside the outer array, a braced list of string-keyed pairs becomes a JSON object. Of the
    // five elements, the map without a package name and the bare string are skipped.
    const nlohmann::json reply = nlohmann::json::array({
        {{"packageName", "  com.example.mail "}, {"appName", ""}},
        {{"packageName", "org.example.chat"}, {"appName", " Chat "}, {"icon", "aGVsbG8="}},
        {{"packageName", "bad.icon"}, {"appName", "Bad"}, {"icon", "***"}},
        {{"appName", "no package"}},
        "not a map",
    });
    const auto entries = AppListService::entriesFromInstalledApps(reply);
    // Stops the test here on a wrong count, since the lines below index up to the third entry.
    ASSERT_EQ(entries.size(), 3u);
    // The fields are label, value and icon. An empty application name falls back to the package
    // name, which is trimmed first.
    EXPECT_EQ(entries[0], (PickableEntry{"com.example.mail", "com.example.mail", {}}));
    EXPECT_EQ(entries[1], (PickableEntry{"Chat", "org.example.chat", "hello"}));
    // An icon that cannot be decoded costs the entry its picture, not its place in the list.
    EXPECT_TRUE(entries[2].icon.isEmpty());
    EXPECT_TRUE(AppListService::entriesFromInstalledApps(nlohmann::json::object()).empty());
}

// Reads the machine's real process table, so it checks only that one known name is present; the
// other processes differ from run to run.
TEST(AppList, ListsThisTestsOwnProcess) {
    const auto entries = runTask(AppListService::fetchRunningProcesses(platform::AdminBackend::Linux));
    EXPECT_TRUE(values(entries).contains(QFileInfo(QCoreApplication::applicationFilePath()).fileName()));
}

TEST(AppList, OnlyProcessesThatRunAnExecutableAreListed) {
    // A process of this user and two kernel threads, which have a short name but no
    // executable.
    QTemporaryDir proc;
    QDir(proc.path()).mkpath("4242");
    // The link is the sole source of a name here, as this process gets no comm file: the expected
    // "env" must come from the link's target.
    ASSERT_TRUE(QFile::link("/usr/bin/env", proc.path() + "/4242/exe"));
    for (const auto &[pid, name] : {std::pair{"7", "kworker/0:0-events"}, std::pair{"9", "kworker/0:1H-kblockd"}}) {
        QDir(proc.path()).mkpath(pid);
        // The file object ends with each pass of the loop, which flushes and closes it before the
        // listing reads the folder.
        QFile comm(proc.path() + "/" + pid + "/comm");
        ASSERT_TRUE(comm.open(QIODevice::WriteOnly));
        comm.write(QByteArray(name) + "\n");
    }
    const auto entries = runTask(AppListService::fetchRunningProcesses(platform::AdminBackend::Linux, proc.path()));
    EXPECT_EQ(values(entries), QStringList{"env"});
}

// Runs the macOS listing on another system by putting a fake ps on the PATH. The fake is steered
// by files in a script folder, which it finds through an environment variable.
class AppListMacTest : public SettingsTest {
protected:
    void SetUp() override {
        SettingsTest::SetUp();
        // The environment belongs to the whole process, so the old PATH is kept for TearDown;
        // otherwise later tests would find the fake ps as well.
        oldPath = qgetenv("PATH");
        QDir().mkpath(env.path() + "/script");
        qputenv("PATH", pathWithFakeTools(env.path() + "/bin", {"ps"}, oldPath));
        qputenv("FAKE_TOOLS_SCRIPT", (env.path() + "/script").toUtf8());
    }
    void TearDown() override {
        qputenv("PATH", oldPath);
        qunsetenv("FAKE_TOOLS_SCRIPT");
        SettingsTest::TearDown();
    }
    // Each kind is a file of its own: a second call with the same kind replaces the text, while
    // another kind adds to what is already scripted.
    void script(const QString &kind, const QByteArray &text) {
        QFile f(env.path() + "/script/ps." + kind);
        f.open(QIODevice::WriteOnly);
        f.write(text);
    }
    QByteArray oldPath;
};

TEST_F(AppListMacTest, PsListingIsReadAndBounded) {
    script("stdout", "/usr/sbin/cfprefsd\n/Applications/Mail.app/Contents/MacOS/Mail\n(launchd)\n");
    EXPECT_EQ(values(runTask(AppListService::fetchRunningProcesses(platform::AdminBackend::MacOS))), (QStringList{"cfprefsd", "Mail"}));

    // A listing that never ends gives up at its limit with nothing.
    script("sleep", "30");
    // Started without waiting for its end, so that the test can move the clock while the listing
    // is still running.
    Running<std::vector<PickableEntry>> listing(AppListService::fetchRunningProcesses(platform::AdminBackend::MacOS));
    const auto limit = platform::durations::processListLimit();
    // The clock may move only once the limit's timer is waiting on it. Advanced earlier, the time
    // would pass before the timer was set, and the steps below would miss the limit.
    waitUntil([&] { return clock.isWaiting(limit, SteppedClock::Kind::limit); });
    // One millisecond short of the limit the listing must still run; the next millisecond ends it,
    // which pins the exact boundary.
    clock.advance(limit - 1ms);
    EXPECT_FALSE(listing.over());
    clock.advance(1ms);
    EXPECT_TRUE(listing.result().empty());
}

TEST_F(SettingsTest, PickerPutsUnlistedItemsFirstAndKeepsSelectionOrder) {
    // The repeated "chrome" is selected once. The blank item stays in the selection but gets no
    // row, and "my-tool", missing from the listing, is put ahead of the listed entries.
    AppPickerState s(false, {"chrome", "my-tool", "chrome", " "}, [] {
        return listed({{"chrome", "chrome", {}}, {"curl", "curl", {}}, {"Telegram", "Telegram", {}}});
    });
    EXPECT_TRUE(s.loading());
    runTask(s.load());
    EXPECT_FALSE(s.loading());
    EXPECT_EQ(values(s.entries()), (QStringList{"my-tool", "chrome", "curl", "Telegram"}));
    EXPECT_EQ(s.selected(), (QStringList{"chrome", "my-tool", " "}));
    s.toggle("curl");
    // Unticking and ticking again moves "chrome" from the front to the end, because a newly ticked
    // item is appended.
    s.toggle("chrome");
    s.toggle("chrome");
    EXPECT_EQ(s.selected(), (QStringList{"my-tool", " ", "curl", "chrome"}));
    s.setQuery("TELE");
    EXPECT_EQ(values(s.filtered()), QStringList{"Telegram"});
}

TEST_F(SettingsTest, PickerSearchFindsPackagesAndEndsLoadingOnError) {
    AppPickerState apps(true, {}, [] { return listed({{"Mail", "com.example.mail", {}}, {"Chat", "org.example.chat", {}}}); });
    runTask(apps.load());
    // Both packages contain "example.", so the two letters after it decide; the label "Chat" alone
    // would not match this text.
    apps.setQuery("example.ch");
    EXPECT_EQ(values(apps.filtered()), QStringList{"org.example.chat"});
    apps.setQuery("mai");
    EXPECT_EQ(values(apps.filtered()), QStringList{"com.example.mail"});

    // The host does not list applications: the sheet stops loading and shows the items
    // the rule already had.
    AppPickerSheet sheet(true, {"com.example.keep"});
    waitUntil([&] { return !sheet.state()->loading(); });
    EXPECT_EQ(sheet.bodyIndex(), 2);
    EXPECT_EQ(sheet.list()->count(), 1);
    EXPECT_EQ(sheet.list()->item(0)->checkState(), Qt::Checked);
}

TEST_F(SettingsTest, PickerRowsTickAndUntickWithAClick) {
    AppPickerSheet sheet(true, {"com.example.mail"}, [] {
        return listed({{"Mail", "com.example.mail", {}}, {"Chat", "org.example.chat", {}}});
    });
    sheet.resize(400, 600);
    sheet.show();
    waitUntil([&] { return !sheet.state()->loading(); });
    EXPECT_FALSE(sheet.searchField()->actions().isEmpty()) << "the search field carries its icon";
    QListWidget *list = sheet.list();
    ASSERT_EQ(list->count(), 2);
    // Item rectangles are in the viewport's coordinates, so the click goes to the viewport and not
    // to the list. The item is looked up anew for each click.
    const auto click = [&](int row) {
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(row)).center());
    };
    click(1);
    EXPECT_EQ(sheet.state()->selected(), (QStringList{"com.example.mail", "org.example.chat"}));
    EXPECT_EQ(list->item(1)->checkState(), Qt::Checked);
    click(0);
    EXPECT_EQ(sheet.state()->selected(), QStringList{"org.example.chat"});
    EXPECT_EQ(list->item(0)->checkState(), Qt::Unchecked);
    EXPECT_EQ(sheet.doneButton()->text(), translate(QStringLiteral("routing.picker_done"), {QStringLiteral("1")}));

    // The check mark stands at the right end of the chosen row, in the primary colour; the
    // unchosen row has none, and nothing left of the mark is drawn in it.
    const QImage shot = sheet.grab().toImage();
    // The grabbed image is in device pixels while the widget rectangles are in logical ones: at a
    // ratio of 2, x = 100 is read at column 200.
    const double dpr = shot.devicePixelRatio();
    const QColor primary = AppTheme::current().primary;
    // Counts the pixels of a row that lie within 12 of the primary colour in each channel, on one
    // side of a split near the right end. For a row from 0 to 399 the split is 359: the right part
    // covers 359 to 399 and the left part 0 to 358, so no column counts twice.
    auto primaryPixels = [&](int row, bool atRightEnd) {
        const QRect r = list->visualItemRect(list->item(row)).translated(list->viewport()->mapTo(&sheet, QPoint(0, 0)));
        const int split = r.right() - 40;
        int n = 0;
        for (int y = r.top(); y <= r.bottom(); ++y) {
            for (int x = atRightEnd ? split : r.left(); x <= (atRightEnd ? r.right() : split - 1); ++x) {
                const QColor px = shot.pixelColor(int(x * dpr), int(y * dpr));
                n += std::abs(px.red() - primary.red()) < 12 && std::abs(px.green() - primary.green()) < 12 &&
                     std::abs(px.blue() - primary.blue()) < 12;
            }
        }
        return n;
    };
    EXPECT_GT(primaryPixels(1, true), 20);
    EXPECT_EQ(primaryPixels(1, false), 0);
    EXPECT_EQ(primaryPixels(0, true), 0);
}
