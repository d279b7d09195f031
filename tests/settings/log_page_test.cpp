// The log viewer: what it shows of the in-memory log, its compressed copy and clearing.
#include "support/gzip.h"
#include "support/render_support.h"
#include "support/test_env.h"
#include "components/toast_widget.h"
#include "support/toast_recorder.h"

#include "platform/localization.h"
#include "platform/navigation.h"
#include "screens/dash/settings/support/log_page.h"
#include "screens/dash/settings/settings_entries.h"
#include "services/app_logger.h"

#include <QApplication>
#include <QClipboard>
#include <QScrollBar>
#include <QTextDocument>
#include <QTextEdit>
#include <QToolButton>

#include <gtest/gtest.h>

namespace {

// Looks the key up in the current locale, so an expected text matches the page only while both use
// the same language. SetUp fixes that to English.
QString tr(const char *key) { return translate(QString::fromLatin1(key)); }

// Gives each test a window with its own navigator and toast recorder. The window is declared
// before the two members that take its address, because members are built in that order and
// destroyed in reverse.
class LogPageTest : public AppTest {
protected:
    void SetUp() override {
        platform::Localization::instance().setLocale(QStringLiteral("en"));
        render::applyTheme(false);
        // The buffer is one instance shared by the whole process. It is emptied before and after
        // each test, since the tests count entries exactly and an entry left by another would
        // shift both counts and row numbers.
        LogBuffer::instance().clear();
        window.resize(400, 700);
        nav.setHome(new QWidget);
        window.show();
    }
    void TearDown() override {
        LogBuffer::instance().clear();
        render::resetTheme();
    }
    // Opens the viewer through the settings entry, as a tap would, and returns whatever page is
    // then on top. The cast gives null if that is not the log page, which is why callers assert
    // the result before using it.
    LogPage *open() {
        EXPECT_TRUE(SettingsEntries::open(SettingsEntry::logViewer, nav.top(), nullptr));
        return qobject_cast<LogPage *>(nav.top());
    }

    QWidget window;
    platform::Navigator nav{&window};
    ToastRecorder toasts{&window};
};

} // namespace

TEST_F(LogPageTest, EmptyLogShowsTheEmptyTextAndCopiesNothing) {
    LogPage *page = open();
    ASSERT_NE(page, nullptr);
    EXPECT_TRUE(page->showsEmptyText());
    // A marker is put on the clipboard first, so that "nothing was copied" can be told apart from
    // "an empty text was copied".
    QApplication::clipboard()->setText(QStringLiteral("before"));
    page->copyButton()->click();
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("before"));
    EXPECT_TRUE(toasts.wasShown(ToastKind::info, tr("error_page.no_log")));
    EXPECT_EQ(page->copyButton()->toolTip(), tr("settings.copy_all"));
    EXPECT_EQ(page->clearButton()->toolTip(), tr("settings.clear_log"));
}

TEST_F(LogPageTest, ShowsASnapshotThatTheRefreshButtonRenews) {
    appLogger().info(QStringLiteral("[Test] first"));
    appLogger().warning(QStringLiteral("[Test] two\nlines <b>not bold</b>"));
    LogPage *page = open();
    ASSERT_NE(page, nullptr);
    ASSERT_EQ(page->state()->entries().size(), 2);
    // The expected row is built from the entry's own time, so the check does not depend on the
    // clock: time, level letter, then message, as in "<time> I [Test] first".
    const QString first = page->state()->entries()[0].timeStr() + QStringLiteral(" I ") + page->state()->entries()[0].message;
    EXPECT_TRUE(page->shownText().startsWith(first + QLatin1Char('\n'))) << page->shownText().toStdString();
    // A message of several lines stays one row; markup is shown as it is.
    EXPECT_EQ(page->list()->document()->blockCount(), 2);
    EXPECT_TRUE(page->shownText().contains(QStringLiteral("lines <b>not bold</b>")));
    // Rows are numbered from 0 in log order, so row 1 is the warning and row 0 the info entry.
    EXPECT_EQ(page->letterColour(1), LogPage::levelColour(LogLevel::warning));
    EXPECT_EQ(page->letterColour(0), LogPage::levelColour(LogLevel::info));

    // Later entries wait for the refresh button; a level outside the four shows "?".
    LogBuffer::instance().add(LogLevel::trace, QStringLiteral("[Test] traced"));
    // The entry is in the buffer but not in the page's snapshot, so the text must not change until
    // the button is clicked.
    EXPECT_FALSE(page->shownText().contains(QStringLiteral("traced")));
    page->refreshButton()->click();
    EXPECT_TRUE(page->shownText().contains(QStringLiteral(" ? [Test] traced")));
    // The trace entry is the third row, index 2. Its letter is the "?" and its colour is the one
    // used for debug.
    EXPECT_EQ(page->letterColour(2), LogPage::levelColour(LogLevel::debug));
    // The newest entry is scrolled into view.
    page->resize(400, 200);
    // Sixty rows cannot fit a page 200 pixels high, so the list has to scroll.
    for (int i = 0; i < 60; ++i) appLogger().info(QStringLiteral("[Test] line %1").arg(i));
    page->refreshButton()->click();
    QScrollBar *bar = page->list()->verticalScrollBar();
    // The maximum must be above 0 as well, because a list that does not scroll has value and
    // maximum both at 0 and would pass without having moved.
    waitUntil([&] { return bar->maximum() > 0 && bar->value() == bar->maximum(); });
}

TEST_F(LogPageTest, CompressedCopyDecompressesToTheWholeBuffer) {
    appLogger().info(QStringLiteral("[Test] before the page"));
    LogPage *page = open();
    ASSERT_NE(page, nullptr);
    // Logged after the page took its snapshot, so it reaches the clipboard only if the copy reads
    // the buffer and not the shown rows.
    appLogger().error(QStringLiteral("[Test] after the page: 中文"));
    const QString expected = LogBuffer::instance().exportText();
    page->copyButton()->click();
    // Undoes the copy in reverse order: base64 to bytes, gzip to UTF-8, UTF-8 to text. Base64 is
    // plain ASCII, so toLatin1 loses nothing.
    const QByteArray packed = QByteArray::fromBase64(QApplication::clipboard()->text().toLatin1());
    EXPECT_EQ(QString::fromUtf8(gunzip(packed)), expected);
    // Checks the expected text itself, so the comparison above cannot pass on two texts that both
    // lack the late entry, its Chinese characters or the closing line break.
    EXPECT_TRUE(expected.contains(QStringLiteral("[Test] after the page: 中文\n")));
    EXPECT_TRUE(toasts.wasShown(ToastKind::success, tr("error_page.log_copied")));
}

TEST_F(LogPageTest, ClearEmptiesBufferAndPageWithoutAsking) {
    // Writes 20 entries more than the buffer holds; the page must then show exactly maxEntries,
    // not the number written.
    for (int i = 0; i < LogBuffer::maxEntries + 20; ++i) appLogger().debug(QStringLiteral("[Test] %1").arg(i));
    LogPage *page = open();
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->state()->entries().size(), LogBuffer::maxEntries);
    page->clearButton()->click();
    EXPECT_TRUE(LogBuffer::instance().entries().isEmpty());
    EXPECT_TRUE(page->showsEmptyText());
    EXPECT_TRUE(toasts.wasShown(ToastKind::info, tr("error_page.no_log")));
    appLogger().info(QStringLiteral("[Test] since"));
    page->refreshButton()->click();
    // One entry after the refresh means that clearing left no log line of its own behind.
    EXPECT_EQ(page->state()->entries().size(), 1);
    EXPECT_TRUE(page->shownText().endsWith(QStringLiteral("[Test] since")));
}
