// Modal sheets and the keyboard: Escape closes without a value, the focus stays inside
// the open sheet and goes back where it was when it closes; a sheet goes with the
// widget it was opened for, and all of them can be closed at once.
#include "platform/async.h"
#include "platform/navigation.h"
#include "support/test_env.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <memory>

namespace {

using nlohmann::json;

class SheetTest : public AppTest {
protected:
    void SetUp() override {
        window = std::make_unique<QWidget>();
        auto *column = new QVBoxLayout(window.get());
        page = new QWidget(window.get());
        auto *pageColumn = new QVBoxLayout(page);
        before = new QLineEdit(page);
        after = new QPushButton(QStringLiteral("below"), page);
        pageColumn->addWidget(before);
        pageColumn->addWidget(after);
        column->addWidget(page);
        window->resize(400, 600);
        window->show();
        QApplication::setActiveWindow(window.get());
        before->setFocus();
        waitUntil([&] { return QApplication::focusWidget() == before; });
    }

    // A sheet of a text field and two buttons over the window, opened for `context`.
    QWidget *open(QWidget *context, std::optional<json> &result) {
        auto *content = new QWidget;
        auto *column = new QVBoxLayout(content);
        for (QWidget *w : std::initializer_list<QWidget *>{new QLineEdit, new QPushButton(QStringLiteral("yes")),
                                                          new QPushButton(QStringLiteral("no"))})
            column->addWidget(w);
        platform::spawn([](QWidget *context, QWidget *content, std::optional<json> &result) -> QCoro::Task<void> {
            result = co_await platform::showSheet(context, content);
        }(context, content, result));
        return content;
    }

    std::unique_ptr<QWidget> window;
    QWidget *page = nullptr;
    QLineEdit *before = nullptr;
    QPushButton *after = nullptr;
};

} // namespace

TEST_F(SheetTest, TabStaysInsideAndEscapeClosesWithoutAValueGivingTheFocusBack) {
    std::optional<json> result;
    QWidget *content = open(page, result);
    ASSERT_TRUE(content->isAncestorOf(QApplication::focusWidget())) << "the sheet takes the focus when it opens";

    QSet<QWidget *> visited;
    for (const auto key : {Qt::Key_Tab, Qt::Key_Tab, Qt::Key_Tab, Qt::Key_Tab, Qt::Key_Backtab, Qt::Key_Backtab}) {
        QTest::keyClick(QApplication::focusWidget(), key);
        QWidget *focused = QApplication::focusWidget();
        ASSERT_TRUE(content->isAncestorOf(focused)) << "focus left the sheet for " << focused->metaObject()->className();
        visited.insert(focused);
    }
    EXPECT_EQ(visited.size(), 3) << "every control of the sheet is reached";

    // Focus taken from outside comes back in.
    after->setFocus();
    EXPECT_TRUE(content->isAncestorOf(QApplication::focusWidget()));

    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    waitUntil([&] { return result.has_value(); });
    EXPECT_TRUE(result->is_null());
    EXPECT_EQ(QApplication::focusWidget(), before);
    EXPECT_TRUE(platform::Sheet::openSheets().isEmpty());
}

TEST_F(SheetTest, ASheetGoesWithItsPageAndAllCloseAtOnce) {
    // Opened for a page that goes away: closed without a value.
    std::optional<json> forPage;
    open(page, forPage);
    delete page;
    page = nullptr;
    waitUntil([&] { return forPage.has_value(); });
    EXPECT_TRUE(forPage->is_null());

    // Two sheets over the window, the newer one over the older: both closed at once.
    std::optional<json> first;
    std::optional<json> second;
    open(window.get(), first);
    QWidget *top = open(window.get(), second);
    EXPECT_TRUE(top->isAncestorOf(QApplication::focusWidget())) << "the newest sheet holds the focus";
    ASSERT_EQ(platform::Sheet::openSheets().size(), 2);
    platform::Sheet::closeAll();
    waitUntil([&] { return first.has_value() && second.has_value(); });
    EXPECT_TRUE(first->is_null());
    EXPECT_TRUE(second->is_null());
    EXPECT_TRUE(platform::Sheet::openSheets().isEmpty());
}
