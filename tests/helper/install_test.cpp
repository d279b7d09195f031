// The helper's command line, installation and removal, run as real processes.
#include "helper_harness.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

// Reads a file as raw bytes, so that copies of binaries are compared without any text decoding. A
// path that cannot be opened gives an empty array, which differs from the bytes of a real binary,
// so a copy that was never made fails the comparison.
QByteArray bytesOf(const QString &path) {
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    return f.readAll();
}

// Puts the source for --core in the work folder, outside root(), so it is never mistaken for an
// installed file. QFile creates it without execute bits, which means a mode of 0755 on the
// installed core can only come from the install itself. The destructor of `f` flushes the script
// before the caller starts a helper that reads it.
QString fakeCoreSource(const HelperSandbox &box) {
    const QString path = box.work() + "/sing-box";
    QFile f(path);
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    f.write("#!/bin/sh\necho core\n");
    return path;
}

const char *kUsage =
    "usage: rootwarden <install|uninstall|run> --id <bundleId> [--core <sing-box>] [--gui <app executable>]\n";

} // namespace

// Exit code 2 stands for a command line that was refused; a valid command that fails later exits
// with 1, as the other tests show.
TEST(HelperCommandLine, BadCommandLinesExitTwoWithTheirMessage) {
    HelperSandbox box;
    struct Case {
        QStringList args;
        QString err;
    };
    // The first five rows lack a command or an id. In the fourth, "--id" may be read as the value
    // of --core or as an option whose value is "install"; either way one of the two is missing. An
    // id becomes part of file names, as in helperPath(), so "../../etc/x" would lead out of the
    // tools folder. The core "x" does not exist, yet these rows expect 2 and not "source missing",
    // so the checks on options must come before any copying.
    const QList<Case> cases = {
        {{}, kUsage},
        {{"run"}, kUsage},
        {{"--id", "com.example.app"}, kUsage},
        {{"--core", "--id", "install"}, kUsage},
        {{"install", "--id"}, kUsage},
        {{"install", "--id", "com.example.app"}, "install requires --core\n"},
        {{"install", "--id", "com.example.app", "--core", ""}, "install requires --core\n"},
        {{"start", "--id", "com.example.app"}, "unknown command: start\n"},
        {{"Install", "--id", "com.example.app", "--core", "x"}, "unknown command: Install\n"},
        {{"install", "--id", "../../etc/x", "--core", "x"}, "invalid --id: ../../etc/x\n"},
        {{"uninstall", "--id", "a/b"}, "invalid --id: a/b\n"},
        {{"run", "--id", "com.example app"}, "invalid --id: com.example app\n"},
        {{"install", "--id", "a.b", "--core", "x", "--uid", "12x"}, "invalid --uid: 12x\n"},
        {{"install", "--id", "a.b", "--core", "x", "--support", "home/u"}, "invalid --support: home/u\n"},
        {{"install", "--id", "a.b", "--core", "x", "--support", "/home/u/../../etc"}, "invalid --support: /home/u/../../etc\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        const HelperRun r = box.run(c.args);
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_EQ(r.err, c.err);
        EXPECT_TRUE(r.out.isEmpty());
    }
    // One sandbox serves all the rows, so a single look at the end covers them: had any row begun
    // an installation or called a service tool, it would show here.
    EXPECT_FALSE(QFileInfo::exists(box.root() + "/Library"));
    EXPECT_TRUE(box.toolCalls().isEmpty());
}

TEST(HelperInstall, LinuxServiceLaysOutFilesAndStartsTheUnit) {
    HelperSandbox box;
    const QString core = fakeCoreSource(box);
    const HelperRun r = box.run({"install", "--id", box.id(), "--core", core, "--gui", "/opt/QELM/QELM", "--uid", "1000",
                                 "--support", "/home/u/.local/share/com.example.app"});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, "helper installed: " + box.id() + "\n");

    // The helper copies its own executable, the core, the meta file with the peer's
    // path, user and support directory, and the unit.
    EXPECT_EQ(bytesOf(box.helperPath()), bytesOf(binPath("rootwarden")));
    EXPECT_EQ(fileMode(box.helperPath()), 0755);
    EXPECT_EQ(bytesOf(box.corePath()), bytesOf(core));
    EXPECT_EQ(fileMode(box.corePath()), 0755);
    // The text is compared exactly: members in alphabetical order, no spaces, and the uid as a
    // number although it arrived as the word "1000".
    EXPECT_EQ(readText(box.metaPath()),
              R"({"gui":"/opt/QELM/QELM","support":"/home/u/.local/share/com.example.app","uid":1000})");
    EXPECT_EQ(fileMode(box.metaPath()), 0644);
    EXPECT_EQ(fileMode(box.unitPath()), 0644);
    const QString unit = readText(box.unitPath());
    // The unit must start the installed copy, not the binary that performed the install, which may
    // be moved or deleted later.
    EXPECT_TRUE(unit.contains("ExecStart=\"" + box.helperPath() + "\" run --id \"" + box.id() + "\"\n")) << unit.toStdString();
    EXPECT_TRUE(unit.contains("StandardError=append:" + box.logPath() + "\n"));
    EXPECT_TRUE(unit.contains("Restart=always\n"));
    // The log the unit appends to is there already, root's alone.
    EXPECT_EQ(fileMode(box.logPath()), 0600);
    EXPECT_EQ(readText(box.logPath()), "");

    const QString u = box.id() + ".helper.service";
    // The order matters: the old service is stopped first, and systemd has to reload its units
    // before enable and restart can act on the new one. The whole list is compared, so an
    // additional call fails the test too.
    EXPECT_EQ(box.toolCalls(), (QStringList{"systemctl\tstop\t" + u, "systemctl\tdaemon-reload",
                                            "systemctl\tenable\t" + u, "systemctl\trestart\t" + u}));
    // No stray file from the replace-by-rename.
    EXPECT_EQ(QDir(box.toolsDir()).entryList(QDir::Files).size(), 3);
}

TEST(HelperInstall, CopiesItselfFromTheRunningExecutableNotFromArgv0) {
    HelperSandbox box;
    const QString core = fakeCoreSource(box);
    const QString decoy = box.work() + "/decoy";
    QFile f(decoy);
    f.open(QIODevice::WriteOnly);
    f.write("#!/bin/sh\necho not the helper\n");
    // The decoy has to be on disk before the helper starts, and `f` stays in scope until the test
    // ends, so it is closed by hand.
    f.close();
    // bash's exec -a sets argv[0] to the decoy's path.
    const QString line = "exec -a '" + decoy + "' '" + binPath("rootwarden") + "' install --id " + box.id() +
                         " --core '" + core + "' --gui /x --uid 0";
    QProcess p;
    p.setProcessEnvironment(box.environment());
    p.start("/bin/bash", {"-c", line});
    ASSERT_TRUE(p.waitForFinished(20000));
    ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    EXPECT_EQ(bytesOf(box.helperPath()), bytesOf(binPath("rootwarden")));
}

TEST(HelperInstall, GuiMissingWritesAnEmptyPathAndUserFromTheElevationTool) {
    HelperSandbox box;
    const QString core = fakeCoreSource(box);
    QProcessEnvironment env = box.environment();
    QProcess p;
    // pkexec sets this variable to the user who asked for elevation. No --uid is given, so the
    // 1234 in the meta file can only come from here. The process is started directly because run()
    // has no parameter for additional environment variables.
    env.insert("PKEXEC_UID", "1234");
    p.setProcessEnvironment(env);
    p.start(binPath("rootwarden"), {"install", "--id", box.id(), "--core", core, "--gui"});
    ASSERT_TRUE(p.waitForFinished(20000));
    EXPECT_EQ(p.exitCode(), 0);
    // The trailing --gui without a value is accepted and stored as an empty path, whereas a
    // missing --support leaves its member out altogether.
    EXPECT_EQ(readText(box.metaPath()), R"({"gui":"","uid":1234})");
}

// Each block has its own sandbox, so files and tool answers left by one failure cannot affect the
// next.
TEST(HelperInstall, FailuresExitOne) {
    {
        SCOPED_TRACE("core source missing");
        HelperSandbox box;
        const HelperRun r = box.run({"install", "--id", box.id(), "--core", box.work() + "/nope", "--gui", "/x"});
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.err, "source missing: " + box.work() + "/nope\n");
        // These two checks fix the order of the steps: the helper is copied before the core, and
        // the meta file is written only after the core copy has succeeded.
        EXPECT_TRUE(QFileInfo::exists(box.helperPath()));  // the helper copy stays
        EXPECT_FALSE(QFileInfo::exists(box.metaPath()));
    }
    {
        SCOPED_TRACE("service does not start");
        HelperSandbox box;
        // The answer is set for the tool, not for one subcommand, so the earlier systemctl calls
        // are affected as well; the error reported is still the one about the start.
        box.script("systemctl", "exit", "1");
        const HelperRun r = box.run({"install", "--id", box.id(), "--core", fakeCoreSource(box), "--gui", "/x"});
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.err, "service did not start: " + box.id() + ".helper\n");
        EXPECT_TRUE(r.out.isEmpty());
    }
    {
        SCOPED_TRACE("unit cannot be written");
        HelperSandbox box;
        QDir().mkpath(box.root() + "/etc/systemd");
        // A plain file stands where the unit's directory belongs. Permissions would not stop root,
        // but even root cannot create a file beneath something that is not a directory.
        QFile blocker(box.root() + "/etc/systemd/system");
        blocker.open(QIODevice::WriteOnly);
        blocker.close();
        const HelperRun r = box.run({"install", "--id", box.id(), "--core", fakeCoreSource(box), "--gui", "/x"});
        EXPECT_EQ(r.exitCode, 1);
        // Only the beginning is compared, because the reason after the colon is left open.
        EXPECT_TRUE(r.err.startsWith("install " + box.unitPath() + " failed: ")) << r.err.toStdString();
        // Calls made before the unit is written are allowed; what must not happen is a restart
        // without the new unit.
        for (const QString &call : box.toolCalls()) EXPECT_FALSE(call.contains("restart"));
    }
}

TEST(HelperInstall, LaunchdBackendWritesThePropertyListAndBootstrapsTheJob) {
    HelperSandbox box;
    const QString core = fakeCoreSource(box);
    const HelperRun r = box.run({"install", "--id", box.id(), "--core", core, "--gui", "/Applications/Q&A.app/QELM",
                                 "--uid", "501"},
                                "rootwarden-launchd");
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, "helper installed: " + box.id() + "\n");
    EXPECT_EQ(bytesOf(box.helperPath()), bytesOf(binPath("rootwarden-launchd")));
    // The ampersand stays as it is in JSON. The path does not appear in the property list, where
    // XML would need it escaped.
    EXPECT_EQ(readText(box.metaPath()), R"({"gui":"/Applications/Q&A.app/QELM","uid":501})");
    EXPECT_EQ(fileMode(box.plistPath()), 0644);
    const QString expected =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
        "<plist version=\"1.0\">\n<dict>\n"
        "\t<key>KeepAlive</key>\n\t<true/>\n"
        "\t<key>Label</key>\n\t<string>" + box.id() + ".helper</string>\n"
        "\t<key>ProgramArguments</key>\n\t<array>\n"
        "\t\t<string>" + box.helperPath() + "</string>\n"
        "\t\t<string>run</string>\n\t\t<string>--id</string>\n"
        "\t\t<string>" + box.id() + "</string>\n"
        "\t</array>\n"
        "\t<key>RunAtLoad</key>\n\t<true/>\n"
        "\t<key>StandardErrorPath</key>\n\t<string>" + box.logPath() + "</string>\n"
        "</dict>\n</plist>\n";
    EXPECT_EQ(readText(box.plistPath()), expected);
    const QString target = "system/" + box.id() + ".helper";
    // launchd refuses to bootstrap a label that is still loaded or disabled, hence bootout and
    // enable come first.
    EXPECT_EQ(box.toolCalls(), (QStringList{"launchctl\tbootout\t" + target, "launchctl\tenable\t" + target,
                                            "launchctl\tbootstrap\tsystem\t" + box.plistPath()}));
}

TEST(HelperInstall, LaunchdBootstrapFailureFallsBackToKickstart) {
    HelperSandbox box;
    const QString core = fakeCoreSource(box);
    const QString target = "system/" + box.id() + ".helper";
    // A launchctl whose bootstrap fails (job still loaded); the outcome of kickstart is
    // given by the file "kickstart.exit".
    box.overrideTool("launchctl",
                     "printf 'launchctl %s\\n' \"$*\" >> \"$FAKE_TOOLS_LOG\"\n"
                     "[ \"$1\" = bootstrap ] && exit 5\n"
                     "[ \"$1\" = kickstart ] && exit $(cat \"$FAKE_TOOLS_SCRIPT/kickstart.exit\" 2>/dev/null || echo 0)\n"
                     "exit 0");
    // No kickstart.exit exists yet, so the script's `cat` fails and `echo 0` supplies the status:
    // kickstart succeeds, and with it the install.
    HelperRun r = box.run({"install", "--id", box.id(), "--core", core, "--gui", "/x"}, "rootwarden-launchd");
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    // The words are separated by spaces here, not tabs, because the overriding script logs its
    // arguments with "$*".
    EXPECT_EQ(box.toolCalls(),
              (QStringList{"launchctl bootout " + target, "launchctl enable " + target,
                           "launchctl bootstrap system " + box.plistPath(), "launchctl kickstart -k " + target}));

    // Second install over the first: copies and files replaced; kickstart failing too
    // means the service did not start.
    box.script("kickstart", "exit", "1");
    r = box.run({"install", "--id", box.id(), "--core", core, "--gui", "/y"}, "rootwarden-launchd");
    EXPECT_EQ(r.exitCode, 1);
    // The new path "/y" is in place although the run failed: the meta file is replaced before the
    // service is started, and a failed start does not roll it back.
    EXPECT_EQ(readText(box.metaPath()), R"({"gui":"/y"})");
}

TEST(HelperInstall, UninstallRemovesEverythingButTheCoreLog) {
    for (const QString binary : {"rootwarden", "rootwarden-launchd"}) {
        SCOPED_TRACE(binary.toStdString());
        HelperSandbox box;
        ASSERT_EQ(box.run({"install", "--id", box.id(), "--core", fakeCoreSource(box), "--gui", "/x"}, binary).exitCode,
                  0);
        QDir().mkpath(box.coreWorkDir());
        for (const QString &path : {box.socketPath(), box.logPath(), box.coreLogPath(), box.coreConfigCopy(),
                                    box.coreWorkDir() + "/cache.db"}) {
            QFile f(path);
            f.open(QIODevice::WriteOnly);
        }
        // Drops the calls recorded during the install, so that the list below holds those of the
        // uninstall alone.
        QFile::remove(box.toolsLog());
        const HelperRun r = box.run({"uninstall", "--id", box.id()}, binary);
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(r.out, "helper removed: " + box.id() + "\n");
        // Both service files are listed for both binaries; the one belonging to the other backend
        // was never written, so its check holds from the start.
        for (const QString &path : {box.helperPath(), box.corePath(), box.metaPath(), box.plistPath(), box.unitPath(),
                                    box.socketPath(), box.logPath(), box.coreWorkDir()})
            EXPECT_FALSE(QFileInfo::exists(path)) << path.toStdString();
        EXPECT_TRUE(QFileInfo::exists(box.coreLogPath()));
        const QStringList calls = box.toolCalls();
        if (binary == "rootwarden")
            EXPECT_EQ(calls, (QStringList{"systemctl\tdisable\t--now\t" + box.id() + ".helper.service",
                                          "systemctl\tdaemon-reload"}));
        else
            EXPECT_EQ(calls, (QStringList{"launchctl\tbootout\tsystem/" + box.id() + ".helper"}));

        // Nothing installed: still success.
        EXPECT_EQ(box.run({"uninstall", "--id", box.id()}, binary).exitCode, 0);
    }
}

TEST(HelperInstall, NonRootInstallAndUninstallChangeNothing) {
    HelperSandbox box;
    // The unprivileged user must be able to reach the binaries and the sandbox.
    ::chmod(QFile::encodeName(box.work()).constData(), 0755);
    const QString core = fakeCoreSource(box);
    // Changing user and clearing the groups needs root, so this test has to be started as root.
    const QStringList setpriv = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    HelperRun r = box.run({"install", "--id", box.id(), "--core", core, "--gui", "/x"}, "rootwarden", setpriv);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "install must run as root\n");
    EXPECT_TRUE(r.out.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(box.toolsDir()));
    // Not even the stop of the old service may be tried, so the check for root has to come before
    // the first tool call.
    EXPECT_TRUE(box.toolCalls().isEmpty());

    r = box.run({"uninstall", "--id", box.id()}, "rootwarden", setpriv);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "uninstall must run as root\n");
}
