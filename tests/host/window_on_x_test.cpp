// QELM's window on a real X server (Xvfb) under plain window managers: a first launch
// shows the sign-in screen's window once, already sized and placed, so that a window
// manager that places unplaced windows by hand (twm) shows it at once; and nothing of the
// graphics driver or the web engine is loaded for it.
#include "qelm_process_env.h"
#include "support/test_env.h"
#include "support/x_server.h"

#include "panel/demo_account.h"
#include "panel/fake_panel.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

namespace {

class WindowOnX : public ::testing::TestWithParam<const char *> {};

QByteArray mapsOf(qint64 pid) {
    QFile maps(QStringLiteral("/proc/%1/maps").arg(pid));
    return maps.open(QIODevice::ReadOnly) ? maps.readAll() : QByteArray();
}

TEST_P(WindowOnX, AppearsOncePlacedWithoutGraphicsDriverOrWebEngine) {
    const QString manager = QString::fromLatin1(GetParam());
    if (const QString why = XServer::missing(manager); !why.isEmpty()) GTEST_SKIP() << why.toStdString();
    XServer x;
    ASSERT_TRUE(x.start());
    ASSERT_TRUE(x.startWindowManager(manager)) << manager.toStdString() << " did not take the screen";

    fakepanel::FakePanel panel;
    fakepanel::DemoAccount::fromFile(fakepanel::DemoAccount::defaultDataFile()).install(panel);
    QTemporaryDir dir;
    QFile values(dir.filePath(QStringLiteral("values.json")));
    ASSERT_TRUE(values.open(QIODevice::WriteOnly));
    values.write(QStringLiteral(R"({"title": "QELM", "dns_api_list": "", "oss_api_list": "", "fallback_api": "%1"})")
                     .arg(QString::fromStdString(panel.url()))
                     .toUtf8());
    values.close();

    QProcessEnvironment env = qelmProcessEnvironment(dir, values.fileName());
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("DISPLAY"), x.display());
    QProcess qelm;
    qelm.setProcessEnvironment(env);
    qelm.setProcessChannelMode(QProcess::MergedChannels);
    qelm.start(QStringLiteral(QELM_BINARY_DIR "/bin/QELM"), {});
    ASSERT_TRUE(qelm.waitForStarted());

    std::optional<QRect> shown;
    waitUntil([&] { return (shown = x.viewableWindow(QStringLiteral("QELM"))).has_value(); });
    const QByteArray maps = mapsOf(qelm.processId());
    qelm.terminate();
    if (!qelm.waitForFinished(15000)) qelm.kill();
    qelm.waitForFinished(5000);
    // The window's size as App set it, kept by the window manager.
    EXPECT_EQ(shown->size(), QSize(400, 647));
    // No graphics driver (Mesa's), no web engine and no chat module for a window of
    // widgets.
    for (const char *library : {"/dri/", "libGLX_mesa", "libQt6WebEngine", "libQelmWebView"})
        EXPECT_FALSE(maps.contains(library)) << library << " is loaded";
}

INSTANTIATE_TEST_SUITE_P(WindowManagers, WindowOnX, ::testing::Values("twm", "openbox"),
                         [](const ::testing::TestParamInfo<const char *> &info) { return std::string(info.param); });

} // namespace
