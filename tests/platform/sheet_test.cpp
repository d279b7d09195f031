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
using namespace std::chrono_literals;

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

    // A sheet with a drag handle (a plain strip) above a text field, over the window.
    struct Dragged {
        QWidget *content;
        QWidget *handle;
        QLineEdit *field;
    };
    Dragged openWithHandle(std::optional<json> &result) {
        auto *content = new QWidget;
        content->setMinimumHeight(300);
        auto *column = new QVBoxLayout(content);
        auto *handle = new QWidget;
        handle->setFixedHeight(20);
        auto *field = new QLineEdit(QStringLiteral("text"));
        column->addWidget(handle);
        column->addWidget(field);
        column->addStretch(1);
        platform::spawn([](QWidget *window, QWidget *content, std::optional<json> &result) -> QCoro::Task<void> {
            result = co_await platform::showSheet(window, content);
        }(window.get(), content, result));
        return {content, handle, field};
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

namespace {

// A mouse drag on `widget` from its centre: moves down by `steps` (pixels on the screen,
// from the press), each `ms` after the one before (the events' own times, so the speed
// does not depend on the machine), then the release `ms` after the last move.
void drag(QWidget *widget, std::initializer_list<int> steps, int ms) {
    const QPoint start = widget->mapToGlobal(widget->rect().center());
    QTest::mousePress(widget, Qt::LeftButton, {}, widget->mapFromGlobal(start));
    for (const int dy : steps) QTest::mouseMove(widget, widget->mapFromGlobal(start + QPoint(0, dy)), ms);
    const int last = steps.size() ? *(steps.end() - 1) : 0;
    QTest::mouseRelease(widget, Qt::LeftButton, {}, widget->mapFromGlobal(start + QPoint(0, last)), ms);
}

} // namespace

// The sheet follows a drag down from its handle or its surface (never above its place):
// let go past half its height, or flung down, it closes without a value; a shorter slow
// drag puts it back. A drag that starts on a control is the control's.
TEST_F(SheetTest, DraggedDownFarOrFastItClosesElseItGoesBack) {
    std::optional<json> result;
    const Dragged sheet = openWithHandle(result);
    const int rest = sheet.content->y();
    const int half = sheet.content->height() / 2;
    ASSERT_GT(half, 100);

    // Slowly, 30 down and back up past the start: the sheet follows, then stops at its place.
    const QPoint start = sheet.handle->mapToGlobal(sheet.handle->rect().center());
    QTest::mousePress(sheet.handle, Qt::LeftButton, {}, sheet.handle->mapFromGlobal(start));
    for (const int dy : {10, 20, 30}) QTest::mouseMove(sheet.handle, sheet.handle->mapFromGlobal(start + QPoint(0, dy)), 100);
    EXPECT_EQ(sheet.content->y(), rest + 30);
    QTest::mouseMove(sheet.handle, sheet.handle->mapFromGlobal(start + QPoint(0, -40)), 100);
    EXPECT_EQ(sheet.content->y(), rest);
    QTest::mouseMove(sheet.handle, sheet.handle->mapFromGlobal(start + QPoint(0, 60)), 100);
    EXPECT_EQ(sheet.content->y(), rest + 60);
    QTest::mouseRelease(sheet.handle, Qt::LeftButton, {}, sheet.handle->mapFromGlobal(start + QPoint(0, 60)), 100);
    waitUntil([&] { return sheet.content->y() == rest; });
    EXPECT_FALSE(result.has_value());

    // From the text field: no move of the sheet.
    drag(sheet.field, {20, 40, half + 20}, 100);
    EXPECT_EQ(sheet.content->y(), rest);
    // A click on the surface, and a drag below half its height that ends still: no close.
    drag(sheet.content, {}, 100);
    drag(sheet.content, {20, 40, 60, 60}, 100);
    waitUntil([&] { return sheet.content->y() == rest; });
    EXPECT_FALSE(result.has_value());

    // Past half its height, slowly: closed.
    drag(sheet.handle, {20, half / 2, half + 10, half + 10}, 100);
    waitUntil([&] { return result.has_value(); });
    EXPECT_TRUE(result->is_null());

    // A short flick down: closed.
    std::optional<json> flicked;
    const Dragged second = openWithHandle(flicked);
    drag(second.handle, {15, 30}, 10);
    waitUntil([&] { return flicked.has_value(); });
    EXPECT_TRUE(flicked->is_null());
    EXPECT_TRUE(platform::Sheet::openSheets().isEmpty());
}

// A finger drags it as the mouse does.
TEST_F(SheetTest, AFingerDragsTheSheetDownToClose) {
    std::optional<json> result;
    const Dragged sheet = openWithHandle(result);
    // Ours to delete: the device stays registered until it goes.
    const std::unique_ptr<QPointingDevice> device(QTest::createTouchDevice());
    QPointingDevice *finger = device.get();
    const QPoint start = sheet.handle->mapTo(window.get(), sheet.handle->rect().center());
    const int far = sheet.content->height() * 3 / 4;
    QTest::touchEvent(window.get(), finger).press(0, start, window.get());
    for (const int dy : {20, far / 2, far}) QTest::touchEvent(window.get(), finger).move(0, start + QPoint(0, dy), window.get());
    EXPECT_GT(sheet.content->y(), window->height() - sheet.content->height() + far / 2);
    QTest::touchEvent(window.get(), finger).release(0, start + QPoint(0, far), window.get());
    waitUntil([&] { return result.has_value(); });
    EXPECT_TRUE(result->is_null());
}
