// The fixed-size window on screens of every size: kept whole inside the available area,
// its content scaled down where the screen is too small (checked in a child process
// whose offscreen screen is that of 1366x768 at 125 %).
#include "support/test_env.h"

#include "platform/app_view.h"
#include "platform/window_controller.h"
#include "platform/window_fit.h"

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QScreen>
#include <QTemporaryDir>
#include <QVBoxLayout>

namespace {

using platform::fitWindow;

// Cases vary the origin as well as the size, so a frame placed from (0, 0) instead of from the
// area's own corner fails the containment check.
TEST(WindowFit, WholeWindowInsideTheAvailableAreaScaledOnlyWhenNeeded) {
    struct Case {
        const char *name;
        QRect available;
        double maxScale;  // at most this scale (1: unscaled)
    };
    const QSize content(400, 647);
    // The frame adds 2 to the width and 31 to the height, so 400x647 needs 402x678 unscaled. In
    // the 587 high area 556 is left for the content, and 556 / 647 is about 0.859, under the 0.87
    // bound.
    const QMargins frame(1, 30, 1, 1);
    const Case cases[] = {
        {"full HD", QRect(0, 0, 1920, 1040), 1.0},
        {"1366x768 at 125 % under a top panel", QRect(0, 27, 1093, 587), 0.87},
        {"a second screen to the right", QRect(1920, 0, 1280, 1024), 1.0},
        {"a second screen above, scaled", QRect(0, -600, 800, 600), 0.9},
        {"a narrow screen", QRect(0, 0, 300, 900), 0.75},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const platform::WindowFit fit = fitWindow(content, frame, c.available);
        EXPECT_TRUE(c.available.contains(fit.frame)) << fit.frame.top() << " " << fit.frame.bottom();
        EXPECT_LE(fit.scale, c.maxScale);
        // Only the content shrinks; the frame keeps its full margins at every scale.
        EXPECT_EQ(fit.frame.size(), fit.content.grownBy(frame));
        // One factor for both sides, rounded down.
        EXPECT_EQ(fit.content.width(), int(content.width() * fit.scale));
        EXPECT_EQ(fit.content.height(), int(content.height() * fit.scale));
        if (fit.scale == 1.0) {
            EXPECT_EQ(fit.frame.center(), c.available.center());
        }
    }
}

// Run only as the child below, on its small screen.
TEST(WindowOnASmallScreen, InChildProcess) {
    if (qEnvironmentVariableIsEmpty("QELM_SMALL_SCREEN_CHILD")) GTEST_SKIP() << "runs in the child process only";
    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *view = new platform::AppView(&window);
    layout->addWidget(view);
    auto *root = new QLabel(QStringLiteral("content"));
    platform::runApp(root);

    auto &wc = platform::WindowController::instance();
    platform::WindowOptions options;
    options.size = QSize(400, 647);
    options.title = QStringLiteral("QELM");
    wc.apply(options);
    wc.show();

    const QRect available = window.screen()->availableGeometry();
    // Guards the rest: on a screen other than the configured one the scale checks below would
    // prove nothing.
    ASSERT_EQ(available.height(), 614) << "the child's screen";
    EXPECT_TRUE(available.contains(window.frameGeometry())) << window.frameGeometry().top();
    // Even without a frame the height allows only 614 / 647, about 0.95.
    EXPECT_LT(view->contentScale(), 1.0);
    EXPECT_EQ(window.size(), QSize(int(400 * view->contentScale()), int(647 * view->contentScale())));
    // Laid out as designed, drawn smaller.
    waitUntil([&] { return root->size() == QSize(400, 647); });
    EXPECT_EQ(root->window(), root) << "the content is drawn through the scaling view";
    EXPECT_EQ(wc.window(), &window);
}

TEST(WindowOnASmallScreen, KeepsTheWindowInsideAndScalesTheContent) {
    // Keeps a process that already has the variable set from starting a child of its own.
    if (!qEnvironmentVariableIsEmpty("QELM_SMALL_SCREEN_CHILD")) GTEST_SKIP();
    // Has to outlive the child, which reads the screen file from it at startup.
    QTemporaryDir dir;
    const QString config = dir.filePath(QStringLiteral("screen.json"));
    QFile file(config);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // 1366x768 divided by 1.25 gives about 1093x614; the scaling is already in the size, so dpr
    // stays 1.
    file.write(R"({"screens": [{"name": "small", "x": 0, "y": 0, "width": 1093, "height": 614,
                  "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})");
    // Closing flushes the text to disk before the child looks for it.
    file.close();
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Qt picks its platform plugin when the application object is made, so another screen takes
    // another process.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen:configfile=") + config);
    env.insert(QStringLiteral("QELM_SMALL_SCREEN_CHILD"), QStringLiteral("1"));
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=WindowOnASmallScreen.InChildProcess")});
    ASSERT_TRUE(child.waitForFinished(-1));
    const QString output = QString::fromUtf8(child.readAll());
    EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
    // Exit code 0 alone is not enough: a skipped test or a filter that matches nothing also ends
    // with 0.
    EXPECT_TRUE(output.contains(QStringLiteral("[       OK ] WindowOnASmallScreen.InChildProcess"))) << output.toStdString();
}

} // namespace
