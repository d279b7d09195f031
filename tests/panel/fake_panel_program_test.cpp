// The fake-panel program serves a scenario file for end-to-end runs.

#include "panel_fixture.h"

#include "platform/http_client.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <httplib.h>

using namespace platform::http;

// Runs the built fake-panel program as a child process, once serving a scenario file to the
// application's own API client and once asked for a port that an in-process panel already holds.
// The first test writes its files, starts the program and waits for the listening line before it
// sends requests, then reads the program's log back from disk. The second checks the same refusal
// twice, as an exception in this process and as the program's exit code and error text.
TEST_F(PanelTest, FakePanelProgramServesAScenarioAndLogsRequests) {
    const QString scenarioPath = env.path() + "/scenario.json";
    const QString logPath = env.path() + "/requests.log";
    QFile scenario(scenarioPath);
    ASSERT_TRUE(scenario.open(QIODevice::WriteOnly));
    scenario.write(R"({"routes": [
        {"method": "GET", "path": "/api/v1/guest/comm/config", "body": {"data": {"title": "e2e"}}},
        {"method": "POST", "path": "/api/v1/passport/auth/login",
         "sequence": [{"status": 422, "body": {"message": "wrong"}}, {"body": {"data": {"auth_data": "T"}}}]}
    ]})");
    scenario.close();
    const int port = closedLoopbackPort();
    // A log left by an earlier run, readable by everyone: it becomes the owner's only.
    QFile earlier(logPath);
    ASSERT_TRUE(earlier.open(QIODevice::WriteOnly));
    earlier.close();
    ASSERT_TRUE(earlier.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther));

    QProcess program;
    program.start(QStringLiteral(QELM_BINARY_DIR "/bin/fake-panel"),
                  {"--scenario", scenarioPath, "--port", QString::number(port), "--secret", "e2e-secret", "--log", logPath});
    ASSERT_TRUE(program.waitForStarted(-1));
    // Ending the wait on exit as well as on output lets a program that dies at start fail the next
    // check instead of leaving the test waiting.
    waitUntil([&] { return program.canReadLine() || program.state() != QProcess::Running; });
    EXPECT_EQ(program.readLine().trimmed(), QStringLiteral("listening http://127.0.0.1:%1").arg(port).toUtf8());

    setCfg("fallback_api", QStringLiteral("http://127.0.0.1:%1").arg(port));
    setCfg("api_encrypt", QStringLiteral("true"));
    // This has to equal the --secret given to the program, or the two sides could not read each
    // other's encrypted bodies.
    setCfg("api_secret", QStringLiteral("e2e-secret"));
    ASSERT_TRUE(runTask(initApi()));
    EXPECT_EQ(remoteConfig()["title"], "e2e");
    // The login route answers from its sequence in order, 422 for this call and the token for the
    // next one, so the two calls cannot be swapped.
    EXPECT_TRUE(failureOf(apiClient().post("passport/auth/login", {{"email", "a"}})));
    EXPECT_EQ(runTask(apiClient().post("passport/auth/login", {{"email", "a"}, {"password", "hunter2-secret"}}))
                  .body["data"]["auth_data"],
              "T");

    // The program writes its log in its own time, so the file is polled. Three lines are due: the
    // configuration request at index 0, then the two logins at 1 and 2.
    waitUntil([&] {
        QFile log(logPath);
        return log.open(QIODevice::ReadOnly) && log.readAll().count('\n') >= 3;
    });
    program.terminate();
    EXPECT_TRUE(program.waitForFinished(-1));
    EXPECT_EQ(program.exitCode(), 0);
    QFile log(logPath);
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const auto lines = log.readAll().split('\n');
    const auto login = nlohmann::json::parse(lines.at(1).toStdString());
    EXPECT_EQ(login["path"], "/api/v1/passport/auth/login");
    EXPECT_EQ(login["body"], "{\"email\":\"a\"}"); // logged decrypted
    // The password is masked, and only the owner reads the log.
    EXPECT_EQ(nlohmann::json::parse(lines.at(2).toStdString())["body"], "{\"email\":\"a\",\"password\":\"***\"}");
    EXPECT_FALSE(lines.join('\n').contains("hunter2"));
    // The file already existed with read bits for group and others, so an empty mask shows that
    // the program narrowed a file it did not create.
    EXPECT_EQ(QFileInfo(logPath).permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther),
              QFile::Permissions());
}

// A port that a panel listens on is refused to a second one, which says why and ends;
// the first one goes on answering alone.
TEST_F(PanelTest, FakePanelRefusesAPortInUse) {
    FakePanel first;
    first.on("GET", "/who", fakepanel::Answer::text("first"));
    fakepanel::Options same;
    same.port = first.port();
    try {
        FakePanel second(same);
        ADD_FAILURE() << "a second panel listens on port " << first.port();
    } catch (const std::runtime_error &e) {
        EXPECT_NE(std::string(e.what()).find("is in use"), std::string::npos) << e.what();
    }

    QProcess program;
    program.start(QStringLiteral(QELM_BINARY_DIR "/bin/fake-panel"), {"--demo", "--port", QString::number(first.port())});
    ASSERT_TRUE(program.waitForFinished(-1));
    EXPECT_EQ(program.exitCode(), 1);
    EXPECT_TRUE(program.readAllStandardOutput().isEmpty());
    EXPECT_TRUE(program.readAllStandardError().contains(QStringLiteral("port %1 on 127.0.0.1 is in use").arg(first.port()).toUtf8()));
    // Each round opens a new connection, because a single one would stay with whichever listener
    // took it and could miss a second listener on the port.
    for (int i = 0; i < 5; ++i) {
        httplib::Client client("127.0.0.1", first.port());
        const auto answer = client.Get("/who");
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->body, "first");
    }
}
