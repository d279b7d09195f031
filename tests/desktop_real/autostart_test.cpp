// The login item on Linux against the desktop's own reading of it: the XDG autostart
// entry in the session's configuration folder, started the way a desktop starts it
// (GLib's desktop-entry launcher).

#include "session_support.h"

#include "platform/os/login_item.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

class RealAutostart : public AppTest {
protected:
    void SetUp() override {
        SKIP_WITHOUT_PART(nullptr);
        if (QStandardPaths::findExecutable(QStringLiteral("gio")).isEmpty())
            GTEST_SKIP() << "gio is not installed (Debian package libglib2.0-bin)";
    }
};

TEST_F(RealAutostart, TheEntryStartsTheProgramWithTheMarkAndIsRemovedAgain) {
    using platform::AdminBackend;
    using platform::LoginItem;
    // An install folder with the characters a desktop entry must quote. (Not "%": GLib
    // looks for the program before it expands the entry's "%%" and finds none.)
    const QString folder = env.path() + QStringLiteral("/my apps/\"q\" $HOME `x` \\n");
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString program = folder + QStringLiteral("/QELM");
    const QString record = env.path() + QStringLiteral("/arguments");
    {
        QFile script(program);
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        script.write("#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + record.toUtf8() + ".part'\nmv '" + record.toUtf8() +
                     ".part' '" + record.toUtf8() + "'\n");
        script.close();
        script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }

    ASSERT_EQ(LoginItem::setEnabled(AdminBackend::Linux, true, program), std::nullopt);
    const QString entry = qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/autostart/") + LoginItem::label() +
                          QStringLiteral(".desktop");
    ASSERT_TRUE(QFileInfo::exists(entry)) << entry.toStdString();
    EXPECT_TRUE(LoginItem::isEnabled(AdminBackend::Linux));

    const session::ToolRun launched = session::tool(QStringLiteral("gio"), {QStringLiteral("launch"), entry});
    ASSERT_TRUE(launched.ok()) << launched.err.toStdString();
    waitUntil([&] { return QFileInfo::exists(record); });
    QFile args(record);
    ASSERT_TRUE(args.open(QIODevice::ReadOnly));
    EXPECT_EQ(args.readAll(), QByteArray("--autostart\n"));

    ASSERT_EQ(LoginItem::setEnabled(AdminBackend::Linux, false, program), std::nullopt);
    EXPECT_FALSE(QFileInfo::exists(entry));
    EXPECT_FALSE(LoginItem::isEnabled(AdminBackend::Linux));
}
